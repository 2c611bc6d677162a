/*
 * Resolves the hardware context of nodes in the HM tree by walking parent links up to the nearest
 * port handle, logical HBA, controller or physical HBA group, and by scanning a group's instances
 * for property values that identify physical HBAs, targets, sessions and send-target portals. The
 * per-port protocol bits that set_port_bitmap builds in orsa_glob.port_bitmap are read back by
 * get_port_bitmap and port_protocol. Until set_port_bitmap has run, port_protocol gets 4 from
 * get_port_bitmap and falls back to the controller-wide protocol. Instance scans that compare
 * properties stop with no result at the first property they cannot read. The file also edits trace
 * levels in a firmware record image in place and fills login option blocks.
 */
#include "tree/hm_lookup.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "backend/orsa_gateway.h"
#include "backend/orsa_propertyutil.h"
#include "tree/hm_engine.h"

namespace {

// Returns the body only for group nodes, so callers can read group fields without checking the
// kind themselves; a null or non-group node gives nullptr.
HmGroup *group_of(HmNode *node)
{
    if (node == nullptr || node->kind != HM_KIND_GROUP)
        return nullptr;
    return static_cast<HmGroup *>(node->body);
}

// The root is recognised by its name, compared without case, and a node with no name is never the
// root. All upward walks here stop at it.
bool is_root(HmNode *node)
{
    return node->name != nullptr && strcasecmp(node->name, "ROOT") == 0;
}

// Unlike is_root, this comparison is case-sensitive, and a node with no name never matches.
bool named(HmNode *node, const char *name)
{
    return node->name != nullptr && strcmp(node->name, name) == 0;
}

// Walks up from node (itself included) to the first group named name;
// nullptr when ROOT (or a broken parent link) comes first.
HmNode *enclosing(HmNode *node, const char *name)
{
    while (node != nullptr && !is_root(node)) {
        // Only group nodes count, so a property or link that carries the wanted name is passed
        // over.
        if (node->kind == HM_KIND_GROUP && named(node, name))
            return node;
        // A node that is its own parent would make the walk loop forever, so it is treated as the
        // top.
        if (node->parent == node)
            break;
        node = node->parent;
    }
    return nullptr;
}

// The read result is reported through read_ok apart from the match, so scans can tell "does not
// match" (keep looking) from "cannot be read" (give up). The comparison ignores case. A null value
// never matches but still reports whether the read worked.
bool property_equals(HmNode *group, const char *property, const char *value, bool *read_ok)
{
    char text[HM_VALUE_SIZE] = {};
    *read_ok = internal_get_property(group, property, text) == 0;
    return *read_ok && value != nullptr && strcasecmp(text, value) == 0;
}

}  // namespace

int32_t hm_instance_number(HmNode *node)
{
    HmInstanceInfo *info = hm_instance_info(node);
    // -1 marks a node with no instance info, which the callers below treat as "no instance".
    return info != nullptr ? info->number : -1;
}

// Follows the instance chain. A next node without a valid instance number ends the chain, so the
// get_first_instance/hm_next_instance loops in this file stop at nullptr.
HmNode *hm_next_instance(HmNode *node)
{
    HmInstanceInfo *info = hm_instance_info(node);
    if (info == nullptr)
        return nullptr;
    HmNode *next = info->next_instance;
    return hm_instance_number(next) < 0 ? nullptr : next;
}

// Returns the first non-zero 32-bit word found in the nhandle of the node or its nearest group
// ancestor. It returns -1 when ROOT or a self-parented node comes first.
int32_t get_port_number(HmNode *node)
{
    while (node != nullptr && !is_root(node)) {
        HmGroup *g = group_of(node);
        if (g != nullptr && g->nhandle != nullptr) {
            uint32_t word;
            // The handle is read through memcpy, so no alignment is assumed for the handle bytes;
            // the word is taken in host byte order.
            memcpy(&word, g->nhandle, sizeof word);
            // A zero word means this group carries no port, so the walk goes on to the parent. A
            // word above INT32_MAX turns negative after the cast, and orsa_get_port_address then
            // reports failure because the result is below 1.
            if (word != 0)
                return static_cast<int32_t>(word);
        }
        if (node->parent == node)
            break;
        node = node->parent;
    }
    return -1;
}

uint32_t get_domain_id(HmNode *node)
{
    // The domain id is the instance number of the enclosing LogicalHBA group. The 0 fallback means
    // that a node outside any LogicalHBA and a node under LogicalHBA0 give the same result.
    int32_t n = hm_instance_number(enclosing(node, "LogicalHBA"));
    return n < 0 ? 0 : static_cast<uint32_t>(n);
}

uint32_t get_ks_instance(HmNode *node)
{
    // This gives the instance number of the enclosing controller group, or 0 when there is none,
    // which cannot be told apart from controller 0.
    int32_t n = hm_instance_number(enclosing(node, "Kalderstone"));
    return n < 0 ? 0 : static_cast<uint32_t>(n);
}

// Looks for an instance whose PortNumber equals port as text, compared without case. All iSCSI
// physical HBAs are checked before any NIC one, so an iSCSI function wins when both kinds carry
// the same number.
HmNode *get_valid_phba(HmNode *controller, const char *port)
{
    if (controller == nullptr || port == nullptr)
        return nullptr;
    static const char *const kKinds[] = {"iSCSIPhysicalHBA", "NICPhysicalHBA"};
    for (const char *kind : kKinds) {
        for (HmNode *p = get_first_instance(controller, kind); p != nullptr; p = hm_next_instance(p)) {
            bool ok;
            if (property_equals(p, "PortNumber", port, &ok))
                return p;
            // A failed read ends the whole search, so the NIC kind is not tried either.
            if (!ok)
                return nullptr;
        }
    }
    return nullptr;
}

// Returns the first instance of kind under parent whose property equals value. A null value
// matches nothing, so the scan runs to the end and returns nullptr unless a read fails first.
HmNode *get_matchnode_by_propvalue(HmNode *parent, const char *kind, const char *property,
                                   const char *value)
{
    if (parent == nullptr || kind == nullptr || property == nullptr)
        return nullptr;
    for (HmNode *p = get_first_instance(parent, kind); p != nullptr; p = hm_next_instance(p)) {
        bool ok;
        if (property_equals(p, property, value, &ok))
            return p;
        if (!ok)
            return nullptr;
    }
    return nullptr;
}

HmNode *find_target(HmNode *node, const char *name)
{
    // Targets are matched on their iSCSI name, without case.
    return get_matchnode_by_propvalue(node, "Target", "TargetISCSIName", name);
}

// Returns the session that has a connection whose destination IP address and port both match. The
// session is returned, not the connection.
HmNode *find_session(HmNode *target, const char *ip, const char *port)
{
    if (target == nullptr)
        return nullptr;
    for (HmNode *s = get_first_instance(target, "Session"); s != nullptr; s = hm_next_instance(s)) {
        HmNode *c = get_first_instance(s, "Connection");
        // A session without any connection ends the search with nullptr, and later sessions are
        // not examined.
        if (c == nullptr)
            return nullptr;
        for (; c != nullptr; c = hm_next_instance(c)) {
            bool ok;
            // Both properties are read before they are compared, so a failed read of either one
            // stops the search, even when the other one already failed to match.
            bool ip_match = property_equals(c, "DestinationIPAddress", ip, &ok);
            if (!ok)
                return nullptr;
            bool port_match = property_equals(c, "DestinationPortNumber", port, &ok);
            if (!ok)
                return nullptr;
            if (ip_match && port_match)
                return s;
        }
    }
    return nullptr;
}

// Returns 1 when a SendTargetPortal instance under node has both a matching IPAddress and a
// matching PortNumber. It returns 0 both when there is no match and when a read fails, so callers
// cannot tell the two apart.
uint32_t check_for_stp_in_ORSA(HmNode *node, const char *ip, const char *port)
{
    if (node == nullptr)
        return 0;
    for (HmNode *p = get_first_instance(node, "SendTargetPortal"); p != nullptr; p = hm_next_instance(p)) {
        bool ok;
        bool ip_match = property_equals(p, "IPAddress", ip, &ok);
        if (!ok)
            return 0;
        bool port_match = property_equals(p, "PortNumber", port, &ok);
        if (!ok)
            return 0;
        if (ip_match && port_match)
            return 1;
    }
    return 0;
}

// Finds the direct child group whose label is prefix followed by suffix. For example, "LogicalHBA"
// and "2" look up "LogicalHBA2".
HmNode *get_selected_group_node(HmNode *node, const char *prefix, const char *suffix)
{
    if (node == nullptr || prefix == nullptr || suffix == nullptr)
        return nullptr;
    // The prefix is a plain text, never a format: it may come from a client.
    char label[HM_NAME_SIZE * 2];
    int n = snprintf(label, sizeof label, "%s%s", prefix, suffix);
    // A label that would be truncated is rejected, so that a shortened label cannot name a
    // different group.
    if (n < 0 || static_cast<size_t>(n) >= sizeof label)
        return nullptr;
    return internal_get_node(node, label, HM_KIND_GROUP);
}

// Returns 0 with the name in out, or 1 on any failure. The LogicalHBA group is looked up under
// node's parent, so it has to be a sibling of node. For example, n = 3 looks up "LogicalHBA3".
uint32_t get_initiator_name(HmNode *node, char out[256], uint32_t n)
{
    if (node == nullptr || out == nullptr || node->parent == nullptr)
        return 1;
    char label[HM_NAME_SIZE];
    snprintf(label, sizeof label, "LogicalHBA%u", n);
    HmNode *lhba = internal_get_node(node->parent, label, HM_KIND_GROUP);
    // The name lives in the logical HBA's group of the same name.
    HmNode *names = lhba != nullptr ? internal_get_node(lhba, "InitiatoriSCSIName", HM_KIND_GROUP) : nullptr;
    if (names == nullptr)
        return 1;
    return internal_get_property(names, "InitiatoriSCSIName", out) == 0 ? 0 : 1;
}

namespace {

// The device a node's port number belongs to. The number comes from the
// nearest physical HBA (or the port group that shares its record), so the
// device must come from there too: a controller with iSCSI functions also
// has NIC ones, and pairing a NIC function number with the iSCSI device
// sends the command to another adapter's function.
uint32_t port_protocol(HmNode *node)
{
    // The values 1 (iSCSI) and 2 (NIC) match the ones get_port_bitmap decodes from the bits 0x1
    // and 0x2.
    if (enclosing(node, "iSCSIPhysicalHBA") != nullptr)
        return 1;
    if (enclosing(node, "NICPhysicalHBA") != nullptr)
        return 2;
    int32_t controller = static_cast<int32_t>(get_ks_instance(node));
    HmNode *port = enclosing(node, "PortDiscoveryAndConfiguration");
    if (port != nullptr) {
        // This applies outside any physical HBA. The bitmap entry that set_port_bitmap recorded
        // for this controller and port instance decides the protocol. A result of 4 (no entry,
        // both bits clear, or indices out of range) falls through to the controller-wide value.
        uint32_t bits = get_port_bitmap(controller, hm_instance_number(port));
        if (bits == 1 || bits == 2)
            return bits;
    }
    return static_cast<uint32_t>(get_the_protocol(controller));
}

}  // namespace

// Returns 0 when a positive port number was found, else 1. All four fields of out are written even
// when the call fails.
uint32_t orsa_get_port_address(HmNode *node, PortAddress *out)
{
    if (node == nullptr || out == nullptr)
        return 1;
    out->port_number = get_port_number(node);
    out->domain_id = get_domain_id(node);
    out->phba_port = get_phba_port_number(node);
    out->protocol = port_protocol(node);
    // -1 would index the function tables from their end.
    return out->port_number < 1 ? 1 : 0;
}

namespace {

bool valid_port(int32_t controller, int32_t port)
{
    // Each controller has four port slots, and this bound keeps the flat index controller * 4 +
    // port inside orsa_glob.port_bitmap.
    return controller >= 0 && controller < static_cast<int32_t>(ORSA_MAX_CONTROLLERS) && port >= 0 && port < 4;
}

}  // namespace

uint32_t get_port_bitmap(int32_t controller, int32_t port)
{
    if (!valid_port(controller, port))
        return 4;
    // The slots are laid out four per controller: controller 2, port 3 reads index 11.
    uint8_t bits = orsa_glob.port_bitmap[controller * 4 + port];
    // The iSCSI bit wins over the NIC bit. For example, bits 0x3 give 1, and bits 0x4 or 0 give 4,
    // the same value as for an invalid port.
    if (bits & 0x1)
        return 1;
    if (bits & 0x2)
        return 2;
    return 4;
}

// Protocols 1 to 3 become the bits 0x1, 0x2 and 0x4, which are ORed into the controller's mask;
// for example, protocol 3 sets 0x4. Values out of range are ignored, and nothing here clears bits.
void set_protocol(int32_t controller, uint32_t protocol)
{
    if (controller < 0 || controller >= static_cast<int32_t>(ORSA_MAX_CONTROLLERS) || protocol < 1 || protocol > 3)
        return;
    orsa_glob.controller_protocol[controller] |= static_cast<uint8_t>(1u << (protocol - 1));
}

// For every controller instance under the current root, and for ports 0 to 3, the kind bit of the
// physical HBA whose PortNumber text equals the port is ORed into the bitmap. Bits are only ever
// added, so a repeated call keeps what earlier calls set. Always returns 0.
uint32_t set_port_bitmap(void)
{
    HmNode *root = hm_get_root(orsa_current_hierarchy);
    for (HmNode *ks = get_first_instance(root, "Kalderstone"); ks != nullptr; ks = hm_next_instance(ks)) {
        int32_t controller = hm_instance_number(ks);
        // Instances whose numbers fall outside the bitmap are skipped rather than written out of
        // range.
        if (controller < 0 || controller >= static_cast<int32_t>(ORSA_MAX_CONTROLLERS))
            continue;
        for (int32_t port = 0; port < 4; port++) {
            char text[16];
            // PortNumber is compared as text, so port 2 is looked up as "2", and a stored "02"
            // would not match.
            snprintf(text, sizeof text, "%d", port);
            HmNode *phba = get_valid_phba(ks, text);
            if (phba == nullptr)
                continue;
            uint8_t bit = named(phba, "iSCSIPhysicalHBA") ? 0x1 : named(phba, "NICPhysicalHBA") ? 0x2 : 0x4;
            orsa_glob.port_bitmap[controller * 4 + port] |= bit;
        }
    }
    return 0;
}

// The image holds one record per module: a 40-byte header whose uint32 at byte 36 is the entry
// count, followed by 16-byte entries whose uint32 at byte 4 is the level. Mode must be UART, RAM
// or ALL, in any case; ALL rewrites every entry. Returns 1 for a bad mode or an unreadable Mode
// property, and 0 otherwise.
uint32_t update_trace_level_for_mode(HmNode *node, const char *mode, uint8_t *records,
                                     uint32_t records_size, uint32_t level)
{
    if (mode == nullptr || (strcasecmp(mode, "UART") != 0 && strcasecmp(mode, "RAM") != 0 &&
                            strcasecmp(mode, "ALL") != 0))
        return 1;
    bool all = strcasecmp(mode, "ALL") == 0;
    HmNode *module = get_first_instance(node, "ExtFATModule");
    if (module == nullptr && node != nullptr) {
        // Called with the controller: the modules live in its ExtFATData.
        HmNode *data = internal_get_node(node, "ExtFATData", HM_KIND_GROUP);
        if (data != nullptr)
            module = get_first_instance(data, "ExtFATModule");
    }
    // With no image this is only a probe: it returns 1 when modules exist and 0 when there are
    // none.
    if (records == nullptr)
        return module == nullptr ? 0 : 1;
    uint32_t offset = 0;
    for (; module != nullptr; module = hm_next_instance(module)) {
        // A record needs its whole 40-byte header inside the image before its count can be read.
        if (offset > records_size || records_size - offset < 40)
            break;  // no record left in the image for this module
        uint32_t count;
        // The count is copied out through memcpy because the records may sit at any alignment.
        memcpy(&count, records + offset + 36, sizeof count);
        uint32_t entry_index = 0;
        for (HmNode *m = get_first_instance(module, "ExtFATMode"); m != nullptr;
             m = hm_next_instance(m), entry_index++) {
            char text[HM_VALUE_SIZE] = {};
            if (internal_get_property(m, "Mode", text) != 0)
                return 1;
            // Only the record's own entries: a mode group without an entry
            // must not write into the next record.
            uint64_t entry = static_cast<uint64_t>(offset) + 40 + 16ull * entry_index;
            // For example, a record at offset 0 with entry_index 2 has its entry at byte 72, and
            // the level goes to bytes 76 to 79.
            if (entry_index >= count || entry + 8 > records_size)
                continue;
            if (all || strcasecmp(text, mode) == 0)
                memcpy(records + entry + 4, &level, sizeof level);
        }
        // A record with a count of 0 still takes 56 bytes, room for one entry. Otherwise it takes
        // 40 + 16 * count bytes; for example, a count of 3 gives 88.
        uint64_t next = static_cast<uint64_t>(offset) + (count == 0 ? 56 : 40 + 16ull * count);
        // The check is done in 64 bits, so a huge count cannot wrap around and move offset
        // backwards.
        if (next > records_size)
            break;
        offset = static_cast<uint32_t>(next);
    }
    return 0;
}

namespace {

// Fails with 1 when node has no Authentication group. A choice other than 1 clears the digest to
// 0. Choice 1 sets the digest to 1 only for "CRC32C" (in any case) and to 0 for any other text; on
// a failed read the digest is left as it was and the read status is returned.
uint32_t update_digest(HmNode *node, uint8_t *digest, uint32_t choice, const char *property)
{
    if (node == nullptr || internal_get_node(node, "Authentication", HM_KIND_GROUP) == nullptr)
        return 1;
    if (choice != 1) {
        *digest = 0;
        return 0;
    }
    char text[HM_VALUE_SIZE] = {};
    uint32_t rc = internal_get_property(node, property, text);
    if (rc == 0)
        *digest = strcasecmp(text, "CRC32C") == 0 ? 1 : 0;
    return rc;
}

// This is the one shared block. Each call to get_default_login_options resets and returns it, so
// earlier callers see the new values.
login_option_block g_login_options;

}  // namespace

uint32_t update_header_digest_details(HmNode *node, login_option_block *block, uint32_t choice)
{
    // Both digest setters return 1 for a missing block before touching the tree.
    if (block == nullptr)
        return 1;
    return update_digest(node, &block->header_digest, choice, "HeaderDigest");
}

uint32_t update_data_digest_details(HmNode *node, login_option_block *block, uint32_t choice)
{
    if (block == nullptr)
        return 1;
    return update_digest(node, &block->data_digest, choice, "DataDigest");
}

login_option_block *get_default_login_options(void)
{
    login_option_block &b = g_login_options;
    // Only the low four flag bits are forced on; the other bits keep whatever earlier use left in
    // the shared block.
    b.flags = static_cast<uint8_t>(b.flags | 0x0F);
    b.error_recovery_level = 0;
    b.first_burst_length = 8192;
    b.max_burst_length = 262144;
    b.max_connections = 1;
    b.max_outstanding_r2t = 1;
    b.default_time2wait = 2;
    b.default_time2retain = 20;
    b.connection_options = 0;
    b.header_digest = 0;
    b.data_digest = 0;
    b.max_recv_data_segment_length = 65536;
    b.further_segment_length = 65536;
    b.tcp_mss = 0;
    b.tcp_window_size = 16000;
    b.authentication = 0;
    b.mutual_chap = 0;
    memset(b.initiator_chap_name, 0, sizeof b.initiator_chap_name);
    memset(b.initiator_secret, 0, sizeof b.initiator_secret);
    // Each secret buffer holds a single space while its recorded length stays 0.
    b.initiator_secret[0] = ' ';
    memset(b.target_chap_name, 0, sizeof b.target_chap_name);
    memset(b.target_secret, 0, sizeof b.target_secret);
    b.target_secret[0] = ' ';
    b.initiator_chap_name_length = 0;
    b.initiator_secret_length = 0;
    b.target_chap_name_length = 0;
    b.target_secret_length = 0;
    return &b;
}
