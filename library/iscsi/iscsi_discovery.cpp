// SendTargets discovery and the send-target portals of a logical HBA
// (iscsi_discovery.h).
#include "iscsi/iscsi_discovery.h"

#include <cstdlib>

#include "backend/orsa_handler_util.h"
#include "backend/orsa_openiscsi.h"
#include "iscsi/iscsi_addr.h"
#include "iscsi/iscsi_login_records.h"
#include "iscsi/iscsi_loginopts.h"
#include "iscsi/iscsi_persist.h"
#include "iscsi/iscsi_targets.h"
#include "iscsi/iscsi_util.h"
#include "schema/builders.h"

using namespace iscsi;

namespace {

const char kPortalKind[] = "SendTargetPortal";
const char kDuplicateText[] = "There already exists a send target portal entry with the given IP address and port "
                              "number. Please provide different ipaddress or port number to add another send target "
                              "portal entry.";
const char kSendTargetsText[] = "Unable to discover targets for the sendtargetportal.";
const char kNotSavedText[] = "Operation failed. The send target portal could not be saved in savestp.txt. Please "
                             "check orsa2d.log file for more information.";

// Size of the zeroed buffer that ioctl_get_fw_config fills; max_target_count reads two 32-bit
// words inside it.
const uint32_t kFwConfigSize = 156;
// The first SendTargets request is built in the answer buffer itself: the login handle at offset
// 0, kSendTargetsWord at offset 4 and the text key, such as "SendTargets=All", from this offset
// for at most kTextKeySize bytes.
const uint32_t kTextKeyAt = 8;
const uint32_t kTextKeySize = 256;
const uint32_t kSendTargetsWord = 1;
// Written at offset 4 of the continuation request instead of kSendTargetsWord.
const uint32_t kContinuationWord = 2;
// Treated as a success by both SendTargets calls, so the records that did arrive are still built.
const uint32_t kStatusMore = 31; // the answer did not hold every target

// The login-options group of a send-target portal and its Authentication child.
struct PortalOptions {
    // Both stay null when the portal or its options group is missing, so callers test each one
    // before use.
    HmNode *options = nullptr;
    HmNode *authentication = nullptr;
};

// Null-tolerant lookup: a null portal, or one without SendTargetPortalLoginOptions, yields two
// nulls, and the Authentication child is searched only under a found options group.
PortalOptions options_of(HmNode *portal)
{
    PortalOptions o;
    o.options = portal != nullptr ? internal_get_node(portal, "SendTargetPortalLoginOptions", HM_KIND_GROUP) : nullptr;
    o.authentication = o.options != nullptr ? internal_get_node(o.options, "Authentication", HM_KIND_GROUP) : nullptr;
    return o;
}

// The Enabled switch of a logical HBA: 0 to go on; 1 when unreadable, or
// when "False" (any case) with last status 46.
uint32_t lhba_enabled(HmNode *lhba)
{
    char enabled[HM_VALUE_SIZE];
    // An Enabled property that cannot be read sets no status here, only the return of 1.
    if (!read_prop(lhba, "Enabled", enabled))
        return 1;
    if (strcasecmp(enabled, "False") == 0)
        return orsa_fail_with(46);
    return 0;
}

// Writes a value straight into a property's value slot (no handler).
bool put_cached(HmNode *group, const char *name, const char *value)
{
    // Bypasses set_prop_val, so no property handler runs; false when the group, the property or
    // its value body is missing, or when the cache write returns a negative value.
    HmNode *p = group != nullptr ? internal_get_node(group, name, HM_KIND_PROPERTY) : nullptr;
    return p != nullptr && p->body != nullptr && SET_CACHE_PROP_VAL(p, "%s", value) >= 0;
}

// Only a whole, non-negative decimal text matches an instance number: "3" finds instance 3, while
// "", "3a" or "-1" find nothing and the caller reports status 20.
HmNode *portal_numbered(HmNode *discovery, const char *number)
{
    char *end = nullptr;
    if (!given(number))
        return nullptr;
    long n = strtol(number, &end, 10);
    if (end == number || *end != '\0' || n < 0)
        return nullptr;
    for (HmNode *p = get_first_instance(discovery, kPortalKind); p != nullptr; p = hm_next_instance(p))
        if (hm_instance_number(p) == n)
            return p;
    return nullptr;
}

// Ends the discovery session opened by the login; the ioctl's status is returned as is, so
// discover_targets can fold it into its own result.
uint32_t logout(const Where &w, uint32_t handle)
{
    logout_payload payload = {handle};
    return ioctl_logout_target(at(w.port), &payload, w.domain, w.phba);
}

// What the records of one answer become.
struct Build {
    // The first four fields are handed unchanged to setup_target for each new target.
    HmNode *lhba;
    HmNode *portal;
    HmNode *action;
    HmValueSlot *params;
    // Records whose name is rejected or whose target cannot be made; only used for the "Only x of
    // y" debug line.
    uint32_t not_added = 0;
    // Once set, build_record ignores the remaining records of the walk and build_list returns 1.
    uint32_t failed = 0; // a portal could not be made
};

// The port (16 bits, at most 5 digits) and tag (32 bits, at most 10 digits) always fit the 16-byte
// buffers.
void address_texts(const uint8_t *entries, uint32_t i, char ip[ORSA_IPV6_TEXT_SIZE], char port[16], char tag[16])
{
    orsa_sendtargets_address a;
    orsa_sendtargets_entry(entries, i, &a);
    ipaddr_to_string(a.address, ip, a.kind);
    snprintf(port, 16, "%u", (unsigned)a.port);
    snprintf(tag, 16, "%u", (unsigned)a.tag);
}

// Called once per record by orsa_sendtargets_walk; a target already in the tree only gains the
// portals it lacks, while a new one gets every acceptable address entry.
void build_record(void *context, const char *name, const uint8_t *entries, uint32_t count)
{
    Build *b = static_cast<Build *>(context);
    if (b->failed != 0)
        return;
    // The name goes into savetgt.txt, which nothing escapes: a comma or a
    // control character would shift the fields of its lines, and start-up
    // would then drop the whole file. An empty name names no target.
    if (name[0] == '\0' || !orsa_target_name_ok(name)) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: target name with a comma or control character (or empty) skipped\n",
                  "BuildTargetInfoList");
        b->not_added++;
        return;
    }
    HmNode *target = find_target(b->lhba, name);
    const bool known = target != nullptr;
    if (!known) {
        target = setup_target(b->lhba, name, b->portal, b->action, b->params, 1);
        if (target == nullptr) {
            b->not_added++;
            return;
        }
    }
    // The entry count comes from the walk, which has checked that all count entries lie inside the
    // reply.
    for (uint32_t i = 0; i < count; i++) {
        char ip[ORSA_IPV6_TEXT_SIZE], port[16], tag[16];
        address_texts(entries, i, ip, port, tag);
        // The address text goes into the target file too, so it is checked with the same rule as
        // the name; a bad entry only skips itself, not the record.
        if (!orsa_target_name_ok(ip)) {
            ISCSI_LOG(ORSA_LOG_ERROR, "%s: address entry of %s skipped\n", "BuildTargetInfoList", name);
            continue;
        }
        if (known && find_target_portal(target, ip, port) != nullptr)
            continue;
        // A portal that cannot be made stops the whole answer, not just this target.
        if (setup_portal(target, ip, port, tag) == nullptr) {
            b->failed = 1;
            return;
        }
        // Each portal added to the tree is also written as a line of the target file.
        ORSA_add_target_into_file(b->lhba, target, name, ip, port, nullptr, "True");
    }
}

// BuildTargetInfoList with the number of records the answer held.
uint32_t build_list(const uint8_t *list, uint32_t length, HmNode *lhba, HmNode *portal, HmNode *action,
                    HmValueSlot *params, uint32_t *received)
{
    // Cleared first so callers read 0 on every early return.
    if (received != nullptr)
        *received = 0;
    if (list == nullptr || lhba == nullptr || portal == nullptr || action == nullptr)
        return 1;
    uint32_t asic = asic_of(lhba);
    if (asic == ORSA_ASIC_UNREADABLE)
        return 1;
    // KS2 and KS3 answers are cut to ORSA_SENDTARGETS_KS_MAX records; 0 lets the walk take the
    // full count.
    const uint32_t limit = asic == ORSA_ASIC_KS2 || asic == ORSA_ASIC_KS3 ? ORSA_SENDTARGETS_KS_MAX : 0;
    // An answer shorter than its count word counts as empty: 0 targets returns success and sets no
    // status.
    const uint32_t said = length >= 4 ? orsa_rd32(list) : 0;
    if (said == 0)
        return 0;
    Build b{lhba, portal, action, params};
    uint32_t walked = 0;
    // whole is false when a record runs past the buffer; the records walked before it have already
    // been built.
    bool whole = orsa_sendtargets_walk(list, length, limit, build_record, &b, &walked);
    if (received != nullptr)
        *received = walked;
    // A failed portal returns here without setting a status of its own.
    if (b.failed != 0)
        return 1;
    ISCSI_LOG(ORSA_LOG_DEBUG, "%s:Only %d of %d targets added.\n", "BuildTargetInfoList", (int)(walked - b.not_added),
              (int)walked);
    // Status ORSA_STATUS_SENDTARGETS is set even though the records that were read stay in the
    // tree.
    if (!whole) {
        // The answer named more than it holds: the records it did hold stay.
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: the answer names %u targets, it holds %u\n", "BuildTargetInfoList",
                  (unsigned)said, (unsigned)walked);
        orsa_set_last_status(ORSA_STATUS_SENDTARGETS, kSendTargetsText);
        return 1;
    }
    return 0;
}

// Veskarn: the most targets a discovery gathers (firmware configuration).
bool max_target_count(const Where &w, uint32_t *out)
{
    // Zero-initialised so the two words read below are defined even if the ioctl writes less; on
    // failure *out is left untouched.
    uint8_t config[kFwConfigSize] = {};
    if (ioctl_get_fw_config(at(w.port), config, w.domain, w.phba) != 0)
        return false;
    *out = orsa_rd32(config + 32) + orsa_rd32(config + 84);
    return true;
}

} // namespace

// ---- the answer ----

void orsa_sendtargets_entry(const uint8_t *entries, uint32_t i, orsa_sendtargets_address *out)
{
    // Entry i starts 32 x i bytes past the record's fixed part; no bounds check here, the caller
    // must keep i below the count the walk handed over.
    const uint8_t *e = entries + (size_t)ORSA_SENDTARGETS_ENTRY * i;
    out->kind = e[3];
    memcpy(out->address, e + 4, 16);
    out->port = orsa_rd16(e + 24);
    out->tag = orsa_rd32(e + 28);
}

// Reads only inside reply[0, length): every record is checked against length before any field of
// it is read.
bool orsa_sendtargets_walk(const uint8_t *reply, uint32_t length, uint32_t limit,
                           void (*fn)(void *context, const char *name, const uint8_t *entries, uint32_t count),
                           void *context, uint32_t *walked)
{
    if (walked != nullptr)
        *walked = 0;
    if (reply == nullptr || length < 4)
        return false;
    uint32_t count = orsa_rd32(reply);
    if (limit != 0 && count > limit)
        count = limit;
    // A 64-bit offset, so adding up to 2^32 entries of 32 bytes cannot wrap past length unnoticed.
    uint64_t at = 4;
    for (uint32_t r = 0; r < count; r++) {
        if (at + ORSA_SENDTARGETS_RECORD > length)
            return false;
        const uint8_t *record = reply + at;
        uint32_t n = orsa_rd32(record);
        uint64_t size = ORSA_SENDTARGETS_RECORD + (uint64_t)ORSA_SENDTARGETS_ENTRY * (n == 0 ? 1 : n);
        // Entries past the reply: the record is not all there.
        if (at + ORSA_SENDTARGETS_RECORD + (uint64_t)ORSA_SENDTARGETS_ENTRY * n > length)
            return false;
        char name[ORSA_ISCSI_NAME_SIZE];
        // Copies at most 223 bytes and terminates at 223, so an unterminated name in the reply
        // still becomes a bounded string.
        memcpy(name, record + 4, ORSA_ISCSI_NAME_SIZE - 1);
        name[ORSA_ISCSI_NAME_SIZE - 1] = '\0';
        if (fn != nullptr)
            fn(context, name, record + ORSA_SENDTARGETS_RECORD, n);
        if (walked != nullptr)
            (*walked)++;
        // A zero-entry record still advances by 260 bytes; if that passes length, the next
        // record's check ends the walk.
        at += size;
    }
    return true;
}

// ---- the portals ----

uint32_t do_AddSendTargetPortal(HmNode *discovery, HmNode *action, HmValueSlot *params)
{
    // params[0] is the IP address text and params[1] the port; both must be given.
    if (discovery == nullptr || params == nullptr || !given(params[0]) || !given(params[1]))
        return 1;
    HmNode *lhba = discovery->parent;
    HmNode *phba = group_of(lhba, "iSCSIPhysicalHBA");
    HmNode *controller = nullptr;
    // The ASIC is looked up from the action when there is one, otherwise from the Discovery group,
    // and the lookup also yields the controller node.
    uint32_t asic = asic_of(action != nullptr ? action : discovery, &controller);
    HmNode *network = phba != nullptr ? internal_get_node(phba, "Network", HM_KIND_GROUP) : nullptr;
    HmNode *nic = network != nullptr ? internal_get_node(network, "NICConfiguration", HM_KIND_GROUP) : nullptr;
    // The parent must itself be the LogicalHBA group, and the physical HBA's NIC must have a
    // MACAddress, which is stored with the portal.
    if (lhba == nullptr || group_of(lhba, "LogicalHBA") != lhba || phba == nullptr || controller == nullptr ||
        nic == nullptr || internal_get_node(nic, "MACAddress", HM_KIND_PROPERTY) == nullptr)
        return 1;
    char ip[HM_VALUE_SIZE], port[HM_VALUE_SIZE];
    orsa_strlcpy(ip, params[0], sizeof ip);
    orsa_strlcpy(port, params[1], sizeof port);
    // The port is normalised to decimal before any comparison, so the tree, the file and the
    // duplicate checks see the same text.
    port_in_decimal(port);
    // On KS2 and KS3 an address longer than ORSA_IPV4_TEXT_MAX characters fails with status 330.
    if ((asic == ORSA_ASIC_KS2 || asic == ORSA_ASIC_KS3) && strlen(ip) > ORSA_IPV4_TEXT_MAX)
        return orsa_fail_with(330);
    if (lhba_enabled(lhba) != 0)
        return 1;
    // Duplicates within this Discovery group are found by exact text match of address and port; a
    // portal whose PortNumber cannot be read fails the whole add.
    for (HmNode *p = get_first_instance(discovery, kPortalKind); p != nullptr; p = hm_next_instance(p)) {
        char pip[HM_VALUE_SIZE], pport[HM_VALUE_SIZE];
        if (!read_prop(p, "PortNumber", pport))
            return 1;
        read_prop(p, "IPAddress", pip);
        if (strcmp(pip, ip) == 0 && strcmp(pport, port) == 0) {
            orsa_set_last_status(ORSA_STATUS_STP_DUPLICATE, kDuplicateText);
            return 1;
        }
    }
    // A second check, through ORSA_check_for_duplicate_tgt, with the controller, both HBAs,
    // address and port; a result of 1 is a duplicate.
    if (ORSA_check_for_duplicate_tgt(controller, phba, lhba, nullptr, ip, port, ORSA_ENTRY_STP, ORSA_NO_QUALIFIER) ==
        1) {
        orsa_set_last_status(ORSA_STATUS_STP_DUPLICATE, kDuplicateText);
        return 1;
    }
    // With the software initiator loaded, the portal is added there first; its failure leaves the
    // tree unchanged.
    if (OPEN_ISCSI_DRIVER_LOADED != 0 && ORSA_op_add_sendtaregtportal(ip, port, lhba) != 0)
        return 1;
    HmNode *portal = initialize_SendTargetPortal(discovery, discovery, action, params);
    if (portal == nullptr)
        return 1;
    const char *mac = cached(nic, "MACAddress");
    // From here on, every failure deletes the new portal node, so the tree never keeps a portal
    // without its properties, options or file line.
    if (set_prop_val(portal, "IPAddress", "%s", ip) != 0 ||
        set_prop_val(portal, "PortNumber", "%lu", strtoul(port, nullptr, 10)) != 0 ||
        set_prop_val(portal, "PortMacAddress", "%s", mac) != 0) {
        delete_node(portal);
        return 1;
    }
    // A new portal starts with the initiator's login options of the moment.
    HmNode *from = internal_get_node(lhba, "InitiatorLoginOptions", HM_KIND_GROUP);
    HmNode *from_auth = from != nullptr ? internal_get_node(from, "Authentication", HM_KIND_GROUP) : nullptr;
    PortalOptions to = options_of(portal);
    char values[ORSA_LOGIN_OPTION_COUNT][HM_VALUE_SIZE];
    // Only the order of copying; values[] is indexed by option number, and the file line below
    // lists the values by that index.
    static const uint32_t kOrder[ORSA_LOGIN_OPTION_COUNT] = {
        ORSA_OPT_INITIAL_R2T,      ORSA_OPT_IMMEDIATE_DATA,   ORSA_OPT_HEADER_DIGEST, ORSA_OPT_DATA_DIGEST,
        ORSA_OPT_HEADER_PARAM,     ORSA_OPT_DATA_PARAM,       ORSA_OPT_AUTH_METHOD,   ORSA_OPT_INITIATOR_CHAP_NAME,
        ORSA_OPT_INITIATOR_SECRET, ORSA_OPT_TARGET_CHAP_NAME, ORSA_OPT_TARGET_SECRET, ORSA_OPT_CHAP_PARAM,
    };
    for (uint32_t option : kOrder) {
        bool auth = orsa_login_option_in_authentication(option);
        const char *name = orsa_login_option_names[option];
        // Options for which orsa_login_option_in_authentication is true are read from and written
        // to the Authentication child groups, the others to the options groups themselves.
        if (from_auth == nullptr || to.authentication == nullptr ||
            !read_prop(auth ? from_auth : from, name, values[option]) ||
            !put_cached(auth ? to.authentication : to.options, name, values[option])) {
            delete_node(portal);
            return 1;
        }
    }
    // Three fields that tie the line to this logical HBA; group_Discovery matches lines by the
    // same key.
    char loc[3][ORSA_FILE_FIELD_SIZE];
    if (orsa_location_key(discovery, loc) != 0) {
        delete_node(portal);
        return 1;
    }
    // Field layout: 0 to 2 the location key, 3 address, 4 port, 5 MAC, then option i at field 6 +
    // i.
    const char *line[ORSA_SAVESTP_FIELDS] = {loc[0], loc[1], loc[2], ip, port, mac};
    for (uint32_t i = 0; i < ORSA_LOGIN_OPTION_COUNT; i++)
        line[6 + i] = values[i];
    uint32_t rc = orsa_persist_append(ORSA_SAVESTP_FILE, ORSA_TEMP_STP_FILE, line, ORSA_SAVESTP_FIELDS, 5);
    if (rc != 0) {
        // A portal without its line would go at the next refresh of the
        // Discovery group: none is left behind.
        delete_node(portal);
        // A duplicate line keeps the duplicate message; a status of ORSA_STATUS_INVALID_VALUE is
        // left as it is; any other failure gets the not-saved message.
        if (rc == ORSA_APPEND_DUPLICATE)
            orsa_set_last_status(ORSA_STATUS_STP_DUPLICATE, kDuplicateText);
        else if (orsa_last_status_code != ORSA_STATUS_INVALID_VALUE)
            orsa_set_last_status(1, kNotSavedText);
        return 1;
    }
    return 0;
}

uint32_t do_DeleteSendTargetPortal(HmNode *discovery, HmNode *action, HmValueSlot *params)
{
    (void)action;
    if (discovery == nullptr || params == nullptr)
        return 1;
    // params[0] is the instance number of the portal, parsed by portal_numbered.
    HmNode *portal = portal_numbered(discovery, params[0]);
    if (portal == nullptr)
        return orsa_fail_with(20);
    char ip[HM_VALUE_SIZE], port[HM_VALUE_SIZE];
    if (!read_prop(portal, "IPAddress", ip) || !read_prop(portal, "PortNumber", port))
        return 1;
    // The file line goes first: if it cannot be removed the node stays, so tree and file keep
    // matching.
    if (ORSA_remove_entry_from_file(discovery->parent, nullptr, ip, port, ORSA_NO_QUALIFIER, ORSA_ENTRY_STP) != 0)
        return 1;
    delete_node(portal);
    return 0;
}

// Brings the SendTargetPortal instances in line with savestp.txt: portals without a matching line
// are deleted, then the portals of matching lines are made. Returns 0 when the group or its
// location key is missing.
uint32_t group_Discovery(HmNode *discovery)
{
    char keys[3][ORSA_FILE_FIELD_SIZE];
    if (discovery == nullptr || orsa_location_key(discovery, keys) != 0)
        return 0;
    char *data = nullptr;
    uint32_t size = 0, lines = 0;
    // Snapshot of the allocation-failure counter; orsa_no_memory_since compares against it to tell
    // out-of-memory from a missing or empty file.
    const uint32_t failures = orsa_dmalloc_failures;
    if (FILE *fp = fopen(ORSA_SAVESTP_FILE, "r")) {
        data = ORSA_get_file_data(fp, &size, &lines);
        fclose(fp);
    }
    // A file that could not be read for want of memory is not an empty one:
    // its portals stay.
    if (data == nullptr && orsa_no_memory_since(failures))
        return 1;
    if (data == nullptr)
        lines = 0;
    // Portals that no line of the file keeps go after the walk.
    HmNode *gone[128];
    uint32_t ngone = 0;
    for (HmNode *p = get_first_instance(discovery, kPortalKind); p != nullptr; p = hm_next_instance(p)) {
        char ip[HM_VALUE_SIZE], port[HM_VALUE_SIZE];
        if (!read_prop(p, "IPAddress", ip) || !read_prop(p, "PortNumber", port)) {
            orsa_dfree(data);
            return 1;
        }
        bool kept = false;
        // Each line is cut at its newline for parsing and the newline is put back, so the buffer
        // stays whole for the next portal and the second pass.
        for (char *line = data; !kept && line != nullptr && *line != '\0';) {
            char *end = strchr(line, '\n');
            if (end != nullptr)
                *end = '\0';
            char fields[ORSA_SAVESTP_FIELDS][ORSA_FILE_FIELD_SIZE] = {};
            // Only the first five fields are parsed here; address and port are compared without
            // regard to case.
            kept = ORSA_get_iscsi_data_from_file(line, keys, fields, 5, 3) == 0 && strcasecmp(fields[3], ip) == 0 &&
                   strcasecmp(fields[4], port) == 0;
            if (end != nullptr)
                *end = '\n';
            line = end != nullptr ? end + 1 : nullptr;
        }
        if (!kept && ngone < sizeof gone / sizeof gone[0])
            gone[ngone++] = p;
    }
    // A line that could not be read for want of memory keeps no portal:
    // none goes then.
    if (orsa_no_memory_since(failures)) {
        orsa_dfree(data);
        return 1;
    }
    for (uint32_t i = 0; i < ngone; i++)
        delete_node(gone[i]);
    if (lines == 0) {
        orsa_dfree(data);
        return 0;
    }
    // Used as the action of initialize_SendTargetPortal, as if the portal were being added by the
    // user.
    HmNode *add = internal_get_node(discovery, "AddSendTargetPortal", HM_KIND_ACTION);
    HmValueSlot params[HM_MAX_PARAMS];
    // The portals made here: a refresh that runs out of memory takes them
    // down again, so that the tree shows no portal half made.
    HmNode *made[128];
    uint32_t nmade = 0;
    char *line = data;
    for (uint32_t n = 0; n < lines; n++) {
        if (line == nullptr || *line == '\0') {
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:New line not found.\n", __func__);
            break;
        }
        char *end = strchr(line, '\n');
        if (end != nullptr)
            *end = '\0';
        char *next = end != nullptr ? end + 1 : nullptr;
        char fields[ORSA_SAVESTP_FIELDS][ORSA_FILE_FIELD_SIZE] = {};
        // Lines of other logical HBAs, and lines short of their 18 fields, are passed over.
        bool ours = ORSA_get_iscsi_data_from_file(line, keys, fields, ORSA_SAVESTP_FIELDS, 3) == 0;
        // A well-formed line has exactly ORSA_SAVESTP_FIELDS - 1 commas, e.g. 17 for 18 fields;
        // any other count skips the line.
        uint32_t commas = 0;
        for (const char *c = line; *c != '\0'; c++)
            commas += *c == ',';
        if (!ours || commas != ORSA_SAVESTP_FIELDS - 1 || check_for_stp_in_ORSA(discovery, fields[3], fields[4]) != 0) {
            line = next;
            continue;
        }
        if (add == nullptr) {
            ISCSI_LOG(ORSA_LOG_ERROR, "%s: no AddSendTargetPortal action\n", __func__);
            break;
        }
        clear_params(params);
        // params[0] takes at most 15 characters of the address, while IPAddress below is set from
        // the whole field.
        snprintf(params[0], HM_VALUE_SIZE, "%.15s", fields[3]);
        orsa_strlcpy(params[1], fields[4], HM_VALUE_SIZE);
        HmNode *portal = initialize_SendTargetPortal(discovery, discovery, add, params);
        PortalOptions o = options_of(portal);
        // The node is recorded before its groups are checked, so an out-of-memory rollback also
        // removes a portal made without them.
        if (portal != nullptr && nmade < sizeof made / sizeof made[0])
            made[nmade++] = portal;
        if (portal == nullptr || o.options == nullptr || o.authentication == nullptr) {
            ISCSI_LOG(ORSA_LOG_ERROR, "%s: send-target portal %s:%s not made\n", __func__, fields[3], fields[4]);
            break;
        }
        set_prop_val(portal, "IPAddress", "%s", fields[3]);
        set_prop_val(portal, "PortNumber", "%lu", strtoul(fields[4], nullptr, 10));
        set_prop_val(portal, "PortMacAddress", "%s", fields[5]);
        for (uint32_t i = 0; i < ORSA_LOGIN_OPTION_COUNT; i++) {
            const char *value = fields[6 + i];
            // An empty CHAP, header or data parameter field is stored as "Prohibited"; every other
            // empty value is stored empty.
            if (value[0] == '\0' &&
                (i == ORSA_OPT_CHAP_PARAM || i == ORSA_OPT_HEADER_PARAM || i == ORSA_OPT_DATA_PARAM))
                value = "Prohibited";
            put_cached(orsa_login_option_in_authentication(i) ? o.authentication : o.options,
                       orsa_login_option_names[i], value);
        }
        line = next;
    }
    orsa_dfree(data);
    // Any allocation failure during the refresh removes every portal it made, newest first.
    if (orsa_no_memory_since(failures)) {
        while (nmade > 0)
            delete_node(made[--nmade]);
        return 1;
    }
    return 0;
}

// ---- discovery ----

uint32_t do_DiscoverTargets(HmNode *portal, HmNode *action, HmValueSlot *params)
{
    HmNode *lhba = group_of(portal, "LogicalHBA");
    // The Enabled check is made only on this user path; refresh_targets calls discover_targets
    // directly, after do_RefreshAvailableTargets has checked Enabled once.
    if (portal == nullptr || lhba == nullptr || lhba_enabled(lhba) != 0)
        return 1;
    return discover_targets(portal, action, params);
}

// One discovery through one portal: login, SendTargets, an optional continuation on Veskarn, then
// logout; returns 0 only when the build and the logout both succeed.
uint32_t discover_targets(HmNode *portal, HmNode *action, HmValueSlot *params)
{
    if (portal == nullptr || action == nullptr || params == nullptr)
        return 1;
    HmNode *discovery = portal->parent;
    HmNode *lhba = group_of(portal, "LogicalHBA");
    HmNode *phba = group_of(portal, "iSCSIPhysicalHBA");
    HmNode *controller = nullptr;
    uint32_t asic = asic_of(portal, &controller);
    if (discovery == nullptr || lhba == nullptr || phba == nullptr || controller == nullptr ||
        asic == ORSA_ASIC_UNREADABLE)
        return 1;
    // The software initiator discovers through ORSA_discover_op_targets: no login or ioctl
    // exchange is done here.
    if (OPEN_ISCSI_DRIVER_LOADED != 0)
        return ORSA_discover_op_targets();
    Where w = where_of(portal);
    w.domain = (uint8_t)get_domain_id(action);
    int32_t ph = get_phba_port_number(action);
    // A port number of 0 or less from the action becomes 0.
    w.phba = ph > 0 ? (uint8_t)ph : 0;

    char key[kTextKeySize] = "SendTargets=All";
    // A given params[0] must pass validateISCSIName; the key then asks for that one target instead
    // of all.
    if (given(params[0])) {
        char name[ORSA_ISCSI_NAME_SIZE];
        if (validateISCSIName(params[0], name) != 0)
            return 1;
        snprintf(key, sizeof key, "SendTargets=%s", name);
    }
    uint32_t most = 0;
    // Read before the login, so a failure here needs no logout.
    if (asic == ORSA_ASIC_VESKARN && !max_target_count(w, &most))
        return 1;

    HmNode *names = internal_get_node(lhba, "InitiatoriSCSIName", HM_KIND_GROUP);
    char initiator[HM_VALUE_SIZE], alias[HM_VALUE_SIZE], ip[HM_VALUE_SIZE], port[HM_VALUE_SIZE];
    if (!read_prop(names, "InitiatoriSCSIName", initiator) || !read_prop(names, "InitiatorAlias", alias) ||
        !read_prop(portal, "IPAddress", ip) || !read_prop(portal, "PortNumber", port))
        return 1;
    // The portal is synced with savestp.txt before its login.
    if (ORSA_sync_stp_with_file(controller, phba, portal, lhba, ip, port) != 0)
        return 1;

    target_params record = {};
    memcpy(record.target_name, "iSCSI", 6);
    record.tag = ORSA_TARGET_RECORD_TAG;
    if (strlen(ip) < 16) {
        record.address_kind = ORSA_ADDRESS_IPV4;
        validateIPAddress(ip, record.address, ORSA_IPV4_ANY);
    } else {
        record.address_kind = ORSA_ADDRESS_IPV6;
        StrToU8IPv6(ip, record.address);
    }
    record.port = (uint16_t)strtoul(port, nullptr, 10);
    record.eto = 0xFFFFFFFFu;
    orsa_strlcpy(record.initiator_name, initiator, sizeof record.initiator_name);
    orsa_strlcpy(record.initiator_alias, alias, sizeof record.initiator_alias);
    PortalOptions o = options_of(portal);
    uint32_t rc = ORSA_esx_login(action, o.options, &record, params, nullptr, 0, 0);
    // A login failure returns without a logout.
    if (rc != 0) {
        // A status the login set stays; one it left at 0 becomes 1.
        if (orsa_last_status_code == 0)
            orsa_set_status(rc);
        return 1;
    }
    uint8_t answer[8];
    // The login writes its answer back into the start of the record: a 32-bit handle, then a flag
    // byte; with bit 0 clear only the logout is done and its status is returned.
    memcpy(answer, &record, sizeof answer);
    const uint32_t handle = orsa_rd32(answer);
    if ((answer[4] & 1) == 0)
        return logout(w, handle);

    uint32_t result = 0;
    // One 64000-byte buffer carries both the request and the answer that replaces it.
    uint8_t *list = static_cast<uint8_t *>(orsa_dmalloc(ORSA_SENDTARGETS_BUFFER));
    if (list == nullptr) {
        orsa_set_status(16);
        logout(w, handle);
        return 1;
    }
    memset(list, 0, ORSA_SENDTARGETS_BUFFER);
    put32(list, handle);
    put32(list + 4, kSendTargetsWord);
    orsa_strlcpy(reinterpret_cast<char *>(list + kTextKeyAt), key, kTextKeySize);
    uint32_t sent = ioctl_sendtargets(at(w.port), list, ORSA_SENDTARGETS_BUFFER, w.domain, w.phba);
    uint8_t *more = nullptr;
    // Any status other than 0 or kStatusMore fails the discovery, but the logout below still runs.
    if (sent != 0 && sent != kStatusMore) {
        orsa_set_last_status(ORSA_STATUS_SENDTARGETS, kSendTargetsText);
        result = 1;
    } else {
        uint32_t received = 0;
        result = build_list(list, ORSA_SENDTARGETS_BUFFER, lhba, portal, action, params, &received);
        // Veskarn asks once for the targets the first answer could not hold.
        if (result == 0 && sent == kStatusMore && asic == ORSA_ASIC_VESKARN && received < most) {
            more = static_cast<uint8_t *>(orsa_dmalloc(ORSA_SENDTARGETS_BUFFER));
            if (more == nullptr) {
                orsa_set_status(16);
                result = 1;
            } else {
                memset(more, 0, ORSA_SENDTARGETS_BUFFER);
                put16(more, received);
                // The request carries 16-bit counts.
                put16(more + 2, most - received > 0xFFFFu ? 0xFFFFu : most - received);
                put32(more + 4, kContinuationWord);
                uint32_t next = ioctl_sendtargets_info(at(w.port), more, ORSA_SENDTARGETS_BUFFER, w.domain, w.phba);
                if (next == 0 || next == kStatusMore) {
                    // The second answer goes through the same build, so targets already made by
                    // the first only gain new portals.
                    result = build_list(more, ORSA_SENDTARGETS_BUFFER, lhba, portal, action, params, nullptr);
                } else {
                    orsa_set_last_status(ORSA_STATUS_SENDTARGETS, kSendTargetsText);
                    result = 1;
                }
            }
        }
    }
    orsa_dfree(more);
    orsa_dfree(list);
    // The logout always runs once the login succeeded; OR-ing makes the result nonzero when either
    // step failed.
    return logout(w, handle) | result;
}

// Kept for callers that do not need the record count.
uint32_t BuildTargetInfoList(const uint8_t *list, uint32_t length, HmNode *lhba, HmNode *portal, HmNode *action,
                             HmValueSlot *params)
{
    return build_list(list, length, lhba, portal, action, params, nullptr);
}

uint32_t do_RefreshAvailableTargets(HmNode *discovery, HmNode *action, HmValueSlot *params)
{
    HmNode *lhba = discovery != nullptr ? discovery->parent : nullptr;
    if (lhba == nullptr || action == nullptr || lhba_enabled(lhba) != 0)
        return 1;
    int32_t ph = get_phba_port_number(action);
    // A port number of 0 or less from the action is passed on as 0.
    return refresh_targets(lhba, (uint8_t)get_domain_id(action), ph > 0 ? (uint8_t)ph : 0, discovery, action, params);
}

namespace {

/* The software initiator finds targets itself: through every iSNS server of
 * the port, then its own target list, which the tree and the target file
 * follow. */
uint32_t refresh_software_targets(HmNode *lhba)
{
    HmNode *isns = lhba->parent != nullptr ? internal_get_node(lhba->parent, "iSNS", HM_KIND_GROUP) : nullptr;
    uint32_t tried = 0, failed = 0, last = 0;
    // Every server is tried even after a failure; failed counts them, e.g. "1 out of 3".
    for (HmNode *s = get_first_instance(isns, "iSNSServer"); s != nullptr; s = hm_next_instance(s)) {
        tried++;
        last = ORSA_discover_isns_targets(s, lhba);
        if (last != 0)
            failed++;
    }
    if (failed != 0) {
        // Only the last server's result is checked for this status; if the last server succeeded
        // after an earlier one failed, the count message is set instead.
        if (last == ORSA_STATUS_ISNS_OPEN_ISCSI) {
            orsa_set_status(ORSA_STATUS_ISNS_OPEN_ISCSI);
            return 1;
        }
        char text[HM_VALUE_SIZE];
        snprintf(text, sizeof text, "%u out of %u iSNSServers failed to discover targets.", (unsigned)failed,
                 (unsigned)tried);
        orsa_set_last_status(ORSA_STATUS_STP_FAILED, text);
        return 1;
    }
    // The target list is only re-read when every iSNS server succeeded.
    if (ORSA_list_op_iscsi_targets(lhba) != 0) {
        orsa_set_last_status(ORSA_STATUS_STP_FAILED, "Failed to update the Targets from iscsiadm.");
        return 1;
    }
    return ORSA_sync_targets_with_file(lhba) != 0 ? 1 : 0;
}

} // namespace

// Reloads the targets of a logical HBA, discovers through every send-target portal of the
// Discovery group, then refreshes sessions and LUNs.
uint32_t refresh_targets(HmNode *lhba, uint8_t domain, uint8_t phba, HmNode *discovery, HmNode *action,
                         HmValueSlot *params)
{
    if (lhba == nullptr || discovery == nullptr || params == nullptr)
        return 1;
    (void)action;
    Where w = where_of(lhba);
    w.domain = domain;
    w.phba = phba;
    if (OPEN_ISCSI_DRIVER_LOADED == 0) {
        // With no software initiator loaded, targets come from the target file and from the
        // adapter before any portal is asked.
        if (add_target_from_file(lhba) != 0 || ORSA_sync_targets_with_file(lhba) != 0)
            return 1;
        clear_params(params);
        if (get_all_targets(lhba, w.port, domain, phba, 1, params) != 0)
            return 1;
    } else if (refresh_software_targets(lhba) != 0) {
        return 1;
    }
    uint32_t tried = 0, failed = 0;
    // A failing portal does not stop the loop; each one is tried with its own DiscoverTargets
    // action and fresh params.
    for (HmNode *p = get_first_instance(discovery, kPortalKind); p != nullptr; p = hm_next_instance(p)) {
        clear_params(params);
        tried++;
        if (discover_targets(p, internal_get_node(p, "DiscoverTargets", HM_KIND_ACTION), params) != 0)
            failed++;
    }
    clear_params(params);
    // Sessions and LUNs are refreshed even when some portals failed.
    get_all_sessions(lhba, w.port, domain, phba, nullptr, nullptr, params);
    if (OPEN_ISCSI_DRIVER_LOADED == 0) {
        for (HmNode *t = get_first_instance(lhba, "Target"); t != nullptr; t = hm_next_instance(t)) {
            char text[HM_VALUE_SIZE] = "";
            clear_params(params);
            get_all_luns(t, domain, phba, t, internal_get_node(t, "ReScanLUNS", HM_KIND_ACTION), params, text);
        }
    } else {
        ORSA_list_op_sessions_luns(lhba);
    }
    // Portal failures are reported only after the whole refresh, e.g. "2 out of 5
    // SendTargetsPortals are failed to discover targets."
    if (failed != 0) {
        char text[HM_VALUE_SIZE];
        snprintf(text, sizeof text, "%u out of %u SendTargetsPortals are failed to discover targets.", (unsigned)failed,
                 (unsigned)tried);
        orsa_set_last_status(ORSA_STATUS_STP_FAILED, text);
        return 1;
    }
    return 0;
}
