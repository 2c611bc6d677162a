// The iSCSI firmware's statistics, kept the way the iSCSI MIB counts them
// and derived from what the initiator (fw_iscsi.h) really does:
//
//   46/6 initiator instance (264 bytes): 8 sessions Open now, 12 sessions
//        that failed (the target ended them), 16 the last such failure's
//        type (0 other), 20 its target's name (224), 244 digest errors,
//        248 connection timeouts, 252 format errors (0: nothing here makes
//        them; scriptStatsWord sets any word).
//   47/6 logins (520 bytes): 224 failed login attempts, 228 the last
//        failure's time (hundredths of a second since the firmware started),
//        232 its type, 236 its target's name (224), 467 its address kind,
//        468 its address (16), then 488 accept responses, 492 other failure
//        responses, 496 redirect responses, 500 authentication failure
//        responses, 504 logins the initiator ended because the target failed
//        mutual CHAP, 508 negotiation failures, 512 normal logouts, 516 other
//        session ends.
//   30/2 node and portal (760 bytes): 0 node count (1: the function's
//        initiator node), 12 node roles (0x2 initiator), 14 portal count (the
//        port's configured addresses), 16 the initiator name (224), 724 row
//        status (1 active), 728 portal role (0x2 initiator), 729 portal
//        protocol (6 TCP), 732 portal tag (1).
//   48/6 session attributes (any length): request word 0 0xA1B2C3D4 (else
//        3/0), word 1 handle count (more than the request holds: 3/0), the
//        handles from word 2; reply word 0 the magic, word 1 the records,
//        1276-byte records from byte 8 for each named session that is Open,
//        in the order named, as many as the payload holds: 0 handle, 4
//        direction (2 outbound), 40 the target's alias (32; libiscsi does
//        not show it: "" unless setSessionAlias), 72 SCSI command PDUs sent,
//        76 responses received, 80 data octets sent (u64), 88 data octets
//        received (u64), 96 digest errors, 100 connection timeouts (both 0).
//        A request naming no Open session of the function answers 1/18
//        (the status of a closed session).
//
// Login outcomes as counted (failed attempts also count in 224 and set the
// last failure): accepted 488; the target refused the credentials (status
// 0x0201) 500, type 5; refused the authorization (0x0202) 500, type 4; the
// target failed mutual CHAP 504, type 5; not found or another failure
// response 492, type 2; no login response at all (connection refused or
// silent) type 0; data digest refused by this firmware 508, type 6. A login
// the firmware does not start (no address, session exists, 64 sessions)
// counts nothing. Counters live in the adapter's memory: a reboot starts
// them at 0.
//
// Knobs: setSessionAlias(handle, alias); scriptStatsWord(fn, sub, op,
// offset, value) puts a u32 into every later reply of 46/6, 47/6, 30/2 or
// 48/6 of that function (failure types a real target cannot produce, error
// counters, a record count beyond the reply). Faults: Engine::setFault.
#pragma once

#include <cstdint>
#include <string>

#include "iscsi/fw_iscsi.h"

namespace adapter {

class Engine;

void registerIscsiStatsHandlers(Engine& fw);

// What the initiator reports to the counters.
enum class LoginFailure : uint8_t {
  None,
  Authentication,
  Authorization,
  MutualChap,
  Response,
  NoResponse,
  Negotiation
};
void iscsiStatsLogin(Engine& fw, unsigned fn, const std::string& target, const IscsiPortal& portal,
                     LoginFailure outcome);
void iscsiStatsSessionEnded(Engine& fw, unsigned fn, const std::string& target, bool logout);
void iscsiStatsScsi(Engine& fw, uint32_t handle, uint64_t sent, uint64_t received, bool answered);
void iscsiStatsReset(Engine& fw);
void iscsiStatsRelease(Engine& fw);

// Knobs.
void setSessionAlias(Engine& fw, uint32_t handle, const std::string& alias);
void scriptStatsWord(Engine& fw, unsigned fn, uint8_t subsystem, uint8_t opcode, size_t offset, uint32_t value);
void clearStatsWords(Engine& fw);

// The login counters of a function (47/6 order from 488), for tests.
struct IscsiLoginCounters {
  uint32_t failures = 0, accept = 0, other_fail = 0, redirect = 0, auth_fail = 0, mutual_fail = 0, nego_fail = 0,
           logout_normal = 0, logout_other = 0;
};
IscsiLoginCounters iscsiLoginCounters(Engine& fw, unsigned fn);

}  // namespace adapter
