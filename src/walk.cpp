#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "fd.h"
#include "path.h"

// Not std::filesystem::recursive_directory_iterator: it neither sorts, nor
// lets the visitor refuse a directory before it is opened, nor works relative
// to the parent's descriptor.

namespace {

// One directory's entries. Names are kept in fixed blocks that never move, so
// a large directory costs its names and no copies made while growing; each
// name ends in a NUL so that it can be handed to openat as it stands.
class Listing {
 public:
  struct Entry {  // small: a pod's slice may list thousands
    uint32_t block;
    uint16_t off;
    uint16_t len;
    unsigned char type;
  };

  void add(std::string_view name, unsigned char type) {
    const size_t need = name.size() + 1;
    if (blocks_.empty() || used_ + need > kBlock) {
      // A name longer than a block, which no Linux file system makes, gets one of its own.
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlock, need)));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    name.copy(at, name.size());
    at[name.size()] = '\0';
    entries.push_back({static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint16_t>(used_),
                       static_cast<uint16_t>(name.size()), type});
    used_ += need;
  }

  std::string_view name(const Entry& e) const { return {blocks_[e.block].get() + e.off, e.len}; }

  std::vector<Entry> entries;

 private:
  static constexpr size_t kBlock = 4096;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
};

bool isDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads every entry of `dirFd` but "." and ".."; returns 0 or the errno of the failure.
int listDir(int dirFd, Listing& out) {
  alignas(dirent64) static char buf[32768];
  try {
    for (;;) {
      const ssize_t n = getdents64(dirFd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      for (ssize_t pos = 0; pos < n;) {
        const auto* d = reinterpret_cast<const dirent64*>(buf + pos);
        pos += d->d_reclen;
        if (isDot(d->d_name)) continue;
        out.add(d->d_name, d->d_type);
      }
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Where a directory stands: the root is never passed over.
enum class Where { root, below };

class Walker {
 public:
  explicit Walker(const Visitor& visit) : visit_(visit) {}

  Error walkRoot(const std::string& root) {
    path_ = root;
    Fd dir(::open(root.c_str(), kDirFlags));
    if (!dir.valid()) return failed("open", errno, Where::root).err;
    Visit v = visit_(path_, EntryInfo{true, baseName(root), AT_FDCWD, root.c_str()});
    if (v.kind != Visit::proceed) return std::move(v.err);
    return walkDir(dir.get(), Where::root).err;
  }

 private:
  // Visits the entry whose path is `path_`, and its subtree if it is a
  // directory that the visitor lets in.
  Visit walkEntry(const EntryInfo& info) {
    Visit v = visit_(path_, info);
    if (v.kind != Visit::proceed || !info.isDir) return v;
    Fd dir(::openat(info.dirFd, info.atName, kDirFlags));
    if (!dir.valid()) return failed("open", errno, Where::below);
    return walkDir(dir.get(), Where::below);
  }

  // Lists the directory open at `dirFd`, whose path is `path_`, and visits its entries.
  Visit walkDir(int dirFd, Where where) {
    Listing listing;
    if (const int errnum = listDir(dirFd, listing)) return failed("read", errnum, where);
    std::sort(listing.entries.begin(), listing.entries.end(),
              [&listing](const Listing::Entry& a, const Listing::Entry& b) {
                return listing.name(a) < listing.name(b);  // unsigned byte order
              });
    const size_t parentLen = path_.size();
    for (const Listing::Entry& e : listing.entries) {
      const std::string_view name = listing.name(e);
      path_.append("/").append(name);
      Visit child = visitChild(dirFd, name, e.type);
      path_.resize(parentLen);
      if (child.kind == Visit::stop) return child;
    }
    return Visit{};
  }

  Visit visitChild(int dirFd, std::string_view name, unsigned char type) {
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dirFd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the listing: nothing to visit.
        if (errno == ENOENT) return Visit{};
        return Visit{Visit::stop, sysError("lstat", path_, errno)};
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    return walkEntry(EntryInfo{type == DT_DIR, name, dirFd, name.data()});
  }

  // Whether the walk passes over a failure to open or list a directory or
  // ends with it: decided here alone. A directory below the root that was
  // removed, or replaced by a file or a link, since its parent was listed is
  // passed over: on a live node cgroups come and go. A root that is missing,
  // a link or a file must not look like a tree with nothing to write.
  Visit failed(const char* op, int errnum, Where where) {
    const bool vanished = errnum == ENOENT || errnum == ENOTDIR || errnum == ELOOP;
    if (vanished && where == Where::below) return Visit{};
    return Visit{Visit::stop, sysError(op, path_, errnum)};
  }

  const Visitor& visit_;
  std::string path_;  // path of the entry being visited
};

}  // namespace

Error walk(const std::string& root, const Visitor& visit) {
  return Walker(visit).walkRoot(root);
}
