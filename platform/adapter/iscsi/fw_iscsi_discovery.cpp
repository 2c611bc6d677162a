// SendTargets discovery of the iSCSI firmware (fw_iscsi_discovery.h has the
// formats and decisions). The text exchange goes to the real target through
// libiscsi; the binary records are this firmware's.
#include "iscsi/fw_iscsi_discovery.h"

#include <arpa/inet.h>
#include <iscsi/iscsi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "fw_engine.h"
#include "wire.h"

namespace adapter {

namespace {

constexpr uint8_t kSub = 6;
constexpr uint8_t kStatusTooSmall = 4;  // the buffer was too small for the reply
constexpr size_t kKeyAt = 8, kKeyBytes = 256, kNameBytes = 224;

struct FnDiscovery {
  std::optional<std::vector<SendTargetsTarget>> answer;  // scripted targets
  std::optional<std::vector<uint8_t>> reply;             // scripted bytes
  IscsiStatus reply_status;
  std::vector<SendTargetsTarget> last;  // the last 33/6 answer, whole
  std::vector<std::string> keys;
  std::vector<std::pair<uint16_t, uint16_t>> continuations;
};

std::mutex mu;
// Never destroyed, as the initiator's states: an engine's owner may go from
// a static destructor.
std::map<const Engine*, std::map<unsigned, FnDiscovery>>& states() {
  static auto* s = new std::map<const Engine*, std::map<unsigned, FnDiscovery>>;
  return *s;
}

template <typename F>
auto withFn(Engine& fw, unsigned fn, F f) {
  std::lock_guard<std::mutex> g(mu);
  return f(states()[&fw][fn]);
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// "192.0.2.1:3260,1" or "[fe80::1]:3260,1": false when there is no
// address and port to read.
bool parsePortal(const std::string& text, SendTargetsPortal* out) {
  std::string s = text, tag;
  size_t comma = s.rfind(',');
  if (comma != std::string::npos) {
    tag = s.substr(comma + 1);
    s = s.substr(0, comma);
  }
  std::string host, port;
  if (!s.empty() && s[0] == '[') {
    size_t close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else {
    size_t colon = s.rfind(':');
    if (colon == std::string::npos) return false;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  char* end = nullptr;
  unsigned long p = std::strtoul(port.c_str(), &end, 10);
  // Rejects an empty port, trailing non-digits ("3260x" leaves *end at 'x'), port 0 and anything
  // above 65535.
  if (port.empty() || *end != '\0' || p == 0 || p > 65535) return false;
  SendTargetsPortal r;
  r.portal.port = static_cast<uint16_t>(p);
  r.tag = 1;
  // A tag that is not a number reads as 0, since strtoul returns 0 when it finds no digits.
  if (!tag.empty()) r.tag = static_cast<uint32_t>(std::strtoul(tag.c_str(), nullptr, 10));
  // IPv4 is tried first and fills only the first 4 bytes of the address; IPv6 fills all 16. The
  // kind is set to 1 or 16 to match.
  if (inet_pton(AF_INET, host.c_str(), r.portal.address.data()) == 1) {
    r.portal.kind = 1;
  } else if (inet_pton(AF_INET6, host.c_str(), r.portal.address.data()) == 1) {
    r.portal.kind = 16;
  } else {
    return false;
  }
  *out = r;
  return true;
}

// The real text exchange; false when it failed.
bool askTarget(Engine& fw, unsigned fn, uint32_t handle, std::vector<SendTargetsTarget>* out) {
  // found is false when the handle names no open discovery session. ok is false when the exchange
  // failed, so an empty answer is still a success.
  bool asked = false, ok = false;
  bool found = withDiscoverySession(fw, fn, handle, [&](iscsi_context* ctx) {
    asked = true;
    iscsi_discovery_address* list = iscsi_discovery_sync(ctx);
    // An empty answer and a failed one both come back empty: the
    // connection tells them apart.
    ok = list != nullptr || iscsi_get_fd(ctx) >= 0;
    // A target whose portals all fail parsePortal is still answered, with zero portals.
    for (iscsi_discovery_address* a = list; a != nullptr; a = a->next) {
      SendTargetsTarget t;
      t.name = a->target_name != nullptr ? a->target_name : "";
      for (iscsi_target_portal* p = a->portals; p != nullptr; p = p->next) {
        SendTargetsPortal sp;
        if (p->portal != nullptr && parsePortal(p->portal, &sp)) t.portals.push_back(sp);
      }
      out->push_back(std::move(t));
    }
    if (list != nullptr) iscsi_free_discovery_data(ctx, list);
  });
  return found && asked && ok;
}

void answer(Cmd& c, const std::vector<SendTargetsTarget>& targets) {
  // The reply may use no more than the smaller of the request length and c.pcap.
  size_t room = std::min<size_t>(c.req_len, c.pcap);
  size_t answered = 0;
  std::vector<uint8_t> bytes = encodeSendTargets(targets, room, &answered);
  // The reply is sized to the whole room. Only the encoded bytes are written, and the rest is left
  // as respond sets it.
  c.respond(room);
  c.wbytes(0, bytes.data(), bytes.size());
  // The records that fit are written before the failure, so the host can read the partial answer
  // with status 4 and ask 34/6 for the rest.
  if (answered < targets.size()) c.fail(kStatusTooSmall);
}

bool scriptedReply(Engine& fw, Cmd& c) {
  std::optional<std::vector<uint8_t>> bytes;
  IscsiStatus status;
  withFn(fw, c.fn, [&](FnDiscovery& d) {
    bytes = d.reply;
    status = d.reply_status;
    return 0;
  });
  // Returns false when no bytes are scripted, and the caller then answers normally. The bytes are
  // cut to room, and the status pair is applied only when its status is nonzero.
  if (!bytes) return false;
  size_t room = std::min<size_t>(c.req_len, c.pcap);
  c.respond(room);
  c.wbytes(0, bytes->data(), std::min(room, bytes->size()));
  if (status.status != 0) c.fail(status.status, status.additional);
  return true;
}

// 33/6 SendTargets.
void hSendTargets(Engine& fw, Cmd& c) {
  uint32_t handle = c.r32(0);
  std::string key;
  c.rtext(kKeyAt, kKeyBytes, &key);
  // The key is logged before the session is checked, so requests that fail still show up in
  // sendTargetsKeys.
  withFn(fw, c.fn, [&](FnDiscovery& d) {
    d.keys.push_back(key);
    return 0;
  });
  // The empty callback only tests that the handle names an open discovery session. Scripted
  // answers need one too.
  if (!withDiscoverySession(fw, c.fn, handle, [](iscsi_context*) {}))
    return c.fail(kIscsiNoSession.status, kIscsiNoSession.additional);
  // Precedence: scripted raw bytes first, then scripted targets, then the real exchange with the
  // target.
  if (scriptedReply(fw, c)) return;
  std::optional<std::vector<SendTargetsTarget>> scripted = withFn(fw, c.fn, [](FnDiscovery& d) { return d.answer; });
  std::vector<SendTargetsTarget> targets;
  if (scripted) {
    targets = *scripted;
  } else if (!askTarget(fw, c.fn, handle, &targets)) {
    return c.fail(kIscsiUnreachable.status, kIscsiUnreachable.additional);
  }
  const std::string prefix = "SendTargets=";
  // "SendTargets=All" in any case, or a key without the prefix, keeps every target.
  // "SendTargets=IQN.X" keeps only targets whose lowered name is "iqn.x".
  if (key.compare(0, prefix.size(), prefix) == 0 && lower(key.substr(prefix.size())) != "all") {
    const std::string want = lower(key.substr(prefix.size()));
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                                 [&](const SendTargetsTarget& t) { return lower(t.name) != want; }),
                  targets.end());
  }
  // The whole filtered list is kept, even when the answer could not hold it all, so that 34/6 can
  // slice the remainder from it.
  withFn(fw, c.fn, [&](FnDiscovery& d) {
    d.last = targets;
    return 0;
  });
  answer(c, targets);
}

// 34/6 the targets the last answer could not hold.
void hSendTargetsInfo(Engine& fw, Cmd& c) {
  uint16_t received = c.r16(0), more = c.r16(2);
  std::vector<SendTargetsTarget> rest;
  withFn(fw, c.fn, [&](FnDiscovery& d) {
    d.continuations.emplace_back(received, more);
    // Both ends are clamped to last. Example: with 10 targets, received 8 and more 5 give targets
    // [8,10); received 12 gives an empty slice and count 0.
    size_t from = std::min<size_t>(received, d.last.size());
    size_t to = std::min<size_t>(from + more, d.last.size());
    rest.assign(d.last.begin() + static_cast<std::ptrdiff_t>(from), d.last.begin() + static_cast<std::ptrdiff_t>(to));
    return 0;
  });
  // The pair is logged and the slice computed even when a scripted reply answers instead.
  if (scriptedReply(fw, c)) return;
  answer(c, rest);
}

}  // namespace

std::vector<uint8_t> encodeSendTargets(const std::vector<SendTargetsTarget>& targets, size_t room, size_t* answered) {
  // Starts with a 4-byte zero target count, which is overwritten once the number of records is
  // known.
  std::vector<uint8_t> out(4, 0);
  size_t n = 0;
  for (const SendTargetsTarget& t : targets) {
    // A record is 228 bytes plus 32 per portal, with room for at least one entry. Two portals take
    // 292 bytes; none take 260.
    size_t size = kSendTargetsRecord + kSendTargetsEntry * std::max<size_t>(t.portals.size(), 1);
    // Stops at the first record that does not fit, so only a prefix of targets is answered. A
    // smaller later target is never packed in its place.
    if (out.size() + size > room) break;
    size_t at = out.size();
    out.resize(at + size, 0);
    // The count word holds the real number of portals, 0 included, even though one zeroed entry is
    // reserved.
    wire::put32(out.data(), at, static_cast<uint32_t>(t.portals.size()));
    // The name is cut to 223 bytes, so the zero-filled record always leaves a terminator in the
    // 224-byte field.
    std::copy_n(t.name.begin(), std::min(t.name.size(), kNameBytes - 1), out.begin() + static_cast<long>(at) + 4);
    for (size_t i = 0; i < t.portals.size(); ++i) {
      size_t e = at + kSendTargetsRecord + kSendTargetsEntry * i;
      const SendTargetsPortal& p = t.portals[i];
      out[e + 3] = p.portal.kind;
      std::copy(p.portal.address.begin(), p.portal.address.end(), out.begin() + static_cast<long>(e) + 4);
      wire::put16(out.data(), e + 24, p.portal.port);
      wire::put32(out.data(), e + 28, p.tag);
    }
    ++n;
  }
  // The count and *answered are both n, the number of records that fit.
  wire::put32(out.data(), 0, static_cast<uint32_t>(n));
  if (answered != nullptr) *answered = n;
  return out;
}

// Registering drops all of this engine's discovery state: scripted answers, logged keys,
// continuations and last answers.
void registerIscsiDiscoveryHandlers(Engine& fw) {
  {
    std::lock_guard<std::mutex> g(mu);
    states().erase(&fw);
  }
  fw.registerHandler(kSub, 33, hSendTargets, 8);
  fw.registerHandler(kSub, 34, hSendTargetsInfo, 8);
}

void setSendTargetsAnswer(Engine& fw, unsigned fn, const std::vector<SendTargetsTarget>& targets) {
  withFn(fw, fn, [&](FnDiscovery& d) {
    d.answer = targets;
    return 0;
  });
}

void setSendTargetsReply(Engine& fw, unsigned fn, const std::vector<uint8_t>& bytes, IscsiStatus status) {
  withFn(fw, fn, [&](FnDiscovery& d) {
    d.reply = bytes;
    d.reply_status = status;
    return 0;
  });
}

// Only the scripts are cleared. Logged keys, continuations and the last answer stay.
void clearSendTargetsScript(Engine& fw, unsigned fn) {
  withFn(fw, fn, [](FnDiscovery& d) {
    d.answer.reset();
    d.reply.reset();
    return 0;
  });
}

// Returns a copy made under the lock, so later commands do not change it.
std::vector<std::string> sendTargetsKeys(Engine& fw, unsigned fn) {
  return withFn(fw, fn, [](FnDiscovery& d) { return d.keys; });
}

std::vector<std::pair<uint16_t, uint16_t>> sendTargetsContinuations(Engine& fw, unsigned fn) {
  return withFn(fw, fn, [](FnDiscovery& d) { return d.continuations; });
}

}  // namespace adapter
