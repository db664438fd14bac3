#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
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

// One directory's entries. Names are kept in blocks that never move, so a
// large directory costs its names and no copies made while growing; each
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
    if (blocks_.empty() || used_ + need > blockSize_) {
      // The first block is small: a deep chain of directories holds one
      // listing a level. A name longer than a block, which no Linux file
      // system makes, gets one of its own.
      blockSize_ = std::max(blocks_.empty() ? kFirstBlock : kBlock, need);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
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
  static constexpr size_t kFirstBlock = 512;
  static constexpr size_t kBlock = 4096;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockSize_ = 0;
  size_t used_ = 0;
};

bool isDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads every entry of `dirFd` but "." and "..", sorted by unsigned byte
// order; returns 0 or the errno of the failure.
int listDir(int dirFd, Listing& out) {
  try {
    const int errnum = forEachEntry(dirFd, [&out](const char* name, unsigned char type) { out.add(name, type); });
    if (errnum != 0) return errnum;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  std::sort(out.entries.begin(), out.entries.end(), [&out](const Listing::Entry& a, const Listing::Entry& b) {
    return out.name(a) < out.name(b);  // unsigned byte order
  });
  return 0;
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A directory the walk is in: its descriptor, its entries and the next one to visit.
struct Level {
  Fd dir;
  Listing listing;
  size_t next = 0;
  size_t pathLen = 0;  // length of its path
};

class Walker {
 public:
  explicit Walker(const Visitor& visitor) : visitor_(visitor) {}

  Error walkRoot(const std::string& root) {
    path_ = root;
    // A root too long for one call is opened below its parent, which is
    // opened a name at a time.
    Fd parent;
    std::string name = root;
    if (root.size() >= PATH_MAX) {
      Result<Fd> above = openDir(std::string(dirName(root)));
      if (above.err) return failed(Op::open, above.err.errnum, {.isRoot = true}).err;
      parent = std::move(above.value);
      name = baseName(root);
    }
    const int at = parent.valid() ? parent.get() : AT_FDCWD;
    Fd dir(::openat(at, name.c_str(), kDirFlags));
    if (!dir.valid()) return failed(Op::open, errno, {.isRoot = true}).err;
    Visit v = visitor_.visit(path_, EntryInfo{.isDir = true, .isRoot = true, .name = baseName(root), .dirFd = at, .atName = name.c_str(), .held = {}});
    if (v.kind != Visit::proceed) return std::move(v.err);
    if (Visit entered = enter(std::move(dir), true); entered.kind == Visit::stop) return std::move(entered.err);
    return walkLevels().err;
  }

 private:
  // The whole walk below the root, one level at a time on the heap: a tree
  // as deep as the descriptors allow must not overflow the stack.
  Visit walkLevels() {
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (top.next == top.listing.entries.size()) {
        leave();
        continue;
      }
      const Listing::Entry e = top.listing.entries[top.next++];  // `top` may move below
      const std::string_view name = top.listing.name(e);
      path_.resize(top.pathLen);
      path_.append("/").append(name);
      if (Visit v = visitChild(top.dir.get(), name, e.type); v.kind == Visit::stop) return v;
    }
    return Visit{};
  }

  // Visits the entry `name` of `dirFd`, whose path is `path_`, and enters it
  // if it is a directory that the visitor lets in.
  Visit visitChild(int dirFd, std::string_view name, unsigned char type) {
    if (const int errnum = entryType(dirFd, name.data(), type)) {
      // Gone since the listing: nothing to visit.
      if (errnum == ENOENT) return Visit{};
      return failed(Op::stat, errnum, {.isDir = false});
    }
    const bool isDir = type == DT_DIR;
    Visit v = visitor_.visit(path_, EntryInfo{.isDir = isDir, .isRoot = false, .name = name, .dirFd = dirFd, .atName = name.data(), .held = Held(fds_)});
    if (v.kind != Visit::proceed || !isDir) return v;
    Fd dir(::openat(dirFd, name.data(), kDirFlags));
    if (!dir.valid()) return failed(Op::open, errno, {});
    return enter(std::move(dir), false);
  }

  // Lists the directory `dir`, whose path is `path_`, and makes it the level the walk is in.
  Visit enter(Fd dir, bool isRoot) {
    Level level;
    level.pathLen = path_.size();
    if (const int errnum = listDir(dir.get(), level.listing)) {
      fds_.push_back(dir.get());  // held while the visitor looks at it
      Visit v = failed(Op::list, errnum, {.isRoot = isRoot});
      fds_.pop_back();
      return v;
    }
    fds_.push_back(dir.get());
    level.dir = std::move(dir);
    levels_.push_back(std::move(level));
    return Visit{};
  }

  void leave() {
    levels_.pop_back();
    fds_.pop_back();
  }

  // Whether the walk passes over a failure to open or list a directory or
  // ends with it. A directory below the root that was removed, or replaced by
  // a file or a link, since its parent was listed is passed over: on a live
  // node cgroups come and go. A root that is missing, a link or a file must
  // not look like a tree with nothing to write. An entry that cannot be
  // examined (`at.isDir` false: its type is unknown) ends the walk; one gone
  // since the listing is passed over where it is examined.
  struct Where {
    bool isRoot = false;
    bool isDir = true;
  };
  Visit failed(Op op, int errnum, Where at) {
    const bool vanished = at.isDir && (errnum == ENOENT || errnum == ENOTDIR || errnum == ELOOP);
    if (vanished && !at.isRoot) return Visit{};
    Error err = sysError(op, path_, errnum);
    if (visitor_.failed) {
      const EntryInfo info{.isDir = at.isDir, .isRoot = at.isRoot, .name = baseName(path_), .dirFd = AT_FDCWD,
                           .atName = path_.c_str(), .held = Held(fds_)};
      err = visitor_.failed(path_, info, std::move(err));
    }
    return Visit{.kind = Visit::stop, .err = std::move(err)};
  }

  const Visitor& visitor_;
  std::string path_;         // path of the entry being visited
  std::vector<Level> levels_;  // the directories from the root down to the one being listed
  std::vector<int> fds_;     // their descriptors, for the visitor
};

}  // namespace

int forEachEntry(int dirFd, const std::function<void(const char* name, unsigned char type)>& each) {
  alignas(dirent64) static char buf[32768];
  for (;;) {
    const ssize_t n = getdents64(dirFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + pos);
      pos += d->d_reclen;
      if (!isDot(d->d_name)) each(d->d_name, d->d_type);
    }
  }
}

int entryType(int dirFd, const char* name, unsigned char& type) {
  if (type != DT_UNKNOWN) return 0;
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
  return 0;
}

Result<Fd> openDir(const std::string& path) {
  Result<Fd> res;
  // A name at a time, as the walk opens them: no link is followed on the
  // way, and no length limits the path. The first name is opened with its
  // leading "/", not below an opened "/": qemu's user mode, given a sysroot,
  // takes a lone "/" for the sysroot's.
  size_t at = path.find_first_not_of('/');
  size_t slash = std::min(path.find('/', at == std::string::npos ? path.size() : at), path.size());
  Fd dir(::open(at == std::string::npos ? (path.empty() ? "." : "/") : path.substr(0, slash).c_str(), kDirFlags));
  int errnum = errno;
  for (at = slash + 1; dir.valid() && at < path.size(); at = slash + 1) {
    slash = std::min(path.find('/', at), path.size());
    if (slash > at) {
      Fd next(::openat(dir.get(), path.substr(at, slash - at).c_str(), kDirFlags));
      errnum = errno;  // before the close below can change it
      dir = std::move(next);
    }
  }
  if (!dir.valid()) {
    res.err = sysError(Op::open, path, errnum);
    return res;
  }
  res.value = std::move(dir);
  return res;
}

Error walk(const std::string& root, const Visitor& visitor) {
  return Walker(visitor).walkRoot(root);
}
