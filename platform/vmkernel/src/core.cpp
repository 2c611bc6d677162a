// Failure injection, accounting, the kernel clock, log lines, status texts,
// names and the system stop.
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hostbus.h"
#include "internal.h"

namespace vmkint {

/* ------------------------------------------------------------------------ */
/* Failure injection                                                         */
/* ------------------------------------------------------------------------ */

namespace {
std::mutex faultLock;
std::map<std::string, std::unique_ptr<FaultSite>>& faultSites() {
  static auto* sites = new std::map<std::string, std::unique_ptr<FaultSite>>();
  return *sites;
}
FaultSite* siteLocked(const std::string& name) {
  auto& sites = faultSites();
  auto it = sites.find(name);
  if (it != sites.end()) return it->second.get();
  auto site = std::make_unique<FaultSite>();
  site->name = name;
  site->id = (unsigned)sites.size();
  FaultSite* raw = site.get();
  sites.emplace(name, std::move(site));
  return raw;
}

// A thread's block outlives its thread: at thread exit it goes back to a
// pool, counts kept, and the next new thread continues it.
std::vector<CallBlock*>& allBlocks() {  // faultLock
  static auto* v = new std::vector<CallBlock*>();
  return *v;
}
std::vector<CallBlock*>& freeBlocks() {  // faultLock
  static auto* v = new std::vector<CallBlock*>();
  return *v;
}
__thread bool tlsBlockGone = false;  // the thread is exiting
struct BlockReturn {
  ~BlockReturn() {
    std::lock_guard<std::mutex> g(faultLock);
    if (tlsCallBlock != nullptr) freeBlocks().push_back(tlsCallBlock);
    tlsCallBlock = nullptr;
    tlsBlockGone = true;
  }
};
thread_local BlockReturn tlsBlockReturn;

uint64_t callsLocked(const FaultSite* site) {
  uint64_t n = site->shared.load(std::memory_order_relaxed);
  if (site->id < kCountedSites)
    for (CallBlock* b : allBlocks()) n += b->calls[site->id].load(std::memory_order_relaxed);
  return n;
}
}  // namespace

FaultSite* faultSite(const char* name) {
  std::lock_guard<std::mutex> g(faultLock);
  return siteLocked(name);
}

__thread CallBlock* tlsCallBlock = nullptr;

CallBlock* takeThreadBlock() {
  if (tlsBlockGone) return nullptr;
  (void)&tlsBlockReturn;  // its destructor hands the block back
  std::lock_guard<std::mutex> g(faultLock);
  if (!freeBlocks().empty()) {
    tlsCallBlock = freeBlocks().back();
    freeBlocks().pop_back();
  } else {
    tlsCallBlock = new CallBlock();
    tlsCallBlock->index = (unsigned)allBlocks().size();
    tlsCallBlock->pageTag = tlsCallBlock->index < kPageMaxTag ? tlsCallBlock->index + 1 : 0;
    allBlocks().push_back(tlsCallBlock);
  }
  return tlsCallBlock;
}

namespace {
void rearmLocked(FaultSite* site) { site->armed.store(site->rule || site->hook, std::memory_order_release); }
}  // namespace

VMK_ReturnStatus faultArmed(FaultSite* site) {
  std::function<void()> hook;
  VMK_ReturnStatus status = VMK_OK;
  {
    std::lock_guard<std::mutex> g(faultLock);
    hook = site->hook;
    if (site->rule) {
      site->sinceArm++;
      if (site->sinceArm == site->nth || (site->every && site->sinceArm > site->nth)) {
        site->injected++;
        if (!site->every) site->rule = false;
        status = site->status;
      }
    }
    rearmLocked(site);
  }
  // The hook may block (a test holding the caller inside a service): it runs
  // without the lock.
  if (hook) hook();
  return status;
}

void resetFaults() {
  std::lock_guard<std::mutex> g(faultLock);
  for (auto& [name, site] : faultSites()) {
    site->base = callsLocked(site.get());
    site->sinceArm = site->injected = 0;
    site->rule = false;
    site->hook = nullptr;
    site->armed.store(false, std::memory_order_release);
  }
}

Counters counters;

/* ------------------------------------------------------------------------ */
/* Clock                                                                     */
/* ------------------------------------------------------------------------ */

std::mutex schedLock;
std::condition_variable schedCv;

namespace {
using RealClock = std::chrono::steady_clock;
std::mutex clockLock;
double clockRateValue = 1.0;
uint64_t clockBaseNs = 0;
RealClock::time_point clockBaseReal = RealClock::now();

// Devices holding a command they have not run yet (hostbus::commandHold):
// meanwhile the clock runs no faster than real time.
unsigned commandHolds = 0;

double rateLocked() { return commandHolds > 0 && clockRateValue > 1.0 ? 1.0 : clockRateValue; }
uint64_t nowLocked() {
  auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(RealClock::now() - clockBaseReal).count();
  return clockBaseNs + (uint64_t)((double)real * rateLocked());
}
void rebaseLocked() {
  clockBaseNs = nowLocked();
  clockBaseReal = RealClock::now();
}

// Signalled when the last held command is run or dropped.
std::condition_variable holdsGone;
// Jumps waiting now for a held command (vmktest::jumpsWaitingForACommand).
unsigned jumpsWaiting = 0;

void onCommandHold(bool held) {
  {
    std::lock_guard<std::mutex> g(clockLock);
    rebaseLocked();
    if (held)
      ++commandHolds;
    else if (commandHolds > 0)
      --commandHolds;
    if (commandHolds != 0) return;
  }
  holdsGone.notify_all();
}
[[maybe_unused]] const bool commandHoldInstalled = [] {
  hostbus::commandHoldListener().store(&onCommandHold, std::memory_order_release);
  return true;
}();
}  // namespace

uint64_t clockNowNs() {
  std::lock_guard<std::mutex> g(clockLock);
  return nowLocked();
}

// A jump of the clock (a test's advance, a busy delay on the stopped clock)
// while a device holds a command it has not run takes as long in real time,
// or until the device has run it: otherwise a driver's bounded wait (120000
// polls of 100 us) runs through its seconds in a few real milliseconds and
// times out merely because the device's thread did not get a CPU meanwhile.
void moveClock(uint64_t ns) {
  {
    std::unique_lock<std::mutex> g(clockLock);
    if (commandHolds > 0) {
      ++jumpsWaiting;
      holdsGone.wait_for(g, std::chrono::nanoseconds(ns), [] { return commandHolds == 0; });
      --jumpsWaiting;
    }
    clockBaseNs += ns;
  }
  notifyAll();
}

void notifyAll() {
  { std::lock_guard<std::mutex> g(schedLock); }
  schedCv.notify_all();
}

void schedWaitUntil(std::unique_lock<std::mutex>& lk, uint64_t deadlineNs) {
  // Real time to wait: the remaining kernel time at the current rate, capped
  // so that a rate change or a missed notification costs little.
  const auto cap = std::chrono::milliseconds(20);
  double rate;
  uint64_t now;
  {
    std::lock_guard<std::mutex> g(clockLock);
    rate = rateLocked();
    now = nowLocked();
  }
  if (deadlineNs == 0 || rate <= 0.0) {
    schedCv.wait_for(lk, cap);
    return;
  }
  if (now >= deadlineNs) return;
  auto realNs = (uint64_t)((double)(deadlineNs - now) / rate);
  auto wait = std::chrono::nanoseconds(realNs);
  schedCv.wait_for(lk, wait < cap ? std::chrono::duration_cast<std::chrono::nanoseconds>(wait)
                                  : std::chrono::duration_cast<std::chrono::nanoseconds>(cap));
}

void resetClock() {
  {
    std::lock_guard<std::mutex> g(clockLock);
    rebaseLocked();
    clockRateValue = 1.0;
  }
  notifyAll();
}

/* ------------------------------------------------------------------------ */
/* Log                                                                       */
/* ------------------------------------------------------------------------ */

// The log keeps the last kLogTail lines (what tests read back) and, outside
// the ring, how often each distinct text was written since the last clear, so
// counting lines over a whole run stays exact while memory grows only with
// the number of distinct texts.
namespace {
constexpr size_t kLogTail = 4096;
// Eight bytes a step: a line is hashed on every write.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    // The last bytes as one load ending at the text's end (no call to copy
    // a few bytes); a text shorter than a word is read bytewise.
    uint64_t tail = 0;
    size_t rest = s.size() - i;
    if (rest != 0 && s.size() >= 8) {
      memcpy(&tail, s.data() + s.size() - 8, 8);
      tail >>= 8 * (8 - rest);
    } else {
      for (size_t k = 0; k < rest; k++) tail |= (uint64_t)(unsigned char)s[i + k] << (8 * k);
    }
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return (size_t)(h ^ (h >> 29));
  }
};
// A slot of the ring holds its line in place (a longer one apart), so a line
// is copied in without a host allocation; the lines a test reads are made
// from the slots then.
struct LogSlot {
  char component[VMK_MISC_NAME_MAX];  // cut like a component's own name
  vmk_LogUrgency urgency;
  int level;
  uint32_t len;       // of the text
  char text[216];     // the text when it fits
  std::string long_;  // the text when it does not
  std::string_view view() const { return len <= sizeof text ? std::string_view(text, len) : std::string_view(long_); }
  vmktest::LogLine line() const { return vmktest::LogLine{component, urgency, level, std::string(view())}; }
};
struct LogStore {
  std::unique_ptr<LogSlot[]> ring;  // kLogTail slots, made at the first line
  uint64_t written = 0;             // lines since the last clear
  std::unordered_map<std::string, uint64_t, TextHash, std::equal_to<>> counts;
};
// Held for a line's copy and count: a word taken with one exchange, and a
// thread that finds it taken yields until it is free.
class LogLock {
 public:
  void lock() {
    while (taken_.exchange(true, std::memory_order_acquire))
      [[unlikely]] while (taken_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};
LogLock logLock;
LogStore& logStore() {
  static auto* store = new LogStore();
  return *store;
}
// VMK_LOG_ECHO=1 in the environment echoes kernel log lines while debugging.
bool logEcho = [] {
  const char* v = std::getenv("VMK_LOG_ECHO");
  return v != nullptr && *v != '\0' && *v != '0';
}();
}  // namespace

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if ((size_t)n < sizeof small) return std::string(small, (size_t)n);
  std::string big((size_t)n + 1, '\0');
  vsnprintf(big.data(), big.size(), fmt, ap);
  big.resize((size_t)n);
  return big;
}

void logAppend(std::string_view component, vmk_LogUrgency urgency, int level, std::string_view text) {
  std::lock_guard<LogLock> g(logLock);
  LogStore& st = logStore();
  if (st.ring == nullptr) [[unlikely]]
    st.ring.reset(new LogSlot[kLogTail]);
  LogSlot& slot = st.ring[st.written % kLogTail];
  size_t cl = std::min(component.size(), sizeof slot.component - 1);
  memcpy(slot.component, component.data(), cl);
  slot.component[cl] = '\0';
  slot.urgency = urgency;
  slot.level = level;
  slot.len = (uint32_t)std::min<size_t>(text.size(), UINT32_MAX);
  if (text.size() <= sizeof slot.text)
    memcpy(slot.text, text.data(), text.size());
  else
    slot.long_.assign(text);
  st.written++;
  auto it = st.counts.find(text);
  if (it != st.counts.end())
    it->second++;
  else
    st.counts.emplace(std::string(text), 1);
  if (logEcho) {
    fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') fputc('\n', stderr);
  }
}

void resetLog() {
  std::lock_guard<LogLock> g(logLock);
  LogStore& st = logStore();
  st.written = 0;  // the slots and their room stay
  st.counts.clear();
}

}  // namespace vmkint

using namespace vmkint;

vmk_uint64 vmk_fenceWord = 0;

/* ------------------------------------------------------------------------ */
/* Status texts and names                                                    */
/* ------------------------------------------------------------------------ */

const char* vmk_StatusToString(VMK_ReturnStatus status) {
  switch (status) {
    case VMK_OK: return "Success";
    case VMK_FAILURE: return "Failure";
    case VMK_WOULD_BLOCK: return "Would block";
    case VMK_NOT_FOUND: return "Not found";
    case VMK_BUSY: return "Busy";
    case VMK_EXISTS: return "Already exists";
    case VMK_LIMIT_EXCEEDED: return "Limit exceeded";
    case VMK_BAD_PARAM: return "Bad parameter";
    case VMK_NO_MEMORY: return "Out of memory";
    case VMK_NO_RESOURCES: return "Out of resources";
    case VMK_NOT_SUPPORTED: return "Not supported";
    case VMK_TIMEOUT: return "Timeout";
    case VMK_IS_ENABLED: return "Already enabled";
    case VMK_WAIT_INTERRUPTED: return "Wait interrupted";
    case VMK_NOT_INITIALIZED: return "Not initialized";
    case VMK_NO_ADDRESS_SPACE: return "No address space";
    case VMK_DEATH_PENDING: return "Death pending";
    case VMK_HEADER_BEYOND_LIMIT: return "Header beyond limit";
    case VMK_INVALID_HANDLE: return "Invalid handle";
    default: return "Unknown status";
  }
}

VMK_ReturnStatus vmk_NameInitialize(vmk_Name* name, const char* text) {
  if (name == nullptr || text == nullptr) return VMK_BAD_PARAM;
  size_t n = strnlen(text, VMK_MISC_NAME_MAX);
  bool cut = n >= VMK_MISC_NAME_MAX;
  if (cut) n = VMK_MISC_NAME_MAX - 1;
  memcpy(name->string, text, n);
  memset(name->string + n, 0, VMK_MISC_NAME_MAX - n);
  return cut ? VMK_LIMIT_EXCEEDED : VMK_OK;
}

VMK_ReturnStatus vmk_NameCopy(vmk_Name* dst, const vmk_Name* src) {
  if (dst == nullptr || src == nullptr) return VMK_BAD_PARAM;
  return vmk_NameInitialize(dst, src->string);
}

const char* vmk_NameToString(const vmk_Name* name) { return name ? name->string : ""; }

/* ------------------------------------------------------------------------ */
/* Log components                                                            */
/* ------------------------------------------------------------------------ */

struct vmk_LogComponentInt {
  std::string name;
  std::atomic<int> level{0};
};

VMK_ReturnStatus vmk_LogRegister(const vmk_LogProperties* props, vmk_LogComponent* log) {
  VMK_FAULT_RETURN("vmk_LogRegister");
  if (props == nullptr || log == nullptr || props->name.string[0] == '\0') return VMK_BAD_PARAM;
  auto* c = new vmk_LogComponentInt();
  c->name = props->name.string;
  c->level = props->defaultLevel;
  counters.logComponents++;
  *log = c;
  return VMK_OK;
}

VMK_ReturnStatus vmk_LogUnregister(vmk_LogComponent log) {
  VMK_FAULT_RETURN("vmk_LogUnregister");
  if (log == nullptr) return VMK_INVALID_HANDLE;
  delete log;
  counters.logComponents--;
  return VMK_OK;
}

VMK_ReturnStatus vmk_LogSetCurrentLogLevel(vmk_LogComponent log, vmk_int32 level) {
  VMK_FAULT_RETURN("vmk_LogSetCurrentLogLevel");
  if (log == nullptr) return VMK_INVALID_HANDLE;
  log->level = level;
  return VMK_OK;
}

vmk_int32 vmk_LogGetCurrentLogLevel(vmk_LogComponent log) { return log ? log->level.load() : 0; }

const char* vmk_LogGetName(vmk_LogComponent log) { return log ? log->name.c_str() : ""; }

void vmk_LogLevelV(vmk_LogUrgency urgency, vmk_LogComponent log, vmk_int32 level, const char* fmt, va_list ap) {
  // A line for a component that is gone still reaches the kernel log, the
  // way a stale handle's line would: nothing is lost for the reader.
  std::string_view component = log ? std::string_view(log->name) : std::string_view("");
  // A line the caller formatted itself is taken as it stands.
  if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0') {
    va_list copy;
    va_copy(copy, ap);
    const char* text = va_arg(copy, const char*);
    va_end(copy);
    logAppend(component, urgency, level, text ? std::string_view(text) : std::string_view("(null)"));
    return;
  }
  // Formatted once, on the stack unless it is long.
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) n = 0;
  if ((size_t)n < sizeof small) {
    logAppend(component, urgency, level, std::string_view(small, (size_t)n));
    return;
  }
  logAppend(component, urgency, level, vformat(fmt, ap));
}

void vmk_LogLevel(vmk_LogUrgency urgency, vmk_LogComponent log, vmk_int32 level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // A line the caller formatted itself (the driver's every line) goes
  // straight to the log.
  if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0') [[likely]] {
    const char* text = va_arg(ap, const char*);
    va_end(ap);
    logAppend(log ? std::string_view(log->name) : std::string_view(""), urgency, level,
              text ? std::string_view(text) : std::string_view("(null)"));
    return;
  }
  vmk_LogLevelV(urgency, log, level, fmt, ap);
  va_end(ap);
}

#define VMK_PLAIN_LOG(fn, urgency)               \
  void fn(const char* fmt, ...) {                \
    va_list ap;                                  \
    va_start(ap, fmt);                           \
    logAppend("", urgency, 0, vformat(fmt, ap)); \
    va_end(ap);                                  \
  }
VMK_PLAIN_LOG(vmk_LogMessage, VMK_LOG_URGENCY_NORMAL)
VMK_PLAIN_LOG(vmk_WarningMessage, VMK_LOG_URGENCY_WARNING)
VMK_PLAIN_LOG(vmk_AlertMessage, VMK_LOG_URGENCY_ALERT)

void vmk_LogBacktraceMessage(void) { logAppend("", VMK_LOG_URGENCY_ALERT, 0, "Backtrace: (not available)\n"); }

/* ------------------------------------------------------------------------ */
/* System stop                                                               */
/* ------------------------------------------------------------------------ */

void vmk_Panic(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  logAppend("", VMK_LOG_URGENCY_ALERT, 0, msg);
  fprintf(stderr, "\n*** System stopped: %s\n", msg.c_str());
  fflush(stderr);
  std::abort();
}

/* ------------------------------------------------------------------------ */
/* Time                                                                      */
/* ------------------------------------------------------------------------ */

vmk_TimerCycles vmk_GetTimerCycles(void) { return clockNowNs(); }
vmk_uint64 vmk_TimerCyclesPerSecond(void) { return 1000000000ull; }
vmk_uint64 vmk_TimerUnsignedTCToMS(vmk_TimerCycles cycles) { return cycles / 1000000ull; }
vmk_uint64 vmk_TimerUnsignedTCToUS(vmk_TimerCycles cycles) { return cycles / 1000ull; }
vmk_uint64 vmk_GetUptimeMS(void) { return clockNowNs() / 1000000ull; }

void vmk_DelayUsecs(vmk_uint32 usecs) {
  // No failure, but a test may hold a caller inside (vmktest::onCall).
  VMK_FAULT_POINT("vmk_DelayUsecs");
  (void)vmk_faultStatus_;
  // A busy CPU makes time pass: with the clock stopped the delay moves it.
  if (vmktest::clockRate() <= 0.0) {
    vmkint::moveClock((uint64_t)usecs * 1000ull);
    return;
  }
  uint64_t deadline = clockNowNs() + (uint64_t)usecs * 1000ull;
  // A delay of a few real microseconds (a fast clock makes most of them so)
  // is spun, as a kernel spins it: yielding there would hand the CPU to
  // whatever else is runnable for a whole time slice, and a driver loop that
  // polls a bounded number of times (120000 x 100 us for a command) then
  // takes minutes instead of its seconds on a loaded machine.
  constexpr double kSpinRealNs = 20000.0;
  for (;;) {
    uint64_t now;
    double rate;
    {
      // The rate in force: a device's unrun command holds it to real time.
      std::lock_guard<std::mutex> g(vmkint::clockLock);
      now = vmkint::nowLocked();
      rate = vmkint::rateLocked();
    }
    if (now >= deadline) return;
    if (rate <= 0.0 || (double)(deadline - now) / rate >= kSpinRealNs) std::this_thread::yield();
  }
}

/* ------------------------------------------------------------------------ */
/* Test controls                                                             */
/* ------------------------------------------------------------------------ */

namespace vmktest {

void failCall(const std::string& name, unsigned nth, VMK_ReturnStatus status, bool every) {
  std::lock_guard<std::mutex> g(vmkint::faultLock);
  FaultSite* s = vmkint::siteLocked(name);
  s->nth = nth;
  s->every = every;
  s->status = status;
  s->sinceArm = 0;
  s->rule = nth > 0;
  vmkint::rearmLocked(s);
}

void onCall(const std::string& name, std::function<void()> hook) {
  std::lock_guard<std::mutex> g(vmkint::faultLock);
  FaultSite* s = vmkint::siteLocked(name);
  s->hook = std::move(hook);
  vmkint::rearmLocked(s);
}

void clearFailures() {
  std::lock_guard<std::mutex> g(vmkint::faultLock);
  for (auto& [name, site] : vmkint::faultSites()) {
    site->rule = false;
    site->hook = nullptr;
    site->armed.store(false, std::memory_order_release);
  }
}

unsigned callCount(const std::string& name) {
  std::lock_guard<std::mutex> g(vmkint::faultLock);
  const FaultSite* s = vmkint::siteLocked(name);
  return (unsigned)(vmkint::callsLocked(s) - s->base);
}

unsigned injectedCount(const std::string& name) {
  std::lock_guard<std::mutex> g(vmkint::faultLock);
  return vmkint::siteLocked(name)->injected;
}

uint64_t nowNs() { return clockNowNs(); }

void setClockRate(double rate) {
  {
    std::lock_guard<std::mutex> g(vmkint::clockLock);
    vmkint::rebaseLocked();
    vmkint::clockRateValue = rate < 0 ? 0 : rate;
  }
  notifyAll();
}

double clockRate() {
  std::lock_guard<std::mutex> g(vmkint::clockLock);
  return vmkint::clockRateValue;
}

void advance(uint64_t ns) { vmkint::moveClock(ns); }

int jumpsWaitingForACommand() {
  std::lock_guard<std::mutex> g(vmkint::clockLock);
  return (int)vmkint::jumpsWaiting;
}

bool waitFor(const std::function<bool()>& done, unsigned realMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool Live::allZero() const { return describe().empty(); }

std::string Live::describe() const {
  std::ostringstream o;
  auto add = [&](const char* n, long v) {
    if (v != 0) o << (o.tellp() > 0 ? " " : "") << n << "=" << v;
  };
  add("modules", modules);
  add("memPools", memPools);
  add("poolPages", poolPages);
  add("mappings", mappings);
  add("heaps", heaps);
  add("heapBlocks", heapBlocks);
  add("logComponents", logComponents);
  add("lockDomains", lockDomains);
  add("locks", locks);
  add("drivers", drivers);
  add("hashTables", hashTables);
  add("mgmtHandles", mgmtHandles);
  add("dmaEngines", dmaEngines);
  add("dmaMappings", dmaMappings);
  add("sgHandles", sgHandles);
  add("sgArrays", sgArrays);
  add("barMappings", barMappings);
  add("intrCookies", intrCookies);
  add("intrRegistrations", intrRegistrations);
  add("worlds", worlds);
  add("timers", timers);
  add("childDevices", childDevices);
  add("attachedDevices", attachedDevices);
  add("packets", packets);
  return o.str();
}

Live live() {
  const auto& c = vmkint::counters;
  Live l;
  l.modules = c.modules;
  l.memPools = c.memPools;
  l.poolPages = c.poolPages;
  l.mappings = c.mappings;
  l.heaps = c.heaps;
  l.heapBlocks = vmkint::liveHeapBlocks();
  l.logComponents = c.logComponents;
  l.lockDomains = c.lockDomains;
  l.locks = c.locks;
  l.drivers = c.drivers;
  l.hashTables = c.hashTables;
  l.mgmtHandles = c.mgmtHandles;
  l.dmaEngines = c.dmaEngines;
  l.dmaMappings = vmkint::liveDmaMappings();
  l.sgHandles = c.sgHandles;
  l.sgArrays = c.sgArrays;
  l.barMappings = c.barMappings;
  l.intrCookies = c.intrCookies;
  l.intrRegistrations = c.intrRegistrations;
  l.worlds = c.worlds;
  l.timers = c.timers;
  l.childDevices = c.childDevices;
  l.attachedDevices = c.attachedDevices;
  l.packets = vmkint::livePackets.sum();
  return l;
}

std::vector<LogLine> logLines() {
  std::lock_guard<vmkint::LogLock> g(vmkint::logLock);
  const auto& st = vmkint::logStore();
  // Oldest first.
  std::vector<LogLine> out;
  const size_t n = std::min<uint64_t>(st.written, vmkint::kLogTail);
  out.reserve(n);
  const size_t start = st.written <= vmkint::kLogTail ? 0 : st.written % vmkint::kLogTail;
  for (size_t i = 0; i < n; i++) out.push_back(st.ring[(start + i) % vmkint::kLogTail].line());
  return out;
}

std::vector<std::string> logTexts() {
  std::vector<std::string> out;
  for (auto& l : logLines()) out.push_back(l.text);
  return out;
}

void clearLog() { vmkint::resetLog(); }

size_t logCount(const std::string& needle) {
  std::lock_guard<vmkint::LogLock> g(vmkint::logLock);
  size_t n = 0;
  for (auto& [text, count] : vmkint::logStore().counts)
    if (text.find(needle) != std::string::npos) n += count;
  return n;
}

uint64_t logWritten() {
  std::lock_guard<vmkint::LogLock> g(vmkint::logLock);
  return vmkint::logStore().written;
}

void setLogEcho(bool on) {
  std::lock_guard<vmkint::LogLock> g(vmkint::logLock);
  vmkint::logEcho = on;
}

void reset() {
  vmkint::resetFaults();
  vmkint::resetLog();
  vmkint::resetClock();
  vmkint::resetDevices();
  vmkint::resetModules();
  vmkint::resetLockRules();
  // Each test starts from zero: what an earlier test leaked is its own failure.
  auto& c = vmkint::counters;
  for (auto* n : {&c.modules,        &c.memPools,          &c.poolPages, &c.mappings, &c.heaps,
                  &c.logComponents,  &c.lockDomains,       &c.locks,     &c.drivers,  &c.hashTables,
                  &c.mgmtHandles,    &c.dmaEngines,        &c.sgHandles, &c.sgArrays, &c.barMappings,
                  &c.intrCookies,    &c.intrRegistrations, &c.worlds,    &c.timers,   &c.childDevices,
                  &c.attachedDevices})
    n->store(0);
  vmkint::rebaseDmaMappings();
  vmkint::rebaseHeapBlocks();
  vmkint::livePackets.rebase();
  vmkint::resetPackets();
}

}  // namespace vmktest
