// The DCBX instance groups of each port as start-up and the TLV views'
// refresh make them, and AddApplicationTLV, DeleteApplicationTLV and
// ConfigurePGSettings as a client runs them, over the emulated host.
#include <stdio.h>

#include "alloc_sweep.h"
#include "backend/orsa_propertyutil.h"
#include "config/cfg_dcbx_tree.h"
#include "dcbx_tree_fixture.h"
#include "profile_fixture.h"

namespace {

using adapter::Fault;

// PG numbers each PG view should list: PG0 through PG7.
const std::vector<int> kEightPGs = {0, 1, 2, 3, 4, 5, 6, 7};

// Boots the default emulated host for each test. p1 is port "1" of controller 0, the port whose
// adapter views dcbx(0, 1) fills. key returns the key string a group holds at one slot.
class DcbxTree : public DcbxTreeHost {
protected:
    void SetUp() override { boot(); }
    HmNode *p1() { return port(ctrl(0), "1"); }
    std::string key(HmNode *g, int slot) { return HM_GROUP(g)->keys[slot]; }
};

TEST_F(DcbxTree, StartUpBuildsEightPGsPerViewAndOneTLVGroupPerEntryInUse)
{
    // Boots again with a hook that fills the adapter's views before start-up, so the groups below
    // come from start-up itself.
    boot(chardev::defaultHost(), [this](chardev::EmulatedHost &) {
        // Administrator entries 0 and 2 leave entry 1 free. This gap checks that groups are
        // numbered by entry, not by position.
        fill(dcbx(0, 1).admin, {{0, app(0x8906, 0, 0x08)}, {2, app(3260, 1, 0x10, 0x0A0B0C)}});
        fill(dcbx(0, 1).oper, {{1, app(0x8914, 0, 0x88)}});
        fill(dcbx(0, 1).peer, {{0, app(0x8906, 0, 0x01)}, {1, app(0x8914, 0, 0x02)}, {2, app(0x8915, 0, 0x04)}});
    });
    // Every port of both controllers, not only the filled one, shows PG0 to PG7 in all three PG
    // views.
    for (HmNode *p : {port(ctrl(0), "0"), p1(), port(ctrl(0), "3"), port(ctrl(1), "1")})
        for (const char *view : {"AdministratorPGSetting", "PeerPGSetting", "OperationalPGSettings"})
            EXPECT_EQ(numbers(pgView(p, view), "PG"), kEightPGs) << view;

    // Each group carries the number of its entry, also past a gap.
    HmNode *a = admin(p1());
    ASSERT_EQ(numbers(a, "ApplicationTLV"), (std::vector<int>{0, 2}));
    // Entry 2 was built as app(3260, 1, 0x10, 0x0A0B0C). 3260 reads back in hex as 0xcbc, and the
    // OUI 0x0A0B0C reads back as 0xa0b0c.
    HmNode *iscsi = child(a, "ApplicationTLV2");
    EXPECT_EQ(cached(iscsi, "ProtocolSelector"), "1");
    EXPECT_EQ(cached(iscsi, "ProtocolID"), "0xcbc");
    EXPECT_EQ(cached(iscsi, "OUI"), "0xa0b0c");
    EXPECT_EQ(cached(iscsi, "PriorityBitMap"), "0x10");
    // The administrator's groups are keyed as AddApplicationTLV would make them.
    HmGroup *g = HM_GROUP(iscsi);
    EXPECT_EQ(g->key_a, a);
    EXPECT_EQ(g->key_b, internal_get_node(a, "AddApplicationTLV", HM_KIND_ACTION));
    EXPECT_NE(g->persistency_priority, 0u);
    EXPECT_EQ(key(iscsi, 0), "1");
    EXPECT_EQ(key(iscsi, 1), "3260");
    EXPECT_EQ(key(iscsi, 2), "16");
    EXPECT_EQ(key(iscsi, 3), "658188");
    EXPECT_EQ(cached(child(a, "ApplicationTLV0"), "ProtocolID"), "0x8906");
    // Entry 0 was made without an OUI argument to app, yet it reads back 0x1b21.
    EXPECT_EQ(cached(child(a, "ApplicationTLV0"), "OUI"), "0x1b21");

    HmNode *oper = tlvView(p1(), "OperationalTLVSettings"), *peer = tlvView(p1(), "PeerTLVSetting");
    EXPECT_EQ(numbers(oper, "ApplicationTLV"), (std::vector<int>{1}));
    EXPECT_EQ(numbers(peer, "ApplicationTLV"), (std::vector<int>{0, 1, 2}));
    HmNode *o1 = child(oper, "ApplicationTLV1");
    EXPECT_EQ(cached(o1, "ProtocolID"), "0x8914");
    EXPECT_EQ(cached(o1, "PriorityBitMap"), "0x88");
    EXPECT_EQ(cached(child(peer, "ApplicationTLV2"), "ProtocolID"), "0x8915");
    // Operational and peer groups carry no keys and zero persistency priority. Only the
    // administrator's groups are keyed.
    for (HmNode *n : {o1, child(peer, "ApplicationTLV0")}) {
        EXPECT_EQ(HM_GROUP(n)->key_a, nullptr);
        EXPECT_EQ(HM_GROUP(n)->key_b, nullptr);
        EXPECT_EQ(HM_GROUP(n)->persistency_priority, 0u);
    }
    // The other ports' adapters hold no entries.
    EXPECT_TRUE(numbers(admin(port(ctrl(0), "0")), "ApplicationTLV").empty());
    EXPECT_TRUE(numbers(admin(port(ctrl(1), "0")), "ApplicationTLV").empty());
}

TEST_F(DcbxTree, StartUpWithoutReadableViewsKeepsThePortsAndTheirPGs)
{
    boot(chardev::defaultHost(), [this](chardev::EmulatedHost &) {
        fill(dcbx(0, 1).admin, {{0, app(0x8906, 0, 0x08)}});
        fill(dcbx(1, 0).admin, {{0, app(0x8906, 0, 0x08)}});
        fw(0).setFault(16, 1, Fault{.status = 1});
    });
    ASSERT_NE(p1(), nullptr);
    EXPECT_EQ(numbers(pgView(p1(), "AdministratorPGSetting"), "PG"), kEightPGs);
    EXPECT_TRUE(numbers(admin(p1()), "ApplicationTLV").empty());
    EXPECT_EQ(numbers(admin(port(ctrl(1), "0")), "ApplicationTLV"), (std::vector<int>{0}));
}

TEST_F(DcbxTree, APortWithUnreadableViewsStillGetsItsChannels)
{
    // The configured profile puts NIC function 1 on port 1.
    ProfileImage profile;
    // The profile describes port 1 (link 1, mc_type 7), PCIe function 1, and NIC function 1 on
    // port 1, with MAC 02:00:00:00:01:01.
    profile.port(1, 7);
    profile.pcie(1, 1);
    profile.function(ORSA_RES_NIC_FUNCTION, 1, 1);
    boot(chardev::defaultHost(), [this, profile](chardev::EmulatedHost &h) {
        fw(0).setFault(16, 1, Fault{.status = 1});
        h.setReplyRewrite([profile](u8 *reply, size_t size) {
            // Only replies to subsystem 1, opcode 164 get the profile, and only when the whole
            // image fits after the 16-byte header. Byte 4 is set to 0 so the firmware's status
            // becomes success.
            if (reply[1] != 1 || reply[0] != 164 || size < 16 + profile.bytes.size())
                return;
            reply[4] = 0;
            memcpy(reply + 16, profile.bytes.data(), profile.bytes.size());
        });
    });
    // The rewrite is dropped after boot so that later commands reach the firmware.
    host_->setReplyRewrite(nullptr);
    EXPECT_TRUE(numbers(admin(p1()), "ApplicationTLV").empty());
    // Even with its DCBX views unreadable, port 1 gets channel 0 from the profile's NIC function.
    EXPECT_EQ(numbers(group(p1(), "ChannelManagement"), "Channel"), (std::vector<int>{0}));
}

TEST_F(DcbxTree, RefreshRebuildsTheGroupsOfEachView)
{
    boot(chardev::defaultHost(), [this](chardev::EmulatedHost &) {
        fill(dcbx(0, 1).admin, {{0, app(0x8906, 0, 0x08)}, {1, app(0x8914, 0, 0x08)}});
    });
    HmNode *a = admin(p1()), *oper = tlvView(p1(), "OperationalTLVSettings"), *peer = tlvView(p1(), "PeerTLVSetting");
    // The adapter changes behind the tree. The three group_* calls below must rebuild each view
    // from these new entries.
    fill(dcbx(0, 1).admin, {{3, app(0x8915, 0, 0x20)}});
    fill(dcbx(0, 1).oper, {{0, app(0x8906, 0, 0x08)}, {14, app(3260, 1, 0x10)}});
    fill(dcbx(0, 1).peer, {{5, app(0x8906, 0, 0x08)}});
    // Each group_* call refreshes one view and returns 0 when the view was read.
    EXPECT_EQ(group_AdministratorTLVSetting(a), 0u);
    EXPECT_EQ(group_OperationalTLVSettings(oper), 0u);
    EXPECT_EQ(group_PeerTLVSetting(peer), 0u);
    EXPECT_EQ(numbers(a, "ApplicationTLV"), (std::vector<int>{3}));
    EXPECT_EQ(numbers(oper, "ApplicationTLV"), (std::vector<int>{0, 14}));
    EXPECT_EQ(numbers(peer, "ApplicationTLV"), (std::vector<int>{5}));
    // Refreshed groups carry no keys; their values are read when asked for.
    HmNode *a3 = child(a, "ApplicationTLV3");
    EXPECT_EQ(HM_GROUP(a3)->key_b, nullptr);
    EXPECT_EQ(HM_GROUP(a3)->persistency_priority, 0u);
    // A refreshed group holds no cached value yet, so ProtocolID shows "0" rather than 0x8915.
    EXPECT_EQ(cached(a3, "ProtocolID"), "0");

    // Inside a virtual function only the administrator's view is rebuilt.
    fill(dcbx(0, 1).admin, {});
    fill(dcbx(0, 1).peer, {});
    fill(dcbx(0, 1).oper, {});
    // vm_flag is global state. It is reset to 0 straight after the three calls so that later tests
    // do not run as a virtual function.
    vm_flag = 1;
    EXPECT_EQ(group_PeerTLVSetting(peer), 0u);
    EXPECT_EQ(group_OperationalTLVSettings(oper), 0u);
    EXPECT_EQ(group_AdministratorTLVSetting(a), 0u);
    vm_flag = 0;
    EXPECT_TRUE(numbers(a, "ApplicationTLV").empty());
    // Peer and operational still show {5} and {0, 14}, although their entries were emptied. This
    // proves those two views were not rebuilt.
    EXPECT_EQ(numbers(peer, "ApplicationTLV"), (std::vector<int>{5}));
    EXPECT_EQ(numbers(oper, "ApplicationTLV"), (std::vector<int>{0, 14}));

    // A failed read leaves the groups; the operational view answers the
    // command's status, the others 1.
    fw(0).setFault(16, 1, Fault{.status = 1});
    // Clears the last status so that last_code() reflects only the calls below.
    orsa_reset_last_status();
    EXPECT_EQ(group_PeerTLVSetting(peer), 1u);
    EXPECT_EQ(last_code(), 101u);
    // The operational view returns the command's own status, which is neither 0 nor the fixed 1
    // the peer view gives.
    u32 rc = group_OperationalTLVSettings(oper);
    EXPECT_NE(rc, 0u);
    EXPECT_NE(rc, 1u);
    EXPECT_EQ(last_code(), 101u);
    EXPECT_EQ(numbers(peer, "ApplicationTLV"), (std::vector<int>{5}));
    EXPECT_EQ(numbers(oper, "ApplicationTLV"), (std::vector<int>{0, 14}));
}

TEST_F(DcbxTree, AddWritesTheFirstFreeEntryAndKeysTheNewGroup)
{
    adapter::DcbxView &v = dcbx(0, 1).admin;
    fill(v, {{0, app(0x8906, 0, 0x08)}, {2, app(0x8914, 0, 0x08)}});
    v.cnpv = 0x20;
    v.qcn_flags = adapter::kDcbxEnabled | adapter::kDcbxWilling;
    v.bandwidth = {50, 50, 0, 0, 0, 0, 0, 0};
    v.pg_id = {0, 0, 1, 1, 15, 15, 15, 15};
    // The tree is refreshed first so it matches the adapter's entries 0 and 2. before counts
    // writes from this point on.
    ASSERT_EQ(group_AdministratorTLVSetting(admin(p1())), 0u);
    const unsigned before = writes(0);

    std::vector<u32> made;
    // Parameters are selector, protocol id, and priority bitmap. made receives the tags of the
    // groups the action creates.
    ASSERT_EQ(run(admin(p1()), "AddApplicationTLV", {"0", "0x8915", "0x08"}, &made), 0u) << last_text();
    ASSERT_EQ(writes(0), before + 1);
    std::vector<u8> w = lastWrite(0, kV1);
    // w[1] is the count of entries in use: 2 before the add, 3 after.
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[1], 3u);
    // The flag words at offsets 4 to 16 are copied from the adapter's view unchanged.
    EXPECT_EQ(rd32(w, 4), v.pg_flags);
    EXPECT_EQ(rd32(w, 8), v.pfc_flags);
    EXPECT_EQ(rd32(w, 12), v.qcn_flags);
    EXPECT_EQ(rd32(w, 16), v.app_flags);
    EXPECT_EQ(w[24], 50u);
    // Judging by the offsets checked, PG ids sit 4 bytes apart from offset 32: pg_id[2] = 1 at 40
    // and pg_id[7] = 15 at 60.
    EXPECT_EQ(w[32 + 4 * 2], 1u);
    EXPECT_EQ(w[32 + 4 * 7], 15u);
    // Entry 1 is the first free one: protocol, selector, in use, the
    // default OUI 0x001B21 and priority 3 only.
    const size_t e = 72 + 16;
    EXPECT_EQ(rd16(w, e), 0x8915u);
    EXPECT_EQ(w[e + 2], 0u);
    EXPECT_EQ(w[e + 3], 1u);
    EXPECT_EQ(rd32(w, e + 4), 0x001B21u);
    for (unsigned k = 0; k < 8; k++)
        EXPECT_EQ(w[e + 8 + k], k == 3 ? 1u : 0u) << k;
    // Entry 2 at 72 + 32 keeps its protocol 0x8914.
    EXPECT_EQ(rd16(w, 72 + 32), 0x8914u);
    // The congestion-notification priorities stay as the adapter has them.
    EXPECT_EQ(w[312], 0x20u);
    EXPECT_EQ(w[316], 0u);
    EXPECT_EQ(dcbx(0, 1).admin.app_count, 3u);
    EXPECT_EQ(dcbx(0, 1).admin.apps[1].in_use, 1u);

    HmNode *a = admin(p1()), *g = child(a, "ApplicationTLV1");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(numbers(a, "ApplicationTLV"), (std::vector<int>{0, 1, 2}));
    // The action reports exactly one created group, whose tag is that of ApplicationTLV1.
    EXPECT_EQ(made, (std::vector<u32>{g->tag}));
    EXPECT_EQ(cached(g, "ProtocolSelector"), "0");
    EXPECT_EQ(cached(g, "ProtocolID"), "0x8915");
    EXPECT_EQ(cached(g, "OUI"), "0x1b21");
    EXPECT_EQ(cached(g, "PriorityBitMap"), "0x08");
    EXPECT_EQ(HM_GROUP(g)->key_a, a);
    EXPECT_EQ(HM_GROUP(g)->key_b, internal_get_node(a, "AddApplicationTLV", HM_KIND_ACTION));
    // The add keeps its parameters as typed: "0x8915" and "0x08". The OUI slot is empty because no
    // OUI was passed.
    EXPECT_EQ(key(g, 1), "0x8915");
    EXPECT_EQ(key(g, 2), "0x08");
    EXPECT_EQ(key(g, 3), "");
}

TEST_F(DcbxTree, AddPlacesTheGroupAtItsEntryWhenTheTreeLagsBehind)
{
    // Entries 0 and 1 came in after the tree was built.
    fill(dcbx(0, 1).admin, {{0, app(0x8906, 0, 0x08)}, {1, app(0x8914, 0, 0x08)}});
    std::vector<u32> made;
    // The tree was last built with no entries. Entries 0 and 1 are taken, so the adapter's first
    // free entry is 2, and the new group is named after that entry.
    ASSERT_EQ(run(admin(p1()), "AddApplicationTLV", {"1", "3260", "16", "0x1b21"}, &made), 0u) << last_text();
    HmNode *g = child(admin(p1()), "ApplicationTLV2");
    ASSERT_NE(g, nullptr);
    // The add creates only its own group. Entries 0 and 1 appear only after a refresh.
    EXPECT_EQ(numbers(admin(p1()), "ApplicationTLV"), (std::vector<int>{2}));
    EXPECT_EQ(made, (std::vector<u32>{g->tag}));
    EXPECT_EQ(cached(g, "PriorityBitMap"), "0x10");
    EXPECT_EQ(cached(g, "ProtocolID"), "0xcbc");

    // Entry 0 goes away behind the tree's back: its group gives way to the
    // next entry 0.
    ASSERT_EQ(group_AdministratorTLVSetting(admin(p1())), 0u);
    // Entry 0 is freed in the adapter alone, and the count drops from 3 to 2. The next add reuses
    // entry 0 and replaces its stale group.
    dcbx(0, 1).admin.apps[0].in_use = 0;
    dcbx(0, 1).admin.app_count = 2;
    ASSERT_EQ(run(admin(p1()), "AddApplicationTLV", {"0", "0x8915", "4"}, &made), 0u) << last_text();
    HmNode *g0 = child(admin(p1()), "ApplicationTLV0");
    ASSERT_NE(g0, nullptr);
    EXPECT_EQ(made, (std::vector<u32>{g0->tag}));
    EXPECT_EQ(cached(g0, "ProtocolID"), "0x8915");
    EXPECT_EQ(HM_GROUP(g0)->key_b, internal_get_node(admin(p1()), "AddApplicationTLV", HM_KIND_ACTION));
    EXPECT_EQ(numbers(admin(p1()), "ApplicationTLV"), (std::vector<int>{0, 1, 2}));
}

TEST_F(DcbxTree, AFirmwareWithoutTheLongFormGetsTheShortOne)
{
    boot(chardev::defaultHost(), [this](chardev::EmulatedHost &) {
        // With v1 off, the firmware lacks the long form. The add must fall back to the short form,
        // which kV0 then reads back.
        adapter::dcbxState(fw(0)).v1 = false;
        fill(dcbx(0, 1).admin, {{0, app(0x8906, 0, 0x08)}, {1, app(0x8914, 0, 0x08)}});
        dcbx(0, 1).admin.qcn_flags = adapter::kDcbxEnabled;
    });
    HmNode *a = admin(p1());
    ASSERT_EQ(run(a, "AddApplicationTLV", {"0", "0x8915", "0x08"}), 0u) << last_text();
    std::vector<u8> w = lastWrite(0, kV0);
    EXPECT_EQ(w[1], 3u);
    // Offset 12 stays 0 in the short form even though the view's qcn_flags has kDcbxEnabled set.
    EXPECT_EQ(rd32(w, 12), 0u);
    // Entries 0 and 1 are taken, so the new entry is 2 at 72 + 32. w[72 + 32 + 8 + 3] is priority
    // 3 of bitmap 0x08.
    EXPECT_EQ(rd16(w, 72 + 32), 0x8915u);
    EXPECT_EQ(w[72 + 32 + 3], 1u);
    EXPECT_EQ(w[72 + 32 + 8 + 3], 1u);
    HmNode *g = child(a, "ApplicationTLV2");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(cached(g, "ProtocolID"), "0x8915");
    EXPECT_EQ(cached(g, "OUI"), "0x1b21");
    EXPECT_EQ(HM_GROUP(g)->key_b, internal_get_node(a, "AddApplicationTLV", HM_KIND_ACTION));

    // Deleting entry 0 clears its in-use byte and lowers the count from 3 to 2. Entry 1 stays in
    // use.
    ASSERT_EQ(run(a, "DeleteApplicationTLV", {"0"}), 0u) << last_text();
    w = lastWrite(0, kV0);
    EXPECT_EQ(w[1], 2u);
    EXPECT_EQ(w[72 + 3], 0u);
    EXPECT_EQ(w[72 + 16 + 3], 1u);
    EXPECT_EQ(numbers(a, "ApplicationTLV"), (std::vector<int>{1, 2}));
    EXPECT_EQ(dcbx(0, 1).admin.app_count, 2u);
}

TEST_F(DcbxTree, TheSixteenthTLVIsRefusedWithoutAWrite)
{
    std::vector<std::pair<unsigned, adapter::DcbxAppEntry>> all;
    // Fills entries 0 to 14, 15 in all. A sixteenth add finds no free entry.
    for (unsigned n = 0; n < 15; n++)
        all.push_back({n, app((uint16_t)(0x8900 + n), 0, 0x08)});
    fill(dcbx(0, 1).admin, all);
    ASSERT_EQ(group_AdministratorTLVSetting(admin(p1())), 0u);
    ASSERT_EQ(numbers(admin(p1()), "ApplicationTLV").size(), 15u);
    const unsigned before = writes(0);
    EXPECT_EQ(run(admin(p1()), "AddApplicationTLV", {"0", "0x8915", "0x08"}), 1u);
    EXPECT_EQ(last_code(), 158u);
    EXPECT_EQ(last_text(), "Failed to add ApplicationTLV. Max ApplicationTLV's are reached.");
    EXPECT_EQ(writes(0), before);
}

TEST_F(DcbxTree, AddRefusesBadParametersBeforeAnyCommand)
{
    struct Case {
        std::vector<std::string> params;
        const char *text;
    } cases[] = {
        {{"0", "0x8906", "0x1z"}, "PriorityBitMap: Invalid Value."},
        {{"0", "0x8906", "-1"}, "PriorityBitMap: Invalid Value."},
        {{"0", "0x8906", "256"}, "PriorityBitMap: Invalid Value."},
        {{"0", "0x8906", "8", "0x1b2z"}, "OUI: Invalid Value."},
        {{"0", "0x8906", "8", "-6945"}, "OUI: Invalid Value."},
        // The entry keeps 16 bits of protocol id.
        {{"0", "70000", "8"}, "ProtocolID: Invalid Value."},
    };
    // Counts both reads and writes, so the test proves validation happens before any command is
    // sent.
    const unsigned reads = fw(0).commandsSeen(16, 1), before = writes(0);
    for (const Case &c : cases) {
        EXPECT_EQ(run(admin(p1()), "AddApplicationTLV", c.params), 1u) << c.params[2];
        EXPECT_EQ(last_code(), 6u);
        EXPECT_EQ(last_text(), c.text);
    }
    EXPECT_EQ(fw(0).commandsSeen(16, 1), reads);
    EXPECT_EQ(writes(0), before);
    EXPECT_TRUE(numbers(admin(p1()), "ApplicationTLV").empty());
}

// Without the long form the short one's failure is what the client sees:
// its own status (a failed write 102, a full table 158), not 101 for all.
TEST_F(DcbxTree, TheShortFormsFailureIsItsOwn)
{
    std::vector<std::pair<unsigned, adapter::DcbxAppEntry>> all;
    for (unsigned n = 0; n < 15; n++)
        all.push_back({n, app((uint16_t)(0x8900 + n), 0, 0x08)});
    boot(chardev::defaultHost(), [this](chardev::EmulatedHost &) {
        adapter::dcbxState(fw(0)).v1 = false;
        fill(dcbx(0, 1).admin, {{0, app(0x8906, 0, 0x08)}});
    });
    HmNode *a = admin(p1());
    struct Case {
        const char *what;
        const char *action;
        std::vector<std::string> params;
        Fault fault;  // on the write
        bool full;    // every entry in use
        u32 code;
    } cases[] = {
        {"add, the write fails", "AddApplicationTLV", {"0", "0x8914", "0x08"}, {.status = 1, .times = 1}, false, 102},
        {"delete, the write fails", "DeleteApplicationTLV", {"0"}, {.status = 1, .times = 1}, false, 102},
        {"add, no entry left", "AddApplicationTLV", {"0", "0x8914", "0x08"}, {}, true, 158},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.full) {
            fill(dcbx(0, 1).admin, all);
            ASSERT_EQ(group_AdministratorTLVSetting(a), 0u);
        }
        if (c.fault.status != 0)
            fw(0).setFault(16, 2, c.fault);
        const unsigned before = writes(0);
        EXPECT_NE(run(a, c.action, c.params), 0u);
        EXPECT_EQ(last_code(), c.code);
        EXPECT_EQ(writes(0), before + (c.fault.status != 0 ? 1u : 0u));
        EXPECT_EQ(numbers(a, "ApplicationTLV").size(), c.full ? 15u : 1u);
        // Faults are cleared after each case so they do not carry over into the next one.
        fw(0).clearFaults();
    }
}

TEST_F(DcbxTree, FailedCommandsLeaveTheTreeAsItWas)
{
    HmNode *a = admin(p1());
    // A read fault gives 101, while the write fault below gives 102. Neither failed add leaves a
    // group behind.
    fw(0).setFault(16, 1, Fault{.status = 1, .times = 1});
    EXPECT_EQ(run(a, "AddApplicationTLV", {"0", "0x8906", "8"}), 1u);
    EXPECT_EQ(last_code(), 101u);

    fw(0).setFault(16, 2, Fault{.status = 1, .times = 1});
    u32 rc = run(a, "AddApplicationTLV", {"0", "0x8906", "8"});
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(last_code(), 102u);
    EXPECT_TRUE(numbers(a, "ApplicationTLV").empty());

    ASSERT_EQ(run(a, "AddApplicationTLV", {"0", "0x8906", "8"}), 0u) << last_text();
    fw(0).setFault(16, 2, Fault{.status = 1, .times = 1});
    // A failed delete keeps both the group and the adapter's entry in use.
    EXPECT_NE(run(a, "DeleteApplicationTLV", {"0"}), 0u);
    EXPECT_EQ(last_code(), 102u);
    EXPECT_EQ(numbers(a, "ApplicationTLV"), (std::vector<int>{0}));
    EXPECT_EQ(dcbx(0, 1).admin.apps[0].in_use, 1u);
}

TEST_F(DcbxTree, DeleteClearsTheEntryOfTheNamedGroup)
{
    adapter::DcbxView &v = dcbx(0, 1).admin;
    fill(v, {{0, app(0x8906, 0, 1)}, {1, app(0x8914, 0, 2)}, {2, app(0x8915, 0, 4)}, {3, app(3260, 1, 8)},
             {4, app(860, 1, 16)}});
    v.cnpv = 0x08;
    HmNode *a = admin(p1());
    ASSERT_EQ(group_AdministratorTLVSetting(a), 0u);
    const unsigned before = writes(0);

    // "03" is refused even though entry 3 exists, so instance numbers must match exactly. Entry
    // "7" has no group. Both are refused with code 20 and no write.
    EXPECT_EQ(run(a, "DeleteApplicationTLV", {"03"}), 1u);
    EXPECT_EQ(last_code(), 20u);
    EXPECT_EQ(last_text(), "Invalid instance number. Please use valid instance number.");
    EXPECT_EQ(run(a, "DeleteApplicationTLV", {"7"}), 1u);
    EXPECT_EQ(last_code(), 20u);
    EXPECT_EQ(writes(0), before);

    // The delete clears entry 3's in-use byte at 72 + 48 + 3 and lowers the count from 5 to 4.
    // Entry 4 and the cnpv byte at 312 stay as they were.
    ASSERT_EQ(run(a, "DeleteApplicationTLV", {"3"}), 0u) << last_text();
    EXPECT_EQ(child(a, "ApplicationTLV3"), nullptr);
    EXPECT_EQ(numbers(a, "ApplicationTLV"), (std::vector<int>{0, 1, 2, 4}));
    std::vector<u8> w = lastWrite(0, kV1);
    EXPECT_EQ(w[1], 4u);
    EXPECT_EQ(w[72 + 48 + 3], 0u);
    EXPECT_EQ(w[72 + 64 + 3], 1u);
    EXPECT_EQ(w[312], 0x08u);
    EXPECT_EQ(v.app_count, 4u);
    EXPECT_EQ(v.apps[3].in_use, 0u);

    // An entry the adapter dropped meanwhile is not written again: the
    // count of entries in use would go wrong. Only its group goes.
    v.apps[4].in_use = 0;
    v.app_count = 3;
    // Entry 4 is already free in the adapter, so only its group is removed. The write count stays
    // at before + 1, and app_count stays 3.
    ASSERT_EQ(run(a, "DeleteApplicationTLV", {"4"}), 0u) << last_text();
    EXPECT_EQ(writes(0), before + 1);
    EXPECT_EQ(numbers(a, "ApplicationTLV"), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(v.app_count, 3u);
}

// A refresh that runs out of memory at any allocation keeps the groups the
// tree showed, the creator an added one names too, answers 16 and leaves
// no block behind; the refresh after it builds them from the adapter.
TEST_F(DcbxTree, RefreshOutOfMemoryKeepsTheGroups)
{
    HmNode *a = admin(p1());
    // Two groups made by the add action, and three entries in the adapter.
    auto setup = [&] {
        orsa_hierarchy_stale = 0;
        purge_nodes_within(a, "ApplicationTLV");
        fill(dcbx(0, 1).admin, {});
        ASSERT_EQ(run(a, "AddApplicationTLV", {"0", "0x8906", "8"}), 0u) << last_text();
        ASSERT_EQ(run(a, "AddApplicationTLV", {"0", "0x8914", "8"}), 0u) << last_text();
        fill(dcbx(0, 1).admin, {{0, app(0x8906, 0, 0x08)}, {1, app(0x8914, 0, 0x08)}, {4, app(3260, 1, 0x10)}});
    };
    ASSERT_NO_FATAL_FAILURE(setup());
    const std::string before = subtreeText(a);
    // The subtree text marks groups made by the add. The failing points must reproduce this text
    // exactly.
    ASSERT_NE(before.find("kept by AddApplicationTLV"), std::string::npos) << before;
    for (AllocFail mode : kAllocFailModes) {
        SCOPED_TRACE(allocFailName(mode));
        ASSERT_NO_FATAL_FAILURE(setup());
        int marked = 0;
        // The sweep is given: the setup to repeat, the refresh, a check that the code is 16, a
        // check that the subtree is unchanged, the count of points marked for a rebuild, and a
        // check on group keys.
        int points = sweepRefreshOutOfMemory(
            mode, setup, [&] { EXPECT_EQ(ORSA_refresh_group(a->tag), 0u); },
            [&](int k) { EXPECT_EQ(last_code(), (u32)ORSA_STATUS_NO_MEMORY) << "point " << k; },
            [&](int k) { EXPECT_EQ(subtreeText(a), before) << "point " << k; }, marked,
            [&](int k) {
                // A persistent group, one with nonzero persistency priority, must still carry
                // key_b.
                for (HmNode *g = get_first_instance(a, "ApplicationTLV"); g != nullptr; g = hm_next_instance(g))
                    EXPECT_TRUE(HM_GROUP(g)->persistency_priority == 0 || HM_GROUP(g)->key_b != nullptr)
                        << "a persistent group without its keys, point " << k;
            });
        // After the sweep the final refresh succeeds. It builds groups 0, 1 and 4 from the
        // adapter, and no group is marked as kept by an add.
        EXPECT_GT(points, 20);
        EXPECT_EQ(last_code(), 0u);
        EXPECT_EQ(numbers(a, "ApplicationTLV"), (std::vector<int>{0, 1, 4}));
        EXPECT_EQ(subtreeText(a).find("kept by"), std::string::npos);
        printf("ApplicationTLV refresh, %s: %d points, %d marked for a rebuild\n", allocFailName(mode), points, marked);
    }
    // Clears the global stale flag so later tests start without it.
    orsa_hierarchy_stale = 0;
}

}  // namespace

namespace {

// AddApplicationTLV and DeleteApplicationTLV out of memory at any
// allocation: 16 with its status, the groups as the tree showed them, the
// adapter's entries as it held them (an entry the tree could not show is
// taken back), no block left behind; the action then succeeds.
TEST_F(DcbxTree, ActionsOutOfMemoryLeaveTreeAndAdapterAsTheyWere)
{
    HmNode *a = admin(p1());
    // Each attempt starts from adapter entries 0 and 2 and a freshly refreshed tree.
    auto reset = [&] {
        fill(dcbx(0, 1).admin, {{0, app(0x8906, 0, 0x08)}, {2, app(0x8914, 0, 0x08)}});
        ASSERT_EQ(ORSA_refresh_group(a->tag), 0u);
    };
    auto held = [&] {
        // Summarises the adapter as the count, then each entry's protocol or "-". With entries 0
        // and 2 it begins "2:35078,-,35092," because 0x8906 = 35078 and 0x8914 = 35092.
        std::string s = std::to_string(dcbx(0, 1).admin.app_count) + ":";
        for (const adapter::DcbxAppEntry &e : dcbx(0, 1).admin.apps)
            s += e.in_use != 0 ? std::to_string(e.protocol) + "," : "-,";
        return s;
    };
    struct Case {
        const char *what;
        std::vector<std::string> params;
    } cases[] = {{"AddApplicationTLV", {"0", "0x8915", "0x08"}}, {"DeleteApplicationTLV", {"2"}}};
    auto start = [&] {
        orsa_hierarchy_stale = 0;
        reset();
    };
    for (AllocFail mode : kAllocFailModes) {
        SCOPED_TRACE(allocFailName(mode));
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            start();
            const std::string before = subtreeText(a), held_before = held();
            // One successful run records the tree and adapter as they should look afterwards. The
            // assert checks that the action really changed the adapter, so before and after can be
            // told apart.
            ASSERT_EQ(run(a, c.what, c.params), 0u) << last_text();
            const std::string after = subtreeText(a), held_after = held();
            ASSERT_NE(held_after, held_before);
            u32 rc = 0;
            int kept = 0;
            int points = sweepAllocations(
                mode, start, [&] { rc = run(a, c.what, c.params); },
                [&](int k, i32 live) {
                    // Memory that stays short: the entries could not be given
                    // back either, and the adapter keeps the entry.
                    if (keptWithTreeMarked(mode, k, rc, last_code(),
                                           [&] { EXPECT_EQ(held(), held_after) << "point " << k; })) {
                        ++kept;
                        return;
                    }
                    // Every other failing point must return 16 and restore both tree and adapter.
                    // orsa_counter equal to live shows that no allocation is left over.
                    EXPECT_EQ(rc, (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
                    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
                    EXPECT_EQ(held(), held_before) << "point " << k;
                    EXPECT_EQ(orsa_hierarchy_stale, 0) << "point " << k;
                    EXPECT_EQ(subtreeText(a), before) << "point " << k;
                    EXPECT_EQ(orsa_counter, live) << "point " << k;
                    // A retry from the failed state must reach the same tree and adapter as the
                    // clean run.
                    EXPECT_EQ(run(a, c.what, c.params), 0u) << "retry after point " << k;
                    EXPECT_EQ(subtreeText(a), after) << "retry after point " << k;
                    EXPECT_EQ(held(), held_after) << "retry after point " << k;
                });
            EXPECT_GE(points, 2);
            // rc is 0 after the sweep, so the action's last run succeeded.
            EXPECT_EQ(rc, 0u);
            printf("%s, %s: %d points, %d where the adapter kept the entry\n", c.what, allocFailName(mode), points,
                   kept);
        }
    }
    // Clears the global stale flag so later tests start without it.
    orsa_hierarchy_stale = 0;
}

}  // namespace
