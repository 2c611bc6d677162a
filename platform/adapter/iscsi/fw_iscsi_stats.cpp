// The iSCSI firmware's statistics (fw_iscsi_stats.h has the formats).
#include "iscsi/fw_iscsi_stats.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

#include "fw_engine.h"
#include "iscsi/fw_iscsi_net.h"

namespace adapter {

namespace {

// Subsystems and opcodes of the four statistics commands: 46/6, 47/6, 48/6 and the node table
// 30/2.
constexpr uint8_t kSubIscsi = 6, kSubNet = 2;
constexpr uint8_t kOpInstance = 46, kOpLogin = 47, kOpSsnAttr = 48, kOpNode = 30;
constexpr size_t kInstanceBytes = 264, kLoginBytes = 520, kNodeBytes = 760;
constexpr uint32_t kSsnAttrMagic = 0xA1B2C3D4u;
// Session-attribute records start at byte 8, after the magic and the record count.
constexpr size_t kRecordBytes = 1276, kRecordsAt = 8;
constexpr size_t kNameBytes = 224, kAliasBytes = 32;

// Counters per session handle, not per function. The octet totals are 64-bit and are sent as low
// and high words.
struct SessionCounters {
  std::string alias;
  uint32_t cmd_pdus = 0, rsp_pdus = 0;
  uint64_t tx = 0, rx = 0;
};

// Per-function login and session-end counts, plus the details of the most recent failures that
// 46/6 and 47/6 report.
struct FnStats {
  uint32_t session_failures = 0;
  std::string last_session_failure_target;
  uint32_t login_failures = 0, last_failure_time = 0, last_failure_type = 0;
  std::string last_failure_target;
  IscsiPortal last_failure_portal;
  bool any_failure = false;
  IscsiLoginCounters c;
};

// All statistics of one engine. started is the zero point for last_failure_time and is reset along
// with the counters.
struct Stats {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::map<unsigned, FnStats> fns;
  std::map<uint32_t, SessionCounters> sessions;
  // (fn, subsystem, opcode) -> offset -> word.
  std::map<std::tuple<unsigned, uint8_t, uint8_t>, std::map<size_t, uint32_t>> words;
};

// Guards the all() map. st holds it only for the lookup, so the returned reference is used after
// the lock is released.
std::mutex stats_mu;
// Never destroyed, as the initiator's state: an engine may be released from
// a static destructor.
std::map<const Engine*, Stats>& all() {
  static auto* s = new std::map<const Engine*, Stats>;
  return *s;
}
Stats& st(Engine& fw) {
  std::lock_guard<std::mutex> g(stats_mu);
  return all()[&fw];
}

// Scripted words are written after the handler fills its own fields, so they take precedence. A
// word whose four bytes would pass the reply's end is skipped; for example, offset 264 in the
// 264-byte instance reply.
void applyWords(Engine& fw, Cmd& c, uint8_t sub, uint8_t op) {
  Stats& s = st(fw);
  auto it = s.words.find({c.fn, sub, op});
  if (it == s.words.end()) return;
  for (const auto& [off, v] : it->second)
    if (c.fits(off + 4) && off + 4 <= c.resp_len) c.w32(off, v);
}

void hInstanceStats(Engine& fw, Cmd& c) {
  // Open sessions are counted live from the initiator's session list by the kSessOpen bit, not
  // kept as a counter.
  const FnStats& f = st(fw).fns[c.fn];
  uint32_t open = 0;
  for (const IscsiSessionView& v : iscsiSessions(fw, c.fn))
    if ((v.state & kSessOpen) != 0) ++open;
  c.respond(kInstanceBytes);
  c.w32(8, open);
  c.w32(12, f.session_failures);
  c.w32(16, 0);  // the only kind of failure seen here: the target ended it
  c.wtext(20, f.last_session_failure_target, kNameBytes);
  applyWords(fw, c, kSubIscsi, kOpInstance);
}

void hLoginStats(Engine& fw, Cmd& c) {
  const FnStats& f = st(fw).fns[c.fn];
  c.respond(kLoginBytes);
  c.w32(224, f.login_failures);
  c.w32(228, f.last_failure_time);
  c.w32(232, f.last_failure_type);
  c.wtext(236, f.last_failure_target, kNameBytes);
  // The portal kind and address are written only once some login has failed. Until then those
  // bytes stay as respond left them.
  if (f.any_failure) {
    c.w8(467, f.last_failure_portal.kind);
    c.wbytes(468, f.last_failure_portal.address.data(), 16);
  }
  const IscsiLoginCounters& n = f.c;
  // Eight words at 4-byte steps, from 488 to 516.
  const uint32_t words[] = {n.accept,      n.other_fail, n.redirect,      n.auth_fail,
                            n.mutual_fail, n.nego_fail,  n.logout_normal, n.logout_other};
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) c.w32(488 + 4 * i, words[i]);
  applyWords(fw, c, kSubIscsi, kOpLogin);
}

void hNodeStats(Engine& fw, Cmd& c) {
  const IscsiPortNet& net = iscsiNet(fw, c.fn);
  uint16_t portals = 0;
  for (const IscsiAddressEntry& e : net.addresses) {
    // Only non-zero configured addresses count as portals.
    bool zero = std::all_of(e.address.begin(), e.address.end(), [](uint8_t b) { return b == 0; });
    if (!zero) ++portals;
  }
  c.respond(kNodeBytes);
  c.w32(0, 1);
  c.w16(12, 0x2);
  c.w16(14, portals);
  // Falls back to the factory name when no initiator name is configured.
  c.wtext(16, net.initiator_name.empty() ? factoryInitiatorName(c.fn) : net.initiator_name, kNameBytes);
  c.w32(724, 1);
  c.w8(728, 0x2);
  c.w8(729, 6);
  c.w16(732, 1);
  applyWords(fw, c, kSubNet, kOpNode);
}

void hSsnAttr(Engine& fw, Cmd& c) {
  if (c.req_len < 8 || c.r32(0) != kSsnAttrMagic) return c.fail(kStatusIllegalField);
  uint32_t n = c.r32(4);
  // Dividing avoids overflowing n * 4. A 16-byte request holds two handles, so a count of 3 fails.
  if (n > (c.req_len - 8) / 4) return c.fail(kStatusIllegalField);
  std::vector<uint32_t> named;
  for (uint32_t i = 0; i < n; ++i) named.push_back(c.r32(8 + 4 * size_t(i)));
  std::map<uint32_t, IscsiSessionView> open;
  for (const IscsiSessionView& v : iscsiSessions(fw, c.fn))
    if ((v.state & kSessOpen) != 0) open[v.handle] = v;
  // Records that fit in the request's length: (2560 - 8) / 1276 = 2 for a 2560-byte request.
  // Handles that are closed or beyond the room are dropped, and a handle named twice gives two
  // records.
  const uint32_t room = c.req_len >= kRecordsAt ? static_cast<uint32_t>((c.req_len - kRecordsAt) / kRecordBytes) : 0;
  std::vector<uint32_t> records;
  for (uint32_t h : named)
    if (open.count(h) != 0 && records.size() < room) records.push_back(h);
  if (records.empty()) return c.fail(kIscsiNoSession.status, kIscsiNoSession.additional);
  Stats& s = st(fw);
  c.respond(c.req_len);
  c.w32(0, kSsnAttrMagic);
  c.w32(4, static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    size_t at = kRecordsAt + i * kRecordBytes;
    // A session that was never counted reads as zero counters with an empty alias.
    const SessionCounters& sc = s.sessions[records[i]];
    c.w32(at + 0, records[i]);
    c.w32(at + 4, 2);
    c.wtext(at + 40, sc.alias, kAliasBytes);
    c.w32(at + 72, sc.cmd_pdus);
    c.w32(at + 76, sc.rsp_pdus);
    c.w32(at + 80, static_cast<uint32_t>(sc.tx));
    c.w32(at + 84, static_cast<uint32_t>(sc.tx >> 32));
    c.w32(at + 88, static_cast<uint32_t>(sc.rx));
    c.w32(at + 92, static_cast<uint32_t>(sc.rx >> 32));
  }
  applyWords(fw, c, kSubIscsi, kOpSsnAttr);
}

}  // namespace

void registerIscsiStatsHandlers(Engine& fw) {
  {
    std::lock_guard<std::mutex> g(stats_mu);
    // Registering resets every statistic of the engine, including scripted words.
    all()[&fw] = Stats{};
  }
  fw.registerHandler(kSubIscsi, kOpInstance, hInstanceStats);
  fw.registerHandler(kSubIscsi, kOpLogin, hLoginStats);
  fw.registerHandler(kSubIscsi, kOpSsnAttr, hSsnAttr);
  fw.registerHandler(kSubNet, kOpNode, hNodeStats);
}

void iscsiStatsLogin(Engine& fw, unsigned fn, const std::string& target, const IscsiPortal& portal,
                     LoginFailure outcome) {
  Stats& s = st(fw);
  FnStats& f = s.fns[fn];
  uint32_t type = 0;
  switch (outcome) {
    // An accepted login counts only as accept and returns before any of the failure fields are
    // touched.
    case LoginFailure::None: ++f.c.accept; return;
    case LoginFailure::Authentication:
      ++f.c.auth_fail;
      type = 5;
      break;
    case LoginFailure::Authorization:
      ++f.c.auth_fail;
      type = 4;
      break;
    case LoginFailure::MutualChap:
      ++f.c.mutual_fail;
      type = 5;
      break;
    case LoginFailure::Response:
      ++f.c.other_fail;
      type = 2;
      break;
    // A login with no response at all raises only the failure total and the type, with no per-kind
    // counter.
    case LoginFailure::NoResponse: type = 0; break;
    case LoginFailure::Negotiation:
      ++f.c.nego_fail;
      type = 6;
      break;
  }
  ++f.login_failures;
  f.c.failures = f.login_failures;
  f.last_failure_type = type;
  f.last_failure_target = target;
  f.last_failure_portal = portal;
  f.any_failure = true;
  // Milliseconds since started divided by 10 give hundredths of a second; 12345 ms is stored as
  // 1234.
  auto since = std::chrono::steady_clock::now() - s.started;
  f.last_failure_time =
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() / 10);
}

void iscsiStatsSessionEnded(Engine& fw, unsigned fn, const std::string& target, bool logout) {
  FnStats& f = st(fw).fns[fn];
  // A normal logout is not a session failure. Any other end raises the failure count and records
  // its target.
  if (logout) {
    ++f.c.logout_normal;
    return;
  }
  ++f.c.logout_other;
  ++f.session_failures;
  f.last_session_failure_target = target;
}

void iscsiStatsScsi(Engine& fw, uint32_t handle, uint64_t sent, uint64_t received, bool answered) {
  SessionCounters& sc = st(fw).sessions[handle];
  ++sc.cmd_pdus;
  if (answered) ++sc.rsp_pdus;
  sc.tx += sent;
  sc.rx += received;
}

// Clears every counter and restarts the clock, but keeps the scripted words.
void iscsiStatsReset(Engine& fw) {
  std::lock_guard<std::mutex> g(stats_mu);
  Stats& s = all()[&fw];
  auto words = std::move(s.words);
  s = Stats{};
  s.words = std::move(words);
}

void iscsiStatsRelease(Engine& fw) {
  std::lock_guard<std::mutex> g(stats_mu);
  all().erase(&fw);
}

void setSessionAlias(Engine& fw, uint32_t handle, const std::string& alias) { st(fw).sessions[handle].alias = alias; }

// A later value for the same function, command and offset replaces the earlier one.
void scriptStatsWord(Engine& fw, unsigned fn, uint8_t subsystem, uint8_t opcode, size_t offset, uint32_t value) {
  st(fw).words[{fn, subsystem, opcode}][offset] = value;
}

void clearStatsWords(Engine& fw) { st(fw).words.clear(); }

// Returns a copy of the counters. A function not seen before reads as all zeros.
IscsiLoginCounters iscsiLoginCounters(Engine& fw, unsigned fn) { return st(fw).fns[fn].c; }

}  // namespace adapter
