// iSNS of the iSCSI ports over the emulated adapter: ConfigureiSNSServer,
// DeleteiSNSServer, DiscoveryiSNSThruDHCP and the iSNSEnabled switch, with
// the discovery parameter block checked byte by byte as the firmware holds
// it (and as the library sent it), on a Veskarn and a KS3 port.
#include <stdio.h>

#include <array>
#include <functional>

#include "backend/orsa_propertyutil.h"
#include "backend/orsa_ioctl_wrappers.h"
#include "fw_profile.h"
#include "iscsi/fw_iscsi_isns.h"
#include "iscsi/iscsi_isns.h"
#include "alloc_sweep.h"
#include "net_fixture.h"

namespace {

using Bytes = std::vector<u8>;

// A block as this test lays it, from the published offsets.
struct Entry {
    u8 kind = 0;
    std::array<u8, 16> address{};
    u16 port = 0;
};
Entry v4(u8 a, u8 b, u8 c, u8 d, u16 port)
{
    Entry e;
    e.kind = 1;
    e.address = {a, b, c, d};
    e.port = port;
    return e;
}
struct Block {
    u16 flags = 0;
    std::string name;
    u32 count = 0;
    std::array<Entry, 4> entries{};
    Bytes bytes() const
    {
        Bytes b(888, 0);
        b[544] = (u8)flags;
        b[545] = (u8)(flags >> 8);
        std::copy(name.begin(), name.end(), b.begin() + 548);
        for (int i = 0; i < 4; i++)
            b[772 + i] = (u8)(count >> (8 * i));
        for (size_t i = 0; i < 4; i++) {
            size_t at = 776 + 28 * i;
            b[at + 3] = entries[i].kind;
            std::copy(entries[i].address.begin(), entries[i].address.end(), b.begin() + (long)at + 4);
            b[at + 24] = (u8)entries[i].port;
            b[at + 25] = (u8)(entries[i].port >> 8);
        }
        return b;
    }
};

Block blk(u16 flags, const std::string &name, u32 count, Entry first = Entry())
{
    Block b;
    b.flags = flags;
    b.name = name;
    b.count = count;
    b.entries[0] = first;
    return b;
}

class Isns : public NetHost {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(boot()); }
    void TearDown() override
    {
        OPEN_ISCSI_DRIVER_LOADED = 0;
        NetHost::TearDown();
    }

    static HmNode *isns(size_t a, unsigned fn) { return group(phba(a, fn), "iSNS"); }
    Bytes held(size_t a, unsigned fn) { return adapter::iscsiDiscoveryBlock(fw(a), fn); }
    static std::string name(unsigned fn) { return adapter::factoryInitiatorName(fn); }
    // The iSNSServer groups as "n=address:port", blank-separated.
    static std::string servers(HmNode *g)
    {
        std::string s;
        for (HmNode *n = g != nullptr ? get_first_instance(g, "iSNSServer") : nullptr; n != nullptr;
             n = hm_next_instance(n))
            s += (s.empty() ? "" : " ") + std::to_string(hm_instance_number(n)) + "=" + cached(n, "IPAddress") + ":" +
                 cached(n, "PortNumber");
        return s;
    }
    size_t writes() const { return count(2, 29); }
    size_t reads() const { return count(2, 28); }
    Bytes last_write() const
    {
        std::vector<Bytes> all = sent(2, 29);
        return all.empty() ? Bytes() : all.back();
    }
    // A block written or read with the library's own command wrappers.
    u32 raw_write(size_t a, unsigned fn, const Block &b)
    {
        Bytes p = b.bytes();
        HmNode *h = phba(a, fn);
        return ioctl_set_discoveryparams(orsa_iscsi_port((u32)get_port_number(h)), p.data(), 0,
                                         (u8)get_phba_port_number(h));
    }
    // Back to a port with no block and no iSNSServer group, no knob, no fault.
    void reset(size_t a, unsigned fn)
    {
        fw(a).profiles().iscsi.fns[fn].discovery.clear();
        adapter::setIsnsServerUnreachable(fw(a), fn, false);
        adapter::clearDhcpIsnsServer(fw(a), fn);
        adapter::clearDiscoveryServerCount(fw(a), fn);
        fw(a).clearFaults();
        OPEN_ISCSI_DRIVER_LOADED = 0;
        ORSA_refresh_group(isns(a, fn)->tag);
        ASSERT_EQ(servers(isns(a, fn)), "");
        host_->clearLog();
    }
};

struct Port {
    size_t a;
    unsigned fn;
    const char *label;
};
const Port kPorts[] = {{0, 2, "Veskarn"}, {1, 1, "KS3"}};

// The whole round on each generation: configure, switch on, delete, then
// the DHCP road; every block as the adapter holds it afterwards.
TEST_F(Isns, ConfigureDeleteAndDhcpLeaveTheBlocksTheFirmwareHolds)
{
    for (const Port &p : kPorts) {
        SCOPED_TRACE(p.label);
        HmNode *g = isns(p.a, p.fn);
        ASSERT_NE(g, nullptr);
        ASSERT_NO_FATAL_FAILURE(reset(p.a, p.fn));

        ASSERT_EQ(run(g, "ConfigureiSNSServer", {"192.0.2.50", "3300"}), 0u) << last_text();
        Block want{0x10, name(p.fn), 1, {v4(192, 0, 2, 50, 3300)}};
        EXPECT_EQ(held(p.a, p.fn), want.bytes());
        EXPECT_EQ(last_write(), want.bytes()) << "the block is sent as the firmware keeps it";
        EXPECT_EQ(servers(g), "0=192.0.2.50:3300");

        ASSERT_EQ(set(g, "iSNSEnabled", "Yes"), 0u) << last_text();
        want.flags = 0x11;
        EXPECT_EQ(held(p.a, p.fn), want.bytes()) << "the switch's block names no server: the server stays";
        EXPECT_EQ(get(g, "iSNSEnabled"), "Yes");

        host_->clearLog();
        ASSERT_EQ(run(g, "DeleteiSNSServer", {"0"}), 0u) << last_text();
        Block gone{0x11, name(p.fn), 0, {}};
        EXPECT_EQ(held(p.a, p.fn), gone.bytes());
        EXPECT_EQ(writes(), 1u);
        EXPECT_EQ(servers(g), "");

        // DHCP names a server: it becomes entry 0 and the tree's server.
        adapter::setDhcpIsnsServer(fw(p.a), p.fn, {1, {192, 0, 2, 60}, 3205});
        ASSERT_EQ(run(g, "DiscoveryiSNSThruDHCP"), 0u) << last_text();
        EXPECT_EQ(held(p.a, p.fn), (Block{0x41, name(p.fn), 1, {v4(192, 0, 2, 60, 3205)}}.bytes()));
        Bytes sent_block = last_write();
        ASSERT_EQ(sent_block.size(), 888u);
        EXPECT_EQ(sent_block[544], 0x41) << "bit 6 set, bit 4 cleared, the switch kept";
        EXPECT_EQ(servers(g), "0=192.0.2.60:3205");
        // A DHCP answer without a server: the adapter has none, nor has the tree.
        adapter::clearDhcpIsnsServer(fw(p.a), p.fn);
        ASSERT_EQ(run(g, "DiscoveryiSNSThruDHCP"), 0u) << last_text();
        EXPECT_EQ(held(p.a, p.fn), (Block{0x41, name(p.fn), 0, {}}.bytes()));
        EXPECT_EQ(servers(g), "");
    }
}

// The Part's edge cases and this library's answers where it mends one, each
// from a port with no block and no server. What is done before the step
// (not counted) is a set of Before bits.
enum Before : unsigned {
    kServer = 1,       // ConfigureiSNSServer 192.0.2.50
    kOn = 2,           // iSNSEnabled "Yes"
    kNoServerHeld = 4, // the adapter's block then names no server
    kCountZero = 8,    // ... names entry 0 with the count 0
    kUnreachable = 16, // the server does not answer
    kDhcpServer = 32,  // DHCP names 192.0.2.61:3205
    kSoftware = 64,    // the software back end
};
enum class Step {
    Configure,
    Switch,
    ReadSwitch,
    Refresh,
    Delete,
    Dhcp
};

TEST_F(Isns, EdgeCases)
{
    const unsigned VF = 2, KF = 1;
    struct Row {
        const char *what;
        size_t a;
        unsigned fn;
        unsigned before;
        u8 fault, fault_additional; // 2/29 answers this pair for the step (none: 0)
        u32 count;                  // the server count 2/28 answers, when not 0
        Step step;
        const char *args; // comma-separated; "-" not given
        u32 rc, status;
        size_t writes;
        std::string servers; // after the step
        Block held;          // after the step
    } rows[] = {
        {"Configure without PortNum configures 3205", kVsk, VF, 0, 0, 0, 0, Step::Configure, "192.0.2.50,-", 0, 0, 1,
         "0=192.0.2.50:3205", blk(0x10, name(VF), 1, v4(192, 0, 2, 50, 3205))},
        {"KS3: a second Configure answers 81 while a server shows, nothing sent", kKs3, KF, kServer, 0, 0, 0,
         Step::Configure, "192.0.2.51", 81, 81, 0, "0=192.0.2.50:3205",
         blk(0x10, name(KF), 1, v4(192, 0, 2, 50, 3205))},
        {"Veskarn: a second Configure replaces entry 0; the tree shows only the new server", kVsk, VF, kServer, 0, 0, 0,
         Step::Configure, "192.0.2.51,3301", 0, 0, 1, "0=192.0.2.51:3301",
         blk(0x10, name(VF), 1, v4(192, 0, 2, 51, 3301))},
        // (The switch copies the name the block held: none yet here.)
        {"iSNSEnabled Yes twice sends one block", kVsk, VF, kOn, 0, 0, 0, Step::Switch, "yes", 0, 0, 0, "",
         blk(0x1, "", 0)},
        {"iSNSEnabled No sends bit 0 clear and no server (the firmware keeps its server)", kKs3, KF, kServer | kOn, 0,
         0, 0, Step::Switch, "No", 0, 0, 1, "0=192.0.2.50:3205", blk(0x10, name(KF), 1, v4(192, 0, 2, 50, 3205))},
        {"a refresh while the adapter has no server removes every iSNSServer", kVsk, VF, kServer | kNoServerHeld, 0, 0,
         0, Step::Refresh, "", 0, 0, 0, "", blk(0x10, name(VF), 0)},
        {"Delete of an instance without a group answers 20 and sends nothing", kVsk, VF, kServer, 0, 0, 0, Step::Delete,
         "1", 20, 20, 0, "0=192.0.2.50:3205", blk(0x10, name(VF), 1, v4(192, 0, 2, 50, 3205))},
        // Mends and decisions.
        {"a refused Delete keeps the group and answers 81", kKs3, KF, kServer, 1, 43, 0, Step::Delete, "0", 1, 81, 1,
         "0=192.0.2.50:3205", blk(0x10, name(KF), 1, v4(192, 0, 2, 50, 3205))},
        {"a Delete the adapter refuses as unreachable keeps the group and answers 32", kVsk, VF, kServer, 1, 19, 0,
         Step::Delete, "0", 1, 32, 1, "0=192.0.2.50:3205", blk(0x10, name(VF), 1, v4(192, 0, 2, 50, 3205))},
        {"Delete while the adapter counts no server sends count 0, not 2^32 - 1", kVsk, VF, kServer | kCountZero, 0, 0,
         0, Step::Delete, "0", 0, 0, 1, "", blk(0x10, name(VF), 0)},
        {"Configure while iSNS is on and the server does not answer: 32, configured", kVsk, VF, kOn | kUnreachable, 0,
         0, 0, Step::Configure, "192.0.2.50", 0, 32, 1, "0=192.0.2.50:3205",
         blk(0x11, name(VF), 1, v4(192, 0, 2, 50, 3205))},
        {"DHCP while iSNS is on and the server does not answer: 32, configured", kKs3, KF,
         kOn | kUnreachable | kDhcpServer, 0, 0, 0, Step::Dhcp, "", 0, 32, 1, "0=192.0.2.61:3205",
         blk(0x41, name(KF), 1, v4(192, 0, 2, 61, 3205))},
        {"a refused Configure write answers 81 and makes no group", kVsk, VF, 0, 3, 0, 0, Step::Configure, "192.0.2.50",
         81, 81, 1, "", Block()},
        {"a block naming five servers is a failed read: Configure answers 80, nothing sent", kVsk, VF, 0, 0, 0, 5,
         Step::Configure, "192.0.2.50", 80, 80, 0, "", Block()},
        {"a block naming 2^32 - 1 servers is a failed read: iSNSEnabled answers 80", kKs3, KF, 0, 0, 0, 0xFFFFFFFFu,
         Step::ReadSwitch, "", 80, 80, 0, "", Block()},
        {"a malformed block leaves the groups as they are on a refresh", kVsk, VF, kServer, 0, 0, 5, Step::Refresh, "",
         1, 80, 0, "0=192.0.2.50:3205", blk(0x10, name(VF), 1, v4(192, 0, 2, 50, 3205))},
        {"software back end: DHCP answers 310 and sends nothing", kVsk, VF, kSoftware, 0, 0, 0, Step::Dhcp, "", 310,
         310, 0, "", Block()},
        {"software back end: Configure goes to the back end, nothing sent", kKs3, KF, kSoftware, 0, 0, 0,
         Step::Configure, "192.0.2.50", 0, 0, 0, "", Block()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        HmNode *g = isns(r.a, r.fn);
        ASSERT_NO_FATAL_FAILURE(reset(r.a, r.fn));
        if (r.before & kServer) {
            ASSERT_EQ(run(g, "ConfigureiSNSServer", {"192.0.2.50"}), 0u) << last_text();
        }
        if (r.before & kOn) {
            ASSERT_EQ(set(g, "iSNSEnabled", "Yes"), 0u) << last_text();
        }
        if (r.before & (kNoServerHeld | kCountZero)) {
            Entry e = (r.before & kCountZero) ? v4(192, 0, 2, 50, 3205) : Entry();
            ASSERT_EQ(raw_write(r.a, r.fn, blk(0x10, name(r.fn), 0, e)), 0u);
        }
        adapter::setIsnsServerUnreachable(fw(r.a), r.fn, (r.before & kUnreachable) != 0);
        if (r.before & kDhcpServer)
            adapter::setDhcpIsnsServer(fw(r.a), r.fn, adapter::IscsiPortal{1, {192, 0, 2, 61}, 3205});
        OPEN_ISCSI_DRIVER_LOADED = (r.before & kSoftware) ? 1 : 0;
        if (r.fault != 0)
            fw(r.a).setFault(2, 29, {.status = r.fault, .additional = r.fault_additional});
        if (r.count != 0)
            adapter::setDiscoveryServerCount(fw(r.a), r.fn, r.count);
        host_->clearLog();
        orsa_reset_last_status();

        u32 rc = 0;
        std::vector<std::string> args;
        for (std::string rest = r.args; !rest.empty();) {
            size_t comma = rest.find(',');
            args.push_back(rest.substr(0, comma));
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        }
        switch (r.step) {
        case Step::Configure:
            rc = run(g, "ConfigureiSNSServer", args);
            break;
        case Step::Switch:
            rc = set(g, "iSNSEnabled", r.args);
            break;
        case Step::ReadSwitch:
            get(g, "iSNSEnabled", &rc);
            break;
        case Step::Refresh:
            rc = group_iSNS(g);
            break;
        case Step::Delete:
            rc = run(g, "DeleteiSNSServer", args);
            break;
        case Step::Dhcp:
            rc = run(g, "DiscoveryiSNSThruDHCP");
            break;
        }
        EXPECT_EQ(rc, r.rc) << last_text();
        EXPECT_EQ(last_code(), r.status);
        if (r.status == 32) {
            EXPECT_EQ(last_text().substr(0, 31), "Destination host not reachable.");
        }
        EXPECT_EQ(writes(), r.writes);
        fw(r.a).clearFaults();
        adapter::clearDiscoveryServerCount(fw(r.a), r.fn);
        OPEN_ISCSI_DRIVER_LOADED = 0;
        EXPECT_EQ(servers(g), r.servers);
        EXPECT_EQ(held(r.a, r.fn), r.held.bytes());
    }
}

// Sent blocks of the switch: only bit 0 and the initiator name, whatever the
// adapter held; the read before it counts, the write is one.
TEST_F(Isns, TheSwitchSendsOnlyItsBitAndTheInitiatorName)
{
    HmNode *g = isns(kVsk, 2);
    ASSERT_EQ(run(g, "ConfigureiSNSServer", {"192.0.2.50"}), 0u) << last_text();
    ASSERT_EQ(raw_write(kVsk, 2, Block{0x10, "iqn.held", 1, {v4(192, 0, 2, 50, 3205)}}), 0u);
    host_->clearLog();
    ASSERT_EQ(set(g, "iSNSEnabled", "Yes"), 0u) << last_text();
    EXPECT_EQ(writes(), 1u);
    EXPECT_EQ(last_write(), (Block{0x1, "iqn.held", 0, {}}.bytes())) << "the name is the block's own";
    EXPECT_EQ(cached(g, "iSNSEnabled"), "Yes");
    host_->clearLog();
    ASSERT_EQ(set(g, "iSNSEnabled", "No"), 0u) << last_text();
    EXPECT_EQ(last_write(), (Block{0x0, "iqn.held", 0, {}}.bytes()));
    EXPECT_EQ(get(g, "iSNSEnabled"), "No");
    EXPECT_EQ(held(kVsk, 2), (Block{0x10, "iqn.held", 1, {v4(192, 0, 2, 50, 3205)}}.bytes()));
    // A failed write is 81 and the cache keeps its text.
    fw(kVsk).setFault(2, 29, {.status = 3});
    EXPECT_EQ(set(g, "iSNSEnabled", "Yes"), 81u);
    EXPECT_EQ(last_code(), 81u);
    EXPECT_EQ(cached(g, "iSNSEnabled"), "No");
}

// The firmware's own rules, with raw blocks through the library's wrappers:
// a write naming no server configuration keeps the servers held; one that
// configures servers replaces them; DHCP's are the ones DHCP named.
TEST_F(Isns, FirmwareKeepsServersAcrossWritesThatNameNone)
{
    const Block configured{0x11, "iqn.a", 1, {v4(192, 0, 2, 50, 3205)}};
    const Bytes other = held(kVsk, 2);  // as the start-up's target read left it
    ASSERT_EQ(raw_write(kKs3, 1, configured), 0u);
    EXPECT_EQ(held(kKs3, 1), configured.bytes());
    Block none{0x0, "iqn.b", 0, {}};
    ASSERT_EQ(raw_write(kKs3, 1, none), 0u);
    EXPECT_EQ(held(kKs3, 1), (Block{0x10, "iqn.b", 1, {v4(192, 0, 2, 50, 3205)}}.bytes()));
    ASSERT_EQ(raw_write(kKs3, 1, Block{0x10, "iqn.c", 0, {}}), 0u);
    EXPECT_EQ(held(kKs3, 1), (Block{0x10, "iqn.c", 0, {}}.bytes()));
    // Registering with an unreachable server: kept, answered 1/19 (library 32).
    adapter::setIsnsServerUnreachable(fw(kKs3), 1, true);
    EXPECT_EQ(raw_write(kKs3, 1, configured), 32u);
    EXPECT_EQ(held(kKs3, 1), configured.bytes());
    EXPECT_EQ(raw_write(kKs3, 1, Block{0x10, "iqn.a", 0, {}}), 0u) << "no server, nothing to reach";
    // DHCP: the entries written do not count.
    adapter::setIsnsServerUnreachable(fw(kKs3), 1, false);
    EXPECT_EQ(raw_write(kKs3, 1, Block{0x40, "iqn.d", 1, {v4(192, 0, 2, 50, 3205)}}), 0u);
    EXPECT_EQ(held(kKs3, 1), (Block{0x40, "iqn.d", 0, {}}.bytes()));
    // Another function keeps its own block.
    EXPECT_EQ(held(kVsk, 2), other);
}

// Addresses: IPv4 host addresses and IPv6 texts; anything else is 17 with
// nothing sent (the handler called as the action runs it, past the API's
// own check of the parameter).
TEST_F(Isns, ServerAddresses)
{
    HmNode *g = isns(kVsk, 1);
    HmNode *action = internal_get_node(g, "ConfigureiSNSServer", HM_KIND_ACTION);
    ASSERT_NE(action, nullptr);
    struct Case {
        const char *text;
        u32 rc;
        std::string shown; // "" when refused
        u8 kind;
        Bytes address;
    } cases[] = {
        {"fe80::1",
         0,
         "FE80:0000:0000:0000:0000:0000:0000:0001:3205",
         16,
         {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"10.1.2.3", 0, "10.1.2.3:3205", 1, {10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"300.1.2.3", 17, "", 0, {}},
        {"0.0.0.0", 17, "", 0, {}},
        {"127.0.0.1", 17, "", 0, {}},
        {"fe80::1::2", 17, "", 0, {}},
        {"fe80:0000:0000:0000:0000:0000:0000:00001", 17, "", 0, {}},
        {"", 17, "", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_NO_FATAL_FAILURE(reset(kVsk, 1));
        HmValueSlot params[HM_MAX_PARAMS] = {};
        snprintf(params[0], sizeof params[0], "%s", c.text);
        EXPECT_EQ(do_ConfigureiSNSServer(g, action, params), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(last_code(), 17u);
            EXPECT_EQ(writes(), 0u);
            EXPECT_EQ(servers(g), "");
            continue;
        }
        Bytes b = held(kVsk, 1);
        EXPECT_EQ(b[779], c.kind);
        EXPECT_EQ(Bytes(b.begin() + 780, b.begin() + 796), c.address);
        EXPECT_EQ(servers(g), "0=" + c.shown);
        // A refresh finds the same server: the group stays as it is.
        host_->clearLog();
        HmNode *before = get_first_instance(g, "iSNSServer");
        EXPECT_EQ(group_iSNS(g), 0u);
        EXPECT_EQ(get_first_instance(g, "iSNSServer"), before);
    }
    // Through the API: the parameter's check lets an IPv6 text through, not 0.0.0.0.
    ASSERT_NO_FATAL_FAILURE(reset(kVsk, 1));
    EXPECT_EQ(run(g, "ConfigureiSNSServer", {"fe80::2", "3206"}), 0u) << last_text();
    EXPECT_EQ(servers(g), "0=FE80:0000:0000:0000:0000:0000:0000:0002:3206");
    ASSERT_NO_FATAL_FAILURE(reset(kVsk, 1));
    EXPECT_EQ(run(g, "ConfigureiSNSServer", {"0.0.0.0"}), 1u);
    EXPECT_EQ(writes() + reads(), 0u);
}

// The block lives in the adapter's flash: a library restart and an emulated
// reboot find the server again at the next refresh of the group.
TEST_F(Isns, TheServerOutlivesARestartAndAReboot)
{
    HmNode *g = isns(kVsk, 2);
    ASSERT_EQ(run(g, "ConfigureiSNSServer", {"192.0.2.50", "3300"}), 0u) << last_text();
    ASSERT_EQ(set(g, "iSNSEnabled", "Yes"), 0u) << last_text();
    const Bytes before = held(kVsk, 2);
    ASSERT_NO_FATAL_FAILURE(restart());
    g = isns(kVsk, 2);
    EXPECT_EQ(ORSA_refresh_group(g->tag), 0u);
    EXPECT_EQ(servers(g), "0=192.0.2.50:3300");
    EXPECT_EQ(get(g, "iSNSEnabled"), "Yes");
    host_->rebootAdapter(kVsk);
    EXPECT_EQ(held(kVsk, 2), before);
    EXPECT_EQ(ORSA_refresh_group(g->tag), 0u);
    EXPECT_EQ(servers(g), "0=192.0.2.50:3300");
    EXPECT_EQ(run(g, "DeleteiSNSServer", {"0"}), 0u) << last_text();
    EXPECT_EQ(servers(g), "");
}

// A server change or a refresh that runs out of memory at any allocation:
// the tree shows the server it showed (with the action that made it), the
// adapter holds the block it held, the answer is 16 and no block is left
// behind; the last run, with nothing failing, shows the new server.
TEST_F(Isns, OutOfMemoryLeavesTreeAndAdapterAsTheyWere)
{
    const Port p = kPorts[0];
    HmNode *g = isns(p.a, p.fn);
    // The server made by the action, as each point starts.
    auto setup = [&] {
        orsa_hierarchy_stale = 0;
        ASSERT_NO_FATAL_FAILURE(reset(p.a, p.fn));
        purge_nodes_within(g, "iSNSServer");
        ASSERT_EQ(run(g, "ConfigureiSNSServer", {"192.0.2.50", "3300"}), 0u) << last_text();
    };
    ASSERT_NO_FATAL_FAILURE(setup());
    const std::string before = subtreeText(g);
    ASSERT_NE(before.find("kept by ConfigureiSNSServer"), std::string::npos) << before;
    const Bytes held_before = held(p.a, p.fn);
    for (AllocFail mode : kAllocFailModes) {
        SCOPED_TRACE(allocFailName(mode));
        ASSERT_NO_FATAL_FAILURE(setup());
        u32 rc = 0;
        int kept = 0, marked = 0;
        int points = sweepAllocations(
            mode, setup,
            [&] {
                rc = run(g, "ConfigureiSNSServer", {"192.0.2.70", "3301"});
            },
            [&](int k, i32 live) {
                // Memory that stays short: the old server could not be given
                // back either, and the adapter keeps the new one.
                if (keptWithTreeMarked(mode, k, rc, last_code(),
                                       [&] { EXPECT_NE(held(p.a, p.fn), held_before) << "point " << k; })) {
                    ++kept;
                    return;
                }
                EXPECT_EQ(rc, (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
                EXPECT_EQ(last_code(), (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
                EXPECT_EQ(held(p.a, p.fn), held_before) << "point " << k;
                EXPECT_EQ(orsa_hierarchy_stale, 0) << "point " << k;
                EXPECT_EQ(subtreeText(g), before) << "point " << k;
                EXPECT_EQ(orsa_counter, live) << "point " << k;
            });
        EXPECT_GT(points, 10);
        EXPECT_EQ(rc, 0u) << last_text();
        EXPECT_EQ(servers(g), "0=192.0.2.70:3301");
        printf("ConfigureiSNSServer, %s: %d points, %d where the adapter kept the server\n", allocFailName(mode),
               points, kept);

        // The adapter's server changed behind the tree: a refresh that runs
        // out of memory keeps showing the one it showed, or, where it could
        // not put it back, marks the tree for a rebuild.
        auto behind = [&] {
            setup();
            ASSERT_EQ(raw_write(p.a, p.fn, Block{0x10, name(p.fn), 1, {v4(192, 0, 2, 80, 3205)}}), 0u);
        };
        ASSERT_NO_FATAL_FAILURE(behind());
        points = sweepRefreshOutOfMemory(
            mode, behind, [&] { EXPECT_EQ(ORSA_refresh_group(g->tag), 0u); },
            [&](int k) { EXPECT_EQ(last_code(), (u32)ORSA_STATUS_NO_MEMORY) << "point " << k; },
            [&](int k) { EXPECT_EQ(subtreeText(g), before) << "point " << k; }, marked);
        EXPECT_GT(points, 5);
        EXPECT_EQ(last_code(), 0u) << last_text();
        EXPECT_EQ(servers(g), "0=192.0.2.80:3205");
        printf("iSNS refresh, %s: %d points, %d marked for a rebuild\n", allocFailName(mode), points, marked);
    }
    orsa_hierarchy_stale = 0;
}

} // namespace
