/* Profile management: ARI settings, profile and link configuration choices. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "config/cfg_profile_props.h"

#include "backend/orsa_handler_util.h"
#include "backend/orsa_identity.h"
#include "backend/orsa_ioctl_wrappers.h"
#include "backend/orsa_propertyutil.h"
#include "config/cfg_mac.h"
#include "config/cfg_personality.h"
#include "config/cfg_profile_model.h"
#include "config/cfg_profile_tree.h"
#include "tree/hm_engine.h"
#include "tree/hm_log.h"
#include "tree/hm_lookup.h"

namespace profile_props {

// Accepts only text that starts with a digit, so an empty string, a sign or leading blanks fail
// even though strtoul would take them. The whole text must be consumed and the value must lie in
// lo..hi: with 0..255, "15" gives 15, while "15x", "-1" and "300" each answer false and leave *out
// unchanged.
bool parse_decimal(const char *text, u32 lo, u32 hi, u32 *out)
{
    if (text == nullptr || text[0] < '0' || text[0] > '9')
        return false;
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    // A value too large for unsigned long comes back from strtoul saturated, so it also fails the
    // hi bound instead of wrapping into range.
    if (*end != '\0' || v < lo || v > hi)
        return false;
    *out = (u32)v;
    return true;
}

// Builds the 20-byte request that ioctl_erase_ROM receives, here from set_factory_defaults and in
// the profile save from clear_multichannel: all zero except bytes 0 and 4.
void factory_erase_payload(u8 payload[20])
{
    memset(payload, 0, 20);
    payload[0] = 3;
    payload[4] = 27;
}

}  // namespace profile_props

namespace {

const char *const kAriFailed = "Failed to get ARI settings. Please check orsa2d.log file for more information.";

// Records code and text as the last status and answers 1, so a caller can return it directly.
u32 fail_text(u32 code, const char *text)
{
    orsa_set_last_status(code, text);
    return 1;
}

// Generations with no profile support: ARI and link configuration reads answer "N/A" for them, and
// the actions refuse or answer 1.
bool no_profiles(u32 gen)
{
    return gen == ORSA_ASIC_KS2 || gen == ORSA_ASIC_KS3 || gen == ORSA_ASIC_PIVARD;
}

/* Where an action's commands go: the controller's first physical HBA, with
 * the domain and physical-HBA port of the node. */
struct Address {
    OrsaPort at{0, ORSA_PROTO_NONE};
    u8 domain = 0;
    u8 phba_port = 0;
};

// Fills a in every case but answers false when the controller has no port with a nonzero instance;
// every caller then returns 1 without sending anything.
bool address_of(HmNode *controller, HmNode *node, Address *a)
{
    a->at = orsa_controller_port(controller);
    a->domain = (u8)get_domain_id(node);
    a->phba_port = (u8)get_phba_port_number(node);
    return a->at.instance != 0;
}

/* Builds the ConfiguredProfile's ports again from what the adapter now has
 * configured; 0, 1, or 16 when an allocation failed: then the ports are as
 * before. */
u32 rebuild_configured(HmNode *configured, HmNode *controller)
{
    // The lambda gets a value from orsa_rebuild_instances. When it is nonzero, the lambda answers
    // 1 without reading the adapter's configured profiles again.
    return orsa_rebuild_instances(configured, "Port", [controller](u32 purged) {
        return purged != 0 ? 1 : ORSA_get_configured_profiles(controller);
    });
}

/* The three ARI properties share one read. */
u32 ari_property(HmNode *property, char *value)
{
    // All three ARI properties sit in one group, with the controller two levels above it. A single
    // ioctl fills all three, so reading any one of them refreshes the other two.
    if (property == nullptr || property->parent == nullptr)
        return 1;
    HmNode *group = property->parent;
    // In a VM, "N/A" is stored in the group and the read is refused before the adapter is asked.
    if (vm_flag) {
        set_prop_val(group, property->name, "%s", "N/A");
        return orsa_refuse_in_vf(value);
    }
    HmNode *pm = group->parent;
    HmNode *ks = pm != nullptr ? pm->parent : nullptr;
    if (ks == nullptr)
        return 1;
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE)
        return 1;
    if (no_profiles(gen))
        return orsa_store_and_answer(property, value, "N/A");
    Address a;
    if (!address_of(ks, property, &a))
        return 1;
    AriSettings ari = {};
    u32 rc = ioctl_get_ari_settings(a.at, &ari, a.domain, a.phba_port);
    // An adapter that does not know the command has no ARI settings to show; that is not a
    // failure.
    if (rc == ORSA_STATUS_CMD_UNKNOWN)
        return orsa_store_and_answer(property, value, "N/A");
    if (rc != 0)
        return fail_text(ORSA_STATUS_ARI_FAILED, kAriFailed);
    // MaxFunctionNumber shows next_max_pf_id and IPLMaxFunctionNumber shows max_pf_id. The store
    // results are ORed, so a single failed store reaches orsa_answer as nonzero.
    rc = set_prop_val(group, "MaxFunctionNumber", "%d", ari.next_max_pf_id);
    rc |= set_prop_val(group, "IPLMaxFunctionNumber", "%d", ari.max_pf_id);
    rc |= set_prop_val(group, "SettableMaxFunctionNumber", "%s", (ari.flags & ORSA_CONFIG_ID_DEFAULT) != 0 ? "Yes" : "No");
    return orsa_answer(property, value, rc);
}

/* The two link configuration writes: an id, or the factory one. */
u32 set_link_config_now(HmNode *group, HmNode *action, const u8 *id)
{
    if (vm_flag)
        return orsa_fail_with(ORSA_STATUS_VF_REFUSED);
    HmNode *ks = group != nullptr ? group->parent : nullptr;
    if (action == nullptr || ks == nullptr)
        return 1;
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE)
        return 1;
    if (no_profiles(gen))
        return fail_text(ORSA_STATUS_LINK_CONFIG_UNSUPPORTED,
                         "Setting factory Link configuration settings is not supported on this adapter.");
    Address a;
    if (!address_of(ks, action, &a))
        return 1;
    // Exactly one of the two fields is set: the id for SetLinkConfigID, or the default flag for
    // the factory action (id null).
    ConfigIdWrite w = {};
    if (id != nullptr)
        w.id = *id;
    else
        w.flags = ORSA_CONFIG_ID_DEFAULT;
    if (ioctl_set_link_reconfig(a.at, &w, a.domain, a.phba_port) != 0)
        return fail_text(ORSA_STATUS_LINK_CONFIG_FAILED,
                         "Failed to set Link Reconfiguration settings. Please check orsa2d.log file for more "
                         "information.");
    // The rebuild follows the write. A missing ConfiguredProfile answers 1 even though the adapter
    // already took the new link configuration.
    HmNode *pm = internal_get_node(ks, "ProfileManagement", HM_KIND_GROUP);
    HmNode *cp = pm != nullptr ? internal_get_node(pm, "ConfiguredProfile", HM_KIND_GROUP) : nullptr;
    if (cp == nullptr)
        return 1;
    return rebuild_configured(cp, ks);
}

/* An allocation that failed on the way answers 16: the adapter was not
 * written, or the tree keeps what it showed. */
u32 set_link_config(HmNode *group, HmNode *action, const u8 *id)
{
    return orsa_memory_first([&] { return set_link_config_now(group, action, id); });
}

const char *param_text(HmValueSlot *params, u32 i)
{
    // Null params read as an empty string: the parsers then reject it, and set_max_function_number
    // takes it to mean the default flag.
    return params != nullptr ? (const char *)params[i] : "";
}

}  // namespace

/* ---- ARI properties ---- */

u32 handle_MaxFunctionNumber(HmNode *property, char *value, u32)
{
    return ari_property(property, value);
}

u32 handle_IPLMaxFunctionNumber(HmNode *property, char *value, u32)
{
    return ari_property(property, value);
}

u32 handle_SettableMaxFunctionNumber(HmNode *property, char *value, u32)
{
    return ari_property(property, value);
}

u32 handle_ConfiguredLinkConfigID(HmNode *property, char *value, u32)
{
    HmNode *group = property != nullptr ? property->parent : nullptr;
    HmNode *ks = group != nullptr ? group->parent : nullptr;
    if (ks == nullptr)
        return 1;
    if (no_profiles(get_ks_type(ks)))
        return orsa_store_and_answer(property, value, "N/A");
    // A failed detail read answers 1; otherwise orsa_answer gives the result with rc 0 for the
    // property.
    if (ORSA_get_link_reconfig_details(ks, 1) != 0)
        return 1;
    return orsa_answer(property, value, 0);
}

/* ---- actions ---- */

static u32 set_max_function_number(HmNode *group, HmNode *action, HmValueSlot *params)
{
    if (group == nullptr || action == nullptr)
        return 1;
    if (vm_flag)
        return orsa_fail_with(ORSA_STATUS_VF_REFUSED);
    HmNode *pm = group->parent;
    HmNode *ks = pm != nullptr ? pm->parent : nullptr;
    if (ks == nullptr)
        return 1;
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE || no_profiles(gen))
        return 1;
    // What the client saw last; a change is not offered before it was read.
    HmNode *settable = internal_get_node(group, "SettableMaxFunctionNumber", HM_KIND_PROPERTY);
    if (settable == nullptr || strcasecmp(HM_PROPERTY(settable)->value, "No") == 0)
        return fail_text(ORSA_STATUS_ARI_NOT_SETTABLE,
                         "Failed to SetMaxFunctionNumber. Because this comamnd is not supported on this adapter.");
    const char *given = param_text(params, 0);
    ConfigIdWrite w = {};
    // An empty parameter sends the default flag instead of an id. A given value must parse and be
    // exactly 7 or 15: "15" sends id 15, while "8" or "0x7" fail with Invalid Value.
    if (given[0] != '\0') {
        u32 n = 0;
        if (!profile_props::parse_decimal(given, 0, 255, &n) || (n != 7 && n != 15))
            return fail_text(ORSA_STATUS_PROFILE_INVALID_VALUE, "Invalid Value.");
        w.id = (u8)n;
    } else {
        w.flags = ORSA_CONFIG_ID_DEFAULT;
    }
    Address a;
    if (!address_of(ks, action, &a))
        return 1;
    if (ioctl_set_ari_settings(a.at, &w, a.domain, a.phba_port) != 0)
        return fail_text(ORSA_STATUS_ARI_FAILED, kAriFailed);
    // Only an allocation failure keeps its own code (16) so the wrapper can report it; every other
    // rebuild failure becomes 1.
    if (u32 rc = rebuild_configured(group, ks); rc != 0)
        return rc == ORSA_STATUS_NO_MEMORY ? rc : 1;
    // On success the outcome is reported only through the PROFILE_CONFIGURED status; the result
    // stays 0.
    orsa_set_status(ORSA_STATUS_PROFILE_CONFIGURED);
    return 0;
}

static u32 set_profile_id(HmNode *group, HmNode *action, HmValueSlot *params)
{
    HmNode *ks = group != nullptr ? group->parent : nullptr;
    if (ks == nullptr || action == nullptr)
        return 1;
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE || no_profiles(gen))
        return 1;
    HmNode *cp = internal_get_node(group, "ConfiguredProfile", HM_KIND_GROUP);
    if (cp == nullptr)
        return 1;
    // Only one byte carries the id: 256 would reach the adapter as 0.
    u32 id = 0;
    // Null or empty params also fail here, with the same out-of-range text.
    if (!profile_props::parse_decimal(param_text(params, 0), 1, 255, &id)) {
        orsa_set_last_status(ORSA_STATUS_OUT_OF_RANGE, "ProfileId: Value out of range. Valid range is from 1 to 255.");
        return 1;
    }
    Address a;
    if (!address_of(ks, action, &a))
        return 1;
    ConfigIdWrite w = {};
    w.id = (u8)id;
    if (ioctl_set_active_profile(a.at, &w, a.domain, a.phba_port) != 0)
        return fail_text(ORSA_STATUS_SET_ACTIVE_PROFILE_FAILED,
                         "Failed to set active profile. Please check orsa2d.log file for more information.");
    if (u32 rc = rebuild_configured(cp, ks); rc != 0)
        return rc == ORSA_STATUS_NO_MEMORY ? rc : 1;
    orsa_set_status(ORSA_STATUS_PROFILE_CONFIGURED);
    return 0;
}

u32 do_SetLinkConfigID(HmNode *group, HmNode *action, HmValueSlot *params)
{
    u32 id = 0;
    // Unlike ProfileId, 0 is a valid link configuration id here; empty or null params fail with
    // OUT_OF_RANGE before anything is sent.
    if (!profile_props::parse_decimal(param_text(params, 0), 0, 255, &id))
        return orsa_fail_with(ORSA_STATUS_OUT_OF_RANGE);
    const u8 byte = (u8)id;
    // The id travels by pointer because a null pointer selects the factory configuration in
    // set_link_config_now.
    return set_link_config(group, action, &byte);
}

u32 do_SetLinkConfigFactoryDefaults(HmNode *group, HmNode *action, HmValueSlot *)
{
    return set_link_config(group, action, nullptr);
}

static u32 set_factory_defaults(HmNode *group, HmNode *action, HmValueSlot *)
{
    HmNode *ks = group != nullptr ? group->parent : nullptr;
    if (ks == nullptr || action == nullptr)
        return 1;
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE || no_profiles(gen))
        return 1;
    // The VM check comes after the generation checks, so an unreadable or profile-less adapter
    // answers 1 even in a VM.
    if (vm_flag)
        return orsa_fail_with(ORSA_STATUS_VF_REFUSED);
    Address a;
    if (!address_of(ks, action, &a))
        return 1;
    // Only the Veskarn generation takes the factory profile default; every other generation that
    // has profiles is refused here.
    if (gen != ORSA_ASIC_VESKARN)
        return fail_text(ORSA_STATUS_FACTORY_PROFILE_UNSUPPORTED,
                         "Setting factory profile default settings is not supported on this adapter.");
    ConfigIdWrite w = {};
    w.flags = ORSA_CONFIG_ID_DEFAULT;
    if (ioctl_set_active_profile(a.at, &w, a.domain, a.phba_port) != 0)
        return fail_text(ORSA_STATUS_SET_ACTIVE_PROFILE_FAILED,
                         "Failed to set active profile. Please check orsa2d.log file for more information.");
    HmNode *cp = internal_get_node(group, "ConfiguredProfile", HM_KIND_GROUP);
    if (cp == nullptr)
        return 1;
    // The active profile is already switched at this point, so the ports are rebuilt before the
    // MAC and ROM steps.
    if (u32 rc = rebuild_configured(cp, ks); rc != 0)
        return rc == ORSA_STATUS_NO_MEMORY ? rc : 1;
    // The server maker's own systems keep their flash configuration: the
    // check answers 0 for a subsystem id in its table.
    if (ORSA_DetermineIfDellSystem(ks) == 0)
        return 0;
    // The virtual MAC restore result is only logged; the erase runs whatever it answers.
    u32 restored = ORSA_reset_virt_mac(ks, 0);
    pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_DEBUG, "%s: virtual MAC restore answered %u\n", __func__, (unsigned)restored);
    u8 payload[20];
    profile_props::factory_erase_payload(payload);
    u32 rc = ioctl_erase_ROM(a.at, payload, a.domain, a.phba_port);
    pdebug(ORSA_LOG_CAT_OTHER, rc == 0 ? ORSA_LOG_DEBUG : ORSA_LOG_ERROR, "%s:status = %d\n", __func__, (int)rc);
    // "Done, takes effect at the next reset" is the erase carried out.
    if (rc == 0 || rc == ORSA_STATUS_NEEDS_REBOOT)
        return 0;
    // Any other erase status is returned as it came, not collapsed to 1.
    return rc;
}

// Each action runs under orsa_memory_first, so a failure caused by an allocation on the way
// answers 16 instead of the inner result.
u32 do_SetMaxFunctionNumber(HmNode *group, HmNode *action, HmValueSlot *params)
{
    return orsa_memory_first([&] { return set_max_function_number(group, action, params); });
}

u32 do_SetProfileId(HmNode *group, HmNode *action, HmValueSlot *params)
{
    return orsa_memory_first([&] { return set_profile_id(group, action, params); });
}

u32 do_SetFactoryDefaults(HmNode *group, HmNode *action, HmValueSlot *params)
{
    return orsa_memory_first([&] { return set_factory_defaults(group, action, params); });
}
