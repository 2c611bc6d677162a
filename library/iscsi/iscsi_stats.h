// iSCSI statistics: the iSCSIStatistics group of a LogicalHBA (initiator
// instance, login and node tables) and the iSCSISessionStatistics group of a
// Session (session attributes), read from the adapter on demand.
//
//   char text[HM_VALUE_SIZE];
//   ORSA_get_property_val(tag_of(stats, "LoginFailures"), text);
//
// Each property handler refreshes every property its table holds, then
// answers the asked one.
#pragma once

#include <cstdint>

#include "tree/hm_types.h"

uint32_t handle_intrInstStat_properties(HmNode *property, char *value, uint32_t mode);
uint32_t handle_intrLoginStat_properties(HmNode *property, char *value, uint32_t mode);
uint32_t handle_NodeAttr_properties(HmNode *property, char *value, uint32_t mode);
uint32_t handle_SsnAttr_properties(HmNode *property, char *value, uint32_t mode);

// The refreshers: stats is the iSCSIStatistics group (LogicalHBA side) or the
// Session (session side). 0, or 1 / the command's status with the last
// status set.
uint32_t get_intr_stats_Params(HmNode *stats, uint32_t port, uint8_t domain, uint8_t phba);
uint32_t get_login_stats_Params(HmNode *stats, uint32_t port, uint8_t domain, uint8_t phba);
uint32_t get_NodeAttr_Params(HmNode *stats, uint32_t port, uint8_t domain, uint8_t phba);
uint32_t get_ssnAttr_Params(HmNode *session, uint32_t port, uint8_t domain, uint8_t phba);

// The session-attribute reply: false when its record count runs past the
// length bytes it came in (a malformed reply). count gets the records.
bool orsa_ssnattr_reply_ok(const uint8_t *reply, uint32_t length, uint32_t *count);

// The failure-type texts; nullptr for a code that has none.
const char *orsa_session_failure_type_text(uint32_t code);
const char *orsa_login_failure_type_text(uint32_t code);
