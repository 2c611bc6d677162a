// SendTargets discovery of the iSCSI firmware: 33/6 sends the SendTargets
// text request over a discovery session (a 23/6 login whose flags carry bit
// 4) and answers the targets and portals the target named, as binary
// records; 34/6 (the continuation) answers the targets of the function's
// last answer that it could not hold. The text exchange is real: libiscsi
// asks the target of the discovery session (tgtd in tests), whose
// TargetName and TargetAddress keys become the records.
//
// Usage
//   adapter::registerIscsiHandlers(fw);                 // registers these too
//   adapter::setSendTargetsAnswer(fw, 2, targets);       // scripted: 200 targets
//   adapter::iscsiDiscoverySessions(fw, 2);              // open discovery sessions
//   adapter::sendTargetsKeys(fw, 2);                     // {"SendTargets=All", ...}
//
// 33/6 request (64000 bytes, answered in the same buffer): 0 u32 the
// discovery session's handle, 4 u32 1, 8 the text key (256 bytes, NUL
// terminated): "SendTargets=All" or "SendTargets=<name>".
// 34/6 request: 0 u16 the targets already received, 2 u16 how many more are
// wanted, 4 u32 2.
// Answer of both: 0 u32 target count, 4 the records one after the other:
//   0 u32 address-entry count, 4 the name (224 bytes, NUL-terminated),
//   228 32-byte address entries: +3 kind (1 IPv4, 16 IPv6), +4 the address
//   (16 bytes, IPv4 in the first 4), +24 u16 TCP port, +28 u32 portal group
//   tag; the next record starts 228 + 32 x entries on (228 + 32 with none).
//
// Decisions
//   - The records that fit the request's length are answered with their
//     count; when not every target fits, the answer is status 4 (the buffer
//     was too small), which the library reads as "more targets".
//   - 34/6 answers targets [received, received + more) of the function's
//     last 33/6 answer, as many as fit (status 4 again when not all did);
//     none left: count 0. Every generation answers it.
//   - "SendTargets=<name>": libiscsi asks the target for all; the firmware
//     answers the records of that name (ignoring case).
//   - A handle that names no open discovery session answers 1/18; a text
//     exchange that fails (the target dropped the session) 1/19.
//   - A TargetAddress the firmware cannot read (no "address:port") is left
//     out of its record; the portal group tag after "," is taken, 1 without.
//
// Knobs (per engine and function, not kept in flash)
//   - setSendTargetsAnswer(fn, targets): 33/6 answers these targets instead
//     of the target's (the session must still be open), until cleared.
//   - setSendTargetsReply(fn, bytes, status): 33/6 and 34/6 answer these
//     bytes as they are, with that status pair (malformed replies).
//   - clearSendTargetsScript(fn).
// Any command: Engine::setFault(6, 33, {...}) or (6, 34, ...) answers a
// pair without running it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "iscsi/fw_iscsi.h"

struct iscsi_context;

namespace adapter {

class Engine;

constexpr size_t kSendTargetsRecord = 228, kSendTargetsEntry = 32;

// One target of a SendTargets answer.
struct SendTargetsPortal {
  IscsiPortal portal;
  uint32_t tag = 1;
};
struct SendTargetsTarget {
  std::string name;
  std::vector<SendTargetsPortal> portals;
};

// Registers 33/6 and 34/6 (registerIscsiHandlers calls it) and forgets the knobs.
void registerIscsiDiscoveryHandlers(Engine& fw);

// The binary answer of targets: as many records as fit `room` bytes;
// *answered gets how many.
std::vector<uint8_t> encodeSendTargets(const std::vector<SendTargetsTarget>& targets, size_t room, size_t* answered);

void setSendTargetsAnswer(Engine& fw, unsigned fn, const std::vector<SendTargetsTarget>& targets);
void setSendTargetsReply(Engine& fw, unsigned fn, const std::vector<uint8_t>& bytes, IscsiStatus status);
void clearSendTargetsScript(Engine& fw, unsigned fn);

// The text keys 33/6 received, in order, and the (received, more) pairs of
// 34/6.
std::vector<std::string> sendTargetsKeys(Engine& fw, unsigned fn);
std::vector<std::pair<uint16_t, uint16_t>> sendTargetsContinuations(Engine& fw, unsigned fn);

// Open discovery sessions of a function (the initiator's).
unsigned iscsiDiscoverySessions(Engine& fw, unsigned fn);
// Runs f on the libiscsi context of an open discovery session of the
// function; false when the handle names none (the initiator's).
bool withDiscoverySessionImpl(Engine& fw, unsigned fn, uint32_t handle, void (*f)(void*, iscsi_context*), void* arg);
template <typename F>
bool withDiscoverySession(Engine& fw, unsigned fn, uint32_t handle, F f) {
  return withDiscoverySessionImpl(
      fw, fn, handle, [](void* a, iscsi_context* ctx) { (*static_cast<F*>(a))(ctx); }, &f);
}

}  // namespace adapter
