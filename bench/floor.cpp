// The memory floor that bench/run holds the tool against: the same walk and
// the same writes in plain libc calls, with no C++ runtime, no checks beyond
// stopping at the first failure, and no report but the paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

const char kRoot[] = "/sys/fs/cgroup/kubepods.slice";
// Built once in main before the walk starts; walk then writes these same bytes to each file it
// enables. The size starts at zero as a static, and main counts it up as it appends.
char* line;
size_t lineSize;

[[noreturn]] void fail(const char* what) {
  (void)!::write(2, "panic: ", 7);
  (void)!::write(2, what, std::strlen(what));
  (void)!::write(2, "\n", 1);
  std::exit(2);
}

void say(const char* path) {
  const size_t n = std::strlen(path);
  char* text = static_cast<char*>(std::malloc(n + 1));
  if (text == nullptr) fail("malloc");
  std::memcpy(text, path, n);
  text[n] = '\n';
  (void)!::write(2, text, n + 1);
  std::free(text);
}

// qsort hands over pointers to the elements, which are themselves char*. The +1 steps past the
// type byte, so entries order by name alone. That puts cgroup.subtree_control before a child such
// as kubepods-pod1.slice, and a parent must enable a controller before its child can.
int byName(const void* a, const void* b) {
  return std::strcmp(*static_cast<char* const*>(a) + 1, *static_cast<char* const*>(b) + 1);
}

// Reads the whole directory before it acts on an entry, then recurses with `dir` still open, so
// open descriptors grow with depth. `dir` is left open for the caller.
void walk(int dir, const char* path) {
  char** names = nullptr;
  size_t count = 0;
  char buf[4096];
  for (long n; (n = ::syscall(SYS_getdents64, dir, buf, sizeof buf)) != 0;) {
    if (n < 0) fail(path);
    for (long at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      // Advanced before the skip below, or "." would be met again without end.
      at += d->d_reclen;
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      // The entry's type, then its name.
      const size_t len = std::strlen(d->d_name);
      names = static_cast<char**>(std::realloc(names, (count + 1) * sizeof *names));
      // Room for the type byte, the name and its NUL: "cpu" takes 5 bytes.
      if (names == nullptr || (names[count] = static_cast<char*>(std::malloc(len + 2))) == nullptr) fail("malloc");
      names[count][0] = static_cast<char>(d->d_type);
      std::memcpy(names[count] + 1, d->d_name, len + 1);
      ++count;
    }
  }
  std::qsort(names, count, sizeof *names, byName);
  for (size_t i = 0; i < count; ++i) {
    unsigned char type = static_cast<unsigned char>(names[i][0]);
    const char* name = names[i] + 1;
    const size_t len = std::strlen(name);
    char* child = static_cast<char*>(std::malloc(std::strlen(path) + len + 2));
    if (child == nullptr) fail("malloc");
    std::strcpy(child, path);
    std::strcat(child, "/");
    std::strcat(child, name);
    struct stat st;
    if (type == DT_UNKNOWN) {
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) fail(child);
      // Anything else counts as a link here, which neither branch below takes.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    // Without the length test, a name under six bytes would make the pointer start before it.
    if (type == DT_DIR && !(len >= 6 && std::strcmp(name + len - 6, ".scope") == 0)) {
      const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) fail(child);
      walk(sub, child);
      ::close(sub);
    } else if (type == DT_REG && std::strcmp(name, "cgroup.subtree_control") == 0) {
      say(child);
      const int fd = ::openat(dir, name, O_WRONLY | O_CLOEXEC);
      // A short write counts as a failure, since part of the line would be a different request.
      if (fd < 0 || ::write(fd, line, lineSize) != static_cast<ssize_t>(lineSize) || ::close(fd) != 0) fail(child);
    }
    std::free(child);
    std::free(names[i]);
  }
  std::free(names);
}

}  // namespace

int main() {
  const int root = ::open(kRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) fail(kRoot);
  const int file = ::openat(root, "cgroup.controllers", O_RDONLY | O_CLOEXEC);
  if (file < 0) fail("cgroup.controllers");
  char text[4096];
  const ssize_t n = ::read(file, text, sizeof text - 1);
  if (n < 0) fail("cgroup.controllers");
  ::close(file);
  text[n] = '\0';
  // "+a +b" and a line feed: at most twice the text, and one byte more.
  line = static_cast<char*>(std::malloc(2 * static_cast<size_t>(n) + 2));
  if (line == nullptr) fail("malloc");
  for (char* word = std::strtok(text, " \t\n"); word != nullptr; word = std::strtok(nullptr, " \t\n")) {
    // No space goes before the first word: "cpu io" becomes "+cpu +io" and a line feed, 9 bytes.
    if (lineSize) line[lineSize++] = ' ';
    line[lineSize++] = '+';
    for (const char* c = word; *c; ++c) line[lineSize++] = *c;
  }
  line[lineSize++] = '\n';
  (void)!::write(2, line, lineSize);
  walk(root, kRoot);
  return 0;
}
