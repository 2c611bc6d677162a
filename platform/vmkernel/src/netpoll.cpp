// NetPoll contexts: polls run on one kernel NetPoll thread, one at a time,
// again and again while the callback asks for it.
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "internal.h"
#include "net_internal.h"
#include "vmk_pkt_testing.h"
#include "vmk_uplink_testing.h"

// The state behind a vmk_NetPoll handle. Every flag and counter except the packet fields is read
// and written under pollLock, which is also the lock the poll thread holds while it decides what
// to run.
struct vmk_NetPollInt {
  vmk_NetPollProperties props;
  // Set when the NetPoll is pushed on pollQueue and cleared when the poll thread pops it, so a
  // second activation before the run does not queue it twice.
  bool queued = false;
  bool running = false;
  // Set by vmk_NetPollDestroy. The poll thread skips a dead entry, and a poll that asks to run
  // again is not queued again.
  bool dead = false;
  bool bound = false;
  bool disabled = false;
  // Records an activation that the poll thread popped while the NetPoll was disabled, so that
  // vmk_NetPollEnable can queue it again instead of losing it.
  bool pendingWhileDisabled = false;
  // Counts vmk_NetPollFlushRx calls, under pollLock.
  unsigned flushes = 0;
  vmk_IntrCookie cookie = VMK_INVALID_INTRCOOKIE;
  // The number of times the poll thread started the callback; netPollRuns reads it.
  unsigned runs = 0;
  // Received packets queued by the poll wait on a stack that takes a packet
  // without a lock (they are listed as on `rxPending`); a flush moves them,
  // in order, to those handed to the stack, which the flush and the stack's
  // taking share under a lock of their own. Transmitted packets completed
  // are counted per thread.
  vmkint::PktStack rxQueued;
  // Its address is the mark that packets on rxQueued carry, so queueing a packet that is already
  // queued gets VMK_EXISTS. Destroy gathers the leftover packets here to release them.
  vmk_PktList rxPending{nullptr, nullptr, 0};
  std::mutex pktLock;
  // The flushed packets in push order. Flushes append to it and netPollTakeRx pops from it, both
  // under pktLock.
  vmk_PktList rxDelivered{nullptr, nullptr, 0};
  // Completions are added on the thread that queued them; netPollCompleted sums them.
  vmkint::PerThreadCount completed;
};

namespace {
// A relaxed empty check skips the lock when nothing is queued. A push that races past the check
// waits for the next flush. Otherwise the whole stack is taken and appended, oldest first, to
// rxDelivered.
void flushRx(vmk_NetPoll np) {
  if (np->rxQueued.top.load(std::memory_order_relaxed) == nullptr) return;
  std::lock_guard<std::mutex> g(np->pktLock);
  vmkint::pktStackTake(&np->rxQueued, &np->rxDelivered);
}
}  // namespace

namespace vmknet {

std::atomic<long> netpolls{0}, netpollBindings{0}, uplinks{0}, enabledVfs{0};

namespace {
// Guards pollQueue, pollsRunning, pollsPaused and every NetPoll's flags.
std::mutex pollLock;
// One condition variable serves every wait: the poll thread waiting for work, and Destroy,
// Disable, drain and pause waiting for a poll to finish. For that reason each state change uses
// notify_all.
std::condition_variable pollCv;
// NetPolls in the order they are to run, each at most once while its queued flag is set.
std::deque<vmk_NetPoll> pollQueue;
int pollsRunning = 0;  // pollLock
bool pollsPaused = false;  // pollLock: activations queue, none runs

// A single poll thread. It is started on the first activation and joined when the static instance
// is destroyed.
struct PollThread {
  std::thread thread;
  bool stop = false;
  void ensureStarted() {
    // Called only under pollLock, so two activations cannot both start a thread.
    if (!thread.joinable()) thread = std::thread([this] { run(); });
  }
  void run() {
    std::unique_lock<std::mutex> lk(pollLock);
    for (;;) {
      // While paused, the queue keeps its entries and nothing runs until pausing ends.
      pollCv.wait(lk, [this] { return stop || (!pollsPaused && !pollQueue.empty()); });
      if (stop) return;
      vmk_NetPoll np = pollQueue.front();
      pollQueue.pop_front();
      // Cleared before the checks below, so a later Activate or Enable can queue the NetPoll
      // again.
      np->queued = false;
      // A NetPoll being destroyed can be popped while Destroy waits with the lock released. It is
      // not run, and the waiter is woken.
      if (np->dead) {
        pollCv.notify_all();
        continue;
      }
      if (np->disabled) {
        np->pendingWhileDisabled = true;
        pollCv.notify_all();
        continue;
      }
      // The running flag and pollsRunning are what Disable, Destroy, drain and pause wait on.
      np->running = true;
      pollsRunning++;
      np->runs++;
      // The properties are copied under the lock. The callback then runs without pollLock, so it
      // may call Activate or the other services that take the lock.
      vmk_NetPollProperties props = np->props;
      lk.unlock();
      vmk_Bool again = props.poll(props.priv, VMK_NETPOLL_BUDGET);
      // Flushing before the NetPoll is marked not running means that when a waiter on `running`
      // returns, what the poll received is already in rxDelivered.
      flushRx(np);  // what the poll received goes up when it returns
      lk.lock();
      np->running = false;
      pollsRunning--;
      // An entry that asks to run again goes to the tail, so other queued NetPolls run first. It
      // is not queued again if it was destroyed during the run or if the callback already
      // activated it.
      if (again && !np->dead && !np->queued) {
        np->queued = true;
        pollQueue.push_back(np);
      }
      pollCv.notify_all();
    }
  }
  ~PollThread() {
    {
      std::lock_guard<std::mutex> g(pollLock);
      // Set under the lock so the thread's wait predicate sees it. Entries still queued are never
      // run.
      stop = true;
    }
    pollCv.notify_all();
    if (thread.joinable()) thread.join();
  }
};
PollThread pollThread;
}  // namespace


}  // namespace vmknet

using namespace vmknet;

// Only the service "net" is known, with ID 1, and vmk_NetPollCreate accepts only that ID. For
// example, "net" gives 1 and any other name gives VMK_NOT_FOUND.
VMK_ReturnStatus vmk_ServiceGetID(const char* name, vmk_ServiceID* id) {
  VMK_FAULT_POINT("vmk_ServiceGetID");
  if (vmk_faultStatus_ != VMK_OK) return vmk_faultStatus_;
  if (name == nullptr || id == nullptr) return VMK_BAD_PARAM;
  if (std::string(name) != "net") return VMK_NOT_FOUND;
  *id = 1;
  return VMK_OK;
}

// The module ID is ignored. The properties are copied, so the caller's struct need not outlive the
// call.
VMK_ReturnStatus vmk_NetPollCreate(const vmk_NetPollProperties* props, vmk_ServiceID service, vmk_ModuleID,
                                   vmk_NetPoll* netpoll) {
  VMK_FAULT_POINT("vmk_NetPollCreate");
  if (vmk_faultStatus_ != VMK_OK) return vmk_faultStatus_;
  if (props == nullptr || props->poll == nullptr || netpoll == nullptr || service != 1) return VMK_BAD_PARAM;
  auto* np = new vmk_NetPollInt();
  np->props = *props;
  netpolls++;
  *netpoll = np;
  return VMK_OK;
}

VMK_ReturnStatus vmk_NetPollDestroy(vmk_NetPoll netpoll) {
  if (netpoll == nullptr) return VMK_BAD_PARAM;
  std::unique_lock<std::mutex> lk(pollLock);
  netpoll->dead = true;
  // On the poll thread, which is inside this NetPoll's own callback, waiting would never end
  // because `running` clears only after the callback returns.
  if (std::this_thread::get_id() != pollThread.thread.get_id())
    pollCv.wait(lk, [&] { return !netpoll->running; });
  for (auto it = pollQueue.begin(); it != pollQueue.end();)
    it = (*it == netpoll) ? pollQueue.erase(it) : it + 1;
  if (netpoll->bound) netpollBindings--;
  netpolls--;
  lk.unlock();
  // Packets the stack did not take go with the NetPoll.
  vmkint::pktStackTake(&netpoll->rxQueued, &netpoll->rxPending);
  vmk_PktListReleaseAllPktsPanic(&netpoll->rxPending);
  vmk_PktListReleaseAllPktsPanic(&netpoll->rxDelivered);
  delete netpoll;
  return VMK_OK;
}

// Activations are idempotent while queued, so two calls before a run give one run. A NetPoll
// already being destroyed gets VMK_INVALID_HANDLE.
VMK_ReturnStatus vmk_NetPollActivate(vmk_NetPoll netpoll) {
  if (netpoll == nullptr) return VMK_BAD_PARAM;
  std::lock_guard<std::mutex> g(pollLock);
  if (netpoll->dead) return VMK_INVALID_HANDLE;
  if (!netpoll->queued) {
    netpoll->queued = true;
    pollQueue.push_back(netpoll);
    pollThread.ensureStarted();
    pollCv.notify_all();
  }
  return VMK_OK;
}

// Disabling takes effect when the poll thread next pops the NetPoll. The activation is then kept
// in pendingWhileDisabled.
VMK_ReturnStatus vmk_NetPollDisable(vmk_NetPoll netpoll) {
  if (netpoll == nullptr) return VMK_BAD_PARAM;
  std::unique_lock<std::mutex> lk(pollLock);
  netpoll->disabled = true;
  // Returns once a running poll has finished.
  if (std::this_thread::get_id() != pollThread.thread.get_id())
    pollCv.wait(lk, [&] { return !netpoll->running; });
  return VMK_OK;
}

// Queues the NetPoll again only if an activation arrived while it was disabled and it is neither
// queued nor dead.
VMK_ReturnStatus vmk_NetPollEnable(vmk_NetPoll netpoll) {
  if (netpoll == nullptr) return VMK_BAD_PARAM;
  std::lock_guard<std::mutex> g(pollLock);
  netpoll->disabled = false;
  if (netpoll->pendingWhileDisabled && !netpoll->queued && !netpoll->dead) {
    netpoll->pendingWhileDisabled = false;
    netpoll->queued = true;
    pollQueue.push_back(netpoll);
    pollThread.ensureStarted();
    pollCv.notify_all();
  }
  return VMK_OK;
}

// The flush count is taken under pollLock, but the flush itself takes only pktLock.
VMK_ReturnStatus vmk_NetPollFlushRx(vmk_NetPoll netpoll) {
  if (netpoll == nullptr) return VMK_BAD_PARAM;
  {
    std::lock_guard<std::mutex> g(pollLock);
    netpoll->flushes++;
  }
  flushRx(netpoll);
  return VMK_OK;
}

// The panic path polls into the caller's list and releases itself.
static bool refusedInPanic(const char* service) {
  // Reports a panic-rule breach when the panic context is set. The callers then return
  // VMK_NOT_SUPPORTED and leave the packet with its owner.
  if (!vmkint::panicContext.load(std::memory_order_relaxed)) return false;
  vmkint::panicRuleBroken(std::string(service) + " in a panic context");
  return true;
}

namespace {
// The slow path: a fault point, the parameter checks and the panic refusal, then the same push as
// the fast path.
__attribute__((noinline)) VMK_ReturnStatus rxPktQueueChecked(vmk_NetPoll netpoll, vmk_PktHandle* pkt) {
  VMK_FAULT_RETURN("vmk_NetPollRxPktQueue");
  if (netpoll == nullptr || pkt == nullptr) return VMK_BAD_PARAM;
  if (refusedInPanic("vmk_NetPollRxPktQueue")) return VMK_NOT_SUPPORTED;
  return vmkint::pktStackPush(&netpoll->rxQueued, &netpoll->rxPending, pkt);
}
__attribute__((noinline)) VMK_ReturnStatus queueCompPktChecked(vmk_NetPoll netpoll, vmk_PktHandle* pkt) {
  VMK_FAULT_RETURN("vmk_NetPollQueueCompPkt");
  if (netpoll == nullptr || pkt == nullptr) return VMK_BAD_PARAM;
  if (refusedInPanic("vmk_NetPollQueueCompPkt")) return VMK_NOT_SUPPORTED;
  // Without a call block, the per-thread count add here takes the variant without one.
  netpoll->completed.add(1);
  vmk_PktRelease(pkt);  // the stack is done with a completed packet
  return VMK_OK;
}
VMK_HOT_SITE(rxPktQueueSite, "vmk_NetPollRxPktQueue");
VMK_HOT_SITE(queueCompPktSite, "vmk_NetPollQueueCompPkt");
}  // namespace

// The fast path runs only for non-null arguments, outside a panic context, and when faultQuiet
// reports the site quiet; every other case goes through the checked path. The push returns
// VMK_EXISTS when the packet is already on a list.
VMK_ReturnStatus vmk_NetPollRxPktQueue(vmk_NetPoll netpoll, vmk_PktHandle* pkt) {
  if (netpoll == nullptr || pkt == nullptr || vmkint::panicContext.load(std::memory_order_relaxed) ||
      !vmkint::faultQuiet(rxPktQueueSite, vmkint::tlsCallBlock)) [[unlikely]]
    return rxPktQueueChecked(netpoll, pkt);
  return vmkint::pktStackPush(&netpoll->rxQueued, &netpoll->rxPending, pkt);
}

VMK_ReturnStatus vmk_NetPollQueueCompPkt(vmk_NetPoll netpoll, vmk_PktHandle* pkt) {
  // The call block is read once and used both for the quiet check and for the per-thread count.
  vmkint::CallBlock* b = vmkint::tlsCallBlock;
  if (netpoll == nullptr || pkt == nullptr || vmkint::panicContext.load(std::memory_order_relaxed) ||
      !vmkint::faultQuiet(queueCompPktSite, b)) [[unlikely]]
    return queueCompPktChecked(netpoll, pkt);
  netpoll->completed.add(b, 1);
  vmk_PktRelease(pkt);  // the stack is done with a completed packet
  return VMK_OK;
}

// The binding count rises only on the first binding. Binding again just replaces the cookie.
VMK_ReturnStatus vmk_NetPollInterruptSet(vmk_NetPoll netpoll, vmk_IntrCookie cookie) {
  VMK_FAULT_POINT("vmk_NetPollInterruptSet");
  if (vmk_faultStatus_ != VMK_OK) return vmk_faultStatus_;
  if (netpoll == nullptr || cookie == VMK_INVALID_INTRCOOKIE) return VMK_BAD_PARAM;
  std::lock_guard<std::mutex> g(pollLock);
  if (!netpoll->bound) netpollBindings++;
  netpoll->bound = true;
  netpoll->cookie = cookie;
  return VMK_OK;
}

// Unbinding a NetPoll that is not bound returns VMK_NOT_FOUND and leaves the count unchanged.
VMK_ReturnStatus vmk_NetPollInterruptUnSet(vmk_NetPoll netpoll) {
  if (netpoll == nullptr) return VMK_BAD_PARAM;
  std::lock_guard<std::mutex> g(pollLock);
  if (!netpoll->bound) return VMK_NOT_FOUND;
  netpoll->bound = false;
  netpoll->cookie = VMK_INVALID_INTRCOOKIE;
  netpollBindings--;
  return VMK_OK;
}

namespace vmktest {

unsigned netPollRuns(vmk_NetPoll netpoll) {
  std::lock_guard<std::mutex> g(pollLock);
  return netpoll ? netpoll->runs : 0;
}

// Runs under pktLock, so it does not interleave with a flush. The popped packets are off every
// list and belong to the caller.
std::vector<vmk_PktHandle*> netPollTakeRx(vmk_NetPoll netpoll) {
  std::vector<vmk_PktHandle*> out;
  std::lock_guard<std::mutex> g(netpoll->pktLock);
  while (vmk_PktHandle* p = vmk_PktListPopFirstPkt(&netpoll->rxDelivered)) out.push_back(p);
  return out;
}

// Sums the per-thread counts without a lock.
unsigned netPollCompleted(vmk_NetPoll netpoll) { return (unsigned)netpoll->completed.sum(); }

void netPollDrain() {
  std::unique_lock<std::mutex> lk(pollLock);
  // A paused queue counts as drained, since its entries will not run until pausing ends.
  pollCv.wait(lk, [] { return (pollQueue.empty() || pollsPaused) && pollsRunning == 0; });
}

void netPollPause(bool paused) {
  std::unique_lock<std::mutex> lk(pollLock);
  pollsPaused = paused;
  pollCv.notify_all();
  // Pausing returns only once no poll is running, except on the poll thread, where that wait could
  // not end.
  if (paused && std::this_thread::get_id() != pollThread.thread.get_id())
    pollCv.wait(lk, [] { return pollsRunning == 0; });
}

}  // namespace vmktest
