// The device side of the emulated adapter: PCI functions, registers, the
// mailbox and MCC transports, completion and event queues, interrupts.
#include "adapter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>

#include "fw_state.h"
#include "wire.h"

namespace adapter {

using namespace wire;

namespace {

// BAR roles per generation.
enum class Role { None, Csr, Doorbell, PciCfg };

// Pivard returns at once, so its only BAR is BAR 0 as the doorbell BAR. The other generations fall
// through to the shared layout of BAR 2 for CSRs and BAR 4 for doorbells, with the PCI
// configuration BAR at 1 on KS2 and at 0 on KS3 and Veskarn. For example, on KS2, BAR 0 gets None.
Role barRole(Gen g, unsigned bar) {
  switch (g) {
    case Gen::Pivard: return bar == 0 ? Role::Doorbell : Role::None;
    case Gen::KS2:
      if (bar == 1) return Role::PciCfg;
      break;
    case Gen::KS3:
    case Gen::Veskarn:
      if (bar == 0) return Role::PciCfg;
      break;
  }
  if (bar == 2) return Role::Csr;
  if (bar == 4) return Role::Doorbell;
  return Role::None;
}

// A size of 0 marks a BAR as absent. barSize reports it, initConfig programs no base for it,
// cfgWrite ignores writes to its base register, and validAccess refuses every access to it.
uint64_t roleSize(Role r) {
  switch (r) {
    case Role::Csr: return 0x20000;
    case Role::Doorbell: return 0x10000;
    case Role::PciCfg: return 0x2000;
    case Role::None: return 0;
  }
  return 0;
}

// kDbTx and kDbTxVeskarn both reach the transmit path in recordOnly, doorbellWrite and serve on
// any generation. The kPiv* offsets mean something only on Pivard: regRead and registerWrite test
// the generation before they use them.
constexpr uint32_t kDbTx = 0x60;
constexpr uint32_t kDbTxVeskarn = 0x200;   // the offset Veskarn firmware hands out
constexpr uint32_t kDbRx = 0x100;
constexpr uint32_t kDbEqCq = 0x120;
constexpr uint32_t kDbMcc = 0x140;
constexpr uint32_t kDbMbox = 0x160;
constexpr uint32_t kPivStatus = 0x404;
constexpr uint32_t kPivControl = 0x408;
constexpr uint32_t kPivErr1 = 0x40C;
constexpr uint32_t kPivErr2 = 0x410;
constexpr uint32_t kPivPhysCtl = 0x414;

// kComplValid is left out of an entry that the firmware marks malformed. kComplDone is set on
// every mailbox and MCC completion. kComplAsync only marks the events that postAsync writes.
constexpr uint32_t kComplValid = 1u << 31;
constexpr uint32_t kComplAsync = 1u << 30;
constexpr uint32_t kComplDone = 1u << 28;

// Configuration-space layout of every function.
constexpr uint32_t kCapPm = 0x40;
// The capability chain runs PM at 0x40, then MSI-X at 0x50, then PCI Express at 0xC0, or at 0x94
// on Pivard. cfgWrite lets the host write only PMCSR (PM+4..+8) and the MSI-X message control word
// (MSI-X+2..+4).
constexpr uint32_t kCapMsix = 0x50;
constexpr uint32_t kCapPcieKs = 0xC0;
constexpr uint32_t kCapPciePivard = 0x94;

}  // namespace

// Only the firmware part comes from engineDefaults. Every other field keeps the default of an
// AdapterConfig built with no arguments.
AdapterConfig adapterDefaults(Gen g, unsigned functions) {
  AdapterConfig c;
  c.fw = engineDefaults(g, functions);
  return c;
}

// ---- async event encoders ----

AsyncEvent linkStateEvent(uint8_t port, bool up, bool logical, uint8_t speed_code,
                          uint8_t down_reason, uint16_t qos_speed) {
  // Byte 1 packs link-up in bit 0 and logical in bit 1; up=true, logical=false gives 1.
  // injectAsyncEvent decodes this same layout back into the engine's PortState.
  AsyncEvent e;
  e.code = 1;
  e.data[0] = port;
  e.data[1] = static_cast<uint8_t>((up ? 1 : 0) | (logical ? 2 : 0));
  e.data[3] = speed_code;
  e.data[5] = down_reason;
  put16(e.data, 6, qos_speed);
  return e;
}
// injectAsyncEvent copies bytes 6..7 into that port's qos_speed, so the firmware's view agrees
// with the event.
AsyncEvent qosSpeedEvent(uint8_t port, uint16_t speed_10mbps) {
  AsyncEvent e;
  e.code = 5;
  e.type = 1;
  e.data[0] = port;
  put16(e.data, 6, speed_10mbps);
  return e;
}
// Code 5 with type 2. The engine's state is not updated for it; it only goes out to the MCC
// queues.
AsyncEvent priorityEvent(uint8_t bitmap, uint8_t recommended, bool valid) {
  AsyncEvent e;
  e.code = 5;
  e.type = 2;
  e.data[1] = bitmap;
  e.data[2] = recommended;
  e.data[3] = valid ? 1 : 0;
  return e;
}
AsyncEvent pvidEvent(bool enabled, uint16_t pvid) {
  AsyncEvent e;
  e.code = 5;
  e.type = 3;
  e.data[0] = enabled ? 1 : 0;
  put16(e.data, 2, pvid);
  return e;
}
// When enabled, the enable flag is stored as the value 0x4 in byte 0, not as 1.
AsyncEvent os2bmcEvent(bool enable, uint16_t filter_mask) {
  AsyncEvent e;
  e.code = 5;
  e.type = 5;
  e.data[0] = enable ? 0x4 : 0;
  put16(e.data, 4, filter_mask);
  return e;
}
AsyncEvent debugDataEvent(uint32_t w0, uint32_t w1, uint32_t w2) {
  AsyncEvent e;
  e.code = 5;
  e.type = 6;
  put32(e.data, 0, w0);
  put32(e.data, 4, w1);
  put32(e.data, 8, w2);
  return e;
}
AsyncEvent qnqEvent(bool valid, uint16_t vlan) {
  AsyncEvent e;
  e.code = 6;
  e.type = 1;
  e.data[0] = valid ? 1 : 0;
  put16(e.data, 2, vlan);
  return e;
}
// injectAsyncEvent reads byte p of each word for port p. For example, word0 = 0x0201 gives port 0
// transceiver state 1 and port 1 state 2.
AsyncEvent transceiverEvent(uint32_t word0, uint32_t word1) {
  AsyncEvent e;
  e.code = 17;
  e.type = 9;
  put32(e.data, 0, word0);
  put32(e.data, 4, word1);
  return e;
}

// ---- one PCI function ----

class Adapter::Fn final : public hostbus::Function, public Dma {
 public:
  // Built by the Adapter constructor after cfg_ has its final values (the engine's config and the
  // clamp on the vector count), because initConfig reads them.
  Fn(Adapter* a, unsigned idx) : a_(a), idx_(idx) { initConfig(); }

  uint16_t segment() const override { return a_->cfg_.segment; }
  uint8_t bus() const override { return a_->cfg_.bus; }
  uint8_t device() const override { return a_->cfg_.device; }
  uint8_t function() const override { return static_cast<uint8_t>(idx_); }

  // Config space is read under the device lock. Adapter::configWord also reaches the device
  // through this method.
  uint32_t configRead(uint32_t offset, unsigned width) override {
    std::lock_guard<std::mutex> g(a_->mu_);
    return cfgRead(offset, width);
  }
  void configWrite(uint32_t offset, uint32_t value, unsigned width) override {
    std::lock_guard<std::mutex> g(a_->mu_);
    cfgWrite(offset, value, width);
  }
  // No lock is taken: the size depends only on the generation, which stays fixed for the adapter's
  // lifetime.
  uint64_t barSize(unsigned bar) const override {
    return bar < 6 ? roleSize(barRole(a_->gen(), bar)) : 0;
  }
  // A missing slot or a refused access reads as all ones of the access width, so width 2 gives
  // 0xFFFF. Otherwise the aligned word is read and shifted. For example, offset 0x162 with width 2
  // reads the word at 0x160 and shifts it right by 16.
  uint32_t barRead(unsigned bar, uint64_t offset, unsigned width) override {
    std::lock_guard<std::mutex> g(a_->mu_);
    if (slot_gone_ || !validAccess(bar, offset, width)) return ones(width);
    uint32_t word = regRead(barRole(a_->gen(), bar), static_cast<uint32_t>(offset & ~3ull));
    unsigned shift = 8 * static_cast<unsigned>(offset & 3);
    return (word >> shift) & mask(width);
  }
  void barWrite(unsigned bar, uint64_t offset, uint32_t value, unsigned width) override {
    // This check runs before the lock is taken. The acquire load pairs with the release stores in
    // setRecordOnlyDoorbells, so the CQ list written before them is visible here.
    if (record_only_.load(std::memory_order_acquire) && recordOnly(bar, offset, value, width)) return;
    std::unique_lock<std::mutex> lk(a_->mu_);
    barWriteLocked(bar, offset, value, width);
    a_->flushOutbox(lk);   // frames a sync-mode transmit sent to another adapter
  }
  // Narrow writes take the register's current value from regPeek rather than regRead. A read would
  // have side effects here: it would disarm the window, count down the POST reads or use up a dump
  // busy read. For example, width 1 at offset 0x5D gives shift 8 and merge mask 0xFF00.
  void barWriteLocked(unsigned bar, uint64_t offset, uint32_t value, unsigned width) {
    if (slot_gone_ || !validAccess(bar, offset, width)) return;
    Role r = barRole(a_->gen(), bar);
    uint32_t off = static_cast<uint32_t>(offset & ~3ull);
    if (width != 4) {
      // Narrow writes merge into the register's other bytes.
      unsigned shift = 8 * static_cast<unsigned>(offset & 3);
      uint32_t cur = regPeek(r, off);
      uint32_t m = mask(width) << shift;
      value = (cur & ~m) | ((value << shift) & m);
    }
    regWrite(r, off, value);
  }
  unsigned msixVectors() const override { return a_->cfg_.msix_vectors; }
  void attachHost(hostbus::Host* host) override {
    std::lock_guard<std::mutex> g(a_->mu_);
    host_ = host;
  }
  // Dropping the pending doorbells also releases their command hold. Clearing mbox_busy_ makes the
  // mailbox read ready again. The INTx level is forgotten without telling the host, since the host
  // is going away.
  void detachHost() override {
    std::lock_guard<std::mutex> g(a_->mu_);
    // Doorbells still queued for this function die with the link.
    a_->dropPending(static_cast<int>(idx_));
    mbox_busy_ = false;
    intx_level_ = false;
    host_ = nullptr;
  }

  // Dma (the firmware's view of host memory), device lock held.
  bool read(uint64_t addr, void* dst, size_t len) override {
    // A read fails when there is no host, when bus mastering is off (bit 2 of the command
    // register), or when the host refuses it. The destination is then filled with 0xFF, so a
    // caller that ignores the result sees all ones, and dropped_dma is counted.
    if (host_ == nullptr || !busMaster() || !host_->dmaRead(addr, dst, len)) {
      std::memset(dst, 0xFF, len);
      ++ctr_.dropped_dma;
      return false;
    }
    return true;
  }
  // A write fails under the same conditions as read; then nothing reaches host memory and
  // dropped_dma grows.
  bool write(uint64_t addr, const void* src, size_t len) override {
    if (host_ == nullptr || !busMaster() || !host_->dmaWrite(addr, src, len)) {
      ++ctr_.dropped_dma;
      return false;
    }
    return true;
  }

  // Record-only doorbells: the data-path doorbells are counted without the
  // device lock and go no further, so a measurement of the host's side sees
  // the write and nothing of the device's work.
  bool recordOnly(unsigned bar, uint64_t offset, uint32_t value, unsigned width) {
    // Only 4-byte writes to the doorbell BAR are candidates. An EQ/CQ doorbell is recorded only
    // when bit 10 is clear (a CQ) and its id is in rec_cqs_. Every other write returns false and
    // takes the normal locked path.
    if (bar >= 6 || width != 4 || barRole(a_->gen(), bar) != Role::Doorbell) return false;
    std::atomic<uint64_t>* n;
    std::atomic<uint32_t>* last;
    if (offset == kDbTx || offset == kDbTxVeskarn) {
      n = &rec_tx_;
      last = &rec_last_tx_;
    } else if (offset == kDbRx) {
      n = &rec_rx_;
      last = &rec_last_rx_;
    } else if (offset == kDbEqCq && (value & (1u << 10)) == 0 && recordedCq(cqId(value))) {
      n = &rec_eq_cq_;
      last = &rec_last_eq_cq_;
    } else {
      return false;
    }
    n->fetch_add(1, std::memory_order_relaxed);
    last->store(value, std::memory_order_relaxed);
    return true;
  }
  // A linear search over at most the eight ids that setRecordOnlyDoorbells keeps.
  bool recordedCq(uint32_t id) const {
    for (unsigned i = 0; i < rec_cq_count_; ++i)
      if (rec_cqs_[i] == id) return true;
    return false;
  }
  // Written only while record_only_ is off, read after it is seen on.
  uint32_t rec_cqs_[8] = {};
  // The number of valid entries in rec_cqs_. setRecordOnlyDoorbells caps it at the array's size.
  unsigned rec_cq_count_ = 0;
  std::atomic<bool> record_only_{false};
  // These counters are updated and read with relaxed order and without the device lock.
  // recordedDoorbells reads each one on its own, so a set of them is not a single snapshot.
  std::atomic<uint64_t> rec_tx_{0}, rec_rx_{0}, rec_eq_cq_{0};
  std::atomic<uint32_t> rec_last_tx_{0}, rec_last_rx_{0}, rec_last_eq_cq_{0};

  // ---- state ----
  Adapter* a_;
  unsigned idx_;
  hostbus::Host* host_ = nullptr;
  // An image of the 4 KiB configuration space. cfgRead assembles values from it byte by byte,
  // little-endian, except for the words it serves live.
  uint8_t cfg_[4096] = {};
  // These mirror the BAR registers, masked to the BAR size. cfgWrite updates them.
  uint32_t bar_base_[6] = {};
  bool slot_gone_ = false;
  // mbox_ready_ is cleared while a late mailbox completion is held and set again by finishMailbox.
  // mbox_knob_ready_ is the value that setMailboxReady controls.
  bool mbox_ready_ = true;
  bool mbox_knob_ready_ = true;
  bool mbox_stuck_ = false;    // a mailbox command that never completes
  bool mbox_busy_ = false;     // a command waits for the device thread
  bool intx_level_ = false;    // the INTx line as driven now
  // The upper 32 address bits of the next mailbox command, latched by a mailbox doorbell write
  // that has bit 1 set.
  uint32_t mbox_hi_ = 0;
  // A mailbox command that the firmware has run but whose answer is delayed. finishMailbox later
  // writes back its WRB, its external buffer and its completion at addr + 256.
  struct HeldMbox {
    uint64_t addr;
    std::vector<uint8_t> wrb;
    std::vector<uint8_t> sge;
    uint64_t sge_addr;
    Outcome out;
    uint64_t tag;
  };
  std::deque<HeldMbox> held_mbox_;
  // kind holds an Entry cast to int, so that a backlogged entry is posted again with its own valid
  // word and counter. held_ entries come from mccDoorbell, and releaseHeld posts them as MCC
  // entries.
  struct Held {
    uint32_t cq;
    uint8_t entry[16];
    int kind;
  };
  std::deque<Held> held_;          // late completions
  std::deque<Held> backlog_;       // completions waiting for room in their CQ
  uint32_t host_intr_ctl_ = 0;
  // The start values of the two configuration-BAR registers. setCfgBarRegister can change both.
  // Host writes change only 0x58; writes to 0x9C are dropped.
  uint32_t cfgbar_58_ = 0x00000D00;
  uint32_t cfgbar_9c_ = 0x0000C0DE;
  // The state of the indirect window at configuration offset 0xFC. windowRead and windowWrite
  // explain how it is armed and used.
  bool window_armed_ = false;
  uint32_t window_addr_ = 0;
  uint32_t window_ctl_ = 0x00100000;
  // The number of reads of kPivPhysCtl left that still report busy, for the untimed dump.
  // registerWrite sets it to 3.
  unsigned dump_busy_reads_ = 0;
  bool dump_requested_ = false;
  FnCounters ctr_;

  // For width 1 the mask is 0xFF and for width 2 it is 0xFFFF. Width 4 returns the full mask
  // directly, because shifting 1u by 32 is undefined.
  static uint32_t mask(unsigned width) {
    return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
  }
  static uint32_t ones(unsigned width) { return mask(width); }
  // Bit 2 of the command register (config byte 4) enables bus mastering. Every DMA in read, write
  // and publish needs it.
  bool busMaster() const { return (cfg_[4] & 0x4) != 0; }

  // An access must have width 1, 2 or 4, lie inside the BAR's role size and be naturally aligned.
  // For example, width 4 at 0x162 is refused, while width 2 at 0x162 is allowed.
  bool validAccess(unsigned bar, uint64_t offset, unsigned width) const {
    if (bar >= 6 || (width != 1 && width != 2 && width != 4)) return false;
    uint64_t size = roleSize(barRole(a_->gen(), bar));
    return offset + width <= size && (offset & (width - 1)) == 0;
  }

  // ---- configuration space ----
  void initConfig() {
    // Each present BAR gets the base 0xE0000000 + (function << 20) + (bar << 17); for example,
    // function 1, BAR 2 gets 0xE0140000. The 128 KiB step between BARs equals the largest role
    // size, 0x20000. Vendor and device ids fall back to the generation's defaults when the config
    // leaves them 0.
    const AdapterConfig& c = a_->cfg_;
    Gen g = c.fw.gen;
    uint16_t vendor = c.vendor_id ? c.vendor_id : defaultVendorId(g);
    uint16_t dev = c.device_id ? c.device_id : defaultDeviceId(g);
    put16(cfg_, 0x00, vendor);
    put16(cfg_, 0x02, dev);
    put16(cfg_, 0x06, 0x0010);                       // capability list
    put8(cfg_, 0x08, c.fw.asic_rev);
    put8(cfg_, 0x0B, 0x02);                          // network controller
    // Bit 7 of the header type marks a multi-function device. It uses the engine's function count,
    // because fns_ is still being filled while this runs.
    put8(cfg_, 0x0E, a_->functionCountCfg() > 1 ? 0x80 : 0x00);
    for (unsigned b = 0; b < 6; ++b) {
      if (roleSize(barRole(g, b)) != 0) {
        bar_base_[b] = 0xE0000000u + (idx_ << 20) + (b << 17);
        put32(cfg_, 0x10 + 4 * b, bar_base_[b]);
      }
    }
    put16(cfg_, 0x2C, c.subsys_vendor_id ? c.subsys_vendor_id : vendor);
    put16(cfg_, 0x2E, c.subsys_device_id);
    put8(cfg_, 0x34, kCapPm);
    put8(cfg_, 0x3D, 1);                             // INTA
    // Power management (PMCSR at 0x44 is where wake-up is armed).
    put8(cfg_, kCapPm, 0x01);
    put8(cfg_, kCapPm + 1, kCapMsix);
    put16(cfg_, kCapPm + 2, 0xC803);
    // MSI-X.
    uint32_t pcie = g == Gen::Pivard ? kCapPciePivard : kCapPcieKs;
    put8(cfg_, kCapMsix, 0x11);
    put8(cfg_, kCapMsix + 1, static_cast<uint8_t>(pcie));
    // The table-size field holds vectors - 1 in 11 bits, so 16 vectors gives 15. The constructor
    // caps the count at 2048, so the largest value, 2047, fits the field.
    put16(cfg_, kCapMsix + 2,
          static_cast<uint16_t>(c.msix_vectors ? (c.msix_vectors - 1) & 0x7FF : 0));
    // The low three bits of the table and PBA offset words name the BAR (BIR): 0 on Pivard, whose
    // doorbell BAR is BAR 0, and 4 on the other generations.
    put32(cfg_, kCapMsix + 4, 0x00004000 | (g == Gen::Pivard ? 0 : 4));   // table in BAR
    put32(cfg_, kCapMsix + 8, 0x00006000 | (g == Gen::Pivard ? 0 : 4));
    // PCI Express: x8 at 8 GT/s; link control/status at +0x10.
    put8(cfg_, pcie, 0x10);
    put8(cfg_, pcie + 1, 0);
    put16(cfg_, pcie + 2, 0x0002);
    put32(cfg_, pcie + 0x10, (3u << 16) | (8u << 20));
    // cfgRead serves 0xA0 and 0xA4 live from the adapter's error words, so these stored zeros are
    // never read. 0xA8..0xAF hold the configured mask words, and cfgWrite lets the host write
    // them.
    if (g != Gen::Pivard) {
      put32(cfg_, 0xA0, 0);
      put32(cfg_, 0xA4, 0);
      put32(cfg_, 0xA8, c.ue_mask_lo);
      put32(cfg_, 0xAC, c.ue_mask_hi);
    }
  }

  // An access that is out of range, or any access while the slot is gone, reads as all ones. On
  // every generation but Pivard, the words at 0xA0, 0xA4 and 0xFC are served live rather than from
  // cfg_.
  uint32_t cfgRead(uint32_t off, unsigned width) {
    if (slot_gone_ || off >= 4096 || off + width > 4096) return ones(width);
    // The error bits that enterUe sets show up here at once, and chipSoftReset clears them.
    if (a_->gen() != Gen::Pivard && (off & ~3u) == 0xA0) return field(a_->ue_lo_, off, width);
    if (a_->gen() != Gen::Pivard && (off & ~3u) == 0xA4) return field(a_->ue_hi_, off, width);
    if ((off & ~3u) == 0xFC && a_->gen() != Gen::Pivard) return windowRead(off, width);
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<uint32_t>(cfg_[off + i]) << (8 * i);
    return v;
  }
  static uint32_t field(uint32_t word, uint32_t off, unsigned width) {
    return (word >> (8 * (off & 3))) & mask(width);
  }

  // A BAR register takes only full-width writes, and the value is masked to the BAR size. For
  // example, writing 0xFFFFFFFF to a CSR BAR (size 0x20000) reads back as 0xFFFE0000, which is how
  // the host sizes it. Offset 0x24 maps to BAR 5.
  void cfgWrite(uint32_t off, uint32_t value, unsigned width) {
    if (slot_gone_ || off >= 4096 || off + width > 4096) return;
    uint32_t base = off & ~3u;
    if (base >= 0x10 && base <= 0x24) {
      unsigned b = (base - 0x10) / 4;
      uint64_t size = roleSize(barRole(a_->gen(), b));
      if (size == 0 || width != 4) return;
      bar_base_[b] = value & ~static_cast<uint32_t>(size - 1);
      put32(cfg_, base, bar_base_[b]);
      return;
    }
    // Only full-width writes reach the window; narrow writes to 0xFC are dropped.
    if (base == 0xFC && a_->gen() != Gen::Pivard) {
      if (width == 4) windowWrite(value);
      return;
    }
    // Any write outside these ranges is dropped without notice, so the identity fields, the
    // capability pointers and the MSI-X table size stay as initConfig wrote them.
    bool writable = (off >= 0x04 && off + width <= 0x06) ||      // command
                    (off >= 0x0C && off + width <= 0x0E) ||      // cache line, latency
                    (off >= 0x3C && off + width <= 0x3D) ||      // interrupt line
                    (off >= kCapPm + 4 && off + width <= kCapPm + 8) ||
                    (off >= kCapMsix + 2 && off + width <= kCapMsix + 4) ||
                    (a_->gen() != Gen::Pivard && off >= 0xA8 && off + width <= 0xB0);
    if (!writable) return;
    for (unsigned i = 0; i < width; ++i) cfg_[off + i] = static_cast<uint8_t>(value >> (8 * i));
    updateIntx();   // MSI-X enable and INTx disable decide the line
  }

  // The memory-BAR window (configuration register 0xFC): a write with bit 31
  // latches a CSR address, the next access reads or writes that register.
  uint32_t windowRead(uint32_t off, unsigned width) {
    // An armed window reads the latched CSR once and then disarms, so the read can have a side
    // effect: CSR 0xAC counts down the POST reads. An unarmed window reads back the latched
    // control bits.
    uint32_t v;
    if (window_armed_) {
      window_armed_ = false;
      v = regRead(Role::Csr, window_addr_);
    } else {
      v = window_ctl_;
    }
    return field(v, off, width);
  }
  // When the window is armed, the value goes to the latched CSR and the window disarms. Otherwise
  // bit 31 arms it with a word-aligned address from bits 19..2 and control bits 29..20. For
  // example, 0x801000AC latches CSR 0xAC, so the next read of 0xFC returns the POST stage.
  void windowWrite(uint32_t value) {
    if (window_armed_) {
      window_armed_ = false;
      regWrite(Role::Csr, window_addr_, value);
      return;
    }
    if ((value & 0x80000000u) != 0) {
      window_addr_ = value & 0x000FFFFCu;
      window_ctl_ = value & 0x3FF00000u;
      window_armed_ = true;
    }
  }

  // ---- registers ----
  // Registers the model gives no meaning: what was written reads back, the
  // rest read registerDefault() (0).
  std::map<uint32_t, uint32_t> regs_[3];
  // One map per Space, keyed by the word offset. A register never written falls back to
  // registerDefault, which returns 0.
  uint32_t stored(Space s, uint32_t off) {
    auto& m = regs_[static_cast<int>(s)];
    auto it = m.find(off);
    return it != m.end() ? it->second : Adapter::registerDefault(s, off);
  }
  // The current value of a register for a narrow write, without the side
  // effects of a read.
  uint32_t regPeek(Role r, uint32_t off) {
    // On the CSR space, 0xAC gives 0 here, so the POST countdown does not move. Doorbell registers
    // give 0, so a narrow doorbell write merges with zeros.
    switch (r) {
      case Role::PciCfg:
        if (off == 0x5C) return a_->soft_reset_reg_;
        if (off == 0xFC) return host_intr_ctl_;
        if (off == 0x58) return cfgbar_58_;
        return stored(Space::PciCfg, off);
      case Role::Csr: return off == 0xAC ? 0 : stored(Space::Csr, off);
      default: return 0;
    }
  }

  uint32_t regRead(Role r, uint32_t off) {
    switch (r) {
      case Role::Doorbell:
        if (off == kDbMbox) {
          // The mailbox doorbell reads 1 only while no command is waiting and nothing blocks it:
          // not stuck, not held late, not forced off by setMailboxReady, and not in an
          // unrecoverable error.
          return (mbox_ready_ && mbox_knob_ready_ && !mbox_busy_ && !mbox_stuck_ && !a_->in_ue_) ? 1u : 0u;
        }
        if (a_->gen() == Gen::Pivard) {
          if (off == kPivStatus) return a_->readPivardStatus();
          // The two error registers read non-zero only while bit 31 of the Pivard status is set.
          if (off == kPivErr1) return a_->pivard_status_ & 0x80000000u ? 0x0000E001u : 0;
          if (off == kPivErr2) return a_->pivard_status_ & 0x80000000u ? 0x00000042u : 0;
          // Once setDumpBusyTime has been called, busy (bit 30) lasts until the clock passes
          // dump_until_ms_, or forever. Without it, busy lasts for the three reads that
          // registerWrite granted. Busy requires that a dump was requested.
          if (off == kPivPhysCtl) {
            if (a_->dump_timed_) {
              const bool busy = dump_requested_ && (a_->dump_forever_ || a_->clockMs() < a_->dump_until_ms_);
              return busy ? 1u << 30 : 0;
            }
            if (dump_busy_reads_ > 0) {
              --dump_busy_reads_;
              return 1u << 30;
            }
            return 0;
          }
        }
        return stored(Space::Doorbell, off);
      case Role::Csr:
        // Each read can use up one of post_reads_left_, so polling this register moves the boot
        // along.
        if (off == 0xAC) return a_->readPostStage();
        return stored(Space::Csr, off);
      case Role::PciCfg:
        if (off == 0x58) return cfgbar_58_;
        if (off == 0x9C) return cfgbar_9c_;
        if (off == 0x5C) return a_->soft_reset_reg_;
        if (off == 0xFC) return host_intr_ctl_;
        return stored(Space::PciCfg, off);
      case Role::None: return 0xFFFFFFFFu;
    }
    return 0;
  }

  void regWrite(Role r, uint32_t off, uint32_t value) {
    switch (r) {
      case Role::Doorbell: doorbellWrite(off, value); return;
      case Role::Csr:
        // On KS2 and KS3, writing 0x1FFFC while 0x138 holds 0xFFFFFFFF enters the error state. The
        // latch is cleared, so a second write to 0x1FFFC does nothing until 0x138 is written
        // again.
        if (a_->gen() == Gen::KS2 || a_->gen() == Gen::KS3) {
          if (off == 0x138) a_->ue_inject_138_ = value;
          if (off == 0x1FFFC && a_->ue_inject_138_ == 0xFFFFFFFFu) {
            a_->ue_inject_138_ = 0;
            ++ctr_.ue_injections;
            a_->enterUe(1u << 4, 0, 0xD001);     // "Host" error, not recoverable
          }
        }
        // A write to 0xAC is not stored, so POST reads are never shadowed by a value the host
        // wrote.
        if (off != 0xAC) regs_[static_cast<int>(Space::Csr)][off] = value;
        return;
      case Role::PciCfg:
        // Error injection runs before the reset bit. A write that sets both bit 24 (on Veskarn)
        // and bit 7 therefore enters the error state and then clears it. Both bits are stripped
        // from the stored value, so they always read back as 0.
        if (off == 0x5C) {
          if (a_->gen() == Gen::Veskarn && (value & (1u << 24))) {
            ++ctr_.ue_injections;
            a_->enterUe(1u << 4, 0, 0xD001);
          }
          if (value & 0x80) {
            ++ctr_.soft_resets;
            a_->chipSoftReset();
          }
          a_->soft_reset_reg_ = value & ~(0x80u | (1u << 24));
          return;
        }
        if (off == 0xFC) host_intr_ctl_ = value;
        else if (off == 0x58) cfgbar_58_ = value;
        else if (off != 0x9C) regs_[static_cast<int>(Space::PciCfg)][off] = value;
        return;
      case Role::None: return;
    }
  }

  // The ring a doorbell belongs to: its work is served in writing order.
  static uint64_t ringKey(unsigned fn, uint32_t off, uint32_t id) {
    // The function goes in bits 48 and up, the doorbell offset in bits 20..47 and the ring id in
    // the low 20 bits. For example, function 1, offset 0x100, id 5 gives 0x0001000010000005. Order
    // is kept only within one key.
    return (static_cast<uint64_t>(fn) << 48) | (static_cast<uint64_t>(off) << 20) | id;
  }

  // Counters and the last values are updated when the doorbell is written, even when the work runs
  // later on the device thread. Offsets that are not doorbells become plain register writes.
  void doorbellWrite(uint32_t off, uint32_t v) {
    uint32_t ring;
    if (off == kDbMbox) {
      mailboxWrite(v);
      return;
    } else if (off == kDbMcc) {
      ++ctr_.mcc_commands;
      ring = v & 0x7FF;
    } else if (off == kDbEqCq) {
      ctr_.last_eq_cq_doorbell = v;
      bool is_eq = (v & (1u << 10)) != 0;
      // Clearing the interrupt cause acts on the line at once.
      if (is_eq && (v & (1u << 9)) != 0) clearInterrupt(eqId(v));
      // EQ ids get 0x10000 added, so an EQ and a CQ with the same id are separate rings.
      ring = (is_eq ? 0x10000u : 0) | (is_eq ? eqId(v) : cqId(v));
    } else if (off == kDbRx) {
      ++ctr_.rx_doorbells;
      ctr_.last_rx_doorbell = v;
      ring = v & 0x3FF;
    } else if (off == kDbTx || off == kDbTxVeskarn) {
      ++ctr_.tx_doorbells;
      ctr_.last_tx_doorbell = v;
      ring = v & 0x7FF;
    } else {
      registerWrite(off, v);
      return;
    }
    if (a_->cfg_.mode == Mode::Async) {
      a_->defer(idx_, off, v, ringKey(idx_, off, ring));
    } else {
      serve(off, v);
    }
  }

  // Does what a doorbell asks (sync mode: inside the write; async mode: on
  // the device thread).
  void serve(uint32_t off, uint64_t v) {
    // v is 64 bits wide because a deferred mailbox carries its full address. Every offset not
    // tested here is one of the two transmit doorbells.
    uint32_t w = static_cast<uint32_t>(v);
    if (off == kDbMbox) {
      mailboxRun(v);
    } else if (off == kDbMcc) {
      mccDoorbell(w & 0x7FF, (w >> 16) & 0x3FFF);
    } else if (off == kDbEqCq) {
      eqCqDoorbell(w);
    } else if (off == kDbRx) {
      rxDoorbell(w & 0x3FF, w >> 24);
    } else {
      txDoorbell(w & 0x7FF, (w >> 16) & 0x3FFF);
    }
  }

  // eqId takes the low 9 bits and adds a 5-bit extension from bits 15..11 at bit 9. cqId takes 10
  // low bits and puts the extension at bit 10. For example, v = 0x805 gives EQ 0x205 and CQ 0x405.
  static uint32_t eqId(uint32_t v) { return (v & 0x1FF) | (((v >> 11) & 0x1F) << 9); }
  static uint32_t cqId(uint32_t v) { return (v & 0x3FF) | (((v >> 11) & 0x1F) << 10); }

  // On Pivard, bit 27 of the control register resets this function's port, and writing 6 to
  // PhysCtl starts a dump. Writes to the Pivard range 0x404..0x414 are not stored; every other
  // offset is.
  void registerWrite(uint32_t off, uint32_t v) {
    if (a_->gen() == Gen::Pivard && off == kPivControl) {
      if (v & 0x08000000u) {
        ++ctr_.port_resets;
        a_->pivardPortReset(idx_);
      }
    } else if (a_->gen() == Gen::Pivard && off == kPivPhysCtl) {
      if (v == 6) {
        ++ctr_.dump_requests;
        dump_busy_reads_ = 3;
        dump_requested_ = true;
        // A dump busy time of kForever keeps the register busy with no deadline.
        a_->dump_forever_ = a_->dump_busy_ms_ == kForever;
        a_->dump_until_ms_ = a_->dump_forever_ ? 0 : a_->clockMs() + a_->dump_busy_ms_;
        a_->takeDump();
      }
    } else if (!(a_->gen() == Gen::Pivard && off >= kPivStatus && off <= kPivPhysCtl)) {
      regs_[static_cast<int>(Space::Doorbell)][off] = v;
    }
  }

  // ---- data path ----
  std::vector<TxFrame> tx_frames_;

  // Adds the buffers the host posted, capped at the ring size. For example, 256 entries, 250
  // outstanding and 10 added gives 256. A queue that belongs to another function is ignored.
  void rxDoorbell(uint32_t id, uint32_t count) {
    QueueObj* q = a_->fw_.queue(ObjKind::RxQueue, id);
    if (q == nullptr || q->fn != idx_) return;
    q->outstanding = std::min(q->outstanding + count, q->entries);
  }

  // Consumes whole packets: a header entry, then its fragments (and dummy).
  void txDoorbell(uint32_t id, uint32_t added) {
    // In the error state, transmit doorbells are dropped, and their count is not added to
    // outstanding.
    if (a_->in_ue_) return;
    QueueObj* q = a_->fw_.queue(ObjKind::TxQueue, id);
    if (q == nullptr || q->fn != idx_ || q->entries == 0) return;
    q->outstanding = std::min(q->outstanding + added, q->entries);
    while (q->outstanding > 0) {
      uint8_t hdr[16];
      if (!read(ringAddr(*q, q->hw_index), hdr, 16)) return;
      uint32_t d2 = get32(hdr, 8);
      uint32_t count = (d2 >> 13) & 0x1F;
      // Bits 17..13 of header word 2 count the packet's entries, header included. A packet whose
      // entries are not all posted stays in place until a later doorbell adds the rest.
      if (count == 0 || count > q->outstanding) return;   // not all of it posted yet
      TxFrame f;
      f.txq = id;
      for (int i = 0; i < 4; ++i) f.hdr[i] = get32(hdr, 4 * i);
      uint32_t last = q->hw_index;
      // For a count of 3, the header is followed by two fragment entries. hw_index then advances
      // by 3, and the completion reports the index of the last entry.
      for (uint32_t k = 1; k < count; ++k) {
        uint32_t idx = (q->hw_index + k) % q->entries;
        last = idx;
        uint8_t e[16];
        // A fragment that cannot be read ends the gathering, and the frame is still sent with the
        // bytes gathered so far.
        if (!read(ringAddr(*q, idx), e, 16)) break;
        uint64_t addr = (static_cast<uint64_t>(get32(e, 0)) << 32) | get32(e, 4);
        uint32_t len = get32(e, 12) & 0xFFFF;
        if (len == 0) continue;   // the dummy entry
        size_t at = f.bytes.size();
        f.bytes.resize(at + len);
        // The result is not checked. A failed read leaves 0xFF bytes in the frame, from read's
        // fill.
        read(addr, f.bytes.data() + at, len);
      }
      // Bit 10 of header word 2 inserts an 802.1Q tag (0x8100 followed by the tag taken from the
      // top half of header word 3) after the two 6-byte MAC addresses. For example, tag 0x0064
      // inserts 81 00 00 64.
      if ((d2 & (1u << 10)) != 0 && f.bytes.size() >= 12) {
        uint16_t tag = static_cast<uint16_t>(f.hdr[3] >> 16);
        const uint8_t vlan[4] = {0x81, 0x00, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
        f.bytes.insert(f.bytes.begin() + 12, vlan, vlan + 4);
      }
      a_->transmitFrame(idx_, f.hdr, f.bytes);
      q->hw_index = (q->hw_index + count) % q->entries;
      q->outstanding -= count;
      ++ctr_.tx_frames;
      tx_frames_.push_back(std::move(f));
      // Word 0 holds the index of the packet's last entry. Word 3 is the valid word for a transmit
      // entry (validOffset gives 12), so it is set to 1.
      uint8_t cpl[16] = {};
      put32(cpl, 0, last & 0xFFFF);
      put32(cpl, 12, 1);   // dword 3 non-zero: valid
      postCq(q->bound, cpl, Entry::Tx);
    }
  }

  // The buffer size comes from ctx[1] as a power of two, so 11 gives 2048 bytes; a value above 16
  // gives 0 and refuses every frame. The buffer address is read from the next ring descriptor,
  // with its high word first.
  bool injectRx(uint32_t id, const std::vector<uint8_t>& frame, const RxMeta& m) {
    QueueObj* q = a_->fw_.queue(ObjKind::RxQueue, id);
    if (q == nullptr || q->fn != idx_ || a_->in_ue_) return false;
    uint32_t frag = q->ctx[1] <= 16 ? (1u << q->ctx[1]) : 0;
    if (q->outstanding == 0 || frame.size() > frag || frame.size() > 0x3FFF) {
      ++ctr_.rx_no_buffer;
      return false;
    }
    uint8_t d[8];
    if (!read(ringAddr(*q, q->hw_index), d, 8)) return false;
    uint64_t addr = (static_cast<uint64_t>(get32(d, 0)) << 32) | get32(d, 4);
    // An empty frame writes nothing but still uses up a posted buffer and gets a completion.
    if (!frame.empty() && !write(addr, frame.data(), frame.size())) return false;
    // A negative port in the metadata means the port that the firmware maps to this function.
    uint32_t port = m.port >= 0 ? static_cast<uint32_t>(m.port) : a_->fw_.portOfFunction(idx_);
    uint8_t cpl[16];
    encodeRxCompletion(a_->gen(), a_->fw_.fnState(idx_).advanced_mode, port, q->hw_index,
                       static_cast<uint32_t>(frame.size()), m, cpl);
    q->hw_index = (q->hw_index + 1) % q->entries;
    --q->outstanding;
    ++ctr_.rx_frames;
    postCq(q->bound, cpl, Entry::Rx);
    return true;
  }

  // ---- mailbox ----
  void mailboxWrite(uint32_t v) {
    // A write with bit 1 set latches the high half of the address and runs nothing. Otherwise bits
    // 31..2 become address bits from bit 4 upward. For example, a high write of 0x2 followed by a
    // low write of 0x400 gives address 0x1000.
    if (v & 2) {
      mbox_hi_ = v & ~3u;
      return;
    }
    uint64_t addr = (static_cast<uint64_t>(mbox_hi_) << 32) | (static_cast<uint64_t>(v >> 2) << 4);
    // Firmware busy, stuck or dead (UE): it does not take the command.
    if (mbox_busy_ || mbox_stuck_ || !mbox_knob_ready_ || !mbox_ready_ || a_->in_ue_) return;
    ++ctr_.mailbox_commands;
    if (a_->cfg_.mode == Mode::Async) {
      mbox_busy_ = true;   // not ready until the device thread has run it
      a_->defer(idx_, kDbMbox, addr, ringKey(idx_, kDbMbox, 0));
      return;
    }
    mailboxRun(addr);
  }

  // The 256-byte WRB is read first. Two fixed 8-byte patterns select the firmware's init and
  // cleanup commands. Any other WRB carries a tag in bytes 8..15 and runs through runWrb.
  void mailboxRun(uint64_t addr) {
    mbox_busy_ = false;
    if (mbox_stuck_ || a_->in_ue_) return;
    uint8_t wrb[256];
    if (!read(addr, wrb, sizeof wrb)) return;
    static const uint8_t kInit[8] = {0xFF, 0x12, 0x34, 0xFF, 0xFF, 0x56, 0x78, 0xFF};
    static const uint8_t kClean[8] = {0xFF, 0xAA, 0xBB, 0xFF, 0xFF, 0xCC, 0xDD, 0xFF};
    HeldMbox h{addr, {}, {}, 0, {}, 0};
    if (std::memcmp(wrb, kInit, 8) == 0) {
      h.out = a_->fw_.fwInit(idx_);
    } else if (std::memcmp(wrb, kClean, 8) == 0) {
      h.out = a_->fw_.fwClean(idx_);
      // A successful cleanup drops this function's held and backlogged completions along with the
      // firmware's objects.
      if (h.out.deliver && h.out.status == 0) forgetRingState();
    } else {
      h.tag = get64(wrb, 8);
      h.out = runWrb(wrb, Carrier::Mailbox, &h.sge, &h.sge_addr);
    }
    h.wrb.assign(wrb, wrb + 256);
    // When the outcome must not be delivered, the mailbox stays stuck until reset() clears it.
    if (applyOutcomeFlags(h.out)) {
      mbox_stuck_ = true;
      return;
    }
    // A late answer keeps the mailbox not-ready until releaseHeld runs finishMailbox. The held
    // hook is told at once.
    if (h.out.late) {
      mbox_ready_ = false;
      held_mbox_.push_back(std::move(h));
      a_->notifyHeld(idx_);
      return;
    }
    finishMailbox(h);
  }

  // The WRB (now holding the answer) and any external buffer are written back first. The
  // completion at addr + 256 comes last, with its valid word written by a release store. With
  // no_entry, only readiness comes back.
  void finishMailbox(const HeldMbox& h) {
    mbox_ready_ = true;
    if (h.out.no_entry) return;
    write(h.addr, h.wrb.data(), h.wrb.size());
    if (!h.sge.empty()) write(h.sge_addr, h.sge.data(), h.sge.size());
    uint8_t cpl[16] = {};
    put16(cpl, 0, h.out.status);
    put16(cpl, 2, h.out.ext_status);
    put64(cpl, 4, h.tag);
    // A malformed outcome keeps the done bit but drops the valid bit.
    put32(cpl, 12, (h.out.malformed ? 0 : kComplValid) | kComplDone);
    publish(h.addr + 256, cpl, sizeof cpl, 12);
  }

  // Returns true when the command must not complete at all.
  bool applyOutcomeFlags(const Outcome& o) {
    // An outcome that signals a card error enters the error state, which also takes a dump. Any
    // outcome can mark the slot gone.
    if (o.card_error) a_->enterUe(1u << 5, 0, 0xD002);    // MPU
    if (o.slot_gone) slot_gone_ = true;
    return !o.deliver;
  }

  // Runs one WRB (embedded or one scatter-gather entry). The WRB is updated in
  // place; an external buffer comes back in *sge.
  Outcome runWrb(uint8_t* wrb, Carrier carrier, std::vector<uint8_t>* sge, uint64_t* sge_addr) {
    // Bit 0 set means an embedded command: its payload starts at byte 20, and its length must be
    // 16..236, the bytes left after byte 20 in the 256-byte WRB. Otherwise the WRB must carry
    // exactly one scatter-gather entry (flag bits 7..3 equal to 1), with the high address at byte
    // 24, the low at 20, and a length of 16 bytes to 1 MiB.
    uint32_t flags = get32(wrb, 0);
    uint32_t len = get32(wrb, 4);
    Request rq;
    rq.fn = idx_;
    rq.carrier = carrier;
    rq.dma = this;
    if (flags & 1) {
      rq.buf = wrb + 20;
      rq.cap = 236;
      if (len < 16 || len > 236) {
        Outcome o;
        o.status = kStatusIllegalField;
        return o;
      }
      return execute(rq);
    }
    unsigned nsge = (flags >> 3) & 0x1F;
    uint32_t slen = get32(wrb, 28);
    *sge_addr = (static_cast<uint64_t>(get32(wrb, 24)) << 32) | get32(wrb, 20);
    if (nsge != 1 || slen < 16 || slen > (1u << 20)) {
      Outcome o;
      o.status = kStatusIllegalField;
      return o;
    }
    sge->assign(slen, 0);
    if (!read(*sge_addr, sge->data(), slen)) {
      sge->clear();
      Outcome o;
      o.status = kStatusIllegalField;
      return o;
    }
    rq.buf = sge->data();
    rq.cap = slen;
    // The request length at buffer byte 8 is read before execute, because the command replaces it
    // with the response length.
    uint32_t req_len = get32(sge->data(), 8);
    Outcome o = execute(rq);
    // Only the bytes of the command and its answer go back: the rest of the
    // buffer may have been written by the command itself (a read-object whose
    // data lands behind the command in the same buffer).
    uint32_t resp_len = get32(sge->data(), 8);
    // For example, a request of 64, a response of 200 and a 4096-byte buffer write back 216 bytes.
    uint64_t keep = 16 + static_cast<uint64_t>(std::max(req_len, resp_len));
    if (keep < sge->size()) sge->resize(static_cast<size_t>(keep));
    return o;
  }

  // Runs a command; a receive queue that goes away leaves a flush completion
  // on its completion queue (every generation but Pivard).
  Outcome execute(const Request& rq) {
    Outcome o = a_->fw_.execute(rq);
    updateIntx();   // a destroyed EQ no longer holds the line
    // Pivard gets no flush entry. Elsewhere the entry is written only for a delivered, successful
    // command, as a receive entry whose valid word is at byte 8.
    uint32_t flush_cq = a_->gen() != Gen::Pivard ? o.rx_flush_cq : 0;
    if (flush_cq != 0 && o.deliver && o.status == 0) {
      uint8_t e[16] = {};
      put32(e, 8, 0x1);          // dword 2 non-zero: valid; num_frags 0: flush
      postCq(flush_cq, e, Entry::Rx);
    }
    return o;
  }

  // ---- MCC ----
  void mccDoorbell(uint32_t ring, uint32_t count) {
    // At most min(count, ring size) entries are taken, so a count of 5 on a 4-entry ring runs 4.
    if (a_->in_ue_) return;   // the firmware is dead until the chip is reset
    QueueObj* q = a_->fw_.queue(ObjKind::MccQueue, ring);
    if (q == nullptr || q->fn != idx_ || q->entries == 0) return;
    for (uint32_t n = 0; n < count && n < q->entries; ++n) {
      // The queue can vanish under a command (function reset over the MCC).
      q = a_->fw_.queue(ObjKind::MccQueue, ring);
      if (q == nullptr) return;
      uint64_t at = ringAddr(*q, q->hw_index);
      // The index moves before the read, so a WRB that cannot be read is skipped and does not
      // block the ring.
      q->hw_index = (q->hw_index + 1) % q->entries;
      uint32_t cq = q->bound;
      uint8_t wrb[256];
      if (!read(at, wrb, sizeof wrb)) continue;
      std::vector<uint8_t> sge;
      uint64_t sge_addr = 0;
      Outcome o = runWrb(wrb, Carrier::Mcc, &sge, &sge_addr);
      // The WRB goes back to the host even when no completion follows.
      write(at, wrb, sizeof wrb);
      if (!sge.empty()) write(sge_addr, sge.data(), sge.size());
      if (applyOutcomeFlags(o) || o.no_entry) continue;
      Held h{cq, {}, 0};
      put16(h.entry, 0, o.status);
      put16(h.entry, 2, o.ext_status);
      // Bytes 4..11 of the completion copy WRB bytes 8..15, the same tag a mailbox completion
      // carries.
      std::memcpy(h.entry + 4, wrb + 8, 8);
      put32(h.entry, 12, (o.malformed ? 0 : kComplValid) | kComplDone);
      if (o.late) {
        held_.push_back(h);
        a_->notifyHeld(idx_);
        continue;
      }
      postCq(h.cq, h.entry);
    }
  }

  // Entries are laid out across 4 KiB pages. For example, entry_size 16 and index 300 give byte
  // 4800: page 1, offset 704. An index past the last page is clamped to that page.
  uint64_t ringAddr(const QueueObj& q, uint32_t index) const {
    uint64_t byte = static_cast<uint64_t>(index) * q.entry_size;
    uint64_t page = byte / 4096;
    if (page >= q.npages) page = q.npages ? q.npages - 1 : 0;
    return q.pages[page] + (byte % 4096);
  }

  // Writes one entry into a completion queue and signals its event queue.
  // What a CQ entry is: it decides the counter and which word marks it valid.
  enum class Entry { Mcc, Event, Rx, Tx };
  // A receive entry marks itself valid in word 2 (byte 8); every other kind uses word 3 (byte 12).
  static uint32_t validOffset(Entry k) { return k == Entry::Rx ? 8 : 12; }

  // Writes a ring entry with its valid word last, by a release store.
  bool publish(uint64_t addr, const uint8_t* entry, size_t len, size_t valid_off) {
    // The bytes before the valid word go first, then the bytes after it, then the valid word by a
    // release store. For example, with offset 8 and length 16: bytes 0..7, then 12..15, then
    // 8..11. An EQ entry (offset 0, length 4) is only the release store.
    bool ok = true;
    if (valid_off > 0) ok = write(addr, entry, valid_off);
    if (ok && valid_off + 4 < len) ok = write(addr + valid_off + 4, entry + valid_off + 4, len - valid_off - 4);
    // If an earlier part fails, the valid word is never written, so the host never sees an entry
    // that is only partly written.
    if (!ok) return false;
    if (host_ == nullptr || !busMaster() || !host_->dmaWriteRelease32(addr + valid_off, get32(entry, valid_off))) {
      ++ctr_.dropped_dma;
      return false;
    }
    return true;
  }
  // Entries for a missing CQ are dropped. A full CQ (outstanding equal to entries) puts the entry
  // in backlog_, and eqCqDoorbell moves it in once the host pops entries.
  void postCq(uint32_t cq_id, const uint8_t* entry, Entry kind = Entry::Mcc) {
    QueueObj* cq = a_->fw_.queue(ObjKind::Cq, cq_id);
    if (cq == nullptr || cq->entries == 0) return;
    if (cq->outstanding >= cq->entries) {
      Held h{cq_id, {}, static_cast<int>(kind)};
      std::memcpy(h.entry, entry, 16);
      backlog_.push_back(h);
      return;
    }
    publish(ringAddr(*cq, cq->hw_index), entry, 16, validOffset(kind));
    cq->hw_index = (cq->hw_index + 1) % cq->entries;
    ++cq->outstanding;
    if (kind == Entry::Event) ++ctr_.events_written;
    else if (kind == Entry::Mcc) ++ctr_.completions_written;
    signalCq(*cq);
  }

  // A CQ raises one event per arm and is disarmed as it fires. quiet_ writes entries with no
  // event. A full EQ gets no new entry, but signalEq still runs for it.
  void signalCq(QueueObj& cq) {
    if (quiet_ || !cq.armed || cq.outstanding == 0) return;
    cq.armed = false;
    QueueObj* eq = a_->fw_.queue(ObjKind::Eq, cq.bound);
    if (eq == nullptr || eq->entries == 0) return;
    if (eq->outstanding < eq->entries) {
      uint8_t e[4];
      // Bit 0 marks the EQ entry valid and the upper half holds the CQ id. For example, CQ 5 gives
      // 0x00050001.
      put32(e, 0, 0x1u | ((cq.id & 0xFFFF) << 16));
      publish(ringAddr(*eq, eq->hw_index), e, 4, 0);
      eq->hw_index = (eq->hw_index + 1) % eq->entries;
      ++eq->outstanding;
      ++ctr_.eq_entries_written;
    }
    signalEq(*eq);
  }

  // An interrupt fires only for an armed EQ that holds entries, and only once until it is rearmed.
  // A vector beyond the configured count falls back to 0: with 8 vectors, vector 9 raises vector
  // 0.
  void signalEq(QueueObj& eq) {
    if (!eq.armed || eq.outstanding == 0) return;
    eq.armed = false;
    eq.int_pending = true;
    unsigned vec = eq.vector < a_->cfg_.msix_vectors ? eq.vector : 0;
    ++ctr_.interrupts;
    if (msixEnabled()) {
      if (host_ != nullptr) host_->raiseInterrupt(this, vec);
    } else {
      updateIntx();
    }
  }

  // Bit 15 of the MSI-X message control word is the enable bit. When it is clear, interrupts go
  // through INTx.
  bool msixEnabled() const { return (get16(cfg_, kCapMsix + 2) & 0x8000) != 0; }

  // INTx is level-triggered: asserted while an EQ's interrupt is not cleared
  // (and the command register's interrupt-disable bit is clear).
  void updateIntx() {
    // The line is the OR of int_pending over this function's EQs. It is held low while MSI-X is on
    // or while bit 10 of the command register disables INTx. The host hears only changes of level.
    bool level = false;
    if (!msixEnabled() && (get16(cfg_, 0x04) & 0x0400) == 0) {
      for (QueueObj* q : a_->fw_.queues(ObjKind::Eq, static_cast<int>(idx_))) level = level || q->int_pending;
    }
    if (level == intx_level_) return;
    intx_level_ = level;
    if (level) ++ctr_.intx_asserts;
    if (host_ != nullptr) host_->setIntxLine(this, level);
  }

  void clearInterrupt(uint32_t eq_id) {
    QueueObj* eq = a_->fw_.queue(ObjKind::Eq, eq_id);
    if (eq == nullptr || eq->fn != idx_) return;
    eq->int_pending = false;
    updateIntx();
  }

  // Bits 28..16 give the count of popped entries, and bit 29 rearms. The pop is clamped, so 5
  // popped with 3 outstanding leaves 0.
  void eqCqDoorbell(uint32_t v) {
    bool is_eq = (v & (1u << 10)) != 0;
    uint32_t popped = (v >> 16) & 0x1FFF;
    bool rearm = (v & (1u << 29)) != 0;
    if (is_eq) {
      uint32_t id = eqId(v);
      QueueObj* eq = a_->fw_.queue(ObjKind::Eq, id);
      if (eq == nullptr || eq->fn != idx_) return;
      eq->outstanding -= std::min(popped, eq->outstanding);
      if (rearm) {
        eq->armed = true;
        signalEq(*eq);
      }
      return;
    }
    uint32_t id = cqId(v);
    QueueObj* cq = a_->fw_.queue(ObjKind::Cq, id);
    if (cq == nullptr || cq->fn != idx_) return;
    cq->outstanding -= std::min(popped, cq->outstanding);
    // Completions that waited for room go in now.
    while (!backlog_.empty() && backlog_.front().cq == id && cq->outstanding < cq->entries) {
      Held h = backlog_.front();
      backlog_.pop_front();
      postCq(h.cq, h.entry, static_cast<Entry>(h.kind));
    }
    if (rearm) {
      cq->armed = true;
      signalCq(*cq);
    }
  }

  // Each MCC queue of this function whose async_mask has the event code's bit gets the event on
  // its CQ; codes of 32 and above never match. Word 3 packs valid, async, the code in bits 15..8
  // and the type in bits 23..16, so code 1, type 0 gives 0xC0000100.
  bool postAsync(const AsyncEvent& ev) {
    bool any = false;
    for (QueueObj* q : a_->fw_.queues(ObjKind::MccQueue, static_cast<int>(idx_))) {
      if (ev.code >= 32 || (q->async_mask & (1u << ev.code)) == 0) continue;
      uint8_t e[16] = {};
      std::memcpy(e, ev.data, 12);
      put32(e, 12, kComplValid | kComplAsync | (static_cast<uint32_t>(ev.code) << 8) |
                       (static_cast<uint32_t>(ev.type) << 16));
      postCq(q->bound, e, Entry::Event);
      any = true;
    }
    return any;
  }

  // Held mailbox answers finish first, then held MCC completions, which go back as MCC entries.
  // With signal false, the entries are written but no CQ raises an event.
  void releaseHeld(bool signal) {
    while (!held_mbox_.empty()) {
      HeldMbox h = std::move(held_mbox_.front());
      held_mbox_.pop_front();
      finishMailbox(h);
    }
    quiet_ = !signal;
    while (!held_.empty()) {
      Held h = held_.front();
      held_.pop_front();
      postCq(h.cq, h.entry);
    }
    quiet_ = false;
  }
  bool quiet_ = false;   // entries written without an event (a lost interrupt)

  // Ring state that dies with the firmware objects.
  void forgetRingState() {
    held_.clear();
    backlog_.clear();
    updateIntx();
  }

  // Objects are destroyed before this runs, so updateIntx finds no EQ and lowers the line.
  void reset() {
    forgetRingState();
    held_mbox_.clear();
    mbox_busy_ = false;
    updateIntx();   // the EQs are gone: nothing keeps the line up
    mbox_stuck_ = false;
    mbox_ready_ = true;
    window_armed_ = false;
  }
};

// ---- Adapter ----

static EngineConfig withIdentity(const AdapterConfig& c) {
  // Uses the same id fallbacks as initConfig, so the firmware reports the same identity that
  // config space shows.
  EngineConfig e = c.fw;
  e.pci_vendor = c.vendor_id ? c.vendor_id : defaultVendorId(c.fw.gen);
  e.pci_device = c.device_id ? c.device_id : defaultDeviceId(c.fw.gen);
  e.pci_subsys_vendor = c.subsys_vendor_id ? c.subsys_vendor_id : e.pci_vendor;
  e.pci_subsys_device = c.subsys_device_id;
  e.pci_bus = c.bus;
  e.pci_dev = c.device;
  return e;
}

// cfg_.fw takes the engine's final config, and the vector count is capped at 2048 to fit the
// 11-bit table-size field, both before the functions are built. Only async mode starts the device
// thread.
Adapter::Adapter(const AdapterConfig& cfg) : cfg_(cfg), fw_(withIdentity(cfg)), rng_(cfg.async_seed) {
  cfg_.fw = fw_.config();
  if (cfg_.msix_vectors > 2048) cfg_.msix_vectors = 2048;
  post_reads_left_ = cfg_.post_reads_until_ready;
  for (unsigned i = 0; i < fw_.functions(); ++i) fns_.push_back(std::make_unique<Fn>(this, i));
  ports_.resize(fw_.ports());
  if (cfg_.mode == Mode::Async) device_ = std::thread([this] { deviceLoop(); });
}

// Cables are disconnected first. Then the device thread is stopped and joined, and any command
// hold still counted is released.
Adapter::~Adapter() {
  for (unsigned p = 0; p < ports_.size(); ++p) disconnectCable(p);
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  if (device_.joinable()) device_.join();
  std::lock_guard<std::mutex> g(mu_);
  commandsDone(commands_pending_);
}

// ---- the device thread ----

void Adapter::defer(unsigned fn, uint32_t off, uint64_t value, uint64_t ring) {
  // The due time is now + delay + a random jitter of 0 to jitter µs, inclusive. For example, a
  // delay of 100 and a jitter of 50 give 100..150 µs.
  auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(cfg_.async_delay_us);
  if (cfg_.async_jitter_us > 0) due += std::chrono::microseconds(rng_() % (cfg_.async_jitter_us + 1ull));
  std::deque<Work>& q = pending_[ring];
  // A ring's doorbells keep their order, whatever their jitter.
  if (!q.empty() && due < q.back().due) due = q.back().due;
  q.push_back(Work{fn, off, value, due});
  // The first pending mailbox or MCC command turns the host bus's command hold on, and
  // commandsDone turns it off at zero.
  if (isCommand(off) && commands_pending_++ == 0) hostbus::commandHold(true);
  work_cv_.notify_all();
}

bool Adapter::isCommand(uint32_t off) { return off == kDbMcc || off == kDbMbox; }

// The count is clamped at zero. For example, 2 pending and n = 5 gives 0 and releases the hold.
void Adapter::commandsDone(unsigned n) {
  if (n == 0 || commands_pending_ == 0) return;
  commands_pending_ -= n < commands_pending_ ? n : commands_pending_;
  if (commands_pending_ == 0) hostbus::commandHold(false);
}

// fn < 0 drops every function's work. The mailbox and MCC commands removed are released from the
// hold, and empty rings are erased.
void Adapter::dropPending(int fn) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    std::deque<Work>& q = it->second;
    auto gone = std::remove_if(q.begin(), q.end(), [&](const Work& w) { return fn < 0 || w.fn == unsigned(fn); });
    commandsDone(static_cast<unsigned>(std::count_if(gone, q.end(), [](const Work& w) { return isCommand(w.off); })));
    q.erase(gone, q.end());
    it = q.empty() ? pending_.erase(it) : std::next(it);
  }
  if (pending_.empty()) idle_cv_.notify_all();
}

// The loop holds mu_ except while it waits. Each pass serves one work item from a random ring
// whose front is due. When all work is served and nothing is being delivered, idle waiters are
// woken.
void Adapter::deviceLoop() {
  std::unique_lock<std::mutex> lk(mu_);
  std::vector<uint64_t> due;
  while (!stop_) {
    if (pending_.empty()) {
      work_cv_.wait(lk);
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    due.clear();
    for (auto& [ring, q] : pending_) {
      if (q.front().due <= now) due.push_back(ring);
      else next = std::min(next, q.front().due);
    }
    if (due.empty()) {
      work_cv_.wait_until(lk, next);
      continue;
    }
    // Any ring with due work may go first.
    uint64_t ring = due[rng_() % due.size()];
    std::deque<Work>& q = pending_[ring];
    Work w = q.front();
    q.pop_front();
    if (q.empty()) pending_.erase(ring);
    // Work for a function index outside fns_ is dropped without being served, but it still counts
    // as done.
    if (w.fn < fns_.size()) fns_[w.fn]->serve(w.off, w.value);
    flushOutbox(lk);
    // Run: its completion (or its deliberate silence) is in place.
    if (isCommand(w.off)) commandsDone(1);
    if (pending_.empty() && delivering_ == 0) idle_cv_.notify_all();
  }
}

bool Adapter::deliverRxLocked(unsigned fn, uint32_t rxq_id, const std::vector<uint8_t>& frame, const RxMeta& m) {
  return fns_[fn]->injectRx(rxq_id, frame, m);
}

// Returns false when the timeout passes while doorbells, outbox frames or deliveries remain.
bool Adapter::waitIdle(unsigned timeout_ms) {
  std::unique_lock<std::mutex> lk(mu_);
  return idle_cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [this] {
    return pending_.empty() && outbox_.empty() && delivering_ == 0;
  });
}

size_t Adapter::pendingDoorbells() const {
  std::lock_guard<std::mutex> g(mu_);
  size_t n = 0;
  for (auto& [ring, q] : pending_) n += q.size();
  return n;
}

void Adapter::setAsyncDelay(unsigned delay_us, unsigned jitter_us) {
  std::lock_guard<std::mutex> g(mu_);
  cfg_.async_delay_us = delay_us;
  cfg_.async_jitter_us = jitter_us;
}

bool Adapter::intxAsserted(unsigned fn) const {
  std::lock_guard<std::mutex> g(mu_);
  return fn < fns_.size() && fns_[fn]->intx_level_;
}

unsigned Adapter::functionCount() const { return static_cast<unsigned>(fns_.size()); }
// functionCount counts the built functions, while this returns the engine's count, which
// initConfig can use while fns_ is still being filled.
unsigned Adapter::functionCountCfg() const { return fw_.functions(); }

hostbus::Function* Adapter::function(unsigned fn) {
  return fn < fns_.size() ? fns_[fn].get() : nullptr;
}

void Adapter::setSlotGone(unsigned fn, bool gone) {
  std::lock_guard<std::mutex> g(mu_);
  if (fn < fns_.size()) fns_[fn]->slot_gone_ = gone;
}
void Adapter::setMailboxReady(unsigned fn, bool ready) {
  std::lock_guard<std::mutex> g(mu_);
  if (fn < fns_.size()) fns_[fn]->mbox_knob_ready_ = ready;
}
// post_reads_left_ is zeroed, so the next read of the POST register shows this stage at once.
void Adapter::setPostStage(uint16_t stage, bool error) {
  std::lock_guard<std::mutex> g(mu_);
  post_stage_ = stage;
  post_error_ = error;
  post_reads_left_ = 0;
}
void Adapter::setPivardStatus(uint32_t status) {
  std::lock_guard<std::mutex> g(mu_);
  pivard_status_ = status;
  post_reads_left_ = 0;
}
void Adapter::setCfgBarRegister(unsigned fn, uint32_t off, uint32_t value) {
  std::lock_guard<std::mutex> g(mu_);
  if (fn >= fns_.size()) return;
  if (off == 0x58) fns_[fn]->cfgbar_58_ = value;
  if (off == 0x9C) fns_[fn]->cfgbar_9c_ = value;
}

void Adapter::injectUe(uint32_t lo, uint32_t hi, uint16_t port_status_code) {
  std::lock_guard<std::mutex> g(mu_);
  enterUe(lo, hi, port_status_code);
}

// On Pivard this sets bits 31 and 24 of the status and clears bit 23, the bit that reads hide
// while booting. Other generations OR in the error masks and report the code as the POST stage
// with its error flag. Both paths take a dump.
void Adapter::enterUe(uint32_t lo, uint32_t hi, uint16_t code) {
  in_ue_ = true;
  if (gen() == Gen::Pivard) {
    pivard_status_ = (pivard_status_ | 0x80000000u | 0x01000000u) & ~0x00800000u;
  } else {
    ue_lo_ |= lo;
    ue_hi_ |= hi;
    post_stage_ = code;
    post_error_ = true;
  }
  takeDump();
}

bool Adapter::inUe() const {
  std::lock_guard<std::mutex> g(mu_);
  return in_ue_;
}

// The dump is 32 KiB, and its pattern depends on the dump count, so each dump differs. For
// example, byte 1 of the second dump is 15. It replaces the previous dump object.
void Adapter::takeDump() {
  std::vector<uint8_t> dump(32768);
  ++dumps_;
  for (size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<uint8_t>(i * 13 + dumps_);
  fw_.putObject("/dbg/dump.bin", std::move(dump));
}

// Once the error flag is set, this returns bit 31 with the stage, so code 0xD001 reads 0x8000D001.
uint32_t Adapter::readPostStage() {
  if (!in_ue_ && bootingAfterReset()) return 0x0100;
  if (post_reads_left_ > 0) {
    --post_reads_left_;
    return 0x0100;    // still booting
  }
  return (post_error_ ? 0x80000000u : 0) | post_stage_;
}

uint32_t Adapter::readPivardStatus() {
  if (!in_ue_ && bootingAfterReset()) return pivard_status_ & ~0x00800000u;
  if (post_reads_left_ > 0) {
    --post_reads_left_;
    return pivard_status_ & ~0x00800000u;
  }
  return pivard_status_;
}

// fw_'s objects go before the functions reset, so each Fn::reset sees no EQs left to hold INTx.
void Adapter::chipSoftReset() {
  // The whole chip restarts: every function's objects are gone, the error is
  // cleared and the firmware boots again.
  fw_.destroyAllObjects();
  dropPending(-1);
  for (auto& f : fns_) f->reset();
  ue_lo_ = ue_hi_ = 0;
  post_stage_ = 0xC000;
  post_error_ = false;
  in_ue_ = false;
  post_reads_left_ = cfg_.post_reads_until_ready;
  armReadyDelay();
}

// Only this function's objects and doorbells go. With a sticky error, it returns before the status
// and error flag are touched, so the port stays in error.
void Adapter::pivardPortReset(unsigned fn) {
  fw_.destroyFunctionObjects(fn);
  dropPending(static_cast<int>(fn));
  fns_[fn]->reset();
  post_reads_left_ = cfg_.post_reads_until_ready;
  if (pivard_sticky_error_) return;   // the port comes back in error
  pivard_status_ = 0x00800000u;
  in_ue_ = false;
  armReadyDelay();
}

// A delay of 0 sets ready_at_ms_ to 0, meaning no wait after a reset.
void Adapter::armReadyDelay() {
  ready_at_ms_ = ready_after_reset_ms_ != 0 ? clockMs() + ready_after_reset_ms_ : 0;
}

// Ready stays set, so the driver can still issue the port reset. survives_reset makes
// pivardPortReset keep the error.
void Adapter::injectPivardError(bool reset_needed, bool survives_reset) {
  std::lock_guard<std::mutex> g(mu_);
  if (gen() != Gen::Pivard) return;
  in_ue_ = true;
  pivard_sticky_error_ = survives_reset;
  // The port stays ready: it takes the port reset that clears the error.
  pivard_status_ = pivard_status_ | 0x80000000u | (reset_needed ? 0x01000000u : 0);
  takeDump();
}

// The ready delay is zeroed only around the reset, so the chip comes back ready at once while the
// setting is kept for later resets. The status is then forced to ready, with no POST reads left.
void Adapter::powerCycle() {
  std::lock_guard<std::mutex> g(mu_);
  pivard_sticky_error_ = false;
  const uint64_t delay = ready_after_reset_ms_;
  ready_after_reset_ms_ = 0;
  chipSoftReset();
  ready_after_reset_ms_ = delay;
  pivard_status_ = 0x00800000u;
  post_reads_left_ = 0;
}

void Adapter::setClock(std::function<uint64_t()> now_ms) {
  std::lock_guard<std::mutex> g(mu_);
  clock_ = std::move(now_ms);
}

void Adapter::setReadyAfterReset(uint64_t ms) {
  std::lock_guard<std::mutex> g(mu_);
  ready_after_reset_ms_ = ms;
}

void Adapter::setDumpBusyTime(uint64_t ms) {
  std::lock_guard<std::mutex> g(mu_);
  dump_timed_ = true;
  dump_busy_ms_ = ms;
}

// Link-state and QoS-speed events update the named port. A transceiver event updates every port
// from byte p of each word. The event is posted only to function fn's queues.
bool Adapter::injectAsyncEvent(unsigned fn, const AsyncEvent& ev) {
  std::lock_guard<std::mutex> g(mu_);
  if (fn >= fns_.size()) return false;
  // Keep the firmware's own view consistent with what it announces.
  if (ev.code == 1) {
    Engine::PortState& p = fw_.port(ev.data[0]);
    p.link_up = (ev.data[1] & 1) != 0;
    p.logical = (ev.data[1] >> 1) & 1;
    p.speed_code = ev.data[3];
    p.down_reason = ev.data[5];
    p.qos_speed = get16(ev.data, 6);
  } else if (ev.code == 5 && ev.type == 1) {
    fw_.port(ev.data[0]).qos_speed = get16(ev.data, 6);
  } else if (ev.code == 17 && ev.type == 9) {
    for (unsigned p = 0; p < fw_.ports(); ++p) {
      fw_.port(p).transceiver_state = static_cast<uint8_t>(get32(ev.data, 0) >> (8 * p));
      fw_.port(p).link_effect = static_cast<uint8_t>(get32(ev.data, 4) >> (8 * p));
    }
  }
  return fns_[fn]->postAsync(ev);
}

void Adapter::setHeldHook(std::function<void(unsigned fn)> hook) {
  std::lock_guard<std::mutex> g(mu_);
  held_hook_ = std::move(hook);
}

// Runs under the device lock, from the thread that ran the command.
void Adapter::notifyHeld(unsigned fn) {
  if (held_hook_) held_hook_(fn);
}

// Counts held MCC and mailbox completions; entries waiting in backlog_ are not counted.
size_t Adapter::heldCompletions(unsigned fn) const {
  std::lock_guard<std::mutex> g(mu_);
  if (fn >= fns_.size()) return 0;
  return fns_[fn]->held_.size() + fns_[fn]->held_mbox_.size();
}

void Adapter::releaseHeldCompletions(unsigned fn, bool signal) {
  std::lock_guard<std::mutex> g(mu_);
  if (fn < fns_.size()) fns_[fn]->releaseHeld(signal);
}

std::vector<TxFrame> Adapter::takeTxFrames(unsigned fn) {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<TxFrame> v;
  if (fn < fns_.size()) v.swap(fns_[fn]->tx_frames_);
  return v;
}

bool Adapter::injectRxFrame(unsigned fn, uint32_t rxq_id, const std::vector<uint8_t>& frame,
                            const RxMeta& meta) {
  std::lock_guard<std::mutex> g(mu_);
  return fn < fns_.size() && fns_[fn]->injectRx(rxq_id, frame, meta);
}

unsigned Adapter::rxPosted(unsigned fn, uint32_t rxq_id) const {
  std::lock_guard<std::mutex> g(mu_);
  QueueObj* q = const_cast<Engine&>(fw_).queue(ObjKind::RxQueue, rxq_id);
  return q != nullptr && q->fn == fn ? q->outstanding : 0;
}

// No lock is taken. Recording is turned off first, the CQ list refilled, then turned on by a
// release store that barWrite's acquire load pairs with. Ids past the first eight are ignored, and
// the counters are not reset.
void Adapter::setRecordOnlyDoorbells(unsigned fn, bool on, const std::vector<uint32_t>& cqs) {
  if (fn >= fns_.size()) return;
  Fn& f = *fns_[fn];
  f.record_only_.store(false, std::memory_order_release);
  if (!on) return;
  f.rec_cq_count_ = 0;
  for (uint32_t id : cqs)
    if (f.rec_cq_count_ < std::size(f.rec_cqs_)) f.rec_cqs_[f.rec_cq_count_++] = id;
  f.record_only_.store(true, std::memory_order_release);
}

RecordedDoorbells Adapter::recordedDoorbells(unsigned fn) const {
  RecordedDoorbells r;
  if (fn >= fns_.size()) return r;
  const Fn& f = *fns_[fn];
  r.tx = f.rec_tx_.load(std::memory_order_relaxed);
  r.rx = f.rec_rx_.load(std::memory_order_relaxed);
  r.eq_cq = f.rec_eq_cq_.load(std::memory_order_relaxed);
  r.last_tx = f.rec_last_tx_.load(std::memory_order_relaxed);
  r.last_rx = f.rec_last_rx_.load(std::memory_order_relaxed);
  r.last_eq_cq = f.rec_last_eq_cq_.load(std::memory_order_relaxed);
  return r;
}

// Outside Pivard, the VLAN bytes are swapped: 0x0064 becomes 0x6400. Word 2 always has bit 0 set,
// because it is the receive entry's valid word. Advanced mode puts two port bits at 6..5 of word
// 2; otherwise one port bit goes to bit 30 of word 0.
void encodeRxCompletion(Gen g, bool advanced, uint32_t port, uint32_t frag_index, uint32_t size, const RxMeta& m,
                        uint8_t out[16]) {
  uint16_t tag = m.vlan;
  if (g != Gen::Pivard) tag = static_cast<uint16_t>((tag >> 8) | (tag << 8));
  uint32_t d0 = tag | (size << 16);
  uint32_t d1 = (m.error ? 1u : 0) | (m.tcp ? 1u << 3 : 0) | (m.udp ? 1u << 4 : 0) | (m.ip_csum_ok ? 1u << 5 : 0) |
                (m.l4_csum_ok ? 1u << 6 : 0) | (m.ipv6 ? 1u << 7 : 0) | ((frag_index & 0x3FF) << 16) | (1u << 29);
  uint32_t d2 = 1u | ((m.cast & 3u) << 1) | (m.vlan_keep ? 1u << 3 : 0);
  if (advanced) {
    d0 |= m.vlan_present ? 1u << 30 : 0;
    d2 |= ((port & 3u) << 5) | (m.tunneled ? 1u << 30 : 0);
  } else {
    d0 |= (port & 1u) << 30;
    d1 |= m.vlan_present ? 1u << 14 : 0;
  }
  put32(out, 0, d0);
  put32(out, 4, d1);
  put32(out, 8, d2);
  put32(out, 12, m.rss_hash);
}

FnCounters Adapter::counters(unsigned fn) const {
  std::lock_guard<std::mutex> g(mu_);
  return fn < fns_.size() ? fns_[fn]->ctr_ : FnCounters{};
}

// Goes through configRead, which takes the device lock.
uint32_t Adapter::configWord(unsigned fn, uint32_t off) {
  return fn < fns_.size() ? fns_[fn]->configRead(off, 4) : 0xFFFFFFFFu;
}

// The default for every space and offset is 0.
uint32_t Adapter::registerDefault(Space s, uint32_t off) {
  (void)s;
  (void)off;
  return 0;
}

// The offset is aligned down to a word. Registers that regRead serves specially, such as CSR 0xAC,
// never read back this value.
void Adapter::setRegister(unsigned fn, Space s, uint32_t off, uint32_t value) {
  std::lock_guard<std::mutex> g(mu_);
  if (fn < fns_.size()) fns_[fn]->regs_[static_cast<int>(s)][off & ~3u] = value;
}

uint32_t Adapter::hostIntrCtl(unsigned fn) const {
  std::lock_guard<std::mutex> g(mu_);
  return fn < fns_.size() ? fns_[fn]->host_intr_ctl_ : 0;
}

}  // namespace adapter
