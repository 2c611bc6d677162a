// Lock domains, spinlocks, semaphores, worlds and timers.
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <climits>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "internal.h"

using namespace vmkint;

/* ------------------------------------------------------------------------ */
/* Lock domains                                                              */
/* ------------------------------------------------------------------------ */

namespace {
// Guards the domain set and the ID counter below; create and destroy both take it, so IDs are
// handed out and recorded as one step.
std::mutex domainLock;
std::set<vmk_LockDomainID> domains;
// Only ever increases, so a destroyed domain's ID is never handed out again; the first domain gets
// 1.
vmk_LockDomainID nextDomain = 1;
}  // namespace

VMK_ReturnStatus vmk_LockDomainCreate(vmk_ModuleID, vmk_HeapID, const vmk_Name* name, vmk_LockDomainID* domain) {
  VMK_FAULT_RETURN("vmk_LockDomainCreate");
  if (name == nullptr || domain == nullptr) return VMK_BAD_PARAM;
  std::lock_guard<std::mutex> g(domainLock);
  *domain = nextDomain++;
  domains.insert(*domain);
  counters.lockDomains++;
  return VMK_OK;
}

VMK_ReturnStatus vmk_LockDomainDestroy(vmk_LockDomainID domain) {
  VMK_FAULT_RETURN("vmk_LockDomainDestroy");
  std::lock_guard<std::mutex> g(domainLock);
  // erase returns 0 for an ID never created or already destroyed, so a second destroy of the same
  // domain gives VMK_INVALID_HANDLE and leaves the counter alone.
  if (domains.erase(domain) == 0) return VMK_INVALID_HANDLE;
  counters.lockDomains--;
  return VMK_OK;
}

/* ------------------------------------------------------------------------ */
/* Spinlocks                                                                 */
/* ------------------------------------------------------------------------ */

struct vmk_LockInt {
  std::string name;
  vmk_LockRank rank = VMK_SPINLOCK_UNRANKED;
  vmk_LockDomainID domain = VMK_LOCKDOMAIN_INVALID;
  std::mutex m;
  // Holds the default id while the lock is free; it is set only after the mutex is taken, and
  // cleared before the mutex is let go.
  std::atomic<std::thread::id> owner{};
};

namespace vmkint {
namespace {

// The spinlocks this thread holds. A plain array, not a container: a
// thread-local with a destructor is gone before static destructors run at
// exit, and those may still take and drop spinlocks.
struct HeldSpinlocks {
  vmk_Lock locks[64];
  // Number of leading entries in locks that are in use; begin and end cover only those, so a
  // range-for sees just the held locks, in the order they were taken.
  int count;
  const vmk_Lock* begin() const { return locks; }
  const vmk_Lock* end() const { return locks + count; }
};
thread_local HeldSpinlocks heldSpinlocks{};
// Nesting depth kept by enterInterruptContext; above zero means the thread is inside an interrupt
// handler.
thread_local int interruptDepth = 0;

std::mutex ruleLock;
// Every reported violation is appended here, whether or not a handler is set, so tests can count
// and read them.
std::vector<std::string> ruleTexts;                         // ruleLock
// When set, a broken rule calls this instead of panicking.
std::function<void(const std::string&)> ruleHandler;       // ruleLock

// Joins the names of the held spinlocks with ", ", skipping except; holding A, B and C with except
// B gives "A, C", and holding only except gives an empty string.
std::string heldNames(vmk_Lock except) {
  std::string out;
  for (vmk_Lock l : heldSpinlocks) {
    if (l == except) continue;
    out += (out.empty() ? "" : ", ") + l->name;
  }
  return out;
}

}  // namespace

namespace {
void ruleBroken(const char* kind, const std::string& what) {
  // The handler is copied out and called after ruleLock is dropped, so it may itself call
  // lockRuleTexts or setLockRuleHandler without deadlocking on the non-recursive mutex.
  std::function<void(const std::string&)> h;
  {
    std::lock_guard<std::mutex> g(ruleLock);
    ruleTexts.push_back(what);
    h = ruleHandler;
  }
  if (h) h(what);
  else vmk_Panic("%s rule broken: %s", kind, what.c_str());
}
}  // namespace

void lockRuleBroken(const std::string& what) { ruleBroken("lock", what); }
void kernelRuleBroken(const std::string& what) { ruleBroken("kernel", what); }

void panicRuleBroken(const std::string& what) {
  {
    std::lock_guard<std::mutex> g(ruleLock);
    // Another world may have seen the panic context just before it ended: the
    // rule holds only while it lasts, and its end waits for this report (the
    // handler runs under the lock, so none runs once the context is over and
    // the test that set it has gone on).
    if (!panicContext.load()) return;
    ruleTexts.push_back(what);
    // Unlike ruleBroken, this handler runs with ruleLock held, so it must not call the vmktest
    // functions that take ruleLock.
    if (ruleHandler) {
      ruleHandler(what);
      return;
    }
  }
  vmk_Panic("kernel rule broken: %s", what.c_str());
}

void setPanicContextRuled(bool on) {
  std::lock_guard<std::mutex> g(ruleLock);
  // Storing under ruleLock makes ending the context wait for any panicRuleBroken report already in
  // progress.
  panicContext.store(on);
}

// released is the spinlock the caller is about to drop before sleeping, so holding it alone is not
// a violation. Each of the three checks reports on its own, so with a handler set one call can
// record up to three texts.
void mayBlock(const char* service, vmk_Lock released) {
  if (panicContext.load(std::memory_order_relaxed))
    panicRuleBroken(std::string(service) + " may block in a panic context");
  std::string held = heldNames(released);
  if (!held.empty()) lockRuleBroken(std::string(service) + " may sleep while spinlock " + held + " is held");
  if (interruptDepth > 0) lockRuleBroken(std::string(service) + " may sleep in an interrupt handler");
}

// Calls must pair: each true must be matched by one false, or interruptDepth stays above zero and
// later sleeps are reported.
void enterInterruptContext(bool enter) { interruptDepth += enter ? 1 : -1; }

// Clears both the recorded texts and the handler, so later violations panic again until a new
// handler is set.
void resetLockRules() {
  std::lock_guard<std::mutex> g(ruleLock);
  ruleTexts.clear();
  ruleHandler = nullptr;
}

}  // namespace vmkint

namespace vmktest {
unsigned lockRuleViolations() {
  std::lock_guard<std::mutex> g(vmkint::ruleLock);
  return static_cast<unsigned>(vmkint::ruleTexts.size());
}
std::vector<std::string> lockRuleTexts() {
  std::lock_guard<std::mutex> g(vmkint::ruleLock);
  return vmkint::ruleTexts;
}
void setLockRuleHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> g(vmkint::ruleLock);
  vmkint::ruleHandler = std::move(handler);
}
}  // namespace vmktest

VMK_ReturnStatus vmk_SpinlockCreate(const vmk_SpinlockCreateProps* props, vmk_Lock* lock) {
  VMK_FAULT_RETURN("vmk_SpinlockCreate");
  if (props == nullptr || lock == nullptr) return VMK_BAD_PARAM;
  // The name is copied, so the props may be dropped after this returns. Spinlocks and semaphores
  // share counters.locks.
  auto* l = new vmk_LockInt();
  l->name = props->name.string;
  l->rank = props->rank;
  l->domain = props->domain;
  counters.locks++;
  *lock = l;
  return VMK_OK;
}

void vmk_SpinlockDestroy(vmk_Lock lock) {
  if (lock == nullptr) return;
  // Panics if any thread holds the lock, not only the caller.
  if (lock->owner.load() != std::thread::id()) vmk_Panic("spinlock %s destroyed while held", lock->name.c_str());
  delete lock;
  counters.locks--;
}

VMK_ReturnStatus vmk_SPLock(vmk_Lock lock) {
  VMK_FAULT_RETURN("vmk_SPLock");
  if (lock == nullptr) vmk_Panic("vmk_SPLock on an invalid lock");
  // A std::mutex taken twice by one thread would hang, so the self-deadlock is reported before
  // m.lock.
  if (lock->owner.load() == std::this_thread::get_id())
    vmk_Panic("spinlock %s taken again by its holder (deadlock)", lock->name.c_str());
  // Ranked locks of one domain go in increasing rank.
  if (lock->rank != VMK_SPINLOCK_UNRANKED) {
    for (vmk_Lock h : heldSpinlocks) {
      // Only ranked locks of the same domain are compared. Holding rank 3 in domain 1, taking rank
      // 5 there passes, while taking rank 3 or rank 2 is reported, since equal ranks count as out
      // of order too.
      if (h->rank == VMK_SPINLOCK_UNRANKED || h->domain != lock->domain || h->rank < lock->rank) continue;
      // Reported before m.lock, so the text is recorded even when the wrong order then blocks for
      // good.
      lockRuleBroken("spinlock " + lock->name + " (rank " + std::to_string(lock->rank) + ") taken while " +
                     h->name + " (rank " + std::to_string(h->rank) + ") is held");
    }
  }
  lock->m.lock();
  lock->owner = std::this_thread::get_id();
  // The 65th spinlock taken by one thread panics here, after its mutex has already been taken.
  if (heldSpinlocks.count == static_cast<int>(std::size(heldSpinlocks.locks)))
    vmk_Panic("more than %zu spinlocks held by one thread", std::size(heldSpinlocks.locks));
  heldSpinlocks.locks[heldSpinlocks.count++] = lock;
  return VMK_OK;
}

void vmk_SPUnlock(vmk_Lock lock) {
  if (lock == nullptr || lock->owner.load() != std::this_thread::get_id())
    vmk_Panic("spinlock %s released by a thread that does not hold it", lock ? lock->name.c_str() : "(invalid)");
  vmk_Lock* first = heldSpinlocks.locks;
  vmk_Lock* last = first + heldSpinlocks.count;
  vmk_Lock* it = std::find(first, last, lock);
  if (it != last) {
    // Shifting the rest down keeps the held order and lets locks be released in any order, not
    // only the last one taken.
    std::copy(it + 1, last, it);
    heldSpinlocks.count--;
  }
  // owner is cleared before the mutex is let go; cleared after, it could overwrite the id a new
  // holder had just stored.
  lock->owner = std::thread::id();
  lock->m.unlock();
}

// True while any thread holds the lock, not only the caller.
vmk_Bool vmk_SPIsLocked(vmk_Lock lock) { return lock != nullptr && lock->owner.load() != std::thread::id(); }

/* ------------------------------------------------------------------------ */
/* Semaphores                                                                */
/* ------------------------------------------------------------------------ */

struct vmk_SemaphoreInt {
  std::string name;
  std::mutex m;
  std::condition_variable cv;
  // Number of takes left before vmk_SemaLock blocks; it stays between 0 and max.
  vmk_int32 count;
  // Ceiling for count: 1 for a binary semaphore, INT32_MAX for a counting one.
  vmk_int32 max;
  vmk_int32 waiters = 0;  // threads blocked in vmk_SemaLock (test view)
};

static VMK_ReturnStatus semaCreate(vmk_Semaphore* sema, const char* name, vmk_int32 value, vmk_int32 max) {
  // A negative starting count is rejected; 0 makes the first vmk_SemaLock block until an unlock.
  if (sema == nullptr || value < 0) return VMK_BAD_PARAM;
  auto* s = new vmk_SemaphoreInt();
  s->name = name ? name : "";
  s->count = value;
  s->max = max;
  counters.locks++;
  *sema = s;
  return VMK_OK;
}

VMK_ReturnStatus vmk_BinarySemaCreate(vmk_Semaphore* sema, vmk_ModuleID, const char* name) {
  VMK_FAULT_RETURN("vmk_BinarySemaCreate");
  return semaCreate(sema, name, 1, 1);
}

VMK_ReturnStatus vmk_SemaCreate(vmk_Semaphore* sema, vmk_ModuleID, const char* name, vmk_int32 value) {
  VMK_FAULT_RETURN("vmk_SemaCreate");
  return semaCreate(sema, name, value, INT32_MAX);
}

void vmk_SemaDestroy(vmk_Semaphore* sema) {
  if (sema == nullptr || *sema == nullptr) return;
  delete *sema;
  *sema = nullptr;
  counters.locks--;
}

void vmk_SemaLock(vmk_Semaphore* sema) {
  if (sema == nullptr || *sema == nullptr) vmk_Panic("vmk_SemaLock on an invalid semaphore");
  // Checked before s->m is taken, so reports come even when the take would not block.
  mayBlock("vmk_SemaLock");
  vmk_SemaphoreInt* s = *sema;
  std::unique_lock<std::mutex> lk(s->m);
  if (s->count <= 0) {
    s->waiters++;
    // The predicate rechecks count after every wakeup, so a spurious wakeup or a take by another
    // thread puts the caller back to sleep.
    s->cv.wait(lk, [s] { return s->count > 0; });
    s->waiters--;
  }
  s->count--;
}

VMK_ReturnStatus vmk_SemaTryLock(vmk_Semaphore* sema) {
  VMK_FAULT_RETURN("vmk_SemaTryLock");
  if (sema == nullptr || *sema == nullptr) return VMK_INVALID_HANDLE;
  vmk_SemaphoreInt* s = *sema;
  std::lock_guard<std::mutex> g(s->m);
  // Never blocks, so mayBlock is not called and it may be used while holding a spinlock.
  if (s->count <= 0) return VMK_BUSY;
  s->count--;
  return VMK_OK;
}

void vmk_SemaUnlock(vmk_Semaphore* sema) {
  if (sema == nullptr || *sema == nullptr) vmk_Panic("vmk_SemaUnlock on an invalid semaphore");
  vmk_SemaphoreInt* s = *sema;
  {
    std::lock_guard<std::mutex> g(s->m);
    // With a binary semaphore at count 1, an unlock with no prior take panics here.
    if (s->count >= s->max) vmk_Panic("semaphore %s released more often than taken", s->name.c_str());
    s->count++;
  }
  // Notified after s->m is dropped; one release frees at most one take, so waking one waiter is
  // enough.
  s->cv.notify_one();
}

/* ------------------------------------------------------------------------ */
/* Worlds                                                                    */
/* ------------------------------------------------------------------------ */

namespace {

// What a thread is waiting for; guarded by schedLock.
struct WaitState {
  vmk_WorldEventID event = VMK_EVENT_NONE;
  bool waiting = false;
  bool woken = false;
  // For example, a 20 ms vmk_WorldWait started at 1000000 ns ends at 21000000 ns.
  uint64_t deadline = 0;  // kernel time the wait ends at; 0: none
};

struct World {
  vmk_WorldID id;
  std::string name;
  vmk_WorldStartFunc start;
  void* data;
  std::thread thread;
  bool deathPending = false;  // schedLock
  bool finished = false;      // schedLock
  // Points at the world thread's own threadWait; it is set inside the thread once it starts.
  WaitState* ws = nullptr;
};

std::map<vmk_WorldID, World*>& worlds() {
  // Allocated once and never freed, so the map stays usable while static destructors run at exit.
  static auto* w = new std::map<vmk_WorldID, World*>();
  return *w;
}
std::list<WaitState*>& waiters() {
  static auto* l = new std::list<WaitState*>();
  return *l;
}
vmk_WorldID nextWorld = 1;
thread_local World* currentWorld = nullptr;
thread_local WaitState threadWait;

// The caller must hold schedLock. Threads not started by vmk_WorldCreate have no currentWorld and
// never see a pending death.
bool deathPendingLocked() { return currentWorld != nullptr && currentWorld->deathPending; }

}  // namespace

VMK_ReturnStatus vmk_WorldCreate(const vmk_WorldProps* props, vmk_WorldID* world) {
  VMK_FAULT_RETURN("vmk_WorldCreate");
  if (props == nullptr || world == nullptr || props->startFunction == nullptr) return VMK_BAD_PARAM;
  auto* w = new World();
  w->name = props->name ? props->name : "";
  w->start = props->startFunction;
  w->data = props->data;
  {
    std::lock_guard<std::mutex> g(schedLock);
    // The ID is assigned and registered before the thread starts, so the world can be found by ID
    // as soon as it runs.
    w->id = nextWorld++;
    worlds()[w->id] = w;
  }
  counters.worlds++;
  *world = w->id;
  w->thread = std::thread([w] {
    currentWorld = w;
    w->ws = &threadWait;
    w->start(w->data);
    {
      std::lock_guard<std::mutex> g(schedLock);
      // Set under schedLock and followed by notify_all, so any thread waiting on schedCv rechecks.
      w->finished = true;
    }
    schedCv.notify_all();
  });
  return VMK_OK;
}

VMK_ReturnStatus vmk_WorldDestroy(vmk_WorldID id) {
  VMK_FAULT_RETURN("vmk_WorldDestroy");
  {
    std::lock_guard<std::mutex> g(schedLock);
    auto it = worlds().find(id);
    if (it == worlds().end()) return VMK_NOT_FOUND;
    // Only marks the world: its sleeps and waits then return VMK_DEATH_PENDING, and it ends when
    // its start function returns. vmk_WorldWaitForDeath frees it.
    it->second->deathPending = true;
  }
  schedCv.notify_all();
  return VMK_OK;
}

VMK_ReturnStatus vmk_WorldWaitForDeath(vmk_WorldID id) {
  World* w;
  {
    std::lock_guard<std::mutex> g(schedLock);
    auto it = worlds().find(id);
    if (it == worlds().end()) return VMK_NOT_FOUND;
    w = it->second;
  }
  // A world joining its own thread could never finish, so waiting for itself is refused.
  if (currentWorld == w) return VMK_BAD_PARAM;
  mayBlock("vmk_WorldWaitForDeath");
  // join runs without schedLock, because the ending world takes schedLock to set finished.
  w->thread.join();
  {
    std::lock_guard<std::mutex> g(schedLock);
    worlds().erase(id);
  }
  delete w;
  counters.worlds--;
  return VMK_OK;
}

vmk_WorldID vmk_WorldGetID(void) { return currentWorld ? currentWorld->id : VMK_INVALID_WORLD_ID; }

// The deadlines of the threads inside vmk_WorldSleep (schedLock), one per
// thread (see vmktest::sleepers).
static std::multiset<uint64_t>& sleeperDeadlines() {
  static std::multiset<uint64_t> d;
  return d;
}

VMK_ReturnStatus vmk_WorldSleep(vmk_uint64 usecs) {
  // An injected status stands for an interrupted sleep (e.g. VMK_WAIT_INTERRUPTED).
  VMK_FAULT_RETURN("vmk_WorldSleep");
  mayBlock("vmk_WorldSleep");
  // The wait is in nanoseconds: 250 us started at 1000000 ns ends at 1250000 ns.
  uint64_t deadline = clockNowNs() + usecs * 1000ull;
  std::unique_lock<std::mutex> lk(schedLock);
  // A multiset, since two sleepers may share a deadline; erasing by the returned iterator removes
  // only this thread's entry.
  auto mine = sleeperDeadlines().insert(deadline);
  VMK_ReturnStatus st = VMK_OK;
  for (;;) {
    if (deathPendingLocked()) {
      st = VMK_DEATH_PENDING;
      break;
    }
    // Rechecked after every wakeup, since schedCv is shared by worlds, waits and timers.
    if (clockNowNs() >= deadline) break;
    schedWaitUntil(lk, deadline);
  }
  sleeperDeadlines().erase(mine);
  return st;
}

namespace vmktest {
int sleepers() {
  std::lock_guard<std::mutex> g(schedLock);
  return (int)sleeperDeadlines().size();
}

int blockedInWaits() {
  // A thread still inside a wait whose time has come, or that was woken, is
  // about to run: it does not count, or a test that stops the clock and
  // then waits for this would go on while a world is still under way.
  const uint64_t now = clockNowNs();
  int n = 0;
  std::lock_guard<std::mutex> g(schedLock);
  // A sleeper whose deadline has come counts as running, not blocked.
  for (uint64_t d : sleeperDeadlines()) n += d > now ? 1 : 0;
  for (const WaitState* ws : waiters())
    n += ws->waiting && !ws->woken && (ws->deadline == 0 || ws->deadline > now) ? 1 : 0;
  return n;
}

int semaWaiters(vmk_Semaphore sema) {
  if (sema == nullptr) return 0;
  std::lock_guard<std::mutex> g(sema->m);
  return sema->waiters;
}
}  // namespace vmktest

VMK_ReturnStatus vmk_WorldWait(vmk_WorldEventID event, vmk_Lock lock, vmk_uint32 timeoutMS, const char*) {
  VMK_FAULT_POINT("vmk_WorldWait");
  mayBlock("vmk_WorldWait", lock);
  if (vmk_faultStatus_ != VMK_OK) {
    // The spinlock is released on this path too, as on a normal return, so callers never have to
    // release it after vmk_WorldWait.
    if (lock != VMK_LOCK_INVALID) vmk_SPUnlock(lock);  // the lock goes in every case
    return vmk_faultStatus_;
  }
  // Deadline in nanoseconds; 20 ms started at 5000000 ns ends at 25000000 ns, and an unlimited
  // timeout uses 0 to mean no deadline.
  uint64_t deadline = timeoutMS == VMK_TIMEOUT_UNLIMITED_MS ? 0 : clockNowNs() + (uint64_t)timeoutMS * 1000000ull;
  std::unique_lock<std::mutex> lk(schedLock);
  // Each thread has one WaitState, reset here for each wait, so one thread can be in at most one
  // wait at a time.
  WaitState& ws = threadWait;
  ws.event = event;
  ws.woken = false;
  ws.deadline = deadline;
  ws.waiting = true;
  waiters().push_back(&ws);
  // Registered before the lock goes: a waker that takes the lock after us
  // cannot miss us.
  if (lock != VMK_LOCK_INVALID) vmk_SPUnlock(lock);
  VMK_ReturnStatus result;
  for (;;) {
    // The woken check comes first, so a wakeup that arrives together with death or the deadline
    // returns VMK_OK.
    if (ws.woken) { result = VMK_OK; break; }
    if (deathPendingLocked()) { result = VMK_DEATH_PENDING; break; }
    if (deadline != 0 && clockNowNs() >= deadline) { result = VMK_TIMEOUT; break; }
    schedWaitUntil(lk, deadline);
  }
  ws.waiting = false;
  waiters().remove(&ws);
  // The spinlock is not taken again before returning.
  return result;
}

VMK_ReturnStatus vmk_WorldWakeup(vmk_WorldEventID event) {
  VMK_FAULT_RETURN("vmk_WorldWakeup");
  {
    std::lock_guard<std::mutex> g(schedLock);
    for (WaitState* ws : waiters())
      if (ws->waiting && ws->event == event) ws->woken = true;
  }
  schedCv.notify_all();
  return VMK_OK;
}

void vmk_WorldYield(void) { std::this_thread::yield(); }

/* ------------------------------------------------------------------------ */
/* Timers                                                                    */
/* ------------------------------------------------------------------------ */

struct vmk_TimerInt {
  vmk_TimerCallback cb;
  vmk_AddrCookie data;
  uint64_t deadline;
  uint64_t period;  // 0: one shot
  // True while the callback runs outside schedLock; such a timer is skipped when choosing the next
  // one, and vmk_TimerCancel leaves it to the timer thread to free.
  bool running = false;
  bool cancelled = false;
};

// Only the address of systemQueue is used as a handle; vmk_TimerSchedule checks just that the
// queue is not null.
struct vmk_TimerQueueInt {};

namespace {

struct TimerThread {
  std::set<vmk_TimerInt*> timers;  // schedLock
  std::thread thread;
  bool stop = false;
  bool started = false;

  // Called under schedLock by vmk_TimerSchedule, so only one thread is ever started.
  void ensureStarted() {
    if (started) return;
    started = true;
    thread = std::thread([this] { run(); });
  }

  void run() {
    std::unique_lock<std::mutex> lk(schedLock);
    while (!stop) {
      vmk_TimerInt* next = nullptr;
      // Picks the running-free timer with the earliest deadline by scanning the whole set.
      for (auto* t : timers)
        if (!t->running && (next == nullptr || t->deadline < next->deadline)) next = t;
      if (next == nullptr) {
        // A deadline of 0 waits with no time limit, until a schedule, cancel or stop notifies
        // schedCv.
        schedWaitUntil(lk, 0);
        continue;
      }
      if (clockNowNs() < next->deadline) {
        schedWaitUntil(lk, next->deadline);
        continue;
      }
      next->running = true;
      // The callback runs without schedLock, so it may schedule or cancel timers, including
      // itself.
      lk.unlock();
      next->cb(next->data);
      lk.lock();
      next->running = false;
      if (next->cancelled || next->period == 0) {
        // Fired one-shot and cancelled-while-running timers are released here.
        timers.erase(next);
        delete next;
        counters.timers--;
      } else {
        // The next deadline grows from the old one, not from now: with a 10 ms period, deadline
        // 100 ms and a callback ending at 125 ms, the next deadline is 110 ms and fires at once.
        next->deadline += next->period;
      }
      // Wakes vmk_TimerCancel callers waiting for this callback to end.
      schedCv.notify_all();
    }
  }

  ~TimerThread() {
    {
      std::lock_guard<std::mutex> g(schedLock);
      // stop is set under schedLock so run cannot miss it between its check and its wait.
      stop = true;
    }
    schedCv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

TimerThread& timerThread() {
  static TimerThread t;
  return t;
}
vmk_TimerQueueInt systemQueue;

}  // namespace

vmk_TimerQueue vmk_TimerQueueGetSystemDefault(void) { return &systemQueue; }

VMK_ReturnStatus vmk_TimerSchedule(vmk_TimerQueue queue, vmk_TimerCallback callback, vmk_AddrCookie data,
                                   vmk_uint64 timeoutUS, vmk_uint64, vmk_TimerAttributes attrs, vmk_LockDomainID,
                                   vmk_LockRank, vmk_Timer* timer) {
  VMK_FAULT_RETURN("vmk_TimerSchedule");
  if (queue == nullptr || callback == nullptr || timer == nullptr) return VMK_BAD_PARAM;
  // A period of 0 means one shot, so a periodic timer with no timeout is refused rather than
  // quietly firing once.
  if ((attrs & VMK_TIMER_ATTR_PERIODIC) && timeoutUS == 0) return VMK_BAD_PARAM;
  auto* t = new vmk_TimerInt();
  t->cb = callback;
  t->data = data;
  // For example, 500 us scheduled at 2000000 ns is due at 2500000 ns.
  t->deadline = clockNowNs() + timeoutUS * 1000ull;
  t->period = (attrs & VMK_TIMER_ATTR_PERIODIC) ? timeoutUS * 1000ull : 0;
  TimerThread& tt = timerThread();
  {
    std::lock_guard<std::mutex> g(schedLock);
    tt.ensureStarted();
    tt.timers.insert(t);
  }
  counters.timers++;
  *timer = t;
  // Makes the timer thread recompute the earliest deadline, since the new timer may be due sooner.
  schedCv.notify_all();
  return VMK_OK;
}

VMK_ReturnStatus vmk_TimerCancel(vmk_Timer timer, vmk_Bool wait) {
  VMK_FAULT_RETURN("vmk_TimerCancel");
  if (wait) mayBlock("vmk_TimerCancel");
  TimerThread& tt = timerThread();
  std::unique_lock<std::mutex> lk(schedLock);
  // A one-shot timer that has fired has already been freed and removed, and gives VMK_NOT_FOUND.
  if (tt.timers.count(timer) == 0) return VMK_NOT_FOUND;
  if (timer->running) {
    // The timer thread frees a cancelled timer once its callback returns, so the handle must not
    // be used after this call.
    timer->cancelled = true;
    // From inside its own callback the timer cannot be waited for.
    if (!wait || std::this_thread::get_id() == tt.thread.get_id()) return VMK_OK;
    while (tt.timers.count(timer)) schedWaitUntil(lk, 0);
    return VMK_OK;
  }
  // A timer that is not running is freed here at once, with schedLock held, so the timer thread
  // cannot pick it meanwhile.
  tt.timers.erase(timer);
  delete timer;
  counters.timers--;
  return VMK_OK;
}
