// SendTargets discovery: the send-target portals of a logical HBA's
// Discovery group (SendTargetPortal<n>, one savestp.txt line each), the
// discovery through them and the refresh of a logical HBA's targets.
//
// A discovery is one discovery login to the portal (the login engine in
// discovery mode, with the portal's SendTargetPortalLoginOptions), one
// SendTargets exchange (command 33 of the iSCSI subsystem; on Veskarn one
// continuation, command 34, when the first answer did not hold every target)
// and one logout. The adapter parses the target's text answer and hands back
// binary records; the library reads them through orsa_sendtargets_walk,
// which never reads past the reply.
//
// The answer (both commands, little-endian):
//     0   u32 target count
//     4   records, one after the other:
//         0    u32 address-entry count
//         4    the target name, NUL-terminated (224 bytes)
//         228  address entries of 32 bytes: +3 kind (1 IPv4, 16 IPv6),
//              +4 the address (16 bytes), +24 u16 TCP port, +28 u32 portal
//              group tag
//         the next record starts 228 + 32 x entries bytes on (228 + 32 when
//         the count is 0)
//
// Usage
//     run(lhba's Discovery, "AddSendTargetPortal", {"192.0.2.1", "3260"});
//     run(SendTargetPortal0, "DiscoverTargets", {});   // "SendTargets=All"
//     run(Discovery, "RefreshAvailableTargets", {});
#pragma once

#include <cstdint>

#include "tree/hm_types.h"

#define ORSA_SENDTARGETS_BUFFER 64000u
#define ORSA_SENDTARGETS_RECORD 228u
#define ORSA_SENDTARGETS_ENTRY 32u
// KS2 and KS3 take at most this many targets of one answer.
#define ORSA_SENDTARGETS_KS_MAX 128u

// Statuses of the discovery.
#define ORSA_STATUS_STP_DUPLICATE 22
#define ORSA_STATUS_SENDTARGETS 131
#define ORSA_STATUS_STP_FAILED 79
/* The software initiator cannot discover through iSNS on this host. */
#define ORSA_STATUS_ISNS_OPEN_ISCSI 309

// One address entry of a target record.
struct orsa_sendtargets_address {
    uint8_t kind;
    uint8_t address[16];
    uint16_t port;
    uint32_t tag;
};

// Walks the records of an answer of length bytes: fn gets every record's
// name (terminated, at most 223 characters) and its address entries (count
// entries of 32 bytes, all within the reply; orsa_sendtargets_entry reads
// one). The count is cut to limit (0: no limit). A record whose fixed part
// or address entries run past the reply ends the walk: false, after fn has
// had the records before it; true when every counted record was within the
// reply. *walked (when given) gets the number of records handed to fn.
bool orsa_sendtargets_walk(const uint8_t *reply, uint32_t length, uint32_t limit,
                           void (*fn)(void *context, const char *name, const uint8_t *entries, uint32_t count),
                           void *context, uint32_t *walked);
// Address entry i of a record's entries.
void orsa_sendtargets_entry(const uint8_t *entries, uint32_t i, orsa_sendtargets_address *out);

uint32_t do_AddSendTargetPortal(HmNode *discovery, HmNode *action, HmValueSlot *params);
uint32_t do_DeleteSendTargetPortal(HmNode *discovery, HmNode *action, HmValueSlot *params);
uint32_t do_DiscoverTargets(HmNode *portal, HmNode *action, HmValueSlot *params);
uint32_t do_RefreshAvailableTargets(HmNode *discovery, HmNode *action, HmValueSlot *params);
uint32_t group_Discovery(HmNode *discovery);

uint32_t discover_targets(HmNode *portal, HmNode *action, HmValueSlot *params);
// list: the answer of length bytes.
uint32_t BuildTargetInfoList(const uint8_t *list, uint32_t length, HmNode *lhba, HmNode *portal, HmNode *action,
                             HmValueSlot *params);
uint32_t refresh_targets(HmNode *lhba, uint8_t domain, uint8_t phba, HmNode *discovery, HmNode *action,
                         HmValueSlot *params);
