// The route and ARP tables of an iSCSI port through the tree, over the
// emulated adapter: re-reads that keep instance numbers, the adapter's route
// limit, refusals, replies whose counts overrun them.
#include <stdio.h>

#include <algorithm>

#include "backend/orsa_propertyutil.h"
#include "iscsi/fw_iscsi_routes.h"
#include "alloc_sweep.h"
#include "iscsi/iscsi_routes.h"
#include "net_fixture.h"

namespace {

struct Route {
    const char *destination, *mask, *gateway;
};

class Routes : public NetHost {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(boot()); }
    static HmNode *routes(size_t a, unsigned fn) { return group(tcpip(a, fn), "RouteTable"); }
    static HmNode *arp(size_t a, unsigned fn) { return group(tcpip(a, fn), "ARPTable"); }
    static u32 add(size_t a, unsigned fn, const Route &r)
    {
        return run(routes(a, fn), "AddRouteTableEntry", {r.destination, r.mask, r.gateway});
    }
    // "<n> destination/mask/gateway;" per instance, in instance order.
    static std::string shown(HmNode *table)
    {
        std::string s;
        for (HmNode *e = get_first_instance(table, "RouteTableEntry"); e != nullptr; e = hm_next_instance(e))
            s += std::to_string(hm_instance_number(e)) + " " + cached(e, "Destination") + "/" +
                 cached(e, "SubnetMask") + "/" + cached(e, "Gateway") + ";";
        return s;
    }
    static std::string shownArp(HmNode *table)
    {
        std::string s;
        for (HmNode *e = get_first_instance(table, "ARPTableEntry"); e != nullptr; e = hm_next_instance(e))
            s += std::to_string(hm_instance_number(e)) + " " + cached(e, "IPAddress") + " " + cached(e, "MACAddress") +
                 ";";
        return s;
    }
    static std::array<uint8_t, 4> octets(const char *text)
    {
        u8 o[4] = {};
        validateIPAddress(text, o, ORSA_IPV4_ANY);
        return {o[0], o[1], o[2], o[3]};
    }
    static adapter::IscsiRoute fwRoute(const Route &r)
    {
        return adapter::IscsiRoute{octets(r.destination), octets(r.mask), octets(r.gateway)};
    }
    std::vector<adapter::IscsiRoute> &held(size_t a, unsigned fn) { return adapter::iscsiRoutes(fw(a), fn); }
};

const Route kA{"10.1.0.0", "255.255.0.0", "10.0.0.1"};
const Route kB{"10.2.0.0", "255.255.0.0", "10.0.0.1"};
const Route kB2{"10.2.0.0", "255.255.0.0", "10.0.0.2"};
const Route kC{"10.3.0.0", "255.255.255.0", "10.0.0.3"};
const Route kD{"10.4.0.0", "255.255.0.0", "10.0.0.4"};

TEST_F(Routes, ReReadKeepsTheInstancesTheAdapterStillListsAndTheirNumbers)
{
    HmNode *t = routes(kVsk, 1);
    ASSERT_NE(t, nullptr);
    for (const Route &r : {kA, kB, kC})
        ASSERT_EQ(add(kVsk, 1, r), 0u) << last_text();
    const std::string abc = "0 10.1.0.0/255.255.0.0/10.0.0.1;1 10.2.0.0/255.255.0.0/10.0.0.1;"
                            "2 10.3.0.0/255.255.255.0/10.0.0.3;";
    EXPECT_EQ(shown(t), abc);

    struct Case {
        const char *what;
        std::vector<Route> adapter; // what the adapter lists at the re-read
        std::string after;
        std::vector<int> kept; // instances that are still the same groups
    } cases[] = {
        {"unchanged", {kA, kB, kC}, abc, {0, 1, 2}},
        {"listed in another order", {kC, kA, kB}, abc, {0, 1, 2}},
        {"middle one gone", {kA, kC}, "0 10.1.0.0/255.255.0.0/10.0.0.1;2 10.3.0.0/255.255.255.0/10.0.0.3;", {0, 2}},
        // A changed gateway is another route: the old instance goes, the new
        // one takes the lowest free number.
        {"gateway changed",
         {kA, kB2, kC},
         "0 10.1.0.0/255.255.0.0/10.0.0.1;1 10.2.0.0/255.255.0.0/10.0.0.2;2 10.3.0.0/255.255.255.0/10.0.0.3;",
         {0, 2}},
        {"one more", {kA, kB, kC, kD}, abc + "3 10.4.0.0/255.255.0.0/10.0.0.4;", {0, 1, 2}},
        {"none", {}, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // From the three routes as added.
        held(kVsk, 1) = {fwRoute(kA), fwRoute(kB), fwRoute(kC)};
        ASSERT_EQ(purge_nodes_within(t, "RouteTableEntry"), 0u);
        ASSERT_EQ(run(t, "RefreshRouteTableEntry"), 0u) << last_text();
        ASSERT_EQ(shown(t), abc);
        held(kVsk, 1).clear();
        for (const Route &r : c.adapter)
            held(kVsk, 1).push_back(fwRoute(r));
        host_->clearLog();
        // The groups the re-read made are reported as new; the others are
        // the ones from before.
        u32 action = 0;
        ASSERT_EQ(ORSA_get_node_tag(t->tag, "RefreshRouteTableEntry", &action, HM_KIND_ACTION), 0u);
        HmValueSlot none[HM_MAX_PARAMS];
        memset(none, ORSA_PARAM_NOT_GIVEN, sizeof none);
        std::vector<u32> made(ORSA_MAX_NEW_TAGS + 1, 0);
        ASSERT_EQ(ORSA_do_action(t->tag, action, none, made.data()), 0u) << last_text();
        EXPECT_EQ(shown(t), c.after);
        EXPECT_EQ(count(2, 10), 1u);
        EXPECT_EQ(count(2, 11), 0u) << "a re-read changes nothing at the adapter";
        std::vector<int> kept;
        for (HmNode *e = get_first_instance(t, "RouteTableEntry"); e != nullptr; e = hm_next_instance(e))
            if (std::find(made.begin(), made.end(), e->tag) == made.end())
                kept.push_back(hm_instance_number(e));
        EXPECT_EQ(kept, c.kept);
    }
}

TEST_F(Routes, AddAndDeleteSendTheEntryAndShowTheAdaptersTable)
{
    HmNode *t = routes(kVsk, 1);
    host_->clearLog();
    ASSERT_EQ(add(kVsk, 1, kC), 0u) << last_text();
    std::vector<std::vector<u8>> changes = sent(2, 11);
    ASSERT_EQ(changes.size(), 1u);
    std::vector<u8> want(72, 0);
    want[0] = 1;
    want[4 + 8] = 10, want[4 + 9] = 3;
    want[4 + 24] = 255, want[4 + 25] = 255, want[4 + 26] = 255;
    want[4 + 48] = 10, want[4 + 51] = 3;
    EXPECT_EQ(changes[0], want);
    EXPECT_EQ(shown(t), "0 10.3.0.0/255.255.255.0/10.0.0.3;");
    // The other function's table is its own.
    EXPECT_EQ(shown(routes(kVsk, 2)), "");

    host_->clearLog();
    ASSERT_EQ(run(t, "DeleteRouteTableEntry", {"0"}), 0u) << last_text();
    changes = sent(2, 11);
    ASSERT_EQ(changes.size(), 1u);
    want[0] = 2;
    EXPECT_EQ(changes[0], want);
    EXPECT_TRUE(held(kVsk, 1).empty());
    EXPECT_EQ(shown(t), "");
}

TEST_F(Routes, RefusalsAnswerTheirStatusAndChangeNothing)
{
    ASSERT_EQ(add(kVsk, 1, kA), 0u) << last_text();
    ASSERT_EQ(run(arp(kVsk, 1), "AddARPTableEntry", {"10.1.1.9", "02:00:00:00:00:09"}), 0u) << last_text();
    struct Case {
        const char *what;
        std::function<u32()> call;
        u32 status;
        size_t changes_sent; // route and ARP change requests that reached the adapter
    } cases[] = {
        // The tree's address checks refuse these before the action runs.
        {"destination 0.0.0.0",
         [] {
             return add(kVsk, 1, {"0.0.0.0", "255.255.0.0", "10.0.0.1"});
         },
         6, 0},
        {"destination 127.x",
         [] {
             return add(kVsk, 1, {"127.0.0.1", "255.0.0.0", "10.0.0.1"});
         },
         6, 0},
        {"mask 0.0.0.0",
         [] {
             return add(kVsk, 1, {"10.5.0.0", "0.0.0.0", "10.0.0.1"});
         },
         6, 0},
        {"gateway 255.x",
         [] {
             return add(kVsk, 1, {"10.5.0.0", "255.255.0.0", "255.1.1.1"});
         },
         6, 0},
        // Texts the tree's check lets pass; the action's own refuses them.
        {"destination two dots",
         [] {
             return add(kVsk, 1, {"10..5.0", "255.255.0.0", "10.0.0.1"});
         },
         17, 0},
        {"gateway as IPv6",
         [] {
             return add(kVsk, 1, {"10.5.0.0", "255.255.0.0", "fe80::1"});
         },
         17, 0},
        {"route another function holds", [] { return add(kVsk, 2, kA); }, 129, 1},
        {"no route instance 7", [] { return run(routes(kVsk, 1), "DeleteRouteTableEntry", {"7"}); }, 20, 0},
        {"MAC not hexadecimal",
         [] {
             return run(arp(kVsk, 1), "AddARPTableEntry", {"10.1.1.8", "02:00:00:00:00:zz"});
         },
         17, 0},
        {"ARP address 0.0.0.0",
         [] {
             return run(arp(kVsk, 1), "AddARPTableEntry", {"0.0.0.0", "02:00:00:00:00:08"});
         },
         6, 0},
        {"ARP address two dots",
         [] {
             return run(arp(kVsk, 1), "AddARPTableEntry", {"10..1.8", "02:00:00:00:00:08"});
         },
         17, 0},
        {"group MAC the adapter refuses",
         [] {
             return run(arp(kVsk, 1), "AddARPTableEntry", {"10.1.1.8", "03:00:00:00:00:08"});
         },
         130, 1},
        {"no ARP instance 7", [] { return run(arp(kVsk, 1), "DeleteARPTableEntry", {"7"}); }, 20, 0},
    };
    const std::string routes_before = shown(routes(kVsk, 1)), arp_before = shownArp(arp(kVsk, 1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<adapter::IscsiRoute> r1 = held(kVsk, 1), r2 = held(kVsk, 2);
        std::vector<adapter::IscsiArpEntry> a1 = adapter::iscsiArp(fw(kVsk), 1);
        host_->clearLog();
        EXPECT_EQ(c.call(), 1u);
        EXPECT_EQ(last_code(), c.status) << last_text();
        EXPECT_EQ(count(2, 11) + count(2, 9), c.changes_sent);
        EXPECT_EQ(held(kVsk, 1), r1);
        EXPECT_EQ(held(kVsk, 2), r2);
        EXPECT_EQ(adapter::iscsiArp(fw(kVsk), 1), a1);
        EXPECT_EQ(shown(routes(kVsk, 1)), routes_before);
        EXPECT_EQ(shownArp(arp(kVsk, 1)), arp_before);
    }
}

// At most 16 static routes per adapter, all its iSCSI functions together.
TEST_F(Routes, TheSeventeenthRouteOfAnAdapterIsRefusedWith245)
{
    char dest[32];
    for (int i = 0; i < 16; i++) {
        snprintf(dest, sizeof dest, "10.%d.0.0", 10 + i);
        ASSERT_EQ(add(kVsk, i < 10 ? 1 : 2, {dest, "255.255.0.0", "10.0.0.1"}), 0u) << i << " " << last_text();
    }
    EXPECT_EQ(instances(routes(kVsk, 1), "RouteTableEntry"), 10);
    EXPECT_EQ(instances(routes(kVsk, 2), "RouteTableEntry"), 6);
    // Another adapter has its own limit.
    EXPECT_EQ(add(kKs3, 1, {"10.99.0.0", "255.255.0.0", "10.0.0.1"}), 0u) << last_text();

    struct Case {
        unsigned fn;
    } cases[] = {{1}, {2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fn);
        std::string before = shown(routes(kVsk, c.fn));
        EXPECT_EQ(add(kVsk, c.fn, {"10.50.0.0", "255.255.0.0", "10.0.0.1"}), 1u);
        EXPECT_EQ(last_code(), 245u);
        EXPECT_EQ(last_text(), "Failed to add route entries. Exceed maximum manual route entries.");
        EXPECT_EQ(shown(routes(kVsk, c.fn)), before);
    }
    // A delete makes room.
    ASSERT_EQ(run(routes(kVsk, 2), "DeleteRouteTableEntry", {"3"}), 0u) << last_text();
    EXPECT_EQ(add(kVsk, 1, {"10.50.0.0", "255.255.0.0", "10.0.0.1"}), 0u) << last_text();
    EXPECT_EQ(instances(routes(kVsk, 1), "RouteTableEntry"), 11);
}

TEST_F(Routes, ArpTableIsRebuiltFromTheAdaptersList)
{
    HmNode *t = arp(kVsk, 1);
    HmNode *add_action = internal_get_node(t, "AddARPTableEntry", HM_KIND_ACTION);
    ASSERT_EQ(run(t, "AddARPTableEntry", {"10.1.1.9", "02:AB:cd:00:00:01"}), 0u) << last_text();
    // Shown with dashes and lower-case digits.
    EXPECT_EQ(shownArp(t), "0 10.1.1.9 02-ab-cd-00-00-01;");
    // The entry an add made names that add as its creator.
    EXPECT_EQ(HM_GROUP(get_first_instance(t, "ARPTableEntry"))->key_b, add_action);
    ASSERT_EQ(run(t, "AddARPTableEntry", {"10.1.1.10", "02-00-00-00-00-0a"}), 0u) << last_text();
    EXPECT_EQ(shownArp(t), "0 10.1.1.9 02-ab-cd-00-00-01;1 10.1.1.10 02-00-00-00-00-0a;");
    // The same address again replaces its MAC.
    ASSERT_EQ(run(t, "AddARPTableEntry", {"10.1.1.9", "02:00:00:00:00:0b"}), 0u) << last_text();
    EXPECT_EQ(shownArp(t), "0 10.1.1.9 02-00-00-00-00-0b;1 10.1.1.10 02-00-00-00-00-0a;");

    ASSERT_EQ(run(t, "DeleteARPTableEntry", {"0"}), 0u) << last_text();
    EXPECT_EQ(shownArp(t), "0 10.1.1.10 02-00-00-00-00-0a;");
    ASSERT_EQ(adapter::iscsiArp(fw(kVsk), 1).size(), 1u);

    // A refresh made by no action: no creator.
    ASSERT_EQ(run(t, "RefreshARPTableEntry"), 0u) << last_text();
    EXPECT_EQ(HM_GROUP(get_first_instance(t, "ARPTableEntry"))->key_b, nullptr);

    // The 65th entry of a function is the adapter's to refuse.
    adapter::iscsiArp(fw(kVsk), 1).clear();
    for (int i = 0; i < 64; i++)
        adapter::iscsiArp(fw(kVsk), 1).push_back({{10, 1, 2, (u8)(i + 1)}, {2, 0, 0, 0, 0, (u8)(i + 1)}});
    EXPECT_EQ(run(t, "AddARPTableEntry", {"10.1.3.1", "02:00:00:00:01:01"}), 1u);
    EXPECT_EQ(last_code(), 130u);
    ASSERT_EQ(run(t, "RefreshARPTableEntry"), 0u) << last_text();
    EXPECT_EQ(instances(t, "ARPTableEntry"), 64);
}

// Counts beyond what their reply holds: the cached entries stay.
TEST_F(Routes, CountsBeyondTheReplyLeaveTheCachedTables)
{
    ASSERT_EQ(add(kVsk, 1, kA), 0u) << last_text();
    ASSERT_EQ(run(arp(kVsk, 1), "AddARPTableEntry", {"10.1.1.9", "02:00:00:00:00:09"}), 0u) << last_text();
    struct Case {
        const char *what;
        adapter::IscsiTable table;
        int64_t count;
        const char *action;
        u32 status; // 1: none of its own (the API's "Operation failed.")
    } cases[] = {
        {"route count 1000 (999 fit)", adapter::IscsiTable::Route, 1000, "RefreshRouteTableEntry", 100},
        {"route count 2^32-1", adapter::IscsiTable::Route, 0xFFFFFFFF, "RefreshRouteTableEntry", 100},
        {"ARP count 65", adapter::IscsiTable::Arp, 65, "RefreshARPTableEntry", 1},
        {"ARP count 2^31", adapter::IscsiTable::Arp, 0x80000000, "RefreshARPTableEntry", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string r = shown(routes(kVsk, 1)), a = shownArp(arp(kVsk, 1));
        adapter::setIscsiTableCount(fw(kVsk), 1, c.table, c.count);
        HmNode *g = c.table == adapter::IscsiTable::Route ? routes(kVsk, 1) : arp(kVsk, 1);
        EXPECT_EQ(run(g, c.action), 1u);
        EXPECT_EQ(last_code(), c.status);
        EXPECT_EQ(shown(routes(kVsk, 1)), r);
        EXPECT_EQ(shownArp(arp(kVsk, 1)), a);
        adapter::setIscsiTableCount(fw(kVsk), 1, c.table, -1);
    }
    // The replies' own bounds, as the fuzz target reaches them.
    std::vector<u8> reply(ORSA_ROUTE_TABLE_SIZE, 0);
    u32 n = 0;
    reply[0] = 0xE7, reply[1] = 0x03; // 999 routes fill 63940 bytes
    EXPECT_TRUE(orsa_route_table_ok(reply.data(), (u32)reply.size(), &n));
    EXPECT_EQ(n, 999u);
    EXPECT_TRUE(orsa_route_table_ok(reply.data(), 63940, &n));
    EXPECT_FALSE(orsa_route_table_ok(reply.data(), 63939, &n));
    EXPECT_FALSE(orsa_route_table_ok(reply.data(), 3, &n));
    reply[0] = 64, reply[1] = 0; // 64 entries fill 2564 bytes
    EXPECT_TRUE(orsa_arp_table_ok(reply.data(), ORSA_ARP_TABLE_SIZE, &n));
    EXPECT_TRUE(orsa_arp_table_ok(reply.data(), 2564, &n));
    EXPECT_FALSE(orsa_arp_table_ok(reply.data(), 2563, &n));
}

TEST_F(Routes, DeleteAvailableRoutesEmptiesOnlyThatPort)
{
    for (const Route &r : {kA, kB, kC})
        ASSERT_EQ(add(kVsk, 1, r), 0u) << last_text();
    ASSERT_EQ(add(kVsk, 2, kD), 0u) << last_text();
    host_->clearLog();
    EXPECT_EQ(ORSA_delete_available_routes(phba(kVsk, 1)), 0u) << last_text();
    EXPECT_EQ(count(2, 11), 3u);
    EXPECT_TRUE(held(kVsk, 1).empty());
    EXPECT_EQ(shown(routes(kVsk, 1)), "");
    EXPECT_EQ(held(kVsk, 2).size(), 1u);
    EXPECT_EQ(shown(routes(kVsk, 2)), "0 10.4.0.0/255.255.0.0/10.0.0.4;");
    // Nothing left: nothing to send.
    host_->clearLog();
    EXPECT_EQ(ORSA_delete_available_routes(phba(kVsk, 1)), 0u);
    EXPECT_EQ(count(2, 11), 0u);
}

// A change or re-read of a table that runs out of memory at any of its
// allocations: the tables show what they showed (numbers, values, the
// action an entry names as its creator), the adapter holds what it held,
// the answer is 16 with its status and no block is left behind; the same
// change then succeeds as it does when nothing fails.
TEST_F(Routes, OutOfMemoryLeavesTablesAndAdapterAsTheyWere)
{
    HmNode *t = arp(kVsk, 1), *rt = routes(kVsk, 1);
    const adapter::IscsiArpEntry x{{10, 1, 1, 9}, {2, 0, 0, 0, 0, 9}};
    const adapter::IscsiRoute a = fwRoute(kA), c = fwRoute(kC);
    // Route instances 0 and 2 (1 was deleted), ARP entries 0 and 1, the
    // first named as made by an add.
    auto reset = [&] {
        held(kVsk, 1) = {a, c};
        ASSERT_EQ(run(rt, "RefreshRouteTableEntry"), 0u) << last_text();
        adapter::iscsiArp(fw(kVsk), 1) = {x};
        ASSERT_EQ(run(t, "AddARPTableEntry", {"10.1.1.10", "02:00:00:00:00:0a"}), 0u) << last_text();
    };
    auto number_routes = [&] {
        held(kVsk, 1).clear();
        ASSERT_EQ(run(rt, "RefreshRouteTableEntry"), 0u) << last_text();
        for (const Route &r : {kA, kB, kC})
            ASSERT_EQ(add(kVsk, 1, r), 0u) << last_text();
        ASSERT_EQ(run(rt, "DeleteRouteTableEntry", {"1"}), 0u);
    };
    number_routes();
    reset();
    ASSERT_EQ(shown(rt), "0 10.1.0.0/255.255.0.0/10.0.0.1;2 10.3.0.0/255.255.255.0/10.0.0.3;");
    ASSERT_NE(HM_GROUP(get_first_instance(t, "ARPTableEntry"))->key_b, nullptr);

    auto tables = [&] { return subtreeText(t) + subtreeText(rt); };
    auto adapterTables = [&] {
        std::vector<std::string> lines;
        for (const adapter::IscsiArpEntry &e : adapter::iscsiArp(fw(kVsk), 1))
            lines.push_back("arp " + std::to_string(e.address[3]) + " " + std::to_string(e.mac[5]));
        for (const adapter::IscsiRoute &r : held(kVsk, 1))
            lines.push_back("route " + std::to_string(r.destination[1]) + " " + std::to_string(r.gateway[3]));
        std::sort(lines.begin(), lines.end()); // an undone delete adds the entry back at the end
        std::string s;
        for (const std::string &l : lines)
            s += l + ";";
        return s;
    };
    struct Case {
        const char *what;
        std::function<u32()> change;
    } cases[] = {
        {"ARP add",
         [&] {
             return run(t, "AddARPTableEntry", {"10.1.1.11", "02:00:00:00:00:0b"});
         }},
        {"ARP add over a shown address",
         [&] {
             return run(t, "AddARPTableEntry", {"10.1.1.9", "02:00:00:00:00:0c"});
         }},
        {"ARP delete", [&] { return run(t, "DeleteARPTableEntry", {"1"}); }},
        {"ARP refresh", [&] { return run(t, "RefreshARPTableEntry"); }},
        {"route add", [&] { return add(kVsk, 1, kD); }},
        {"route delete", [&] { return run(rt, "DeleteRouteTableEntry", {"0"}); }},
        {"route refresh", [&] { return run(rt, "RefreshRouteTableEntry"); }},
    };
    // Each point starts unmarked: a mark left would rebuild the whole tree
    // at the next call.
    auto start = [&] {
        // A table marked for a rebuild may have lost its numbering.
        if (orsa_hierarchy_stale != 0) {
            orsa_hierarchy_stale = 0;
            number_routes();
        }
        reset();
    };
    for (AllocFail mode : kAllocFailModes) {
        SCOPED_TRACE(allocFailName(mode));
        for (const Case &cs : cases) {
            SCOPED_TRACE(cs.what);
            start();
            const std::string before = tables(), held_before = adapterTables();
            ASSERT_EQ(cs.change(), 0u) << last_text();
            const std::string after = tables(), held_after = adapterTables();
            u32 rc = 0;
            int points = 0, kept = 0;
            points = sweepAllocations(
                mode, start, [&] { rc = cs.change(); },
                [&](int k, i32 live) {
                    // Memory that stays short: the undo could not be sent
                    // either, and the adapter keeps the change.
                    if (keptWithTreeMarked(mode, k, rc, last_code(),
                                           [&] { EXPECT_EQ(adapterTables(), held_after) << "point " << k; })) {
                        ++kept;
                        return;
                    }
                    EXPECT_EQ(rc, (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
                    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
                    EXPECT_EQ(adapterTables(), held_before) << "point " << k;
                    if (orsa_hierarchy_stale != 0) {
                        // A restore that could not make every entry again.
                        EXPECT_EQ(mode, AllocFail::FromThereOn) << "point " << k;
                        return;
                    }
                    EXPECT_EQ(tables(), before) << "point " << k;
                    EXPECT_EQ(orsa_counter, live) << "point " << k;
                    EXPECT_EQ(cs.change(), 0u) << "retry after point " << k;
                    EXPECT_EQ(tables(), after) << "retry after point " << k;
                    EXPECT_EQ(adapterTables(), held_after) << "retry after point " << k;
                });
            EXPECT_GE(points, 4);
            RecordProperty(cs.what, points);
            printf("%s, %s: %d points, %d where the adapter kept the change\n", cs.what, allocFailName(mode), points,
                   kept);
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(tables(), after);
        }
    }
    orsa_hierarchy_stale = 0;
}

} // namespace
