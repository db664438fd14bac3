/*
 * Runs a program in a forked child whose private mount namespace shows a chosen tree or image at
 * the fixed root, and gathers its status, output and resource use. The child goes through
 * enterAndExec, which either becomes the program or exits with a setup error, while the parent in
 * runSandboxed polls for its end. The strace helpers reuse that path: strace becomes the program
 * and the tool's command line goes into its arguments. CGP_TOOL_WRAPPER can put another program in
 * front, unless the box turns wrapping off.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tree.h"

namespace fs = std::filesystem;

namespace {

// Exit status of a child that failed before it became the program; the message names the step.
constexpr int kSetupFailed = 125;

// Uses _exit because the child is a fork of the test process, whose exit handlers and buffered
// output must not run or be flushed twice.
[[noreturn]] void setupFailed(const char* what) {
  dprintf(STDERR_FILENO, "sandbox: %s: %s\n", what, strerror(errno));
  _exit(kSetupFailed);
}

// Runs in the child: builds the namespace, then becomes the tool.
[[noreturn]] void enterAndExec(const std::string& binary, const Sandbox& box) {
  // Done first, while the process is still root and the real hierarchy is not yet covered by the
  // tmpfs.
  if (!box.cgroup.empty()) {
    const std::string procs = box.cgroup + "/cgroup.procs", pid = std::to_string(::getpid());
    const int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) setupFailed("join cgroup");
    ::close(fd);
  }
  if (::unshare(CLONE_NEWNS) != 0) setupFailed("unshare");
  // A new namespace still shares mount events with the old one where mounts are shared. Without
  // this step the tmpfs below could show up on the machine itself.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) setupFailed("make / private");
  // Held open before /sys/fs/cgroup is covered, which may hide the tree itself.
  const int treeFd = box.tree.empty() ? -1 : ::open(box.tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!box.tree.empty() && treeFd < 0) setupFailed("open tree");
  if (::mount("tmpfs", "/sys/fs/cgroup", "tmpfs", 0, "mode=755") != 0) setupFailed("mount tmpfs");
  if (treeFd >= 0) {
    // With rootLink the tree sits beside the fixed root, which becomes a relative link to it.
    const std::string at = box.rootLink ? "/sys/fs/cgroup/real.slice" : kRoot;
    if (::mkdir(at.c_str(), 0755) != 0) setupFailed("mkdir root");
    // The descriptor's /proc path still leads to the tree when its own path is hidden by the
    // tmpfs.
    const std::string src = "/proc/self/fd/" + std::to_string(treeFd);
    if (::mount(src.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) setupFailed("bind tree");
    ::close(treeFd);
    if (box.rootLink && ::symlink("real.slice", kRoot.c_str()) != 0) setupFailed("link root");
  }
  if (!box.image.empty()) {
    // Fails if a tree was set up above, since the root then exists: a box takes a tree or an
    // image, not both.
    if (::mkdir(kRoot.c_str(), 0755) != 0) setupFailed("mkdir root");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(kMount.c_str(), "mount", "-o", "loop", box.image.c_str(), kRoot.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      setupFailed("mount image");
    }
  }
  for (const std::string& rel : box.readOnly) {
    const std::string p = kRoot + "/" + rel;
    // Two calls are needed: the kernel ignores the read-only flag when a bind mount is made and
    // applies it on the remount.
    if (::mount(p.c_str(), p.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, p.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      setupFailed("bind read-only");
    }
  }
  for (const auto& [src, dst] : box.binds) {
    if (::mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0) setupFailed("bind");
  }
  if (box.uid != 0) {
    // The user id goes last, as changing groups needs root. The mounts above need it too.
    if (::setgroups(0, nullptr) != 0 || ::setgid(box.uid) != 0 || ::setuid(box.uid) != 0) setupFailed("drop root");
  }
  // Zero leaves the inherited limit alone; any other value sets both the soft and the hard limit.
  for (const auto& [resource, limit] : {std::pair{RLIMIT_NOFILE, box.maxFds}, std::pair{RLIMIT_FSIZE, box.maxFileSize},
                                         std::pair{RLIMIT_AS, box.maxAddressSpace},
                                         std::pair{RLIMIT_DATA, box.maxData}, std::pair{RLIMIT_STACK, box.maxStack}}) {
    const rlimit lim{limit, limit};
    if (limit != 0 && ::setrlimit(resource, &lim) != 0) setupFailed("setrlimit");
  }
  // Replaced this late because setupFailed reports on standard error: a failure after this point
  // has no reader for its message.
  if (box.errSink == ErrSink::brokenPipe) {
    int p[2];
    if (::pipe(p) != 0 || ::dup2(p[1], STDERR_FILENO) < 0) setupFailed("pipe");
    ::close(p[0]);
    ::close(p[1]);
  } else if (box.errSink == ErrSink::devFull) {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0 || ::dup2(full, STDERR_FILENO) < 0) setupFailed("open /dev/full");
    ::close(full);
  }
  std::vector<std::string> words;
  // Split at white space, with no quoting. execve searches no PATH, so the first word must be a
  // path.
  const char* wrapper = std::getenv("CGP_TOOL_WRAPPER");
  if (box.wrap && wrapper != nullptr) {
    std::istringstream in(wrapper);
    for (std::string w; in >> w;) words.push_back(w);
  }
  words.push_back(binary);
  std::vector<char*> argv;
  // Pointers are taken only once `words` is complete; a later push_back could move the strings and
  // leave them dangling.
  for (std::string& w : words) argv.push_back(w.data());
  for (const std::string& a : box.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The program sees only box.env; nothing is inherited from the test's environment.
  std::vector<char*> envp;
  for (const std::string& e : box.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The tool starts with 0, 1 and 2 only, as it does on a node.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) setupFailed("close_range");
  ::execve(argv[0], argv.data(), envp.data());
  setupFailed("execve");
}

// The child wrote through the same open file, so the shared offset stands at the end of its
// output: rewind first.
std::string readFd(FILE* f) {
  std::string out;
  char buf[4096];
  rewind(f);
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

}  // namespace

bool wrapped() { return std::getenv("CGP_TOOL_WRAPPER") != nullptr; }

// File name of the wrapper's first word: "/opt/x/run -q" gives "run". Empty without a wrapper.
std::string wrapperName() {
  const char* wrapper = std::getenv("CGP_TOOL_WRAPPER");
  std::string program;
  if (wrapper != nullptr) std::istringstream(wrapper) >> program;
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

std::string straceUnavailable() {
  if (wrapped()) return "runs the tool under strace, not under " + wrapperName();
  return programMissing(kStrace, "strace");
}

// Returns the reason to skip, or an empty string if the program can be used. It is looked up again
// at run time, as it may have gone since the build was configured.
std::string programMissing(const std::string& path, const std::string& name) {
  if (path.empty()) return "no " + name + " was found when the build was configured";
  if (::access(path.c_str(), X_OK) != 0) return "no " + path;
  return "";
}

std::string sandboxUnavailable() {
  if (::geteuid() != 0) return "needs root for a private mount namespace";
  // Tried in a child, so that the test process itself stays in its namespace.
  const pid_t pid = ::fork();
  if (pid == 0) _exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "cannot make a private mount namespace";
  struct stat st;
  if (::stat("/sys/fs/cgroup", &st) != 0) return "no /sys/fs/cgroup to mount over";
  if (const char* wrapper = std::getenv("CGP_TOOL_WRAPPER")) {
    std::istringstream words(wrapper);
    std::string program;
    words >> program;
    if (::access(program.c_str(), X_OK) != 0) return "no " + program + " to run the tool under";
  }
  return "";
}

RunResult runSandboxed(const std::string& binary, const Sandbox& box) {
  // An unprivileged user may not reach the build folder: run a copy.
  std::string program = binary;
  TempTree binDir;
  if (box.uid != 0) {
    program = binDir.at("cgpropagate");
    fs::copy_file(binary, program);
  }
  // Files rather than pipes: the child can write any amount without blocking, though nobody reads
  // until it has ended.
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  const bool piped = box.errSink == ErrSink::pipe || box.errSink == ErrSink::slowPipe;
  int errPipe[2] = {-1, -1};
  if (piped && ::pipe2(errPipe, O_CLOEXEC) != 0) return RunResult{};
  fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fileno(out), STDOUT_FILENO);
    ::dup2(piped ? errPipe[1] : fileno(err), STDERR_FILENO);
    // Someone else's choice that the tool must live with: a full pipe says EAGAIN.
    if (box.errSink == ErrSink::slowPipe) ::fcntl(STDERR_FILENO, F_SETFL, O_NONBLOCK);
    enterAndExec(program, box);
  }
  std::string pipedErr;
  std::thread reader;
  // The parent's write end must be closed, or the reader would never see the end. Reading runs
  // alongside the wait below, because a tool blocked on a full pipe would otherwise sit there
  // until the timeout.
  if (piped) {
    ::close(errPipe[1]);
    reader = std::thread([&pipedErr, fd = errPipe[0], slow = box.errSink == ErrSink::slowPipe] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        pipedErr.append(buf, static_cast<size_t>(n));
        // Slow enough that a writer that waits uses a tenth of the wall time
        // in CPU even under the sanitizers, and one that spins uses it all.
        if (slow) ::usleep(10000);
      }
      ::close(fd);
    });
  }
  RunResult r;
  int status = 0;
  rusage usage{};
  // Polls every 10 ms, so a limit of 60 seconds would be 6000 rounds. wait4 also fills in the
  // resource use, after a kill as well.
  for (int waited = 0; ::wait4(pid, &status, WNOHANG, &usage) == 0; ++waited) {
    if (waited == kTimeoutSeconds * 100) {
      r.timedOut = true;
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    ::usleep(10000);
  }
  // -1 stands for death by a signal, the timeout's SIGKILL included.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.maxRssKiB = usage.ru_maxrss;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // pipedErr is shared without a lock, so it may be read only after the join.
  if (reader.joinable()) reader.join();
  r.out = readFd(out);
  r.err = piped ? pipedErr : readFd(err);
  fclose(out);
  fclose(err);
  return r;
}

RunResult runUnderStrace(Sandbox box, const std::vector<std::string>& options, const std::vector<std::string>& command) {
  box.wrap = false;
  // LeakSanitizer does not work in a process that is being traced.
  box.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  box.args = {"-f"};
  // strace writes its trace to standard error by default, which would mix with the tool's output
  // in r.err. A caller's own "-o" is kept.
  if (std::find(options.begin(), options.end(), "-o") == options.end()) box.args.insert(box.args.end(), {"-o", "/dev/null"});
  box.args.insert(box.args.end(), options.begin(), options.end());
  box.args.insert(box.args.end(), command.begin(), command.end());
  return runSandboxed(kStrace, box);
}

std::vector<std::string> tracedCalls(const std::string& binary, Sandbox box, const std::string& syscalls) {
  TempTree out;
  box.wrap = false;
  // Inserted in front, so the arguments already in the box follow the binary and go to the tool.
  box.args.insert(box.args.begin(), {"-f", "-o", out.at("log"), "-e", "trace=" + syscalls, binary});
  std::vector<std::string> lines;
  std::string why;
  // A run that left no log is said so, with what strace said, rather than
  // be taken for a run that made no calls.
  for (int attempt = 0; attempt < 2 && lines.empty(); ++attempt) {
    const RunResult r = runSandboxed(kStrace, box);
    std::istringstream log(readAll(out.at("log")));
    for (std::string line; std::getline(log, line);) {
      // With -f each line starts with the process id, padded with spaces
      // to a width that depends on how many digits the id has.
      size_t at = 0;
      while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
      // "123  write(2" has its first non-digit at 3 and its call at 5, which leaves "write(2".
      if (at > 0) at = line.find_first_not_of(' ', at);
      lines.push_back(at == std::string::npos ? "" : line.substr(at));
    }
    why = "exit status " + std::to_string(r.status) + ": " + r.err;
  }
  if (lines.empty()) throw std::runtime_error("strace left no log: " + why);
  return lines;
}

// Counts from 1 among calls of that name only, the way strace's `when=` does: for openat, write A,
// write B, the needle "B" gives 2. 0 means no match.
int callNumber(const std::vector<std::string>& calls, const std::string& syscall, const std::string& needle) {
  int n = 0;
  for (const std::string& line : calls) {
    // The bracket keeps "open" from matching "openat(".
    if (!line.starts_with(syscall + "(")) continue;
    ++n;
    if (line.find(needle) != std::string::npos) return n;
  }
  return 0;
}
