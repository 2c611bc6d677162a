/*
 * ima_targets.cpp - targets (type 9: the first TargetPortal<n> of a
 * Target<n>) and static discovery targets (type 12: any TargetPortal<n>) of a
 * logical HBA, their records, adding and removing static discovery targets,
 * and the address keys of a target's portals.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ima/ima_plugin.h"
#include "tree/orsa_entry.h"

namespace {

/* The target (the portal's parent), its logical HBA and physical HBA. */
u32 target_chain(u32 portal, u32 *target, u32 *lhba, u32 *phba)
{
    // Each step runs only when the one before it succeeded. The first failing step's code is
    // returned, and any later outputs keep the values the caller passed in.
    u32 r = Get_Target_tag(portal, target);
    if (r == 0)
        r = ima_parent(*target, lhba);
    if (r == 0)
        r = ima_parent(*lhba, phba);
    return r;
}

/* The targets of a logical HBA and all their portals, in target order. */
u32 all_portals(u32 lhba, std::vector<u32> *targets, std::vector<u32> *portals)
{
    u32 r = ima_instances(lhba, "Target", targets);
    u32 total = 0;
    // Portals are asked for only when the targets could be listed. They come back as one flat list
    // for all targets, in target order.
    if (r == 0)
        r = Orsa_Get_TargetPortal_Tags(targets->data(), portals, (u32)targets->size(), &total);
    return r;
}

/* The static discovery target record of a portal. */
IMA_STATUS static_properties(const IMA_OID &oid, IMA_STATIC_DISCOVERY_TARGET_PROPERTIES *props, u32 mask)
{
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    // The record is zeroed before any check, so a caller that gets an error finds zeros rather
    // than whatever the buffer held before.
    memset(props, 0, sizeof *props);
    // The mask decides which object types the id may carry. The two public callers pass different
    // masks over the same portal-based record.
    IMA_STATUS st = ima_check_oid(oid, mask);
    if (st != 0)
        return st;
    // A static discovery id holds a portal's tag. The target, logical HBA and physical HBA are
    // found by climbing from that portal, and the physical HBA becomes the node id.
    u32 portal = ima_tag(oid), target = 0, lhba = 0, phba = 0;
    u32 r = target_chain(portal, &target, &lhba, &phba);
    if (r != 0)
        return ErrorCheck(r);
    ima_put_oid(&props->associatedLhbaOid, IMA_OBJECT_TYPE_LHBA, lhba);
    ima_put_oid(&props->associatedNodeOid, IMA_OBJECT_TYPE_NODE, phba);
    char text[IMA_TEXT_SIZE];
    r = GetOrsaPropertyVal(target, "TargetISCSIName", text);
    if (r != 0)
        return ErrorCheck(r);
    // The name is widened into at most 224 characters, the same field size the add call checks for
    // a terminator.
    st = Sample_Iscsi_ToWide(props->targetName, text, 224);
    if (st != 0)
        return st;
    r = GetOrsaPropertyVal(portal, "TargetIPAddress", text);
    if (r != 0)
        return ErrorCheck(r);
    // A hostNameFlag of 0 marks the union as holding an IP address, which ima_text_to_address then
    // fills from the portal's text.
    props->targetAddress.hostNameFlag = 0;
    ima_text_to_address(text, &props->targetAddress.id.ipAddress);
    props->word1960 = 0;
    r = GetOrsaPropertyVal(portal, "TargetPortNumber", text);
    if (r != 0)
        return ErrorCheck(r);
    // Port and portal group tag are read as decimal texts and cast to 16 bits.
    props->targetAddress.portNumber = (u16)strtoul(text, nullptr, 10);
    r = GetOrsaPropertyVal(portal, "PortalGroupTag", text);
    if (r != 0)
        return ErrorCheck(r);
    props->portalGroupTag = (u16)strtoul(text, nullptr, 10);
    return IMA_STATUS_SUCCESS;
}

// Gives one id per target of the logical HBA: the tag of the target's first portal. The other
// target calls therefore start from a portal tag and climb with Get_Target_tag.
IMA_STATUS target_list(const IMA_OID &oid, IMA_OID_LIST **list)
{
    if (list == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_LNP);
    if (st != 0)
        return st;
    u32 lhba = 0;
    std::vector<u32> targets, portals, ids;
    u32 r = ima_lhba_of(oid, &lhba);
    if (r == 0)
        r = all_portals(lhba, &targets, &portals);
    if (r != 0)
        return ErrorCheck(r);
    /* A target without a portal has no id of its own: it is left out. */
    std::vector<u32> own;
    // Example: target T1 with portals P1 and P2, and target T2 with none, give the list {P1}.
    for (u32 target : targets) {
        r = ima_instances(target, "TargetPortal", &own);
        if (r != 0)
            return ErrorCheck(r);
        if (!own.empty())
            ids.push_back(own[0]);
    }
    // The collected tags become an OID list of target-typed ids.
    return ima_hand_out_list(IMA_OBJECT_TYPE_TARGET, ids.data(), (u32)ids.size(), list, IMA_ERROR_INVALID_PARAMETER);
}

// Unlike target_list, every portal counts as its own static discovery target. T1 with portals P1
// and P2 yields two ids, P1 and P2.
IMA_STATUS static_list(const IMA_OID &oid, IMA_OID_LIST **list)
{
    if (list == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_PNP);
    if (st != 0)
        return st;
    u32 lhba = 0;
    std::vector<u32> targets, portals;
    u32 r = ima_lhba_of(oid, &lhba);
    if (r == 0)
        r = all_portals(lhba, &targets, &portals);
    if (r != 0)
        return ErrorCheck(r);
    return ima_hand_out_list(IMA_OBJECT_TYPE_STATIC_DISCOVERY_TARGET, portals.data(), (u32)portals.size(), list,
                             IMA_ERROR_INVALID_PARAMETER);
}

// Only the code of the last status is kept, and the text is dropped. Every library call except
// ORSA_get_last_status clears the status, so this must run directly after the failing call.
u32 last_code()
{
    u32 code = 0;
    char text[ORSA_STATUS_TEXT_SIZE] = "";
    ORSA_get_last_status(&code, text);
    return code;
}

} // namespace

IMA_STATUS IMA_GetTargetOidList(IMA_OID oid, IMA_OID_LIST **list)
try {
    // The lock is taken before any work. Any exception is turned into a status by ima_exception,
    // so none crosses the C entry point.
    ORSA_ENTRY_LOCK();
    return target_list(oid, list);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetTargetOidList(IMA_OID oid, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    return target_list(oid, list);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetTargetProperties(IMA_OID targetId, IMA_TARGET_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(targetId, IMA_MASK_TARGET);
    if (st != 0)
        return st;
    u32 target = 0, lhba = 0, phba = 0;
    // A target id holds its first portal's tag, so the chain starts one level below the target and
    // still reaches the target, logical HBA and physical HBA.
    u32 r = target_chain(ima_tag(targetId), &target, &lhba, &phba);
    if (r != 0)
        return ErrorCheck(r);
    ima_put_oid(&props->associatedNodeOid, IMA_OBJECT_TYPE_NODE, phba);
    ima_put_oid(&props->associatedLhbaOid, IMA_OBJECT_TYPE_LHBA, lhba);
    char text[IMA_TEXT_SIZE];
    r = GetOrsaPropertyVal(target, "TargetISCSIName", text);
    if (r != 0)
        return ErrorCheck(r);
    st = Sample_Iscsi_ToWide(props->name, text, 224);
    if (st != 0)
        return st;
    r = GetOrsaPropertyVal(target, "TargetAlias", text);
    if (r != 0)
        return ErrorCheck(r);
    // The alias may take up to 256 wide characters, more than the name's 224.
    st = Sample_Iscsi_ToWide(props->alias, text, 256);
    if (st != 0)
        return st;
    props->word1956 = 0;
    props->word1960 = 1;
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetStaticDiscoveryTargetOidList(IMA_OID oid, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    return static_list(oid, list);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetStaticDiscoveryTargetOidList(IMA_OID oid, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    return static_list(oid, list);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetStaticDiscoveryTargetProperties(IMA_OID oid, IMA_STATIC_DISCOVERY_TARGET_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    return static_properties(oid, props, IMA_MASK_STATIC);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetStaticDiscoveryTargetProperties(IMA_OID oid, IMA_STATIC_DISCOVERY_TARGET_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    return static_properties(oid, props, IMA_MASK_TARGET_STATIC);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_AddStaticDiscoveryTarget(IMA_OID oid, IMA_STATIC_DISCOVERY_TARGET target, IMA_OID *targetId)
try {
    ORSA_ENTRY_LOCK();
    if (targetId == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    // The id is zeroed first, so every failure below leaves the caller with an all-zero id.
    memset(targetId, 0, sizeof *targetId);
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_PNP);
    if (st != 0)
        return st;
    /* The name must end inside its 224-character field: the converter reads
     * to the terminator, which would otherwise be past the field. */
    bool ended = false;
    for (IMA_WCHAR c : target.targetName)
        ended = ended || c == 0;
    if (!ended)
        return IMA_ERROR_INVALID_PARAMETER;
    HmValueSlot params[HM_MAX_PARAMS];
    // Slots that are not filled below stay marked as not given for the action.
    ima_not_given(params);
    st = Sample_Iscsi_ToUtf8(params[0], target.targetName, IMA_TEXT_SIZE);
    if (st != 0)
        return st;
    // The address and port become texts in slots 1 and 2. Slot 3 is set to the text "False".
    ima_address_texts(target.targetAddress.id.ipAddress, target.targetAddress.portNumber, params[1], params[2]);
    snprintf(params[3], sizeof params[3], "False");
    char name[IMA_TEXT_SIZE], address[IMA_TEXT_SIZE], port[IMA_TEXT_SIZE];
    // Copies of name, address and port are kept because params is cleared and refilled for
    // AddTargetPortal. The copies are also compared against afterwards.
    memcpy(name, params[0], sizeof name);
    memcpy(address, params[1], sizeof address);
    memcpy(port, params[2], sizeof port);

    u32 lhba = 0;
    u32 r = ima_lhba_of(oid, &lhba);
    if (r != 0)
        return ErrorCheck(r);
    r = ima_run_action(lhba, "AddTarget", params);
    if (r != 0) {
        // Status code 21 is taken to mean the named target already exists. Any other failure of
        // AddTarget ends the call with its own error.
        if (last_code() != 21)
            return ErrorCheck(r);
        /* The target is known: the address becomes one more of its portals. */
        std::vector<u32> targets;
        r = ima_instances(lhba, "Target", &targets);
        if (r != 0)
            return ErrorCheck(r);
        // Every target whose name matches exactly receives the address as a new portal. A failed
        // read or add stops the loop and returns that error.
        for (u32 t : targets) {
            char text[IMA_TEXT_SIZE];
            r = GetOrsaPropertyVal(t, "TargetISCSIName", text);
            if (r != 0)
                return ErrorCheck(r);
            if (strcmp(text, name) != 0)
                continue;
            ima_not_given(params);
            memcpy(params[0], address, sizeof address);
            memcpy(params[1], port, sizeof port);
            r = ima_run_action(t, "AddTargetPortal", params);
            if (r != 0)
                return ErrorCheck(r);
        }
    }

    /* The new portal is one of the named target's: one address and port
     * commonly serves many targets, and another target's portal there would
     * hand out an id that removes the wrong target. The name is compared as
     * AddTarget's duplicate test compares it. */
    std::vector<u32> targets, portals;
    // The targets are listed again so the portal just made is visible. Failures in this search are
    // reported as an unknown error rather than their own code.
    if (ima_instances(lhba, "Target", &targets) != 0 || targets.empty())
        return IMA_ERROR_UNKNOWN_ERROR;
    for (u32 t : targets) {
        char text[IMA_TEXT_SIZE];
        if (GetOrsaPropertyVal(t, "TargetISCSIName", text) != 0 || strcasecmp(text, name) != 0)
            continue;
        if (ima_instances(t, "TargetPortal", &portals) != 0)
            continue;
        for (u32 p : portals) {
            char text[IMA_TEXT_SIZE], number[IMA_TEXT_SIZE];
            if (GetOrsaPropertyVal(p, "TargetIPAddress", text) != 0 ||
                GetOrsaPropertyVal(p, "TargetPortNumber", number) != 0)
                continue;
            // The address is compared without regard to case, but the port only as exact text. So
            // "3260" matches "3260" and not "03260".
            if (strcasecmp(text, address) == 0 && strcmp(number, port) == 0) {
                *targetId = ima_make_oid(IMA_OBJECT_TYPE_STATIC_DISCOVERY_TARGET, p);
                return IMA_STATUS_SUCCESS;
            }
        }
    }
    // Reached when no portal of the named target has this address and port, even though the add
    // steps reported success.
    return IMA_ERROR_UNKNOWN_ERROR;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_RemoveStaticDiscoveryTarget(IMA_OID oid)
try {
    ORSA_ENTRY_LOCK();
    // The mask accepts both target ids and static discovery ids; each holds a portal's tag.
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_TARGET_STATIC);
    if (st != 0)
        return st;
    u32 portal = ima_tag(oid), target = 0, lhba = 0;
    u32 r = Get_Target_tag(portal, &target);
    if (r == 0)
        r = ima_parent(target, &lhba);
    if (r == 0)
        r = ORSA_refresh_group(target);
    std::vector<u32> sessions;
    if (r == 0)
        r = ima_instances(target, "Session", &sessions);
    if (r != 0)
        return ErrorCheck(r);
    ppdebug("After Orsa_Get_Child_Tags  Scount is %u\n", (unsigned)sessions.size());

    HmValueSlot params[HM_MAX_PARAMS];
    if (!sessions.empty()) {
        char address[IMA_TEXT_SIZE], port[IMA_TEXT_SIZE];
        u32 logout = 0;
        // The Logout action's tag is looked up once and reused for each matching session.
        r = ima_child(target, "Logout", HM_KIND_ACTION, &logout);
        if (r == 0)
            r = GetOrsaPropertyVal(portal, "TargetIPAddress", address);
        if (r == 0)
            r = GetOrsaPropertyVal(portal, "TargetPortNumber", port);
        if (r != 0)
            return ErrorCheck(r);
        for (u32 session : sessions) {
            /* Only the sessions to this portal: the same address on another
             * port is another portal, whose sessions stay. */
            char dest[IMA_TEXT_SIZE], dport[IMA_TEXT_SIZE];
            r = GetOrsaVal(session, "Connection0", "DestinationIPAddress", dest);
            if (r == 0)
                r = GetOrsaVal(session, "Connection0", "DestinationPortNumber", dport);
            if (r != 0)
                return ErrorCheck(r);
            // The address must match as text and the port as a number. For example, "3260" and
            // "03260" are equal here, since both convert to 3260.
            if (strcmp(dest, address) != 0 || strtoul(dport, nullptr, 10) != strtoul(port, nullptr, 10))
                continue;
            char name[HM_NAME_SIZE] = "";
            u32 number = 0;
            r = ORSA_get_node_name(session, name, HM_KIND_GROUP);
            if (r == 0)
                r = ima_instance_number(session, "Session", &number);
            if (r != 0)
                return ErrorCheck(r);
            ppdebug("SessionName is %s\n", name);
            ppdebug("SessionInstNum is %u\n", (unsigned)number);
            ima_not_given(params);
            // Logout takes the session's instance number as its only parameter, written as decimal
            // text.
            snprintf(params[0], sizeof params[0], "%u", (unsigned)number);
            r = ORSA_do_action(target, logout, params, nullptr);
            if (r != 0) {
                ppdebug("After ORSA_do_action  status is %u  \n", (unsigned)r);
                return ErrorCheck(r);
            }
        }
    }

    std::vector<u32> portals;
    r = ima_instances(target, "TargetPortal", &portals);
    if (r != 0)
        return ErrorCheck(r);
    u32 number = 0;
    ima_not_given(params);
    // When this is the target's only portal, or the target has none, the whole target is deleted
    // from the logical HBA by its instance number. Otherwise only this portal is deleted, and the
    // target keeps its other portals.
    if (portals.size() <= 1) {
        r = ima_instance_number(target, "Target", &number);
        if (r != 0)
            return ErrorCheck(r);
        snprintf(params[0], sizeof params[0], "%u", (unsigned)number);
        ppdebug("before ORSA_do_action  status is %d  \n", 0);
        r = ima_run_action(lhba, "DeleteTarget", params);
    } else {
        char name[HM_NAME_SIZE] = "";
        r = ORSA_get_node_name(portal, name, HM_KIND_GROUP);
        if (r == 0)
            r = ima_instance_number(portal, "TargetPortal", &number);
        if (r != 0)
            return ErrorCheck(r);
        ppdebug("TargetPortalName is %s\n", name);
        ppdebug("TargetPortalInst is %u\n", (unsigned)number);
        snprintf(params[0], sizeof params[0], "%u", (unsigned)number);
        r = ima_run_action(target, "DeleteTargetPortal", params);
        if (r != 0)
            ppdebug("After ORSA_do_action  status is %u  \n", (unsigned)r);
    }
    // In either branch, the action's failure is mapped through ErrorCheck.
    return r != 0 ? ErrorCheck(r) : IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetAddressKeys(IMA_OID oid, IMA_ADDRESS_KEYS **keys)
try {
    ORSA_ENTRY_LOCK();
    if (keys == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_TARGET_DISC_STATIC);
    if (st != 0)
        return st;
    u32 parent = 0;
    std::vector<u32> portals;
    // The given id's tag leads to its target, and every portal of that target contributes one key.
    u32 r = Get_Target_tag(ima_tag(oid), &parent);
    if (r == 0)
        r = ima_instances(parent, "TargetPortal", &portals);
    if (r != 0)
        return ErrorCheck(r);
    // The block has room for the header and one key per portal: with 3 portals, the offset of
    // addressKeys plus 3 times the key size. It is never smaller than the struct itself, which
    // covers the case of zero portals with a count of 0.
    size_t bytes = offsetof(IMA_ADDRESS_KEYS, addressKeys) + sizeof(IMA_ADDRESS_KEY) * portals.size();
    IMA_ADDRESS_KEYS *block = (IMA_ADDRESS_KEYS *)calloc(1, bytes < sizeof *block ? sizeof *block : bytes);
    if (block == nullptr)
        return IMA_ERROR_UNKNOWN_ERROR;
    for (size_t i = 0; i < portals.size(); i++) {
        char address[IMA_TEXT_SIZE], port[IMA_TEXT_SIZE], group[IMA_TEXT_SIZE];
        r = GetOrsaPropertyVal(portals[i], "TargetIPAddress", address);
        if (r == 0)
            r = GetOrsaPropertyVal(portals[i], "TargetPortNumber", port);
        if (r == 0)
            r = GetOrsaPropertyVal(portals[i], "PortalGroupTag", group);
        // On a failed read the block is freed before returning, so the caller has nothing to free.
        if (r != 0) {
            free(block);
            return ErrorCheck(r);
        }
        IMA_ADDRESS_KEY &key = block->addressKeys[i];
        ima_text_to_address(address, &key.ipAddress);
        // The port and portal group tag are decimal texts cast to 16 bits, as in the static
        // record.
        key.portNumber = (u16)strtoul(port, nullptr, 10);
        key.portalGroupTag = (u16)strtoul(group, nullptr, 10);
    }
    // The count is set only after every key is filled. The block is then handed to the caller
    // through keys.
    block->addressKeyCount = (u32)portals.size();
    *keys = block;
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}
