// The route and ARP tables of an iSCSI physical HBA (iscsi_routes.h).
#include "iscsi/iscsi_routes.h"

#include <cstdlib>

#include "config/cfg_mac.h"
#include "iscsi/iscsi_addr.h"
#include "iscsi/iscsi_net.h"
#include "iscsi/iscsi_util.h"
#include "schema/builders.h"

using namespace iscsi;

namespace {

const char kRouteKind[] = "RouteTableEntry";
const char kArpKind[] = "ARPTableEntry";

// The node handed to orsa_net_where to find port, domain and phba. It is the action when one is
// given, else the table group itself.
HmNode *action_or_group(HmNode *group, HmNode *action)
{
    return action != nullptr ? action : group;
}

void dotted(const u8 *octets, char out[16])
{
    snprintf(out, 16, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
}

// The table group (RouteTable or ARPTable) under a TCPIPConfiguration group.
HmNode *table_of(HmNode *tcpip, const char *name)
{
    // A null TCPIPConfiguration gives a null table, so callers can chain lookups and check only
    // the end.
    return tcpip != nullptr ? internal_get_node(tcpip, name, HM_KIND_GROUP) : nullptr;
}

// The instance <kind><number> of a table, the number as the client gave it.
HmNode *entry_named(HmNode *table, const char *kind, const char *number)
{
    // The number text is appended to the kind unparsed, so the lookup matches the instance name
    // literally: "3" looks for "RouteTableEntry3". A missing number or table gives null, which
    // callers report as ROUTE_NO_INSTANCE.
    if (table == nullptr || !given(number))
        return nullptr;
    char name[HM_NAME_SIZE];
    // A name too long for HM_NAME_SIZE is cut by snprintf, and the lookup then fails rather than
    // overrunning.
    snprintf(name, sizeof name, "%s%s", kind, number);
    return internal_get_node(table, name, HM_KIND_GROUP);
}

// Reads a table into a buffer of its size. 0, or the command's status.
u32 fetch_routes(u32 port, u8 domain, u8 phba, u8 *reply)
{
    // The caller's buffer must hold ORSA_ROUTE_TABLE_SIZE (64000) bytes, the length announced to
    // the adapter.
    return ioctl_Fetch_Route_Table(at(port), reply, ORSA_ROUTE_TABLE_SIZE, domain, phba);
}

u32 fetch_arp(u32 port, u8 domain, u8 phba, u8 *reply)
{
    // As with routes, but the buffer must hold ORSA_ARP_TABLE_SIZE (2568) bytes.
    return ioctl_Fetch_ARP_Table(at(port), reply, ORSA_ARP_TABLE_SIZE, domain, phba);
}

// A route's identity is its three dotted texts together. Reconciling, the undo check and delete
// all compare routes by these strings, not by their bytes.
struct RouteTexts {
    char destination[16];
    char mask[16];
    char gateway[16];
};

bool same_route(const RouteTexts &a, const RouteTexts &b)
{
    return strcmp(a.destination, b.destination) == 0 && strcmp(a.mask, b.mask) == 0 &&
           strcmp(a.gateway, b.gateway) == 0;
}

// The texts of a cached instance; false when one cannot be read.
bool instance_texts(HmNode *entry, RouteTexts *t)
{
    char d[HM_VALUE_SIZE], m[HM_VALUE_SIZE], g[HM_VALUE_SIZE];
    // If any of the three properties is missing, the result is false. The re-read then stops
    // reconciling, and delete answers 1.
    if (!read_prop(entry, "Destination", d) || !read_prop(entry, "SubnetMask", m) || !read_prop(entry, "Gateway", g))
        return false;
    // The values are read into HM_VALUE_SIZE buffers and cut to 16 bytes here. That is enough for
    // any dotted IPv4 text.
    orsa_strlcpy(t->destination, d, sizeof t->destination);
    orsa_strlcpy(t->mask, m, sizeof t->mask);
    orsa_strlcpy(t->gateway, g, sizeof t->gateway);
    return true;
}

// Sends one route change (72 bytes). 0, or the command's status.
u32 change_route(u32 port, u8 domain, u8 phba, u32 action, const u8 d[4], const u8 m[4], const u8 g[4])
{
    // The request is zeroed so bytes outside the fields stay zero. The action word sits at offset
    // 0 and the entry at offset 4. The fields then land at request offsets 12 (destination), 28
    // (mask) and 52 (gateway) of the 72 bytes.
    u8 request[ORSA_ROUTE_CHANGE_SIZE] = {};
    put32(request, action);
    u8 *entry = request + ORSA_TABLE_ENTRIES_AT;
    memcpy(entry + ORSA_ROUTE_DESTINATION, d, 4);
    memcpy(entry + ORSA_ROUTE_MASK, m, 4);
    memcpy(entry + ORSA_ROUTE_GATEWAY, g, 4);
    return ioctl_Save_Route_Table(at(port), request, domain, phba);
}

u32 change_arp(u32 port, u8 domain, u8 phba, u32 action, const u8 address[4], const u8 mac[6])
{
    // The ARP request has the same layout: action at 0, entry at 4. The address lands at offset 12
    // and the MAC at 34 to 39 of the 48 bytes.
    u8 request[ORSA_ARP_CHANGE_SIZE] = {};
    put32(request, action);
    u8 *entry = request + ORSA_TABLE_ENTRIES_AT;
    memcpy(entry + ORSA_ARP_ADDRESS, address, 4);
    memcpy(entry + ORSA_ARP_MAC, mac, 6);
    return ioctl_Save_Arp_Table(at(port), request, domain, phba);
}

// The TCPIPConfiguration group above a table group.
HmNode *tcpip_of(HmNode *table)
{
    // The re-readers take the TCPIPConfiguration group and look the table up again by name. The
    // actions therefore pass the table's parent.
    return table != nullptr ? table->parent : nullptr;
}

// A change of a table and its re-read keep what the table showed while
// they run: an allocation that fails on the way leaves the table as it was
// and, through undo, the adapter as it was (16). The table group is the
// action's group; none takes nothing and leaves the roads as they are.
struct TableChange {
    // The snapshot taken by orsa_keep_take. It is valid only while kept is true.
    OrsaKeep keep{};
    bool kept = false;

    // A null table keeps nothing and reports success. Every later step then behaves as if no
    // allocation ran short.
    u32 begin(HmNode *table, const char *kind)
    {
        if (table == nullptr)
            return 0;
        // This is called before anything is sent to the adapter. A failed snapshot therefore ends
        // the action with the adapter untouched.
        if (orsa_keep_take(&keep, table, kind) != 0)
            return ORSA_STATUS_TABLE_NO_MEMORY;
        kept = true;
        return 0;
    }
    // The adapter refused the change (or it could not be sent): nothing to
    // give back. An allocation that failed means it was never sent.
    u32 refused(u32 status)
    {
        // The check is made before drop() releases the snapshot.
        bool short_of_memory = kept && orsa_keep_ran_short(&keep);
        drop();
        return short_of_memory ? orsa_set_status(ORSA_STATUS_TABLE_NO_MEMORY) : orsa_fail_with(status);
    }
    template <typename Undo> u32 end(u32 rc, const Undo &undo)
    {
        // The normal path: the re-read's own result (0, or its failure) is the answer, and the
        // snapshot is released.
        if (!kept || !orsa_keep_ran_short(&keep)) {
            drop();
            return rc;
        }
        // kept is cleared before undo runs, so no later drop() releases a snapshot that restore
        // has already used.
        kept = false;
        // The undo succeeded, so the adapter is back as it was. The kept table is put back, and
        // restore's result is the answer.
        if (undo() == 0)
            return orsa_keep_restore(&keep);
        // The adapter keeps the change: the table shows what it showed
        // until the rebuild at the next call shows the change, and the
        // answer says the change was made.
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: the adapter keeps a change its table could not show\n", __func__);
        orsa_keep_restore(&keep);
        return orsa_taken_but_not_shown("table changed, not shown", 0, 0);
    }
    void drop()
    {
        if (kept)
            orsa_keep_drop(&keep);
        kept = false;
    }
};

// The MAC address the table shows for an address; false when it shows none.
bool shown_arp(HmNode *table, const u8 address[4], u8 mac[6])
{
    // Only the first instance whose IPAddress matches decides. Its MAC text must also parse, or
    // the address counts as not shown.
    char want[16];
    dotted(address, want);
    for (HmNode *e = table != nullptr ? get_first_instance(table, kArpKind) : nullptr; e != nullptr;
         e = hm_next_instance(e)) {
        char ip[HM_VALUE_SIZE], text[HM_VALUE_SIZE];
        if (read_prop(e, "IPAddress", ip) && strcmp(ip, want) == 0 && read_prop(e, "MACAddress", text))
            return validateMACAddress(text, mac) == 1;
    }
    return false;
}

bool shown_route(HmNode *table, const u8 d[4], const u8 m[4], const u8 g[4])
{
    // The wanted texts are built with dotted(), the same formatting the re-read stores. The
    // comparison is then exact text against text.
    RouteTexts want;
    dotted(d, want.destination);
    dotted(m, want.mask);
    dotted(g, want.gateway);
    for (HmNode *e = table != nullptr ? get_first_instance(table, kRouteKind) : nullptr; e != nullptr;
         e = hm_next_instance(e)) {
        RouteTexts t;
        if (instance_texts(e, &t) && same_route(t, want))
            return true;
    }
    return false;
}

} // namespace

// ---- the replies ----

bool orsa_route_table_ok(const u8 *reply, u32 length, u32 *count)
{
    // A reply shorter than its 4-byte count word is rejected before the count is read.
    if (reply == nullptr || count == nullptr || length < ORSA_TABLE_ENTRIES_AT)
        return false;
    u32 n = orsa_rd32(reply);
    // Dividing the space, instead of multiplying the count, cannot overflow. Example: length 64000
    // leaves 63996 bytes, which holds 999 entries of 64 bytes, so a count of 1000 is rejected.
    if (n > (length - ORSA_TABLE_ENTRIES_AT) / ORSA_ROUTE_ENTRY_SIZE)
        return false;
    *count = n;
    return true;
}

bool orsa_arp_table_ok(const u8 *reply, u32 length, u32 *count)
{
    if (reply == nullptr || count == nullptr || length < ORSA_TABLE_ENTRIES_AT)
        return false;
    u32 n = orsa_rd32(reply);
    // For the full 2568-byte buffer, both limits agree: 2564 / 40 = 64. The 64-entry cap only
    // bites for longer lengths.
    if (n > ORSA_ARP_MAX_ENTRIES || n > (length - ORSA_TABLE_ENTRIES_AT) / ORSA_ARP_ENTRY_SIZE)
        return false;
    *count = n;
    return true;
}

void orsa_route_texts(const u8 *reply, u32 i, char destination[16], char mask[16], char gateway[16])
{
    // There is no bounds check here: i must be below the count accepted by orsa_route_table_ok.
    // Example: i = 2 starts at byte 4 + 128 = 132, and its destination at 140.
    const u8 *e = reply + ORSA_TABLE_ENTRIES_AT + (size_t)i * ORSA_ROUTE_ENTRY_SIZE;
    dotted(e + ORSA_ROUTE_DESTINATION, destination);
    dotted(e + ORSA_ROUTE_MASK, mask);
    dotted(e + ORSA_ROUTE_GATEWAY, gateway);
}

void orsa_arp_texts(const u8 *reply, u32 i, char address[16], char mac[18])
{
    const u8 *e = reply + ORSA_TABLE_ENTRIES_AT + (size_t)i * ORSA_ARP_ENTRY_SIZE;
    dotted(e + ORSA_ARP_ADDRESS, address);
    const u8 *m = e + ORSA_ARP_MAC;
    // Six bytes print as 17 characters plus the terminator, exactly the 18-byte buffer.
    snprintf(mac, 18, "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// ---- re-reads ----

u32 get_routeEntry_attribs(u32 port, u8 domain, u8 phba_port, HmNode *tcpip)
{
    u8 *reply = (u8 *)orsa_dzalloc(ORSA_ROUTE_TABLE_SIZE);
    if (reply == nullptr)
        return orsa_fail_with(ORSA_STATUS_TABLE_NO_MEMORY);
    u32 count = 0;
    u32 rc = fetch_routes(port, domain, phba_port, reply);
    // A malformed count is turned into a failed read, so it takes the same ROUTE_GET path as a
    // refused fetch.
    if (rc == 0 && !orsa_route_table_ok(reply, ORSA_ROUTE_TABLE_SIZE, &count)) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: the reply names %u routes, it holds %u\n", __func__, (unsigned)orsa_rd32(reply),
                  (unsigned)((ORSA_ROUTE_TABLE_SIZE - ORSA_TABLE_ENTRIES_AT) / ORSA_ROUTE_ENTRY_SIZE));
        rc = 1;
    }
    if (rc != 0) {
        orsa_dfree(reply);
        return orsa_fail_with(ORSA_STATUS_ROUTE_GET);
    }
    HmNode *table = table_of(tcpip, "RouteTable");
    // A missing RouteTable answers 1 without setting a status.
    if (table == nullptr) {
        orsa_dfree(reply);
        return 1;
    }
    // At least one element is allocated, so a zero-route reply still gets a valid pointer.
    RouteTexts *listed = (RouteTexts *)orsa_dzalloc(sizeof(RouteTexts) * (count > 0 ? count : 1));
    if (listed == nullptr) {
        orsa_dfree(reply);
        return orsa_fail_with(ORSA_STATUS_TABLE_NO_MEMORY);
    }
    // The texts are copied out so the 64000-byte reply can be freed before the tree is walked.
    for (u32 i = 0; i < count; i++)
        orsa_route_texts(reply, i, listed[i].destination, listed[i].mask, listed[i].gateway);
    orsa_dfree(reply);

    // Instances the adapter no longer lists go after the walk; the others
    // keep their numbers.
    u32 result = 0;
    for (HmNode *e = get_first_instance(table, kRouteKind); e != nullptr;) {
        // next is taken before delete_node can remove e, so the walk survives deletions.
        HmNode *next = hm_next_instance(e);
        RouteTexts t;
        // An unreadable instance ends this pass with result 1. The adding pass below is then
        // skipped entirely.
        if (!instance_texts(e, &t)) {
            result = 1;
            break;
        }
        bool kept = false;
        for (u32 i = 0; i < count && !kept; i++)
            kept = same_route(t, listed[i]);
        // A failed delete marks the result but does not stop the pass. The remaining instances are
        // still checked.
        if (!kept && delete_node(e) != 0)
            result = 1;
        e = next;
    }
    for (u32 i = 0; result == 0 && i < count; i++) {
        bool held = false;
        // The table is rescanned for each listed route, including instances just added. A route
        // the adapter lists twice therefore gets only one instance.
        for (HmNode *e = get_first_instance(table, kRouteKind); e != nullptr && !held; e = hm_next_instance(e)) {
            RouteTexts t;
            held = instance_texts(e, &t) && same_route(t, listed[i]);
        }
        if (held)
            continue;
        HmNode *e = initialize_RouteTableEntry(table, nullptr, nullptr, nullptr);
        if (e == nullptr || set_prop_val(e, "Destination", "%s", listed[i].destination) != 0 ||
            set_prop_val(e, "SubnetMask", "%s", listed[i].mask) != 0 ||
            set_prop_val(e, "Gateway", "%s", listed[i].gateway) != 0) {
            // A half-filled instance is removed so the table never shows an incomplete route.
            if (e != nullptr)
                delete_node(e);
            result = 1;
        }
    }
    orsa_dfree(listed);
    return result;
}

u32 get_Arp_Entry_attribs(u32 port, u8 domain, u8 phba_port, HmNode *tcpip, HmNode *key_a, HmNode *key_b,
                          HmValueSlot *params)
{
    u8 *reply = (u8 *)orsa_dzalloc(ORSA_ARP_TABLE_SIZE);
    if (reply == nullptr)
        return orsa_fail_with(ORSA_STATUS_TABLE_NO_MEMORY);
    // A refused fetch sets ARP_GET. A malformed count below returns 1 without a status and before
    // the purge, leaving the cached entries as they were.
    if (fetch_arp(port, domain, phba_port, reply) != 0) {
        orsa_dfree(reply);
        return orsa_fail_with(ORSA_STATUS_ARP_GET);
    }
    u32 count = 0;
    if (!orsa_arp_table_ok(reply, ORSA_ARP_TABLE_SIZE, &count)) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: the reply names %u ARP entries, at most %u\n", __func__,
                  (unsigned)orsa_rd32(reply), ORSA_ARP_MAX_ENTRIES);
        orsa_dfree(reply);
        return 1;
    }
    HmNode *table = table_of(tcpip, "ARPTable");
    // Unlike routes, ARP instances are all purged and rebuilt, so their numbers are not kept.
    if (table == nullptr || purge_nodes_within(table, kArpKind) != 0) {
        orsa_dfree(reply);
        return 1;
    }
    u32 result = 0;
    for (u32 i = 0; i < count; i++) {
        char address[16], mac[18];
        orsa_arp_texts(reply, i, address, mac);
        // Only the first new instance carries the creating keys, and only when an action (key_b)
        // is given. The refresh passes nulls and so never does.
        bool first = i == 0 && key_b != nullptr;
        HmNode *e =
            initialize_ARPTableEntry(table, first ? key_a : nullptr, first ? key_b : nullptr, first ? params : nullptr);
        if (e == nullptr || set_prop_val(e, "IPAddress", "%s", address) != 0 ||
            set_prop_val(e, "MACAddress", "%s", mac) != 0) {
            if (e != nullptr)
                delete_node(e);
            result = 1;
            // The loop stops at the first failure. Instances already made stay, so the group may
            // show only the first part of the adapter's list.
            break;
        }
    }
    orsa_dfree(reply);
    return result;
}

// ---- route actions ----

u32 do_AddRouteTableEntry(HmNode *group, HmNode *action, HmValueSlot *params)
{
    OrsaNetWhere w;
    if (group == nullptr || params == nullptr || !orsa_net_where(action_or_group(group, action), &w))
        return 1;
    u8 d[4] = {}, m[4] = {}, g[4] = {};
    // An absent parameter is validated as an empty text. Destination and gateway must pass as host
    // addresses, and the mask as not zero. Any failure answers ROUTE_BAD_VALUE before the adapter
    // is touched.
    if (validateIPAddress(given(params[0]) ? params[0] : "", d, ORSA_IPV4_HOST) != 1 ||
        validateIPAddress(given(params[1]) ? params[1] : "", m, ORSA_IPV4_NOT_ZERO) != 1 ||
        validateIPAddress(given(params[2]) ? params[2] : "", g, ORSA_IPV4_HOST) != 1)
        return orsa_fail_with(ORSA_STATUS_ROUTE_BAD_VALUE);
    TableChange change;
    if (change.begin(group, kRouteKind) != 0)
        return ORSA_STATUS_TABLE_NO_MEMORY;
    // This is checked before the add, so the undo knows whether the route was already shown. If it
    // was, the undo sends nothing, because deleting would remove a route that existed before.
    const bool shown = shown_route(group, d, m, g);
    u32 rc = change_route(w.port, w.domain, w.phba, ORSA_TABLE_ADD, d, m, g);
    // The adapter's route limit is passed through as its own status. Any other refusal becomes
    // ROUTE_CHANGE.
    if (rc == ORSA_STATUS_ROUTE_LIMIT)
        return change.refused(ORSA_STATUS_ROUTE_LIMIT);
    if (rc != 0)
        return change.refused(ORSA_STATUS_ROUTE_CHANGE);
    rc = get_routeEntry_attribs(w.port, w.domain, w.phba, tcpip_of(group));
    return change.end(rc,
                      [&] { return shown ? 0 : change_route(w.port, w.domain, w.phba, ORSA_TABLE_DELETE, d, m, g); });
}

u32 do_DeleteRouteTableEntry(HmNode *group, HmNode *action, HmValueSlot *params)
{
    OrsaNetWhere w;
    if (group == nullptr || params == nullptr || !orsa_net_where(action_or_group(group, action), &w))
        return 1;
    // params[0] is the instance number the client gave, not an address.
    HmNode *entry = entry_named(group, kRouteKind, params[0]);
    if (entry == nullptr)
        return orsa_fail_with(ORSA_STATUS_ROUTE_NO_INSTANCE);
    RouteTexts t;
    if (!instance_texts(entry, &t))
        return 1;
    // The cached texts are the adapter's own: taken as parsed.
    u8 d[4] = {}, m[4] = {}, g[4] = {};
    validateIPAddress(t.destination, d, ORSA_IPV4_ANY);
    validateIPAddress(t.mask, m, ORSA_IPV4_ANY);
    validateIPAddress(t.gateway, g, ORSA_IPV4_ANY);
    TableChange change;
    if (change.begin(group, kRouteKind) != 0)
        return ORSA_STATUS_TABLE_NO_MEMORY;
    if (change_route(w.port, w.domain, w.phba, ORSA_TABLE_DELETE, d, m, g) != 0)
        return change.refused(ORSA_STATUS_ROUTE_CHANGE);
    u32 rc = get_routeEntry_attribs(w.port, w.domain, w.phba, tcpip_of(group));
    // The undo re-adds exactly the three addresses that were deleted.
    return change.end(rc, [&] { return change_route(w.port, w.domain, w.phba, ORSA_TABLE_ADD, d, m, g); });
}

u32 do_RefreshRouteTableEntry(HmNode *group, HmNode *action, HmValueSlot *)
{
    OrsaNetWhere w;
    if (group == nullptr || !orsa_net_where(action_or_group(group, action), &w))
        return 1;
    TableChange change;
    if (change.begin(group, kRouteKind) != 0)
        return ORSA_STATUS_TABLE_NO_MEMORY;
    u32 rc = get_routeEntry_attribs(w.port, w.domain, w.phba, tcpip_of(group));
    // Nothing was sent, so there is nothing to undo. A shortage only brings back the kept table.
    return change.end(rc, [] { return 0u; });
}

u32 ORSA_delete_available_routes(HmNode *phba)
{
    // The path searched is phba, then Network, TCPIPConfiguration and RouteTable. Any missing step
    // answers 1.
    HmNode *network = phba != nullptr ? internal_get_node(phba, "Network", HM_KIND_GROUP) : nullptr;
    HmNode *tcpip = network != nullptr ? internal_get_node(network, "TCPIPConfiguration", HM_KIND_GROUP) : nullptr;
    HmNode *table = table_of(tcpip, "RouteTable");
    if (table == nullptr)
        return 1;
    HmNode *refresh = internal_get_node(table, "RefreshRouteTableEntry", HM_KIND_ACTION);
    if (refresh == nullptr) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: no RefreshRouteTableEntry action\n", __func__);
        return 1;
    }
    HmValueSlot params[HM_MAX_PARAMS];
    clear_params(params);
    // Refreshing first means the instances deleted below are the routes the adapter lists now.
    if (do_RefreshRouteTableEntry(table, refresh, params) != 0)
        return 1;
    HmNode *remove = internal_get_node(table, "DeleteRouteTableEntry", HM_KIND_ACTION);
    // A missing delete action is an error only when there is something to delete.
    if (get_first_instance(table, kRouteKind) != nullptr && remove == nullptr) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: no DeleteRouteTableEntry action\n", __func__);
        return 1;
    }
    u32 left = count_instances(table, kRouteKind);
    while (left > 0) {
        // Each delete re-reads the table; the numbers collected first name
        // the instances, which a re-read leaves as they are.
        i32 numbers[1024];
        u32 n = 0;
        // At most 1024 numbers are collected per pass. Example: with 1500 routes, the first pass
        // deletes 1024 and the next pass the remaining 476.
        for (HmNode *e = get_first_instance(table, kRouteKind); e != nullptr && n < 1024; e = hm_next_instance(e))
            numbers[n++] = hm_instance_number(e);
        for (u32 i = 0; i < n; i++) {
            clear_params(params);
            // The number is written as decimal text, which entry_named appends to
            // "RouteTableEntry".
            snprintf(params[0], sizeof params[0], "%d", (int)numbers[i]);
            // The first refused delete ends the call with 1. Routes already deleted stay deleted.
            if (do_DeleteRouteTableEntry(table, remove, params) != 0)
                return 1;
        }
        // An adapter that accepts the deletes and still lists the routes
        // would keep this loop going: a pass that removed nothing ends it.
        u32 now = count_instances(table, kRouteKind);
        if (now >= left)
            return 1;
        left = now;
    }
    return 0;
}

// ---- ARP actions ----

u32 do_AddARPTableEntry(HmNode *group, HmNode *action, HmValueSlot *params)
{
    OrsaNetWhere w;
    if (group == nullptr || params == nullptr || !orsa_net_where(action_or_group(group, action), &w))
        return 1;
    u8 address[4] = {}, mac[6] = {};
    // An absent parameter is validated as an empty text. The address must pass as a host address
    // and the MAC must parse, or the answer is ROUTE_BAD_VALUE.
    if (validateIPAddress(given(params[0]) ? params[0] : "", address, ORSA_IPV4_HOST) != 1 ||
        validateMACAddress(given(params[1]) ? params[1] : "", mac) != 1)
        return orsa_fail_with(ORSA_STATUS_ROUTE_BAD_VALUE);
    TableChange change;
    if (change.begin(group, kArpKind) != 0)
        return ORSA_STATUS_TABLE_NO_MEMORY;
    // The adapter keeps one entry per address: an add over a shown one is
    // undone by adding that one's MAC back.
    u8 before[6] = {};
    const bool shown = shown_arp(group, address, before);
    if (change_arp(w.port, w.domain, w.phba, ORSA_TABLE_ADD, address, mac) != 0)
        return change.refused(ORSA_STATUS_ARP_CHANGE);
    u32 rc = get_Arp_Entry_attribs(w.port, w.domain, w.phba, tcpip_of(group), group, action, params);
    return change.end(rc, [&] {
        // If the address was shown, the undo re-adds its earlier MAC. Otherwise it deletes the new
        // entry.
        return shown ? change_arp(w.port, w.domain, w.phba, ORSA_TABLE_ADD, address, before)
                     : change_arp(w.port, w.domain, w.phba, ORSA_TABLE_DELETE, address, mac);
    });
}

u32 do_DeleteARPTableEntry(HmNode *group, HmNode *action, HmValueSlot *params)
{
    OrsaNetWhere w;
    if (group == nullptr || params == nullptr || !orsa_net_where(action_or_group(group, action), &w))
        return 1;
    HmNode *entry = entry_named(group, kArpKind, params[0]);
    if (entry == nullptr)
        return orsa_fail_with(ORSA_STATUS_ROUTE_NO_INSTANCE);
    char ip[HM_VALUE_SIZE], mac_text[HM_VALUE_SIZE];
    if (!read_prop(entry, "IPAddress", ip) || !read_prop(entry, "MACAddress", mac_text))
        return 1;
    u8 address[4] = {}, mac[6] = {};
    // The parse results are not checked: the cached texts came from the adapter's own reply.
    validateIPAddress(ip, address, ORSA_IPV4_ANY);
    validateMACAddress(mac_text, mac);
    TableChange change;
    if (change.begin(group, kArpKind) != 0)
        return ORSA_STATUS_TABLE_NO_MEMORY;
    if (change_arp(w.port, w.domain, w.phba, ORSA_TABLE_DELETE, address, mac) != 0)
        return change.refused(ORSA_STATUS_ARP_CHANGE);
    u32 rc = get_Arp_Entry_attribs(w.port, w.domain, w.phba, tcpip_of(group), group, action, params);
    // The undo re-adds the deleted address with its cached MAC.
    return change.end(rc, [&] { return change_arp(w.port, w.domain, w.phba, ORSA_TABLE_ADD, address, mac); });
}

u32 do_RefreshARPTableEntry(HmNode *group, HmNode *action, HmValueSlot *)
{
    OrsaNetWhere w;
    if (group == nullptr || !orsa_net_where(action_or_group(group, action), &w))
        return 1;
    TableChange change;
    if (change.begin(group, kArpKind) != 0)
        return ORSA_STATUS_TABLE_NO_MEMORY;
    u32 rc = get_Arp_Entry_attribs(w.port, w.domain, w.phba, tcpip_of(group), nullptr, nullptr, nullptr);
    return change.end(rc, [] { return 0u; });
}
