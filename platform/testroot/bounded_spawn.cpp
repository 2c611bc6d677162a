// Bounded process starts (bounded_spawn.h).
#include "bounded_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

// Read by childEnvironment, which copies this process's environment for a child when StartIo gives
// none.
extern char** environ;

namespace testroot {

namespace {

// A start or fork whose child has not reached exec (or written its byte) within this bound is
// killed and tried again.
constexpr int kDefaultStartBoundMs = 20000;
// A forked child of a test runs a few library calls; on two loaded cores under
// the emulator the longest take seconds, far below this.
constexpr int kDefaultChildEndBoundMs = 300000;
constexpr char kHoldVariable[] = "TAMSIL_SPAWN_HOLD";

// Zero in either bound means the default; startBoundMs and childEndBoundMs resolve it.
std::atomic<int> g_start_bound_ms{0};
std::atomic<int> g_end_bound_ms{0};
// How many of the next children are to hang: TAMSIL_SPAWN_HOLD adds to it once, holdNextStarts
// adds more, and takeHold takes one per child.
std::atomic<int> g_holds{0};
// Counts only kills that were followed by another attempt.
std::atomic<int> g_restarts{0};
std::once_flag g_hold_read;
// One start at a time: the pipe a start watches must reach no other child (a
// sibling forked meanwhile would keep it open, and the start would take the
// sibling's life for its own child's).
std::mutex g_starting;

// Monotonic, so a change of the wall clock neither stretches nor cuts a bound; for example, 2 s
// and 500000000 ns gives 2500.
int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(int ms) {
  // For example, 1500 ms gives {1, 500000000}.
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// One line on stderr, in one write.
void say(const std::string& text) {
  std::string line = "bounded_spawn: " + text + "\n";
  ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
}

std::string seconds(int ms) {
  char buf[32];
  // %g drops trailing zeros: 20000 gives "20 s" and 1500 gives "1.5 s".
  snprintf(buf, sizeof buf, "%g s", ms / 1000.0);
  return buf;
}

void readHoldVariable() {
  std::call_once(g_hold_read, [] {
    const char* v = getenv(kHoldVariable);
    // atoi gives 0 for text that is not a number, so such a value adds no holds.
    if (v != nullptr) g_holds += atoi(v);
  });
}

// True when this child is to hang (an injected hold).
bool takeHold() {
  readHoldVariable();
  int n = g_holds.load();
  // The compare-exchange takes a hold only while the count is above zero, so two threads cannot
  // both take the last one; on failure it reloads n and tries again.
  while (n > 0)
    if (g_holds.compare_exchange_weak(n, n - 1)) return true;
  return false;
}

// What the emulator's hung child does: nothing, deaf to every signal but
// SIGKILL. Async-signal-safe.
[[noreturn]] void hang() {
  sigset_t all;
  sigfillset(&all);
  // SIGKILL cannot be blocked, so it still ends the child.
  sigprocmask(SIG_BLOCK, &all, nullptr);
  for (;;) pause();
}

std::vector<char*> childEnvironment() {
  std::vector<char*> env;
  size_t n = strlen(kHoldVariable);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (strncmp(*e, kHoldVariable, n) != 0 || (*e)[n] != '=') env.push_back(*e);
  env.push_back(nullptr);
  return env;
}

// The path execve takes for `file`: itself when it names a path, else the
// first executable of that name in PATH ("" when none).
std::string findProgram(const std::string& file, bool search) {
  if (!search || file.find('/') != std::string::npos) return file;
  const char* path = getenv("PATH");
  // The fallback search list when PATH is unset.
  std::istringstream in(path != nullptr ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  std::string dir;
  while (std::getline(in, dir, ':')) {
    // An empty PATH entry (as in "a::b") stands for the current directory.
    std::string p = (dir.empty() ? std::string(".") : dir) + "/" + file;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void reap(pid_t pid, int* status = nullptr) {
  int st = 0;
  // A failure other than EINTR leaves the status at 0.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  if (status != nullptr) *status = st;
}

void killAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  reap(pid);
}

// kNothing: time-out or poll error; kClosed: end of file or read error; kData: at least one byte.
enum class Heard { kNothing, kClosed, kData };

// Reads up to n bytes of fd into buf within ms: what came.
Heard listen(int fd, void* buf, size_t n, int ms) {
  // The deadline is fixed once, so retries after EINTR do not extend the bound.
  int64_t until = nowMs() + ms;
  for (;;) {
    int left = static_cast<int>(until - nowMs());
    if (left < 0) left = 0;
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Heard::kNothing;
    ssize_t got = read(fd, buf, n);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? Heard::kData : Heard::kClosed;
  }
}

void failWith(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

}  // namespace

int startBoundMs() {
  int ms = g_start_bound_ms.load();
  return ms > 0 ? ms : kDefaultStartBoundMs;
}

int childEndBoundMs() {
  int ms = g_end_bound_ms.load();
  return ms > 0 ? ms : kDefaultChildEndBoundMs;
}

void setStartBoundMs(int ms) { g_start_bound_ms = ms; }
void setChildEndBoundMs(int ms) { g_end_bound_ms = ms; }
void holdNextStarts(int n) {
  readHoldVariable();  // now, so that it does not add to these later
  g_holds += n;
}
int restartedStarts() { return g_restarts.load(); }

namespace detail {

pid_t start(const std::string& file, bool search, char* const* argv, const StartIo& io, std::string* why) {
  std::string name = baseName(file);
  std::string path = findProgram(file, search);
  if (path.empty()) {
    failWith(why, name + ": not found in PATH");
    errno = ENOENT;
    return -1;
  }
  // env may point into own_env, which must live until the last attempt's execve.
  std::vector<char*> own_env;
  char* const* env = io.envp;
  if (env == nullptr) {
    own_env = childEnvironment();
    env = own_env.data();
  }
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    // Held from the pipe's creation until the parent has closed its read end, so no sibling forked
    // meanwhile inherits the write end.
    std::unique_lock<std::mutex> lock(g_starting);
    int exec_pipe[2];
    // Close-on-exec: a successful exec closes the child's write end, which the parent sees as end
    // of file with no data.
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
      int err = errno;
      failWith(why, std::string("pipe2: ") + strerror(err));
      errno = err;
      return -1;
    }
    // Taken before fork so the decrement happens in the parent; in the child it would change only
    // the child's copy.
    bool hold = takeHold();
    // Compared with getppid after PR_SET_PDEATHSIG: if the parent already ended before prctl took
    // effect, the child would never get the signal, so it exits.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
      int err = errno;
      close(exec_pipe[0]);
      close(exec_pipe[1]);
      failWith(why, std::string("fork: ") + strerror(err));
      errno = err;
      return -1;
    }
    if (pid == 0) {
      // Only async-signal-safe calls from here on.
      close(exec_pipe[0]);
      if (hold) hang();
      int err = 0;
      if (io.default_signals) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &dfl, nullptr);
      }
      if (io.kill_with_thread && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) _exit(127);
      if ((io.in >= 0 && dup2(io.in, 0) < 0) || (io.out >= 0 && dup2(io.out, 1) < 0) ||
          (io.err >= 0 && dup2(io.err, 2) < 0)) {
        err = errno;
      } else {
        execve(path.c_str(), argv, env);
        err = errno;
      }
      // Reports exec's or dup2's errno, which the parent reads as kData.
      ssize_t ignored = write(exec_pipe[1], &err, sizeof err);
      (void)ignored;
      _exit(127);
    }
    // The parent must drop its write end, or its read would never see end of file.
    close(exec_pipe[1]);
    int err = 0;
    Heard heard = listen(exec_pipe[0], &err, sizeof err, startBoundMs());
    close(exec_pipe[0]);
    lock.unlock();
    // End of file with no data: the child reached exec, or exited before writing anything.
    if (heard == Heard::kClosed) return pid;
    if (heard == Heard::kData) {
      reap(pid);
      failWith(why, "cannot run " + path + ": " + strerror(err));
      errno = err;
      return -1;
    }
    killAndReap(pid);
    // With 3 attempts, three time-outs add 2 to the restart count.
    bool again = attempt < kStartAttempts;
    if (again) ++g_restarts;
    say(name + " (start " + std::to_string(attempt) + " of " + std::to_string(kStartAttempts) +
        ") did not reach exec within " + seconds(startBoundMs()) + ": killed it" +
        (again ? ", starting it again" : "; the start fails"));
  }
  failWith(why, name + ": no start of " + std::to_string(kStartAttempts) + " reached exec within " +
                    seconds(startBoundMs()));
  errno = ETIMEDOUT;
  return -1;
}

}  // namespace detail

pid_t startProgram(const std::vector<std::string>& argv, const StartIo& io, std::string* why) {
  if (argv.empty()) {
    failWith(why, "no program given");
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> v;
  // execve takes char* const*; the strings live in argv for the whole call.
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return detail::start(argv[0], true, v.data(), io, why);
}

int runProgram(const std::vector<std::string>& argv, std::string* out) {
  int pipefd[2] = {-1, -1};
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  StartIo io;
  // One pipe for both streams, so *out holds them interleaved in the order written.
  io.out = pipefd[1];
  io.err = pipefd[1];
  pid_t pid = startProgram(argv, io);
  // Without this close, the read below would never see end of file.
  close(pipefd[1]);
  if (pid < 0) {
    close(pipefd[0]);
    return -1;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    // Reads until every holder of the write end, the program and any process it left running, has
    // closed it.
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(pipefd[0]);
  int st = 0;
  reap(pid, &st);
  if (out != nullptr) *out = text;
  // A child ended by a signal gives -1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int runShell(const char* command) {
  // As system(NULL) does: nonzero when a shell is there.
  if (command == nullptr) return access("/bin/sh", X_OK) == 0;
  pid_t pid = startProgram({"/bin/sh", "-c", command});
  // Errors that mean no process could run give -1; the others give 127 << 8, the wait status of a
  // shell that exited 127.
  if (pid < 0) return errno == ETIMEDOUT || errno == EAGAIN || errno == ENOMEM ? -1 : 127 << 8;
  int st = 0;
  reap(pid, &st);
  return st;
}

pid_t forkChild(const char* what) {
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    std::unique_lock<std::mutex> lock(g_starting);
    int ran[2];
    if (pipe2(ran, O_CLOEXEC) != 0) return -1;
    bool hold = takeHold();
    pid_t pid = fork();
    if (pid < 0) {
      int err = errno;
      close(ran[0]);
      close(ran[1]);
      errno = err;
      return -1;
    }
    if (pid == 0) {
      // The child's copy of the lock is this thread's: let it go, or a start
      // of the child's own would wait on it for ever.
      lock.unlock();
      close(ran[0]);
      if (hold) hang();
      // Written only after any hold, so a byte proves that the child got past the point where the
      // emulator hangs.
      char c = 'r';
      ssize_t ignored = write(ran[1], &c, 1);
      (void)ignored;
      close(ran[1]);
      return 0;
    }
    close(ran[1]);
    char c = 0;
    Heard heard = listen(ran[0], &c, 1, startBoundMs());
    close(ran[0]);
    lock.unlock();
    // A pipe closed with no byte (the child died first) counts as a failed attempt and is retried.
    if (heard == Heard::kData) return pid;
    killAndReap(pid);
    bool again = attempt < kStartAttempts;
    if (again) ++g_restarts;
    say(std::string(what) + " (fork " + std::to_string(attempt) + " of " + std::to_string(kStartAttempts) +
        ") did not run within " + seconds(startBoundMs()) + ": killed it" +
        (again ? ", forking it again" : "; the fork fails"));
  }
  errno = ETIMEDOUT;
  return -1;
}

pid_t waitChild(pid_t pid, int* status, const char* what) {
  int64_t until = nowMs() + childEndBoundMs();
  // Pauses of 1, 2, 4 up to 64 ms: doubling stops once the pause reaches 50 or more.
  int pause_ms = 1;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (status != nullptr) *status = st;
      return pid;
    }
    // r == 0 means the child is still running; EINTR just polls again.
    if (r < 0 && errno != EINTR) return -1;
    if (nowMs() > until) break;
    sleepMs(pause_ms);
    if (pause_ms < 50) pause_ms *= 2;
  }
  killAndReap(pid);
  say(std::string(what) + " (pid " + std::to_string(pid) + ") did not end within " + seconds(childEndBoundMs()) +
      ": killed it; the wait fails");
  errno = ETIMEDOUT;
  return -1;
}

}  // namespace testroot
