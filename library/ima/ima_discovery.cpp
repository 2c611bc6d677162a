/*
 * ima_discovery.cpp - discovery addresses (the SendTargetPortal groups of a
 * logical HBA's Discovery group), the discovery settings record, the host's
 * rediscovery and its status, and the address conversions and live-session
 * test the target and session entry points share.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ima/ima_plugin.h"
#include "tree/orsa_entry.h"

/* 2 after a failed rediscovery step; a rediscovery that runs starts it
 * again from 0. */
u32 discover_status = 0;

namespace {

// The value every failure path below writes into discover_status, and the one value
// IMA_VMW_GetDiscoveryStatus tests for.
constexpr u32 kDiscoveryFailed = 2;

} // namespace

/* ---- shared by the target and session entry points ---- */

u32 ima_lhba_of(const IMA_OID &oid, u32 *lhba)
{
    // The tag is read once. Below, it is the logical HBA itself, a physical HBA, or a portal whose
    // physical HBA is two levels up.
    u32 tag = ima_tag(oid);
    if (oid.objectType == IMA_OBJECT_TYPE_LHBA) {
        *lhba = tag;
        return 0;
    }
    // Any id type other than the two tested here is taken as a physical HBA, whose first logical
    // HBA is then looked up.
    u32 phba = tag;
    // A portal sits under its physical HBA's Network group, so two parent steps (portal to Network
    // to physical HBA) reach the HBA; the first failing step's status is returned.
    if (oid.objectType == IMA_OBJECT_TYPE_PNP) {
        u32 network = 0;
        u32 st = ima_parent(tag, &network);
        if (st == 0)
            st = ima_parent(network, &phba);
        if (st != 0)
            return st;
    }
    // Only LogicalHBA0 is ever resolved, so every physical HBA or portal id leads to the same
    // logical HBA.
    return ima_child(phba, "LogicalHBA0", HM_KIND_GROUP, lhba);
}

void ima_address_texts(const IMA_IP_ADDRESS &address, u16 port, char *address_text, char *port_text)
{
    // The flag must be exactly 1 for the dotted form; any other value prints all 16 bytes as eight
    // four-digit hex groups.
    if (address.ipv4Address == 1) {
        const u8 *b = address.ipAddress;
        snprintf(address_text, IMA_TEXT_SIZE, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    } else {
        IMA_copy_ipv6_addr(address_text, &address);
    }
    // A zero port is written as 3260, the well-known iSCSI port, so the tree never receives port
    // 0.
    snprintf(port_text, IMA_TEXT_SIZE, "%d", port == 0 ? 3260 : (int)port);
}

/* Two characters of a group as a base-16 number; what is missing, or does
 * not start with a hex digit, gives 0. */
static u8 hex_pair(const char *group, size_t at)
{
    size_t n = strlen(group);
    if (at >= n)
        return 0;
    // The pair is built by hand so that strtoul reads at most two characters of a longer group.
    // For example, group "fe8" gives "fe" (0xfe) at 0 and "8" (0x08) at 2.
    char pair[3] = {group[at], at + 1 < n ? group[at + 1] : (char)0, 0};
    return (u8)strtoul(pair, nullptr, 16);
}

void ima_text_to_address(const char *text, IMA_IP_ADDRESS *out)
{
    // strtok_r writes into what it splits, and text is const, so the text is split in a local
    // copy; texts longer than IMA_TEXT_SIZE are cut short.
    char copy[IMA_TEXT_SIZE];
    snprintf(copy, sizeof copy, "%s", text);
    char *save = nullptr;
    // Any colon anywhere marks the text as IPv6; otherwise it is read as dotted IPv4.
    if (strchr(copy, ':') != nullptr) {
        /* The tree's IPv6 texts are eight groups of four hex digits; a
         * group of another length gives its first four characters (missing
         * ones 0), and groups beyond eight are not read. */
        out->ipv4Address = 0;
        int i = 0;
        // Group i fills bytes 2i and 2i+1. For example, "fe80:0000:…" gives bytes 0xfe, 0x80,
        // 0x00, 0x00, and so on.
        for (char *g = strtok_r(copy, ":", &save); g != nullptr && i < 8; g = strtok_r(nullptr, ":", &save), i++) {
            out->ipAddress[2 * i] = hex_pair(g, 0);
            out->ipAddress[2 * i + 1] = hex_pair(g, 2);
        }
        return;
    }
    out->ipv4Address = 1;
    int i = 0;
    for (char *piece = strtok_r(copy, ".", &save); piece != nullptr && i < 4; piece = strtok_r(nullptr, ".", &save))
        out->ipAddress[i++] = (u8)strtol(piece, nullptr, 10);
}

// Returns 1 if any listed session has a live connection to exactly this address and port text,
// else 0. The texts must match the tree's own form, such as those ima_address_texts produces.
u32 check_session(const u32 *sessions, u32 count, const char *ip, const char *port)
{
    for (u32 i = 0; i < count; i++) {
        char status[IMA_TEXT_SIZE], address[IMA_TEXT_SIZE], dport[IMA_TEXT_SIZE], cstatus[IMA_TEXT_SIZE];
        u32 connection = 0;
        if (GetOrsaPropertyVal(sessions[i], "SessionStatus", status) != 0 ||
            ima_child(sessions[i], "Connection0", HM_KIND_GROUP, &connection) != 0 ||
            GetOrsaPropertyVal(connection, "DestinationIPAddress", address) != 0 ||
            GetOrsaPropertyVal(connection, "DestinationPortNumber", dport) != 0 ||
            GetOrsaPropertyVal(connection, "Status", cstatus) != 0)
            return 0;
        // A session to another address, or to the same address on another port, is skipped, not
        // treated as a failure.
        if (strcmp(address, ip) != 0 || strcmp(dport, port) != 0)
            continue;
        // With the connection "Connection closed", the session counts only while its status is
        // "Login failed"; with any other connection status, every session status except "Closed"
        // counts.
        bool live = strcmp(cstatus, "Connection closed") == 0 ? strcmp(status, "Login failed") == 0
                                                              : strcmp(status, "Closed") != 0;
        if (live)
            return 1;
    }
    return 0;
}

/* ---- discovery addresses ---- */

namespace {

/* The logical HBA an id names (itself or its physical HBA's) and its
 * Discovery group. */
u32 discovery_of(const IMA_OID &oid, u32 *lhba, u32 *discovery)
{
    // The Discovery group is looked up only once the logical HBA is found; otherwise the first
    // error is returned as it stands.
    u32 r = ima_lhba_of(oid, lhba);
    return r != 0 ? r : ima_child(*lhba, "Discovery", HM_KIND_GROUP, discovery);
}

} // namespace

IMA_STATUS IMA_AddDiscoveryAddress(IMA_OID oid, IMA_TARGET_ADDRESS address, IMA_OID *discoveryAddressId)
try {
    ORSA_ENTRY_LOCK();
    // The output pointer is checked before the id, so a null pointer is reported even for a bad
    // id.
    if (discoveryAddressId == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_PNP);
    if (st != 0)
        return st;
    u32 lhba = 0, discovery = 0;
    u32 r = discovery_of(oid, &lhba, &discovery);
    if (r != 0)
        return ErrorCheck(r);

    HmValueSlot params[HM_MAX_PARAMS];
    ima_not_given(params);
    // Slot 0 receives the address text and slot 1 the port text; all other slots stay not-given.
    ima_address_texts(address.id.ipAddress, address.portNumber, params[0], params[1]);
    char wanted[IMA_TEXT_SIZE], wanted_port[IMA_TEXT_SIZE];
    // The action gets params as writable slots, so the texts that were sent are kept apart for the
    // search that follows it.
    memcpy(wanted, params[0], sizeof wanted);
    memcpy(wanted_port, params[1], sizeof wanted_port);
    r = ima_run_action(discovery, "AddSendTargetPortal", params);
    if (r != 0)
        return ErrorCheck(r);

    /* The new portal is the one with this address and port: another portal
     * of the same address on another port is not it. */
    std::vector<u32> portals;
    // The portal list is read after the action, so the new portal is among it.
    r = ima_instances(discovery, "SendTargetPortal", &portals);
    if (r != 0)
        return ErrorCheck(r);
    u32 found = 0;
    bool have = false;
    for (u32 portal : portals) {
        char text[IMA_TEXT_SIZE], port[IMA_TEXT_SIZE];
        r = GetOrsaPropertyVal(portal, "IPAddress", text);
        if (r == 0)
            r = GetOrsaPropertyVal(portal, "PortNumber", port);
        if (r != 0)
            return ErrorCheck(r);
        // Addresses are compared ignoring case, and ports as numbers, so "3260" and "03260" are
        // the same port.
        if (strcasecmp(text, wanted) == 0 && strtoul(port, nullptr, 10) == strtoul(wanted_port, nullptr, 10)) {
            found = portal;
            have = true;
            break;
        }
    }
    if (!have)
        return IMA_ERROR_UNKNOWN_ERROR;

    // The portal's own label, for example "SendTargetPortal2", finds it again as a child of
    // Discovery, and that group's DiscoverTargets is run.
    char name[HM_NAME_SIZE] = "";
    u32 again = 0;
    r = ORSA_get_node_name(found, name, HM_KIND_GROUP);
    if (r == 0)
        r = ima_child(discovery, name, HM_KIND_GROUP, &again);
    if (r != 0)
        return ErrorCheck(r);
    // The slots are reset to not-given, so nothing from the add action reaches DiscoverTargets.
    ima_not_given(params);
    (void)ima_run_action(again, "DiscoverTargets", params); /* its failure is not the address's */
    *discoveryAddressId = ima_make_oid(IMA_OBJECT_TYPE_DISCOVERY_ADDRESS, found);
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_RemoveDiscoveryAddress(IMA_OID discoveryAddressId)
try {
    ORSA_ENTRY_LOCK();
    IMA_STATUS st = ima_check_oid(discoveryAddressId, IMA_MASK_DISCOVERY);
    if (st != 0)
        return st;
    // The id's tag is the SendTargetPortal group, and its parent is the Discovery group that owns
    // the delete action.
    u32 portal = ima_tag(discoveryAddressId), discovery = 0, number = 0;
    u32 r = ima_parent(portal, &discovery);
    if (r == 0)
        r = ima_instance_number(portal, "SendTargetPortal", &number);
    if (r != 0)
        return ErrorCheck(r);
    HmValueSlot params[HM_MAX_PARAMS];
    ima_not_given(params);
    // The delete action takes the instance number as decimal text. For example, SendTargetPortal4
    // sends "4".
    snprintf(params[0], sizeof params[0], "%u", (unsigned)number);
    r = ima_run_action(discovery, "DeleteSendTargetPortal", params);
    return r != 0 ? ErrorCheck(r) : IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetDiscoveryAddressOidList(IMA_OID oid, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    if (list == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_PNP);
    if (st != 0)
        return st;
    u32 lhba = 0, discovery = 0;
    u32 r = discovery_of(oid, &lhba, &discovery);
    // The group is refreshed before its instances are read, so the list reflects the tree's
    // current portals.
    if (r == 0)
        r = ORSA_refresh_group(discovery);
    if (r != 0)
        return ErrorCheck(r);
    // The instance query writes every number the group has, so the buffer has room for the largest
    // child list a group can hold.
    std::vector<u32> numbers(ORSA_MAX_CHILD_TAGS);
    u32 n = 0;
    r = ORSA_get_valid_instances(discovery, "SendTargetPortal", numbers.data(), &n);
    if (r != 0)
        return ErrorCheck(r);
    std::vector<u32> tags;
    // A number whose SendTargetPortal<n> group cannot be found is left out, not treated as a
    // failure.
    for (u32 i = 0; i < n; i++) {
        char label[64];
        snprintf(label, sizeof label, "SendTargetPortal%u", (unsigned)numbers[i]);
        u32 t = 0;
        if (ima_child(discovery, label, HM_KIND_GROUP, &t) == 0)
            tags.push_back(t);
    }
    // The failure status given is the one returned if the list block cannot be allocated.
    return ima_hand_out_list(IMA_OBJECT_TYPE_DISCOVERY_ADDRESS, tags.data(), (u32)tags.size(), list,
                             IMA_ERROR_INVALID_PARAMETER);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetDiscoveryAddressProperties(IMA_OID discoveryAddressId, IMA_DISCOVERY_ADDRESS_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(discoveryAddressId, IMA_MASK_DISCOVERY);
    if (st != 0)
        return st;
    u32 portal = ima_tag(discoveryAddressId), discovery = 0, lhba = 0, phba = 0;
    // The parent chain runs portal to Discovery to logical HBA to physical HBA; the physical HBA
    // tag is reported as the node id.
    u32 r = ima_parent(portal, &discovery);
    if (r == 0)
        r = ima_parent(discovery, &lhba);
    if (r != 0)
        return ErrorCheck(r);
    ima_put_oid(&props->associatedLhbaOid, IMA_OBJECT_TYPE_LHBA, lhba);
    r = ima_parent(lhba, &phba);
    if (r != 0)
        return ErrorCheck(r);
    ima_put_oid(&props->associatedNodeOid, IMA_OBJECT_TYPE_NODE, phba);
    char text[IMA_TEXT_SIZE];
    r = GetOrsaPropertyVal(portal, "IPAddress", text);
    if (r != 0)
        return ErrorCheck(r);
    // The address is always reported in address form, never as a host name.
    props->discoveryAddress.hostNameFlag = 0;
    ima_text_to_address(text, &props->discoveryAddress.id.ipAddress);
    r = GetOrsaPropertyVal(portal, "PortNumber", text);
    if (r != 0)
        return ErrorCheck(r);
    // The port text is read as decimal and cut to 16 bits. For example, "3260" gives 3260.
    props->discoveryAddress.portNumber = (u16)strtoul(text, nullptr, 10);
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetDiscoveryProperties(IMA_OID oid, IMA_DISCOVERY_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_PHBA_PORTAL);
    if (st != 0)
        return st;
    // A physical HBA id is used as it stands. A logical HBA reaches its physical HBA in one parent
    // step, and a network portal in two (portal to Network to physical HBA).
    u32 phba = ima_tag(oid), r = 0;
    if (oid.objectType == IMA_OBJECT_TYPE_LHBA) {
        r = ima_parent(ima_tag(oid), &phba);
    } else if (oid.objectType == IMA_OBJECT_TYPE_NETWORK_PORTAL) {
        u32 network = 0;
        r = ima_parent(ima_tag(oid), &network);
        if (r == 0)
            r = ima_parent(network, &phba);
    }
    char text[IMA_TEXT_SIZE];
    if (r == 0)
        r = GetOrsaVal(phba, "iSNS", "iSNSEnabled", text);
    if (r != 0)
        return ErrorCheck(r);
    props->iSnsDiscoverySettable = 0;
    // "yes" is matched ignoring case; the method field is written only when iSNS is enabled.
    if (strcasecmp(text, "yes") == 0) {
        props->iSnsDiscoveryEnabled = 1;
        props->iSnsDiscoveryMethod = 1;
    } else {
        props->iSnsDiscoveryEnabled = 0;
    }
    u32 isns = 0;
    std::vector<u32> servers;
    r = ima_child(phba, "iSNS", HM_KIND_GROUP, &isns);
    if (r == 0)
        r = ima_instances(isns, "iSNSServer", &servers);
    if (r != 0)
        return ErrorCheck(r);
    // With no iSNSServer instance, the host is reported as an empty host name, not as an address.
    if (servers.empty()) {
        props->iSnsHost.hostNameFlag = 1;
        props->iSnsHost.id.hostName[0] = 0;
    } else {
        r = GetOrsaPropertyVal(servers[0], "IPAddress", text);
        if (r != 0)
            return ErrorCheck(r);
        props->iSnsHost.hostNameFlag = 0;
        props->iSnsHost.id.ipAddress.ipv4Address = 1;
        char copy[IMA_TEXT_SIZE], *save = nullptr;
        snprintf(copy, sizeof copy, "%s", text);
        int i = 0;
        for (char *p = strtok_r(copy, ".", &save); p != nullptr && i < 4; p = strtok_r(nullptr, ".", &save))
            props->iSnsHost.id.ipAddress.ipAddress[i++] = (u8)strtol(p, nullptr, 10);
    }
    // These flags are fixed here: static and SendTargets discovery on, SLP off, and none of the
    // three reported as settable.
    props->slpDiscoverySettable = 0;
    props->slpDiscoveryEnabled = 0;
    props->staticDiscoverySettable = 0;
    props->staticDiscoveryEnabled = 1;
    props->sendTargetsDiscoverySettable = 0;
    props->sendTargetsDiscoveryEnabled = 1;
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_SetStaticDiscovery(IMA_OID oid, uint32_t enable)
try {
    ORSA_ENTRY_LOCK();
    // A bad enable value or object id is reported ahead of the not-supported result, so callers
    // see argument errors first.
    if (enable > 1)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_PHBA_PORTAL);
    return st != 0 ? st : IMA_ERROR_NOT_SUPPORTED;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_SetSlpDiscovery(IMA_OID oid, uint32_t enable)
try {
    ORSA_ENTRY_LOCK();
    if (enable > 1)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_PHBA_PORTAL);
    return st != 0 ? st : IMA_ERROR_NOT_SUPPORTED;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_SetIsnsDiscovery(IMA_OID oid, uint32_t enable, uint32_t method, const IMA_HOST_ID *)
try {
    ORSA_ENTRY_LOCK();
    // The method may be 0 to 2. The host id is not read.
    if (enable > 1 || method > 2)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_PHBA_PORTAL);
    return st != 0 ? st : IMA_ERROR_NOT_SUPPORTED;
} catch (...) {
    return ima_exception();
}

/* ---- rediscovery ---- */

namespace {

/* Logs in to every portal of the target without a live session; false on
 * a fatal failure. */
bool relogin_target(u32 target)
{
    std::vector<u32> portals, sessions;
    // Sessions are listed once, before any login, so a login made earlier in this loop is not seen
    // by the later check_session calls.
    if (ima_instances(target, "TargetPortal", &portals) != 0 || ima_instances(target, "Session", &sessions) != 0)
        return false;
    for (u32 portal : portals) {
        HmValueSlot params[HM_MAX_PARAMS];
        memset(params, 0, sizeof params);
        u32 login = 0;
        // A target without a Login action gets no login attempt for any of its portals, and this
        // does not count as a failure.
        if (ima_child(target, "Login", HM_KIND_ACTION, &login) != 0)
            continue;
        if (GetOrsaPropertyVal(portal, "TargetIPAddress", params[0]) != 0 ||
            GetOrsaPropertyVal(portal, "TargetPortNumber", params[1]) != 0)
            return false;
        if (check_session(sessions.data(), (u32)sessions.size(), params[0], params[1]) == 1)
            continue;
        // Slots 2 and 3 are marked not-given, slot 4 is "False", and the slots after it stay
        // zeroed from the memset.
        params[2][0] = (char)ORSA_PARAM_NOT_GIVEN;
        params[3][0] = (char)ORSA_PARAM_NOT_GIVEN;
        snprintf(params[4], sizeof params[4], "False");
        // A failed login marks the status and moves on to the next portal; only failed tree reads
        // stop the pass.
        if (ORSA_do_action(target, login, params, nullptr) != 0)
            discover_status = kDiscoveryFailed;
    }
    return true;
}

/* One logical HBA's pass; false on a fatal failure. */
bool rediscover_lhba(u32 lhba)
{
    u32 discovery = 0;
    std::vector<u32> portals;
    // A missing Discovery group or portal list is fatal for the whole rediscovery.
    if (ima_child(lhba, "Discovery", HM_KIND_GROUP, &discovery) != 0 ||
        ima_instances(discovery, "SendTargetPortal", &portals) != 0)
        return false;
    HmValueSlot params[HM_MAX_PARAMS];
    for (u32 portal : portals) {
        ima_not_given(params);
        u32 action = 0;
        if (ima_child(portal, "DiscoverTargets", HM_KIND_ACTION, &action) != 0)
            return false;
        // A failed DiscoverTargets marks the status but the other portals are still tried. A
        // portal without that action is fatal.
        if (ORSA_do_action(portal, action, params, nullptr) != 0)
            discover_status = kDiscoveryFailed;
    }
    memset(params, 0, sizeof params);
    u32 refresh = 0;
    if (ima_child(discovery, "RefreshAvailableTargets", HM_KIND_ACTION, &refresh) != 0)
        return false;
    // A failed refresh is only logged and does not mark the status.
    if (ORSA_do_action(discovery, refresh, params, nullptr) != 0)
        ppdebug("Failed to do RefreshAvailableTargets \n");
    std::vector<u32> targets;
    // Targets are listed after the refresh, so those the refresh found are re-logged-in as well.
    if (ima_instances(lhba, "Target", &targets) != 0)
        return false;
    for (u32 target : targets)
        if (!relogin_target(target))
            return false;
    return true;
}

} // namespace

IMA_STATUS IMA_VMW_Rediscover(IMA_OID oid)
try {
    ORSA_ENTRY_LOCK();
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_PHBA);
    if (st != 0)
        return st;
    /* A logical HBA holds no logical HBAs: nothing runs, nothing changes. */
    if (oid.objectType != IMA_OBJECT_TYPE_PHBA)
        return IMA_STATUS_SUCCESS;
    /* This rediscovery's outcome replaces an earlier one's: a failure long
     * past no longer reads as the current state. */
    discover_status = 0;
    std::vector<u32> lhbas;
    // Every logical HBA of the physical HBA is passed in order. The first fatal failure stops the
    // rest and leaves the status failed.
    if (ima_instances(ima_tag(oid), "LogicalHBA", &lhbas) != 0) {
        discover_status = kDiscoveryFailed;
        return IMA_ERROR_UNKNOWN_ERROR;
    }
    for (u32 lhba : lhbas) {
        if (!rediscover_lhba(lhba)) {
            discover_status = kDiscoveryFailed;
            return IMA_ERROR_UNKNOWN_ERROR;
        }
    }
    // Success here can still leave the status failed, for example after a login failed within the
    // pass.
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetDiscoveryStatus(IMA_OID phbaId, uint32_t *status)
try {
    ORSA_ENTRY_LOCK();
    if (status == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(phbaId, IMA_MASK_PHBA);
    if (st != 0)
        return st;
    *status = discover_status == kDiscoveryFailed ? 3 : 2;
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}
