// The last step of the library's start-up: the logical HBA of every iSCSI
// physical HBA, filled from the adapter and from the persistence files.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/orsa_gateway.h"
#include "backend/orsa_openiscsi.h"
#include "backend/orsa_propertyutil.h"
#include "config/cfg_profile_model.h"
#include "iscsi/iscsi_isns.h"
#include "iscsi/iscsi_loginopts.h"
#include "iscsi/iscsi_net.h"
#include "iscsi/iscsi_persist.h"
#include "iscsi/iscsi_routes.h"
#include "iscsi/iscsi_targets.h"
#include "iscsi/iscsi_util.h"
#include "schema/builders.h"

using namespace iscsi;

namespace {

typedef char Key[3][ORSA_FILE_FIELD_SIZE];

// Returns null for a null parent, so lookups can be chained, as in child_group(child_group(x,
// "A"), "B"), with one null check at the end.
HmNode *child_group(HmNode *parent, const char *name)
{
    return parent != nullptr ? internal_get_node(parent, name, HM_KIND_GROUP) : nullptr;
}

// ---- intr_logopts.txt lines of one adapter ----

bool not_of_adapter(const char *line, void *ctx)
{
    // Returns true, which keeps the line, unless the line's first comma-separated field equals the
    // label ignoring case. With label "Kalderstone0", the line "kalderstone0,..." has a
    // 12-character first field that matches and is dropped. "Kalderstone01,..." has 13 characters,
    // so it is kept.
    const char *label = static_cast<const char *>(ctx);
    size_t n = strcspn(line, ",");
    return !(n == strlen(label) && strncasecmp(line, label, n) == 0);
}

// ---- savetgt.txt restore ----

struct TargetRestore {
    // The three key fields of the logical HBA being restored, matched against the first three
    // fields of each savetgt.txt line.
    Key *key;
    HmNode *lhba;
    // The AddTarget action of the logical HBA, passed unchanged to setup_target; it is null when
    // the logical HBA has no such action.
    HmNode *add;
    bool stopped; // a line failed: the rest is copied, not restored
};

// Fails when the target lacks TargetLoginOptions or its Authentication group. With with_type set,
// an empty type field is stored as "Static".
bool restore_options(HmNode *target, char (*fields)[ORSA_FILE_FIELD_SIZE], bool with_type)
{
    HmNode *options = child_group(target, "TargetLoginOptions");
    HmNode *auth = child_group(options, "Authentication");
    if (options == nullptr || auth == nullptr)
        return false;
    if (with_type) {
        const char *type = fields[ORSA_SAVETGT_TARGET_TYPE_FIELD];
        set_prop_val(target, "TargetType", "%s", type[0] != '\0' ? type : "Static");
    }
    orsa_apply_login_option_line(ORSA_FILE_SAVETGT, fields, options, auth);
    return true;
}

// Restores one line of the logical HBA; false when it could not be.
bool restore_target_line(TargetRestore *r, char (*fields)[ORSA_FILE_FIELD_SIZE])
{
    // After the three key fields come the target name, the portal address and the port.
    const char *name = fields[3], *ip = fields[4], *port = fields[5];
    HmNode *match = nullptr;
    // Every target is checked, even after a match, so any target whose name or option groups
    // cannot be read fails the whole line.
    for (HmNode *t = get_first_instance(r->lhba, "Target"); t != nullptr; t = hm_next_instance(t)) {
        char tname[HM_VALUE_SIZE] = "";
        HmNode *options = child_group(t, "TargetLoginOptions");
        if (internal_get_property(t, "TargetISCSIName", tname) != 0 || options == nullptr ||
            child_group(options, "Authentication") == nullptr) {
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:cannot read target %d\n", __func__, (int)hm_instance_number(t));
            return false;
        }
        // The first target whose name matches exactly, case included, is the one restored into.
        if (match == nullptr && strcmp(tname, name) == 0)
            match = t;
    }
    if (match != nullptr) {
        // The address is already known from a session or portal, so only the login options are
        // applied and the target's type is left as it is.
        if (find_session(match, ip, port) != nullptr || find_target_portal(match, ip, port) != nullptr)
            return restore_options(match, fields, false);
        if (setup_portal(match, ip, port, "0") == nullptr) {
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:setup_portal failed\n", __func__);
            return false;
        }
        return restore_options(match, fields, true);
    }
    // No target has this name, so a new one is built from name, address and port; the other
    // creation slots stay zeroed.
    HmValueSlot slots[HM_MAX_PARAMS] = {};
    orsa_strlcpy(slots[0], name, HM_VALUE_SIZE);
    orsa_strlcpy(slots[1], ip, HM_VALUE_SIZE);
    orsa_strlcpy(slots[2], port, HM_VALUE_SIZE);
    // A type of "Discovered", in any case, makes setup_target get 1; any other type gives 0.
    const bool discovered = strcasecmp(fields[ORSA_SAVETGT_TARGET_TYPE_FIELD], "Discovered") == 0;
    HmNode *target = setup_target(r->lhba, name, r->lhba, r->add, slots, discovered ? 1 : 0);
    if (target == nullptr) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s:setup_target failed\n", __func__);
        return false;
    }
    if (setup_portal(target, ip, port, "0") == nullptr) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s:setup_portal failed\n", __func__);
        return false;
    }
    return restore_options(target, fields, true);
}

// Filter callback for savetgt.txt: returning true keeps the line in the file, returning false
// drops it. The key is copied into a local array for each line.
bool keep_target_line(const char *line, void *ctx)
{
    TargetRestore *r = static_cast<TargetRestore *>(ctx);
    Key keys;
    memcpy(keys, *r->key, sizeof keys);
    char fields[ORSA_SAVETGT_FIELDS][ORSA_FILE_FIELD_SIZE] = {};
    // A nonzero result means the line's key fields do not match this logical HBA, so it is kept
    // and left alone.
    if (ORSA_get_iscsi_data_from_file(line, keys, fields, ORSA_SAVETGT_FIELDS, 3) != 0)
        return true; // another logical HBA's line
    const char *name = fields[3], *ip = fields[4], *port = fields[5];
    // A line of this logical HBA with no name, no address, no port or port "0" is removed from the
    // file rather than restored.
    if (name[0] == '\0' || ip[0] == '\0' || port[0] == '\0' || strcmp(port, "0") == 0) {
        ISCSI_LOG(ORSA_LOG_INFO, "%s:dropping a line without a usable portal\n", __func__);
        return false;
    }
    // After the first failure, the remaining lines of this logical HBA are still kept but no
    // longer restored, and the stopped flag makes the caller return 1.
    if (!r->stopped && !restore_target_line(r, fields)) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s:restoring the targets stopped\n", __func__);
        r->stopped = true;
    }
    return true;
}

} // namespace

// Applies this logical HBA's intr_logopts.txt line to its initiator options. When there is no
// line, a default one made of the key and kDefaults is appended, and those defaults are applied
// only if the append succeeds. Returns 1 only when the option groups or the key are missing; a
// failed write still returns 0.
uint32_t ORSA_set_ini_loginopts_prop(HmNode *lhba, char (*key)[ORSA_FILE_FIELD_SIZE])
{
    HmNode *options = child_group(lhba, "InitiatorLoginOptions");
    HmNode *auth = child_group(options, "Authentication");
    if (options == nullptr || auth == nullptr || key == nullptr) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s:InitiatorLoginOptions not found\n", __func__);
        return 1;
    }
    Key keys;
    memcpy(keys, key, sizeof keys);
    char fields[ORSA_LOGOPTS_FIELDS][ORSA_FILE_FIELD_SIZE];
    uint32_t found = orsa_persist_find_line(ORSA_LOGOPTS_FILE, keys, 3, fields, ORSA_LOGOPTS_FIELDS, -1);
    if (found == ORSA_FIND_FOUND) {
        orsa_apply_login_option_line(ORSA_FILE_LOGOPTS, fields, options, auth);
    } else {
        // One default per field after the three key fields.
        static const char *const kDefaults[ORSA_LOGOPTS_FIELDS - 3] = {
            "Yes", "Yes", "None", "None", "None", "", "", "", "", "Prohibited", "Prohibited", "Prohibited"};
        const char *values[ORSA_LOGOPTS_FIELDS];
        // The key fields are referenced, not copied, so the caller's key must outlive the append.
        for (uint32_t i = 0; i < 3; i++)
            values[i] = key[i];
        for (uint32_t i = 3; i < ORSA_LOGOPTS_FIELDS; i++) {
            values[i] = kDefaults[i - 3];
            // fields gets the same defaults as values, so the tree is filled with exactly what was
            // written.
            orsa_strlcpy(fields[i], kDefaults[i - 3], ORSA_FILE_FIELD_SIZE);
        }
        // The tree shows what the file holds: when the line cannot be
        // written, the groups keep the values they were built with.
        if (orsa_persist_append(ORSA_LOGOPTS_FILE, ORSA_TEMP_LOGOPTS_FILE, values, ORSA_LOGOPTS_FIELDS, 3) != 1)
            orsa_apply_login_option_line(ORSA_FILE_LOGOPTS, fields, options, auth);
        else
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:cannot write the default line\n", __func__);
    }
    // Runs on both the found and the default path, even when the write failed.
    ORSA_change_permissions_file(ORSA_LOGOPTS_FILE);
    return 0;
}

// Rewrites savetgt.txt through keep_target_line. Returns 1 when the filter fails or when restoring
// this logical HBA's lines stopped partway; dropped lines alone still give 0.
uint32_t ORSA_set_target_loginopts_prop(char (*key)[ORSA_FILE_FIELD_SIZE], HmNode *lhba)
{
    if (key == nullptr || lhba == nullptr)
        return 1;
    TargetRestore r{reinterpret_cast<Key *>(key), lhba, internal_get_node(lhba, "AddTarget", HM_KIND_ACTION), false};
    if (orsa_persist_filter(ORSA_FILE_SAVETGT, keep_target_line, &r) != 0)
        return 1;
    return r.stopped ? 1 : 0;
}

// Reads savestp.txt line by line without rewriting it and creates a SendTargetPortal under
// Discovery for each line of this logical HBA. A missing file returns 1, and the first failure
// stops the loop.
uint32_t ORSA_set_stp_loginopts_prop(char (*key)[ORSA_FILE_FIELD_SIZE], HmNode *lhba)
{
    FILE *fp = fopen(ORSA_SAVESTP_FILE, "r");
    if (fp == nullptr)
        return 1;
    char *line = nullptr;
    size_t cap = 0;
    uint32_t rc = 0;
    while (rc == 0 && getline(&line, &cap, fp) > 0) {
        Key keys;
        memcpy(keys, key, sizeof keys);
        char fields[ORSA_SAVESTP_FIELDS][ORSA_FILE_FIELD_SIZE] = {};
        // Lines of other logical HBAs are skipped.
        if (ORSA_get_iscsi_data_from_file(line, keys, fields, ORSA_SAVESTP_FIELDS, 3) != 0)
            continue;
        HmNode *discovery = child_group(lhba, "Discovery");
        HmNode *add =
            discovery != nullptr ? internal_get_node(discovery, "AddSendTargetPortal", HM_KIND_ACTION) : nullptr;
        if (add == nullptr) {
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:Discovery or AddSendTargetPortal not found\n", __func__);
            rc = 1;
            break;
        }
        // The creation parameters carry the whole address, so that an IPv6
        // portal is named by its address too.
        HmValueSlot slots[HM_MAX_PARAMS];
        // Every byte of every slot is set to ORSA_PARAM_NOT_GIVEN; only the address and port slots
        // are then filled.
        memset(slots, ORSA_PARAM_NOT_GIVEN, sizeof slots);
        orsa_strlcpy(slots[0], fields[3], HM_VALUE_SIZE);
        orsa_strlcpy(slots[1], fields[4], HM_VALUE_SIZE);
        HmNode *stp = initialize_SendTargetPortal(discovery, discovery, add, slots);
        HmNode *options = child_group(stp, "SendTargetPortalLoginOptions");
        HmNode *auth = child_group(options, "Authentication");
        if (stp == nullptr || options == nullptr || auth == nullptr) {
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:SendTargetPortal not created\n", __func__);
            rc = 1;
            break;
        }
        set_prop_val(stp, "IPAddress", "%s", fields[3]);
        // atoi turns a non-numeric port field into 0.
        set_prop_val(stp, "PortNumber", "%d", atoi(fields[4]));
        set_prop_val(stp, "PortMacAddress", "%s", fields[5]);
        orsa_apply_login_option_line(ORSA_FILE_SAVESTP, fields, options, auth);
    }
    free(line);
    fclose(fp);
    return rc;
}

// Fills the logical HBA and the physical HBA's network groups from the adapter. The physical HBA
// is the logical HBA's parent and must itself have a distinct parent. The first word of the
// physical HBA's record is the adapter port used by every query.
uint32_t setup_iscsi(HmNode *lhba, const char *enabled, HmNode *target, uint32_t count, HmValueSlot *params)
{
    // The adapter's whole target list is read: the start-up passes no
    // target and no count.
    (void)target;
    (void)count;
    HmNode *phba = lhba != nullptr ? lhba->parent : nullptr;
    if (phba == nullptr || phba->parent == nullptr || phba->parent == phba || params == nullptr)
        return 1;
    const u32 *record = static_cast<const u32 *>(HM_GROUP(phba)->nhandle);
    if (record == nullptr)
        return 1;
    const uint32_t port = record[0];
    ISCSI_LOG(ORSA_LOG_DEBUG, "%s:ks_port_number = %d\n", __func__, (int)port);
    // The logical HBA's instance number, cut to 8 bits, serves as the domain.
    const uint8_t domain = (uint8_t)hm_instance_number(lhba);
    const int32_t phba_port_number = get_phba_port_number(phba);
    // A physical HBA port number of zero or less is sent as 0.
    const uint8_t phba_port = phba_port_number > 0 ? (uint8_t)phba_port_number : 0;

    HmNode *network = child_group(phba, "Network");
    HmNode *tcpip = child_group(network, "TCPIPConfiguration");
    HmNode *nic = child_group(network, "NICConfiguration");
    if (set_prop_val(lhba, "Enabled", "%s", enabled != nullptr ? enabled : "True") != 0 || tcpip == nullptr ||
        nic == nullptr)
        return 1;
    char text[HM_VALUE_SIZE] = "";
    // The MAC address is only read to confirm the NIC group answers; a failed read returns that
    // error.
    uint32_t rc = internal_get_property(nic, "MACAddress", text);
    if (rc != 0) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s:Failed to get iSCSI MACAddress.\n", __func__);
        return rc;
    }
    HmNode *ipv6 = child_group(tcpip, "IPv6Configuration");
    if (ipv6 == nullptr)
        return 1;
    static const char *const kRoutable[] = {"InitiatorRoutableAddress1", "InitiatorRoutableAddress2"};
    // Routable addresses 1 and 2 are read in turn, and an empty result is stored as the all-zero
    // IPv6 address.
    for (uint32_t i = 0; i < 2; i++) {
        char address[HM_VALUE_SIZE] = "";
        ORSA_get_IPv6configuration_properties(port, domain, phba_port, 48, address, i + 1);
        set_prop_val(ipv6, kRoutable[i], "%s",
                     address[0] != '\0' ? address : "0000:0000:0000:0000:0000:0000:0000:0000");
    }

    // The results are ORed so the interface, route and ARP reads are all attempted before any
    // error is acted on.
    rc = get_all_interfaces(port, phba_port, domain, tcpip);
    rc |= get_routeEntry_attribs(port, domain, phba_port, tcpip);
    rc |= get_Arp_Entry_attribs(port, domain, phba_port, tcpip, nullptr, nullptr, nullptr);
    clear_params(params);
    // Without the open-iscsi driver, targets come from the adapter here; with it, they are listed
    // at the end through the open-iscsi calls.
    if (OPEN_ISCSI_DRIVER_LOADED == 0)
        rc |= get_all_targets(lhba, port, domain, phba_port, 0, params);
    // An error returns before sessions and LUNs are read.
    if (rc != 0)
        return rc;

    clear_params(params);
    // The session read's result is not checked.
    get_all_sessions(lhba, port, domain, phba_port, nullptr, nullptr, params);
    for (HmNode *t = get_first_instance(lhba, "Target"); t != nullptr; t = hm_next_instance(t)) {
        if (OPEN_ISCSI_DRIVER_LOADED != 0) {
            ORSA_op_get_all_luns(t);
            continue;
        }
        // The parameters are cleared before each target's LUN rescan so that no target sees
        // another's values.
        clear_params(params);
        char out[HM_VALUE_SIZE] = "";
        get_all_luns(t, domain, phba_port, t, internal_get_node(t, "ReScanLUNS", HM_KIND_ACTION), params, out);
    }
    if (OPEN_ISCSI_DRIVER_LOADED != 0) {
        ORSA_list_op_iscsi_targets(lhba);
        ORSA_list_op_sessions_luns(lhba);
    }
    return 0;
}

// Builds a logical HBA for every iSCSI physical HBA of each Kalderstone instance, stopping at a
// null instance or instance number -1. The configuration signature is checked first, and initiator
// login options are dropped when it is not 3. Then each logical HBA gets its initiator options,
// IfName and adapter data, followed by its saved targets, send-target portals and iSNS data.
// Targets are restored after setup_iscsi, so saved lines merge into targets and sessions already
// read from the adapter. Returns 1 only for a missing first record or a failed logical HBA
// creation; other failures are logged.
uint32_t ORSA_set_lhba_prop(void)
{
    HmNode *root = hm_get_root(orsa_current_hierarchy);
    HmNode *ks = get_first_instance(root, "Kalderstone");
    if (ks == nullptr)
        return 1;
    HmValueSlot params[HM_MAX_PARAMS];
    for (; ks != nullptr && hm_instance_number(ks) != -1; ks = hm_next_instance(ks)) {
        HmNode *first = get_first_instance(ks, "iSCSIPhysicalHBA");
        // A controller without iSCSI functions has nothing to restore; the
        // controllers after it still get their logical HBAs.
        if (first == nullptr)
            continue;
        // Only the first physical HBA's record is required; later ones may lack it and just skip
        // IfName and iSNS.
        const u32 *record = static_cast<const u32 *>(HM_GROUP(first)->nhandle);
        if (record == nullptr) {
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:no port record\n", __func__);
            return 1;
        }
        const int32_t phba_port = get_phba_port_number(first);
        const OrsaPort where = orsa_iscsi_port(record[0]);
        ConfigSignature sign{};
        if (ioctl_get_config_sign(where, &sign, 0, (u8)(phba_port > 0 ? phba_port : 0)) != 0) {
            // Nothing is known about this adapter's saved options: they stay,
            // and so does the signature the adapter holds.
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:Kalderstone%d: cannot read the configuration signature\n", __func__,
                      (int)hm_instance_number(ks));
        } else {
            // A signature other than 3 drops every intr_logopts.txt line whose first field is this
            // controller's label.
            if (sign.signature != 3) {
                char label[HM_VALUE_SIZE];
                snprintf(label, sizeof label, "Kalderstone%d", (int)hm_instance_number(ks));
                ISCSI_LOG(ORSA_LOG_INFO, "%s:%s: signature %u, its initiator login options are dropped\n", __func__,
                          label, (unsigned)sign.signature);
                if (orsa_persist_filter(ORSA_FILE_LOGOPTS, not_of_adapter, label) != 0)
                    ISCSI_LOG(ORSA_LOG_DEBUG, "%s:%s not rewritten\n", __func__, ORSA_LOGOPTS_FILE);
            }
            // Written after the check whenever the signature could be read, whatever its value.
            if (ORSA_set_config_signature(where) != 0)
                ISCSI_LOG(ORSA_LOG_ERROR, "%s:cannot write the configuration signature\n", __func__);
        }
        for (HmNode *phba = first; phba != nullptr; phba = hm_next_instance(phba)) {
            const u32 *rec = static_cast<const u32 *>(HM_GROUP(phba)->nhandle);
            HmNode *lhba = initialize_LogicalHBA(phba, nullptr, nullptr, nullptr);
            if (lhba == nullptr) {
                ISCSI_LOG(ORSA_LOG_ERROR, "%s:Failed to initialize LogicalHBA.\n", __func__);
                return 1;
            }
            Key key;
            snprintf(key[0], sizeof key[0], "Kalderstone%d", (int)hm_instance_number(ks));
            snprintf(key[1], sizeof key[1], "iSCSIPhysicalHBA%d", (int)hm_instance_number(phba));
            // Each physical HBA has one logical HBA, keyed as LogicalHBA0.
            snprintf(key[2], sizeof key[2], "LogicalHBA0");
            ORSA_set_ini_loginopts_prop(lhba, key);
            char vmhba[ORSA_VMHBA_NAME_SIZE] = "";
            if (rec != nullptr && ioctl_get_vmhba_name(rec[0], vmhba) == 0)
                set_prop_val(lhba, "IfName", "%s", vmhba);
            // params is a local array here, so sizeof covers all HM_MAX_PARAMS slots.
            memset(params, 0, sizeof params);
            if (setup_iscsi(lhba, "True", nullptr, 0, params) != 0)
                ISCSI_LOG(ORSA_LOG_ERROR, "%s:updating lhba properties failed.\n", __func__);
            // The results of both restores are ignored, so a failure here does not stop the next
            // physical HBA.
            ORSA_set_target_loginopts_prop(key, lhba);
            ORSA_set_stp_loginopts_prop(key, lhba);
            HmNode *isns = child_group(phba, "iSNS");
            if (isns != nullptr && rec != nullptr) {
                const int32_t pp = get_phba_port_number(phba);
                memset(params, 0, sizeof params);
                get_all_isns(phba, rec[0], 0, (uint8_t)(pp > 0 ? pp : 0), isns,
                             internal_get_node(isns, "ConfigureiSNSServer", HM_KIND_ACTION), params);
            }
        }
    }
    return 0;
}
