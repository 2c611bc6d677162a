// Firmware command engine: dispatch, fault knobs and object accounting.
#include "fw_engine.h"

#include <algorithm>
#include <cstring>

#include "fw_cfg_link.h"
#include "fw_cfg_dcbx.h"
#include "fw_profile.h"
#include "fw_state.h"
#include "wire.h"

namespace adapter {

using namespace wire;

// Returns "?" only for a value outside the four enumerators, for example a Gen cast from an
// out-of-range byte.
const char* genName(Gen g) {
  switch (g) {
    case Gen::KS2: return "KS2";
    case Gen::KS3: return "KS3";
    case Gen::Pivard: return "Pivard";
    case Gen::Veskarn: return "Veskarn";
  }
  return "?";
}

// The table is indexed by the enumerator's numeric value, so its order must match ObjKind's
// declaration order: Interface is 0 and TunnelFilter is 8.
const char* objKindName(ObjKind k) {
  static const char* const names[] = {"Interface", "MacFilter", "Eq", "Cq", "TxQueue",
                                      "RxQueue", "MccQueue", "QueueFilter", "TunnelFilter"};
  return names[static_cast<unsigned>(k)];
}

// Pivard has its own vendor id. The other three generations share one.
uint16_t defaultVendorId(Gen g) { return g == Gen::Pivard ? 0x1E7B : 0x1C4E; }

uint16_t defaultDeviceId(Gen g) {
  switch (g) {
    case Gen::KS2: return 0x3A11;
    case Gen::KS3: return 0x3A21;
    case Gen::Pivard: return 0x5C20;
    case Gen::Veskarn: return 0x3B28;
  }
  // Reached only for a value outside the enum.
  return 0;
}

// Starts from EngineConfig's member defaults and overrides only the fields named per generation.
// Anything not named keeps the struct default; KS3, for example, keeps txqs = 16 and netqueues =
// 8. The running and flash firmware versions are set equal, so a fresh engine reports no pending
// update.
EngineConfig engineDefaults(Gen g, unsigned functions) {
  EngineConfig c;
  c.gen = g;
  c.functions = functions;
  switch (g) {
    // KS2 is the only generation set up with SR-IOV off, zero VFs and a single transmit queue.
    case Gen::KS2:
      c.controller_text = "Kalderstone 2 10GbE CNA";
      c.model_name = "KS2-2P-10G";
      c.sriov_enabled = false;
      c.max_vfs = 0;
      c.ucmacs = 64;
      c.rssqs = 4;
      c.txqs = 1;
      c.netqueues = 4;
      c.fw_version = c.flash_fw_version = "4.9.416.0";
      break;
    case Gen::KS3:
      c.controller_text = "Kalderstone 3 10GbE CNA";
      c.model_name = "KS3-2P-10G";
      c.max_vfs = 30;
      c.ucmacs = 128;
      c.rssqs = 4;
      c.fw_version = c.flash_fw_version = "10.7.110.34";
      break;
    case Gen::Pivard:
      c.controller_text = "Quorvantix Pivard 25GbE";
      c.model_name = "PV-2P-25G";
      c.max_vfs = 16;
      c.ucmacs = 64;
      c.rssqs = 8;
      c.netqueues = 8;
      c.fw_caps = 0x20000;
      c.phy_if_type = 10;
      c.fw_version = c.flash_fw_version = "12.4.243.11";
      break;
    case Gen::Veskarn:
      c.controller_text = "Veskarn 2-port 10GbE CNA";
      c.model_name = "VK-2P-10G";
      c.max_vfs = 63;
      c.ucmacs = 128;
      c.rssqs = 16;
      c.fw_version = c.flash_fw_version = "11.2.1149.0";
      break;
  }
  return c;
}

// ---- Cmd helpers ----

uint8_t Cmd::r8(size_t off) const { return off < in_len ? in[off] : 0; }
// Little-endian, built from r8, so bytes past in_len read as zero. For example, in = {0x34, 0x12}
// gives 0x1234; at off = in_len - 1 the high byte is 0.
uint16_t Cmd::r16(size_t off) const {
  return static_cast<uint16_t>(r8(off) | (r8(off + 1) << 8));
}
// The low half is at off and the high half at off + 2. Each half gets the same zero fill past the
// request.
uint32_t Cmd::r32(size_t off) const {
  return static_cast<uint32_t>(r16(off)) | (static_cast<uint32_t>(r16(off + 2)) << 16);
}
// Whole fields at once, what fits of them (the handlers write records of a
// kilobyte and more per command).
void Cmd::wbytes(size_t off, const void* src, size_t n) {
  // Clips the copy to the payload capacity. With pcap 100, off 96 and n 10, only 4 bytes are
  // copied; an offset at or past pcap writes nothing.
  if (off >= pcap) return;
  n = std::min(n, pcap - off);
  if (n > 0) std::memcpy(p + off, src, n);
}
// Writes at most `field` bytes and zero-pads the rest of the field. A string that fills the field
// gets no terminator. For example, with field 8, "abc" becomes a b c then five zeros. Both the
// text and the padding are clipped at pcap.
void Cmd::wtext(size_t off, const std::string& s, size_t field) {
  if (off >= pcap) return;
  size_t room = std::min(field, pcap - off), n = std::min(s.size(), room);
  if (n > 0) std::memcpy(p + off, s.data(), n);
  std::memset(p + off + n, 0, room - n);
}
// Zeroes the response area first, so any field a handler does not write reads as 0. resp_len
// records the clipped length, not the requested one.
void Cmd::respond(size_t len) {
  size_t n = std::min(len, pcap);
  std::memset(p, 0, n);
  resp_len = static_cast<uint32_t>(n);
}
// Stops at the first NUL or after `field` bytes. r8 yields 0 past the request, so a string cut off
// by in_len also ends there.
void Cmd::rtext(size_t off, size_t field, std::string* out) const {
  out->clear();
  for (size_t i = 0; i < field; ++i) {
    uint8_t ch = r8(off + i);
    if (ch == 0) break;
    out->push_back(static_cast<char>(ch));
  }
}

// ---- Engine ----

Engine::Engine(const EngineConfig& cfg) : cfg_(cfg) {
  // Keeps the function count within 1 to 8. Every later modulo by fns_.size() or ports() therefore
  // divides by a non-zero value.
  if (cfg_.functions == 0) cfg_.functions = 1;
  if (cfg_.functions > 8) cfg_.functions = 8;   // one PCI device: functions 0-7
  // ports() is min(functions, 4), so there are 1 to 4 port states, and function i serves port i %
  // ports().
  ports_.resize(ports());
  for (unsigned p = 0; p < ports_.size(); ++p) {
    // Copying 16 bytes from each 17-byte literal drops its terminator, leaving a space-padded
    // 16-byte field.
    const char vendor[] = "EMULATED OPTICS ";
    const char part[] = "SFP-10G-SR-EMU  ";
    std::memcpy(ports_[p].vendor.data(), vendor, 16);
    std::memcpy(ports_[p].part.data(), part, 16);
  }
  for (unsigned f = 0; f < cfg_.functions; ++f) {
    FnState* s = new FnState;
    // The block is sized in 32-bit words from the generation's byte size, and every counter starts
    // at zero.
    s->stats.assign(statsBlockBytes(cfg_.gen) / 4, 0);
    // Only domain 0 gets an explicit entry. fnPrivileges falls back to cfg_.privileges for any
    // other domain.
    s->privileges[0] = cfg_.privileges;
    // Field order of ResourceLimits: sriov, max_vfs, txqs, rxqs, rssqs, cqs,
    // ucmacs, mccqs, evtqs, vlans, ifaces, cap_flags.
    s->limits = ResourceLimits{cfg_.sriov_enabled, cfg_.max_vfs, cfg_.txqs,  cfg_.rxqs,
                               cfg_.rssqs,         cfg_.cqs,     cfg_.ucmacs, cfg_.mccqs,
                               cfg_.evtqs,         cfg_.vlans,   cfg_.ifaces, cfg_.nic_cap_flags};
    // Each VF's share until a profile write says otherwise.
    s->vf_limits = ResourceLimits{false, 0, 1, 1, 0, 4, cfg_.ucmacs, cfg_.mccqs, 1, cfg_.vlans, 1, cfg_.nic_cap_flags};
    // fns_ owns these raw pointers and the destructor deletes them. Copying is deleted, so no two
    // engines free the same state.
    fns_.push_back(s);
  }
  // A firmware dump is present from power-on so that dump readers have data.
  std::vector<uint8_t> dump(32768);
  // Fills the dump with a deterministic function of the byte index, so a reader can check any byte
  // it received.
  for (size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  objects_["/dbg/dump.bin"] = std::move(dump);
  const char log[] = "fw: boot ok\nfw: link up port 0\nfw: link up port 1\n";
  // sizeof(log) - 1 leaves out the literal's terminating NUL.
  fat_.assign(log, log + sizeof(log) - 1);
  // registerHandler assigns into a map, so a later registration for the same key replaces an
  // earlier one. The profile, link, boot and DCBX handlers registered below therefore win over
  // driver handlers for any shared key.
  registerDriverHandlers(*this);
  // The default store is built first so that loadFlash can overwrite it with what the file holds.
  profiles_ = std::make_unique<ProfileStore>(defaultProfileStore(cfg_));
  // Power-on from flash: what the flash kept is configured, and a reset makes
  // the configured state the running one.
  if (!cfg_.flash_file.empty() && loadFlash(cfg_.flash_file, cfg_.gen, profiles_.get())) {
    // reboot() promotes the configured state to active, and the counter is then reset so power-on
    // is not counted as a reboot. The flash regions become named objects, and function_mode is
    // taken from the port record whose low six bits of byte 4 are 0.
    booted_from_flash_ = true;
    profiles_->reboot();
    profiles_->reboots = 0;
    for (const auto& [name, data] : profiles_->regions) objects_[name] = data;
    // The multichannel type the functions run with is the first port's.
    for (const ProfileRecord& r : profiles_->active)
      if (r[0] == kRecPort && (r[4] & 63) == 0) cfg_.function_mode = r[5];
  }
  registerProfileHandlers(*this);
  registerLinkHandlers(*this);
  registerCfgBootHandlers(*this);
  registerDcbxHandlers(*this);
}

bool Engine::flashChanged() {
  // Without a flash file there is nothing to write, and this is reported as success.
  if (cfg_.flash_file.empty()) return true;
  // The configuration regions are the named objects under /nicdata/.
  profiles_->regions.clear();
  for (const auto& [name, data] : objects_)
    if (name.rfind(kRegionPrefix, 0) == 0) profiles_->regions[name] = data;
  return saveFlash(*profiles_, cfg_.gen, cfg_.flash_file);
}

Engine::~Engine() {
  for (FnState* s : fns_) delete s;
}

unsigned Engine::ports() const {
  return std::min(cfg_.functions, 4u);
}

// The index wraps: with 4 ports, p = 5 selects port 1. ports_ always has at least one entry.
Engine::PortState& Engine::port(unsigned p) { return ports_[p % ports_.size()]; }

// A MAC kept in the profile store takes precedence. Otherwise fn is added to the base MAC's last
// byte with 8-bit wraparound and no carry: 0x50 + 3 gives 0x53, and 0xFF + 1 gives 0x00.
std::array<uint8_t, 6> Engine::permanentMac(unsigned fn) const {
  auto kept = profiles_->permanent_macs.find(fn);
  if (kept != profiles_->permanent_macs.end()) return kept->second;
  std::array<uint8_t, 6> m = cfg_.base_mac;
  m[5] = static_cast<uint8_t>(m[5] + fn);
  return m;
}

// fn is reduced modulo the function count, so any value selects some function's state.
Engine::FnState& Engine::fnState(unsigned fn) { return *fns_[fn % fns_.size()]; }
const Engine::FnState& Engine::fnState(unsigned fn) const { return *fns_[fn % fns_.size()]; }

bool Engine::initialised(unsigned fn) const { return fnState(fn).initialised; }

// Subsystem in the high byte and opcode in the low byte: (1, 59) gives 0x013B. Handlers, minimums,
// faults, counters and last requests all share this key.
static uint16_t key(uint8_t sub, uint8_t op) { return static_cast<uint16_t>((sub << 8) | op); }

void Engine::registerHandler(uint8_t subsystem, uint8_t opcode, Handler h) {
  registerHandler(subsystem, opcode, h, 0);
}
// Registering again replaces both the handler and its minimum payload.
void Engine::registerHandler(uint8_t subsystem, uint8_t opcode, Handler h, uint32_t min_payload) {
  handlers_[key(subsystem, opcode)] = h;
  min_payload_[key(subsystem, opcode)] = min_payload;
}
uint32_t Engine::minimumPayload(uint8_t subsystem, uint8_t opcode) const {
  auto it = min_payload_.find(key(subsystem, opcode));
  // 0 for a command never registered with a minimum, so execute then applies no lower bound.
  return it == min_payload_.end() ? 0 : it->second;
}
bool Engine::hasHandler(uint8_t subsystem, uint8_t opcode) const {
  return handlers_.count(key(subsystem, opcode)) != 0;
}
Handler Engine::handlerFor(uint8_t subsystem, uint8_t opcode) const {
  auto it = handlers_.find(key(subsystem, opcode));
  return it == handlers_.end() ? nullptr : it->second;
}
void Engine::setFault(uint8_t subsystem, uint8_t opcode, const Fault& f) {
  // Replaces any knob already armed on the same command.
  faults_[key(subsystem, opcode)] = f;
}
void Engine::clearFault(uint8_t subsystem, uint8_t opcode) { faults_.erase(key(subsystem, opcode)); }
void Engine::clearFaults() { faults_.clear(); }

unsigned Engine::commandsSeen(uint8_t subsystem, uint8_t opcode) const {
  auto it = seen_.find(key(subsystem, opcode));
  return it == seen_.end() ? 0 : it->second;
}
const std::vector<uint8_t>* Engine::lastRequest(uint8_t subsystem, uint8_t opcode) const {
  auto it = last_req_.find(key(subsystem, opcode));
  return it == last_req_.end() ? nullptr : &it->second;
}

// Takes the knob of a command if one is armed. Returns nullptr when none.
static const Fault* takeFault(std::map<uint16_t, Fault>& faults, uint16_t k, Fault* copy) {
  // A knob with times 0 is spent: it stays in the map but no longer fires. A knob with times -1 is
  // never counted down. The copy holds the values from before the decrement, so a knob armed with
  // times 2 hits exactly two commands.
  auto it = faults.find(k);
  if (it == faults.end() || it->second.times == 0) return nullptr;
  *copy = it->second;
  if (it->second.times > 0) --it->second.times;
  return copy;
}

static void writeResponseHeader(uint8_t* buf, uint8_t op, uint8_t sub, uint8_t st, uint8_t add,
                                uint32_t len) {
  // Reserved bytes 2-3 and 6-7 are zeroed, and response_length and actual_response_length both
  // carry len.
  put8(buf, 0, op);
  put8(buf, 1, sub);
  put16(buf, 2, 0);
  put8(buf, 4, st);
  put8(buf, 5, add);
  put16(buf, 6, 0);
  put32(buf, 8, len);
  put32(buf, 12, len);
}

// The request is validated, decoded and recorded, then any fault knob is applied, then the
// registered handler runs, and finally the response header is written over the request header in
// buf.
Outcome Engine::execute(const Request& rq) {
  Outcome out;
  // Rejected before anything is decoded, so nothing is counted, recorded or logged in reached().
  if (rq.buf == nullptr || rq.cap < 16 || rq.fn >= cfg_.functions) {
    out.status = kStatusIllegalField;
    return out;
  }
  uint8_t* buf = rq.buf;
  Cmd c{};
  c.fn = rq.fn;
  c.carrier = rq.carrier;
  c.opcode = get8(buf, 0);
  c.subsystem = get8(buf, 1);
  c.port = get8(buf, 2);
  c.domain = get8(buf, 3);
  c.timeout = get32(buf, 4);
  c.req_len = get32(buf, 8);
  c.version = get8(buf, 12);
  c.vf = get8(buf, 13);
  c.pfvh = get16(buf, 14);
  c.p = buf + 16;
  // Cannot underflow, because cap is at least 16 after the check above.
  c.pcap = rq.cap - 16;
  c.dma = rq.dma;
  // The request as it came: handlers read from this copy, so writing the
  // response over the request never changes what they decode.
  size_t in_len = std::min<size_t>(c.req_len, c.pcap);
  std::vector<uint8_t> in(buf + 16, buf + 16 + in_len);
  c.in = in.data();
  c.in_len = in_len;

  uint16_t k = key(c.subsystem, c.opcode);
  // Counting and recording come before faults and length checks, so commandsSeen and lastRequest
  // include commands that were faulted or rejected.
  ++seen_[k];
  last_req_[k].assign(buf, buf + 16 + in_len);
  reached_.push_back(Reached{c.subsystem, c.opcode, c.fn, -1});
  // Only the newest kReachedKeep entries are kept.
  if (reached_.size() > kReachedKeep) reached_.pop_front();

  Fault fcopy;
  const Fault* f = takeFault(faults_, k, &fcopy);
  // Precedence among fault flags: no_completion, card_error or slot_gone suppress the completion;
  // otherwise no_entry; otherwise a status answer without running; otherwise the command runs with
  // the malformed and late flags carried over.
  if (f != nullptr) {
    out.card_error = f->card_error;
    out.slot_gone = f->slot_gone;
    if (f->no_completion || f->card_error || f->slot_gone) {
      out.deliver = false;
      return out;
    }
    if (f->no_entry) {
      out.no_entry = true;
      return out;
    }
    out.malformed = f->malformed;
    if (f->status != 0 || f->additional != 0 || f->extended != 0) {
      // The answer has length 0, and the payload bytes are left as the request had them.
      writeResponseHeader(buf, c.opcode, c.subsystem, f->status, f->additional, 0);
      out.status = f->status;
      out.ext_status = f->extended;
      out.late = f->late;
      return out;
    }
    out.late = f->late;
  }

  auto h = handlers_.find(k);
  // An unregistered command answers 2 without a length check. The length rule applies only to
  // registered commands.
  if (h == handlers_.end()) {
    c.fail(kStatusNotSupported);
  } else if (c.req_len > c.pcap || c.req_len < minimumPayload(c.subsystem, c.opcode)) {
    // Shorter than the command, or longer than what arrived: nothing of it
    // is decoded.
    c.fail(kStatusIllegalField);
  } else {
    h->second(*this, c);
    // The port is filled in only when the handler ran. Rejected or faulted commands keep -1.
    reached_.back().port = c.on_port;
  }
  if (c.no_answer) {
    out.deliver = false;
    return out;
  }
  // Any failing status discards a response the handler had prepared, so the length sent is 0.
  if (c.status != 0) c.resp_len = 0;
  writeResponseHeader(buf, c.opcode, c.subsystem, c.status, c.additional,
                      std::min<uint32_t>(c.resp_len, static_cast<uint32_t>(c.pcap)));
  out.status = c.status;
  out.ext_status = c.ext_status;
  // The flush CQ is passed on only for a successful command.
  out.rx_flush_cq = c.status == 0 ? c.rx_flush_cq : 0;
  return out;
}

// Unlike execute, this path ignores additional, malformed and no_entry. A knob with only late set
// returns false after setting out->late, so the bare command still runs and completes late.
bool Engine::bareFault(uint8_t op, Outcome* out) {
  uint16_t k = key(kSubBare, op);
  ++seen_[k];
  Fault fcopy;
  const Fault* f = takeFault(faults_, k, &fcopy);
  if (f == nullptr) return false;
  out->card_error = f->card_error;
  out->slot_gone = f->slot_gone;
  out->late = f->late;
  if (f->no_completion || f->card_error || f->slot_gone) {
    out->deliver = false;
    return true;
  }
  if (f->status != 0 || f->extended != 0) {
    out->status = f->status;
    out->ext_status = f->extended;
    return true;
  }
  return false;
}

Outcome Engine::fwInit(unsigned fn) {
  Outcome out;
  // The function is marked initialised only when no fault decided the outcome.
  if (bareFault(kOpFwInit, &out)) return out;
  fnState(fn).initialised = true;
  return out;
}

Outcome Engine::fwClean(unsigned fn) {
  Outcome out;
  // Objects are destroyed before the flag is cleared. A faulted clean leaves both untouched.
  if (bareFault(kOpFwClean, &out)) return out;
  destroyFunctionObjects(fn);
  fnState(fn).initialised = false;
  return out;
}

// ---- objects ----

static uint64_t qkey(ObjKind k, uint32_t id) {
  // The kind occupies the high 32 bits, so the same id under different queue kinds never collides:
  // Cq (3) with id 5 gives 0x300000005.
  return (static_cast<uint64_t>(k) << 32) | id;
}

// Linear search from the kind's floor. With ids 1, 2 and 4 taken, 3 is returned. QueueFilter and
// TunnelFilter both check filters_, so their ids never coincide.
uint32_t Engine::allocId(ObjKind k) {
  // Lowest free id from 1: ids stay small, as the driver's tables expect.
  auto used = [&](uint32_t id) {
    switch (k) {
      case ObjKind::Interface: return ifaces_.count(id) != 0;
      case ObjKind::MacFilter: return pmacs_.count(id) != 0;
      case ObjKind::QueueFilter:
      case ObjKind::TunnelFilter: return filters_.count(id) != 0;
      default: return queues_.count(qkey(k, id)) != 0;
    }
  };
  auto floor = id_floor_.find(k);
  uint32_t id = floor != id_floor_.end() ? floor->second : 1;
  while (used(id)) ++id;
  return id;
}

// A floor of 0 becomes 1, so the search never starts at id 0.
void Engine::setIdFloor(ObjKind k, uint32_t first) { id_floor_[k] = first != 0 ? first : 1; }

std::vector<const FilterObj*> Engine::filters(ObjKind k, int fn) const {
  std::vector<const FilterObj*> v;
  for (const auto& [id, f] : filters_) {
    // filters_ iterates in id order, so the result is sorted by id.
    if (f.first == k && (fn < 0 || f.second.fn == static_cast<unsigned>(fn))) v.push_back(&f.second);
  }
  return v;
}

QueueObj& Engine::addQueue(const QueueObj& q) {
  // Uses q.id as given (callers take it from allocId) and overwrites any queue with the same kind
  // and id.
  QueueObj& slot = queues_[qkey(q.kind, q.id)];
  slot = q;
  return slot;
}

QueueObj* Engine::queue(ObjKind k, uint32_t id) {
  auto it = queues_.find(qkey(k, id));
  // The pointer stays valid until that entry is erased, since std::map does not move its elements.
  return it == queues_.end() ? nullptr : &it->second;
}

std::vector<QueueObj*> Engine::queues(ObjKind k, int fn) {
  std::vector<QueueObj*> v;
  for (auto& [kk, q] : queues_) {
    if (q.kind == k && (fn < 0 || q.fn == static_cast<unsigned>(fn))) v.push_back(&q);
  }
  return v;
}

bool Engine::destroyQueue(ObjKind k, uint32_t id, unsigned fn) {
  auto it = queues_.find(qkey(k, id));
  // Only the owning function may destroy the queue. Otherwise false is returned and nothing
  // changes.
  if (it == queues_.end() || it->second.fn != fn) return false;
  queues_.erase(it);
  return true;
}

uint32_t Engine::addInterface(const InterfaceObj& i) {
  InterfaceObj obj = i;
  // The id is always assigned here, and any id in the argument is ignored.
  obj.id = allocId(ObjKind::Interface);
  ifaces_[obj.id] = obj;
  return obj.id;
}
const InterfaceObj* Engine::interface(uint32_t id) const {
  auto it = ifaces_.find(id);
  return it == ifaces_.end() ? nullptr : &it->second;
}
std::vector<const InterfaceObj*> Engine::interfaces(unsigned fn) const {
  std::vector<const InterfaceObj*> v;
  for (const auto& [id, i] : ifaces_) {
    if (i.fn == fn) v.push_back(&i);
  }
  return v;
}
InterfaceObj* Engine::interfaceMut(uint32_t id) {
  auto it = ifaces_.find(id);
  return it == ifaces_.end() ? nullptr : &it->second;
}
bool Engine::destroyInterface(uint32_t id, unsigned fn) {
  auto it = ifaces_.find(id);
  // MAC filters and queue filters bound to this interface are removed whatever function made them.
  // Queues that name the interface through if_id are left in place.
  if (it == ifaces_.end() || it->second.fn != fn) return false;
  // Filters hang off their interface and go with it.
  for (auto m = pmacs_.begin(); m != pmacs_.end();) {
    m = (m->second.if_id == id) ? pmacs_.erase(m) : std::next(m);
  }
  for (auto f = filters_.begin(); f != filters_.end();) {
    f = (f->second.second.if_id == id) ? filters_.erase(f) : std::next(f);
  }
  ifaces_.erase(it);
  return true;
}

uint32_t Engine::addMacFilter(unsigned fn, uint8_t domain, uint32_t if_id, const uint8_t* mac) {
  MacFilter m{};
  m.id = allocId(ObjKind::MacFilter);
  m.fn = fn;
  m.domain = domain;
  m.if_id = if_id;
  // mac must point to six readable bytes.
  std::memcpy(m.mac.data(), mac, 6);
  pmacs_[m.id] = m;
  return m.id;
}
bool Engine::delMacFilter(uint32_t id, unsigned fn) {
  auto it = pmacs_.find(id);
  if (it == pmacs_.end() || it->second.fn != fn) return false;
  pmacs_.erase(it);
  return true;
}
MacFilter* Engine::macFilterMut(uint32_t id) {
  auto it = pmacs_.find(id);
  return it == pmacs_.end() ? nullptr : &it->second;
}
std::vector<MacFilter> Engine::macFilters(int fn) const {
  std::vector<MacFilter> v;
  for (auto& [id, m] : pmacs_) {
    // Returns copies, so later changes through macFilterMut do not show in them.
    if (fn < 0 || m.fn == static_cast<unsigned>(fn)) v.push_back(m);
  }
  return v;
}

uint32_t Engine::addFilter(ObjKind k, const FilterObj& f) {
  FilterObj obj = f;
  obj.id = allocId(k);
  // Both filter kinds share one map and id space, and the kind is stored beside each filter.
  filters_[obj.id] = {k, obj};
  return obj.id;
}
bool Engine::delFilter(uint32_t id, unsigned fn) {
  auto it = filters_.find(id);
  if (it == filters_.end() || it->second.second.fn != fn) return false;
  filters_.erase(it);
  return true;
}
const FilterObj* Engine::filter(uint32_t id) const {
  auto it = filters_.find(id);
  return it == filters_.end() ? nullptr : &it->second.second;
}

// Erases while iterating by taking the iterator that erase returns. Of the per-function state,
// only MAC lists, VF enables, PVIDs and the interrupt flag are cleared; limits, statistics and
// privileges stay.
void Engine::destroyFunctionObjects(unsigned fn) {
  for (auto it = queues_.begin(); it != queues_.end();) {
    it = (it->second.fn == fn) ? queues_.erase(it) : std::next(it);
  }
  for (auto it = ifaces_.begin(); it != ifaces_.end();) {
    it = (it->second.fn == fn) ? ifaces_.erase(it) : std::next(it);
  }
  for (auto it = pmacs_.begin(); it != pmacs_.end();) {
    it = (it->second.fn == fn) ? pmacs_.erase(it) : std::next(it);
  }
  for (auto it = filters_.begin(); it != filters_.end();) {
    it = (it->second.second.fn == fn) ? filters_.erase(it) : std::next(it);
  }
  FnState& s = fnState(fn);
  s.mac_lists.clear();
  s.vf_enabled.clear();
  // The switch forgets the function's port VLANs with it.
  s.pvid.clear();
  s.intr_enabled = false;
}

void Engine::destroyAllObjects() {
  for (unsigned f = 0; f < cfg_.functions; ++f) destroyFunctionObjects(f);
}

// Order is queues (by kind, then id), then interfaces, MAC filters and filters. Filters report
// domain 0 because FilterObj has no domain.
std::vector<ObjInfo> Engine::liveObjects(int fn) const {
  std::vector<ObjInfo> v;
  auto want = [&](unsigned f) { return fn < 0 || f == static_cast<unsigned>(fn); };
  for (auto& [k, q] : queues_) {
    if (want(q.fn)) v.push_back({q.kind, q.id, q.fn, q.domain});
  }
  for (auto& [id, i] : ifaces_) {
    if (want(i.fn)) v.push_back({ObjKind::Interface, id, i.fn, i.domain});
  }
  for (auto& [id, m] : pmacs_) {
    if (want(m.fn)) v.push_back({ObjKind::MacFilter, id, m.fn, m.domain});
  }
  for (auto& [id, f] : filters_) {
    if (want(f.second.fn)) v.push_back({f.first, id, f.second.fn, 0});
  }
  return v;
}

size_t Engine::countLive(ObjKind k, int fn) const {
  size_t n = 0;
  // Builds the full list and then counts, so the cost grows with every live object of the
  // function.
  for (const ObjInfo& o : liveObjects(fn)) n += (o.kind == k);
  return n;
}
size_t Engine::countLive(int fn) const { return liveObjects(fn).size(); }

// ---- state knobs ----

void Engine::setStatsWord(unsigned fn, unsigned word, uint32_t v) {
  FnState& s = fnState(fn);
  // An index past the block is ignored. Reads of such an index return 0.
  if (word < s.stats.size()) s.stats[word] = v;
}
uint32_t Engine::statsWordValue(unsigned fn, unsigned word) const {
  const FnState& s = fnState(fn);
  return word < s.stats.size() ? s.stats[word] : 0;
}
void Engine::setStat(unsigned fn, Stat st, uint32_t v) {
  // The word depends on the function's port (fn % ports()). A counter that the generation lacks
  // gives -1 and the call does nothing.
  int w = statsWord(cfg_.gen, st, portOfFunction(fn));
  if (w >= 0) setStatsWord(fn, static_cast<unsigned>(w), v);
}
void Engine::setNoDmaCounter(unsigned fn, uint32_t rxq_id, uint16_t v) {
  uint32_t off = statsNoDmaOffset(cfg_.gen);
  // An offset of 0 means the generation has no such counters.
  if (off == 0) return;
  unsigned word = off / 4 + rxq_id;
  FnState& s = fnState(fn);
  // Only the low 16 bits are replaced. For example, offset 0x200 and rxq 3 give word 131, and its
  // upper half is kept.
  if (word < s.stats.size()) s.stats[word] = (s.stats[word] & 0xFFFF0000u) | v;
}

void Engine::putObject(const std::string& name, std::vector<uint8_t> data) {
  objects_[name] = std::move(data);
}
bool Engine::hasObject(const std::string& name) const { return objects_.count(name) != 0; }
std::vector<uint8_t>* Engine::object(const std::string& name) {
  auto it = objects_.find(name);
  return it == objects_.end() ? nullptr : &it->second;
}
void Engine::eraseObject(const std::string& name) { objects_.erase(name); }

std::vector<uint8_t>& Engine::vpd(unsigned fn) { return fnState(fn).vpd; }

uint32_t Engine::fnPrivileges(unsigned fn, uint8_t domain) const {
  const FnState& s = fnState(fn);
  auto it = s.privileges.find(domain);
  // A domain without its own entry gets the configured privileges.
  return it == s.privileges.end() ? cfg_.privileges : it->second;
}
bool Engine::vfsEnabled(unsigned fn, uint8_t domain) const {
  const FnState& s = fnState(fn);
  auto it = s.vf_enabled.find(domain);
  // A missing domain means disabled.
  return it != s.vf_enabled.end() && it->second;
}
bool Engine::interruptsEnabled(unsigned fn) const { return fnState(fn).intr_enabled; }
uint32_t Engine::emiCanceller(unsigned fn) const { return fnState(fn).emi; }
bool Engine::ueRecoveryRequested(unsigned fn) const { return fnState(fn).ue_recovery; }
uint16_t Engine::hswPvid(unsigned fn, uint8_t domain) const {
  const FnState& s = fnState(fn);
  auto it = s.pvid.find(domain);
  return it == s.pvid.end() ? 0 : it->second;
}
uint32_t Engine::qosBandwidth(unsigned fn, uint8_t domain) const {
  const FnState& s = fnState(fn);
  auto it = s.qos.find(domain);
  return it == s.qos.end() ? 0 : it->second;
}
uint32_t Engine::logicalLinkWord(unsigned fn, uint8_t domain) const {
  const FnState& s = fnState(fn);
  auto it = s.logical_link.find(domain);
  return it == s.logical_link.end() ? 0 : it->second;
}
const std::vector<std::array<uint8_t, 6>>& Engine::macList(unsigned fn, uint8_t domain) {
  // operator[] inserts an empty list for a domain not seen before, which is why this accessor is
  // not const.
  return fnState(fn).mac_lists[domain];
}
void Engine::recordSetProfile(const uint8_t* desc, size_t bytes, uint32_t count, uint8_t version,
                              uint8_t domain) {
  // The descriptor bytes are copied, so the caller's buffer may be reused afterwards. times counts
  // every recorded set-profile.
  set_profile_.descriptors.assign(desc, desc + bytes);
  set_profile_.count = count;
  set_profile_.version = version;
  set_profile_.domain = domain;
  ++set_profile_.times;
}

uint16_t Engine::vxlanPort(unsigned fn) const { return fnState(fn).vxlan_port; }
const ResourceLimits& Engine::limits(unsigned fn) const { return fnState(fn).limits; }
ResourceLimits& Engine::limitsMut(unsigned fn) { return fnState(fn).limits; }
const ResourceLimits& Engine::vfLimits(unsigned fn) const { return fnState(fn).vf_limits; }
ResourceLimits& Engine::vfLimitsMut(unsigned fn) { return fnState(fn).vf_limits; }
uint32_t Engine::tunnelInterface(unsigned fn) const {
  const FnState& s = fnState(fn);
  // tunnel_if counts only once the flag is set. Before that the answer is 0.
  return s.tunnel_if_set ? s.tunnel_if : 0;
}

std::array<uint8_t, 6> Engine::wolMac(unsigned fn) const { return fnState(fn).wol_mac; }

}  // namespace adapter
