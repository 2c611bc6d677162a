// The discovery parameter block of the iSCSI firmware (fw_iscsi_isns.h has
// the format and the decisions).
#include "iscsi/fw_iscsi_isns.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "fw_engine.h"
#include "fw_profile.h"
#include "wire.h"

namespace adapter {

namespace {

// Serves firmware commands 2/28 (read) and 2/29 (write) on the per-function discovery block stored
// in the engine's flash profiles. Test knobs are kept per engine and per function in a
// process-wide map, guarded by knobs_mu. hSetDiscovery merges the written block with the held one,
// puts in the DHCP-named server when bit 6 is set, stores the result, marks flash changed and
// echoes the result back. hGetDiscovery returns the held block, with the server count optionally
// overridden.
constexpr uint8_t kSubNet = 2;
// Byte offsets in the block: the u16 flags at 544, the u32 server count at 772, and the server
// entries from 776.
constexpr size_t kFlags = 544, kCount = 772, kEntries = 776;
// Offsets inside one 28-byte server entry.
constexpr size_t kEntryKind = 3, kEntryAddress = 4, kEntryPort = 24;
constexpr uint16_t kServerModes = kIsnsByAddress | kIsnsByDhcp;

// unreachable makes registering writes answer 1/19, dhcp_server becomes entry 0 on bit-6 writes,
// and reply_count replaces the count in read replies.
struct FnKnobs {
  bool unreachable = false;
  std::optional<IscsiPortal> dhcp_server;
  std::optional<uint32_t> reply_count;
};

std::mutex knobs_mu;
// Never destroyed, as the initiator's states: an engine's owner may go from
// a static destructor.
std::map<const Engine*, std::map<unsigned, FnKnobs>>& knobs() {
  static auto* k = new std::map<const Engine*, std::map<unsigned, FnKnobs>>;
  return *k;
}

// Returns a copy taken under the lock; operator[] creates a default entry, so an unseen engine or
// function reads as every knob off.
FnKnobs knobsOf(Engine& fw, unsigned fn) {
  std::lock_guard<std::mutex> g(knobs_mu);
  return knobs()[&fw][fn];
}

// Runs f on the live entry while the mutex is held, creating the entry first if needed.
template <typename F>
void changeKnobs(Engine& fw, unsigned fn, F f) {
  std::lock_guard<std::mutex> g(knobs_mu);
  f(knobs()[&fw][fn]);
}

// The block held, zeros until the first write (a read stores nothing).
std::vector<uint8_t> held(Engine& fw, unsigned fn) {
  std::vector<uint8_t> b = fw.profiles().iscsi.fns[fn].discovery;
  // Pads a shorter held vector with zeros, or cuts a longer one, to exactly 888 bytes.
  b.resize(kDiscoveryBlockBytes, 0);
  return b;
}

void hGetDiscovery(Engine& fw, Cmd& c) {
  std::vector<uint8_t> b = held(fw, c.fn);
  FnKnobs k = knobsOf(fw, c.fn);
  // The override goes only into this copy, so the stored block keeps its own count.
  if (k.reply_count) wire::put32(b.data(), kCount, *k.reply_count);
  c.respond(c.req_len);
  // A request shorter than 888 bytes gets only the leading req_len bytes.
  c.wbytes(0, b.data(), std::min<size_t>(b.size(), c.req_len));
}

void hSetDiscovery(Engine& fw, Cmd& c) {
  if (c.req_len < kDiscoveryBlockBytes) return c.fail(kStatusIllegalField);
  const std::vector<uint8_t> b = held(fw, c.fn);
  std::vector<uint8_t> next(c.in, c.in + kDiscoveryBlockBytes);
  uint16_t flags = wire::get16(next.data(), kFlags);
  // Example: held flags 0x0011, written flags 0x0001. The result is 0x0011, and bytes 772 to the
  // end (count and entries) are copied from the held block.
  if ((flags & kServerModes) == 0) {
    // No server configuration in this write: the servers held stay.
    flags = static_cast<uint16_t>(flags | (wire::get16(b.data(), kFlags) & kServerModes));
    std::copy(b.begin() + kCount, b.end(), next.begin() + kCount);
  }
  FnKnobs k = knobsOf(fw, c.fn);
  if ((flags & kIsnsByDhcp) != 0) {
    // DHCP mode clears everything from the count to the end of the block, so without a named DHCP
    // server the count stays 0.
    std::fill(next.begin() + kCount, next.end(), 0);
    if (k.dhcp_server) {
      wire::put32(next.data(), kCount, 1);
      next[kEntries + kEntryKind] = k.dhcp_server->kind;
      std::copy(k.dhcp_server->address.begin(), k.dhcp_server->address.end(), next.begin() + kEntries + kEntryAddress);
      wire::put16(next.data(), kEntries + kEntryPort, k.dhcp_server->port);
    }
  }
  // Written last so that the merged flags, not the raw written ones, are stored and echoed.
  wire::put16(next.data(), kFlags, flags);
  fw.profiles().iscsi.fns[c.fn].discovery = next;
  fw.flashChanged();
  c.respond(c.req_len);
  c.wbytes(0, next.data(), std::min<size_t>(next.size(), c.req_len));
  // By this point the block is already stored and echoed, so an unreachable server only changes
  // the status.
  bool registers = (flags & kIsnsOn) != 0 && wire::get32(next.data(), kCount) != 0;
  if (registers && k.unreachable) c.fail(1, 19);
}

}  // namespace

// Erasing this engine's knobs makes each registration start with every knob off.
void registerIscsiIsnsHandlers(Engine& fw) {
  {
    std::lock_guard<std::mutex> g(knobs_mu);
    knobs().erase(&fw);
  }
  fw.registerHandler(kSubNet, 28, hGetDiscovery);
  fw.registerHandler(kSubNet, 29, hSetDiscovery);
}

// Same padded copy that 2/28 answers, without any count override.
std::vector<uint8_t> iscsiDiscoveryBlock(Engine& fw, unsigned fn) { return held(fw, fn); }

void setIsnsServerUnreachable(Engine& fw, unsigned fn, bool on) {
  changeKnobs(fw, fn, [on](FnKnobs& k) { k.unreachable = on; });
}

void setDhcpIsnsServer(Engine& fw, unsigned fn, const IscsiPortal& server) {
  changeKnobs(fw, fn, [&server](FnKnobs& k) { k.dhcp_server = server; });
}

void clearDhcpIsnsServer(Engine& fw, unsigned fn) {
  changeKnobs(fw, fn, [](FnKnobs& k) { k.dhcp_server.reset(); });
}

void setDiscoveryServerCount(Engine& fw, unsigned fn, uint32_t count) {
  changeKnobs(fw, fn, [count](FnKnobs& k) { k.reply_count = count; });
}

void clearDiscoveryServerCount(Engine& fw, unsigned fn) {
  changeKnobs(fw, fn, [](FnKnobs& k) { k.reply_count.reset(); });
}

}  // namespace adapter
