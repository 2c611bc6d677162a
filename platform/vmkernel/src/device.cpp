// Device layer: drivers, devices, PCI functions, BAR windows, interrupts, the
// host side of the bus, DMA engines and scatter-gather.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "internal.h"
#include "net_internal.h"

using namespace vmkint;

struct vmk_PCIDeviceInt;

// One object per device, of one of two kinds. A PCI function made by plugPciFunction has pci set.
// A logical child made by vmk_DeviceRegister has pci null. Every live one sits in devicesList, and
// handles are checked against that list before they are removed.
struct vmk_DeviceInt {
  // Non-null only for plugged PCI functions. vmk_DeviceUnregister refuses such devices, and the
  // registration-data queries return this pointer instead of registrationData.
  vmk_PCIDeviceInt* pci = nullptr;     // PCI function devices
  // Set only by vmk_DeviceRegister. childDevices matches on it, and a null parent marks a
  // top-level logical device.
  vmk_DeviceInt* parent = nullptr;     // child (logical) devices
  // When null, driverFor falls back to the first registered driver. attachDevice sets it on
  // success and detachDevice clears it.
  vmk_Driver owner = nullptr;          // the attached driver
  // Set only after the driver's attach returned VMK_OK. detachDevice clears it whatever the
  // driver's detach returned.
  bool attached = false;
  vmk_AddrCookie driverData{};
  vmk_AddrCookie registrationData{};
  // Stays zeroed when registration passed no deviceOps, so removeDevice then finds no removeDevice
  // op and answers VMK_NOT_SUPPORTED.
  vmk_DeviceOps ops{};
  // Copied by explicit length at registration, so it may hold any bytes, embedded zeros included.
  std::string busAddress;
  std::string busIdentifier;
};

// The driver's ops are copied at registration, so the caller's props need not outlive the call.
struct vmk_DriverInt {
  std::string name;
  vmk_DriverOps ops;
};

// One heap object per successful vmk_BusTypeFind. Only the name is kept.
struct vmk_BusTypeInt {
  std::string name;
};

// The window of one BAR as seen by its device. A va of 0 means unmapped, and both map and unmap
// test exactly that.
struct BarWindow {
  vmk_VA va;
  uint64_t size;
};

// Joins a hostbus function to its device object. bars is indexed by BAR number 0 to 5. cookies
// lists the interrupt cookies allocated for the function; it is changed under intrLock and is
// empty when none are allocated.
struct vmk_PCIDeviceInt {
  hostbus::Function* fn;
  vmk_DeviceInt* device;
  BarWindow bars[6]{};
  bool pme = false;
  std::vector<vmk_IntrCookie> cookies;
};

namespace {

// Driver callbacks and device methods are called with this lock released: unregister, attach,
// detach and unplug all drop it before calling out.
std::mutex devLock;  // drivers, devices, PCI state and BAR windows
// Kept in registration order. The front entry is the default driver for a device that has no
// owner.
std::vector<vmk_DriverInt*> driversList;
// A list, so that a device can be removed by value without moving the others.
std::list<vmk_DeviceInt*> devicesList;
// Holds the bus type handles handed out. vmk_BusTypeRelease deletes only a handle it finds here,
// so a second release of the same handle is refused.
std::set<vmk_BusTypeInt*> busTypes;

/* ---- BAR windows --------------------------------------------------------- */

// BARs are mapped into a reserved, inaccessible address range: only the MMIO
// accessors can reach the device behind them. A window is resolved when it
// is mapped: each page of the reserved range has a word pointing at the
// window that covers it, so an access is one atomic load and no lock.
constexpr uint64_t kBarSpace = 1ull << 34;  // 16 GB of reserved address space
// One table word per page of the reserved range. With 4096-byte pages this would be 4194304 words.
constexpr uint64_t kBarPages = kBarSpace / VMK_PAGE_SIZE;
// Fixed once published, except retired. barLookup reads fn, bar, va and size without any lock, so
// the object must stay valid while any lookup might still hold it.
struct BarRef {
  hostbus::Function* fn;
  unsigned bar;
  vmk_VA va;
  uint64_t size;
  bool retired = false;  // devLock
};
// Null until the first BAR is mapped. It is stored with release only after barPages is set, so a
// reader that acquires a non-null base also sees the table.
std::atomic<uint8_t*> barSpace{nullptr};
std::atomic<BarRef*>* barPages = nullptr;  // kBarPages words (made with barSpace)
// Offset of the next unused byte of the range. In this file it only grows, so the range of an
// unmapped window is not handed out again.
uint64_t barNext = 0;                       // devLock
// Every window made: an access racing with an unmap may still hold one, so a
// window unmapped or pulled out (retired) is freed only when the kernel is
// reset. Kept here too so that what the page words point at stays reachable.
std::vector<BarRef*>& barRefs() {  // devLock
  static auto* refs = new std::vector<BarRef*>();  // never destroyed: read at exit too
  return *refs;
}

// Creates the reserved range and its page table lazily, on the first call. It returns 0 when
// either mmap fails or the range is used up, and vmk_PCIMapIOResource turns that into
// VMK_NO_ADDRESS_SPACE.
vmk_VA reserveBarWindow(uint64_t size) {  // devLock held
  if (barSpace.load(std::memory_order_relaxed) == nullptr) {
    // PROT_NONE makes any plain load or store through a window address fault. MAP_NORESERVE
    // commits no memory for the large range.
    void* p = mmap(nullptr, kBarSpace, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return 0;
    // Anonymous pages read as zero, so every word starts as a null pointer, meaning that no window
    // covers the page.
    void* t = mmap(nullptr, kBarPages * sizeof(std::atomic<BarRef*>), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (t == MAP_FAILED) {
      // Releases the first mapping, so that barSpace stays null and a later call starts over.
      munmap(p, kBarSpace);
      return 0;
    }
    barPages = static_cast<std::atomic<BarRef*>*>(t);  // zero pages: no window
    // Published last and with release, pairing with the acquire in barLookup.
    barSpace.store((uint8_t*)p, std::memory_order_release);
  }
  // Rounds the size up to whole pages. With 4096-byte pages, 100 becomes 4096 and 4097 becomes
  // 8192.
  uint64_t rounded = (size + VMK_PAGE_SIZE - 1) & ~(uint64_t)(VMK_PAGE_SIZE - 1);
  // Refuses the window when it and its trailing guard page would run past the end of the reserved
  // range.
  if (barNext + rounded + VMK_PAGE_SIZE > kBarSpace) return 0;
  vmk_VA va = (vmk_VA)(barSpace.load(std::memory_order_relaxed) + barNext);
  // The guard page's table word is never set. With 4096-byte pages, a 100-byte window at offset 0
  // moves barNext to 8192.
  barNext += rounded + VMK_PAGE_SIZE;  // a guard page between windows
  return va;
}

// Index of the table word for an address. The caller must pass an address inside the reserved
// range.
uint64_t barPageOf(vmk_VA va) { return (va - (vmk_VA)barSpace.load(std::memory_order_relaxed)) / VMK_PAGE_SIZE; }

// Records the ref in barRefs first, so it stays reachable. It then points every page the window
// covers at it, with release stores that pair with barLookup's acquire loads, so a reader that
// sees the pointer also sees the fields.
void publishBarWindow(BarRef* ref) {  // devLock held
  barRefs().push_back(ref);
  // Number of pages the window covers, counted from its unrounded size. A size of 4097 with
  // 4096-byte pages gives 2.
  uint64_t first = barPageOf(ref->va), n = (ref->size + VMK_PAGE_SIZE - 1) / VMK_PAGE_SIZE;
  for (uint64_t i = 0; i < n; i++) barPages[first + i].store(ref, std::memory_order_release);
}

// Finds the window through the table word of its base address, clears every page word it covered
// and marks it retired. The ref is not freed here, because a lookup racing with this call may
// still use it; resetDevices frees retired refs. An address whose word is already null is ignored.
void withdrawBarWindow(vmk_VA va) {  // devLock held
  BarRef* ref = barPages[barPageOf(va)].load(std::memory_order_relaxed);
  if (ref == nullptr) return;
  uint64_t first = barPageOf(ref->va), n = (ref->size + VMK_PAGE_SIZE - 1) / VMK_PAGE_SIZE;
  for (uint64_t i = 0; i < n; i++) barPages[first + i].store(nullptr, std::memory_order_release);
  ref->retired = true;
}

// Resolves an MMIO address to a function, a BAR and an offset without taking a lock. It makes one
// atomic load of the base and one of the page word.
bool barLookup(vmk_VA addr, unsigned width, hostbus::Function** fn, unsigned* bar, uint64_t* off) {
  auto base = (vmk_VA)barSpace.load(std::memory_order_acquire);
  // An address outside the reserved range, or any address before the range exists, is rejected.
  if (base == 0 || addr < base || addr - base >= kBarSpace) return false;
  BarRef* ref = barPages[(addr - base) / VMK_PAGE_SIZE].load(std::memory_order_acquire);
  // The page word shows that the access starts inside a window, so only its end needs checking.
  // For a 100-byte window, a 4-byte access at offset 98 ends at 102, which is past 100, and is
  // refused.
  if (ref == nullptr || addr + width > ref->va + ref->size) return false;
  *fn = ref->fn;
  *bar = ref->bar;
  *off = addr - ref->va;
  return true;
}

/* ---- Interrupts ---------------------------------------------------------- */

struct Intr {
  vmk_PCIDeviceInt* dev;
  unsigned vector;  // MSI-X table index; 0 for INTx and MSI
  vmk_PCIInterruptType type;
  // Set by vmk_IntrRegister. Raising, enabling and delivery all ignore a source without it.
  bool registered = false;
  bool enabled = false;
  // A delivery is owed. Raising, line assertion, enabling a level line that is still up, and the
  // storm re-trigger set it. Delivery and unregistration clear it. It stays set while the source
  // is disabled, so enabling delivers it.
  bool pending = false;
  // True while the cookie is in intrQueue, so a source is queued at most once however often it is
  // raised.
  bool queued = false;
  // True while the handler runs with intrLock released. Unregistration and vmk_IntrSync wait for
  // it to drop.
  bool running = false;
  // Counts only handler calls. Raises that coalesce into one delivery count once.
  unsigned delivered = 0;   // handler calls
  // Copied at registration. The delivery thread copies it again before unlocking and calls through
  // that copy.
  vmk_IntrProps props{};
};

// A function's INTx line: level-triggered. While the device holds it up, every
// return of the handler delivers the interrupt again; a line that stays up
// through kIntxStorm deliveries in a row is masked (logged) until it drops.
struct IntxLine {
  // The level last set through setIntxLine.
  bool level = false;
  // Counts re-deliveries in a row while the line stays up. Any change of level resets it.
  unsigned storm = 0;
  // Set when the count reaches kIntxStorm. It is cleared only when the line changes level, and
  // while it is set lineUpLocked reports the line as down.
  bool masked = false;
};
// A line still up after the handler's 1000th return in a row is masked instead of being queued
// again.
constexpr unsigned kIntxStorm = 1000;

// Guards intrs, intrQueue, intxLines, each function's cookies vector and the delivery thread's
// stop flag. A device raises interrupts while holding its own lock, so device methods are called
// with this lock released.
std::mutex intrLock;
// One condition variable serves both the delivery thread waiting for work and callers waiting for
// a handler to finish, which is why every signal is notify_all.
std::condition_variable intrCv;
// An ordered map, so a search for the first matching source finds the lowest cookie.
std::map<vmk_IntrCookie, Intr> intrs;  // intrLock
std::deque<vmk_IntrCookie> intrQueue;  // intrLock
// An entry is created on the first setIntxLine for a function and erased when that function is
// unplugged.
std::map<hostbus::Function*, IntxLine> intxLines;  // intrLock

// True only for an INTx or MSI source whose function's line is asserted and not masked. MSI-X
// vectors are messages and never count as level.
bool lineUpLocked(const Intr& in) {
  if (in.type == VMK_PCI_INTERRUPT_TYPE_MSIX) return false;
  auto it = intxLines.find(in.dev->fn);
  return it != intxLines.end() && it->second.level && !it->second.masked;
}
void queueLocked(vmk_IntrCookie c, Intr& in);
// Cookies are handed out counting up from this value and are never reused while the process runs.
vmk_IntrCookie nextCookie = 0x20;

// One thread delivers every interrupt in queue order, one handler at a time. It starts on the
// first queued interrupt and is stopped and joined at static destruction.
struct IntrThread {
  std::thread thread;
  bool stop = false;
  bool started = false;
  // Called with intrLock held, so two racing callers cannot both create the thread.
  void ensureStarted() {  // intrLock held
    if (!started) {
      started = true;
      thread = std::thread([this] { run(); });
    }
  }
  void run() {
    std::unique_lock<std::mutex> lk(intrLock);
    for (;;) {
      // Sleeps until there is work or a stop request. intrLock is released while it waits.
      intrCv.wait(lk, [this] { return stop || !intrQueue.empty(); });
      // Stop is checked before the queue, so interrupts still queued at shutdown are not
      // delivered.
      if (stop) return;
      vmk_IntrCookie c = intrQueue.front();
      intrQueue.pop_front();
      auto it = intrs.find(c);
      // A cookie freed or unplugged after it was queued is dropped here.
      if (it == intrs.end()) continue;
      Intr& in = it->second;
      // Cleared before the handler runs, so a raise during the handler can queue the source again.
      in.queued = false;
      // A disabled source keeps pending set, and vmk_IntrEnable re-queues it. An unregistered
      // source has pending cleared and is dropped.
      if (!in.pending || !in.registered || !in.enabled) continue;
      in.pending = false;
      // Set before the unlock, so that unregistration and vmk_IntrSync wait for this call.
      in.running = true;
      in.delivered++;
      vmk_IntrProps props = in.props;
      // The acknowledge and handler callbacks run without intrLock, so they may call the enable,
      // disable and sync entry points.
      lk.unlock();
      // Handlers run flagged as interrupt context, and the flag is cleared as soon as they return.
      vmkint::enterInterruptContext(true);
      // Any acknowledge callback runs before the handler, with the same data and cookie.
      if (props.acknowledgeInterrupt) props.acknowledgeInterrupt(props.handlerData, c);
      if (props.handler) props.handler(props.handlerData, c);
      vmkint::enterInterruptContext(false);
      lk.lock();
      // Looked up again, because unplugging the function may have erased the entry while the
      // handler ran.
      auto again = intrs.find(c);
      if (again != intrs.end()) {
        Intr& a = again->second;
        a.running = false;
        // A level-triggered line still up: its cause was not cleared.
        if (lineUpLocked(a) && a.registered && a.enabled) {
          IntxLine& line = intxLines[a.dev->fn];
          // Each return with the line still up adds one. At the 1000th the line is masked and the
          // source is left idle until the line changes.
          if (++line.storm >= kIntxStorm) {
            line.masked = true;
            vmkint::logAppend("", VMK_LOG_URGENCY_WARNING, 0,
                              "INTx line stays asserted through its handler: interrupt storm, line masked\n");
          } else {
            // Delivered again, because a level-triggered cause the handler left in place still
            // holds the line up.
            a.pending = true;
            queueLocked(c, a);
          }
        }
      }
      // Wakes callers waiting on running, and also wakes the thread itself, which re-checks the
      // queue.
      intrCv.notify_all();
    }
  }
  // Runs at static destruction. stop is set under the lock so the wait predicate sees it, and the
  // join waits for any handler in progress.
  ~IntrThread() {
    {
      std::lock_guard<std::mutex> g(intrLock);
      stop = true;
    }
    intrCv.notify_all();
    if (thread.joinable()) thread.join();
  }
};
IntrThread intrThread;

// Requires intrLock held. It adds the cookie once, starts the delivery thread if needed and wakes
// it.
void queueLocked(vmk_IntrCookie c, Intr& in) {
  if (!in.queued) {
    in.queued = true;
    intrQueue.push_back(c);
    intrThread.ensureStarted();
    intrCv.notify_all();
  }
}

/* ---- Device accesses to host memory -------------------------------------- */

// Device accesses that found no mapping. Counted without a lock: the first
// unmapped write's address is stored by the access that counted it.
struct DmaFaultCounts {
  // Counts of device reads and writes of host memory that found no mapping, plus the address of
  // the first such write.
  std::atomic<uint64_t> unmappedWrites{0}, unmappedReads{0}, firstWriteAddr{0};
};
DmaFaultCounts dmaFaultCounts;

// The write that moves the count from 0 to 1 stores the address. The store follows the add, so a
// reader may briefly see a count of 1 with an address of 0.
void dmaFault(vmk_IOA addr, bool write) {
  if (write) {
    if (dmaFaultCounts.unmappedWrites.fetch_add(1, std::memory_order_acq_rel) == 0)
      dmaFaultCounts.firstWriteAddr.store(addr, std::memory_order_release);
  } else {
    dmaFaultCounts.unmappedReads.fetch_add(1, std::memory_order_relaxed);
  }
}

// A device access may span several pages (of one mapping or of adjacent
// ones). One that is not mapped in full moves no byte (a master abort) and is
// counted. The pages are held while the bytes move, and pages adjacent in
// host memory (one pool allocation) are copied as one run.
bool dmaCopy(vmk_IOA addr, void* buf, size_t len, bool toDevice) {
  // An empty transfer succeeds without pinning or counting anything.
  if (len == 0) return true;
  // The whole range is pinned first. If any page is unmapped, no byte moves and the access is
  // counted: as a write when the device writes host memory, as a read otherwise.
  if (!vmkint::dmaPin(addr, len)) {
    dmaFault(addr, !toDevice);
    return false;
  }
  // Saved because addr and len advance in the loop, while the unpin must cover the range that was
  // pinned.
  const vmk_IOA start = addr;
  const size_t total = len;
  auto* p = (uint8_t*)buf;
  // run and runLen describe the current stretch of host memory that is contiguous. p is the cursor
  // in the device's buffer.
  uint8_t* run = nullptr;
  size_t runLen = 0;
  // Copies one run. A device read copies host memory into the buffer, a device write copies the
  // buffer into host memory, and the cursor then advances.
  auto flush = [&] {
    if (toDevice) memcpy(p, run, runLen);
    else memcpy(run, p, runLen);
    p += runLen;
  };
  while (len > 0) {
    // Bytes up to the end of the current page. With 4096-byte pages, addr 0x1ff0 and len 64 give
    // 16 bytes and then 48.
    size_t n = std::min<size_t>(len, VMK_PAGE_SIZE - (addr & (VMK_PAGE_SIZE - 1)));
    uint8_t* host = vmkint::dmaPageHost(addr);
    // The next page's host bytes directly follow the run, so the run grows instead of being copied
    // now.
    if (run != nullptr && run + runLen == host) {
      runLen += n;
    } else {
      if (run != nullptr) flush();
      run = host;
      runLen = n;
    }
    addr += n;
    len -= n;
  }
  // The loop ran at least once, so run is set and the last run is copied here.
  flush();
  // Unpins exactly the range that was pinned, using the saved start and length.
  vmkint::dmaUnpin(start, total);
  return true;
}

// The host side attached to every plugged function. Device DMA and interrupt signals reach the
// kernel through its methods.
class StandinHost : public hostbus::Host {
 public:
  // The device reads host memory, so bytes go into the device's buffer.
  bool dmaRead(hostbus::BusAddr addr, void* dst, size_t len) override { return dmaCopy(addr, dst, len, true); }
  bool dmaWrite(hostbus::BusAddr addr, const void* src, size_t len) override {
    return dmaCopy(addr, const_cast<void*>(src), len, false);
  }
  // The valid word of a ring entry: one release store, which a driver's
  // acquire read of the word pairs with.
  bool dmaWriteRelease32(hostbus::BusAddr addr, uint32_t value) override {
    // A misaligned address or an unmapped word is counted as an unmapped write, and nothing is
    // stored.
    if ((addr & 3) != 0 || !vmkint::dmaPin(addr, 4)) {
      dmaFault(addr, true);
      return false;
    }
    // Makes the entry's earlier DMA writes visible before the valid word.
    vmkint::fenceRelease();
    // One aligned 4-byte store. The alignment check keeps it inside one page.
    __atomic_store_n(reinterpret_cast<uint32_t*>(vmkint::dmaPageHost(addr)), value, __ATOMIC_RELEASE);
    vmkint::dmaUnpin(addr, 4);
    return true;
  }
  // Only a change of level acts, and each change resets the storm count and unmasks the line. On
  // assertion, the first registered non-MSI-X source of the function is marked pending and is
  // queued if enabled. Deasserting the line does not withdraw a pending delivery.
  void setIntxLine(hostbus::Function* fn, bool asserted) override {
    std::lock_guard<std::mutex> g(intrLock);
    IntxLine& line = intxLines[fn];
    // Setting the same level again is ignored: asserting twice in a row delivers once.
    if (line.level == asserted) return;
    line.level = asserted;
    line.storm = 0;
    line.masked = false;
    if (!asserted) return;
    // Stops at the first registered INTx or MSI source in cookie order, so one assertion marks one
    // source.
    for (auto& [c, in] : intrs) {
      if (in.dev->fn != fn || in.type == VMK_PCI_INTERRUPT_TYPE_MSIX || !in.registered) continue;
      in.pending = true;
      if (in.enabled) queueLocked(c, in);
      return;
    }
  }
  // Edge signal. It marks the matching registered source pending and queues it if enabled. Two
  // raises before the handler runs give a single call. An MSI-X raise matches the source whose
  // vector equals the table index.
  void raiseInterrupt(hostbus::Function* fn, unsigned vector) override {
    std::lock_guard<std::mutex> g(intrLock);
    for (auto& [c, in] : intrs) {
      // Without MSI-X every source of the function shares its one line.
      bool match = in.type == VMK_PCI_INTERRUPT_TYPE_MSIX ? in.vector == vector : true;
      if (in.dev->fn != fn || !match || !in.registered) continue;
      in.pending = true;
      if (in.enabled) queueLocked(c, in);
      return;
    }
  }
};
StandinHost standinHost;

// The earliest registered driver still present, or null when there is none.
vmk_Driver firstDriverLocked() { return driversList.empty() ? nullptr : driversList.front(); }

// A linear search over devicesList, used to check a handle before it is used or removed. The
// caller holds devLock.
bool deviceKnownLocked(vmk_Device d) {
  for (auto* x : devicesList)
    if (x == d) return true;
  return false;
}

}  // namespace

/* ------------------------------------------------------------------------ */
/* Drivers and devices                                                       */
/* ------------------------------------------------------------------------ */

VMK_ReturnStatus vmk_DriverRegister(const vmk_DriverProps* props, vmk_Driver* driver) {
  VMK_FAULT_RETURN("vmk_DriverRegister");
  // The ops table is required; the name is copied as given.
  if (props == nullptr || driver == nullptr || props->ops == nullptr) return VMK_BAD_PARAM;
  auto* d = new vmk_DriverInt();
  d->name = props->name.string;
  d->ops = *props->ops;
  {
    std::lock_guard<std::mutex> g(devLock);
    driversList.push_back(d);
  }
  counters.drivers++;
  *driver = d;
  return VMK_OK;
}

// Collects the driver's attached devices under devLock, then quiesces and detaches each one with
// the lock released, because those calls go into the driver. Only then is the driver removed and
// deleted. An unknown handle returns VMK_INVALID_HANDLE before anything changes.
VMK_ReturnStatus vmk_DriverUnregister(vmk_Driver driver) {
  VMK_FAULT_RETURN("vmk_DriverUnregister");
  std::vector<vmk_Device> attached;
  {
    std::lock_guard<std::mutex> g(devLock);
    auto it = std::find(driversList.begin(), driversList.end(), driver);
    if (it == driversList.end()) return VMK_INVALID_HANDLE;
    for (auto* d : devicesList)
      if (d->attached && d->owner == driver) attached.push_back(d);
  }
  // The device layer takes the driver's devices away before the driver goes.
  for (auto* d : attached) {
    // Quiesce always comes before detach. Both find this driver through the device's owner.
    vmktest::quiesceDevice(d);
    vmktest::detachDevice(d);
  }
  {
    std::lock_guard<std::mutex> g(devLock);
    driversList.erase(std::find(driversList.begin(), driversList.end(), driver));
  }
  delete driver;
  counters.drivers--;
  return VMK_OK;
}

// A PCI function answers with its vmk_PCIDeviceInt in the pointer field. A logical device answers
// with the data given at its registration.
VMK_ReturnStatus vmk_DeviceGetRegistrationData(vmk_Device device, vmk_AddrCookie* data) {
  VMK_FAULT_RETURN("vmk_DeviceGetRegistrationData");
  if (device == nullptr || data == nullptr) return VMK_BAD_PARAM;
  std::lock_guard<std::mutex> g(devLock);
  if (device->pci) data->ptr = device->pci;
  else *data = device->registrationData;
  return VMK_OK;
}

// Stored under devLock. detachDevice clears the pointer field again.
VMK_ReturnStatus vmk_DeviceSetAttachedDriverData(vmk_Device device, vmk_AddrCookie data) {
  VMK_FAULT_RETURN("vmk_DeviceSetAttachedDriverData");
  if (device == nullptr) return VMK_BAD_PARAM;
  std::lock_guard<std::mutex> g(devLock);
  device->driverData = data;
  return VMK_OK;
}

VMK_ReturnStatus vmk_DeviceGetAttachedDriverData(vmk_Device device, vmk_AddrCookie* data) {
  VMK_FAULT_RETURN("vmk_DeviceGetAttachedDriverData");
  if (device == nullptr || data == nullptr) return VMK_BAD_PARAM;
  std::lock_guard<std::mutex> g(devLock);
  *data = device->driverData;
  return VMK_OK;
}

// Creates a logical device, not attached to any driver. Its owner and driver data come from the
// registering driver, and its bus address and identifier are copied by their given lengths. The
// parent is recorded but not checked.
VMK_ReturnStatus vmk_DeviceRegister(const vmk_DeviceProps* props, vmk_Device parent, vmk_Device* newDevice) {
  VMK_FAULT_RETURN("vmk_DeviceRegister");
  if (props == nullptr || newDevice == nullptr || props->deviceID == nullptr) return VMK_BAD_PARAM;
  auto* d = new vmk_DeviceInt();
  d->parent = parent;
  d->owner = props->registeringDriver;
  d->driverData = props->registeringDriverData;
  d->registrationData = props->registrationData;
  // Device ops are optional. Without them the copy stays zeroed.
  if (props->deviceOps) d->ops = *props->deviceOps;
  if (props->deviceID->busAddress)
    d->busAddress.assign(props->deviceID->busAddress, props->deviceID->busAddressLen);
  if (props->deviceID->busIdentifier)
    d->busIdentifier.assign(props->deviceID->busIdentifier, props->deviceID->busIdentifierLen);
  {
    std::lock_guard<std::mutex> g(devLock);
    devicesList.push_back(d);
  }
  counters.childDevices++;
  *newDevice = d;
  return VMK_OK;
}

// Removes only a listed logical device. A PCI function, or a handle not in devicesList, gets
// VMK_INVALID_HANDLE.
VMK_ReturnStatus vmk_DeviceUnregister(vmk_Device device) {
  VMK_FAULT_RETURN("vmk_DeviceUnregister");
  {
    std::lock_guard<std::mutex> g(devLock);
    if (!deviceKnownLocked(device) || device->pci != nullptr) return VMK_INVALID_HANDLE;
    devicesList.remove(device);
  }
  delete device;
  counters.childDevices--;
  return VMK_OK;
}

// Only the names "logical" and "pci" are found. Every call makes a new handle, so two finds need
// two releases.
VMK_ReturnStatus vmk_BusTypeFind(const vmk_Name* name, vmk_BusType* busType) {
  VMK_FAULT_RETURN("vmk_BusTypeFind");
  if (name == nullptr || busType == nullptr) return VMK_BAD_PARAM;
  if (strcmp(name->string, "logical") != 0 && strcmp(name->string, "pci") != 0) return VMK_NOT_FOUND;
  auto* b = new vmk_BusTypeInt{name->string};
  std::lock_guard<std::mutex> g(devLock);
  busTypes.insert(b);
  *busType = b;
  return VMK_OK;
}

// An erase count of 0 means the handle is unknown or already released. It is deleted only after
// being found.
VMK_ReturnStatus vmk_BusTypeRelease(vmk_BusType busType) {
  VMK_FAULT_RETURN("vmk_BusTypeRelease");
  std::lock_guard<std::mutex> g(devLock);
  if (busTypes.erase(busType) == 0) return VMK_INVALID_HANDLE;
  delete busType;
  return VMK_OK;
}

// The address text is the parent pointer printed with %p, then a colon and the port; a parent
// printed as 0x1234 with port 2 gives "0x1234:2". The copy is made with new[], so the caller
// returns it through vmk_LogicalFreeBusAddress.
VMK_ReturnStatus vmk_LogicalCreateBusAddress(vmk_Driver, vmk_Device parent, vmk_uint32 logicalPort,
                                             char** busAddress, vmk_uint32* busAddressLen) {
  VMK_FAULT_RETURN("vmk_LogicalCreateBusAddress");
  if (busAddress == nullptr || busAddressLen == nullptr) return VMK_BAD_PARAM;
  char text[64];
  // n excludes the terminating zero, so n + 1 bytes are copied and the reported length leaves the
  // zero out.
  int n = snprintf(text, sizeof text, "%p:%u", (void*)parent, logicalPort);
  auto* copy = new char[(size_t)n + 1];
  memcpy(copy, text, (size_t)n + 1);
  *busAddress = copy;
  *busAddressLen = (vmk_uint32)n;
  return VMK_OK;
}

VMK_ReturnStatus vmk_LogicalFreeBusAddress(vmk_Driver, char* busAddress) {
  // Matches the new[] in vmk_LogicalCreateBusAddress; a null pointer is accepted.
  delete[] busAddress;
  return VMK_OK;
}

/* ------------------------------------------------------------------------ */
/* PCI                                                                       */
/* ------------------------------------------------------------------------ */

VMK_ReturnStatus vmk_PCIQueryDeviceID(vmk_PCIDevice dev, vmk_PCIDeviceID* id) {
  VMK_FAULT_RETURN("vmk_PCIQueryDeviceID");
  if (dev == nullptr || id == nullptr) return VMK_BAD_PARAM;
  hostbus::Function* fn = dev->fn;
  // Each field is a 2-byte read from the function's configuration space at the standard header
  // offset.
  id->vendorID = (vmk_uint16)fn->configRead(0x00, 2);
  id->deviceID = (vmk_uint16)fn->configRead(0x02, 2);
  id->progIFRevID = (vmk_uint16)fn->configRead(0x08, 2);
  id->classCode = (vmk_uint16)fn->configRead(0x0A, 2);
  id->subVendorID = (vmk_uint16)fn->configRead(0x2C, 2);
  id->subDeviceID = (vmk_uint16)fn->configRead(0x2E, 2);
  return VMK_OK;
}

VMK_ReturnStatus vmk_PCIQueryDeviceAddr(vmk_PCIDevice dev, vmk_PCIDeviceAddr* addr) {
  VMK_FAULT_RETURN("vmk_PCIQueryDeviceAddr");
  if (dev == nullptr || addr == nullptr) return VMK_BAD_PARAM;
  // The address parts come straight from the function.
  addr->seg = dev->fn->segment();
  addr->bus = dev->fn->bus();
  addr->dev = dev->fn->device();
  addr->fn = dev->fn->function();
  return VMK_OK;
}

// The width must be 1, 2 or 4, the offset must be a multiple of the width, and the access must end
// within 4096 bytes. Width 2 at offset 4094 passes; width 4 at 4094 fails alignment; width 4 at
// 4096 fails the bound.
static bool configAccessOk(vmk_PCIConfigAccess width, vmk_uint16 offset) {
  unsigned w = (unsigned)width;
  return (w == 1 || w == 2 || w == 4) && offset % w == 0 && offset + w <= 4096;
}

VMK_ReturnStatus vmk_PCIReadConfig(vmk_ModuleID, vmk_PCIDevice dev, vmk_PCIConfigAccess width, vmk_uint16 offset,
                                   vmk_uint32* value) {
  VMK_FAULT_RETURN("vmk_PCIReadConfig");
  if (dev == nullptr || value == nullptr || !configAccessOk(width, offset)) return VMK_BAD_PARAM;
  *value = dev->fn->configRead(offset, (unsigned)width);
  return VMK_OK;
}

VMK_ReturnStatus vmk_PCIWriteConfig(vmk_ModuleID, vmk_PCIDevice dev, vmk_PCIConfigAccess width, vmk_uint16 offset,
                                    vmk_uint32 value) {
  VMK_FAULT_RETURN("vmk_PCIWriteConfig");
  if (dev == nullptr || !configAccessOk(width, offset)) return VMK_BAD_PARAM;
  dev->fn->configWrite(offset, value, (unsigned)width);
  return VMK_OK;
}

VMK_ReturnStatus vmk_PCIEnablePME(vmk_ModuleID, vmk_PCIDevice dev) {
  VMK_FAULT_RETURN("vmk_PCIEnablePME");
  if (dev == nullptr) return VMK_BAD_PARAM;
  dev->pme = true;
  return VMK_OK;
}

VMK_ReturnStatus vmk_PCIDisablePME(vmk_ModuleID, vmk_PCIDevice dev) {
  VMK_FAULT_RETURN("vmk_PCIDisablePME");
  if (dev == nullptr) return VMK_BAD_PARAM;
  dev->pme = false;
  return VMK_OK;
}

// The size is asked of the function before devLock is taken. A BAR already mapped gives
// VMK_EXISTS. The returned address lies in the inaccessible range and can be reached only through
// the MMIO accessors.
VMK_ReturnStatus vmk_PCIMapIOResource(vmk_ModuleID, vmk_PCIDevice dev, vmk_uint8 bar, void*, vmk_VA* va) {
  VMK_FAULT_RETURN("vmk_PCIMapIOResource");
  if (dev == nullptr || va == nullptr || bar >= 6) return VMK_BAD_PARAM;
  uint64_t size = dev->fn->barSize(bar);
  // A BAR of size 0 is reported as not found.
  if (size == 0) return VMK_NOT_FOUND;
  std::lock_guard<std::mutex> g(devLock);
  if (dev->bars[bar].va != 0) return VMK_EXISTS;
  vmk_VA w = reserveBarWindow(size);
  if (w == 0) return VMK_NO_ADDRESS_SPACE;
  dev->bars[bar] = BarWindow{w, size};
  // The BarRef is owned by barRefs from now on and is freed only by resetDevices after it is
  // retired.
  publishBarWindow(new BarRef{dev->fn, bar, w, size});
  counters.barMappings++;
  *va = w;
  return VMK_OK;
}

// Withdraws the window's pages and clears the device's record, so the BAR can be mapped again at a
// new address.
VMK_ReturnStatus vmk_PCIUnmapIOResource(vmk_ModuleID, vmk_PCIDevice dev, vmk_uint8 bar) {
  VMK_FAULT_RETURN("vmk_PCIUnmapIOResource");
  if (dev == nullptr || bar >= 6) return VMK_BAD_PARAM;
  std::lock_guard<std::mutex> g(devLock);
  if (dev->bars[bar].va == 0) return VMK_NOT_FOUND;
  withdrawBarWindow(dev->bars[bar].va);
  dev->bars[bar] = BarWindow{};
  counters.barMappings--;
  return VMK_OK;
}

// Reports the BAR's size. The other two fields are zero.
VMK_ReturnStatus vmk_PCIQueryIOResource(vmk_PCIDevice dev, vmk_uint8 bar, vmk_PCIResource* resource) {
  VMK_FAULT_RETURN("vmk_PCIQueryIOResource");
  if (dev == nullptr || resource == nullptr || bar >= 6) return VMK_BAD_PARAM;
  uint64_t size = dev->fn->barSize(bar);
  if (size == 0) return VMK_NOT_FOUND;
  *resource = vmk_PCIResource{0, size, 0};
  return VMK_OK;
}

// Any address that is not inside a mapped window for the whole width stops the kernel with a
// panic. Otherwise the read goes to the function's BAR at the window offset.
static uint32_t mmioRead(vmk_VA addr, unsigned width) {
  hostbus::Function* fn;
  unsigned bar;
  uint64_t off;
  if (!barLookup(addr, width, &fn, &bar, &off)) vmk_Panic("MMIO read of %u bytes at unmapped address %#lx", width, (unsigned long)addr);
  return fn->barRead(bar, off, width);
}

// Same resolution as mmioRead, but the value is passed on to the function's barWrite.
static void mmioWrite(vmk_VA addr, uint32_t value, unsigned width) {
  hostbus::Function* fn;
  unsigned bar;
  uint64_t off;
  if (!barLookup(addr, width, &fn, &bar, &off)) vmk_Panic("MMIO write of %u bytes at unmapped address %#lx", width, (unsigned long)addr);
  fn->barWrite(bar, off, value, width);
}

// The accessors narrow the 32-bit value to their width and pass that width, which barLookup checks
// against the window end.
vmk_uint8 vmk_MMIORead8(vmk_VA addr) { return (vmk_uint8)mmioRead(addr, 1); }
vmk_uint16 vmk_MMIORead16(vmk_VA addr) { return (vmk_uint16)mmioRead(addr, 2); }
vmk_uint32 vmk_MMIORead32(vmk_VA addr) { return mmioRead(addr, 4); }
void vmk_MMIOWrite8(vmk_VA addr, vmk_uint8 value) { mmioWrite(addr, value, 1); }
void vmk_MMIOWrite16(vmk_VA addr, vmk_uint16 value) { mmioWrite(addr, value, 2); }
void vmk_MMIOWrite32(vmk_VA addr, vmk_uint32 value) { mmioWrite(addr, value, 4); }

/* ------------------------------------------------------------------------ */
/* Interrupts                                                                */
/* ------------------------------------------------------------------------ */

// The enable bit of the function's MSI-X capability, as the kernel sets it
// when it hands out MSI-X vectors (the device then signals by message, not
// on its INTx line).
static void setMsixEnable(hostbus::Function* fn, bool on) {
  // Starts at the capability pointer in the configuration header.
  uint32_t p = fn->configRead(0x34, 1);
  // The walk stops on a null pointer, on a pointer of 0xFF or more, or after 48 hops, so a looping
  // list cannot spin forever. If no matching capability is found, nothing is written.
  for (int hops = 0; p != 0 && p < 0xFF && hops < 48; ++hops) {
    if (fn->configRead(p, 1) == 0x11) {
      uint32_t mc = fn->configRead(p + 2, 2);
      // Read-modify-write of the control word, so that only the enable bit changes.
      fn->configWrite(p + 2, on ? (mc | 0x8000) : (mc & ~0x8000u), 2);
      return;
    }
    // The next pointer lies in the byte after the ID.
    p = fn->configRead(p + 1, 1);
  }
}

// One allocation per function at a time. MSI-X gets min(numDesired, vectors available) cookies and
// needs at least numRequired; INTx and MSI get exactly one. With desired 8, required 2 and 4
// available, four cookies are made, with vectors 0 to 3 or indexes[0] to indexes[3]. The new
// sources are unregistered and disabled.
VMK_ReturnStatus vmk_PCIAllocIntrCookie(vmk_ModuleID, vmk_PCIDevice dev, vmk_PCIInterruptType type,
                                        vmk_uint32 numDesired, vmk_uint32 numRequired, const vmk_uint16* indexes,
                                        vmk_IntrCookie* cookies, vmk_uint32* numAllocated) {
  VMK_FAULT_RETURN("vmk_PCIAllocIntrCookie");
  // numAllocated may be null, but cookies must hold numDesired entries.
  if (dev == nullptr || cookies == nullptr || numDesired == 0 || numRequired > numDesired) return VMK_BAD_PARAM;
  // Ask the device before taking the interrupt lock: a device raises
  // interrupts under its own lock.
  unsigned avail = type == VMK_PCI_INTERRUPT_TYPE_MSIX ? dev->fn->msixVectors() : 1;
  std::unique_lock<std::mutex> lk(intrLock);
  // A second allocation fails until vmk_PCIFreeIntrCookies releases the first.
  if (!dev->cookies.empty()) return VMK_BUSY;
  vmk_uint32 n = 1;
  if (type == VMK_PCI_INTERRUPT_TYPE_MSIX) {
    if (avail == 0) return VMK_NOT_SUPPORTED;
    if (avail < numRequired) return VMK_NO_RESOURCES;
    n = std::min<vmk_uint32>(numDesired, avail);
  } else if (numRequired > 1) {
    return VMK_NO_RESOURCES;
  }
  for (vmk_uint32 i = 0; i < n; i++) {
    Intr in{};
    in.dev = dev;
    in.type = type;
    // With an index array, the vector of cookie i is indexes[i]; without one, it is i itself.
    in.vector = type == VMK_PCI_INTERRUPT_TYPE_MSIX ? (indexes ? indexes[i] : i) : 0;
    vmk_IntrCookie c = nextCookie++;
    intrs[c] = in;
    dev->cookies.push_back(c);
    cookies[i] = c;
  }
  counters.intrCookies += n;
  if (numAllocated) *numAllocated = n;
  // Released before the configuration write, for the same lock-order reason as the query above.
  lk.unlock();
  // Outside the interrupt lock: a device raises interrupts under its own lock.
  if (type == VMK_PCI_INTERRUPT_TYPE_MSIX) setMsixEnable(dev->fn, true);
  return VMK_OK;
}

// Refuses while any of the function's handlers is still registered. All cookies of one allocation
// share a type, so the front one decides whether MSI-X is switched off afterwards.
VMK_ReturnStatus vmk_PCIFreeIntrCookies(vmk_ModuleID, vmk_PCIDevice dev) {
  VMK_FAULT_RETURN("vmk_PCIFreeIntrCookies");
  if (dev == nullptr) return VMK_BAD_PARAM;
  std::unique_lock<std::mutex> lk(intrLock);
  if (dev->cookies.empty()) return VMK_NOT_FOUND;
  for (auto c : dev->cookies)
    if (intrs[c].registered) return VMK_BUSY;  // handlers must go first
  bool msix = intrs[dev->cookies.front()].type == VMK_PCI_INTERRUPT_TYPE_MSIX;
  // Entries still queued stay in intrQueue, and the delivery thread drops them once it finds no
  // entry.
  for (auto c : dev->cookies) intrs.erase(c);
  counters.intrCookies -= (long)dev->cookies.size();
  dev->cookies.clear();
  lk.unlock();
  if (msix) setMsixEnable(dev->fn, false);
  return VMK_OK;
}

// A handler is required. A new registration starts disabled and with nothing pending, so
// vmk_IntrEnable must follow before anything is delivered.
VMK_ReturnStatus vmk_IntrRegister(vmk_ModuleID, vmk_IntrCookie cookie, const vmk_IntrProps* props) {
  VMK_FAULT_RETURN("vmk_IntrRegister");
  if (props == nullptr || props->handler == nullptr) return VMK_BAD_PARAM;
  std::lock_guard<std::mutex> g(intrLock);
  auto it = intrs.find(cookie);
  if (it == intrs.end()) return VMK_INVALID_HANDLE;
  if (it->second.registered) return VMK_BUSY;
  it->second.registered = true;
  it->second.enabled = false;
  it->second.pending = false;
  it->second.props = *props;
  counters.intrRegistrations++;
  return VMK_OK;
}

// The handlerData must match the one given at registration. The call waits for a running handler
// to return, except on the delivery thread itself, where waiting for its own handler would never
// end.
VMK_ReturnStatus vmk_IntrUnregister(vmk_ModuleID, vmk_IntrCookie cookie, void* handlerData) {
  VMK_FAULT_RETURN("vmk_IntrUnregister");
  std::unique_lock<std::mutex> lk(intrLock);
  auto it = intrs.find(cookie);
  if (it == intrs.end() || !it->second.registered || it->second.props.handlerData != handlerData)
    return VMK_NOT_FOUND;
  it->second.registered = false;
  it->second.enabled = false;
  it->second.pending = false;
  // Unregistration returns only once the handler is no longer running.
  if (std::this_thread::get_id() != intrThread.thread.get_id())
    intrCv.wait(lk, [&] { return !intrs[cookie].running; });
  counters.intrRegistrations--;
  return VMK_OK;
}

// On enable, a level line that is still up becomes pending. Any pending delivery, including one
// raised while the source was disabled, is then queued.
VMK_ReturnStatus vmk_IntrEnable(vmk_IntrCookie cookie) {
  VMK_FAULT_RETURN("vmk_IntrEnable");
  std::lock_guard<std::mutex> g(intrLock);
  auto it = intrs.find(cookie);
  if (it == intrs.end() || !it->second.registered) return VMK_INVALID_HANDLE;
  it->second.enabled = true;
  if (lineUpLocked(it->second)) it->second.pending = true;   // level-triggered: still up
  if (it->second.pending) queueLocked(cookie, it->second);
  return VMK_OK;
}

// Pending deliveries are kept, and a handler already running is not waited for; vmk_IntrSync does
// that.
VMK_ReturnStatus vmk_IntrDisable(vmk_IntrCookie cookie) {
  VMK_FAULT_RETURN("vmk_IntrDisable");
  std::lock_guard<std::mutex> g(intrLock);
  auto it = intrs.find(cookie);
  if (it == intrs.end() || !it->second.registered) return VMK_INVALID_HANDLE;
  it->second.enabled = false;
  return VMK_OK;
}

// Waits until the handler is not running and no enabled delivery is queued. A queued source that
// is disabled does not hold the caller. A cookie erased while waiting ends the wait.
VMK_ReturnStatus vmk_IntrSync(vmk_IntrCookie cookie) {
  VMK_FAULT_RETURN("vmk_IntrSync");
  // Waiting for a handler is no business of the panic path.
  if (panicContext.load(std::memory_order_relaxed)) {
    panicRuleBroken("vmk_IntrSync may block in a panic context");
    return VMK_WOULD_BLOCK;
  }
  std::unique_lock<std::mutex> lk(intrLock);
  if (intrs.find(cookie) == intrs.end()) return VMK_INVALID_HANDLE;
  // On the delivery thread, waiting would block the very thread that has to finish the handler.
  if (std::this_thread::get_id() == intrThread.thread.get_id()) return VMK_OK;
  intrCv.wait(lk, [&] {
    auto it = intrs.find(cookie);
    return it == intrs.end() || (!it->second.running && !(it->second.queued && it->second.enabled));
  });
  return VMK_OK;
}

/* ------------------------------------------------------------------------ */
/* DMA engines and scatter-gather                                            */
/* ------------------------------------------------------------------------ */

struct vmk_DMAEngineInt {
  std::string name;
  // Every element's last byte must have no bits outside this mask.
  vmk_IOA mask;
  PerThreadCount mappings;  // live ones; the kernel's count is the engines' sum
};

namespace {
// Guards the engine list and dmaMappingsBase. The per-thread counts are read through the engines
// under it.
std::mutex engineLock;
std::vector<vmk_DMAEngineInt*> engines;  // engineLock; not destroyed
// The total of mapping counts at the last rebase. liveDmaMappings reports the change since then.
int64_t dmaMappingsBase = 0;              // engineLock
// Sums every engine's per-thread counts. The caller holds engineLock.
int64_t engineMappingsLocked() {
  int64_t n = 0;
  for (auto* e : engines) n += e->mappings.sum();
  return n;
}
}  // namespace

namespace vmkint {
// With 5 mappings summed at the last rebase and 7 now, this reports 2. An engine can be destroyed
// only when its count is 0, so removing it leaves the total unchanged.
int64_t liveDmaMappings() {
  std::lock_guard<std::mutex> g(engineLock);
  return engineMappingsLocked() - dmaMappingsBase;
}
void rebaseDmaMappings() {
  std::lock_guard<std::mutex> g(engineLock);
  dmaMappingsBase = engineMappingsLocked();
}
}  // namespace vmkint

// Holds the heap that arrays come from and the number of arrays still allocated. Destroying the
// handle is refused while that number is not 0.
struct vmk_SgOpsHandleInt {
  vmk_HeapID heap;
  long arrays = 0;
};

// Masks narrower than 32 bits are refused. The name and mask are copied.
VMK_ReturnStatus vmk_DMAEngineCreate(const vmk_DMAEngineProps* props, vmk_DMAEngine* engine) {
  VMK_FAULT_RETURN("vmk_DMAEngineCreate");
  if (props == nullptr || engine == nullptr || props->constraints == nullptr) return VMK_BAD_PARAM;
  if (props->constraints->addressMask < VMK_ADDRESS_MASK_32BIT) return VMK_NOT_SUPPORTED;
  auto* e = new vmk_DMAEngineInt();
  e->name = props->name.string;
  e->mask = props->constraints->addressMask;
  {
    std::lock_guard<std::mutex> g(engineLock);
    engines.push_back(e);
  }
  counters.dmaEngines++;
  *engine = e;
  return VMK_OK;
}

namespace vmkint {
// Lets other parts of the kernel apply an engine's mask.
vmk_IOA dmaEngineMask(vmk_DMAEngine engine) { return engine->mask; }
}  // namespace vmkint

// Refused with VMK_BUSY while the engine still has live mappings.
VMK_ReturnStatus vmk_DMAEngineDestroy(vmk_DMAEngine engine) {
  VMK_FAULT_RETURN("vmk_DMAEngineDestroy");
  if (engine == nullptr) return VMK_INVALID_HANDLE;
  if (engine->mappings.sum() != 0) return VMK_BUSY;
  {
    std::lock_guard<std::mutex> g(engineLock);
    std::erase(engines, engine);
  }
  delete engine;
  counters.dmaEngines--;
  return VMK_OK;
}

// Unlisted values give "unknown reason".
const char* vmk_DMAMapErrorReasonToString(vmk_DMAMapErrorReason reason) {
  switch (reason) {
    case VMK_DMA_MAP_ERROR_REASON_NONE: return "no error";
    case VMK_DMA_MAP_ERROR_REASON_ADDRESS_EXCEEDS_MASK: return "address beyond the engine's address mask";
    case VMK_DMA_MAP_ERROR_REASON_NO_RESOURCES: return "out of mapping resources";
    case VMK_DMA_MAP_ERROR_REASON_BAD_ELEMENT: return "element is not machine memory";
    case VMK_DMA_MAP_ERROR_REASON_INJECTED: return "injected failure";
  }
  return "unknown reason";
}

// The handle is built in place on the caller's heap. The last two arguments are ignored.
VMK_ReturnStatus vmk_SgCreateOpsHandle(vmk_HeapID heap, vmk_SgOpsHandle* handle, void*, void*) {
  VMK_FAULT_RETURN("vmk_SgCreateOpsHandle");
  if (heap == nullptr || handle == nullptr) return VMK_BAD_PARAM;
  // The handle lives on the caller's heap, as it would in the kernel.
  void* mem = heapAllocInternal(heap, sizeof(vmk_SgOpsHandleInt), 16);
  if (mem == nullptr) return VMK_NO_MEMORY;
  auto* h = new (mem) vmk_SgOpsHandleInt{heap, 0};
  counters.sgHandles++;
  *handle = h;
  return VMK_OK;
}

// The handle is destroyed explicitly and then freed on the heap it was built on, matching the
// placement new.
VMK_ReturnStatus vmk_SgDestroyOpsHandle(vmk_SgOpsHandle handle) {
  VMK_FAULT_RETURN("vmk_SgDestroyOpsHandle");
  if (handle == nullptr) return VMK_INVALID_HANDLE;
  if (handle->arrays != 0) return VMK_BUSY;
  vmk_HeapID heap = handle->heap;
  handle->~vmk_SgOpsHandleInt();
  vmk_HeapFree(heap, handle);
  counters.sgHandles--;
  return VMK_OK;
}

// Walks the range page by page, translating each piece to a machine address and merging pieces
// whose machine addresses follow on. With 4096-byte pages, 6000 bytes starting at page offset
// 0x100 give pieces of 3840 and 2160 bytes, which become one 6000-byte element if the second
// page's machine address follows the first piece's end.
VMK_ReturnStatus vmk_SgAllocWithInit(vmk_SgOpsHandle handle, vmk_SgArray** sg, vmk_VA va, vmk_ByteCount length) {
  VMK_FAULT_RETURN("vmk_SgAllocWithInit");
  if (handle == nullptr || sg == nullptr || length == 0) return VMK_BAD_PARAM;
  // One element per machine-contiguous run of the range.
  std::vector<vmk_SgElem> elems;
  vmk_ByteCount done = 0;
  while (done < length) {
    vmk_VA cur = va + done;
    vmk_ByteCount inPage = VMK_PAGE_SIZE - (cur & (VMK_PAGE_SIZE - 1));
    vmk_ByteCount n = std::min<vmk_ByteCount>(inPage, length - done);
    vmk_MA ma;
    // A piece with no translation fails the whole call with VMK_BAD_PARAM before anything is
    // allocated.
    if (!vaToMachine(cur, n, &ma)) return VMK_BAD_PARAM;
    if (!elems.empty() && elems.back().addr + elems.back().length == ma)
      elems.back().length += (vmk_uint32)n;
    else
      elems.push_back(vmk_SgElem{ma, (vmk_uint32)n, 0});
    done += n;
  }
  // The array holds one element inline, so only the remaining elements are added. A length above 0
  // guarantees at least one element.
  size_t bytes = sizeof(vmk_SgArray) + (elems.size() - 1) * sizeof(vmk_SgElem);
  auto* a = (vmk_SgArray*)heapAllocInternal(handle->heap, bytes, 16);
  if (a == nullptr) return VMK_NO_MEMORY;
  a->maxElems = a->numElems = (vmk_uint32)elems.size();
  memcpy(a->elem, elems.data(), elems.size() * sizeof(vmk_SgElem));
  // Counted on the handle, so that vmk_SgDestroyOpsHandle can refuse while arrays remain.
  handle->arrays++;
  counters.sgArrays++;
  *sg = a;
  return VMK_OK;
}

VMK_ReturnStatus vmk_SgFree(vmk_SgOpsHandle handle, vmk_SgArray* sg) {
  VMK_FAULT_RETURN("vmk_SgFree");
  if (handle == nullptr || sg == nullptr) return VMK_BAD_PARAM;
  // Frees the array on the handle's heap and lowers the handle's array count.
  vmk_HeapFree(handle->heap, sg);
  handle->arrays--;
  counters.sgArrays--;
  return VMK_OK;
}

// Rejects an empty element, and one whose last byte has bits outside the mask, as exceeding the
// mask. With mask 0xFFFFFFFF, addr 0xFFFFF000 and length 0x2000, the last byte is 0x100000FFF and
// is rejected. Otherwise the range's mapping counts are raised, and the failure kinds become error
// reasons.
static inline __attribute__((always_inline)) VMK_ReturnStatus mapOne(vmk_DMAEngine engine, const vmk_SgElem& e,
                                                                      CallBlock* b, vmk_DMAMapErrorReason* why) {
  if (e.length == 0 || ((e.addr + e.length - 1) & ~engine->mask) != 0) {
    *why = VMK_DMA_MAP_ERROR_REASON_ADDRESS_EXCEEDS_MASK;
    return VMK_FAILURE;
  }
  // Bus address = machine address: the mapping is the pages' count of
  // mappings going up.
  switch (dmaMapRange(e.addr, e.length, b)) {
    case DmaMapResult::Ok: return VMK_OK;
    case DmaMapResult::NotMemory: *why = VMK_DMA_MAP_ERROR_REASON_BAD_ELEMENT; break;
    case DmaMapResult::TooMany: *why = VMK_DMA_MAP_ERROR_REASON_NO_RESOURCES; break;
  }
  return VMK_FAILURE;
}

// An injected fault returns its status with the injected reason. Otherwise each element is mapped
// in order, and the returned array is the input itself. The engine counts one mapping per array,
// not per element.
VMK_ReturnStatus vmk_DMAMapSg(vmk_DMAEngine engine, vmk_DMADirection, vmk_SgOpsHandle handle, vmk_SgArray* in,
                              vmk_SgArray** out, vmk_DMAMapErrorInfo* err) {
  VMK_FAULT_POINT("vmk_DMAMapSg");
  if (err) *err = vmk_DMAMapErrorInfo{VMK_DMA_MAP_ERROR_REASON_NONE, 0};
  if (vmk_faultStatus_ != VMK_OK) {
    if (err) err->error = VMK_DMA_MAP_ERROR_REASON_INJECTED;
    return vmk_faultStatus_;
  }
  if (engine == nullptr || handle == nullptr || in == nullptr || out == nullptr) return VMK_BAD_PARAM;
  CallBlock* b = threadBlock();
  for (vmk_uint32 i = 0; i < in->numElems; i++) {
    vmk_DMAMapErrorReason why = VMK_DMA_MAP_ERROR_REASON_NONE;
    if (mapOne(engine, in->elem[i], b, &why) != VMK_OK) {
      // Undoes the elements already mapped, so a failure leaves nothing mapped, and reports the
      // index of the failing element.
      for (vmk_uint32 j = 0; j < i; j++) dmaUnmapRange(in->elem[j].addr, in->elem[j].length, b);
      if (err) *err = vmk_DMAMapErrorInfo{why, i};
      return VMK_FAILURE;
    }
  }
  engine->mappings.add(b, 1);
  *out = in;  // bus address = machine address: the array is its own mapping
  return VMK_OK;
}

// On a failed element, the elements already unmapped are mapped again, so the array stays mapped
// as a whole and the engine's count is unchanged.
VMK_ReturnStatus vmk_DMAUnmapSg(vmk_DMAEngine engine, vmk_DMADirection, vmk_SgOpsHandle, vmk_SgArray* sg) {
  VMK_FAULT_RETURN("vmk_DMAUnmapSg");
  if (engine == nullptr || sg == nullptr) return VMK_BAD_PARAM;
  CallBlock* b = threadBlock();
  for (vmk_uint32 i = 0; i < sg->numElems; i++) {
    if (!dmaUnmapRange(sg->elem[i].addr, sg->elem[i].length, b)) {
      for (vmk_uint32 j = 0; j < i; j++) dmaMapRange(sg->elem[j].addr, sg->elem[j].length, b);
      return VMK_NOT_FOUND;
    }
  }
  engine->mappings.add(b, -1);
  return VMK_OK;
}

namespace {
// An element mapped or unmapped in any case the fast paths below leave out.
__attribute__((noinline)) VMK_ReturnStatus mapElemGeneral(vmk_DMAEngine engine, const vmk_SgElem* in,
                                                          vmk_SgElem* out, vmk_DMAMapErrorInfo* err, CallBlock* b) {
  // The error is reset first, so a caller sees no reason after a success.
  if (err) *err = vmk_DMAMapErrorInfo{VMK_DMA_MAP_ERROR_REASON_NONE, 0};
  if (engine == nullptr || in == nullptr || out == nullptr) return VMK_BAD_PARAM;
  vmk_DMAMapErrorReason why = VMK_DMA_MAP_ERROR_REASON_NONE;
  // Goes through dmaMapRange, which takes any element the engine reaches, including one that spans
  // pages.
  if (mapOne(engine, *in, b, &why) != VMK_OK) {
    if (err) err->error = why;
    return VMK_FAILURE;
  }
  *out = *in;
  engine->mappings.add(b, 1);
  return VMK_OK;
}

__attribute__((noinline)) VMK_ReturnStatus unmapElemGeneral(vmk_DMAEngine engine, const vmk_SgElem* mapped,
                                                            CallBlock* b) {
  if (engine == nullptr || mapped == nullptr) return VMK_BAD_PARAM;
  if (!dmaUnmapRange(mapped->addr, mapped->length, b)) return VMK_NOT_FOUND;
  engine->mappings.add(b, -1);
  return VMK_OK;
}

// The common case of a driver's fragment: within one page the engine
// reaches, mapped and unmapped by the thread that owns the page's count.
inline __attribute__((always_inline)) PageEntry* ownPage(vmk_DMAEngine engine, const vmk_SgElem* el, CallBlock* b,
                                                         uint64_t* own) {
  // The fast path needs a call block with a page tag. Anything else falls back to the general
  // path.
  if (engine == nullptr || el == nullptr || b == nullptr || b->pageTag == 0) [[unlikely]] return nullptr;
  const vmk_IOA addr = el->addr;
  const uint64_t len = el->length;
  // The element must be non-empty, within the mask and inside one page. With 4096-byte pages,
  // offset 0xF00 and length 0x200 end at 0x1100, past 0x1000, and take the general path.
  if (len == 0 || ((addr + len - 1) & ~engine->mask) != 0 || (addr & (VMK_PAGE_SIZE - 1)) + len > VMK_PAGE_SIZE)
      [[unlikely]]
    return nullptr;
  PageEntry* e = pageEntry(addr / VMK_PAGE_SIZE);
  if (e == nullptr) [[unlikely]] return nullptr;
  *own = e->own.load(std::memory_order_relaxed);
  return *own >> kPageTagShift == b->pageTag ? e : nullptr;
}

inline __attribute__((always_inline)) VMK_ReturnStatus mapElem(vmk_DMAEngine engine, const vmk_SgElem* in,
                                                               vmk_SgElem* out, vmk_DMAMapErrorInfo* err,
                                                               CallBlock* b) {
  uint64_t v;
  PageEntry* e = ownPage(engine, in, b, &v);
  // The page must be backed by host memory, and its own count plus shared count must stay below
  // kMaxPageMappings.
  if (e != nullptr && out != nullptr && e->host.load(std::memory_order_acquire) != 0 &&
      (int64_t)(v & kPageOwnCount) + e->shared.load(std::memory_order_relaxed) < kMaxPageMappings) [[likely]] {
    // A plain load and store of the own word, with no read-modify-write, which the tag match above
    // limits to the owning thread.
    e->own.store(v + 1, std::memory_order_release);
    *out = *in;
    if (err) *err = vmk_DMAMapErrorInfo{VMK_DMA_MAP_ERROR_REASON_NONE, 0};
    engine->mappings.add(b, 1);
    return VMK_OK;
  }
  // Every other case, such as a page of another thread, a spanning element or a full count, goes
  // through mapOne.
  return mapElemGeneral(engine, in, out, err, b);
}

inline __attribute__((always_inline)) VMK_ReturnStatus unmapElem(vmk_DMAEngine engine, const vmk_SgElem* mapped,
                                                                 CallBlock* b) {
  uint64_t v;
  PageEntry* e = ownPage(engine, mapped, b, &v);
  // Unmaps on the fast path only when this thread's count is above 0 and the page's total is still
  // positive. Otherwise the general path decides.
  if (e != nullptr && (v & kPageOwnCount) != 0 &&
      (int64_t)(v & kPageOwnCount) + e->shared.load(std::memory_order_relaxed) > 0) [[likely]] {
    e->own.store(v - 1, std::memory_order_release);
    engine->mappings.add(b, -1);
    return VMK_OK;
  }
  return unmapElemGeneral(engine, mapped, b);
}

// Taken when the fault site is not quiet. An injected fault returns its status with the injected
// reason; otherwise it runs the fast map path.
__attribute__((noinline)) VMK_ReturnStatus mapElemChecked(vmk_DMAEngine engine, const vmk_SgElem* in, vmk_SgElem* out,
                                                          vmk_DMAMapErrorInfo* err) {
  VMK_FAULT_POINT_IN_BLOCK("vmk_DMAMapElem");
  if (vmk_faultStatus_ != VMK_OK) {
    if (err) *err = vmk_DMAMapErrorInfo{VMK_DMA_MAP_ERROR_REASON_INJECTED, 0};
    return vmk_faultStatus_;
  }
  return mapElem(engine, in, out, err, vmk_block_);
}

__attribute__((noinline)) VMK_ReturnStatus unmapElemChecked(vmk_DMAEngine engine, const vmk_SgElem* mapped) {
  VMK_FAULT_POINT_IN_BLOCK("vmk_DMAUnmapElem");
  if (vmk_faultStatus_ != VMK_OK) return vmk_faultStatus_;
  return unmapElem(engine, mapped, vmk_block_);
}

// The map and unmap entry points check these sites to choose between the checked path and the
// inline path.
VMK_HOT_SITE(mapElemSite, "vmk_DMAMapElem");
VMK_HOT_SITE(unmapElemSite, "vmk_DMAUnmapElem");
}  // namespace

// With a quiet fault site, the map runs inline on the calling thread's call block; otherwise it
// goes through the checked path. The direction and the Bool argument are not used.
VMK_ReturnStatus vmk_DMAMapElem(vmk_DMAEngine engine, vmk_DMADirection, const vmk_SgElem* in, vmk_Bool, vmk_SgElem* out,
                                vmk_DMAMapErrorInfo* err) {
  CallBlock* b = tlsCallBlock;
  if (!faultQuiet(mapElemSite, b)) [[unlikely]]
    return mapElemChecked(engine, in, out, err);
  return mapElem(engine, in, out, err, b);
}

VMK_ReturnStatus vmk_DMAUnmapElem(vmk_DMAEngine engine, vmk_DMADirection, const vmk_SgElem* mapped) {
  CallBlock* b = tlsCallBlock;
  if (!faultQuiet(unmapElemSite, b)) [[unlikely]]
    return unmapElemChecked(engine, mapped);
  return unmapElem(engine, mapped, b);
}

/* ------------------------------------------------------------------------ */
/* Test controls of the device layer                                         */
/* ------------------------------------------------------------------------ */

namespace vmkint {
// Clears the DMA fault counts and unplugs every PCI function with devLock released, because
// unplugging takes that lock and calls into drivers. It then frees the retired BAR refs. Refs
// still published stay in barRefs.
void resetDevices() {
  vmktest::clearDmaFaults();
  // Plugged functions are pulled out; objects the driver still holds are
  // left for the accounting to report.
  std::vector<vmk_Device> pci;
  {
    std::lock_guard<std::mutex> g(devLock);
    for (auto* d : devicesList)
      if (d->pci) pci.push_back(d);
  }
  for (auto* d : pci) vmktest::unplugPciFunction(d);
  std::lock_guard<std::mutex> g(devLock);
  // Removes and deletes only retired refs; the others are kept.
  std::erase_if(barRefs(), [](BarRef* r) {
    if (!r->retired) return false;
    delete r;
    return true;
  });
}
}  // namespace vmkint

namespace vmktest {

// The host object that every plugged function is attached to.
hostbus::Host* host() { return &standinHost; }

// Uses the kernel's page mapping counts and accepts ranges covered by several adjacent mappings.
bool dmaMapped(uint64_t busAddr, uint64_t len) {
  // Every page must be covered, possibly by adjacent mappings.
  return vmkint::dmaRangeMapped(busAddr, len);
}

// Three separate loads, so the values may mix counts from before and after a concurrent fault.
DmaFaults dmaFaults() {
  DmaFaults f;
  f.unmappedWrites = dmaFaultCounts.unmappedWrites.load(std::memory_order_acquire);
  f.unmappedReads = dmaFaultCounts.unmappedReads.load(std::memory_order_acquire);
  f.firstWriteAddr = dmaFaultCounts.firstWriteAddr.load(std::memory_order_acquire);
  return f;
}

void clearDmaFaults() {
  dmaFaultCounts.unmappedWrites.store(0, std::memory_order_release);
  dmaFaultCounts.unmappedReads.store(0, std::memory_order_release);
  dmaFaultCounts.firstWriteAddr.store(0, std::memory_order_release);
}

// Builds the PCI object and its device, lists the device, and only then attaches the host, so the
// function can do DMA and raise interrupts. No driver is attached here.
vmk_Device plugPciFunction(hostbus::Function* fn) {
  auto* pci = new vmk_PCIDeviceInt();
  auto* d = new vmk_DeviceInt();
  pci->fn = fn;
  pci->device = d;
  d->pci = pci;
  {
    std::lock_guard<std::mutex> g(devLock);
    devicesList.push_back(d);
  }
  fn->attachHost(&standinHost);
  return d;
}

// Does nothing for an unlisted device or a logical device. An attached driver is quiesced and
// detached first, with devLock released. Then the device is delisted, its windows are withdrawn,
// its interrupt state is dropped and the host is detached before both objects are deleted.
void unplugPciFunction(vmk_Device device) {
  {
    std::lock_guard<std::mutex> g(devLock);
    if (!deviceKnownLocked(device) || device->pci == nullptr) return;
  }
  if (device->attached) {
    quiesceDevice(device);
    detachDevice(device);
  }
  {
    std::lock_guard<std::mutex> g(devLock);
    devicesList.remove(device);
    // Windows and vectors a driver forgot stay counted, but can no longer
    // lead to a function that is gone.
    for (auto& w : device->pci->bars)
      if (w.va) withdrawBarWindow(w.va);
  }
  {
    std::lock_guard<std::mutex> g(intrLock);
    // Queued entries are removed along with the sources, so the delivery thread finds none of
    // them.
    for (auto c : device->pci->cookies) {
      intrs.erase(c);
      intrQueue.erase(std::remove(intrQueue.begin(), intrQueue.end(), c), intrQueue.end());
    }
    // The function's INTx line record goes too, so a function plugged later starts with the line
    // down.
    intxLines.erase(device->pci->fn);
  }
  // Detached after the interrupt state is gone, so no signal from the function reaches a removed
  // source.
  device->pci->fn->detachHost();
  delete device->pci;
  delete device;
}

static vmk_Driver driverFor(vmk_Device device) {
  std::lock_guard<std::mutex> g(devLock);
  // Uses the device's owner, or the first registered driver when it has none.
  return device->owner ? device->owner : firstDriverLocked();
}

// Returns VMK_NOT_FOUND when no driver exists or the device is already attached. The driver's
// attach runs with devLock released, and the device is marked attached and owned only when it
// returns VMK_OK.
VMK_ReturnStatus attachDevice(vmk_Device device) {
  vmk_Driver drv = driverFor(device);
  if (drv == nullptr || device->attached) return VMK_NOT_FOUND;
  VMK_ReturnStatus s = drv->ops.attachDevice(device);
  if (s == VMK_OK) {
    std::lock_guard<std::mutex> g(devLock);
    device->attached = true;
    device->owner = drv;
    counters.attachedDevices++;
  }
  return s;
}

// Builds scan, start and quiesce. Each requires an attached device and returns the driver's
// status.
#define VMK_DEVICE_OP(fn, op)                                      \
  VMK_ReturnStatus fn(vmk_Device device) {                         \
    vmk_Driver drv = driverFor(device);                            \
    if (drv == nullptr || !device->attached) return VMK_NOT_FOUND; \
    return drv->ops.op(device);                                    \
  }
VMK_DEVICE_OP(scanDevice, scanDevice)
VMK_DEVICE_OP(startDevice, startDevice)
VMK_DEVICE_OP(quiesceDevice, quiesceDevice)

VMK_ReturnStatus detachDevice(vmk_Device device) {
  // Whatever the driver's detach returns, the device ends up unattached, without an owner or
  // driver data, and the driver's status is passed back.
  vmk_Driver drv = driverFor(device);
  if (drv == nullptr || !device->attached) return VMK_NOT_FOUND;
  VMK_ReturnStatus s = drv->ops.detachDevice(device);
  std::lock_guard<std::mutex> g(devLock);
  device->attached = false;
  device->owner = nullptr;
  device->driverData.ptr = nullptr;
  counters.attachedDevices--;
  return s;
}

// The driver's forget op is optional, and a device without a driver is ignored.
void forgetDevice(vmk_Device device) {
  vmk_Driver drv = driverFor(device);
  if (drv != nullptr && drv->ops.forgetDevice) drv->ops.forgetDevice(device);
}

// Returns 0 for an unknown cookie, and also for a source that has not been delivered yet.
unsigned interruptDeliveries(vmk_IntrCookie cookie) {
  std::lock_guard<std::mutex> g(intrLock);
  auto it = intrs.find(cookie);
  return it == intrs.end() ? 0 : it->second.delivered;
}

// An unknown or unregistered cookie gives an empty string.
std::string interruptName(vmk_IntrCookie cookie) {
  std::lock_guard<std::mutex> g(intrLock);
  auto it = intrs.find(cookie);
  if (it == intrs.end() || !it->second.registered) return "";
  return it->second.props.deviceName.string;
}

// Logical devices only. A null parent lists the top-level logical devices.
std::vector<vmk_Device> childDevices(vmk_Device parent) {
  std::lock_guard<std::mutex> g(devLock);
  std::vector<vmk_Device> out;
  for (auto* d : devicesList)
    if (d->parent == parent && d->pci == nullptr) out.push_back(d);
  return out;
}

// Same answer as vmk_DeviceGetRegistrationData, without the argument checks.
vmk_AddrCookie deviceRegistrationData(vmk_Device device) {
  std::lock_guard<std::mutex> g(devLock);
  vmk_AddrCookie c{};
  if (device->pci) c.ptr = device->pci;
  else c = device->registrationData;
  return c;
}

// The remove op is read under devLock and called after the lock is released. An unlisted device
// gives VMK_NOT_FOUND, and one without the op gives VMK_NOT_SUPPORTED.
VMK_ReturnStatus removeDevice(vmk_Device device) {
  VMK_ReturnStatus (*remove)(vmk_Device) = nullptr;
  {
    std::lock_guard<std::mutex> g(devLock);
    if (!deviceKnownLocked(device)) return VMK_NOT_FOUND;
    remove = device->ops.removeDevice;
  }
  return remove ? remove(device) : VMK_NOT_SUPPORTED;
}

}  // namespace vmktest

/* ---- PCI objects of SR-IOV virtual functions (sriov.cpp) ----------------- */

namespace vmknet {

// Value-initialized, so the function and device pointers are null. The object is not listed
// anywhere in this file.
vmk_PCIDevice newVfPciDevice() { return new vmk_PCIDeviceInt{}; }

void deleteVfPciDevice(vmk_PCIDevice vf) { delete vf; }

// Returns the driver data of the physical function's device only while that device is still
// listed. Otherwise it returns a zeroed cookie.
vmk_AddrCookie pfDriverData(vmk_PCIDevice pf) {
  std::lock_guard<std::mutex> g(devLock);
  vmk_AddrCookie c{};
  if (pf != nullptr && pf->device != nullptr && deviceKnownLocked(pf->device)) c = pf->device->driverData;
  return c;
}

}  // namespace vmknet
