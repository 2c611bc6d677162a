// tgtd in the test root (iscsi_target.h).
#include "iscsi_target.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <utility>

#include "testroot.h"

// LUNs of 2 GiB and more: the 32-bit flavour's off_t would cut the size of
// the backing file (4G made a file of the pattern blocks alone, 2G none).
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64 (platform/testroot/CMakeLists.txt)");

namespace testroot {

namespace {

// Upper bound for start() to wait until the daemon answers tgtadm; once passed, start() stops the
// daemon and fails.
constexpr int kStartWaitMs = 30000;
// How long stop() waits for the daemon to exit after its system is deleted, before it sends
// SIGKILL.
constexpr int kStopWaitMs = 10000;

void sleepMs(int ms) {
  // Splits milliseconds into seconds and nanoseconds, e.g. 1500 gives {1, 500000000}; a signal can
  // cut the sleep short, since no remainder is kept.
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Uses the monotonic clock, so the deadlines in start() and stop() do not move when the wall
  // clock is set.
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Lets callers write `return fail(why, ...)`; `why` may be null, and then the reason is dropped.
bool fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

// Returns an empty string when the file cannot be opened; otherwise it reads the whole file in 4
// KiB chunks.
std::string readFile(const std::string& path) {
  std::string s;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Starts argv with its output to `log`, its input from /dev/null, killed
// (SIGKILL) when the calling thread ends. Its pid, or -1 with the reason.
pid_t startBoundToThread(const std::vector<std::string>& argv, const std::string& log, std::string* why) {
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = -1;
  // `why` is written without a null check here, so callers must pass a string.
  if (in < 0 || out < 0) {
    *why = "cannot open /dev/null or " + log + ": " + std::strerror(errno);
  } else {
    StartIo io;
    io.in = in;
    io.out = out;
    // Standard output and standard error share the log file, so the log holds everything the
    // daemon prints.
    io.err = out;
    io.kill_with_thread = true;
    pid = startProgram(argv, io, why);
  }
  // This function closes its own descriptors on every path, whether or not the start succeeded.
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return pid;
}

}  // namespace

IscsiTarget::~IscsiTarget() {
  // stop() returns early when no daemon runs, so endKeeper() is still needed to join a keeper left
  // running.
  stop();
  endKeeper();
}

int IscsiTarget::admin(const std::vector<std::string>& args, std::string* out) const {
  // Every call goes to the control port chosen in start(); before start() that is kPort.
  std::vector<std::string> argv = {"tgtadm", "--lld", "iscsi", "--control-port", std::to_string(port_)};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, out);
}

bool IscsiTarget::start(std::string* why, uint16_t port) {
  // A second start() while running returns true and keeps the first port.
  if (running()) return true;
  std::string reason;
  if (!inside(&reason)) return fail(why, "outside the test root: " + reason);
  port_ = port;
  // The interface, once per namespace (a second daemon shares it).
  std::string out;
  // The interface is made only when `ip link show` fails for it, so a second daemon in the same
  // namespace reuses it.
  if (runProgram({"ip", "link", "show", kInterface}, &out) != 0) {
    std::string addr = std::string(kAddress) + "/" + std::to_string(kPrefix);
    // A dummy interface; a kernel without them gets an empty bridge, which
    // holds an address just as well (traffic to it stays in the namespace).
    if (runProgram({"ip", "link", "set", "lo", "up"}, &out) != 0 ||
        (runProgram({"ip", "link", "add", kInterface, "address", kMac, "type", "dummy"}, &out) != 0 &&
         runProgram({"ip", "link", "add", kInterface, "address", kMac, "type", "bridge"}, &out) != 0) ||
        runProgram({"ip", "addr", "add", addr, "dev", kInterface}, &out) != 0 ||
        runProgram({"ip", "link", "set", kInterface, "up"}, &out) != 0)
      return fail(why, "cannot bring up " + std::string(kInterface) + ": " + out);
  }
  // mkdtemp fills in the X's in place; the directory holds the daemon log and the LUN files.
  char templ[] = "/tmp/iscsi-target.XXXXXX";
  if (mkdtemp(templ) == nullptr) return fail(why, "mkdtemp failed");
  dir_ = templ;
  // The result is ignored, so an existing directory is fine.
  mkdir("/run/tgtd", 0755);
  std::string log = dir_ + "/tgtd.log";
  std::vector<std::string> argv = {"tgtd",           "-f",
                                   "--control-port", std::to_string(port_),
                                   "--iscsi",        "portal=" + std::string(kAddress) + ":" + std::to_string(port_)};
  // The keeper thread forks the daemon and lives until endKeeper(): when it
  // ends, or the process does, the kernel kills the daemon.
  int release[2];
  // The keeper blocks on the read end; closing the write end in endKeeper() gives it end of file
  // and lets the thread finish.
  if (pipe2(release, O_CLOEXEC) != 0) return fail(why, std::string("pipe2: ") + std::strerror(errno));
  std::promise<std::pair<pid_t, std::string>> forked;
  std::future<std::pair<pid_t, std::string>> child = forked.get_future();
  keeper_release_ = release[1];
  // The daemon must be forked on this thread because it is bound to the forking thread's life. The
  // lambda is mutable so the moved promise can be set.
  keeper_ = std::thread([forked = std::move(forked), argv, log, wait_fd = release[0]]() mutable {
    std::string failed;
    pid_t pid = startBoundToThread(argv, log, &failed);
    forked.set_value({pid, failed});
    char c;
    // Waits for a byte or end of file, retrying only on EINTR; any other read error also ends the
    // thread.
    while (read(wait_fd, &c, 1) < 0 && errno == EINTR) {}
    close(wait_fd);
  });
  // Blocks until the keeper reports the pid, or -1 with its reason.
  auto [pid, failed] = child.get();
  if (pid < 0) {
    // Joins the keeper so that keeper_ is no longer joinable; assigning a new thread to a joinable
    // one in a later start() would terminate the process.
    endKeeper();
    return fail(why, "cannot start tgtd: " + failed);
  }
  pid_ = pid;
  int64_t until = nowMs() + kStartWaitMs;
  // Polls every 20 ms until tgtadm can query the system, meaning the control port is up.
  while (admin({"--op", "show", "--mode", "sys"}) != 0) {
    int st = 0;
    // A daemon that exits during startup is reaped here, and its log becomes the reason.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      endKeeper();
      return fail(why, "tgtd ended: " + readFile(log));
    }
    if (nowMs() > until) {
      stop();
      return fail(why, "tgtd does not answer: " + readFile(log));
    }
    sleepMs(20);
  }
  return true;
}

void IscsiTarget::stop() {
  if (pid_ <= 0) return;
  // The daemon ignores SIGTERM: it ends when the system is deleted, which
  // it refuses while it has targets.
  std::string out;
  admin({"--op", "show", "--mode", "target"}, &out);
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Only lines starting with "Target " count; the tid is the text between column 7 and the first
    // colon, e.g. "Target 3: iqn..." gives "3".
    if (line.rfind("Target ", 0) != 0) continue;
    std::string tid = line.substr(7, line.find(':') - 7);
    admin({"--op", "delete", "--mode", "target", "--force", "--tid", tid});
  }
  // Deleting the system makes the daemon exit, which SIGTERM does not; the targets were
  // force-deleted first because it refuses while targets exist.
  runProgram({"tgtadm", "--control-port", std::to_string(port_), "--op", "delete", "--mode", "system"});
  int64_t until = nowMs() + kStopWaitMs;
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &st, WNOHANG);
    // The loop ends once the child is reaped, or when waitpid fails for a reason other than EINTR.
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (nowMs() > until) {
      // It did not end: the test's daemon holds nothing worth a clean stop.
      kill(pid_, SIGKILL);
      // After SIGKILL, blocks until reaped, retrying interruptions.
      while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
      break;
    }
    sleepMs(10);
  }
  pid_ = -1;
  // The keeper is ended only after the daemon has been reaped.
  endKeeper();
}

void IscsiTarget::endKeeper() {
  if (keeper_release_ >= 0) {
    close(keeper_release_);
    keeper_release_ = -1;
  }
  // Joining waits for the keeper's read to return.
  if (keeper_.joinable()) keeper_.join();
}

int IscsiTarget::addTarget(const std::string& iqn) {
  std::string out;
  // The next free tid.
  admin({"--op", "show", "--mode", "target"}, &out);
  // Takes the lowest number without a "Target N:" line, e.g. targets 1 and 3 give 2. If the show
  // fails, `out` is empty and 1 is chosen.
  int tid = 1;
  for (;;) {
    if (out.find("Target " + std::to_string(tid) + ":") == std::string::npos) break;
    ++tid;
  }
  std::string t = std::to_string(tid);
  if (admin({"--op", "new", "--mode", "target", "--tid", t, "-T", iqn}) != 0) return 0;
  // Binds the target to every initiator ("ALL"); 0 is returned if either step fails.
  if (admin({"--op", "bind", "--mode", "target", "--tid", t, "-I", "ALL"}) != 0) return 0;
  return tid;
}

bool IscsiTarget::deleteTarget(int tid) {
  return admin({"--op", "delete", "--mode", "target", "--force", "--tid", std::to_string(tid)}) == 0;
}

std::string IscsiTarget::lunPath(int tid, unsigned lun) const {
  // For example, tid 2 and LUN 1 give `<dir_>/lun-2-1.img`.
  return dir_ + "/lun-" + std::to_string(tid) + "-" + std::to_string(lun) + ".img";
}

bool IscsiTarget::addLun(int tid, unsigned lun, const LunSpec& spec, std::string* why) {
  if (!running()) return fail(why, "the daemon is not running");
  // The bounds keep blocks*512 at most 2^44, which fits off_t.
  if (spec.blocks == 0 || spec.blocks > kMaxLunBlocks)
    return fail(why, std::to_string(spec.blocks) + " blocks: a LUN holds 1 to " + std::to_string(kMaxLunBlocks));
  std::string path = lunPath(tid, lun);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(why, "cannot make " + path + ": " + std::strerror(errno));
  // Sparse: only the pattern blocks take room.
  bool ok = ftruncate(fd, static_cast<off_t>(spec.blocks * 512)) == 0;
  std::vector<uint8_t> block(512, spec.pattern);
  // Bounded by both counts, so if pattern_blocks exceeds blocks, only `blocks` blocks are written.
  for (uint64_t b = 0; ok && b < spec.pattern_blocks && b < spec.blocks; ++b)
    ok = pwrite(fd, block.data(), block.size(), static_cast<off_t>(b * 512)) == 512;
  // errno is saved before close(), which may change it.
  int err = errno;
  close(fd);
  if (!ok) return fail(why, "cannot fill " + path + ": " + std::strerror(err));
  std::string t = std::to_string(tid), l = std::to_string(lun), out;
  // The LUN must exist before its INQUIRY parameters can be updated below.
  if (admin({"--op", "new", "--mode", "logicalunit", "--tid", t, "--lun", l, "-b", path}, &out) != 0)
    return fail(why, "tgtadm: " + trimmed(out));
  std::string params;
  // Joins the non-empty values as key=value pairs separated by commas, e.g. vendor "V" and serial
  // "7" give "vendor_id=V,scsi_sn=7".
  auto param = [&](const char* key, const std::string& v) {
    if (v.empty()) return;
    if (!params.empty()) params += ",";
    params += std::string(key) + "=" + v;
  };
  param("vendor_id", spec.vendor);
  param("product_id", spec.product);
  param("scsi_sn", spec.serial);
  // With all three empty, no update is sent and tgt's defaults stay.
  if (params.empty()) return true;
  if (admin({"--op", "update", "--mode", "logicalunit", "--tid", t, "--lun", l, "--params", params}, &out) != 0)
    return fail(why, "tgtadm: " + trimmed(out));
  return true;
}

bool IscsiTarget::addAccount(const std::string& user, const std::string& password) {
  return admin({"--op", "new", "--mode", "account", "--user", user, "--password", password}) == 0;
}

bool IscsiTarget::bindAccount(int tid, const std::string& user, bool outgoing) {
  std::vector<std::string> a = {"--op", "bind", "--mode", "account", "--tid", std::to_string(tid), "--user", user};
  if (outgoing) a.push_back("--outgoing");
  return admin(a) == 0;
}

bool IscsiTarget::unbindAccount(int tid, const std::string& user, bool outgoing) {
  std::vector<std::string> a = {"--op", "unbind", "--mode", "account", "--tid", std::to_string(tid), "--user", user};
  if (outgoing) a.push_back("--outgoing");
  return admin(a) == 0;
}

bool IscsiTarget::dropSessions(int tid) {
  std::string out;
  std::string t = std::to_string(tid);
  if (admin({"--op", "show", "--mode", "conn", "--tid", t}, &out) != 0) return false;
  // "Session: <sid>" then "Connection: <cid>" lines.
  std::istringstream in(out);
  std::string line, sid;
  bool ok = true;
  while (std::getline(in, line)) {
    size_t k;
    // `sid` holds the latest Session line's value; a Connection line seen before any Session line
    // is skipped.
    if ((k = line.find("Session: ")) != std::string::npos) sid = line.substr(k + 9);
    if ((k = line.find("Connection: ")) != std::string::npos && !sid.empty())
      ok = admin({"--op", "delete", "--mode", "conn", "--tid", t, "--sid", sid, "--cid", line.substr(k + 12)}) == 0 &&
           ok;
  }
  return ok;
}

std::vector<uint8_t> IscsiTarget::lunBytes(int tid, unsigned lun, uint64_t offset, size_t n) const {
  // The buffer is cut to the bytes actually read: short near the end of the file, empty past it or
  // when the file cannot be opened or read.
  std::vector<uint8_t> b(n, 0);
  int fd = open(lunPath(tid, lun).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t got = pread(fd, b.data(), n, static_cast<off_t>(offset));
  close(fd);
  if (got < 0) return {};
  b.resize(static_cast<size_t>(got));
  return b;
}

std::string IscsiTarget::show() const {
  std::string out;
  // tgtadm's exit status is ignored; a failed query yields its output, possibly empty.
  admin({"--op", "show", "--mode", "target"}, &out);
  return out;
}

// Reads the log from the directory made by start(); before start() the path is "/tgtd.log".
std::string IscsiTarget::log() const { return readFile(dir_ + "/tgtd.log"); }

}  // namespace testroot
