// A reset the driver starts itself (a forced reset after a chip error,
// Pivard's port-error recovery) meeting what the kernel is doing on the same
// adapter: its uplink quiesce held inside, a transmit held inside a ring,
// traffic leaving the resetting end. The reset waits for what is inside;
// nothing is torn down or freed under it, nothing leaks, and the adapter
// carries traffic again.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cable_fixture.h"

namespace {

using cabletest::Bytes;
using cabletest::CableTest;
using cabletest::End;
using cabletest::Send;

// The threads a Hold may stop: marked by the test, each in its own body.
thread_local bool tMarked = false;

// Holds the first marked thread (or the first that `who` picks) that calls a
// kernel service inside it until released (a test's hook; released at the
// latest when it goes).
class Hold {
 public:
  explicit Hold(const std::string& service, std::function<bool()> who = [] { return tMarked; })
      : service_(service) {
    vmktest::onCall(service_, [this, who] {
      if (!who()) return;
      std::unique_lock<std::mutex> lk(m_);
      if (used_) return;
      used_ = true;
      held_ = true;
      cv_.notify_all();
      cv_.wait(lk, [this] { return released_; });
      held_ = false;
    });
  }
  ~Hold() {
    release();
    vmktest::onCall(service_, {});
  }
  bool waitHeld() {
    return vmktest::waitFor([this] {
      std::lock_guard<std::mutex> g(m_);
      return held_;
    });
  }
  bool held() {
    std::lock_guard<std::mutex> g(m_);
    return held_;
  }
  void release() {
    {
      std::lock_guard<std::mutex> g(m_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::string service_;
  std::mutex m_;
  std::condition_variable cv_;
  bool used_ = false, held_ = false, released_ = false;
};

// A driver world that waits until it is being destroyed, then waits for
// the contexts applying a link change's transmit queue action (as a
// quiesce or start I/O run by that world would), and says whether one was
// still inside when it left.
std::atomic<bool> gDyingWaiterLeft{false};
std::atomic<unsigned> gTakersWhenItLeft{0};
VMK_ReturnStatus dyingWaiter(void* data) {
  Adapter* a = static_cast<Adapter*>(data);
  tMarked = true;
  while (vmk_WorldWait(VMK_EVENT_NONE, VMK_LOCK_INVALID, VMK_TIMEOUT_UNLIMITED_MS, "test") != VMK_DEATH_PENDING) {
  }
  tamsil_linkTakersWait(a, "Quiesce I/O");
  gTakersWhenItLeft = __atomic_load_n(&a->link_tx_taking, __ATOMIC_SEQ_CST);
  gDyingWaiterLeft = true;
  return VMK_OK;
}

// How the driver comes to reset the adapter.
enum class Start { Forced, PivardRecovery };
struct Way {
  const char* what;
  adapter::Gen gen;
  Start start;
};
const Way kWays[] = {
    {"KS3, forced reset", adapter::Gen::KS3, Start::Forced},
    {"Veskarn, forced reset", adapter::Gen::Veskarn, Start::Forced},
    {"Pivard, error recovery", adapter::Gen::Pivard, Start::PivardRecovery},
};

class ResetRaceTest : public CableTest {
 protected:
  void TearDown() override {
    if (HasFailure()) printKernelLog("up to the failure");
    stopStreams();
    // A chip the driver gave up on holds objects nobody destroys.
    for (End& e : ends_)
      if (e.card != nullptr && e.a != nullptr && __atomic_load_n(&e.a->hw_error, __ATOMIC_ACQUIRE))
        e.card->powerCycle();
    CableTest::TearDown();
    for (End& e : ends_) e = End{};
  }

  // The end that resets; its worker is held so that the test alone decides
  // when an error is looked for.
  End& resetting() {
    End& e = ends_[0];
    tamsil_workerStop(e.a);
    return e;
  }
  // The driver's own reset of `e`, as its recovery runs it: the chip reset
  // in error, then the forced reset; on Pivard the port error the worker
  // finds and recovers. True when the adapter came back.
  static bool driverReset(End& e, Start how) {
    if (how == Start::Forced) {
      __atomic_store_n(&e.a->hw_error, 1, __ATOMIC_RELEASE);
      __atomic_store_n(&e.a->fw_timeout, 1, __ATOMIC_RELEASE);
      vmk_MMIOWrite32((vmk_VA)e.a->pcicfg_va + 0x5C, 0x80u);  // soft reset
      return tamsil_reset(e.a, 1) == VMK_OK;
    }
    e.card->injectPivardError(true);
    tamsil_detectDumpUe(e.a);
    return !tamsil_flagTest(e.a, TAMSIL_FLAG_PIVARD_RECOVERY) && __atomic_load_n(&e.a->hw_error, __ATOMIC_ACQUIRE) == 0;
  }
  static bool ioStarted(End& e) { return __atomic_load_n(&e.a->io_started, __ATOMIC_ACQUIRE) != 0; }

  // Frames with payloads no earlier frame had cross from one end to the
  // other; whatever a stream left behind is passed over.
  void crosses(End& from, End& to, uint8_t tag) {
    std::vector<Send> sends;
    std::vector<Bytes> payloads;
    for (int i = 0; i < 8; ++i) {
      Send s{"udp", {}, true, 0, -1};
      s.spec.proto = 17;
      s.spec.payload = netframes::pattern(700 + i, static_cast<uint8_t>(tag + i));
      payloads.push_back(s.spec.payload);
      sends.push_back(s);
    }
    transmit(from, sends, to.mac());
    EXPECT_EQ(sends.size(), receiveEach(to, payloads)) << "frames lost";
    from.card->takeWire(0);
  }
  void bothWays(uint8_t tag) {
    crosses(ends_[0], ends_[1], tag);
    crosses(ends_[1], ends_[0], static_cast<uint8_t>(tag + 100));
  }

  // Another context that takes the pending transmit queue action of a
  // link change (the worker's tick, vector 0's NetPoll; here a thread of
  // the test), held inside the queue start, at the lock it takes to mark
  // the queues started, until released.
  class Taker {
   public:
    explicit Taker(Adapter* a)
        : applying_(
              "vmk_SPLock",
              [a] { return tTaker && __atomic_load_n(&a->link_tx_pending, __ATOMIC_SEQ_CST) == TAMSIL_LINK_TX_NONE; }),
          thread_([this, a] {
            tTaker = true;
            tamsil_linkReportDeferred(a);
            left_ = true;
          }) {
      vmktest::waitFor([this] { return applying_.held() || left_; });
    }
    ~Taker() {
      release();
      join();
    }
    bool held() { return applying_.held(); }
    bool waitHeld() { return applying_.waitHeld(); }
    void release() { applying_.release(); }
    void join() {
      if (thread_.joinable()) thread_.join();
    }

   private:
    static thread_local bool tTaker;
    Hold applying_;
    std::atomic<bool> left_{false};
    std::thread thread_;
  };

  // The kernel clock stopped while the test holds a taker: the waits for it
  // (1000 sleeps of 1 ms) cannot run out while the test's own thread waits
  // for a CPU before it lets the taker go, as they could at the fixture's
  // fast clock (there they last a few hundred real milliseconds at most).
  // Released once the taker has left: then the waiter finds it gone at its
  // next look.
  class ClockHeld {
   public:
    ClockHeld() : rate_(vmktest::clockRate()) { vmktest::setClockRate(0); }
    ~ClockHeld() { release(); }
    void release() {
      if (held_) vmktest::setClockRate(rate_);
      held_ = false;
    }

   private:
    double rate_;
    bool held_ = true;
  };

  // The NetPolls paused, as a busy kernel may leave them: vector 0's would
  // otherwise take a pending queue action first as often as not.
  class PollsPaused {
   public:
    PollsPaused() { vmktest::netPollPause(true); }
    ~PollsPaused() { resume(); }
    void resume() {
      if (paused_) vmktest::netPollPause(false);
      paused_ = false;
    }

   private:
    bool paused_ = true;
  };

  // The kernel's start I/O on a thread of its own, then its first transmit
  // (a probe on the default queue), held where it reports the link (the
  // queue start is pending then) until another context, `other`, has taken
  // that queue start (none when the start never got there). With
  // `clockHeld` the clock stands from then until the test lets it go.
  struct HeldStart {
    Hold report{"vmk_UplinkUpdateLinkState"};
    std::atomic<bool> done{false};
    std::atomic<VMK_ReturnStatus> st{VMK_FAILURE}, firstTx{VMK_FAILURE};
    std::unique_ptr<Taker> other;
    std::unique_ptr<ClockHeld> clock;
    std::thread kernel;
    ~HeldStart() {
      report.release();
      if (other) other->release();
      clock.reset();
      join();
    }
    void join() {
      if (kernel.joinable()) kernel.join();
    }
    // The other context let go and gone, then the clock.
    void letGo() {
      if (other) {
        other->release();
        other->join();
      }
      clock.reset();
    }
  };
  void startIOBesideATaker(End& e, uint8_t tag, HeldStart& s, bool clockHeld = false) {
    const netframes::Mac src = e.mac(), dst = ends_[1].mac();
    const vmk_uint32 queue = defaultTxQueue(e);
    s.kernel = std::thread([this, &e, &s, src, dst, queue, tag] {
      tMarked = true;
      s.st = e.ops().uplinkStartIO(e.cookie);
      s.firstTx = offer(e, queue, src, dst, {probe(tag)});
      s.done = true;
    });
    if (s.report.waitHeld()) s.other = std::make_unique<Taker>(e.a);
    if (clockHeld) s.clock = std::make_unique<ClockHeld>();
    s.report.release();
    EXPECT_TRUE(s.other != nullptr && s.other->held()) << "the other context did not take the queue start";
  }

  // The driver of `e` says when start I/O or the quiesce waits for a
  // context applying a transmit queue action.
  static void sayWaits(End& e) { __atomic_or_fetch(&e.a->debug_mask, TAMSIL_DBG_UPLINK, __ATOMIC_RELAXED); }
  static bool waits(const std::string& who) {
    return vmktest::logCount(who + " waits for the Tx queue link action under way") > 0;
  }

  // The link of `e` goes down and comes back while I/O runs (as its
  // events report it): the down is applied, the queue start is pending.
  static void linkComesBack(End& e) {
    e.a->link.link_up = 0;
    tamsil_linkStatusUpdate(e.a);
    tamsil_linkReportDeferred(e.a);
    txQueuesStopped(e);
    e.a->link.link_up = 1;
    tamsil_linkStatusUpdate(e.a);
    EXPECT_EQ(TAMSIL_LINK_TX_START, __atomic_load_n(&e.a->link_tx_pending, __ATOMIC_SEQ_CST));
  }

  // The NetPolls paused, the link of `e` back while I/O runs, and its queue
  // start taken by another context, held inside it until released: the
  // polls are paused before the link comes back, and the other context
  // takes the queue start after.
  struct QueueStartTaken {
    explicit QueueStartTaken(End& e) : other((linkComesBack(e), e.a)) {
      EXPECT_TRUE(other.waitHeld()) << "the other context did not take the queue start";
    }
    PollsPaused paused;
    Taker other;
  };

  // Every transmit queue of `e` is stopped, for the driver and the kernel
  // (the last notice it had of the queue, if any, was a stop).
  static void txQueuesStopped(End& e) {
    for (vmk_uint32 q = 0; q < e.a->num_tx_queues && q < TAMSIL_MAX_VECTORS; ++q) {
      if (!e.a->txo[q].q.created) continue;
      SCOPED_TRACE("txo " + std::to_string(q));
      EXPECT_TRUE(tamsil_isTxQueueStopped(e.a, q));
      EXPECT_NE(1, vmktest::uplinkQueueState(e.uplink, e.a->queue_info.maxRxQueues + q));
    }
  }

  // One frame, as the stack's first after a start.
  static Send probe(uint8_t tag) {
    Send s{"udp", {}, true, 0, -1};
    s.spec.proto = 17;
    s.spec.payload = netframes::pattern(300, tag);
    return s;
  }

  // No transmit ring of `e` owes a packet once the completions are in.
  static void ringsEmpty(End& e) {
    for (vmk_uint32 q = 0; q < e.a->num_tx_queues && q < TAMSIL_MAX_VECTORS; ++q) {
      tamsil_txo& txo = e.a->txo[q];
      if (!txo.q.created) continue;
      SCOPED_TRACE("txo " + std::to_string(q));
      EXPECT_TRUE(vmktest::waitFor([&] { return vmk_AtomicRead64(&txo.q.used) == 0; }));
      size_t records = 0;
      for (const tamsil_txPending& p : txo.pending) records += (p.sent != nullptr || p.caller != nullptr) ? 1 : 0;
      EXPECT_EQ(0u, records) << "pending records on an idle ring";
    }
  }

};

thread_local bool ResetRaceTest::Taker::tTaker = false;

// The kernel's quiesce, held inside (at its transmit-queue stop, or at its
// interrupt sync), when the driver starts a reset: the reset waits for the
// quiesce to finish instead of taking the interrupts and the control path
// away under it, finds I/O down and leaves it so; the kernel starts I/O
// again and traffic flows. Nothing fails, nothing is left alive.
TEST_F(ResetRaceTest, ADriverResetWaitsForTheKernelsQuiesceUnderWay) {
  for (const Way& w : kWays) {
    for (const char* at : {"vmk_UplinkQueueStop", "vmk_IntrSync"}) {
      SCOPED_TRACE(std::string(w.what) + ", quiesce held at " + at);
      join(w.gen);
      End& e = resetting();
      ASSERT_TRUE(e.a->msix_enabled) << "the interrupt sync is the MSI-X path's";
      Hold hold(at);
      std::atomic<VMK_ReturnStatus> quiesced{VMK_FAILURE};
      std::thread kernel([&] {
        tMarked = true;
        quiesced = e.ops().uplinkQuiesceIO(e.cookie);
      });
      ASSERT_TRUE(hold.waitHeld());
      std::atomic<bool> resetDone{false}, resetOk{false};
      std::thread driver([&] {
        resetOk = driverReset(e, w.start);
        resetDone = true;
      });
      // The reset either waits for the quiesce (at reset_lock) or, wrongly,
      // runs to its end under it.
      EXPECT_TRUE(vmktest::waitFor([&] { return resetDone || vmktest::semaWaiters(e.a->reset_lock) > 0; }, 20000));
      EXPECT_FALSE(resetDone) << "the reset ran under the kernel's quiesce";
      hold.release();
      kernel.join();
      driver.join();
      EXPECT_EQ(VMK_OK, quiesced.load());
      EXPECT_TRUE(resetOk) << "the reset failed";
      EXPECT_EQ(1u, e.a->reset_count);
      // The kernel stopped I/O: the reset leaves it stopped.
      EXPECT_TRUE(tamsil_flagTest(e.a, TAMSIL_FLAG_IO_QUIESCED));
      EXPECT_EQ(0u, __atomic_load_n(&e.a->io_started, __ATOMIC_ACQUIRE));
      ASSERT_EQ(VMK_OK, e.ops().uplinkStartIO(e.cookie));
      ASSERT_TRUE(waitPosted(e, 64, true));
      bothWays(10);
      ringsEmpty(e);
      TearDown();
      SetUp();
    }
  }
}

// A transmit the kernel made is inside the ring (its packet's entries half
// written) when the driver starts a reset: the reset does not drain, free or
// rebuild the ring under it. It waits; the transmit ends, the reset goes on,
// and the rebuilt ring owes nothing: frames leave the reset end again in
// every slot.
TEST_F(ResetRaceTest, ADriverResetWaitsForATransmitInsideTheRing) {
  for (const Way& w : kWays) {
    SCOPED_TRACE(w.what);
    join(w.gen);
    End& e = resetting();
    const netframes::Mac src = e.mac(), dst = ends_[1].mac();
    const vmk_uint32 queue = defaultTxQueue(e);
    Hold inRing("vmk_DMAMapElem");
    std::atomic<bool> sent{false};
    std::thread kernel([&] {
      tMarked = true;
      std::vector<Send> sends;
      for (int i = 0; i < 4; ++i) {
        Send s{"udp", {}, true, 0, -1};
        s.spec.proto = 17;
        s.spec.payload = netframes::pattern(400, static_cast<uint8_t>(i));
        sends.push_back(s);
      }
      const VMK_ReturnStatus st = offer(e, queue, src, dst, sends);
      sent = st == VMK_OK || st == VMK_BUSY;
    });
    ASSERT_TRUE(inRing.waitHeld());
    // Past its drain the reset frees the rings: had it gone on, the
    // transmit is let finish there, as it would on a machine.
    std::atomic<bool> passed{false};
    vmktest::onCall("vmk_PCIFreeIntrCookies", [&] {
      if (!inRing.held()) return;
      passed = true;
      inRing.release();
      vmktest::waitFor([&] { return !inRing.held(); });
    });
    std::atomic<bool> resetDone{false}, resetOk{false};
    std::thread driver([&] {
      resetOk = driverReset(e, w.start);
      resetDone = true;
    });
    EXPECT_TRUE(vmktest::waitFor(
        [&] { return resetDone || passed || __atomic_load_n(&e.a->tx_closed, __ATOMIC_SEQ_CST) != 0; }, 20000));
    EXPECT_FALSE(passed) << "the reset went past a transmit inside the ring";
    inRing.release();
    kernel.join();
    driver.join();
    vmktest::onCall("vmk_PCIFreeIntrCookies", {});
    EXPECT_TRUE(sent);
    EXPECT_TRUE(resetOk) << "the reset failed";
    EXPECT_EQ(1u, e.a->reset_count);
    ASSERT_TRUE(ioStarted(e));
    ASSERT_TRUE(waitPosted(ends_[1], 64, true));
    ringsEmpty(e);
    // Every slot of the rebuilt ring takes a packet again (a record left
    // behind stops the machine when its slot comes round).
    for (int round = 0; round < 4; ++round) crosses(e, ends_[1], static_cast<uint8_t>(20 + round));
    crosses(ends_[1], e, 200);
    TearDown();
    SetUp();
  }
}

// Streams in both directions while the driver resets one end three times:
// frames keep leaving the resetting end right up to each reset and after it.
// The rings come back clean each time and nothing leaks.
TEST_F(ResetRaceTest, DriverResetsUnderTrafficLeavingTheResetEnd) {
  for (const Way& w : kWays) {
    SCOPED_TRACE(w.what);
    join(w.gen);
    End& e = resetting();
    bothWays(1);
    startStream(e, ends_[1]);
    startStream(ends_[1], e);
    for (vmk_uint32 n = 1; n <= 3; ++n) {
      SCOPED_TRACE("reset " + std::to_string(n));
      // A stream frame went out before the reset, and after the one before.
      const vmk_uint64 before = __atomic_load_n(&e.a->txo[0].tx_pkts, __ATOMIC_RELAXED);
      ASSERT_TRUE(vmktest::waitFor([&] { return __atomic_load_n(&e.a->txo[0].tx_pkts, __ATOMIC_RELAXED) != before; }));
      ASSERT_TRUE(driverReset(e, w.start));
      EXPECT_EQ(n, e.a->reset_count);
      ASSERT_TRUE(ioStarted(e));
    }
    stopStreams();
    ASSERT_TRUE(waitPosted(e, 64, true));
    bothWays(50);
    TearDown();
    SetUp();
  }
}

// The kernel's start of I/O returns with the transmit queues started even
// when another context (the worker's tick, vector 0's NetPoll) took the
// queue start its link report left pending and has not applied it yet: the
// kernel's first transmit after the start is not refused. Here the other
// context is a thread of the test, held inside the queue start before the
// queues are marked started; it is let go only once start I/O says it
// waits for it (it returned at once, and that transmit answered busy). The
// clock stands while it is held: the wait's bound does not run out however
// late the test's thread comes to let it go.
TEST_F(ResetRaceTest, StartIOReturnsWithTheQueuesStartedWhoeverAppliesTheLinkChange) {
  join(adapter::Gen::KS3);
  End& e = resetting();  // the worker is held off: the test plays it
  sayWaits(e);
  ASSERT_EQ(VMK_OK, e.ops().uplinkQuiesceIO(e.cookie));
  vmktest::netPollDrain();
  PollsPaused paused;
  HeldStart s;
  startIOBesideATaker(e, 1, s, true);
  // The start returns, or waits for the queue start under way.
  EXPECT_TRUE(vmktest::waitFor([&] { return s.done || waits("Start I/O"); }));
  s.letGo();
  s.join();
  s.other.reset();
  EXPECT_EQ(VMK_OK, s.st.load());
  EXPECT_EQ(VMK_OK, s.firstTx.load()) << "start I/O returned before the queues were started";
  EXPECT_EQ(0u, vmktest::logCount("goes on with a Tx queue link action"));
  paused.resume();
  ASSERT_TRUE(waitPosted(e, 64, true));
  bothWays(10);
}

// The kernel quiesces I/O while another context, which took the queue
// start of a link change while I/O ran, is still inside it: the quiesce
// waits for it before it stops the transmit queues, and they are stopped
// when it returns, for the driver and for the kernel (the queue start came
// after the stop, and the kernel was told the queues ran on a quiesced
// uplink). The clock stands while the other context is held.
TEST_F(ResetRaceTest, QuiesceIOLeavesTheQueuesStoppedWhenAnotherContextIsStartingThem) {
  join(adapter::Gen::KS3);
  End& e = resetting();
  sayWaits(e);
  QueueStartTaken taken(e);
  ClockHeld clock;
  std::atomic<bool> done{false};
  std::atomic<VMK_ReturnStatus> st{VMK_FAILURE};
  std::thread kernel([&] {
    st = e.ops().uplinkQuiesceIO(e.cookie);
    done = true;
  });
  // The quiesce returns, or waits for the queue start under way.
  EXPECT_TRUE(vmktest::waitFor([&] { return done || waits("Quiesce I/O"); }));
  taken.other.release();
  taken.other.join();
  clock.release();
  kernel.join();
  EXPECT_EQ(VMK_OK, st.load());
  EXPECT_EQ(0u, vmktest::logCount("goes on with a Tx queue link action"));
  txQueuesStopped(e);
  taken.paused.resume();
  ASSERT_EQ(VMK_OK, e.ops().uplinkStartIO(e.cookie));
  ASSERT_TRUE(waitPosted(e, 64, true));
  bothWays(30);
}

// The kernel changes the MTU while another context, which took the queue
// start of a link change while I/O ran, is still inside it: the rebuild of
// the receive rings waits for it before it stops the transmit queues, as the
// quiesce does, and they stay stopped while the rings are rebuilt (the
// queue start came after the stop, and the kernel was told the queues ran
// while the rebuild had them stopped). Both ends carry jumbo frames after.
TEST_F(ResetRaceTest, AnMTURebuildKeepsTheQueuesStoppedWhenAnotherContextIsStartingThem) {
  join(adapter::Gen::KS3);
  End& e = resetting();
  ASSERT_TRUE(e.a->msix_enabled) << "the interrupt sync is the MSI-X path's";
  sayWaits(e);
  QueueStartTaken taken(e);
  ClockHeld clock;
  // The rebuild past its queue stop, at its interrupt sync.
  Hold rebuilding("vmk_IntrSync");
  std::atomic<bool> done{false};
  std::atomic<VMK_ReturnStatus> st{VMK_FAILURE};
  std::thread kernel([&] {
    tMarked = true;
    st = e.ops().uplinkMTUSet(e.cookie, 9000);
    done = true;
  });
  // The rebuild goes past its queue stop, or waits for the queue start.
  EXPECT_TRUE(vmktest::waitFor([&] { return done || rebuilding.held() || waits("MTU change"); }));
  EXPECT_FALSE(rebuilding.held()) << "the rebuild stopped the queues under a queue start still under way";
  taken.other.release();
  taken.other.join();
  clock.release();
  EXPECT_TRUE(rebuilding.waitHeld());
  {
    SCOPED_TRACE("while the rings are rebuilt");
    txQueuesStopped(e);
  }
  rebuilding.release();
  kernel.join();
  EXPECT_EQ(VMK_OK, st.load());
  EXPECT_EQ(0u, vmktest::logCount("goes on with a Tx queue link action"));
  EXPECT_FALSE(tamsil_isTxQueueStopped(e.a, 0));
  taken.paused.resume();
  ASSERT_EQ(VMK_OK, ends_[1].ops().uplinkMTUSet(ends_[1].cookie, 9000));
  ASSERT_TRUE(waitPosted(e, 8, true));
  ASSERT_TRUE(waitPosted(ends_[1], 8, true));
  bothWays(60);
}

// A world being destroyed cannot sleep: each of its sleeps returns at once.
// Its wait for a context applying a queue start still lasts until that
// context leaves (or the bound, in busy delays of the same length): it does
// not run through its thousand looks at once and go on with the queue start
// under way. Here the world is held in its first such delay while the test
// lets the other context go.
TEST_F(ResetRaceTest, AWorldBeingDestroyedStillWaitsForAQueueStartUnderWay) {
  join(adapter::Gen::KS3);
  End& e = resetting();
  sayWaits(e);
  QueueStartTaken taken(e);
  gDyingWaiterLeft = false;
  Hold delaying("vmk_DelayUsecs");
  vmk_WorldID world = VMK_INVALID_WORLD_ID;
  ASSERT_EQ(VMK_OK, tamsil_worldCreate(e.a, "dying waiter", dyingWaiter, &world));
  vmk_WorldDestroy(world);
  // The dying world waits (in a delay), or leaves at once.
  EXPECT_TRUE(vmktest::waitFor([&] { return delaying.held() || gDyingWaiterLeft; }));
  EXPECT_TRUE(waits("Quiesce I/O"));
  EXPECT_FALSE(gDyingWaiterLeft) << "the dying world left its wait with the queue start under way";
  taken.other.release();
  taken.other.join();
  delaying.release();
  vmk_WorldWaitForDeath(world);
  EXPECT_TRUE(gDyingWaiterLeft);
  EXPECT_EQ(0u, gTakersWhenItLeft.load());
  EXPECT_EQ(0u, vmktest::logCount("goes on with a Tx queue link action"));
  taken.paused.resume();
  bothWays(70);
}

// A context that never leaves the queue start it took does not hold start
// I/O or the quiesce for ever: each goes on after its bound with the line
// that says so and answers as it does (I/O up, or down). The queues follow
// the link once the context leaves.
TEST_F(ResetRaceTest, AQueueStartThatNeverEndsEndsTheWaitsWithALogLine) {
  join(adapter::Gen::KS3);
  End& e = resetting();
  {
    SCOPED_TRACE("start I/O");
    ASSERT_EQ(VMK_OK, e.ops().uplinkQuiesceIO(e.cookie));
    vmktest::netPollDrain();
    PollsPaused paused;
    HeldStart s;
    startIOBesideATaker(e, 2, s);
    EXPECT_TRUE(vmktest::waitFor([&] { return s.done.load(); })) << "start I/O waits for ever";
    if (!s.done && s.other) s.other->release();
    s.join();
    EXPECT_EQ(VMK_OK, s.st.load());
    EXPECT_EQ(1u, vmktest::logCount("Start I/O goes on with a Tx queue link action still under way"));
    EXPECT_TRUE(ioStarted(e));
    // The queue start is still under way: the transmit stays with the kernel.
    EXPECT_EQ(VMK_BUSY, s.firstTx.load());
    s.other.reset();
    EXPECT_FALSE(tamsil_isTxQueueStopped(e.a, 0));
    paused.resume();
    ASSERT_TRUE(waitPosted(e, 64, true));
    bothWays(40);
  }
  {
    SCOPED_TRACE("quiesce");
    QueueStartTaken taken(e);
    std::atomic<bool> done{false};
    std::atomic<VMK_ReturnStatus> st{VMK_FAILURE};
    std::thread kernel([&] {
      st = e.ops().uplinkQuiesceIO(e.cookie);
      done = true;
    });
    EXPECT_TRUE(vmktest::waitFor([&] { return done.load(); })) << "the quiesce waits for ever";
    if (!done) taken.other.release();
    kernel.join();
    EXPECT_EQ(VMK_OK, st.load());
    EXPECT_EQ(1u, vmktest::logCount("Quiesce I/O goes on with a Tx queue link action still under way"));
    EXPECT_FALSE(ioStarted(e));
    EXPECT_TRUE(tamsil_flagTest(e.a, TAMSIL_FLAG_IO_QUIESCED));
    taken.other.release();
    taken.other.join();
    taken.paused.resume();
    ASSERT_EQ(VMK_OK, e.ops().uplinkStartIO(e.cookie));
    ASSERT_TRUE(waitPosted(e, 64, true));
    bothWays(50);
  }
}

}  // namespace
