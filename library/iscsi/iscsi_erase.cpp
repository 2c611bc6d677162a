// Erasing the iSCSI configuration of a port or of a whole adapter
// (iscsi_erase.h).
#include "iscsi/iscsi_erase.h"

#include "config/cfg_personality.h"
#include "iscsi/iscsi_loginopts.h"
#include "iscsi/iscsi_net.h"
#include "iscsi/iscsi_persist.h"
#include "iscsi/iscsi_routes.h"
#include "iscsi/iscsi_util.h"

using namespace iscsi;

namespace {

// The login options a logical HBA leaves the factory with, in the order
// they are written.
const struct {
    const char *name;
    const char *value;
} kDefaultOptions[] = {
    {"HeaderParam", "Prohibited"}, {"DataParam", "Prohibited"}, {"InitialR2T", "Yes"},
    {"ImmediateData", "Yes"},      {"HeaderDigest", "None"},    {"DataDigest", "None"},
};

// Writes a property through its handler (which may rewrite the text).
u32 write_prop(HmNode *group, const char *name, const char *value)
{
    // The value is copied into a local buffer of HM_VALUE_SIZE, so the handler gets writable text
    // and never the string literal. A longer value is cut to fit the buffer.
    char text[HM_VALUE_SIZE];
    orsa_strlcpy(text, value, sizeof text);
    return internal_set_property(group, name, text);
}

// A null group gives null, so lookups can be chained as child(child(phba, ...), ...) and checked
// once at the end.
HmNode *child(HmNode *group, const char *name)
{
    return group != nullptr ? internal_get_node(group, name, HM_KIND_GROUP) : nullptr;
}

HmNode *action_of(HmNode *group, const char *name)
{
    return group != nullptr ? internal_get_node(group, name, HM_KIND_ACTION) : nullptr;
}

// Runs an action node's handler as the tree binds it.
u32 run_action(HmNode *group, HmNode *action, HmValueSlot *params)
{
    // A missing action, body or handler counts as a failure (1), and erase_lhba stops at the first
    // portal it cannot delete.
    if (action == nullptr || action->body == nullptr || HM_ACTION(action)->handler == nullptr)
        return 1;
    return HM_ACTION(action)->handler(group, action, params);
}

// A session of a target of the logical HBA reads "Open".
bool open_session(HmNode *lhba)
{
    // Every Session of every Target is checked, and the first open one ends the search. Targets
    // without sessions do not block the erase.
    for (HmNode *t = get_first_instance(lhba, "Target"); t != nullptr; t = hm_next_instance(t))
        for (HmNode *s = get_first_instance(t, "Session"); s != nullptr; s = hm_next_instance(s)) {
            char status[HM_VALUE_SIZE];
            // When the live read fails, the cached status is used, so a session last seen open
            // still blocks the erase.
            if (!read_prop(s, "SessionStatus", status))
                orsa_strlcpy(status, cached(s, "SessionStatus"), sizeof status);
            if (strcasecmp(status, "Open") == 0)
                return true;
        }
    return false;
}

// Erases one logical HBA in a fixed order: iSNS is turned off and its servers purged, then the ROM
// erase, the default gateway, every send-target portal, the targets and their saved lines, and
// last the default login options and CHAP. Any failure before the option writes returns at once,
// and the later steps do not run.
u32 erase_lhba(HmNode *phba, HmNode *lhba, u32 port, u8 phba_port)
{
    u8 domain = (u8)hm_instance_number(lhba);
    HmNode *discovery = child(lhba, "Discovery");
    HmNode *tcpip = child(child(phba, "Network"), "TCPIPConfiguration");
    HmNode *options = child(lhba, "InitiatorLoginOptions");
    HmNode *auth = child(options, "Authentication");
    HmNode *isns = child(phba, "iSNS");
    OrsaInterfaceRecord record;
    // Every group must exist and the interface record must be readable before anything changes. If
    // any is missing, the HBA is left as it was.
    if (discovery == nullptr || tcpip == nullptr || options == nullptr || auth == nullptr || isns == nullptr ||
        !orsa_interface_record(tcpip, &record))
        return 1;

    if (write_prop(isns, "iSNSEnabled", "No") != 0)
        return 1;
    purge_nodes_within(isns, "iSNSServer");

    u8 request[ORSA_ERASE_ISCSI_SIZE] = {};
    put32(request, ORSA_ERASE_OPERATION);
    put32(request + 4, ORSA_ERASE_ISCSI_CONFIG);
    // A nonzero ioctl status goes back to the caller as it is, not folded to 1.
    u32 rc = ioctl_erase_ROM(at(port), request, domain, phba_port);
    if (rc != 0)
        return rc;

    HmValueSlot params[HM_MAX_PARAMS];
    get_if_info_params(record.port, record.handle, tcpip, domain, phba_port);
    clear_params(params);
    // The gateway delete's result is ignored, so a failure here does not stop the erase.
    do_DeleteDefaultGateway(tcpip, action_of(tcpip, "DeleteDefaultGateway"), params);

    // Instance numbers are collected first and deleted in a second loop, so no node is removed
    // during the instance walk. Only the first 128 portals are taken, and any after them stay.
    int32_t portals[128];
    uint32_t n = 0;
    for (HmNode *p = get_first_instance(discovery, "SendTargetPortal"); p != nullptr && n < 128;
         p = hm_next_instance(p))
        portals[n++] = hm_instance_number(p);
    HmNode *remove_portal = action_of(discovery, "DeleteSendTargetPortal");
    for (uint32_t i = 0; i < n; i++) {
        clear_params(params);
        // The portal's instance number is passed as text in params[0]; for example, portal 3
        // becomes "3".
        snprintf(params[0], sizeof params[0], "%d", (int)portals[i]);
        rc = run_action(discovery, remove_portal, params);
        if (rc != 0)
            return rc;
    }

    purge_nodes_within(lhba, "Target");
    // Drops every savetgt.txt line whose three location fields match this LogicalHBA. The result
    // is ignored.
    ORSA_remove_entry_from_file(lhba, nullptr, nullptr, nullptr, ORSA_NO_QUALIFIER, ORSA_ENTRY_LHBA);

    // All six option writes and the CHAP delete run even after one fails. Their results are OR-ed,
    // so any failure answers 1, not that step's own code.
    u32 failed = 0;
    for (const auto &o : kDefaultOptions)
        failed |= write_prop(options, o.name, o.value);
    clear_params(params);
    failed |= do_DeleteCHAP(auth, action_of(auth, "DeleteCHAP"), params);
    return failed != 0 ? 1 : 0;
}

// The first failure of a walk of erase steps, with its last status.
struct FirstFailure {
    // The first failing step's result, 0 while none has failed.
    u32 result = 0;
    // The last status as it stood when that first failure was noted.
    u32 code = 0;
    char text[ORSA_STATUS_TEXT_SIZE] = "";
    // Keeps only the first nonzero rc and captures the global last status at that moment, before
    // later steps overwrite it.
    void note(u32 rc)
    {
        if (rc == 0 || result != 0)
            return;
        result = rc;
        orsa_get_last_status(&code, text);
    }
};

} // namespace

// Checks every LogicalHBA for open sessions before changing anything, deletes the routes, then
// erases each LogicalHBA in instance order. It stops at the first failure, and any LogicalHBAs
// before it stay erased.
u32 do_EraseConfiguration(HmNode *phba, HmNode *action, HmValueSlot *)
{
    if (phba == nullptr || action == nullptr)
        return 1;
    if (vm_flag)
        return orsa_fail_with(ORSA_STATUS_VF_REFUSED);
    HmNode *first = get_first_instance(phba, "LogicalHBA");
    if (first == nullptr) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: could not get the node\n", __func__);
        return 1;
    }
    // Open sessions refuse the erase before anything changes, the routes
    // included.
    for (HmNode *lhba = first; lhba != nullptr; lhba = hm_next_instance(lhba))
        if (open_session(lhba))
            return orsa_fail_with(ORSA_STATUS_ERASE_SESSIONS_OPEN);
    ORSA_delete_available_routes(phba);

    // A zero or negative number falls back to 0; for example, -1 becomes port 0. The physical port
    // number is read from the action node.
    int32_t p = get_port_number(phba);
    u32 port = p > 0 ? (u32)p : 0;
    int32_t pp = get_phba_port_number(action);
    u8 phba_port = pp > 0 ? (u8)pp : 0;
    for (HmNode *lhba = first; lhba != nullptr; lhba = hm_next_instance(lhba)) {
        u32 rc = erase_lhba(phba, lhba, port, phba_port);
        if (rc != 0)
            return rc;
    }
    // The done status is set only after every LogicalHBA has been erased.
    orsa_set_status(ORSA_STATUS_ERASE_DONE);
    return 0;
}

// Walks every iSCSIPhysicalHBA, then every PortDiscoveryAndConfiguration, then every
// NICPhysicalHBA, and writes the factory profile on Veskarn. A failing step is logged and noted
// but never stops the steps after it.
u32 do_EraseAllConfiguration(HmNode *adapter, HmNode *, HmValueSlot *)
{
    if (vm_flag)
        return orsa_fail_with(ORSA_STATUS_VF_REFUSED);
    if (adapter == nullptr)
        return 1;
    FirstFailure first;
    HmValueSlot params[HM_MAX_PARAMS];
    for (HmNode *phba = get_first_instance(adapter, "iSCSIPhysicalHBA"); phba != nullptr;
         phba = hm_next_instance(phba)) {
        clear_params(params);
        // Each physical HBA is erased through its own EraseConfiguration action node. If that node
        // is missing, do_EraseConfiguration returns 1.
        u32 rc = do_EraseConfiguration(phba, action_of(phba, "EraseConfiguration"), params);
        if (rc != 0)
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:Erasing iSCSI Configuration Failed for iSCSIPhysicalHBA%d.\n", __func__,
                      (int)hm_instance_number(phba));
        first.note(rc);
    }
    for (HmNode *port = get_first_instance(adapter, "PortDiscoveryAndConfiguration"); port != nullptr;
         port = hm_next_instance(port)) {
        u32 rc =
            do_ErasePortandDiscoveryConfiguration(port, action_of(port, "ErasePortandDiscoveryConfiguration"), nullptr);
        if (rc != 0)
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:Erasing Port Configuration Failed for PortDiscoveryAndConfiguration%d.\n",
                      __func__, (int)hm_instance_number(port));
        first.note(rc);
    }
    for (HmNode *nic = get_first_instance(adapter, "NICPhysicalHBA"); nic != nullptr; nic = hm_next_instance(nic)) {
        // A NIC erase that needs a reboot counts as success.
        u32 rc = ORSA_EraseNICConfiguration(nic);
        if (rc == ORSA_STATUS_NEEDS_REBOOT)
            rc = 0;
        if (rc != 0)
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:Erasing NIC Configuration Failed for NICPhysicalHBA%d.\n", __func__,
                      (int)hm_instance_number(nic));
        first.note(rc);
    }
    if (get_ks_type(adapter) == ORSA_ASIC_VESKARN) {
        OrsaWhere a;
        u8 payload[ORSA_FACTORY_PROFILE_SIZE] = {};
        // If the controller's location cannot be found, rc is 1. The factory-profile result is
        // never passed to first, so it can only be logged and never changes the return value.
        u32 rc = orsa_controller_where(adapter, &a)
                     ? ioctl_set_factory_profile_config(a.at, payload, a.domain, a.phba_port)
                     : 1;
        // "Done, effective at the next reset" is the answer of a profile set.
        if (rc != 0 && rc != ORSA_STATUS_NEEDS_REBOOT)
            ISCSI_LOG(ORSA_LOG_ERROR, "%s:Setting factory profile config failed.\n", __func__);
    }
    // The saved status of the first failing step is put back, since later steps may have replaced
    // the last status.
    if (first.result != 0)
        orsa_set_last_status(first.code, first.text);
    return first.result;
}
