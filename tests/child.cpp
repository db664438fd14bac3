/*
 * Runs a test body in a forked child that sends its string back through a pipe, and makes chosen
 * system calls fail through seccomp. A filter stays for the life of its process, so installing it
 * inside inChild's body spares the parent.
 */
#include "child.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>

std::string inChild(const std::function<std::string()>& body) {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Moved to 900 or above, the write end escapes the closing of 3 to 899.
    const int out = ::fcntl(p[1], F_DUPFD_CLOEXEC, 900);
    ::close_range(3, 899, 0);
    const std::string text = out < 0 ? "setup failed" : body();
    (void)!::write(out, text.data(), text.size());
    _exit(0);
  }
  ::close(p[1]);
  // Ends once no write end is open, hence the close before it.
  std::string out = readToEnd(p[0]);
  ::close(p[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

std::string readToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

bool failSyscall(long nr, int errnum, int onFd) {
  const unsigned ret = SECCOMP_RET_ERRNO | static_cast<unsigned>(errnum);
  // The low half of the first argument, where a descriptor is.
  const unsigned arg0 = offsetof(seccomp_data, args[0]);
  // A jump counts the instructions to skip: another `nr` skips 3, to ALLOW; another descriptor
  // skips 1, also to ALLOW.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(onFd), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, ret),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (onFd == -1) filter[3] = BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0);  // every call
  const sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  // Without no_new_privs an unprivileged process may not install a filter.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}
