// CHAP configuration of a login-options group: the ConfigureCHAP and
// DeleteCHAP actions of its Authentication child, and the rebuild of a
// target's ended sessions with the options the target logs in with now.
//
// The tree's TargetCHAPName and TargetSecret are the credentials with which
// the initiator answers a target (one-way CHAP); InitiatorCHAPName and
// InitiatorSecret are those with which it checks the target (mutual CHAP).
#include <cstdlib>

#include "backend/orsa_openiscsi.h"
#include "iscsi/iscsi_loginopts.h"
#include "iscsi/iscsi_persist.h"
#include "iscsi/iscsi_targets.h"
#include "iscsi/iscsi_util.h"

using namespace iscsi;

namespace {

// The parameters of ConfigureCHAP, in order.
enum Param {
    kMethod = 0,
    kInitiatorName,
    kInitiatorSecret,
    kTargetName,
    kTargetSecret,
    kLevel,
    kParamCount
};

const char *const kNames[kParamCount] = {"AuthenticationMethod", "InitiatorCHAPName", "InitiatorSecret",
                                         "TargetCHAPName",       "TargetSecret",      "CHAPParam"};

// What differs between the three kinds of login-options group.
struct Kind {
    const char *options; // the login-options group's name
    uint32_t (*store)(HmNode *owner, HmNode *options, HmNode *authentication, const char *name, const char *value);
    bool software; // the software initiator's CHAP entry points come first
    bool target;   // a change rebuilds the target's ended sessions
};

const Kind kKinds[] = {
    {"InitiatorLoginOptions", ORSA_set_initiator_loginoptions, false, false},
    {"SendTargetPortalLoginOptions", ORSA_set_stploginoptions, true, false},
    {"TargetLoginOptions", ORSA_set_target_loginoptions, true, true},
};

// An Authentication group, its login-options group, the owner above that
// and the kind; kind is nullptr for a group of no known kind.
struct Place {
    HmNode *authentication = nullptr;
    HmNode *options = nullptr;
    HmNode *owner = nullptr;
    const Kind *kind = nullptr;
};

bool place_of(HmNode *authentication, Place *p)
{
    p->authentication = authentication;
    p->options = authentication != nullptr ? authentication->parent : nullptr;
    p->owner = p->options != nullptr ? p->options->parent : nullptr;
    if (p->owner == nullptr || p->options->name == nullptr)
        return false;
    for (const Kind &k : kKinds)
        if (strcmp(p->options->name, k.options) == 0)
            p->kind = &k;
    return true;
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A secret's rules: "0x" (or "0X") and 24 to 32 hexadecimal digits, an even
// number of them; any other text 12 to 16 characters. 0, or 1 with the last
// status set.
uint32_t check_secret(const char *name, const char *text)
{
    const size_t len = strlen(text);
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (len < 26 || len > 34) {
            orsa_set_last_statusf(8, "%s: Number of characters should be from 24 to 32.", name);
            return 1;
        }
        for (size_t i = 2; i < len; i++) {
            if (!is_hex_digit(text[i])) {
                orsa_set_last_status(6, "Invalid value. The valid values are 0-9, a-f and A-F.");
                return 1;
            }
        }
        if ((len - 2) % 2 != 0) {
            orsa_set_last_status(6, "Invalid value. Odd number of characters are not allowed.");
            return 1;
        }
        return 0;
    }
    if (len < 12 || len > 16) {
        orsa_set_last_statusf(8, "%s: Number of characters should be from 12 to 16.", name);
        return 1;
    }
    return 0;
}

// The values go into the persistence lines as they are: a "," or a control
// character would shift every later field of the line, and the start-up
// check would then drop the whole file. 0, or 1 with status 6.
uint32_t check_storable(const char *const values[kParamCount])
{
    for (int i = 0; i < kParamCount; i++) {
        if (!orsa_persist_value_ok(values[i])) {
            orsa_set_last_statusf(ORSA_STATUS_INVALID_VALUE,
                                  "%s: Invalid value. A comma or a control character cannot be stored.", kNames[i]);
            return 1;
        }
    }
    return 0;
}

// One value into the Authentication group and, for a known kind, through
// the kind's persistence setter. Bits: 1 the property write failed, 2 the
// setter failed.
uint32_t store(const Place &p, const char *name, const char *value)
{
    uint32_t rc = set_prop_val(p.authentication, name, "%s", value) != 0 ? 1 : 0;
    if (p.kind != nullptr && p.kind->store(p.owner, p.options, p.authentication, name, value) != 0) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: %s not stored in the %s line\n", __func__, name, p.kind->options);
        rc |= 2;
    }
    return rc;
}

// A failure after the checks: a warning left by them would read as the reason.
uint32_t failed_storing()
{
    if (orsa_last_status_code == 0 || orsa_last_status_code == 137)
        orsa_set_status(1);
    return 1;
}

bool method_is(const char *text, const char *method)
{
    return strcasecmp(text, method) == 0;
}

} // namespace

uint32_t do_ConfigureCHAP(HmNode *authentication, HmNode *action, HmValueSlot *params)
{
    (void)action;
    Place p;
    if (params == nullptr || !place_of(authentication, &p))
        return 1;
    const char *method = params[kMethod];
    const char *ini_name = params[kInitiatorName];
    const char *ini_secret = params[kInitiatorSecret];
    const char *tgt_secret = params[kTargetSecret];
    const bool mutual = method_is(method, "Mutual Chap");
    const bool one_way = method_is(method, "One-Way Chap");

    if (mutual && (ini_name[0] == '\0' || ini_secret[0] == '\0'))
        return orsa_fail_with(138);
    if (check_secret("TargetSecret", tgt_secret) != 0)
        return 1;
    if (one_way && (ini_name[0] != '\0' || ini_secret[0] != '\0'))
        orsa_set_status(137); // a warning: the values are ignored
    if (mutual && check_secret("InitiatorSecret", ini_secret) != 0)
        return 1;
    if (strcmp(ini_secret, tgt_secret) == 0)
        return orsa_fail_with(38);

    // What goes into the group and its line: a one-way configuration keeps
    // no initiator credentials.
    const char *values[kParamCount];
    values[kMethod] = method;
    values[kInitiatorName] = mutual ? ini_name : "";
    values[kInitiatorSecret] = mutual ? ini_secret : "";
    values[kTargetName] = params[kTargetName];
    values[kTargetSecret] = tgt_secret;
    values[kLevel] = params[kLevel][0] != '\0' ? params[kLevel] : "Prohibited";
    if (check_storable(values) != 0)
        return 1;

    if (OPEN_ISCSI_DRIVER_LOADED != 0 && p.kind != nullptr && p.kind->software)
        ORSA_op_configure_chap(p.owner, values[kMethod], values[kInitiatorName], values[kInitiatorSecret],
                               values[kTargetName], values[kTargetSecret], values[kLevel]);
    // Every value is stored, also after one failed.
    static const Param kOrder[] = {kLevel, kMethod, kTargetName, kTargetSecret, kInitiatorName, kInitiatorSecret};
    uint32_t rc = 0;
    for (Param i : kOrder)
        rc |= store(p, kNames[i], values[i]);
    if (rc != 0)
        return failed_storing();
    if (p.kind != nullptr && p.kind->target)
        ORSA_update_session_authentication(p.owner);
    return 0;
}

uint32_t do_DeleteCHAP(HmNode *authentication, HmNode *action, HmValueSlot *params)
{
    (void)action;
    (void)params;
    Place p;
    if (!place_of(authentication, &p))
        return 1;
    static const char *const kValues[kParamCount] = {"None", "", "", "", "", "Prohibited"};
    uint32_t props = 0;
    for (int i = 0; i < kParamCount; i++)
        props |= set_prop_val(p.authentication, kNames[i], "%s", kValues[i]) != 0 ? 1 : 0;
    if (p.kind == nullptr)
        return props;
    if (OPEN_ISCSI_DRIVER_LOADED != 0 && p.kind->software)
        ORSA_op_delete_chap(p.owner);
    uint32_t rc = 0;
    for (int i = 0; i < kParamCount; i++)
        rc |= p.kind->store(p.owner, p.options, p.authentication, kNames[i], kValues[i]) != 0 ? 1 : 0;
    if (p.kind->target)
        ORSA_update_session_authentication(p.owner);
    return rc;
}

namespace {

// Step b of the rebuild: a boot session stops being the boot target before
// its entry goes. 0, or 1 (307 when region 3 could not be edited).
uint32_t unset_boot(HmNode *session, const Where &w, uint32_t asic)
{
    orsa_session_handle *h = orsa_session_record(session);
    session_info *r = h != nullptr ? ORSA_get_session_params(h->session_handle, w.port, w.domain, w.phba) : nullptr;
    if (r == nullptr)
        return 1;
    uint32_t rc = 0;
    if (ORSA_configure_boot_target(session, r->flags, "False", w.port, w.domain, w.phba) != 0) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s:Failed to set iSCSIBoot property to False.\n", __func__);
        rc = 1;
    } else if (asic == ORSA_ASIC_VESKARN && ORSA_delete_boottarget_tlv(w.port, w.domain, w.phba, r) != 0) {
        rc = orsa_fail_with(307);
    }
    orsa_dfree(r);
    return rc;
}

} // namespace

uint32_t ORSA_update_session_authentication(HmNode *target)
{
    if (target == nullptr || target->parent == nullptr)
        return 1;
    const Where w = where_of(target);
    HmNode *controller = nullptr;
    const uint32_t asic = asic_of(target, &controller);
    if (controller == nullptr || asic == ORSA_ASIC_UNREADABLE) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: Failed to get ks_type\n", __func__);
        return 1;
    }
    char name[HM_VALUE_SIZE], eto[HM_VALUE_SIZE];
    if (!read_prop(target, "TargetISCSIName", name) || !read_prop(target, "ETO", eto))
        return 1;
    if (get_first_instance(target, "Session") == nullptr) {
        ISCSI_LOG(ORSA_LOG_DEBUG, "%s:There are no session to update the authentication details.\n", __func__);
        return 1;
    }

    uint32_t rebuilt = 0;
    for (HmNode *s = get_first_instance(target, "Session"), *next = nullptr; s != nullptr; s = next) {
        next = hm_next_instance(s);
        char status[HM_VALUE_SIZE], boot[HM_VALUE_SIZE];
        if (!read_prop(s, "SessionStatus", status) || !ended(status))
            continue;
        if (!read_prop(s, "iSCSIBoot", boot))
            return 1;
        // The software initiator rebuilds only its boot sessions.
        if (OPEN_ISCSI_DRIVER_LOADED != 0 && strcasecmp(boot, "True") != 0)
            continue;
        HmNode *c = get_first_instance(s, "Connection");
        char q[HM_VALUE_SIZE], initiator[HM_VALUE_SIZE], port[HM_VALUE_SIZE], ip[HM_VALUE_SIZE];
        if (c == nullptr || !read_prop(s, "ISIDQualifier", q) || !read_prop(s, "SessionInitiatorName", initiator) ||
            !read_prop(c, "DestinationPortNumber", port) || !read_prop(c, "DestinationIPAddress", ip))
            return 1;
        if (strcasecmp(boot, "True") == 0 && unset_boot(s, w, asic) != 0)
            return 1;
        const uint16_t qualifier = (uint16_t)(strtoul(q, nullptr, 16) & 0xFFFF);
        delete_persistent(w.port, w.domain, w.phba, target, name, ip, port, qualifier, initiator, 0);
        orsa_delete_with_handle(c);
        orsa_delete_with_handle(s);
        if (make_session_persistent(target, ip, port, qualifier, nullptr, boot, initiator,
                                    (uint32_t)strtoul(eto, nullptr, 10)) != 0)
            return 1;
        rebuilt++;
    }
    if (rebuilt == 0)
        return 0;

    HmValueSlot params[HM_MAX_PARAMS] = {};
    if (get_all_sessions(target->parent, w.port, w.domain, w.phba, target,
                         internal_get_node(target, "Login", HM_KIND_ACTION), params) != 0)
        return 1;
    if (asic != ORSA_ASIC_VESKARN)
        return 0;
    if (get_first_instance(target, "Session") == nullptr) {
        ISCSI_LOG(ORSA_LOG_DEBUG, "%s:There are no session to update the authentication details.\n", __func__);
        return 1;
    }
    // Region 3 lost the boot target of a rebuilt boot session above; the
    // session the adapter logged in again with the new options brings it
    // back, whatever its state now.
    for (HmNode *s = get_first_instance(target, "Session"); s != nullptr; s = hm_next_instance(s)) {
        char boot[HM_VALUE_SIZE];
        if (!read_prop(s, "iSCSIBoot", boot) || strcasecmp(boot, "True") != 0)
            continue;
        if (ORSA_add_boottarget_tlv(w.port, w.domain, w.phba, s) != 0)
            return orsa_fail_with(306);
    }
    return 0;
}
