// Firmware handlers of the commands the NIC driver sends. Each decodes its
// request at the payload offsets of the firmware interface (p+N is byte N
// after the 16-byte header) and answers from the engine's state.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "fw_engine.h"
#include "fw_state.h"
#include "wire.h"

namespace adapter {

namespace {

// Subsystem numbers of the command header. The table at the end keys each handler by its subsystem
// and opcode.
constexpr uint8_t SUB_COMMON = 1;
constexpr uint8_t SUB_NIC = 3;
constexpr uint8_t SUB_DIAG = 11;

// Refuses a request shorter than a form of the command whose length depends
// on its version or on a count (the engine already refused one shorter than
// the command's minimum).
bool need(Cmd& c, uint32_t payload) {
  // Compares the payload length the driver declared with the bytes this form reads. For example,
  // version 0 of 3/12 reads the MAC at p+580..585, so it asks for 586.
  if (c.req_len < payload) {
    c.fail(kStatusIllegalField);
    return false;
  }
  return true;
}

// Refuses a command version this generation's firmware does not speak.
bool version(Cmd& c, std::initializer_list<uint8_t> ok) {
  // Linear scan of the versions this generation accepts. Most callers pass a single version picked
  // by generation. hPmacAdd and hLogicalLink pass two.
  for (uint8_t v : ok) {
    if (c.version == v) return true;
  }
  c.fail(kStatusIllegalField);
  return false;
}

// Answers "not supported" when this generation's firmware lacks the command.
bool unsupported(Cmd& c, bool lacking) {
  // Returns true only after failing the command, so the caller returns at once. A false return
  // sets no status and lets the handler go on.
  if (lacking) c.fail(kStatusNotSupported);
  return lacking;
}

// KS2 and KS3 share the Kalderstone command versions, so several handlers test them together
// through isKs.
bool isKs(const Engine& fw) { return fw.gen() == Gen::KS2 || fw.gen() == Gen::KS3; }
bool isPivard(const Engine& fw) { return fw.gen() == Gen::Pivard; }

// A domain names the function itself (0) or one of its virtual functions.
bool domainOk(Engine& fw, Cmd& c) {
  // Domains 0..max_vfs pass, so domain == max_vfs is accepted. Handlers that index per-domain
  // arrays by c.domain run this check first.
  if (c.domain > fw.config().max_vfs) {
    c.fail(kStatusIllegalField);
    return false;
  }
  return true;
}

// Page list of a queue-create command: entries of {u32 low, u32 high}.
bool readPages(Cmd& c, size_t off, uint32_t npages, QueueObj* q) {
  // Accepts 1..8 pages. npages is stored before the loop, but a failure discards the caller's
  // local QueueObj. Each page is built from the low word at off+8i and the high word at off+8i+4.
  // For example, low 0x1000 and high 0x1 give 0x1_0000_1000. A page must be nonzero with its low
  // 12 bits clear, that is, 4 KiB aligned.
  if (npages == 0 || npages > 8) {
    c.fail(kStatusIllegalField);
    return false;
  }
  q->npages = npages;
  for (uint32_t i = 0; i < npages; ++i) {
    q->pages[i] = (static_cast<uint64_t>(c.r32(off + 8 * i + 4)) << 32) | c.r32(off + 8 * i);
    if (q->pages[i] == 0 || (q->pages[i] & 0xFFF) != 0) {
      c.fail(kStatusIllegalField);
      return false;
    }
  }
  return true;
}

// Ring sizes as the create commands encode them.
uint32_t entriesFromLenCode(uint32_t code) { return code == 0 ? 32768 : 1u << (code - 1); }
// The all-ones code selects 128 entries; any other code gives 256 << code. The EQ passes 7 (a
// 3-bit field) and the CQ passes 3 (a 2-bit field). So code 0 gives 256 and code 3 gives 2048 for
// an EQ, while code 3 gives 128 for a CQ.
uint32_t entriesFromCountCode(uint32_t code, uint32_t all_ones) {
  return code == all_ones ? 128 : 256u << code;
}

// The ring must fit in the pages handed over.
bool ringFits(Cmd& c, const QueueObj& q) {
  // Both products are widened to 64 bits so they cannot wrap. For example, a 2048-entry EQ of
  // 4-byte entries needs 8192 bytes, so two pages. An MCC ring with length code 0 needs 32768 ×
  // 256 bytes, more than 8 pages can hold, so it is refused.
  if (static_cast<uint64_t>(q.entries) * q.entry_size > static_cast<uint64_t>(q.npages) * 4096) {
    c.fail(kStatusIllegalField);
    return false;
  }
  return true;
}

// Returns null both when no queue of that kind has the id and when the queue belongs to another
// function. Callers answer illegal field in either case.
QueueObj* ownQueue(Engine& fw, Cmd& c, ObjKind k, uint32_t id) {
  QueueObj* q = fw.queue(k, id);
  if (q == nullptr || q->fn != c.fn) return nullptr;
  return q;
}

// Parent and child kinds: an EQ's children are CQs, and a CQ's children are TX, RX and MCC queues.
// Kinds that are not children of parent are skipped, so any other parent kind yields false. A
// match is any queue whose bound field equals id.
bool boundByAny(Engine& fw, ObjKind parent, uint32_t id) {
  for (ObjKind k : {ObjKind::Cq, ObjKind::TxQueue, ObjKind::RxQueue, ObjKind::MccQueue}) {
    if (k == ObjKind::Cq && parent != ObjKind::Eq) continue;
    if (k != ObjKind::Cq && parent != ObjKind::Cq) continue;
    for (QueueObj* q : fw.queues(k)) {
      if (q->bound == id) return true;
    }
  }
  return false;
}

// ======================= bring-up and configuration ========================

// 1/58 query firmware configuration.
constexpr uint32_t kVeskarnIscsiTargets = 128, kVeskarnIscsiDiscoveredTargets = 128;
// kGenCode is indexed by the numeric value of Gen. The answer carries the function's port at p+8
// and the capability words at p+12 and p+120.
void hQueryFwCfg(Engine& fw, Cmd& c) {
  static const uint8_t kGenCode[] = {0, 3, 10, 4};   // KS2, KS3, Pivard, Veskarn
  c.respond(124);
  c.w8(4, fw.config().asic_rev);
  c.w8(5, kGenCode[static_cast<unsigned>(fw.gen())]);
  c.w32(8, fw.portOfFunction(c.fn));
  c.w32(12, fw.config().fw_caps);
  c.w32(120, fw.config().fw_func_caps);
  // Veskarn's iSCSI target resources: their sum is the most targets one
  // SendTargets discovery gathers.
  if (fw.gen() == Gen::Veskarn) {
    c.w32(32, kVeskarnIscsiTargets);
    c.w32(84, kVeskarnIscsiDiscoveredTargets);
  }
}

// 1/61 function reset: everything the function created is destroyed.
void hResetFunction(Engine& fw, Cmd& c) {
  // Pivard answers "not supported". Elsewhere, every object the function created is dropped before
  // the empty answer.
  if (unsupported(c, isPivard(fw))) return;
  fw.destroyFunctionObjects(c.fn);
  c.respond(0);
}

// 1/103 check function capabilities.
void hCheckFunctionCap(Engine& fw, Cmd& c) {
  if (unsupported(c, isPivard(fw))) return;
  uint32_t valid = c.r32(0), requested = c.r32(4);
  // Bit 0x4 is always available, and 0x8 only on KS3. The grant is requested ∩ valid ∩ have, and
  // valid is echoed back. Example on KS2: valid 0xC and requested 0xC grant 0x4, which sets
  // advanced_mode.
  uint32_t have = 0x4 | (fw.gen() == Gen::KS3 ? 0x8 : 0);
  c.respond(8);
  c.w32(0, valid);
  c.w32(4, requested & valid & have);
  fw.fnState(c.fn).advanced_mode = (requested & valid & have & 0x4) != 0;
}

// 1/32 controller attributes.
void hCntlAttributes(Engine& fw, Cmd& c) {
  const EngineConfig& cfg = fw.config();
  // Text fields are written at fixed widths and offsets. The two version strings at p+288 and
  // p+320 are constant and not taken from the config.
  c.respond(544);
  c.wtext(96, cfg.controller_text, 32);
  c.wtext(128, cfg.model_desc, 64);
  c.wtext(192, cfg.serial_number, 32);
  c.wtext(256, cfg.fw_version, 32);
  c.wtext(288, "11.2.10.0", 32);
  c.wtext(320, "11.2.10.0", 32);
  c.wtext(384, cfg.flash_fw_version, 32);
  c.w16(420, 16);
  c.w16(440, 15);
  c.w8(442, 0x00);
  c.w8(445, 0);
  c.w8(447, static_cast<uint8_t>(fw.portOfFunction(c.fn)));
  c.w16(500, cfg.pci_vendor);
  c.w16(502, cfg.pci_device);
  c.w16(504, cfg.pci_subsys_vendor);
  c.w16(506, cfg.pci_subsys_device);
  c.w8(508, cfg.pci_bus);
  c.w8(509, cfg.pci_dev);
  c.w8(510, fw.pfNumber(c.fn));
  c.w8(520, cfg.netqueues);
}

// 1/81 configuration resources: one 52-byte record per PCI function.
void hConfigResources(Engine& fw, Cmd& c) {
  uint32_t n = fw.functions();
  // Space for 16 records is always reserved, but only n records are filled. The count goes at p+0,
  // and function i's record starts at 4+52i; for example, i = 2 starts at p+108.
  c.respond(4 + 16 * 52);
  c.w32(0, n);
  for (uint32_t i = 0; i < n; ++i) {
    size_t r = 4 + 52 * i;
    c.w8(r + 0, 0);
    c.w8(r + 4, fw.pfNumber(i));
    c.w8(r + 6, 0);
    c.w8(r + 7, fw.limits(i).sriov ? 1 : 0);
    c.w16(r + 10, fw.limits(i).max_vfs);
    c.w32(r + 16, fw.portOfFunction(i));
  }
}

// A NIC resource descriptor (0x41 / 0x51) at off.
void writeNicDesc(Engine& fw, Cmd& c, size_t off, uint8_t type, uint8_t len, unsigned fn,
                  bool modifiable, bool vf_share = false) {
  // Layout: type at +0, length at +1, flags byte at +3 (0x08 marks a modifiable template), PF
  // number at +6, 16-bit limits from +8 to +38, and a 32-bit capability word at +40. The template
  // writes 0xFFFF in every limit. applyProfile reads that value as "leave unchanged". The fixed
  // form reports either the function's own limits or, with vf_share, its per-VF share.
  c.w8(off + 0, type);
  c.w8(off + 1, len);
  c.w8(off + 3, modifiable ? 0x08 : 0x00);
  c.w8(off + 6, fw.pfNumber(fn));
  if (modifiable) {
    for (size_t f : {8, 16, 18, 22, 24, 26, 30, 34, 38}) c.w16(off + f, 0xFFFF);
    c.w32(off + 40, 0x4 | 0x1000000);      // second capability flags: RSS possible
    return;
  }
  const ResourceLimits& l = vf_share ? fw.vfLimits(fn) : fw.limits(fn);
  c.w16(off + 8, l.ucmacs);
  c.w16(off + 16, l.mccqs);
  c.w16(off + 18, l.vlans);
  c.w16(off + 22, l.txqs);
  c.w16(off + 24, l.rxqs);
  c.w16(off + 26, l.rssqs);
  c.w16(off + 30, l.cqs);
  c.w16(off + 34, l.evtqs);
  c.w16(off + 38, l.ifaces);
  c.w32(off + 40, l.cap_flags);
}

// 1/160 function configuration.
void hGetFuncConfig(Engine& fw, Cmd& c) {
  // Veskarn speaks only version 1 and the others only version 0. Version 1 yields one 88-byte 0x51
  // descriptor and version 0 one 72-byte 0x41 descriptor. Both come after a count of 1 at p+0.
  if (fw.gen() == Gen::Veskarn ? !version(c, {1}) : !version(c, {0})) return;
  bool v1 = c.version == 1;
  uint8_t len = v1 ? 88 : 72;
  c.respond(4 + len);
  c.w32(0, 1);
  writeNicDesc(fw, c, 4, v1 ? 0x51 : 0x41, len, c.fn, false);
}

// 1/164 profile configuration: port, PCIe and NIC descriptors.
void hGetProfileConfig(Engine& fw, Cmd& c) {
  if (unsupported(c, fw.gen() == Gen::KS2)) return;  // old firmware: the driver falls back to 1/81
  // Pivard accepts version 0 and KS3 and Veskarn accept version 1.
  if (isPivard(fw) ? !version(c, {0}) : !version(c, {1})) return;
  if (!domainOk(fw, c)) return;
  uint8_t type = c.r8(1);
  // Type byte at p+1: bit 0x2 must be set, and bit 0x8 asks for the modifiable template instead of
  // the current values.
  if ((type & 0x2) == 0) {
    c.fail(kStatusIllegalField);
    return;
  }
  bool modifiable = (type & 0x8) != 0;
  const EngineConfig& cfg = fw.config();
  // With profile_zero_lengths set, descriptors are placed 72 bytes apart and carry a length byte
  // of 0. Otherwise they are 88 apart and carry 88.
  bool zero_len = cfg.profile_zero_lengths;
  uint8_t len = 88;
  uint8_t step = zero_len ? 72 : len;
  uint8_t lenfield = zero_len ? 0 : len;
  // Room is sized for three 88-byte descriptors. The final length is set from off below. Example,
  // domain 0 with normal lengths: the port descriptor is at p+4, PCIe at p+92 and NIC at p+180,
  // ending at off 268 with count 3. With zero lengths the same set ends at 220.
  c.respond(4 + 3 * 88);
  size_t off = 4;
  uint32_t count = 0;
  if (modifiable) {
    writeNicDesc(fw, c, off, 0x51, lenfield, c.fn, true);
    c.w8(off + 1, lenfield);
    off += step;
    ++count;
  } else {
    // Only domain 0 gets the port (0x55) and PCIe (0x50) descriptors. A VF domain gets only the
    // NIC descriptor.
    if (c.domain == 0) {
      c.w8(off + 0, 0x55);
      c.w8(off + 1, lenfield);
      c.w8(off + 4, static_cast<uint8_t>(fw.portOfFunction(c.fn)));
      c.w8(off + 5, cfg.function_mode);
      off += step;
      ++count;
      c.w8(off + 0, 0x50);
      c.w8(off + 1, lenfield);
      c.w8(off + 6, fw.pfNumber(c.fn));
      c.w8(off + 12, fw.limits(c.fn).sriov ? 1 : 0);
      c.w16(off + 16, fw.limits(c.fn).max_vfs);
      off += step;
      ++count;
    }
    // A virtual function gets its share of the physical function's resources.
    writeNicDesc(fw, c, off, 0x51, lenfield, c.fn, false, c.domain != 0);
    c.w8(off + 1, lenfield);
    off += step;
    ++count;
  }
  c.w32(0, count);
  // Replaces the length given to respond with the bytes actually laid out, capped at the response
  // capacity.
  c.resp_len = static_cast<uint32_t>(std::min(off, c.pcap));
}

// What a profile write gives the functions its descriptors name: a PCIe
// descriptor their SR-IOV state and VF count, a NIC descriptor the share of
// each of their VFs.
void applyProfile(Engine& fw, Cmd& c, uint32_t count) {
  // 0xFFFF leaves a limit untouched, which matches what the modifiable template reports.
  auto set16 = [](uint16_t* limit, uint16_t v) {
    if (v != 0xFFFF) *limit = v;
  };
  uint32_t off = 0;
  // Walks the descriptors from p+8 by their length bytes, which hSetProfileConfig has already
  // checked. The offset advances before the PF check, so a descriptor naming an unknown function
  // is skipped without losing the walk. The length minimums, 18 and 44, cover the last byte each
  // form reads.
  for (uint32_t i = 0; i < count; ++i) {
    size_t d = 8 + off;
    uint8_t type = c.r8(d), len = c.r8(d + 1);
    unsigned pf = c.r8(d + 6);
    off += len;
    if (pf >= fw.functions()) continue;
    if ((type == 0x40 || type == 0x50) && len >= 18) {
      // A PCIe descriptor changes the PF's own SR-IOV state and VF count. A NIC descriptor changes
      // the per-VF share, which hGetProfileConfig later reports for nonzero domains through
      // vf_share.
      ResourceLimits& pfl = fw.limitsMut(pf);
      pfl.sriov = c.r8(d + 12) != 0;
      set16(&pfl.max_vfs, c.r16(d + 16));
    } else if ((type == 0x41 || type == 0x51) && len >= 44) {
      ResourceLimits& l = fw.vfLimitsMut(pf);
      set16(&l.ucmacs, c.r16(d + 8));
      set16(&l.mccqs, c.r16(d + 16));
      set16(&l.vlans, c.r16(d + 18));
      set16(&l.txqs, c.r16(d + 22));
      set16(&l.rxqs, c.r16(d + 24));
      set16(&l.rssqs, c.r16(d + 26));
      set16(&l.cqs, c.r16(d + 30));
      set16(&l.evtqs, c.r16(d + 34));
      set16(&l.ifaces, c.r16(d + 38));
      uint32_t caps = c.r32(d + 40);
      // A capability word of 0 or all ones keeps the current flags.
      if (caps != 0 && caps != 0xFFFFFFFFu) l.cap_flags = caps;
    }
  }
}

// 1/165 set profile configuration: descriptors walked by their length byte.
void hSetProfileConfig(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  uint32_t count = c.r32(4);
  // The table's 8-byte minimum for this command keeps req_len - 8 from going negative. The count
  // sits at p+4 and descriptors start at p+8.
  uint32_t bytes = c.req_len - 8;   // the walk below keeps every descriptor inside it
  if (count == 0) {
    c.fail(kStatusIllegalField);
    return;
  }
  // Walk the descriptors: each must fit.
  uint32_t off = 0;
  // A zero length byte is refused so every step advances. Example: count 2 with lengths 88 and 88
  // passes when bytes is 176, and fails at the second descriptor when bytes is 170.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t len = c.r8(8 + off + 1);
    if (len == 0 || off + len > bytes) {
      c.fail(kStatusIllegalField);
      return;
    }
    off += len;
  }
  // A port descriptor with protocol 23 carries the VXLAN UDP port of a function.
  off = 0;
  // Same offsets as the checked walk. In a port descriptor, the PF is the low 6 bits of the word
  // at d+4. The protocol is the low 5 bits of the word at d+8 and the UDP port its high 16 bits.
  // Example word 0x12B50017: protocol 23, port 0x12B5 = 4789.
  for (uint32_t i = 0; i < count; ++i) {
    size_t d = 8 + off;
    if (c.r8(d) == 0x55 && c.r8(d + 1) >= 12 && (c.r32(d + 8) & 0x1F) == 23) {
      unsigned pf = c.r32(d + 4) & 0x3F;
      if (pf < fw.functions()) fw.fnState(pf).vxlan_port = static_cast<uint16_t>(c.r32(d + 8) >> 16);
    }
    off += c.r8(d + 1);
  }
  // Every profile write is recorded with its byte total, whatever the domain. Resource limits
  // change only for domain 0.
  fw.recordSetProfile(c.in + 8, off, count, c.version, c.domain);
  if (c.domain == 0) applyProfile(fw, c, count);
  c.respond(0);
}

// 1/167 active profile.
void hActiveProfile(Engine& fw, Cmd& c) {
  c.respond(4);
  c.w16(0, fw.config().active_profile);
}

// 3/12 with version 1: ACPI wake-up capability; version 0: magic-packet WoL.
void hWol(Engine& fw, Cmd& c) {
  Engine::FnState& s = fw.fnState(c.fn);
  // The version 1 query requires 2 at p+2 and answers wol_cap at byte 2. Version 0 stores the
  // magic-packet MAC from p+580..585.
  if (c.version == 1) {
    if (c.r8(2) != 2) {
      c.fail(kStatusIllegalField);
      return;
    }
    c.respond(8);
    c.w8(2, s.wol_cap);
    return;
  }
  if (c.version != 0 || !need(c, 586)) {
    c.fail(kStatusIllegalField);
    return;
  }
  for (int i = 0; i < 6; ++i) s.wol_mac[i] = c.r8(580 + i);
  c.respond(0);
}

// 1/89 host interrupts.
void hIntrSet(Engine& fw, Cmd& c) {
  if (unsupported(c, isPivard(fw))) return;
  // Any nonzero byte at p+0 enables interrupts for the function.
  fw.fnState(c.fn).intr_enabled = c.r8(0) != 0;
  c.respond(0);
}

// 1/196 enable a virtual function's domain.
void hEnableVf(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  fw.fnState(c.fn).vf_enabled[c.domain] = c.r8(0) != 0;
  c.respond(0);
}

// ============================== interfaces =================================

// 1/50 interface create.
void hIfCreate(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  // The limit compares live interfaces of this function with the config's ifaces count.
  if (fw.countLive(ObjKind::Interface, static_cast<int>(c.fn)) >= fw.config().ifaces) {
    c.fail(kStatusNoResources);
    return;
  }
  InterfaceObj i{};
  i.fn = c.fn;
  i.domain = c.domain;
  i.cap_flags = c.r32(4);
  i.en_flags = c.r32(8);
  // A nonzero p+19 creates the interface without a MAC. Otherwise the MAC at p+12..17 becomes a
  // filter on the new interface, and the filter's id is answered at p+4.
  bool no_mac = c.r8(19) != 0;
  uint8_t mac[6];
  for (int k = 0; k < 6; ++k) mac[k] = c.r8(12 + k);
  uint32_t id = fw.addInterface(i);
  c.respond(8);
  c.w32(0, id);
  if (!no_mac) c.w32(4, fw.addMacFilter(c.fn, c.domain, id, mac));
}

// 1/51 interface destroy.
void hIfDestroy(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  if (!fw.destroyInterface(c.r32(0), c.fn)) {
    c.fail(kStatusIllegalField);
    return;
  }
  c.respond(0);
}

// 1/1 MAC address query.
void hMacQuery(Engine& fw, Cmd& c) {
  // A nonzero p+1 asks for the permanent MAC and ignores the interface at p+2. Otherwise the first
  // MAC filter of the function on that interface is answered. If there is none, the permanent MAC
  // is answered instead.
  bool perm = c.r8(1) != 0;
  uint32_t if_id = c.r16(2);
  std::array<uint8_t, 6> mac = fw.permanentMac(c.fn);
  if (!perm) {
    const InterfaceObj* i = fw.interface(if_id);
    if (i == nullptr || i->fn != c.fn) {
      c.fail(kStatusIllegalField);
      return;
    }
    for (const MacFilter& m : fw.macFilters(static_cast<int>(c.fn))) {
      if (m.if_id == if_id) {
        mac = m.mac;
        break;
      }
    }
  }
  c.respond(8);
  c.w16(0, 6);
  c.wbytes(2, mac.data(), 6);
}

// 1/147 MAC list of a domain: the permanent MAC, then the provisioned ones.
void hGetMacList(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  const auto& list = fw.macList(c.fn, c.domain);
  std::array<uint8_t, 6> perm = fw.permanentMac(c.fn);
  // A VF domain's permanent MAC adds 0x40 + domain to byte 4, modulo 256. For example, 0x10 with
  // domain 3 gives 0x53.
  if (c.domain != 0) perm[4] = static_cast<uint8_t>(perm[4] + 0x40 + c.domain);
  c.respond(c.pcap);
  // Entries are 8 bytes from p+20: a 16-bit type, then 6 MAC bytes. room is how many entries fit
  // in the capacity; for example, a capacity of 60 fits 5. put drops anything past room.
  size_t room = c.pcap > 20 ? (c.pcap - 20) / 8 : 0;
  size_t n = 0;
  auto put = [&](uint16_t type, const uint8_t* mac) {
    if (n >= room) return;
    c.w16(20 + 8 * n, type);
    c.wbytes(22 + 8 * n, mac, 6);
    ++n;
  };
  // The flag entry (type 4, zero MAC) comes first, and only for domain 0 when the config asks for
  // it.
  if (fw.config().mac_list_flag_entry && c.domain == 0) {
    uint8_t zero[6] = {};
    put(4, zero);
  }
  put(0, perm.data());
  for (const auto& m : list) put(1, m.data());
  // p+16 counts the first entry (0 or 1) and p+17 the rest. Example: flag, permanent and two
  // provisioned MACs give n = 4, answered as 1 and 3. The flag entry is the one counted at p+16.
  c.w8(16, static_cast<uint8_t>(std::min<size_t>(n, 1)));
  c.w8(17, static_cast<uint8_t>(n > 1 ? n - 1 : 0));
  c.resp_len = static_cast<uint32_t>(std::min<size_t>(20 + 8 * n, c.pcap));
}

// 1/148 set the MAC list of a domain.
void hSetMacList(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  // Up to 64 MACs of 6 bytes each from p+4. For example, n = 3 needs 22 bytes. The domain's list
  // is replaced whole.
  uint32_t n = c.r8(0);
  if (n > 64 || c.req_len < 4 + 6 * n) {
    c.fail(kStatusIllegalField);
    return;
  }
  std::vector<std::array<uint8_t, 6>> list(n);
  for (uint32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 6; ++k) list[i][k] = c.r8(4 + 6 * i + k);
  }
  fw.fnState(c.fn).mac_lists[c.domain] = list;
  c.respond(0);
}

// 1/59 PMAC add.
void hPmacAdd(Engine& fw, Cmd& c) {
  // Version 1 needs 11 bytes and version 0 needs 10. The interface is at p+0 and the MAC at
  // p+4..9. The filter count is limited by the config's ucmacs.
  if (!version(c, {0, 1}) || !need(c, c.version == 1 ? 11 : 10) || !domainOk(fw, c)) return;
  uint32_t if_id = c.r32(0);
  const InterfaceObj* i = fw.interface(if_id);
  if (i == nullptr || i->fn != c.fn) {
    c.fail(kStatusIllegalField);
    return;
  }
  if (fw.countLive(ObjKind::MacFilter, static_cast<int>(c.fn)) >= fw.config().ucmacs) {
    c.fail(kStatusNoResources);
    return;
  }
  uint8_t mac[6];
  for (int k = 0; k < 6; ++k) mac[k] = c.r8(4 + k);
  uint32_t id = fw.addMacFilter(c.fn, c.domain, if_id, mac);
  c.respond(4);
  c.w32(0, id);
}

// 1/60 PMAC delete.
void hPmacDel(Engine& fw, Cmd& c) {
  if (!version(c, {0, 1}) || !need(c, c.version == 1 ? 9 : 8) || !domainOk(fw, c)) return;
  // The interface is at p+0 and the filter id at p+4. The filter must belong to this function and
  // to the named interface.
  uint32_t if_id = c.r32(0), id = c.r32(4);
  MacFilter* m = fw.macFilterMut(id);
  if (m == nullptr || m->fn != c.fn || m->if_id != if_id) {
    c.fail(kStatusIllegalField);
    return;
  }
  fw.delMacFilter(id, c.fn);
  c.respond(0);
}

// 1/206 PMAC migrate between interfaces.
void hPmacMigrate(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  // All three ids are single bytes: filter at p+0, source interface at p+1, destination at p+2.
  // Only the filter's interface changes; its id and MAC stay.
  uint32_t id = c.r8(0), src = c.r8(1), dst = c.r8(2);
  MacFilter* m = fw.macFilterMut(id);
  const InterfaceObj* d = fw.interface(dst);
  if (m == nullptr || m->fn != c.fn || m->if_id != src || d == nullptr || d->fn != c.fn) {
    c.fail(kStatusIllegalField);
    return;
  }
  m->if_id = dst;
  c.respond(0);
}

// 1/145 interface queue filter add (Pivard).
void hIfQueueFilterAdd(Engine& fw, Cmd& c) {
  // The filter is filled before the checks but added only if they all pass. The interface is at
  // p+0, the queue at p+6 and the MAC at p+10..15. The 16-bit fields at p+4 and p+8 must be zero.
  if (unsupported(c, !isPivard(fw))) return;
  if (!domainOk(fw, c)) return;
  FilterObj f{};
  f.fn = c.fn;
  f.if_id = c.r32(0);
  f.queue = c.r16(6);
  for (int k = 0; k < 6; ++k) f.mac[k] = c.r8(10 + k);
  const InterfaceObj* i = fw.interface(f.if_id);
  if (i == nullptr || i->fn != c.fn || c.r16(4) != 0 || c.r16(8) != 0) {
    c.fail(kStatusIllegalField);
    return;
  }
  uint32_t id = fw.addFilter(ObjKind::QueueFilter, f);
  c.respond(4);
  c.w32(0, id);
}

// 1/146 interface queue filter delete.
void hIfQueueFilterDel(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  // The filter id is at p+4 and its interface at p+0. The delete must also succeed for this
  // function.
  const FilterObj* f = fw.filter(c.r32(4));
  if (f == nullptr || f->if_id != c.r32(0) || !fw.delFilter(c.r32(4), c.fn)) {
    c.fail(kStatusIllegalField);
    return;
  }
  c.respond(0);
}

// 1/193 manage interface filters (VXLAN tunnels, Veskarn).
void hManageIfaceFilters(Engine& fw, Cmd& c) {
  if (unsupported(c, fw.gen() != Gen::Veskarn)) return;
  // The operation code is at p+0. 0 selects the tunnel interface, 2 and 5 add a tunnel filter, and
  // 6 deletes one. Any other code is illegal.
  uint8_t op = c.r8(0);
  Engine::FnState& s = fw.fnState(c.fn);
  if (op == 0) {
    // The tunnel interface id is at p+8 and must belong to the function. The 8-byte answer carries
    // no fields.
    uint32_t if_id = c.r32(8);
    const InterfaceObj* i = fw.interface(if_id);
    if (i == nullptr || i->fn != c.fn) {
      c.fail(kStatusIllegalField);
      return;
    }
    s.tunnel_if_set = true;
    s.tunnel_if = if_id;
    c.respond(8);
    return;
  }
  if (op == 2 || op == 5) {
    FilterObj f{};
    f.fn = c.fn;
    // The tunnel interface is at p+4, the tenant interface at p+8, the MAC at p+12..17 and the VNI
    // at p+20. p+2 must be 2. The answer echoes the operation at p+0 and the filter id at p+4.
    f.if_id = c.r32(4);
    f.tenant_if = c.r32(8);
    for (int k = 0; k < 6; ++k) f.mac[k] = c.r8(12 + k);
    f.vni = c.r32(20);
    const InterfaceObj* t = fw.interface(f.if_id);
    const InterfaceObj* n = fw.interface(f.tenant_if);
    if (c.r8(2) != 2 || t == nullptr || t->fn != c.fn || n == nullptr || n->fn != c.fn) {
      c.fail(kStatusIllegalField);
      return;
    }
    uint32_t id = fw.addFilter(ObjKind::TunnelFilter, f);
    c.respond(8);
    c.w8(0, op);
    c.w32(4, id);
    return;
  }
  if (op == 6) {
    // The filter is named by either of its interfaces: the tunnel one or
    // the tenant one whose ring it feeds.
    const FilterObj* f = fw.filter(c.r32(24));
    if (f == nullptr || (f->if_id != c.r32(8) && f->tenant_if != c.r32(8)) || !fw.delFilter(c.r32(24), c.fn)) {
      c.fail(kStatusIllegalField);
      return;
    }
    c.respond(0);
    return;
  }
  c.fail(kStatusIllegalField);
}

// 1/4 VLAN configuration of an interface.
void hVlanConfig(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  // The interface is the byte at p+0, the promiscuous flag is at p+1 and the count at p+3. Tags
  // are 16 bits each from p+4, so n = 3 needs 10 bytes. Promiscuous mode ignores the list, and the
  // old list is always cleared.
  InterfaceObj* i = fw.interfaceMut(c.r8(0));
  uint32_t n = c.r8(3);
  bool promisc = c.r8(1) != 0;
  if (i == nullptr || i->fn != c.fn || n > 64 || (!promisc && c.req_len < 4 + 2 * n)) {
    c.fail(kStatusIllegalField);
    return;
  }
  i->vlan_promisc = promisc;
  i->vlans.clear();
  if (!promisc) {
    for (uint32_t k = 0; k < n; ++k) i->vlans.push_back(c.r16(4 + 2 * k));
  }
  c.respond(0);
}

// 1/34 receive filter flags of an interface.
void hRxfFilter(Engine& fw, Cmd& c) {
  // The interface is at p+16, the mask at p+8 and the flags at p+12. Only masked bits change.
  // Example: old 1010, mask 0110, flags 0100 give (1010 & 1001) | 0100 = 1100.
  InterfaceObj* i = fw.interfaceMut(c.r32(16));
  if (i == nullptr || i->fn != c.fn) {
    c.fail(kStatusIllegalField);
    return;
  }
  uint32_t mask = c.r32(8), flags = c.r32(12);
  i->rxf_flags = (i->rxf_flags & ~mask) | (flags & mask);
  c.respond(0);
}

// 3/1 RSS configuration.
void hRssConfig(Engine& fw, Cmd& c) {
  // Kalderstone speaks version 0 and the others version 1. p+176 must be 1. The RSS flags are at
  // p+4 and the 40-byte key at p+8..47. A table size at p+6 of 0xFFFF means no table. Otherwise
  // log2 ≤ 7 gives 2^log2 one-byte entries from p+48; 128 entries end at p+175.
  if (isKs(fw) ? !version(c, {0}) : !version(c, {1})) return;
  InterfaceObj* i = fw.interfaceMut(c.r32(0));
  if (i == nullptr || i->fn != c.fn || c.r8(176) != 1) {
    c.fail(kStatusIllegalField);
    return;
  }
  uint16_t lg = c.r16(6);
  if (lg != 0xFFFF && lg > 7) {
    c.fail(kStatusIllegalField);
    return;
  }
  i->rss_flags = c.r16(4);
  i->rss_log2 = lg;
  for (int k = 0; k < 40; ++k) i->rss_key[k] = c.r8(8 + k);
  i->rss_table.clear();
  if (lg != 0xFFFF) {
    for (uint32_t k = 0; k < (1u << lg); ++k) i->rss_table.push_back(c.r8(48 + k));
  }
  c.respond(0);
}

// ================================ queues ===================================

// 1/13: with 84 payload bytes an EQ create, with 8 the EMI canceller.
void hEqCreateOrEmi(Engine& fw, Cmd& c) {
  // Request length alone picks the form. Exactly 8 bytes is the EMI canceller, whose p+0 must name
  // the function's port and whose value is at p+4. Any other length must hold the 84-byte EQ
  // create.
  if (c.req_len == 8) {
    Engine::FnState& s = fw.fnState(c.fn);
    if (c.r32(0) != fw.portOfFunction(c.fn)) {
      c.fail(kStatusIllegalField);
      return;
    }
    s.emi = c.r32(4);
    c.respond(0);
    return;
  }
  if (!need(c, 84)) return;   // the EQ create form
  QueueObj q;
  q.kind = ObjKind::Eq;
  q.fn = c.fn;
  q.entry_size = 4;
  q.version = c.version;
  q.ctx[0] = c.r32(4);
  q.ctx[1] = c.r32(8);
  q.ctx[2] = c.r32(12);
  // Context word 0 must have bit 29 set and bit 31 clear.
  if ((q.ctx[0] & (1u << 29)) == 0 || (q.ctx[0] & (1u << 31)) != 0) {
    c.fail(kStatusIllegalField);
    return;
  }
  // The count code is bits 26..28 of ctx[1]: 7 gives 128 and 0..3 give 256..2048. Codes 4..6 are
  // refused.
  q.entries = entriesFromCountCode((q.ctx[1] >> 26) & 7, 7);
  if (((q.ctx[1] >> 26) & 7) > 3 && ((q.ctx[1] >> 26) & 7) != 7) {
    c.fail(kStatusIllegalField);
    return;
  }
  // The delay multiplier is 10 bits taken from bits 13..22 of ctx[2].
  q.delay_mult = (q.ctx[2] >> 13) & 0x3FF;
  // The page count is the 16-bit value at p+0 and the page list starts at p+20.
  if (!readPages(c, 20, c.r16(0), &q) || !ringFits(c, q)) return;
  if (fw.countLive(ObjKind::Eq, static_cast<int>(c.fn)) >= fw.config().evtqs) {
    c.fail(kStatusNoResources);
    return;
  }
  // Vector: the lowest one no live EQ of the function uses.
  std::vector<bool> used(64, false);
  // Vectors of other functions' EQs are not considered. For example, live EQs on vectors 0, 1 and
  // 3 give the new one vector 2.
  for (QueueObj* e : fw.queues(ObjKind::Eq, static_cast<int>(c.fn))) {
    if (e->vector < used.size()) used[e->vector] = true;
  }
  q.vector = 0;
  while (q.vector < used.size() && used[q.vector]) ++q.vector;
  q.id = fw.allocId(ObjKind::Eq);
  fw.addQueue(q);
  c.respond(4);
  c.w16(0, static_cast<uint16_t>(q.id));
}

// 1/12 CQ create: version 0 (Kalderstone) or 2 (Pivard, Veskarn).
void hCqCreate(Engine& fw, Cmd& c) {
  // Kalderstone speaks version 0 and Pivard and Veskarn version 2. Word 0 needs bits 29 and 31 set
  // and word 1 needs bit 31. The count code is bits 27..28, so 3 gives 128 and 0..2 give
  // 256..1024.
  if (isKs(fw) ? !version(c, {0}) : !version(c, {2})) return;
  QueueObj q;
  q.kind = ObjKind::Cq;
  q.fn = c.fn;
  q.entry_size = 16;
  q.version = c.version;
  uint32_t w0 = c.r32(4), w1 = c.r32(8);
  q.ctx[0] = w0;
  q.ctx[1] = w1;
  if ((w0 & (1u << 29)) == 0 || (w0 & (1u << 31)) == 0 || (w1 & (1u << 31)) == 0) {
    c.fail(kStatusIllegalField);
    return;
  }
  q.entries = entriesFromCountCode((w0 >> 27) & 3, 3);
  // Version 0 puts the EQ id in bits 22..29 of word 1. Version 2 uses its low 16 bits and requires
  // 1 at p+2.
  if (c.version == 0) {
    q.bound = (w1 >> 22) & 0xFF;
  } else {
    if (c.r8(2) != 1) {
      c.fail(kStatusIllegalField);
      return;
    }
    q.bound = w1 & 0xFFFF;
  }
  q.flags = w0;
  if (!readPages(c, 20, c.r16(0), &q) || !ringFits(c, q)) return;
  // The EQ must be live and owned by this function. It is checked after the ring, before the CQ
  // limit.
  if (ownQueue(fw, c, ObjKind::Eq, q.bound) == nullptr) {
    c.fail(kStatusIllegalField);
    return;
  }
  if (fw.countLive(ObjKind::Cq, static_cast<int>(c.fn)) >= fw.config().cqs) {
    c.fail(kStatusNoResources);
    return;
  }
  q.id = fw.allocId(ObjKind::Cq);
  fw.addQueue(q);
  c.respond(4);
  c.w16(0, static_cast<uint16_t>(q.id));
}

// MCC queue creation, extended (1/90) and basic (1/21).
void mccCreate(Engine& fw, Cmd& c, bool extended) {
  QueueObj q;
  q.kind = ObjKind::MccQueue;
  q.fn = c.fn;
  q.entry_size = 256;
  q.version = c.version;
  size_t pages_at;
  uint32_t code;
  // The extended form carries the event mask at p+4, context at p+8..19 and pages from p+24. The
  // ring code is bits 16..19 of the word. Version 0 takes the CQ id from bits 22..31. Version 1
  // takes it from the low 16 bits, which must equal the 16-bit value at p+2, and needs bit 0 of
  // ctx[2].
  if (extended) {
    if (isPivard(fw) ? !version(c, {1}) : !version(c, {0})) return;
    q.async_mask = c.r32(4);
    uint32_t w = c.r32(8);
    q.ctx[0] = w;
    q.ctx[1] = c.r32(12);
    q.ctx[2] = c.r32(16);
    if ((q.ctx[1] & (1u << 31)) == 0) {
      c.fail(kStatusIllegalField);
      return;
    }
    if (c.version == 0) {
      code = (w >> 16) & 0xF;
      q.bound = (w >> 22) & 0x3FF;
    } else {
      code = (w >> 16) & 0xF;
      q.bound = w & 0xFFFF;
      if (c.r16(2) != q.bound || (q.ctx[2] & 1) == 0) {
        c.fail(kStatusIllegalField);
        return;
      }
    }
    pages_at = 24;
  } else {
    // The basic form carries context at p+4 and p+8 and pages from p+20, with the same code and CQ
    // bit fields as extended version 0.
    if (unsupported(c, isPivard(fw))) return;
    uint32_t w = c.r32(4);
    q.ctx[0] = w;
    q.ctx[1] = c.r32(8);
    if ((q.ctx[1] & (1u << 31)) == 0) {
      c.fail(kStatusIllegalField);
      return;
    }
    code = (w >> 16) & 0xF;
    q.bound = (w >> 22) & 0x3FF;
    q.async_mask = 0x62;     // the basic form gets the default events
    pages_at = 20;
  }
  // Example: code 5 gives 16 entries of 256 bytes, so 4096 bytes, one page.
  q.entries = entriesFromLenCode(code);
  if (!readPages(c, pages_at, c.r16(0), &q) || !ringFits(c, q)) return;
  // No per-function MCC limit is checked before the id is allocated.
  if (ownQueue(fw, c, ObjKind::Cq, q.bound) == nullptr) {
    c.fail(kStatusIllegalField);
    return;
  }
  q.id = fw.allocId(ObjKind::MccQueue);
  fw.addQueue(q);
  c.respond(4);
  c.w16(0, static_cast<uint16_t>(q.id));
}
void hMccCreateExt(Engine& fw, Cmd& c) { mccCreate(fw, c, true); }
void hMccCreate(Engine& fw, Cmd& c) { mccCreate(fw, c, false); }

// 3/7 transmit queue create: version 0 (KS), 1 (Pivard), 2 (Veskarn).
void hTxqCreate(Engine& fw, Cmd& c) {
  // Kalderstone expects version 0, Pivard 1 and Veskarn 2. p+1 must be 1 and the 16-bit value at
  // p+2 must be 2. The length code is at p+6 and the CQ at p+12. Only versions 1 and 2 name an
  // interface at p+4. The page count is the byte at p+0, with pages from p+68.
  uint8_t want = isKs(fw) ? 0 : (isPivard(fw) ? 1 : 2);
  if (!version(c, {want})) return;
  QueueObj q;
  q.kind = ObjKind::TxQueue;
  q.fn = c.fn;
  q.entry_size = 16;
  q.version = c.version;
  if (c.r8(1) != 1 || c.r16(2) != 2) {
    c.fail(kStatusIllegalField);
    return;
  }
  q.entries = entriesFromLenCode(c.r8(6));
  q.bound = c.r16(12);
  if (want >= 1) {
    q.if_id = c.r16(4);
    const InterfaceObj* i = fw.interface(q.if_id);
    if (i == nullptr || i->fn != c.fn) {
      c.fail(kStatusIllegalField);
      return;
    }
  }
  if (!readPages(c, 68, c.r8(0), &q) || !ringFits(c, q)) return;
  if (ownQueue(fw, c, ObjKind::Cq, q.bound) == nullptr) {
    c.fail(kStatusIllegalField);
    return;
  }
  if (fw.countLive(ObjKind::TxQueue, static_cast<int>(c.fn)) >= fw.config().txqs) {
    c.fail(kStatusNoResources);
    return;
  }
  q.id = fw.allocId(ObjKind::TxQueue);
  // Version 2 uses doorbell offset 0x200 and answers it at p+4. The others use 0x60 and do not
  // answer it.
  q.doorbell_offset = want == 2 ? 0x200 : 0x60;
  fw.addQueue(q);
  c.respond(8);
  c.w16(0, static_cast<uint16_t>(q.id));
  if (want == 2) c.w32(4, q.doorbell_offset);
}

// 3/8 receive queue create.
void hRxqCreate(Engine& fw, Cmd& c) {
  // RX rings are fixed at 1024 entries of 8 bytes, 8192 bytes, so exactly the two pages read from
  // p+4..19. The CQ is at p+0, the fragment log2 at p+2 (at most 16) and p+3 must be 2. The
  // interface is at p+20, the max frame at p+24 and the RSS flags at p+28.
  QueueObj q;
  q.kind = ObjKind::RxQueue;
  q.fn = c.fn;
  q.entry_size = 8;
  q.entries = 1024;
  q.bound = c.r16(0);
  uint8_t frag_log = c.r8(2);
  if (c.r8(3) != 2 || frag_log > 16) {
    c.fail(kStatusIllegalField);
    return;
  }
  if (!readPages(c, 4, 2, &q) || !ringFits(c, q)) return;
  q.if_id = c.r32(20);
  q.flags = c.r32(28);      // RSS
  q.ctx[0] = c.r16(24);     // max frame
  q.ctx[1] = frag_log;
  const InterfaceObj* i = fw.interface(q.if_id);
  if (i == nullptr || i->fn != c.fn || ownQueue(fw, c, ObjKind::Cq, q.bound) == nullptr) {
    c.fail(kStatusIllegalField);
    return;
  }
  if (fw.countLive(ObjKind::RxQueue, static_cast<int>(c.fn)) >= fw.config().rxqs) {
    c.fail(kStatusNoResources);
    return;
  }
  q.id = fw.allocId(ObjKind::RxQueue);
  // Ids from 1024 up are refused after allocation, before the queue is added.
  if (q.id >= 1024) {
    c.fail(kStatusNoResources);
    return;
  }
  fw.addQueue(q);
  // RSS ids count the function's RSS rings from 1.
  uint8_t rss_id = 0;
  if (q.flags != 0) {
    for (QueueObj* r : fw.queues(ObjKind::RxQueue, static_cast<int>(c.fn))) rss_id += r->flags != 0;
    fw.queue(ObjKind::RxQueue, q.id)->ctx[2] = rss_id;   // the indirection table names rings by it
  }
  c.respond(4);
  c.w16(0, static_cast<uint16_t>(q.id));
  c.w8(2, rss_id);
}

// Queue destroy: EQ 1/55, CQ 1/54, MCC 1/53, TX 3/9, RX 3/10.
void destroy(Engine& fw, Cmd& c, ObjKind k) {
  // The queue id is the 16-bit value at p+0, and the queue must be the function's own.
  uint32_t id = c.r16(0);
  if (ownQueue(fw, c, k, id) == nullptr) {
    c.fail(kStatusIllegalField);
    return;
  }
  // A queue others are bound to stays.
  if ((k == ObjKind::Eq || k == ObjKind::Cq) && boundByAny(fw, k, id)) {
    c.fail(kStatusIllegalField);
    return;
  }
  // The RX queue's CQ is saved before destroyQueue, since the queue cannot be looked up
  // afterwards.
  if (k == ObjKind::RxQueue) c.rx_flush_cq = fw.queue(k, id)->bound;
  fw.destroyQueue(k, id, c.fn);
  c.respond(0);
}
void hEqDestroy(Engine& fw, Cmd& c) { destroy(fw, c, ObjKind::Eq); }
void hCqDestroy(Engine& fw, Cmd& c) { destroy(fw, c, ObjKind::Cq); }
void hMccDestroy(Engine& fw, Cmd& c) { destroy(fw, c, ObjKind::MccQueue); }
void hTxqDestroy(Engine& fw, Cmd& c) { destroy(fw, c, ObjKind::TxQueue); }
void hRxqDestroy(Engine& fw, Cmd& c) { destroy(fw, c, ObjKind::RxQueue); }

// 1/41 modify EQ delay (at most 8 records).
void hModifyEqd(Engine& fw, Cmd& c) {
  // n records of 12 bytes follow from p+4: the EQ id at +0 and the delay at +8, so n = 2 needs 28
  // bytes. The first pass checks every id, so a bad record leaves all EQs unchanged.
  uint32_t n = c.r32(0);
  if (n > 8 || c.req_len < 4 + 12 * n) {
    c.fail(kStatusIllegalField);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    QueueObj* q = ownQueue(fw, c, ObjKind::Eq, c.r32(4 + 12 * i));
    if (q == nullptr) {
      c.fail(kStatusIllegalField);
      return;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    ownQueue(fw, c, ObjKind::Eq, c.r32(4 + 12 * i))->delay_mult = c.r32(4 + 12 * i + 8);
  }
  c.respond(0);
}

// ================================ link =====================================

// 1/5 link status query.
void hLinkStatus(Engine& fw, Cmd& c) {
  // KS2 speaks version 0 and the rest version 1. The port is the function's own, not taken from
  // the request. Speed, QoS speed and the link word read 0 while the link is down, but the down
  // reason is always written.
  if (fw.gen() == Gen::KS2 ? !version(c, {0}) : !version(c, {1})) return;
  if (!domainOk(fw, c)) return;
  const Engine::PortState& p = fw.port(fw.portOfFunction(c.fn));
  c.respond(12);
  c.w8(0, static_cast<uint8_t>(fw.portOfFunction(c.fn)));
  c.w8(1, 2);    // full duplex
  c.w8(2, p.link_up ? p.speed_code : 0);
  c.w8(5, p.down_reason);
  c.w16(6, p.link_up ? p.qos_speed : 0);
  c.w32(8, p.link_up ? 1 : 0);
}

// 1/134 port speed.
void hGetPortSpeed(Engine& fw, Cmd& c) {
  // The port is the byte at p+0. Its single speed code is written at both p+0 and p+2.
  uint8_t port = c.r8(0);
  if (port >= fw.ports()) {
    c.fail(kStatusIllegalField);
    return;
  }
  const Engine::PortState& p = fw.port(port);
  c.respond(4);
  c.w16(0, p.port_speed_code);
  c.w16(2, p.port_speed_code);
}

// 1/57 set port speed (version 1).
void hSetPortSpeed(Engine& fw, Cmd& c) {
  // p+0 and p+1 must name the same existing port. The speed code at p+2 must be one of those
  // listed.
  if (!version(c, {1})) return;
  uint8_t port = c.r8(0);
  uint16_t code = c.r16(2);
  static const uint16_t kCodes[] = {0, 1, 2, 12, 13, 14, 136};
  bool known = std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
  if (port >= fw.ports() || c.r8(1) != port || !known) {
    c.fail(kStatusIllegalField);
    return;
  }
  fw.port(port).port_speed_code = code;
  c.respond(0);
}

// 1/77 port names: one character per port.
void hQueryPortName(Engine& fw, Cmd& c) {
  c.respond(4);
  // Four bytes, one name character per port. Positions past the configured names get 0.
  for (unsigned i = 0; i < 4; ++i) {
    c.w8(i, i < fw.config().port_names.size() ? static_cast<uint8_t>(fw.config().port_names[i]) : 0);
  }
}

// 1/80 logical link (versions 1 and 2; not on KS2).
void hLogicalLink(Engine& fw, Cmd& c) {
  if (unsupported(c, fw.gen() == Gen::KS2)) return;
  if (!version(c, {1, 2}) || !domainOk(fw, c)) return;
  // Versions 1 and 2 store the same word, per domain.
  fw.fnState(c.fn).logical_link[c.domain] = c.r32(0);
  c.respond(0);
}

// 1/28 QoS.
void hSetQos(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  // Bit 0 of p+0 must be set. The word at p+4 becomes the domain's QoS value.
  if ((c.r32(0) & 1) == 0) {
    c.fail(kStatusIllegalField);
    return;
  }
  fw.fnState(c.fn).qos[c.domain] = c.r32(4);
  c.respond(0);
}

// 1/153 hardware switch configuration (PVID).
void hSetHsw(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  // The interface id is the low 16 bits of p+0 and must exist. Bit 30 selects storing the PVID
  // from p+6. Without it the command only succeeds.
  uint32_t w = c.r32(0);
  const InterfaceObj* i = fw.interface(w & 0xFFFF);
  if (i == nullptr) {
    c.fail(kStatusIllegalField);
    return;
  }
  if (w & (1u << 30)) fw.fnState(c.fn).pvid[c.domain] = c.r16(6);
  c.respond(0);
}

// 1/36 and 1/37 flow control.
void hSetFlowControl(Engine& fw, Cmd& c) {
  if (!version(c, {1})) return;
  // Pause settings belong to the function's port, so every function on the port shares them. TX
  // pause is at p+0 and RX pause at p+2.
  Engine::PortState& p = fw.port(fw.portOfFunction(c.fn));
  p.tx_pause = c.r16(0);
  p.rx_pause = c.r16(2);
  c.respond(0);
}
void hGetFlowControl(Engine& fw, Cmd& c) {
  const Engine::PortState& p = fw.port(fw.portOfFunction(c.fn));
  c.respond(4);
  c.w16(0, p.tx_pause);
  c.w16(2, p.rx_pause);
}

// 1/170 and 1/100 function privileges.
void hGetFnPriv(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  // 1/170 answers the engine's privileges for the domain, while 1/100 stores the raw word from
  // p+0.
  c.respond(4);
  c.w32(0, fw.fnPrivileges(c.fn, c.domain));
}
void hSetFnPriv(Engine& fw, Cmd& c) {
  if (!domainOk(fw, c)) return;
  fw.fnState(c.fn).privileges[c.domain] = c.r32(0);
  c.respond(0);
}

// 1/102 PHY information.
void hPhyInfo(Engine& fw, Cmd& c) {
  const EngineConfig& cfg = fw.config();
  // 24-byte answer: PHY type and interface type at p+0 and p+2, speed capabilities at p+12 and
  // p+14.
  c.respond(24);
  c.w16(0, cfg.phy_type);
  c.w16(2, cfg.phy_if_type);
  c.w16(12, cfg.speed_caps);
  c.w16(14, cfg.speed_caps2);
}

// 1/73 transceiver data: page 160 (identification).
void hTransceiver(Engine& fw, Cmd& c) {
  uint32_t page = c.r32(0), port = c.r32(4);
  // Only page 160 is served. The answer echoes page and port, then a 256-byte page from p+8 with
  // vendor and part names of 16 bytes at page bytes 20 and 40.
  if (page != 160 || port >= fw.ports()) {
    c.fail(kStatusIllegalField);
    return;
  }
  const Engine::PortState& p = fw.port(port);
  c.respond(8 + 256);
  c.w32(0, page);
  c.w32(4, port);
  c.w8(8 + 0, 0x03);          // SFP
  c.w8(8 + 8, 0x04);          // flags byte seen by interface type 3
  c.wbytes(8 + 20, p.vendor.data(), 16);
  c.wbytes(8 + 40, p.part.data(), 16);
  c.w8(8 + 131, 0x01);        // flags byte seen by interface type 10
}

// ============================ runtime commands =============================

// 1/35 firmware versions.
void hGetFwVer(Engine& fw, Cmd& c) {
  c.respond(64);
  // Running version at p+0 and flash version at p+32, 32 bytes each.
  c.wtext(0, fw.config().fw_version, 32);
  c.wtext(32, fw.config().flash_fw_version, 32);
}

// 1/121 die temperature (not KS2).
void hDieTemp(Engine& fw, Cmd& c) {
  if (unsupported(c, fw.gen() == Gen::KS2)) return;
  c.respond(8);
  // The temperature is the byte at p+4 of an 8-byte answer.
  c.w8(4, fw.config().die_temperature);
}

// 1/191 UE recovery feature.
void hUeRecovery(Engine& fw, Cmd& c) {
  if (unsupported(c, isPivard(fw))) return;
  // Header words 16 and 8 are required and echoed. The feature is granted only when bit 0 of p+8
  // asks for it and the config supports it. A refused request still answers, with 0 at p+8.
  if (c.r32(0) != 16 || c.r32(4) != 8) {
    c.fail(kStatusIllegalField);
    return;
  }
  bool want = (c.r32(8) & 1) != 0;
  bool ok = want && fw.config().tpe_supported;
  fw.fnState(c.fn).ue_recovery = ok;
  c.respond(16);
  c.w32(0, 16);
  c.w32(4, 8);
  c.w32(8, ok ? 1 : 0);
  c.w16(12, fw.config().ue2rp);
  c.w16(14, fw.config().ue2sr);
}

// 1/171 read object into a host buffer.
void hReadObject(Engine& fw, Cmd& c) {
  // The length is at p+0 and the offset at p+4. The name is up to 104 bytes from p+8. p+112 must
  // be 1 and p+116 must repeat the length. The host address is the low word at p+120 and the high
  // word at p+124. An unknown name fails with additional status 0x31.
  uint32_t len = c.r32(0), off = c.r32(4);
  std::string name;
  c.rtext(8, 104, &name);
  if (c.r32(112) != 1 || c.r32(116) != len) {
    c.fail(kStatusIllegalField);
    return;
  }
  uint64_t addr = (static_cast<uint64_t>(c.r32(124)) << 32) | c.r32(120);
  std::vector<uint8_t>* obj = fw.object(name);
  if (obj == nullptr) {
    c.fail(kStatusIllegalField, 0x31);
    return;
  }
  uint32_t size = static_cast<uint32_t>(obj->size());
  c.respond(8);
  if (len == 0) {
    // A read of nothing reports the object's size.
    c.w32(0, size);
    c.w32(4, 0);
    return;
  }
  // Copies at most what remains after off. Example: size 100, off 60, len 64 copy 40 bytes and set
  // the end flag at p+4. An offset past the end copies nothing and also sets the flag.
  uint32_t n = off >= size ? 0 : std::min(len, size - off);
  if (n > 0) {
    // A failed or absent DMA path answers kStatusFailed, with resp_len set back to 0 after
    // respond(8).
    if (c.dma == nullptr || !c.dma->write(addr, obj->data() + off, n)) {
      c.fail(kStatusFailed);
      c.resp_len = 0;
      return;
    }
  }
  c.w32(0, n);
  c.w32(4, off + n >= size ? 1 : 0);
}

// 1/174 delete object.
void hDeleteObject(Engine& fw, Cmd& c) {
  std::string name;
  // The name is read the same way as in 1/171. An unknown one fails with additional status 0x31.
  c.rtext(8, 104, &name);
  if (!fw.hasObject(name)) {
    c.fail(kStatusIllegalField, 0x31);
    return;
  }
  fw.eraseObject(name);
  c.respond(0);
}

// 1/68 firmware log (FAT): p+0 1 asks the length, 0 reads.
void hFat(Engine& fw, Cmd& c) {
  const std::vector<uint8_t>& log = fw.fatLog();
  uint32_t size = static_cast<uint32_t>(log.size());
  // The length query answers size + 4, or 0 for an empty log.
  if (c.r32(0) == 1) {
    c.respond(20);
    c.w32(0, size == 0 ? 0 : size + 4);
    return;
  }
  if (c.r32(0) != 0 || !need(c, 16)) {
    c.fail(kStatusIllegalField);
    return;
  }
  // The offset is at p+4 and the length at p+8. n is the smallest of length, remainder and the
  // capacity after the 16-byte header. Example: size 1000, off 900, len 512, capacity 272 give
  // room 256 and n = 100.
  uint32_t off = c.r32(4), len = c.r32(8);
  uint32_t room = c.pcap > 16 ? static_cast<uint32_t>(c.pcap - 16) : 0;
  uint32_t n = off >= size ? 0 : std::min({len, size - off, room});
  c.respond(16 + n);
  c.w32(0, 0);
  c.w32(4, n);
  c.w32(8, len);
  c.w32(12, len);
  c.wbytes(16, log.data() + off, n);
}

// 1/91 VPD in PCI VPD resource format.
void hVpd(Engine& fw, Cmd& c) {
  // The 16-bit value at p+0 must name an existing port. A per-function custom VPD replaces the
  // generated one.
  if (c.r16(0) >= fw.ports()) {
    c.fail(kStatusIllegalField);
    return;
  }
  std::vector<uint8_t>& custom = fw.vpd(c.fn);
  std::vector<uint8_t> v;
  if (!custom.empty()) {
    v = custom;
  } else {
    const EngineConfig& cfg = fw.config();
    // PCI VPD large resources: a tag byte, a 16-bit little-endian length, then the body. Keywords
    // are two letters, a length byte and the data. Example: model name "X1" gives P, N, 5, then
    // "PN-X1". 0x82 is the identifier string, 0x90 read-only, 0x91 read-write and 0x78 the end
    // tag.
    auto tag = [&](uint8_t t, const std::vector<uint8_t>& body) {
      v.push_back(t);
      v.push_back(static_cast<uint8_t>(body.size()));
      v.push_back(static_cast<uint8_t>(body.size() >> 8));
      v.insert(v.end(), body.begin(), body.end());
    };
    auto kw = [](std::vector<uint8_t>& b, const char* k, const std::string& s) {
      b.push_back(static_cast<uint8_t>(k[0]));
      b.push_back(static_cast<uint8_t>(k[1]));
      b.push_back(static_cast<uint8_t>(s.size()));
      b.insert(b.end(), s.begin(), s.end());
    };
    tag(0x82, std::vector<uint8_t>(cfg.model_desc.begin(), cfg.model_desc.end()));
    std::vector<uint8_t> ro;
    kw(ro, "PN", "PN-" + cfg.model_name);
    kw(ro, "SN", cfg.serial_number);
    kw(ro, "V1", cfg.model_desc);
    kw(ro, "V2", cfg.model_name);
    kw(ro, "V3", cfg.program_type);
    kw(ro, "RV", std::string(1, '\0'));
    tag(0x90, ro);
    std::vector<uint8_t> rw;
    kw(rw, "YA", "asset");
    tag(0x91, rw);
    v.push_back(0x78);
  }
  // Truncated to the response capacity.
  size_t n = std::min(v.size(), c.pcap);
  c.respond(n);
  c.wbytes(0, v.data(), n);
}

// 3/4 statistics (version per generation), 3/18 port statistics (Pivard).
void statsBlock(Engine& fw, Cmd& c) {
  // The first four stats words, 16 bytes, are not answered, and word w lands at p+4w-16. Example:
  // 10 words give a 24-byte answer with word 4 at p+0.
  const std::vector<uint32_t>& words = fw.fnState(c.fn).stats;
  size_t bytes = words.size() * 4;
  c.respond(bytes - 16);
  for (size_t w = 4; w < words.size(); ++w) c.w32(4 * w - 16, words[w]);
}
void hGetStats(Engine& fw, Cmd& c) {
  // Indexed by Gen in the same order as kGenCode: KS2 uses 0, KS3 1, and Pivard and Veskarn 2.
  static const uint8_t kVer[] = {0, 1, 2, 2};
  if (!version(c, {kVer[static_cast<unsigned>(fw.gen())]})) return;
  statsBlock(fw, c);
}
void hGetPportStats(Engine& fw, Cmd& c) {
  if (unsupported(c, !isPivard(fw))) return;
  // The port is the 16-bit value at p+0 and must exist. p+3 must be 0.
  if (c.r16(0) >= fw.ports() || c.r8(3) != 0) {
    c.fail(kStatusIllegalField);
    return;
  }
  statsBlock(fw, c);
}

// Subsystem 11: diagnostics the crash-dump tools send.
void hDiag21(Engine& fw, Cmd& c) {
  (void)fw;
  // Fixed answers that do not depend on engine state.
  c.respond(20);
  c.w8(0, 0);
  c.w8(1, 1);
  c.w8(2, 1);
  c.w32(16, 7);
}
void hDiag22(Engine& fw, Cmd& c) {
  (void)fw;
  c.respond(8);
  c.w32(0, 0);
  c.w32(4, 1);
}
void hDiag24(Engine& fw, Cmd& c) {
  (void)fw;
  // Only the p+0 == 4 form is answered, with 9 bytes. Everything else is "not supported".
  if (c.r32(0) == 4) {
    c.respond(9);
    return;
  }
  c.fail(kStatusNotSupported);
}

// A command and the fewest payload bytes (request_length) any of its forms
// has: the engine answers a shorter request with status 3 before the handler
// decodes a field.
struct Entry {
  // sub and op are the header's subsystem and opcode, h the handler, and min_payload the engine's
  // length floor.
  uint8_t sub, op;
  Handler h;
  uint32_t min_payload;
};

// Where a command has several forms, the floor is the shortest, and handlers check longer forms
// with need. For example, 1/13 lists 8 for the EMI form and checks 84 for EQ create. 3/12 lists 4
// and checks 586 for version 0.
const Entry kHandlers[] = {
    {SUB_COMMON, 1, hMacQuery, 4},
    {SUB_COMMON, 4, hVlanConfig, 4},
    {SUB_COMMON, 5, hLinkStatus, 0},
    {SUB_COMMON, 12, hCqCreate, 84},
    {SUB_COMMON, 13, hEqCreateOrEmi, 8},
    {SUB_COMMON, 21, hMccCreate, 84},
    {SUB_COMMON, 28, hSetQos, 8},
    {SUB_COMMON, 32, hCntlAttributes, 0},
    {SUB_COMMON, 34, hRxfFilter, 20},
    {SUB_COMMON, 35, hGetFwVer, 0},
    {SUB_COMMON, 36, hSetFlowControl, 4},
    {SUB_COMMON, 37, hGetFlowControl, 0},
    {SUB_COMMON, 41, hModifyEqd, 4},
    {SUB_COMMON, 50, hIfCreate, 20},
    {SUB_COMMON, 51, hIfDestroy, 4},
    {SUB_COMMON, 53, hMccDestroy, 2},
    {SUB_COMMON, 54, hCqDestroy, 2},
    {SUB_COMMON, 55, hEqDestroy, 2},
    {SUB_COMMON, 57, hSetPortSpeed, 4},
    {SUB_COMMON, 58, hQueryFwCfg, 0},
    {SUB_COMMON, 59, hPmacAdd, 10},
    {SUB_COMMON, 60, hPmacDel, 8},
    {SUB_COMMON, 61, hResetFunction, 0},
    {SUB_COMMON, 68, hFat, 4},
    {SUB_COMMON, 73, hTransceiver, 8},
    {SUB_COMMON, 77, hQueryPortName, 0},
    {SUB_COMMON, 80, hLogicalLink, 4},
    {SUB_COMMON, 81, hConfigResources, 0},
    {SUB_COMMON, 89, hIntrSet, 1},
    {SUB_COMMON, 90, hMccCreateExt, 88},
    {SUB_COMMON, 91, hVpd, 4},
    {SUB_COMMON, 100, hSetFnPriv, 4},
    {SUB_COMMON, 102, hPhyInfo, 0},
    {SUB_COMMON, 103, hCheckFunctionCap, 8},
    {SUB_COMMON, 121, hDieTemp, 0},
    {SUB_COMMON, 134, hGetPortSpeed, 1},
    {SUB_COMMON, 145, hIfQueueFilterAdd, 16},
    {SUB_COMMON, 146, hIfQueueFilterDel, 8},
    {SUB_COMMON, 147, hGetMacList, 2},
    {SUB_COMMON, 148, hSetMacList, 4},
    {SUB_COMMON, 153, hSetHsw, 8},
    {SUB_COMMON, 160, hGetFuncConfig, 0},
    {SUB_COMMON, 164, hGetProfileConfig, 2},
    {SUB_COMMON, 165, hSetProfileConfig, 8},
    {SUB_COMMON, 167, hActiveProfile, 0},
    {SUB_COMMON, 170, hGetFnPriv, 0},
    {SUB_COMMON, 171, hReadObject, 128},
    {SUB_COMMON, 174, hDeleteObject, 112},
    {SUB_COMMON, 191, hUeRecovery, 16},
    {SUB_COMMON, 193, hManageIfaceFilters, 28},
    {SUB_COMMON, 196, hEnableVf, 1},
    {SUB_COMMON, 206, hPmacMigrate, 3},
    {SUB_NIC, 1, hRssConfig, 177},
    {SUB_NIC, 4, hGetStats, 0},
    {SUB_NIC, 7, hTxqCreate, 132},
    {SUB_NIC, 8, hRxqCreate, 32},
    {SUB_NIC, 9, hTxqDestroy, 2},
    {SUB_NIC, 10, hRxqDestroy, 2},
    {SUB_NIC, 12, hWol, 4},
    {SUB_NIC, 18, hGetPportStats, 4},
    {SUB_DIAG, 21, hDiag21, 0},
    {SUB_DIAG, 22, hDiag22, 0},
    {SUB_DIAG, 24, hDiag24, 0},
};

}  // namespace

void registerDriverHandlers(Engine& fw) {
  // Each table entry is handed to the engine with its subsystem, opcode and minimum payload
  // length.
  for (const Entry& e : kHandlers) fw.registerHandler(e.sub, e.op, e.h, e.min_payload);
}

}  // namespace adapter
