/* Multichannel ports: channels, channel properties and QoS, the adapter's
 * multichannel mode, the staged configured-profile choices and the port's
 * interface type. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "config/cfg_multichannel.h"
#include "config/cfg_personality.h"

#include "backend/orsa_handler_util.h"
#include "backend/orsa_identity.h"
#include "backend/orsa_ioctl_wrappers.h"
#include "backend/orsa_propertyutil.h"
#include "iscsi/iscsi_persist.h"
#include "schema/builders.h"
#include "tree/hm_engine.h"
#include "tree/hm_log.h"
#include "tree/hm_lookup.h"

/* ---- pure helpers ---- */

bool orsa_list_has_entry(const char *list, const char *item)
{
    // A null list, a null item or an empty item gives false. The list is split only at commas,
    // with no trimming of spaces, and each entry is compared case-insensitively.
    if (list == nullptr || item == nullptr || item[0] == '\0')
        return false;
    size_t n = strlen(item);
    for (const char *p = list; p != nullptr && *p != '\0';) {
        const char *comma = strchr(p, ',');
        // Each pass measures one entry, up to the next comma or the end of the text. With list
        // "UMC,NPAR" and item "npar", the first entry has length 3 against n = 4 and is skipped;
        // the second has length 4 and matches.
        size_t len = comma != nullptr ? (size_t)(comma - p) : strlen(p);
        // The length check comes first, so item "UM" does not match the entry "UMC" by prefix.
        if (len == n && strncasecmp(p, item, n) == 0)
            return true;
        // After the last entry p becomes null and the loop ends. A trailing comma leaves p on the
        // terminator, which also ends it.
        p = comma != nullptr ? comma + 1 : nullptr;
    }
    return false;
}

// Names each capability bit that is set, joined by commas. vNIC2 (0x20) comes first; UMC (0x1) is
// named only when vNIC2 is absent; the table entries follow. No known bit gives "N/A". For
// example, bits 0x29 give "vNIC2,NPAR": 0x1 is set too but is dropped because vNIC2 is present.
void orsa_mc_types_text(u32 bits, char out[HM_VALUE_SIZE])
{
    static const struct {
        u32 bit;
        const char *text;
    } kTypes[] = {{0x8, "NPAR"}, {0x10, "vNIC1"}, {0x40, "UFP"}, {0x200, "HPUMC"}, {0x400, "HPFlex"}, {0x80, "HPFlexQBG"}};
    out[0] = '\0';
    // vNIC2 and UMC exclude each other; an adapter offering vNIC2 shows it alone.
    if (bits & 0x20)
        orsa_strlcpy(out, "vNIC2", HM_VALUE_SIZE);
    else if (bits & 0x1)
        orsa_strlcpy(out, "UMC", HM_VALUE_SIZE);
    for (const auto &t : kTypes) {
        if ((bits & t.bit) == 0)
            continue;
        // The strncat bounds leave room for the terminator, so a long list is cut short at
        // HM_VALUE_SIZE instead of running past out.
        if (out[0] != '\0')
            strncat(out, ",", HM_VALUE_SIZE - strlen(out) - 1);
        strncat(out, t.text, HM_VALUE_SIZE - strlen(out) - 1);
    }
    if (out[0] == '\0')
        orsa_strlcpy(out, "N/A", HM_VALUE_SIZE);
}

namespace {

/* Where the channel fields of a function record lie. */
struct ChannelFields {
    // The record type this layout describes, as fields_of hands it out.
    u8 type;
    size_t disabled; /* byte whose bit 1 is the logical link disabled flag */
    // Offset of the six MAC bytes that ORSA_initialize_channels prints.
    size_t mac;
    size_t min, max; /* u32 bandwidth shares in percent */
};

// One layout per record type, in field order type, disabled, mac, min, max. The three types use
// the same fields at different offsets.
const ChannelFields kNic = {ORSA_RES_NIC_FUNCTION, 45, 10, 48, 52};
const ChannelFields kIscsi = {ORSA_RES_ISCSI_FUNCTION, 33, 14, 36, 40};
const ChannelFields kFcoe = {ORSA_RES_FCOE_FUNCTION, 53, 40, 56, 60};

// Gives the layout for a record type, or null for any other type, RoCE included. Callers take null
// as "no record", so channels of such types are never read or written through a record.
const ChannelFields *fields_of(u32 type)
{
    switch (type) {
    case ORSA_RES_NIC_FUNCTION:
        return &kNic;
    case ORSA_RES_ISCSI_FUNCTION:
        return &kIscsi;
    case ORSA_RES_FCOE_FUNCTION:
        return &kFcoe;
    default:
        return nullptr;
    }
}

/* The record type of a channel's Type text; 0 for another text. */
u32 record_type_of(const char *type)
{
    // "NIC+RoCE" channels use the NIC record, because ORSA_initialize_channels only retypes an
    // existing NIC channel when a RoCE record shares its function.
    if (strcmp(type, "NIC") == 0 || strcmp(type, "NIC+RoCE") == 0)
        return ORSA_RES_NIC_FUNCTION;
    if (strcmp(type, "iSCSI") == 0)
        return ORSA_RES_ISCSI_FUNCTION;
    if (strcmp(type, "FCOE") == 0)
        return ORSA_RES_FCOE_FUNCTION;
    // 0 matches no layout in fields_of, so the channel's record is treated as absent.
    return 0;
}

// Writes little-endian, low byte first: 0x1234 is stored as 0x34 then 0x12. Only the low 16 bits
// of v are kept.
void wr16(u8 *p, u32 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}

void wr32(u8 *p, u32 v)
{
    // The same order over four bytes: byte i holds bits 8*i to 8*i+7.
    for (int i = 0; i < 4; i++)
        p[i] = (u8)(v >> (8 * i));
}

bool same(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}

/* The read-back text of a port record's mc_type; none leaves the property. */
const char *read_back_text(u32 code)
{
    // Codes 0, 1 and 3 all read back as "N/A". Any code not listed returns null, and
    // handle_ChannelManagement_details then leaves the property as it was.
    switch (code) {
    case 0:
    case 1:
    case 3:
        return "N/A";
    case 2:
        return "UMC";
    case 4:
        return "vNIC1";
    case 5:
        return "NPAR";
    case 6:
        return "UFP";
    case 7:
        return "vNIC2";
    default:
        return nullptr;
    }
}

/* The mc_type code ConfigureChannelManagement writes for a ChannelType. */
u8 mc_code_of(const char *type)
{
    // Codes are matched case-insensitively, and unknown text gives 0. HPFlex and HPFlexQBG have no
    // entry here, unlike orsa_mc_type_code.
    static const struct {
        const char *text;
        u8 code;
    } kCodes[] = {{"UMC", 2}, {"vNIC1", 4}, {"vNIC2", 7}, {"NPAR", 5}, {"UFP", 6}, {"HPUMC", 10}};
    for (const auto &c : kCodes)
        if (strcasecmp(type, c.text) == 0)
            return c.code;
    return 0;
}

/* Where an adapter-wide command goes: the controller's first physical HBA. */

const char *cached_value(HmNode *group, const char *name)
{
    // Reads a property's stored value without going through its handler. Gives null when the
    // group, the property node or its body is missing.
    HmNode *p = group != nullptr ? internal_get_node(group, name, HM_KIND_PROPERTY) : nullptr;
    return p != nullptr && p->body != nullptr ? HM_PROPERTY(p)->value : nullptr;
}

/* The first record of a type whose "0x%x" function number is function. */
const u8 *record_by_text(const ProfileConfig *profile, u32 type, const char *function)
{
    // Matches on the "0x%x" text of the record's function, case-insensitively: "0X1F" matches
    // function 0x1f, but "0x01" does not match function 1.
    OrsaProfileWalk w;
    orsa_profile_walk_begin(&w, profile);
    while (const u8 *rec = orsa_profile_walk_next_of(&w, (u8)type)) {
        char text[16];
        snprintf(text, sizeof text, "0x%x", orsa_res_pf(rec));
        if (strcasecmp(text, function) == 0)
            return rec;
    }
    return nullptr;
}

// The same search as record_by_text, comparing the function number itself.
const u8 *record_by_number(const ProfileConfig *profile, u32 type, u32 pf)
{
    OrsaProfileWalk w;
    orsa_profile_walk_begin(&w, profile);
    while (const u8 *rec = orsa_profile_walk_next_of(&w, (u8)type))
        if (orsa_res_pf(rec) == pf)
            return rec;
    return nullptr;
}

/* Firmware function capabilities bit 6: the adapter runs no multichannel.
 * A refused read counts as multichannel shown; one that ran out of memory
 * sets *short_of_memory, so that the caller fails rather than guess. */
bool mc_hidden_by_fw(HmNode *ks, bool *short_of_memory)
{
    *short_of_memory = false;
    OrsaWhere a;
    // Without a controller location the answer is "shown", and short_of_memory stays false.
    if (!orsa_controller_where(ks, &a))
        return false;
    u8 config[156] = {};
    // The failure counter is read before the ioctl, so any allocation that fails during the read
    // can be told apart from a plain refusal.
    const u32 failures = orsa_dmalloc_failures;
    if (ioctl_get_fw_config(a.at, config, a.domain, a.phba_port) != 0) {
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s: firmware configuration read failed\n", __func__);
        *short_of_memory = orsa_dmalloc_failures != failures;
        return false;
    }
    // Reads the capability word at offset 120 of the 156-byte reply and tests bit 0x40.
    return (orsa_rd32(config + 120) & 0x40u) != 0;
}

/* The multichannel state of a channel's port as the channel handlers take it. */
struct McState {
    // Every field starts empty. mc_state fills only the fields that a given StateUse needs.
    char current[HM_VALUE_SIZE] = "";
    char configured[HM_VALUE_SIZE] = "";
    char reboot[HM_VALUE_SIZE] = "";
};

HmNode *port_group_of_channel(HmNode *channel)
{
    // A channel sits under ChannelManagement, which sits under its port group. A missing level
    // gives null.
    HmNode *cm = channel != nullptr ? channel->parent : nullptr;
    return cm != nullptr ? cm->parent : nullptr;
}

// Selects which McState fields mc_state fills on KS3. LinkState skips configured, and Qos skips
// reboot.
enum class StateUse { Channel, LinkState, Qos };

u32 mc_state(HmNode *channel, StateUse use, McState *s)
{
    // KS3 reads the controller-wide ChannelManagement group. Veskarn reads the port's entries in
    // the profile groups. An unreadable generation fails. All other generations report "N/A" for
    // current and configured and leave reboot empty.
    HmNode *ks = orsa_controller_of(channel);
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_KS3) {
        HmNode *cm = internal_get_node(ks, "ChannelManagement", HM_KIND_GROUP);
        if (cm == nullptr || internal_get_property(cm, "CurrentManagementType", s->current) != 0)
            return 1;
        if (use != StateUse::LinkState && internal_get_property(cm, "ConfiguredManagementType", s->configured) != 0)
            return 1;
        // On KS3 the reboot text is always "No", except for Qos, which leaves it empty.
        if (use != StateUse::Qos)
            orsa_strlcpy(s->reboot, "No", HM_VALUE_SIZE);
        return 0;
    }
    if (gen == ORSA_ASIC_VESKARN)
        return ORSA_get_vkh_mc_type(ks, port_group_of_channel(channel), s->current, s->configured, s->reboot);
    if (gen == ORSA_ASIC_UNREADABLE)
        return 1;
    // The other generations run no multichannel: their channels take no
    // writes, as with multichannel switched off.
    orsa_strlcpy(s->current, "N/A", HM_VALUE_SIZE);
    orsa_strlcpy(s->configured, "N/A", HM_VALUE_SIZE);
    return 0;
}

bool is_na_or_none(const char *t)
{
    return same(t, "N/A") || same(t, "None");
}

/* A read of a channel property from the profile config_type names. */
u32 channel_get(HmNode *property, char *value, u32 config_type)
{
    // The property's parent is the channel. The profile is freed before the answer, whatever
    // ORSA_get_mchannel_params returned.
    HmNode *channel = property->parent;
    ProfileConfig *profile = ORSA_get_profile(orsa_controller_of(channel), config_type, 0, 0);
    if (profile == nullptr)
        return 1;
    u32 rc = ORSA_get_mchannel_params(channel, property, profile);
    orsa_dfree(profile);
    return orsa_answer(property, value, rc);
}

/* The common part of a channel write or QoS request: the copied record with
 * its function, type, length and the change flags of byte 3. */
void stamp_record(u8 *r, const u8 *source, u32 type, u32 pf, const char *current, const char *reboot)
{
    // Copies the source record, then stamps the type and length. The function number is split: the
    // low 8 bits go to byte 6, and bits 8–9 go to the two low bits of byte 7, keeping that byte's
    // other bits. For pf 0x105, byte 6 becomes 0x05 and the low bits of byte 7 become 01.
    memcpy(r, source, ORSA_RES_DESC_LEN);
    r[6] = (u8)pf;
    r[7] = (u8)((r[7] & ~3u) | ((pf >> 8) & 3u));
    r[0] = (u8)type;
    r[1] = ORSA_RES_DESC_LEN;
    // Bits 0x82 of byte 3 are always cleared. Bit 0x40 is set only while a multichannel mode is
    // current and reboot is not "Yes".
    r[3] &= (u8)~0x82u;
    if (is_na_or_none(current) || same(reboot, "Yes"))
        r[3] &= (u8)~0x40u;
    else
        r[3] |= 0x40u;
}

/* The NIC record fields the adapter is to leave as they are. */
void keep_nic_fields(u8 *r, u32 phba_port)
{
    // Sets the top nibble of byte 47. Byte 44 takes the HBA port number in its low six bits and
    // keeps its top two bits. Each listed 16-bit field is filled with all ones.
    r[47] |= 0xF0u;
    r[44] = (u8)((r[44] & 0xC0u) | (phba_port & 0x3Fu));
    static const size_t kKeep[] = {8, 18, 20, 28, 32, 38, 60, 62};
    for (size_t off : kKeep)
        wr16(r + off, 0xFFFF);
}

void set_disabled(u8 *r, size_t at, bool disabled)
{
    // Bit 0x02 of the byte is the same bit that ORSA_initialize_channels and
    // ORSA_get_mchannel_params read as "Disabled".
    if (disabled)
        r[at] |= 0x02u;
    else
        r[at] &= (u8)~0x02u;
}

// The whole text must be a number in the given base: a null or empty text, or trailing characters,
// give false. Because of the cast, only the low 32 bits of the strtoul result are kept.
bool parse_number(const char *text, int base, u32 *out)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, base);
    if (end == text || *end != '\0')
        return false;
    *out = (u32)v;
    return true;
}

/* Rebuilds the channels of one port group. */
u32 rebuild_channels(HmNode *port_group)
{
    // PortNumber must parse as decimal. The old Channel nodes are purged before the reread, so a
    // rebuild never doubles them.
    char text[HM_VALUE_SIZE] = "";
    u32 port = 0;
    if (internal_get_property(port_group, "PortNumber", text) != 0 || !parse_number(text, 10, &port))
        return 1;
    HmNode *cm = internal_get_node(port_group, "ChannelManagement", HM_KIND_GROUP);
    if (cm != nullptr)
        purge_nodes_within(cm, "Channel");
    return ORSA_get_multi_channels_info(port, port_group);
}

}  // namespace

/* ---- channels ---- */

u32 ORSA_rebuild_channels(HmNode *cm, u32 port, HmNode *port_group)
{
    // The callback ignores its instance argument. Each run reads the whole port's channels through
    // ORSA_get_multi_channels_info.
    return orsa_rebuild_instances(cm, "Channel", [&](u32) { return ORSA_get_multi_channels_info(port, port_group); });
}

u32 ORSA_keep_channels(HmNode *controller, OrsaChannelKeep *keep)
{
    // Covers at most ORSA_MC_SAVE_PORTS ports. A port without ChannelManagement is skipped and
    // takes no slot.
    keep->count = 0;
    for (HmNode *p = get_first_instance(controller, "PortDiscoveryAndConfiguration");
         p != nullptr && keep->count < ORSA_MC_SAVE_PORTS; p = hm_next_instance(p)) {
        HmNode *cm = internal_get_node(p, "ChannelManagement", HM_KIND_GROUP);
        if (cm == nullptr)
            continue;
        if (orsa_keep_take(&keep->ports[keep->count], cm, "Channel") != 0) {
            // If any take fails, every slot already taken is dropped in reverse order and count
            // returns to 0, so the caller holds nothing on failure.
            while (keep->count > 0)
                orsa_keep_drop(&keep->ports[--keep->count]);
            return ORSA_STATUS_NO_MEMORY;
        }
        keep->count++;
    }
    return 0;
}

void ORSA_drop_channel_keep(OrsaChannelKeep *keep)
{
    // Drops in reverse order and leaves count at 0, so a second call does nothing.
    while (keep->count > 0)
        orsa_keep_drop(&keep->ports[--keep->count]);
}

u32 ORSA_end_channel_keep(OrsaChannelKeep *keep, u32 rc)
{
    bool short_of_memory = false;
    // Once one port reports short, the || stops asking the others.
    for (u32 i = 0; i < keep->count; i++)
        short_of_memory = short_of_memory || orsa_keep_ran_short(&keep->ports[i]);
    // Either every kept port is restored or every one is dropped. A single port that ran short
    // puts all ports back as they were.
    for (u32 i = 0; i < keep->count; i++) {
        if (short_of_memory)
            orsa_keep_restore(&keep->ports[i]);
        else
            orsa_keep_drop(&keep->ports[i]);
    }
    keep->count = 0;
    // The status is NO_MEMORY when anything ran short; otherwise it is the caller's rc, passed
    // through unchanged.
    return short_of_memory ? orsa_set_status(ORSA_STATUS_NO_MEMORY) : rc;
}

u32 group_Kalderstone_PortDiscoveryAndConfiguration_ChannelManagement(HmNode *group)
{
    // The group's parent is the port group, whose PortNumber must parse as decimal.
    HmNode *port_group = group != nullptr ? group->parent : nullptr;
    char text[HM_VALUE_SIZE] = "";
    u32 port = 0;
    if (port_group == nullptr || internal_get_property(port_group, "PortNumber", text) != 0 ||
        !parse_number(text, 10, &port))
        return 1;
    // A failed read leaves the port without channels until the next refresh;
    // one cut short by a failed allocation leaves them as they were (16).
    u32 rc = ORSA_rebuild_channels(group, port, port_group);
    // Any result other than NO_MEMORY is answered as 0.
    return rc == ORSA_STATUS_NO_MEMORY ? rc : 0;
}

u32 ORSA_initialize_channels(u32 type, const char *function, HmNode *cm, const u8 *rec)
{
    if (function == nullptr || cm == nullptr)
        return 1;
    // A RoCE record creates no channel. It only retypes the first NIC channel with the same
    // function to "NIC+RoCE". If that NIC channel does not exist yet, nothing changes.
    if (type == ORSA_RES_ROCE_FUNCTION) {
        for (HmNode *ch = get_first_instance(cm, "Channel"); ch != nullptr;) {
            HmInstanceInfo *info = hm_instance_info(ch);
            // A missing instance record, or one with a negative number, ends the walk.
            if (info == nullptr || info->number < 0)
                break;
            const char *t = cached_value(ch, "Type");
            const char *fn = cached_value(ch, "FunctionNumber");
            if (t != nullptr && fn != nullptr && same(t, "NIC") && strcasecmp(fn, function) == 0)
                return set_prop_val(ch, "Type", "NIC+RoCE") != 0 ? 1 : 0;
            ch = info->next_instance;
        }
        return 0;
    }
    // Every other type creates a channel and sets its FunctionNumber. When the type has no layout
    // or rec is null, the other properties stay unset and the call still succeeds.
    HmNode *ch = initialize_Channel(cm, nullptr, nullptr, nullptr);
    if (ch == nullptr) {
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "Failed to initialize Channel group.\n");
        return 1;
    }
    set_prop_val(ch, "FunctionNumber", "%s", function);
    const ChannelFields *f = fields_of(type);
    if (f == nullptr || rec == nullptr)
        return 0;
    set_prop_val(ch, "Type", "%s", type == ORSA_RES_NIC_FUNCTION ? "NIC" : type == ORSA_RES_ISCSI_FUNCTION ? "iSCSI" : "FCOE");
    set_prop_val(ch, "LogicalLinkState", "%s", (rec[f->disabled] & 0x02u) != 0 ? "Disabled" : "Enabled");
    const u8 *m = rec + f->mac;
    // Prints the six MAC bytes as lowercase hex pairs joined by dashes.
    set_prop_val(ch, "MACAddress", "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    if (type == ORSA_RES_NIC_FUNCTION)
        set_prop_val(ch, "LPVID", "%u", (unsigned)orsa_rd16(rec + 36));
    else
        set_prop_val(ch, "LPVID", "N/A");
    set_prop_val(ch, "MinBandWidth", "%u", (unsigned)orsa_rd32(rec + f->min));
    set_prop_val(ch, "MaxBandWidth", "%u", (unsigned)orsa_rd32(rec + f->max));
    return 0;
}

u32 ORSA_get_multi_channels_info(u32 port, HmNode *port_group)
{
    HmNode *ks = orsa_controller_of(port_group);
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE)
        return 1;
    // Pivard gets no channels and no error.
    if (gen == ORSA_ASIC_PIVARD)
        return 0;
    HmNode *cm = internal_get_node(port_group, "ChannelManagement", HM_KIND_GROUP);
    // Needs both the port's ChannelManagement group and a first physical HBA on the controller.
    if (cm == nullptr || orsa_first_phba(ks) == nullptr)
        return 1;
    ProfileConfig *profile = ORSA_get_profile(ks, ORSA_CFG_CONFIGURED, 0, 0);
    if (profile == nullptr)
        return orsa_set_status(ORSA_STATUS_PROFILE_CONFIG_FAILED);
    u32 rc = 0;
    u8 pf_state = 0;
    i32 link = -1;
    OrsaProfileWalk w;
    orsa_profile_walk_begin(&w, profile);
    while (const u8 *rec = orsa_profile_walk_next(&w)) {
        u8 type = rec[0];
        if (type == ORSA_RES_PCIE_FUNCTION) {
            // A PCIe function record sets pf_state from its byte 13. The function records after it
            // count only while that byte is 1.
            pf_state = rec[13];
            continue;
        }
        if (pf_state != 1)
            continue;
        // link keeps the port of the last NIC, iSCSI or FCoE record. A following RoCE record is
        // matched with that port, not with one of its own.
        if (type >= ORSA_RES_NIC_FUNCTION && type <= ORSA_RES_FCOE_FUNCTION)
            link = orsa_res_port(rec);
        else if (type != ORSA_RES_ROCE_FUNCTION)
            continue;
        // Hidden records and records of other ports are skipped.
        if (orsa_res_hidden(rec) || link != (i32)port)
            continue;
        char function[16];
        snprintf(function, sizeof function, "0x%x", orsa_res_pf(rec));
        // The first failing channel stops the walk. The profile is still freed, and channels
        // already made stay.
        rc = ORSA_initialize_channels(type, function, cm, rec);
        if (rc != 0)
            break;
    }
    orsa_dfree(profile);
    return rc;
}

u32 ORSA_get_mchannel_params(HmNode *channel, HmNode *property, const ProfileConfig *profile)
{
    if (channel == nullptr || property == nullptr || profile == nullptr)
        return 1;
    // The stored Type and FunctionNumber find the record. If the record is missing, or the type
    // has no layout, the answer is 0 and the property keeps its value.
    const char *type = cached_value(channel, "Type");
    const char *fn = cached_value(channel, "FunctionNumber");
    if (type == nullptr || fn == nullptr)
        return 1;
    u32 rtype = record_type_of(type);
    const ChannelFields *f = fields_of(rtype);
    const u8 *rec = f != nullptr ? record_by_text(profile, rtype, fn) : nullptr;
    if (rec == nullptr)
        return 0;
    const char *name = property->name;
    if (same(name, "LogicalLinkState"))
        return set_prop_val(channel, name, "%s", (rec[f->disabled] & 0x02u) != 0 ? "Disabled" : "Enabled");
    if (same(name, "LPVID") || same(name, "OuterVLANID")) {
        if (rtype != ORSA_RES_NIC_FUNCTION)
            return set_prop_val(channel, name, "N/A");
        // OuterVLANID is 12 bits: byte 46 gives the low 8 and the low nibble of byte 47 gives the
        // high 4. With byte 46 = 0x34 and byte 47 = 0xF2 the value is 0x234, shown as 564.
        u32 v = same(name, "LPVID") ? orsa_rd16(rec + 36) : (u32)rec[46] + (u32)(rec[47] & 15u) * 256u;
        return set_prop_val(channel, name, "%u", (unsigned)v);
    }
    if (same(name, "MinBandWidth"))
        return set_prop_val(channel, name, "%u", (unsigned)orsa_rd32(rec + f->min));
    if (same(name, "MaxBandWidth"))
        return set_prop_val(channel, name, "%u", (unsigned)orsa_rd32(rec + f->max));
    // Any other property name is left unchanged, with a 0 answer.
    return 0;
}

u32 ORSA_set_mchannel_params(HmNode *ks, HmNode *channel, HmNode *property, const char *value,
                             const char *current, const char *reboot)
{
    if (ks == nullptr || channel == nullptr || property == nullptr || value == nullptr)
        return 1;
    char fn[HM_VALUE_SIZE], type[HM_VALUE_SIZE], min[HM_VALUE_SIZE], max[HM_VALUE_SIZE];
    // The stored bandwidths are read only to decide, on an LPVID write, whether the link is
    // disabled.
    if (internal_get_property(channel, "FunctionNumber", fn) != 0 || internal_get_property(channel, "Type", type) != 0 ||
        internal_get_property(channel, "MinBandWidth", min) != 0 ||
        internal_get_property(channel, "MaxBandWidth", max) != 0)
        return 1;
    OrsaWhere a;
    if (!orsa_controller_where(ks, &a))
        return 1;
    // The channel's HBA port number is used both for the ioctl and in byte 44 of a NIC record.
    u32 phba_port = (u32)get_phba_port_number(channel);
    u32 rtype = record_type_of(type);
    bool lpvid = same(property->name, "LPVID");
    if (lpvid && rtype != ORSA_RES_NIC_FUNCTION)
        return orsa_fail_with(ORSA_STATUS_LPVID_STORAGE);
    u32 pf = 0;
    if (!parse_number(fn, 16, &pf))
        return 1;
    // With vNIC1 current the record comes from the active profile; otherwise it comes from the
    // configured one.
    ProfileConfig *profile = ORSA_get_profile(ks, same(current, "vNIC1") ? ORSA_CFG_ACTIVE : ORSA_CFG_CONFIGURED, 0, 0);
    if (profile == nullptr)
        return 1;
    const ChannelFields *f = fields_of(rtype);
    const u8 *rec = f != nullptr ? record_by_number(profile, rtype, pf) : nullptr;
    if (rec == nullptr) {
        // Without the function's record there is nothing to write back: a
        // made-up record would overwrite the function's configuration.
        orsa_dfree(profile);
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s: no record of function %s\n", __func__, fn);
        return orsa_fail_with(ORSA_STATUS_CHANNEL_PARAM_UNSUPPORTED);
    }
    u8 *request = (u8 *)orsa_dzalloc(ORSA_MC_REQUEST_SIZE);
    if (request == nullptr) {
        orsa_dfree(profile);
        return orsa_fail_with(ORSA_STATUS_NO_MEMORY);
    }
    // Byte 4 of the header is set to 1, and the single record follows ORSA_SET_PROFILE_HEAD.
    request[4] = 1;
    u8 *r = request + ORSA_SET_PROFILE_HEAD;
    stamp_record(r, rec, rtype, pf, current, reboot);
    // rec points into the profile, so the profile can only be freed once stamp_record has copied
    // the record.
    orsa_dfree(profile);
    // Both bandwidth shares are filled with all ones, so this write carries no QoS values.
    wr32(r + f->min, 0xFFFFFFFFu);
    wr32(r + f->max, 0xFFFFFFFFu);
    // Only the exact, case-sensitive text "Enabled" enables. Any other value disables.
    bool disable = !same(value, "Enabled");
    if (rtype == ORSA_RES_NIC_FUNCTION) {
        keep_nic_fields(r, phba_port);
        r[2] |= 0x80u;
        r[3] |= 0x04u;
        if (lpvid) {
            u32 v = 0;
            parse_number(value, 10, &v);
            wr16(r + 36, v);
            // An LPVID write marks the link disabled only when both stored bandwidths are exactly
            // "0".
            set_disabled(r, f->disabled, same(min, "0") && same(max, "0"));
        } else {
            // The function keeps its LPVID.
            u32 v = 0;
            // A link-state write takes the LPVID from the channel's stored value. When that value
            // does not parse, the profile's own LPVID stays.
            if (parse_number(cached_value(channel, "LPVID"), 10, &v))
                wr16(r + 36, v);
            set_disabled(r, f->disabled, disable);
        }
    } else {
        r[2] |= 0x80u;
        set_disabled(r, f->disabled, disable);
    }
    // The request is freed whatever the ioctl returned.
    u32 rc = ioctl_set_profile_config(orsa_controller_port(ks), request, ORSA_MC_REQUEST_SIZE, a.domain, (u8)phba_port);
    orsa_dfree(request);
    if (rc != 0)
        return orsa_fail_with(ORSA_STATUS_SET_PORT_PROTOCOL_FAILED);
    return 0;
}

u32 ORSA_get_vkh_mc_type(HmNode *ks, HmNode *port_group, char *active, char *configured, char *reboot)
{
    if (ks == nullptr || port_group == nullptr || active == nullptr || configured == nullptr || reboot == nullptr)
        return 1;
    // All three outputs are emptied first, so any early return leaves them empty, not stale.
    active[0] = configured[0] = reboot[0] = '\0';
    char port[HM_VALUE_SIZE], iftype[HM_VALUE_SIZE];
    if (internal_get_property(port_group, "PortNumber", port) != 0 ||
        internal_get_property(port_group, "InterfaceType", iftype) != 0)
        return 1;
    HmNode *pm = internal_get_node(ks, "ProfileManagement", HM_KIND_GROUP);
    HmNode *ap = pm != nullptr ? internal_get_node(pm, "ActiveProfile", HM_KIND_GROUP) : nullptr;
    HmNode *cp = pm != nullptr ? internal_get_node(pm, "ConfiguredProfile", HM_KIND_GROUP) : nullptr;
    if (ap == nullptr || cp == nullptr)
        return 1;
    // Eight bytes more than a value leaves room for the "Port" prefix in front of a full
    // PortNumber text.
    char name[HM_VALUE_SIZE + 8];
    snprintf(name, sizeof name, "Port%s", port);
    // Active is read only when the interface type is known. A missing active port group, or a
    // failed read, leaves it empty without failing.
    if (!same(iftype, "Unknown")) {
        HmNode *aport = internal_get_node(ap, name, HM_KIND_GROUP);
        if (aport != nullptr && internal_get_property(aport, "MCType", active) != 0)
            active[0] = '\0';
    }
    // The configured MCType of the port is required; without it the call fails.
    HmNode *cport = internal_get_node(cp, name, HM_KIND_GROUP);
    if (cport == nullptr || internal_get_property(cport, "MCType", configured) != 0)
        return 1;
    return internal_get_property(pm, "RebootRequired", reboot) != 0 ? 1 : 0;
}

/* ---- channel management of the controller ---- */

u32 handle_SupportedMCTypes(HmNode *property, char *value, u32)
{
    // Steps run in order: generation, firmware check, memory, VF refusal, then the capability
    // query.
    HmNode *ks = orsa_controller_of(property);
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE)
        return 1;
    // Only KS3 and Veskarn run multichannel; a controller of no known
    // generation offers none either.
    bool short_of_memory = false;
    if ((gen != ORSA_ASIC_KS3 && gen != ORSA_ASIC_VESKARN) || mc_hidden_by_fw(ks, &short_of_memory))
        return orsa_store_and_answer(property, value, "N/A");
    // short_of_memory can only be true when mc_hidden_by_fw returned false, so it is checked after
    // the "N/A" answer.
    if (short_of_memory)
        return orsa_fail_with(ORSA_STATUS_NO_MEMORY);
    if (vm_flag)
        return orsa_refuse_in_vf(value);
    OrsaWhere a;
    if (!orsa_controller_where(ks, &a))
        return 1;
    u8 caps[12] = {};
    if (ioctl_get_capabilities(orsa_controller_port(ks), caps, a.domain, a.phba_port) != 0)
        return orsa_fail_with(ORSA_STATUS_CAPABILITIES_FAILED);
    char text[HM_VALUE_SIZE];
    // The capability word is the first four bytes of the reply. orsa_mc_types_text turns it into
    // the stored list.
    orsa_mc_types_text(orsa_rd32(caps), text);
    return orsa_store_and_answer(property, value, text);
}

u32 handle_ChannelManagement_details(HmNode *property, char *value, u32)
{
    if (property == nullptr || property->parent == nullptr)
        return 1;
    // One handler serves both CurrentManagementType and ConfiguredManagementType; the property
    // name picks the active or the configured profile.
    HmNode *cm = property->parent;
    HmNode *ks = orsa_controller_of(property);
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE)
        return 1;
    auto both_na = [&]() {
        set_prop_val(cm, "CurrentManagementType", "N/A");
        set_prop_val(cm, "ConfiguredManagementType", "N/A");
        return orsa_answer(property, value, 0);
    };
    // Every generation but KS3 answers "N/A" for both properties.
    if (gen != ORSA_ASIC_KS3)
        return both_na();
    if (vm_flag)
        return orsa_refuse_in_vf(value);
    char supported[HM_VALUE_SIZE] = "";
    if (internal_get_property(cm, "SupportedMCTypes", supported) != 0)
        return 1;
    bool short_of_memory = false;
    if (same(supported, "N/A") || mc_hidden_by_fw(ks, &short_of_memory))
        return both_na();
    if (short_of_memory)
        return orsa_fail_with(ORSA_STATUS_NO_MEMORY);
    bool current = same(property->name, "CurrentManagementType");
    ProfileConfig *profile = ORSA_get_profile(ks, current ? ORSA_CFG_ACTIVE : ORSA_CFG_CONFIGURED, 0, 0);
    if (profile == nullptr)
        return 1;
    OrsaProfileWalk w;
    orsa_profile_walk_begin(&w, profile);
    // Every port record is read, and the last one with a listed code sets the value. If none has
    // one, the property keeps its stored value.
    while (const u8 *rec = orsa_profile_walk_next_of(&w, ORSA_RES_PORT))
        if (const char *t = read_back_text(((const port_desc *)rec)->mc_type))
            set_prop_val(cm, property->name, "%s", t);
    orsa_dfree(profile);
    return orsa_answer(property, value, 0);
}

namespace {

u32 configure_channel_management(HmNode *group, HmValueSlot *params, bool *taken)
{
    if (group == nullptr || params == nullptr)
        return 1;
    HmNode *ks = orsa_controller_of(group);
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE)
        return 1;
    // KS2, Pivard and Veskarn are refused; every other readable generation goes on.
    if (gen == ORSA_ASIC_KS2 || gen == ORSA_ASIC_PIVARD || gen == ORSA_ASIC_VESKARN)
        return orsa_fail_with(ORSA_STATUS_MC_UNSUPPORTED);
    const char *state = params[0];
    // The type parameter is optional. When it is not given it counts as empty, so only a disable
    // can go without it.
    const char *type = (u8)params[1][0] == ORSA_PARAM_NOT_GIVEN ? "" : params[1];
    bool enable = strcasecmp(state, "Enabled") == 0;
    if (enable) {
        if (type[0] == '\0')
            return orsa_fail_with(ORSA_STATUS_MC_TYPE_MISSING);
        char supported[HM_VALUE_SIZE] = "";
        // An enabled mode must be one of the controller's SupportedMCTypes, compared
        // case-insensitively.
        if (internal_get_property(group, "SupportedMCTypes", supported) != 0 || !orsa_list_has_entry(supported, type))
            return orsa_fail_with(ORSA_STATUS_MC_TYPE_UNSUPPORTED);
    }
    OrsaWhere a;
    if (!orsa_controller_where(ks, &a))
        return 1;
    // What the rebuild needs to put the channels back is taken before the
    // adapter is told anything: short of memory here, nothing is sent (16).
    OrsaChannelKeep keep;
    // A failure here is answered with NO_MEMORY directly, before any request is sent.
    if (ORSA_keep_channels(ks, &keep) != 0)
        return ORSA_STATUS_NO_MEMORY;
    u8 request[ORSA_MC_REQUEST_SIZE] = {};
    request[4] = 1;
    u8 *r = request + ORSA_SET_PROFILE_HEAD;
    r[0] = ORSA_RES_PORT;
    r[1] = ORSA_RES_DESC_LEN;
    // Enabling writes the mode's code, so "npar" sends 5. Disabling always sends 1, whatever type
    // was given.
    r[5] = enable ? mc_code_of(type) : 1;
    if (ioctl_set_profile_config(orsa_controller_port(ks), request, sizeof request, a.domain, a.phba_port) != 0) {
        // The channels were not touched yet, so the kept copies are only dropped.
        ORSA_drop_channel_keep(&keep);
        return orsa_fail_with(ORSA_STATUS_SET_PORT_PROTOCOL_FAILED);
    }
    // The adapter has the new mode: from here on the answer tells what it
    // did, and a tree that cannot show it for lack of memory is rebuilt at
    // the next call.
    *taken = true;
    // Snapshot of the failure counter, so that a reset query lost to memory can be told apart from
    // a refused one.
    const u32 failures = orsa_dmalloc_failures;
    u8 reset[4] = {};
    if (ioctl_get_reset_needed(orsa_controller_port(ks), reset, a.domain, a.phba_port) != 0) {
        ORSA_drop_channel_keep(&keep);
        if (orsa_dmalloc_failures != failures)
            return orsa_taken_but_not_shown("multichannel mode set, reset query not sent", 1,
                                            ORSA_STATUS_RESET_NEEDED_FAILED);
        return orsa_fail_with(ORSA_STATUS_RESET_NEEDED_FAILED);
    }
    // A nonzero first reply byte sets the reboot status, and the ports are rebuilt anyway.
    const u32 reboot = reset[0] != 0 ? ORSA_STATUS_MC_REBOOT : 0;
    if (reboot != 0)
        orsa_set_status(reboot);
    u32 rc = 0, ports = 0;
    // Every port is rebuilt even when one fails. rc becomes 1 for any failure.
    for (HmNode *p = get_first_instance(ks, "PortDiscoveryAndConfiguration"); p != nullptr;) {
        HmInstanceInfo *info = hm_instance_info(p);
        if (info == nullptr || info->number < 0)
            break;
        ports++;
        if (rebuild_channels(p) != 0)
            rc = 1;
        p = info->next_instance;
    }
    // With rc 0 passed in, the result is nonzero only when a rebuild ran short of memory. In that
    // case all ports get their old channels back and the reboot status is reported.
    if (ORSA_end_channel_keep(&keep, 0) != 0)
        return orsa_taken_but_not_shown("multichannel mode set, channels not rebuilt", 0, reboot);
    // A controller with no ports counts as a failure.
    return ports == 0 ? 1 : rc;
}

} // namespace

/* Out of memory before the adapter was told: 16, the channels of every port
 * as they were. Once it has the new mode, the answer is its reboot status. */
u32 do_ConfigureChannelManagement(HmNode *group, HmNode *, HmValueSlot *params)
{
    // The lambda passes the taken flag through, so configure_channel_management can report when
    // the adapter has the new mode.
    return orsa_memory_first_until_taken(
        [&](bool *taken) { return configure_channel_management(group, params, taken); });
}

u32 handle_MaxFunctionsPerPort(HmNode *property, char *value, u32)
{
    // A virtual function is refused before the generation is even read.
    if (vm_flag)
        return orsa_refuse_in_vf(value);
    HmNode *ks = orsa_controller_of(property);
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE)
        return 1;
    if (gen == ORSA_ASIC_KS2 || gen == ORSA_ASIC_KS3 || gen == ORSA_ASIC_PIVARD)
        return orsa_store_and_answer(property, value, "N/A");
    ProfileConfig *profile = ORSA_get_profile(ks, ORSA_CFG_CONFIGURED, 0, 0);
    if (profile == nullptr)
        return 1;
    u32 count = 0;
    OrsaProfileWalk w;
    orsa_profile_walk_begin(&w, profile);
    // Each port record overwrites count, so the last record wins. A profile with no port records
    // gives "0".
    while (const u8 *rec = orsa_profile_walk_next_of(&w, ORSA_RES_PORT))
        count = orsa_res_count12(((const port_desc *)rec)->max_pf_count);
    orsa_dfree(profile);
    char text[16];
    snprintf(text, sizeof text, "%u", (unsigned)count);
    return orsa_store_and_answer(property, value, text);
}

/* ---- channel properties ---- */

u32 handle_LogicalLinkState(HmNode *property, char *value, u32 mode)
{
    if (property == nullptr || property->parent == nullptr || value == nullptr)
        return 1;
    McState s;
    // The LinkState use skips the configured mode on KS3, so there it stays empty and does not
    // refuse the write.
    if (mc_state(property->parent, StateUse::LinkState, &s) != 0)
        return 1;
    if (mode == HM_MODE_SET) {
        if (is_na_or_none(s.configured))
            return orsa_fail_with(ORSA_STATUS_CHANNEL_PARAM_UNSUPPORTED);
        if (ORSA_set_mchannel_params(orsa_controller_of(property), property->parent, property, value, s.current,
                                     s.reboot) != 0)
            return 1;
        // On success the value is stored exactly as written.
        return orsa_store_and_answer(property, value, value);
    }
    bool active = same(s.current, "vNIC1") || same(s.current, "UFP");
    // A read uses the active profile while vNIC1 or UFP is current, and the configured profile
    // otherwise.
    return channel_get(property, value, active ? ORSA_CFG_ACTIVE : ORSA_CFG_CONFIGURED);
}

u32 handle_LPVID(HmNode *property, char *value, u32 mode)
{
    if (property == nullptr || property->parent == nullptr || value == nullptr)
        return 1;
    McState s;
    if (mc_state(property->parent, StateUse::Channel, &s) != 0)
        return 1;
    if (mode == HM_MODE_SET) {
        if (is_na_or_none(s.configured))
            return orsa_fail_with(ORSA_STATUS_CHANNEL_PARAM_UNSUPPORTED);
        // With UFP configured, the LPVID cannot be written, and the answer is a plain 1.
        if (same(s.configured, "UFP"))
            return 1;
        u32 v = 0;
        // Outside a current vNIC1, the value must be a decimal of at least 2: "1" and "abc" both
        // give LPVID_RANGE. With vNIC1 current, the value is not checked here.
        if (!same(s.current, "vNIC1") && (!parse_number(value, 10, &v) || v < 2))
            return orsa_fail_with(ORSA_STATUS_LPVID_RANGE);
        if (ORSA_set_mchannel_params(orsa_controller_of(property), property->parent, property, value, s.current,
                                     s.reboot) != 0)
            return 1;
        return orsa_store_and_answer(property, value, value);
    }
    if (same(s.configured, "UFP"))
        return orsa_store_and_answer(property, value, "N/A");
    // Unlike the other channel reads, this choice follows the configured mode, not the current
    // one.
    return channel_get(property, value, same(s.configured, "vNIC1") ? ORSA_CFG_ACTIVE : ORSA_CFG_CONFIGURED);
}

u32 handle_channel_outer_vlan(HmNode *property, char *value, u32)
{
    if (property == nullptr || property->parent == nullptr)
        return 1;
    McState s;
    if (mc_state(property->parent, StateUse::Channel, &s) != 0)
        return 1;
    // Only a configured vNIC1 or UFP shows an outer VLAN, always read from the active profile. The
    // mode argument is ignored, so writes are not handled here.
    if (!same(s.configured, "vNIC1") && !same(s.configured, "UFP"))
        return orsa_store_and_answer(property, value, "N/A");
    return channel_get(property, value, ORSA_CFG_ACTIVE);
}

namespace {

// Both bandwidth properties read through here and are never written directly. do_ConfigureQoS
// changes them.
u32 bandwidth_get(HmNode *property, char *value)
{
    if (property == nullptr || property->parent == nullptr)
        return 1;
    McState s;
    if (mc_state(property->parent, StateUse::Channel, &s) != 0)
        return 1;
    bool active = same(s.current, "vNIC1") || same(s.current, "UFP");
    return channel_get(property, value, active ? ORSA_CFG_ACTIVE : ORSA_CFG_CONFIGURED);
}

}  // namespace

u32 handle_MinBandWidth(HmNode *property, char *value, u32)
{
    return bandwidth_get(property, value);
}

u32 handle_MaxBandWidth(HmNode *property, char *value, u32)
{
    return bandwidth_get(property, value);
}

u32 handle_channel_vnic_name(HmNode *property, char *value, u32)
{
    if (property == nullptr || property->parent == nullptr)
        return 1;
    HmNode *channel = property->parent;
    McState s;
    if (mc_state(channel, StateUse::Channel, &s) != 0)
        return 1;
    // Only a current UFP or vNIC1 has vNIC names.
    if (!same(s.current, "UFP") && !same(s.current, "vNIC1"))
        return orsa_store_and_answer(property, value, "N/A");
    const char *type = cached_value(channel, "Type");
    const char *fn = cached_value(channel, "FunctionNumber");
    // NIC channels look among NIC physical HBAs and iSCSI channels among iSCSI ones. FCOE and
    // "NIC+RoCE" channels answer with an empty name.
    const char *kind = type == nullptr ? nullptr : same(type, "NIC") ? "NICPhysicalHBA" : same(type, "iSCSI") ? "iSCSIPhysicalHBA" : nullptr;
    if (kind == nullptr || fn == nullptr)
        return orsa_store_and_answer(property, value, "");
    HmNode *ks = orsa_controller_of(channel);
    HmNode *hba = nullptr;
    for (HmNode *h = get_first_instance(ks, kind); h != nullptr;) {
        HmInstanceInfo *info = hm_instance_info(h);
        if (info == nullptr || info->number < 0)
            break;
        HmNode *pci = internal_get_node(h, "PCI", HM_KIND_GROUP);
        char text[HM_VALUE_SIZE] = "";
        // The HBA is matched by its PCI FunctionNumber, compared case-insensitively with the
        // channel's.
        if (pci != nullptr && internal_get_property(pci, "FunctionNumber", text) == 0 && strcasecmp(text, fn) == 0) {
            hba = h;
            break;
        }
        h = info->next_instance;
    }
    if (hba == nullptr)
        return orsa_answer(property, value, 0);
    u8 reply[92] = {};
    if (ioctl_get_vnic_function_name(orsa_port_of(hba), reply, (u8)get_domain_id(hba),
                                     (u8)get_phba_port_number(hba)) != 0)
        return 1;
    char name[89] = "";
    // The name is copied only when the first reply word is 1. At most 88 bytes are copied, so
    // name[88] stays the terminator.
    if (orsa_rd32(reply) == 1)
        memcpy(name, reply + 4, sizeof name - 1);
    return orsa_store_and_answer(property, value, name);
}

u32 do_ConfigureQoS(HmNode *channel, HmNode *action, HmValueSlot *params)
{
    if (channel == nullptr || params == nullptr)
        return 1;
    McState s;
    if (mc_state(channel, StateUse::Qos, &s) != 0)
        return 1;
    if (is_na_or_none(s.configured))
        return orsa_fail_with(ORSA_STATUS_CHANNEL_PARAM_UNSUPPORTED);
    // With vNIC1 or UFP configured, QoS is refused. The status is both set and returned, so
    // ORSA_reset_mc_props can tell this case from a failure.
    if (same(s.configured, "vNIC1") || same(s.configured, "UFP")) {
        orsa_set_status(ORSA_STATUS_QOS_LINK_DISABLED);
        return ORSA_STATUS_QOS_LINK_DISABLED;
    }
    u32 min = 0, max = 0;
    if (!parse_number(params[0], 10, &min) || !parse_number(params[1], 10, &max))
        return 1;
    // Both values must be decimal and min may not exceed max: 60/40 is refused, 40/40 is accepted.
    if (min > max)
        return orsa_fail_with(ORSA_STATUS_QOS_MIN_ABOVE_MAX);
    char fn[HM_VALUE_SIZE], lpvid[HM_VALUE_SIZE], type[HM_VALUE_SIZE];
    if (internal_get_property(channel, "FunctionNumber", fn) != 0 || internal_get_property(channel, "LPVID", lpvid) != 0 ||
        internal_get_property(channel, "Type", type) != 0)
        return 1;
    u32 pf = 0;
    if (!parse_number(fn, 16, &pf))
        return 1;
    HmNode *ks = orsa_controller_of(channel);
    OrsaWhere a;
    if (!orsa_controller_where(ks, &a))
        return 1;
    u32 rtype = record_type_of(type);
    const ChannelFields *f = fields_of(rtype);
    // The record always comes from the configured profile, whatever mode is current.
    ProfileConfig *profile = ORSA_get_profile(ks, ORSA_CFG_CONFIGURED, 0, 0);
    if (profile == nullptr)
        return 1;
    const u8 *rec = f != nullptr ? record_by_number(profile, rtype, pf) : nullptr;
    if (rec == nullptr) {
        orsa_dfree(profile);
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s: no record of function %s\n", __func__, fn);
        return orsa_fail_with(ORSA_STATUS_CHANNEL_PARAM_UNSUPPORTED);
    }
    // The action node's domain and HBA port are used when one is given. configure_qos passes the
    // channel itself.
    HmNode *at_node = action != nullptr ? action : channel;
    u8 domain = (u8)get_domain_id(at_node);
    u32 phba_port = (u32)get_phba_port_number(at_node);
    u8 request[ORSA_MC_REQUEST_SIZE] = {};
    request[4] = 1;
    u8 *r = request + ORSA_SET_PROFILE_HEAD;
    // The profile is freed right after the copy; rec points into it and is not used again.
    stamp_record(r, rec, rtype, pf, s.current, s.reboot);
    orsa_dfree(profile);
    // QoS also clears bit 0x10 of byte 3, on top of what stamp_record sets.
    r[3] &= (u8)~0x10u;
    wr32(r + f->min, min);
    wr32(r + f->max, max);
    if (rtype == ORSA_RES_NIC_FUNCTION) {
        keep_nic_fields(r, phba_port);
        r[3] |= 0x04u;
        u32 v = 0;
        // The stored LPVID goes back into NIC records. A text that does not parse writes 0.
        parse_number(lpvid, 10, &v);
        wr16(r + 36, v);
    }
    if (ioctl_set_profile_config(orsa_controller_port(ks), request, sizeof request, domain, (u8)phba_port) != 0)
        return orsa_fail_with(ORSA_STATUS_SET_PORT_PROTOCOL_FAILED);
    // The stored bandwidths change only after the adapter accepted the request.
    set_prop_val(channel, "MinBandWidth", "%u", (unsigned)min);
    set_prop_val(channel, "MaxBandWidth", "%u", (unsigned)max);
    return 0;
}

/* ---- staged configured-profile choices ---- */

namespace {

bool unstaged_gen(u32 gen)
{
    // The generations with no staged profile choices; staging_controller answers for them.
    return gen == ORSA_ASIC_KS2 || gen == ORSA_ASIC_KS3 || gen == ORSA_ASIC_PIVARD;
}

/* The controller of a staged choice; none, with *rc the handler's answer,
 * where nothing is staged: the generations without staged profiles answer
 * a read with their placeholder and refuse a write. */
HmNode *staging_controller(HmNode *property, char *value, u32 mode, const char *placeholder, u32 *rc)
{
    *rc = 1;
    if (property == nullptr || property->parent == nullptr || value == nullptr)
        return nullptr;
    HmNode *ks = orsa_controller_of(property);
    u32 gen = get_ks_type(ks);
    if (gen == ORSA_ASIC_UNREADABLE)
        return nullptr;
    if (unstaged_gen(gen)) {
        *rc = mode == HM_MODE_SET ? orsa_fail_with(ORSA_STATUS_NOT_SUPPORTED)
                                  : orsa_store_and_answer(property, value, placeholder);
        return nullptr;
    }
    return ks;
}

/* The protocol text a function may be staged with: one the function offers
 * (AvailableProtocols), in the offered spelling, or "NIC+RoCE" when it
 * offers both. Anything else would corrupt the staging file or be taken as
 * "disabled" when the profile is saved. */
bool offered_protocol(HmNode *function, const char *text, char out[HM_VALUE_SIZE])
{
    // Splitting works on a local copy of the offered list, so the stored AvailableProtocols is not
    // changed.
    char offered[HM_VALUE_SIZE] = "";
    if (internal_get_property(function, "AvailableProtocols", offered) != 0)
        return false;
    // "NIC+RoCE" is accepted only when both "NIC" and "RoCE" are entries of the offered list.
    if (strcasecmp(text, "NIC+RoCE") == 0) {
        if (!orsa_list_has_entry(offered, "NIC") || !orsa_list_has_entry(offered, "RoCE"))
            return false;
        orsa_strlcpy(out, "NIC+RoCE", HM_VALUE_SIZE);
        return true;
    }
    for (char *p = offered; p != nullptr && *p != '\0';) {
        char *comma = strchr(p, ',');
        if (comma != nullptr)
            *comma = '\0';
        // Returns the offered spelling: offered "NIC,iSCSI" with text "iscsi" puts "iSCSI" in out.
        if (strcasecmp(p, text) == 0) {
            orsa_strlcpy(out, p, HM_VALUE_SIZE);
            return true;
        }
        p = comma != nullptr ? comma + 1 : nullptr;
    }
    return false;
}

}  // namespace

u32 handle_ConfiguredProfile_ProfileId(HmNode *property, char *value, u32 mode)
{
    u32 rc = 1;
    HmNode *ks = staging_controller(property, value, mode, "N/A", &rc);
    if (ks == nullptr)
        return rc;
    if (mode == HM_MODE_SET) {
        // The profile id is staged with no function and flag 0, the controller-wide form of the
        // call.
        if (ORSA_set_config_prof_prop(ks, nullptr, value, 0, ORSA_CPROF_PROFILE_ID) != 0)
            return 1;
        return orsa_store_and_answer(property, value, value);
    }
    if (vm_flag)
        return orsa_refuse_in_vf(value);
    char fields[ORSA_CPROF_FIELDS][256];
    // If the staged fields cannot be read, the stored value is kept and the answer is still 0.
    if (ORSA_get_config_prof_prop(ks, nullptr, fields, 0) == 0)
        set_prop_val(property->parent, property->name, "%s", fields[ORSA_CPROF_PROFILE_ID]);
    return orsa_answer(property, value, 0);
}

u32 handle_ConfiguredProfile_Port_Function_Protocol(HmNode *property, char *value, u32 mode)
{
    u32 rc = 1;
    HmNode *ks = staging_controller(property, value, mode, "N/A", &rc);
    if (ks == nullptr)
        return rc;
    HmNode *function = property->parent;
    char fn[HM_VALUE_SIZE] = "";
    if (internal_get_property(function, "FunctionNumber", fn) != 0)
        return 1;
    if (mode == HM_MODE_SET) {
        // Function 0x0 given "None" is staged as "NIC" instead, and that also fails unless the
        // function offers NIC.
        const char *wanted = strcasecmp(fn, "0x0") == 0 && strcasecmp(value, "None") == 0 ? "NIC" : value;
        char text[HM_VALUE_SIZE];
        if (!offered_protocol(function, wanted, text))
            return orsa_fail_with(ORSA_STATUS_INVALID_VALUE_USE_VALID);
        if (ORSA_set_config_prof_prop(ks, fn, text, 1, ORSA_CPROF_PROTOCOL) != 0)
            return 1;
        // The stored value is the offered spelling, which can differ in case from the value
        // written.
        return orsa_store_and_answer(property, value, text);
    }
    if (vm_flag)
        orsa_answer_na(value);
    char fields[ORSA_CPROF_FIELDS][256];
    if (ORSA_get_config_prof_prop(ks, fn, fields, 1) == 0)
        set_prop_val(function, property->name, "%s", fields[ORSA_CPROF_PROTOCOL]);
    return orsa_answer(property, value, 0);
}

u32 handle_ConfiguredProfile_Port_MCType(HmNode *property, char *value, u32 mode)
{
    u32 rc = 1;
    HmNode *ks = staging_controller(property, value, mode, "None", &rc);
    if (ks == nullptr)
        return rc;
    HmNode *port = property->parent;
    if (mode == HM_MODE_SET) {
        // HPFlex and HPFlexQBG are refused here even when SupportedMCTypes lists them.
        if (strcasecmp(value, "HPFlex") == 0 || strcasecmp(value, "HPFlexQBG") == 0)
            return orsa_fail_with(ORSA_STATUS_MC_TYPE_UNSUPPORTED);
        // "None" needs no check. Any other mode must appear in the controller's SupportedMCTypes.
        if (strcasecmp(value, "None") != 0) {
            HmNode *cm = internal_get_node(ks, "ChannelManagement", HM_KIND_GROUP);
            char supported[HM_VALUE_SIZE] = "";
            if (cm == nullptr || internal_get_property(cm, "SupportedMCTypes", supported) != 0 ||
                !orsa_list_has_entry(supported, value))
                return orsa_fail_with(ORSA_STATUS_MC_TYPE_UNSUPPORTED);
        }
        // The mode is staged on every Function of the port. The first failure stops the loop, and
        // the functions before it stay staged.
        for (HmNode *f = get_first_instance(port, "Function"); f != nullptr;) {
            HmInstanceInfo *info = hm_instance_info(f);
            if (info == nullptr || info->number < 0)
                break;
            char fn[HM_VALUE_SIZE] = "";
            if (internal_get_property(f, "FunctionNumber", fn) != 0 ||
                ORSA_set_config_prof_prop(ks, fn, value, 1, ORSA_CPROF_MC_TYPE) != 0)
                return 1;
            f = info->next_instance;
        }
        return orsa_store_and_answer(property, value, value);
    }
    if (vm_flag)
        orsa_answer_na(value);
    HmNode *first = get_first_instance(port, "Function");
    char fn[HM_VALUE_SIZE] = "";
    char fields[ORSA_CPROF_FIELDS][256];
    // A read takes the mode staged on the port's first function. If that function is missing or
    // has nothing staged, the stored value is kept.
    if (first != nullptr && hm_instance_info(first) != nullptr && hm_instance_info(first)->number >= 0 &&
        internal_get_property(first, "FunctionNumber", fn) == 0 && ORSA_get_config_prof_prop(ks, fn, fields, 1) == 0)
        set_prop_val(port, property->name, "%s", fields[ORSA_CPROF_MC_TYPE]);
    return orsa_answer(property, value, 0);
}

/* ---- interface type ---- */

u32 ORSA_update_interfacetype(OrsaPort at, HmNode *port_group)
{
    HmNode *ks = orsa_controller_of(port_group);
    if (ks == nullptr || get_ks_type(ks) == ORSA_ASIC_UNREADABLE)
        return 1;
    static const char *const kTypes[] = {"CX4_10GB_TYPE",   "XFP_10GB_TYPE",   "SFP_1GB_TYPE",   "SFP_PLUS_10GB_TYPE",
                                         "KR_10GB_TYPE",    "KX4_10GB_TYPE",   "BASET_10GB_TYPE", "BASET_1000_TYPE",
                                         "BASEX_1000_TYPE", "SGMII_TYPE",      "QSFP_TYPE",      "KR4_TYPE",
                                         "KR2_TYPE",        "Not Supported",   ""};
    u8 reply[24] = {};
    // An instance of 0 sends no query and counts as a failure.
    u32 rc = at.instance != 0 ? ioctl_get_phy_details(at, reply, (u8)get_domain_id(port_group),
                                                      (u8)get_phba_port_number(port_group))
                              : 1;
    // The type is the 16-bit word at offset 2 of the reply. The reply is zeroed first, so this
    // read is harmless after a failure.
    u32 type = orsa_rd16(reply + 2);
    // A failed query, or an index past the 15-entry table, stores "N/A" and returns 1. For
    // example, type 3 gives "SFP_PLUS_10GB_TYPE".
    if (rc != 0 || type >= sizeof kTypes / sizeof kTypes[0]) {
        set_prop_val(port_group, "InterfaceType", "N/A");
        return 1;
    }
    return set_prop_val(port_group, "InterfaceType", "%s", kTypes[type]) != 0 ? 1 : 0;
}

/* ---- channels carried over a profile save ---- */

u32 orsa_mc_type_code(const char *text)
{
    static const struct {
        const char *text;
        u32 code;
    } kCodes[] = {{"None", 1}, {"UMC", 2},   {"HPFlex", 3},    {"vNIC1", 4}, {"NPAR", 5},
                  {"UFP", 6},  {"vNIC2", 7}, {"HPFlexQBG", 8}, {"HPUMC", 10}};
    // A null or unknown text gives 0, and matching ignores case, so "hpflex" gives 3. Unlike
    // mc_code_of, every listed mode has a code, "None" included.
    if (text != nullptr)
        for (const auto &c : kCodes)
            if (strcasecmp(text, c.text) == 0)
                return c.code;
    return 0;
}

u32 ORSA_save_mc_props(HmNode *cm, OrsaMcSaveTable *table, u32 port_index, u32 *channel_count)
{
    // The ChannelManagement group's parent is the port group, and its parent is the controller.
    HmNode *port_group = cm != nullptr ? cm->parent : nullptr;
    HmNode *ks = port_group != nullptr ? port_group->parent : nullptr;
    if (ks == nullptr || table == nullptr || channel_count == nullptr || port_index >= ORSA_MC_SAVE_PORTS)
        return 1;
    HmNode *pm = internal_get_node(ks, "ProfileManagement", HM_KIND_GROUP);
    HmNode *ap = pm != nullptr ? internal_get_node(pm, "ActiveProfile", HM_KIND_GROUP) : nullptr;
    if (ap == nullptr)
        return 1;
    auto &saved = table->ports[port_index];
    char text[HM_VALUE_SIZE] = "";
    // The active mode code is saved only when the interface type is known and an active
    // Port<port_index> group exists. Otherwise the table's slot keeps whatever it held.
    if (internal_get_property(port_group, "InterfaceType", text) == 0 && !same(text, "Unknown")) {
        char name[32];
        // The group name is built from port_index here, not from the port's PortNumber.
        snprintf(name, sizeof name, "Port%u", (unsigned)port_index);
        HmNode *aport = internal_get_node(ap, name, HM_KIND_GROUP);
        if (aport != nullptr && internal_get_property(aport, "MCType", text) == 0)
            saved.active_mc_code = (u16)orsa_mc_type_code(text);
    }
    HmNode *c = get_first_instance(cm, "Channel");
    // A port without channels saves nothing and answers NO_CHANNELS.
    if (c == nullptr)
        return ORSA_STATUS_NO_CHANNELS;
    u32 n = 0;
    // The channels' stored values: a refresh would read the profile the save
    // has just replaced.
    for (; c != nullptr && n < ORSA_MC_SAVE_CHANNELS; c = hm_next_instance(c), n++) {
        OrsaMcSavedChannel &e = saved.channels[n];
        u32 v = 0;
        const char *t = cached_value(c, "MinBandWidth");
        // A missing or unparsable stored number is saved as 0.
        e.min_bw = t != nullptr && parse_number(t, 10, &v) ? v : 0;
        t = cached_value(c, "MaxBandWidth");
        e.max_bw = t != nullptr && parse_number(t, 10, &v) ? v : 0;
        t = cached_value(c, "LPVID");
        e.lpvid = t != nullptr && parse_number(t, 10, &v) ? (u16)v : 0;
        t = cached_value(c, "LogicalLinkState");
        // Only the exact text "Enabled" saves the link as enabled. A missing value saves it as
        // disabled.
        e.link_disabled = t != nullptr && same(t, "Enabled") ? 0 : 1;
        t = cached_value(c, "Type");
        // The Type text is cut to the size of e.type.
        orsa_strlcpy(e.type, t != nullptr ? t : "", sizeof e.type);
    }
    *channel_count = n;
    return 0;
}

namespace {

u32 configure_qos(HmNode *channel, u32 min, u32 max)
{
    HmValueSlot params[2];
    // Builds the decimal texts do_ConfigureQoS expects and uses the channel as its own action
    // node.
    snprintf(params[0], sizeof params[0], "%u", (unsigned)min);
    snprintf(params[1], sizeof params[1], "%u", (unsigned)max);
    return do_ConfigureQoS(channel, channel, params);
}

/* The saved LPVID and link state of a NIC channel, written and stored. */
u32 restore_link(HmNode *ks, HmNode *port_group, HmNode *channel, const OrsaMcSavedChannel &e)
{
    McState s;
    // Reads the port's multichannel state directly through the per-port profile groups, not
    // through mc_state.
    if (ORSA_get_vkh_mc_type(ks, port_group, s.current, s.configured, s.reboot) != 0)
        return 1;
    HmNode *type = internal_get_node(channel, "Type", HM_KIND_PROPERTY);
    HmNode *lpvid = internal_get_node(channel, "LPVID", HM_KIND_PROPERTY);
    HmNode *link = internal_get_node(channel, "LogicalLinkState", HM_KIND_PROPERTY);
    if (type == nullptr || lpvid == nullptr || link == nullptr)
        return 1;
    const char *now = cached_value(channel, "Type");
    // A channel whose Type differs from the saved one, or that is not a NIC type, is left alone.
    // "NIC+RoCE" counts as NIC.
    if (now == nullptr || strcasecmp(now, e.type) != 0 || strstr(now, "NIC") == nullptr)
        return 0;
    char text[16];
    snprintf(text, sizeof text, "%u", (unsigned)e.lpvid);
    // An LPVID of 0 is not written but is still stored as "0". A failed write is logged only.
    if (e.lpvid != 0 && ORSA_set_mchannel_params(ks, channel, lpvid, text, s.current, s.reboot) != 0)
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s: LPVID %s not restored\n", __func__, text);
    set_prop_val(channel, "LPVID", "%s", text);
    const char *state = e.link_disabled != 0 ? "Disabled" : "Enabled";
    if (ORSA_set_mchannel_params(ks, channel, link, state, s.current, s.reboot) != 0)
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s: link state %s not restored\n", __func__, state);
    // The link state is stored whether or not the adapter took it.
    set_prop_val(channel, "LogicalLinkState", "%s", state);
    return 0;
}

}  // namespace

u32 ORSA_reset_mc_props(HmNode *cm, const OrsaMcSaveTable *table, u32 port_index, const u32 *configured_codes,
                        u32 code_count, u32 channel_count)
{
    HmNode *port_group = cm != nullptr ? cm->parent : nullptr;
    HmNode *ks = port_group != nullptr ? port_group->parent : nullptr;
    if (ks == nullptr || table == nullptr || port_index >= ORSA_MC_SAVE_PORTS)
        return 1;
    const auto &saved = table->ports[port_index];
    // Nothing is restored when the saved active code, or the port's configured code, is 1 (the
    // "None" mode).
    if (saved.active_mc_code == 1 || (configured_codes != nullptr && port_index < code_count &&
                                      configured_codes[port_index] == 1))
        return 0;
    u32 i = 0;
    for (HmNode *c = get_first_instance(cm, "Channel"); c != nullptr; c = hm_next_instance(c), i++) {
        // Channels past the saved ones get their QoS set to 0/0. The result is only logged.
        if (i >= channel_count || i >= ORSA_MC_SAVE_CHANNELS) {
            u32 rc = configure_qos(c, 0, 0);
            pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_DEBUG, "%s: QoS of a new channel cleared with %u\n", __func__,
                   (unsigned)rc);
            continue;
        }
        const OrsaMcSavedChannel &e = saved.channels[i];
        u32 rc = configure_qos(c, e.min_bw, e.max_bw);
        // A refusal because vNIC1 or UFP is configured ends the restore with 0, and any other
        // failure ends it with 1. QoS always comes before the link restore.
        if (rc != 0)
            return rc == ORSA_STATUS_QOS_LINK_DISABLED ? 0 : 1;
        if (restore_link(ks, port_group, c, e) != 0)
            return 1;
    }
    return 0;
}
