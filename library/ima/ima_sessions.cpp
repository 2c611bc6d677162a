/*
 * ima_sessions.cpp - sessions (Session<n> of a target), connections
 * (Connection<n> of a session) and LUs (LUN<n> of a target): their lists and
 * records, opening sessions wherever a target portal has none that is live,
 * closing them, and the refused LU pass-through.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ima/ima_plugin.h"
#include "tree/orsa_entry.h"

namespace {

/* The targets of an LHBA id, or the one target of a target id. */
u32 targets_of(const IMA_OID &oid, std::vector<u32> *targets)
{
    // An LHBA id yields every Target<n> instance below its tag, in tree order. Any other id that
    // reaches here is a target id, which Get_Target_tag resolves to exactly one target tag.
    if (oid.objectType == IMA_OBJECT_TYPE_LHBA)
        return ima_instances(ima_tag(oid), "Target", targets);
    u32 target = 0;
    u32 r = Get_Target_tag(ima_tag(oid), &target);
    // On failure the vector is left as it was, and the tree status goes back unmapped for the
    // caller to pass through ErrorCheck.
    if (r == 0)
        targets->assign(1, target);
    return r;
}

u32 flag(const char *text)
{
    // Only the exact texts "None" and "No" give 0, so "Yes", "CHAP" or an empty text all give 1.
    return strcmp(text, "None") == 0 || strcmp(text, "No") == 0 ? 0 : 1;
}

u32 number(const char *text)
{
    // Decimal only, and a text with no leading number gives 0. For example, "8192" gives 8192,
    // while "abc" gives 0.
    return (u32)strtoul(text, nullptr, 10);
}

/* A Login with the address and port given, or with all four first slots
 * absent (the action then chooses the portal). */
void login_params(HmValueSlot *params, const char *address, const char *port)
{
    // Zeroing first means slots 5 onward hold empty texts, not the not-given marker that
    // ima_not_given writes.
    memset(params, 0, sizeof(HmValueSlot) * HM_MAX_PARAMS);
    // A null address marks both address and port absent, which lets the Login action pick the
    // portal itself.
    if (address == nullptr) {
        params[0][0] = (char)ORSA_PARAM_NOT_GIVEN;
        params[1][0] = (char)ORSA_PARAM_NOT_GIVEN;
    } else {
        snprintf(params[0], sizeof params[0], "%s", address);
        snprintf(params[1], sizeof params[1], "%s", port);
    }
    // Whatever the caller passes, slots 2 and 3 are always absent and slot 4 is always "False".
    params[2][0] = (char)ORSA_PARAM_NOT_GIVEN;
    params[3][0] = (char)ORSA_PARAM_NOT_GIVEN;
    snprintf(params[4], sizeof params[4], "False");
}

/* An address of the connection status record from a tree text. */
void status_address(IMA_VMW_CONNECTION_ADDRESS *out, const char *text)
{
    // present is set before the conversion. A text without ':' is taken as dotted IPv4, so bytes 4
    // to 15 of the address keep whatever they held.
    out->present = 1;
    ima_text_to_address(text, &out->address);
}

/* The instances of one kind under every target the id names (a logical HBA
 * holds up to 256 targets of up to 64 sessions or 256 LUNs each): as many as
 * there are, never capped. `skip_missing` passes over a target whose
 * instances cannot be listed. */
u32 gather_of_targets(IMA_OID oid, const char *kind, bool skip_missing, std::vector<u32> *out)
{
    // For example, with skip_missing true, an LHBA whose Target1 has no Session groups still lists
    // the sessions of Target0 and Target2. With skip_missing false, that same target stops the
    // gather with its status.
    std::vector<u32> targets, one;
    u32 r = targets_of(oid, &targets);
    if (r != 0)
        return r;
    // Results are appended target by target, so out holds each target's instances in tree order,
    // one target after another.
    for (u32 target : targets) {
        r = ima_instances(target, kind, &one);
        if (r != 0 && !skip_missing)
            return r;
        if (r == 0)
            out->insert(out->end(), one.begin(), one.end());
    }
    return 0;
}

} // namespace

IMA_STATUS IMA_GetSessionOidList(IMA_OID oid, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    if (list == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    // The mask admits only LHBA and target ids. Any other object type is rejected before the tree
    // is read.
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_TARGET);
    if (st != 0)
        return st;
    std::vector<u32> sessions;
    /* A logical HBA's target without Session groups adds none; a target id
     * must have them. */
    u32 r = gather_of_targets(oid, "Session", oid.objectType == IMA_OBJECT_TYPE_LHBA, &sessions);
    if (r != 0)
        return ErrorCheck(r);
    std::vector<u32> open;
    // A session is listed only when its SessionStatus reads "Open", compared case-insensitively.
    // If any one session's status cannot be read, the whole list fails.
    for (u32 session : sessions) {
        char status[IMA_TEXT_SIZE];
        r = GetOrsaPropertyVal(session, "SessionStatus", status);
        if (r != 0)
            return ErrorCheck(r);
        if (strcasecmp(status, "Open") == 0)
            open.push_back(session);
    }
    // When no session is open, an empty list is handed out. A block that cannot be allocated
    // answers IMA_ERROR_INVALID_PARAMETER.
    return ima_hand_out_list(IMA_OBJECT_TYPE_SESSION, open.data(), (u32)open.size(), list, IMA_ERROR_INVALID_PARAMETER);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetSessionProperties(IMA_OID sessionId, IMA_SESSION_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    // The record is cleared before the id check, so a rejected id still leaves the caller with all
    // zeros.
    memset(props, 0, sizeof *props);
    IMA_STATUS st = ima_check_oid(sessionId, IMA_MASK_SESSION);
    if (st != 0)
        return st;
    u32 session = ima_tag(sessionId);
    char text[IMA_TEXT_SIZE];
    u32 r = GetOrsaPropertyVal(session, "SessionTSIH", text);
    if (r != 0)
        return ErrorCheck(r);
    // The TSIH is cut to 16 bits, so a text of "70000" is stored as 4464.
    props->tsih = (u16)number(text);
    r = GetOrsaPropertyVal(session, "ISID", text);
    if (r != 0)
        return ErrorCheck(r);
    // The ISID property is hex text, packed into the record's six ISID bytes.
    Covert_Hex_To_Bin(props->isid, text, (u32)strlen(text), 6);

    u32 target = 0, lhba = 0;
    std::vector<u32> portals, connections;
    // A session's parent is its target. Both the target's portals and the session's connections
    // must be listed before any address can be matched.
    r = ima_parent(session, &target);
    if (r == 0)
        r = ima_instances(target, "TargetPortal", &portals);
    if (r == 0)
        r = ima_instances(session, "Connection", &connections);
    if (r != 0)
        return ErrorCheck(r);

    // The first pass matches on address alone. For each connection, the first portal with the same
    // address is kept, and a later connection's match replaces an earlier one. With no match at
    // all, the target id carries tag 0; otherwise it carries a portal tag.
    u32 matched = 0;
    for (u32 c : connections) {
        char dest[IMA_TEXT_SIZE];
        r = GetOrsaPropertyVal(c, "DestinationIPAddress", dest);
        if (r != 0)
            return ErrorCheck(r);
        for (u32 p : portals) {
            r = GetOrsaPropertyVal(p, "TargetIPAddress", text);
            if (r != 0)
                return ErrorCheck(r);
            if (strcmp(text, dest) == 0) {
                matched = p;
                break;
            }
        }
    }
    ima_put_oid(&props->targetOid, IMA_OBJECT_TYPE_TARGET, matched);
    // The LHBA is the target's parent, one level further up the tree.
    r = ima_parent(target, &lhba);
    if (r != 0)
        return ErrorCheck(r);
    ima_put_oid(&props->associatedLhbaOid, IMA_OBJECT_TYPE_LHBA, lhba);

    // The second pass matches address and port together. portalGroupTag comes from the last portal
    // that matched, and stays at the cleared 0 when none did.
    for (u32 c : connections) {
        char dest[IMA_TEXT_SIZE], dport[IMA_TEXT_SIZE];
        r = GetOrsaPropertyVal(c, "DestinationIPAddress", dest);
        if (r == 0)
            r = GetOrsaPropertyVal(c, "DestinationPortNumber", dport);
        if (r != 0)
            return ErrorCheck(r);
        for (u32 p : portals) {
            char port[IMA_TEXT_SIZE];
            r = GetOrsaPropertyVal(p, "TargetIPAddress", text);
            if (r == 0)
                r = GetOrsaPropertyVal(p, "TargetPortNumber", port);
            if (r != 0)
                return ErrorCheck(r);
            if (strcmp(text, dest) == 0 && strcmp(port, dport) == 0) {
                r = GetOrsaPropertyVal(p, "PortalGroupTag", text);
                if (r != 0)
                    return ErrorCheck(r);
                props->portalGroupTag = (u16)number(text);
            }
        }
    }

    // Each login key is read from the SessionNegotiatedLoginOptions group. Flag keys go through
    // flag() and the others through number().
    static const struct {
        const char *name;
        bool is_flag;
        size_t at;
    } negotiated[] = {
        {"DataPDUInOrder", true, offsetof(IMA_SESSION_PROPERTIES, dataPduInOrder)},
        {"DataSequenceInOrder", true, offsetof(IMA_SESSION_PROPERTIES, dataSequenceInOrder)},
        {"DefaultTime2Retain", false, offsetof(IMA_SESSION_PROPERTIES, defaultTime2Retain)},
        {"DefaultTime2Wait", false, offsetof(IMA_SESSION_PROPERTIES, defaultTime2Wait)},
        {"ErrorRecoveryLevel", false, offsetof(IMA_SESSION_PROPERTIES, errorRecoveryLevel)},
        {"FirstBurstLength", false, offsetof(IMA_SESSION_PROPERTIES, firstBurstLength)},
        {"MaxBurstLength", false, offsetof(IMA_SESSION_PROPERTIES, maxBurstLength)},
        {"MaxConnections", false, offsetof(IMA_SESSION_PROPERTIES, maxConnections)},
        {"MaxOutstandingR2T", false, offsetof(IMA_SESSION_PROPERTIES, maxOutstandingR2T)},
        {"ImmediateData", true, offsetof(IMA_SESSION_PROPERTIES, immediateData)},
        {"InitialR2T", true, offsetof(IMA_SESSION_PROPERTIES, initialR2T)},
    };
    for (const auto &n : negotiated) {
        r = GetOrsaVal(session, "SessionNegotiatedLoginOptions", n.name, text);
        if (r != 0)
            return ErrorCheck(r);
        u32 value = n.is_flag ? flag(text) : number(text);
        // Each value is written as four bytes at its field's offset. Using memcpy makes the write
        // independent of the field's alignment.
        memcpy((u8 *)props + n.at, &value, sizeof value);
    }
    u32 options = 0;
    // The authentication method is turned into a flag: a method of "None" gives 0, and any other
    // method gives 1.
    r = ima_child(session, "SessionLoginOptions", HM_KIND_GROUP, &options);
    if (r == 0)
        r = GetOrsaVal(options, "Authentication", "AuthenticationMethod", text);
    if (r != 0)
        return ErrorCheck(r);
    props->authMethodInUse = flag(text);
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

// The argument is a raw target tag, not an id, so no id check is made. Its caller is
// IMA_VMW_AddSession, which passes one tag for each target it resolves.
IMA_STATUS IMA_check_session_status(uint32_t target)
try {
    ORSA_ENTRY_LOCK();
    u32 login = 0;
    std::vector<u32> portals, sessions;
    // The Login action, the portals and the sessions are all looked up before anything is done. A
    // failure in any of the three means no login is tried.
    u32 r = ima_child(target, "Login", HM_KIND_ACTION, &login);
    if (r == 0)
        r = ima_instances(target, "TargetPortal", &portals);
    if (r == 0)
        r = ima_instances(target, "Session", &sessions);
    if (r != 0)
        return ErrorCheck(r);
    HmValueSlot params[HM_MAX_PARAMS];
    for (u32 portal : portals) {
        // The session list is read once, before the loop, and is not read again after a login. So
        // a target that starts with no sessions runs one addressless Login for each of its
        // portals.
        if (sessions.empty()) {
            login_params(params, nullptr, nullptr);
            r = ORSA_do_action(target, login, params, nullptr);
            if (r != 0) {
                ppdebug("%s:Login Failed\n", "IMA_check_session_status");
                // A failed addressless login ends the call with its mapped status. A failed
                // addressed login below is only logged, and the loop moves on to the next portal.
                return ErrorCheck(r);
            }
            continue;
        }
        char address[IMA_TEXT_SIZE], port[IMA_TEXT_SIZE];
        r = GetOrsaPropertyVal(portal, "TargetIPAddress", address);
        if (r == 0)
            r = GetOrsaPropertyVal(portal, "TargetPortNumber", port);
        if (r != 0)
            return ErrorCheck(r);
        // A portal that already has a live session to its address and port is skipped.
        if (check_session(sessions.data(), (u32)sessions.size(), address, port) == 1)
            continue;
        login_params(params, address, port);
        if (ORSA_do_action(target, login, params, nullptr) != 0)
            ppdebug("%s:Login Failed\n", "IMA_check_session_status");
    }
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_AddSession(IMA_OID oid)
try {
    ORSA_ENTRY_LOCK();
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_TARGET_SESSION);
    if (st != 0)
        return st;
    u32 r = 0;
    // LHBA and target ids fill the gaps on every target they name. The first target whose check
    // fails stops the loop, and later targets are not visited.
    if (oid.objectType != IMA_OBJECT_TYPE_SESSION) {
        std::vector<u32> targets;
        r = targets_of(oid, &targets);
        if (r != 0)
            return ErrorCheck(r);
        for (u32 target : targets) {
            st = IMA_check_session_status(target);
            if (st != 0)
                return ErrorCheck(st);
        }
        return IMA_STATUS_SUCCESS;
    }
    u32 session = ima_tag(oid), connection = 0, target = 0;
    char address[IMA_TEXT_SIZE], port[IMA_TEXT_SIZE];
    // A session id logs in again through its target's Login action, using the destination address
    // and port of the session's Connection0.
    r = ima_child(session, "Connection0", HM_KIND_GROUP, &connection);
    if (r == 0)
        r = GetOrsaPropertyVal(connection, "DestinationIPAddress", address);
    if (r == 0)
        r = GetOrsaPropertyVal(connection, "DestinationPortNumber", port);
    if (r == 0)
        r = ima_parent(session, &target);
    if (r != 0)
        return ErrorCheck(r);
    /* Like every other login of the plugin, not a boot session. */
    HmValueSlot params[HM_MAX_PARAMS];
    login_params(params, address, port);
    r = ima_run_action(target, "Login", params);
    return r != 0 ? ErrorCheck(r) : IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_RemoveSession(IMA_OID oid)
try {
    ORSA_ENTRY_LOCK();
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_TARGET_SESSION);
    if (st != 0)
        return st;
    HmValueSlot params[HM_MAX_PARAMS];
    ima_not_given(params);
    u32 r = 0;
    if (oid.objectType == IMA_OBJECT_TYPE_SESSION) {
        /* The session named, by its instance number: without one the action
         * would log out the target's first session, whichever was asked. */
        u32 target = 0, instance = 0;
        r = ima_parent(ima_tag(oid), &target);
        if (r == 0)
            r = ima_instance_number(ima_tag(oid), "Session", &instance);
        if (r != 0)
            return ErrorCheck(r);
        // The instance number goes in slot 0 as decimal text, so Session3 gives "3". A name with
        // no number gives 1.
        snprintf(params[0], sizeof params[0], "%u", (unsigned)instance);
        r = ima_run_action(target, "Logout", params);
        if (r == 0)
            return IMA_STATUS_SUCCESS;
        u32 code = 0;
        char text[ORSA_STATUS_TEXT_SIZE] = "";
        ORSA_get_last_status(&code, text);
        // If the tree's last status code is 115, the answer is IMA_ERROR_LU_NOT_AVAILABLE. Every
        // other failure is mapped by ErrorCheck.
        return code == 115 ? IMA_ERROR_LU_NOT_AVAILABLE : ErrorCheck(r);
    }
    // For LHBA and target ids, every target that has at least one session runs Logout with all
    // parameters absent. Targets with no sessions are skipped.
    std::vector<u32> targets, sessions;
    r = targets_of(oid, &targets);
    if (r != 0)
        return ErrorCheck(r);
    for (u32 target : targets) {
        r = ima_instances(target, "Session", &sessions);
        if (r != 0)
            return ErrorCheck(r);
        if (sessions.empty())
            continue;
        // The parameter block is reset before each target, so every Logout receives the all-absent
        // block.
        ima_not_given(params);
        r = ima_run_action(target, "Logout", params);
        if (r != 0)
            return ErrorCheck(r);
    }
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetConnectionOidList(IMA_OID sessionId, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    if (list == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(sessionId, IMA_MASK_SESSION);
    if (st != 0)
        return st;
    std::vector<u32> connections;
    u32 r = ima_instances(ima_tag(sessionId), "Connection", &connections);
    if (r != 0)
        return ErrorCheck(r);
    return ima_hand_out_list(IMA_OBJECT_TYPE_CONNECTION, connections.data(), (u32)connections.size(), list,
                             IMA_ERROR_INVALID_PARAMETER);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetConnectionProperties(IMA_OID connectionId, IMA_CONNECTION_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(connectionId, IMA_MASK_CONNECTION);
    if (st != 0)
        return st;
    // A connection's parent is its session, which goes into the record as a session id.
    u32 connection = ima_tag(connectionId), session = 0;
    u32 r = ima_parent(connection, &session);
    if (r != 0)
        return ErrorCheck(r);
    ima_put_oid(&props->sessionOid, IMA_OBJECT_TYPE_SESSION, session);
    char text[IMA_TEXT_SIZE];
    r = GetOrsaPropertyVal(connection, "iSCSIConnectionID", text);
    if (r != 0)
        return ErrorCheck(r);
    props->connectionId = (u16)number(text);
    r = GetOrsaVal(connection, "ConnectionNegotiatedLoginOptions", "DataDigest", text);
    if (r != 0)
        return ErrorCheck(r);
    // A digest reads as 0 only for "None"; any other text counts as a digest in use.
    props->dataDigest = strcmp(text, "None") == 0 ? 0 : 1;
    r = GetOrsaVal(connection, "ConnectionNegotiatedLoginOptions", "HeaderDigest", text);
    if (r != 0)
        return ErrorCheck(r);
    props->headerDigest = strcmp(text, "None") == 0 ? 0 : 1;
    // This record is never cleared, so these two words are zeroed explicitly. Any field not
    // written here keeps the caller's value.
    props->word28 = 0;
    props->word44 = 0;
    r = GetOrsaVal(connection, "ConnectionNegotiatedLoginOptions", "MaxSendDataSegmentLength", text);
    if (r != 0)
        return ErrorCheck(r);
    props->maxSendDataSegmentLength = number(text);
    // The receive length is not a negotiated value. It is the LHBA's default, reached by walking
    // from connection to session to target to LHBA.
    u32 target = 0, lhba = 0;
    r = ima_parent(session, &target);
    if (r == 0)
        r = ima_parent(target, &lhba);
    if (r == 0)
        r = GetOrsaVal(lhba, "InitiatorDefaultLoginOptions", "MaxRecvDataSegmentLength", text);
    if (r != 0)
        return ErrorCheck(r);
    props->maxRecvDataSegmentLength = number(text);
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetConnectionStatus(IMA_OID connectionId, IMA_VMW_CONNECTION_STATUS *status)
try {
    ORSA_ENTRY_LOCK();
    if (status == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(connectionId, IMA_MASK_CONNECTION);
    if (st != 0)
        return st;
    u32 connection = ima_tag(connectionId);
    char text[IMA_TEXT_SIZE];
    // The status record is never cleared. state is written only for the two texts matched below,
    // so any other status text leaves the caller's value in place.
    u32 r = GetOrsaPropertyVal(connection, "status", text);
    if (r != 0)
        return ErrorCheck(r);
    /* The host's extension gives logged in and closed the same value. */
    if (strcmp(text, "Logged-in") == 0 || strcmp(text, "Connection closed") == 0)
        status->state = 4;
    r = GetOrsaPropertyVal(connection, "SourceIPAddress", text);
    if (r != 0)
        return ErrorCheck(r);
    status_address(&status->source, text);
    r = GetOrsaPropertyVal(connection, "DestinationIPAddress", text);
    if (r != 0)
        return ErrorCheck(r);
    status_address(&status->destination, text);
    r = GetOrsaPropertyVal(connection, "RedirectedDestinationIPAddress", text);
    if (r != 0)
        return ErrorCheck(r);
    // "N/A", in any case, zeroes only the IPv4 word of the redirected address. Its present flag is
    // not touched in that case.
    if (strcasecmp(text, "N/A") == 0)
        status->redirected.address.ipv4Address = 0;
    else
        status_address(&status->redirected, text);
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetLuOidList(IMA_OID oid, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    if (list == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LHBA_TARGET);
    if (st != 0)
        return st;
    std::vector<u32> luns;
    // Unlike the session list, any target whose LUN instances cannot be listed fails the whole
    // list, whether the id is an LHBA or a target.
    u32 r = gather_of_targets(oid, "LUN", false, &luns);
    if (r != 0)
        return ErrorCheck(r);
    return ima_hand_out_list(IMA_OBJECT_TYPE_LU, luns.data(), (u32)luns.size(), list, IMA_ERROR_INVALID_PARAMETER);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetLuProperties(IMA_OID luId, IMA_LU_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    memset(props, 0, sizeof *props);
    IMA_STATUS st = ima_check_oid(luId, IMA_MASK_LU);
    if (st != 0)
        return st;
    // The target id is built from the tag of the target's TargetPortal0, in the same way that the
    // session record's target id carries a portal tag.
    u32 lun = ima_tag(luId), target = 0, portal0 = 0;
    u32 r = ima_parent(lun, &target);
    if (r == 0)
        r = ima_child(target, "TargetPortal0", HM_KIND_GROUP, &portal0);
    if (r != 0)
        return ErrorCheck(r);
    ima_put_oid(&props->associatedTargetOid, IMA_OBJECT_TYPE_TARGET, portal0);
    char text[IMA_TEXT_SIZE];
    r = GetOrsaPropertyVal(lun, "LUNNumber", text);
    if (r != 0)
        return ErrorCheck(r);
    // The LUNNumber hex text is packed into the eight bytes of targetLun.
    Covert_Hex_To_Bin(props->targetLun, text, (u32)strlen(text), 8);
    props->word24 = 0;
    props->word72 = 0;
    props->word332 = 0;
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_LuReportLuns(IMA_OID oid, uint32_t sendToWellKnownLun, uint8_t, void *buffer, uint32_t *bufferLength,
                            uint8_t *senseBuffer, uint32_t *)
try {
    ORSA_ENTRY_LOCK();
    // Every pointer must be given, sendToWellKnownLun must be 0 or 1, and the buffer length must
    // be nonzero. Failing any of these gives IMA_ERROR_INVALID_PARAMETER before the id is checked.
    if (bufferLength == nullptr || buffer == nullptr || senseBuffer == nullptr || sendToWellKnownLun > 1 ||
        *bufferLength == 0)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_TARGET_LU);
    // A valid target or LU id still gets IMA_ERROR_NOT_SUPPORTED. No command is sent, and neither
    // the buffer nor the sense buffer is written.
    return st != 0 ? st : IMA_ERROR_NOT_SUPPORTED;
} catch (...) {
    return ima_exception();
}
