// iSCSI statistics (iscsi_stats.h): the adapter's counters in the manner of
// the iSCSI MIB, read on demand into the LogicalHBA's iSCSIStatistics group
// and a Session's iSCSISessionStatistics group.
#include "iscsi/iscsi_stats.h"

#include "backend/orsa_openiscsi.h"
#include "iscsi/iscsi_addr.h"
#include "iscsi/iscsi_targets.h"
#include "iscsi/iscsi_util.h"

using namespace iscsi;

namespace {

// Reads the adapter's initiator-instance, login, node and session-attribute tables into property
// nodes whenever one of their properties is read. Each handler finds the group to fill and the
// port, domain and physical HBA to address, then calls a refresher. The refresher issues a command
// into a fixed-size byte buffer, decodes fields at fixed offsets and writes every property of its
// table; orsa_answer then answers the asked property. With the open-iscsi driver loaded, the
// LogicalHBA-side tables are filled with N/A and no command is sent. Refreshers return 0, or
// nonzero when a command or any property write failed.
constexpr uint32_t kInstanceBytes = 264, kLoginBytes = 520, kNodeBytes = 760;
// One buffer of kSsnAttrBytes carries both the session-attribute request and its reply;
// kSsnAttrMagic is rewritten into its first word before each request.
constexpr uint32_t kSsnAttrBytes = 64000, kSsnAttrMagic = 0xA1B2C3D4u;
// Records start after an 8-byte header of magic and count, 1276 bytes each, so 64000 bytes hold at
// most (64000 - 8) / 1276 = 50 records.
constexpr uint32_t kSsnAttrRecord = 1276, kSsnAttrRecordsAt = 8;
// What one handle costs the request in the adapter's accounting: at most 50
// handles go in one request.
constexpr uint32_t kSsnAttrPerHandle = 1284;
// Widths of the name and alias fields; field_text never reads past them even when a field has no
// terminator.
constexpr uint32_t kNameField = 224, kAliasField = 32;

// Indexed by the failure-type code the adapter reports, so the order of entries is the code
// mapping: code 0 reads "OtherErrors", code 3 "FormatErrors".
const char *const kSessionFailureTypes[] = {"OtherErrors", "DigestErrors", "ConnectionTimeoutErrors", "FormatErrors"};
const char *const kLoginFailureTypes[] = {
    "UnknownFailure",         "LoginAcceptFailure",        "OtherFailure",
    "LoginRedirectFailure",   "LoginAuthorizationFailure", "LoginAuthenticationFailure",
    "LoginNegotiationFailure"};

// These lists hold the same names, in the same count, as the properties each refresher writes, so
// all_na covers exactly that table: 7 instance, 13 login and 7 node properties.
const char *const kInstanceProps[] = {"SessionCount",           "SessionFailureCount", "LastSessionFailureType",
                                      "LastSessionRmtNodeName", "SessionDigestErrors", "SessionConnectionTimeout",
                                      "SessionFormatErrors"};
const char *const kLoginProps[] = {"LoginFailures",      "LastFailureTime", "LastFailureType",    "LastTgtFailureName",
                                   "LastTgtFailureAddr", "LoginAcceptRsps", "LoginOtherFailRsps", "LoginRedirectRsps",
                                   "LoginAuthFailRsps",  "LoginAuthFails",  "LoginNegoFails",     "LogoutNormals",
                                   "LogoutOthers"};
const char *const kNodeProps[] = {"NodeRoles",  "NodeCount",      "PortalCount", "PortRowStatus",
                                  "PortalRole", "PortalProtocol", "PortalTag"};

// Reinterprets the unsigned word as signed, so a counter of 0x80000000 or above prints as a
// negative number through "%d".
int32_t rd32s(const uint8_t *p)
{
    return (int32_t)orsa_rd32(p);
}

// A text field of the reply: at most field bytes, terminated here.
void field_text(const uint8_t *p, uint32_t field, char out[HM_VALUE_SIZE])
{
    // Copying stops at the field width, at one byte short of the value buffer (room for the
    // terminator) or at a NUL, whichever comes first.
    uint32_t n = 0;
    while (n < field && n < HM_VALUE_SIZE - 1 && p[n] != '\0')
        n++;
    memcpy(out, p, n);
    out[n] = '\0';
}

// The software initiator keeps no such counters: every property reads "N/A".
uint32_t all_na(HmNode *stats, const char *const *names, size_t count)
{
    // Every property is still attempted after a failure; the ORed results only decide whether 1
    // comes back.
    uint32_t rc = 0;
    for (size_t i = 0; i < count; i++)
        rc |= set_prop_val(stats, names[i], "%s", "N/A");
    return rc != 0 ? 1 : 0;
}

// Writes the property node's cached value rather than going through set_prop_val; 1 when no
// property of that name exists or SET_CACHE_PROP_VAL returns a negative value.
uint32_t cache_val(HmNode *stats, const char *name, const char *format, int value)
{
    HmNode *p = internal_get_node(stats, name, HM_KIND_PROPERTY);
    return p != nullptr && SET_CACHE_PROP_VAL(p, format, value) >= 0 ? 0 : 1;
}

// The group a statistics property refreshes, and where its commands go.
struct StatsSide {
    HmNode *group = nullptr; // iSCSIStatistics, or the Session
    Where where;
};

// The group to fill is the property's own parent; the command address comes from the enclosing
// LogicalHBA, or from that parent when no LogicalHBA is found above it.
StatsSide lhba_side(HmNode *property)
{
    StatsSide s;
    s.group = property->parent;
    HmNode *lhba = group_of(property, "LogicalHBA");
    s.where = where_of(lhba != nullptr ? lhba : property->parent);
    return s;
}

// Writes the properties of one session-attribute record.
uint32_t write_session_record(HmNode *session, const uint8_t *r)
{
    // Values land in the Session's iSCSISessionStatistics child group; without that group nothing
    // is written and 1 comes back.
    HmNode *stats = internal_get_node(session, "iSCSISessionStatistics", HM_KIND_GROUP);
    if (stats == nullptr)
        return 1;
    char alias[HM_VALUE_SIZE];
    field_text(r + 40, kAliasField, alias);
    uint32_t rc = 0;
    rc |= set_prop_val(stats, "SessionDirection", "%d", (int)rd32s(r + 4));
    rc |= set_prop_val(stats, "SessionTargetAlias", "%s", alias);
    // Counters of PDUs and octets are unsigned: past 2^31 they must not read
    // as negative numbers.
    rc |= set_prop_val(stats, "CmdPdus", "%lu", (unsigned long)orsa_rd32(r + 72));
    rc |= set_prop_val(stats, "RspPdus", "%lu", (unsigned long)orsa_rd32(r + 76));
    rc |= set_prop_val(stats, "TxDataOctetsHigh", "%lu", (unsigned long)orsa_rd32(r + 80));
    rc |= set_prop_val(stats, "RxDataOctetsHigh", "%lu", (unsigned long)orsa_rd32(r + 88));
    rc |= set_prop_val(stats, "DigestErrors", "%d", (int)rd32s(r + 96));
    rc |= set_prop_val(stats, "CxnTimeoutErrors", "%d", (int)rd32s(r + 100));
    return rc != 0 ? 1 : 0;
}

// No reply held the Session's record: the adapter keeps no statistics for
// it, which it does for a session that is not open. Nothing is written; the
// reader learns it failed rather than reading old counters as current.
uint32_t not_found_in_replies()
{
    // Status 35 is also what get_ssnAttr_Params passes on when the adapter's own command answers
    // 35, so both cases look the same to the reader.
    return orsa_fail_with(35);
}

} // namespace

const char *orsa_session_failure_type_text(uint32_t code)
{
    // The element count bounds the lookup: with four entries, code 4 or above gives nullptr, and
    // callers then leave the property unwritten.
    return code < sizeof kSessionFailureTypes / sizeof kSessionFailureTypes[0] ? kSessionFailureTypes[code] : nullptr;
}

const char *orsa_login_failure_type_text(uint32_t code)
{
    return code < sizeof kLoginFailureTypes / sizeof kLoginFailureTypes[0] ? kLoginFailureTypes[code] : nullptr;
}

bool orsa_ssnattr_reply_ok(const uint8_t *reply, uint32_t length, uint32_t *count)
{
    // Anything shorter than the 8-byte header cannot even hold the count word at offset 4.
    if (reply == nullptr || length < kSsnAttrRecordsAt)
        return false;
    uint32_t n = orsa_rd32(reply + 4);
    // The division avoids overflowing n * 1276; with 64000 bytes a count of 50 passes and 51 is
    // refused, leaving *count untouched.
    if (n > (length - kSsnAttrRecordsAt) / kSsnAttrRecord)
        return false;
    *count = n;
    return true;
}

uint32_t get_intr_stats_Params(HmNode *stats, uint32_t port, uint8_t domain, uint8_t phba)
{
    if (stats == nullptr)
        return 1;
    // No command is sent in this case; every instance property reads "N/A".
    if (OPEN_ISCSI_DRIVER_LOADED != 0)
        return all_na(stats, kInstanceProps, sizeof kInstanceProps / sizeof kInstanceProps[0]);
    // Zero-filled so that a text field the adapter leaves short still ends in NULs for field_text.
    uint8_t r[kInstanceBytes] = {};
    if (ioctl_get_intr_inst_params(at(port), r, domain, phba) != 0) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: ioctl_get_intr_inst_params failed\n", __func__);
        return orsa_fail_with(95);
    }
    char name[HM_VALUE_SIZE];
    field_text(r + 20, kNameField, name);
    uint32_t rc = 0;
    rc |= set_prop_val(stats, "SessionCount", "%d", (int)rd32s(r + 8));
    rc |= set_prop_val(stats, "SessionFailureCount", "%d", (int)rd32s(r + 12));
    // An unknown failure code leaves LastSessionFailureType as it was and does not count as a
    // failure.
    if (const char *type = orsa_session_failure_type_text(orsa_rd32(r + 16)))
        rc |= set_prop_val(stats, "LastSessionFailureType", "%s", type);
    rc |= set_prop_val(stats, "LastSessionRmtNodeName", "%s", name);
    rc |= set_prop_val(stats, "SessionDigestErrors", "%d", (int)rd32s(r + 244));
    rc |= set_prop_val(stats, "SessionConnectionTimeout", "%d", (int)rd32s(r + 248));
    rc |= set_prop_val(stats, "SessionFormatErrors", "%d", (int)rd32s(r + 252));
    return rc != 0 ? 1 : 0;
}

uint32_t get_login_stats_Params(HmNode *stats, uint32_t port, uint8_t domain, uint8_t phba)
{
    if (stats == nullptr)
        return 1;
    if (OPEN_ISCSI_DRIVER_LOADED != 0)
        return all_na(stats, kLoginProps, sizeof kLoginProps / sizeof kLoginProps[0]);
    uint8_t r[kLoginBytes] = {};
    if (ioctl_get_login_params(at(port), r, domain, phba) != 0) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: ioctl_get_login_params failed\n", __func__);
        return orsa_fail_with(96);
    }
    char name[HM_VALUE_SIZE], address[ORSA_IPV6_TEXT_SIZE];
    field_text(r + 236, kNameField, name);
    // The address bytes start at 468; the byte just before them, r[467], is passed as the kind
    // that decides how ipaddr_to_string renders them.
    ipaddr_to_string(r + 468, address, r[467]);
    uint32_t rc = 0;
    rc |= set_prop_val(stats, "LoginFailures", "%d", (int)rd32s(r + 224));
    rc |= set_prop_val(stats, "LastFailureTime", "%d", (int)rd32s(r + 228));
    if (const char *type = orsa_login_failure_type_text(orsa_rd32(r + 232)))
        rc |= set_prop_val(stats, "LastFailureType", "%s", type);
    rc |= set_prop_val(stats, "LastTgtFailureName", "%s", name);
    rc |= set_prop_val(stats, "LastTgtFailureAddr", "%s", address);
    static const char *const counters[] = {"LoginAcceptRsps",   "LoginOtherFailRsps", "LoginRedirectRsps",
                                           "LoginAuthFailRsps", "LoginAuthFails",     "LoginNegoFails",
                                           "LogoutNormals",     "LogoutOthers"};
    for (size_t i = 0; i < sizeof counters / sizeof counters[0]; i++)
        rc |= set_prop_val(stats, counters[i], "%d", (int)rd32s(r + 488 + 4 * i));
    return rc != 0 ? 1 : 0;
}

uint32_t get_NodeAttr_Params(HmNode *stats, uint32_t port, uint8_t domain, uint8_t phba)
{
    if (stats == nullptr)
        return 1;
    if (OPEN_ISCSI_DRIVER_LOADED != 0)
        return all_na(stats, kNodeProps, sizeof kNodeProps / sizeof kNodeProps[0]);
    uint8_t r[kNodeBytes] = {};
    if (ioctl_get_node_params(at(port), r, domain, phba) != 0) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: ioctl_get_node_params failed\n", __func__);
        return orsa_fail_with(91);
    }
    uint32_t rc = 0;
    // The first three values go into the property nodes' caches through cache_val; the portal
    // values after them go through set_prop_val.
    rc |= cache_val(stats, "NodeRoles", "%x", (int16_t)orsa_rd16(r + 12));
    rc |= cache_val(stats, "NodeCount", "%d", (int)rd32s(r + 0));
    rc |= cache_val(stats, "PortalCount", "%x", (int16_t)orsa_rd16(r + 14));
    rc |= set_prop_val(stats, "PortRowStatus", "%d", (int)rd32s(r + 724));
    rc |= set_prop_val(stats, "PortalRole", "%x", (unsigned)r[728]);
    rc |= set_prop_val(stats, "PortalProtocol", "%x", (unsigned)r[729]);
    rc |= set_prop_val(stats, "PortalTag", "%d", (int)orsa_rd16(r + 732));
    return rc != 0 ? 1 : 0;
}

uint32_t get_ssnAttr_Params(HmNode *session, uint32_t port, uint8_t domain, uint8_t phba)
{
    if (session == nullptr)
        return 1;
    uint8_t *list = nullptr;
    uint32_t count = 0;
    // The active-session list is allocated here and freed on every later return path, together
    // with the request buffer when that exists.
    uint32_t rc = orsa_read_active_sessions(port, domain, phba, &list, &count);
    // A failed read passes its code on; a successful read with no list returns 0 without writing
    // anything.
    if (rc != 0 || list == nullptr)
        return rc;
    orsa_session_handle *own = orsa_session_record(session);
    // No active sessions means the Session cannot be among them, answered as not found; a Session
    // with no handle record returns 0 and writes nothing.
    if (count == 0 || own == nullptr) {
        // Nothing to look for: nothing is written.
        orsa_dfree(list);
        return count == 0 ? not_found_in_replies() : 0;
    }
    uint8_t *buffer = static_cast<uint8_t *>(orsa_dmalloc(kSsnAttrBytes));
    if (buffer == nullptr) {
        orsa_dfree(list);
        return orsa_fail_with(16);
    }
    rc = 0;
    bool found = false;
    // Each pass sends one batch of handles and scans its reply; passes stop once the record is
    // found, the list runs out or a command fails.
    for (uint32_t next = 0; next < count && !found && rc == 0;) {
        // The reply overwrites the request, so the buffer is cleared and the magic written again
        // for every batch.
        memset(buffer, 0, kSsnAttrBytes);
        put32(buffer, kSsnAttrMagic);
        uint32_t n = 0;
        // Handles go in from offset 8; the loop breaks once n * 1284 exceeds 64000, which first
        // happens at n = 50 (64200), so 120 handles go as batches of 50, 50 and 20.
        while (next < count) {
            put32(buffer + 8 + 4 * n, orsa_active_session_handle(list, next++));
            if (++n * kSsnAttrPerHandle > kSsnAttrBytes)
                break;
        }
        // The count word at offset 4 is written only after the batch is filled, once n is known.
        put32(buffer + 4, n);
        rc = ioctl_get_SsnAttr_params(at(port), buffer, kSsnAttrBytes, domain, phba);
        if (rc != 0) {
            ISCSI_LOG(ORSA_LOG_ERROR, "%s: ioctl_get_SsnAttr_params failed with status = %d\n", __func__, (int)rc);
            // Status 35 is kept as it came; any other command failure is recorded as 92, while the
            // command's own code is what the function returns.
            orsa_set_status(rc == 35 ? 35 : 92);
            break;
        }
        uint32_t records = 0;
        // The reply is checked against the whole buffer before any record is indexed, so the loop
        // below never reads past 64000 bytes.
        if (!orsa_ssnattr_reply_ok(buffer, kSsnAttrBytes, &records)) {
            // More records than the reply holds: a malformed reply, never a
            // reason to read past it.
            ISCSI_LOG(ORSA_LOG_ERROR, "%s: reply names %u records\n", __func__, (unsigned)orsa_rd32(buffer + 4));
            rc = orsa_fail_with(92);
            break;
        }
        for (uint32_t i = 0; i < records; i++) {
            const uint8_t *r = buffer + kSsnAttrRecordsAt + i * kSsnAttrRecord;
            // The record is matched by the Session's own handle; the first match is written and
            // found ends the outer loop as well.
            if (orsa_rd32(r) == own->session_handle) {
                found = true;
                rc = write_session_record(session, r);
                break;
            }
        }
    }
    orsa_dfree(buffer);
    orsa_dfree(list);
    // Every batch answered but none held the handle: the Session gets no counters and the read
    // fails.
    if (rc == 0 && !found)
        return not_found_in_replies();
    return rc;
}

namespace {

/* A read of one of the logical HBA's statistics tables: refresh the table,
 * then answer the property; a set changes nothing. */
uint32_t lhba_table_read(HmNode *property, char *value, uint32_t mode,
                         uint32_t (*refresh)(HmNode *, uint32_t, uint8_t, uint8_t))
{
    // A null property or parent is an error; any mode other than GET succeeds without refreshing.
    if (property == nullptr || property->parent == nullptr)
        return 1;
    if (mode != HM_MODE_GET)
        return 0;
    StatsSide s = lhba_side(property);
    // The refresher's result becomes the answer's status, so a failed refresh is reported to the
    // reader of the property.
    return orsa_answer(property, value, refresh(s.group, s.where.port, s.where.domain, s.where.phba));
}

} // namespace

uint32_t handle_intrInstStat_properties(HmNode *property, char *value, uint32_t mode)
{
    return lhba_table_read(property, value, mode, get_intr_stats_Params);
}

uint32_t handle_intrLoginStat_properties(HmNode *property, char *value, uint32_t mode)
{
    return lhba_table_read(property, value, mode, get_login_stats_Params);
}

uint32_t handle_NodeAttr_properties(HmNode *property, char *value, uint32_t mode)
{
    return lhba_table_read(property, value, mode, get_NodeAttr_Params);
}

uint32_t handle_SsnAttr_properties(HmNode *property, char *value, uint32_t mode)
{
    // The property sits in iSCSISessionStatistics under a Session, so the Session is the
    // grandparent and must exist.
    if (property == nullptr || property->parent == nullptr || property->parent->parent == nullptr)
        return 1;
    if (mode != HM_MODE_GET)
        return 0;
    HmNode *session = property->parent->parent;
    Where w = where_of(session);
    orsa_session_handle *h = orsa_session_record(session);
    // The port recorded with the session's handle takes precedence over the port derived from its
    // place in the tree.
    uint32_t port = h != nullptr ? h->port : w.port;
    return orsa_answer(property, value, get_ssnAttr_Params(session, port, w.domain, w.phba));
}
