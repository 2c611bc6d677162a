// Link, port speed and PHY as a client reads and changes them through the
// tree API over the emulated host.
#include <sys/time.h>

#include "backend/orsa_host.h"
#include "config/cfg_multichannel.h"
#include "link_fixture.h"

namespace {

using adapter::Fault;

chardev::HostSpec ks2Host()
{
    chardev::HostSpec spec;
    spec.adapters.push_back(adapterSpec(adapter::Gen::KS2, 7, "KS2EMU000001", {nicFn(0, "vmnic0"), nicFn(1, "vmnic1")}));
    return spec;
}

// Fixture for the default emulated host, booted fresh before each test. Its tests pair controller
// 1 with fw(1) and phy(1, …), and controller 0 with fw(0) and phy(0, …).
class Link : public LinkHost {
protected:
    void SetUp() override { boot(); }
    // Port "0" of controller 1. The tests treat it as the Veskarn port and change its PHY through
    // phy(1, 0).
    HmNode *vsk0() { return port(ctrl(1), "0"); }
    // Re-reads the PHY of a port group as start-up does.
    void refreshPhy(HmNode *pg)
    {
        // A failing ASSERT here returns only from this helper, and the calling test keeps running.
        // Both updates return 0 on success and refill the cached PHY properties of the port group.
        ASSERT_EQ(ORSA_update_interfacetype(orsa_port_of(pg), pg), 0u);
        ASSERT_EQ(ORSA_update_speed_props(orsa_port_of(pg), pg), 0u);
    }
};

TEST_F(Link, StartUpFillsSpeedListsInterfaceAndClearCounters)
{
    // v is the Veskarn port and k is port 0 of controller 0. The two differ in counter clearing
    // but not in the speed lists.
    HmNode *v = vsk0(), *k = port(ctrl(0), "0");
    ASSERT_TRUE(v && k);
    EXPECT_EQ(cached(v, "ANSpeedsSupported"), "1Gb,10Gb");
    EXPECT_EQ(cached(v, "ForceSpeedsSupported"), "1Gb,10Gb");
    EXPECT_EQ(cached(v, "InterfaceType"), "QSFP_TYPE");
    EXPECT_EQ(cached(k, "ANSpeedsSupported"), "1Gb,10Gb");
    // Counter clearing is a Veskarn matter; one version-1 read tells.
    EXPECT_EQ(cached(baset(v), "IsClearCountersSupported"), "True");
    // Ports on controller 0 never get the probe, so the property is "N/A" rather than "False".
    EXPECT_EQ(cached(baset(k), "IsClearCountersSupported"), "N/A");

    // The callback installs the fault on engine 1 during boot, so the start-up probe fails. The
    // property then becomes "False", while controller 0 still shows "N/A".
    boot(chardev::defaultHost(), [](chardev::EmulatedHost &h) { h.engine(1).setFault(18, 8, Fault{.status = 1}); });
    EXPECT_EQ(cached(baset(port(ctrl(1), "0")), "IsClearCountersSupported"), "False");
    EXPECT_EQ(cached(baset(port(ctrl(0), "0")), "IsClearCountersSupported"), "N/A");
}

TEST_F(Link, SpeedListsFollowThePhyMasksAndMarker)
{
    HmNode *v = vsk0();
    // Each case gives the PHY masks, the validity marker and the two expected list texts.
    struct Case {
        u16 an, forced;
        bool marker;
        const char *an_text, *forced_text;
    } cases[] = {
        {0x0C, 0x08, true, "1Gb,10Gb", "10Gb"},
        {0, 0x2C, true, "0", "1Gb,10Gb,40Gb"},
        {0x0C, 0x0C, false, "N/A", "N/A"},
        {0x13, 0x20, true, "10Mb,100Mb,20Gb", "40Gb"},
    };
    // Taken together, these cases show bit 0 as 10Mb, bit 1 as 100Mb, bit 2 as 1Gb, bit 3 as 10Gb,
    // bit 4 as 20Gb and bit 5 as 40Gb. For example, 0x2C has bits 2, 3 and 5, giving
    // "1Gb,10Gb,40Gb". An empty mask gives "0", and a cleared marker gives "N/A" whatever the
    // masks hold.
    for (const Case &c : cases) {
        adapter::PhyPort &p = phy(1, 0);
        p.an_mask = c.an;
        p.forced_mask = c.forced;
        p.masks_valid = c.marker;
        refreshPhy(v);
        EXPECT_EQ(cached(v, "ANSpeedsSupported"), c.an_text) << c.an;
        EXPECT_EQ(cached(v, "ForceSpeedsSupported"), c.forced_text) << c.forced;
    }
    // The fault stays installed for the rest of the test. The next refresh returns 1 and records
    // the PHY-details status.
    fw(1).setFault(1, 102, Fault{.status = 1});
    EXPECT_EQ(ORSA_update_speed_props(orsa_port_of(v), v), 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_PHY_DETAILS_FAILED);
}

TEST_F(Link, ConfiguredSpeedModeAndCableLengthReadBack)
{
    HmNode *v = vsk0();
    // Each case holds the speed code and DAC length stored in the firmware profile, and the speed
    // and mode texts expected back.
    struct Case {
        u16 code, dac;
        const char *speed, *mode;
    } cases[] = {
        {0, 0, "All Supported Speeds", "Default"},
        {14, 3, "40Gb", "Force"},
        {15, 0, "40Gb", "Auto-Negotiate"},
        {6, 1, "10Gb/1Gb", "Auto-Negotiate"},
        {19, 0, "20Gb", "Force"},
        {30, 2, "20Gb", "Auto-Negotiate"},  // no text of its own: the speed stays
    };
    // Only ConfiguredSpeed is fetched. Mode and DACCableLength are then read from the cache that
    // this same get filled.
    for (const Case &c : cases) {
        fw(1).profiles().port_links[0].speed_code = c.code;
        fw(1).profiles().port_links[0].dac_length = c.dac;
        // rc starts at 9, so a passing check proves that get wrote 0.
        u32 rc = 9;
        EXPECT_EQ(get(v, "ConfiguredSpeed", &rc), c.speed) << c.code;
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(cached(v, "Mode"), c.mode) << c.code;
        EXPECT_EQ(cached(v, "DACCableLength"), std::to_string(c.dac)) << c.code;
    }
    EXPECT_EQ(sent(1, 134).back().at(0), 0u);  // the port in byte 0

    // The firmware lacks the command: all three "N/A"; another failure is one.
    fw(1).setFault(1, 134, Fault{.status = 2, .additional = 30});
    EXPECT_EQ(get(v, "Mode"), "N/A");
    EXPECT_EQ(cached(v, "ConfiguredSpeed"), "N/A");
    EXPECT_EQ(cached(v, "DACCableLength"), "N/A");
    fw(1).setFault(1, 134, Fault{.status = 1});
    // rc starts at 0, so the check proves that the failure set it to 1.
    u32 rc = 0;
    get(v, "Mode", &rc);
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_LINK_SPEED_FAILED);
}

TEST_F(Link, SetPortSpeedCases)
{
    HmNode *v = vsk0();
    // The masks and if_type set up the PHY. current_code and current_dac preload the firmware
    // profile. fault is injected on command (1, 57). A code of -1 means no request may be sent,
    // and dac is the length expected in that request.
    struct Case {
        const char *what;
        u16 an, forced;
        u8 if_type;
        u16 current_code, current_dac;
        std::vector<std::string> params;  // Speed, Mode, DACCableLength
        Fault fault;
        u32 rc, status;
        int code;  // -1: nothing sent
        u16 dac;
        bool vnic = false;
    } cases[] = {
        {"Default sends code 0 whatever the speed", 0x0C, 0x0C, 10, 3, 0, {"10Gb", "Default", "0"}, {}, 0, 0, 0, 0},
        {"nothing to change", 0x0C, 0x0C, 10, 3, 2, {"10Gb", "Auto-Negotiate", "2"}, {}, 0, 240, -1, 0},
        {"Force beyond the forced list", 0x0C, 0x08, 10, 0, 0, {"1Gb", "Force", "1"}, {}, 1, 229, -1, 0},
        {"Force to the third forced speed", 0x0C, 0x2C, 10, 0, 0, {"40Gb", "Force", "1"}, {}, 0, 0, 14, 1},
        {"Force 10Gb", 0x0C, 0x0C, 10, 0, 0, {"10Gb", "Force", "5"}, {}, 0, 0, 1, 5},
        {"AN combination through the table", 0x0C, 0x0C, 10, 0, 0, {"10Gb/1Gb", "Auto-Negotiate", "0"}, {}, 0, 0, 6, 0},
        {"AN combination the PHY does not negotiate", 0x0C, 0x0C, 10, 0, 0, {"40Gb/10Gb", "Auto-Negotiate", "0"}, {}, 1, 229, -1, 0},
        {"AN single speed of the list", 0x0E, 0x0C, 10, 0, 0, {"100Mb", "Auto-Negotiate", "0"}, {}, 0, 0, 5, 0},
        {"AN without a speed", 0x0C, 0x0C, 10, 0, 0, {"-", "Auto-Negotiate", "0"}, {}, 1, 225, -1, 0},
        {"no marker: no list", 0x0C, 0x0C, 10, 0, 0, {"10Gb", "Force", "0"}, {}, 1, 229, -1, 0},
        {"SFP+ Force needs a cable length", 0x0C, 0x0C, 3, 0, 0, {"10Gb", "Force"}, {}, 1, 224, -1, 0},
        {"not a DAC port: length 0", 0x0C, 0x0C, 6, 0, 0, {"10Gb", "Force", "4"}, {}, 0, 0, 1, 0},
        {"adapter refuses the speed", 0x0C, 0x0C, 10, 0, 0, {"1Gb", "Force", "0"}, {.status = 3}, 1, 229, 2, 0},
        {"adapter fails", 0x0C, 0x0C, 10, 0, 0, {"1Gb", "Force", "0"}, {.status = 1}, 1, 222, 2, 0},
        {"vNIC enabled: no 1Gb", 0x0C, 0x0C, 10, 0, 0, {"1Gb", "Force", "0"}, {}, 1, 260, -1, 0, true},
        {"vNIC enabled: 10Gb", 0x0C, 0x08, 10, 0, 0, {"10Gb", "Force", "0"}, {}, 0, 0, 1, 0, true},
    };
    // Each case rebuilds its whole state: PHY, profile, faults, vNIC flag and command log. This
    // keeps an earlier case's successful set or fault from leaking into the next.
    for (const Case &c : cases) {
        adapter::PhyPort &p = phy(1, 0);
        p.an_mask = c.an;
        p.forced_mask = c.forced;
        p.if_type = c.if_type;
        // The marker is cleared only for the case with this exact label. Renaming that case
        // silently changes its setup.
        p.masks_valid = strcmp(c.what, "no marker: no list") != 0;
        refreshPhy(v);
        // The third field, 72, is the NVP value that NvpValueReadWriteAndItsGates reads back. The
        // stored code and length are what "nothing to change" compares against: code 3 with length
        // 2 already matches the 10Gb Auto-Negotiate request with "2", so the result is status 240
        // and nothing is sent.
        fw(1).profiles().port_links[0] = adapter::PortLink{c.current_code, c.current_dac, 72};
        fw(1).clearFaults();
        fw(1).profiles().vnics[0].enabled = c.vnic;
        // Status 3 from the adapter yields status 229 and status 1 yields 222. In both cases the
        // request with code 2 still goes out, so it is checked below.
        if (c.fault.status != 0)
            fw(1).setFault(1, 57, c.fault);
        host_->clearLog();
        // run passes Speed, Mode and DACCableLength in that order. With only two parameters, Force
        // on if_type 3 fails with 224 before anything is sent.
        EXPECT_EQ(run(v, "SetPortSpeed", c.params), c.rc) << c.what;
        if (c.status != 0) {
            EXPECT_EQ(last_code(), c.status) << c.what;
        }
        std::vector<std::vector<u8>> reqs = sent(1, 57);
        if (c.code < 0) {
            EXPECT_TRUE(reqs.empty()) << c.what;
            continue;
        }
        // The request is 8 bytes. Bytes 0 and 1 are 0 for port 0, a 16-bit speed code sits at
        // offset 2 and a 16-bit cable length at offset 4. For example, Force 40Gb over the forced
        // list 1Gb, 10Gb, 40Gb sends code 14 with length 1.
        ASSERT_EQ(reqs.size(), 1u) << c.what;
        EXPECT_EQ(reqs[0].size(), 8u);
        EXPECT_EQ(reqs[0][0], 0u);
        EXPECT_EQ(reqs[0][1], 0u);
        EXPECT_EQ(rd16(reqs[0], 2), (u32)c.code) << c.what;
        EXPECT_EQ(rd16(reqs[0], 4), c.dac) << c.what;
        // Only on success does the emulated firmware store the new code. Mode must then match the
        // text orsa_speed_code_mode gives for that code.
        if (c.rc == 0) {
            EXPECT_EQ(fw(1).profiles().port_links[0].speed_code, c.code) << c.what;
            EXPECT_EQ(get(v, "Mode"), orsa_speed_code_mode((u32)c.code)) << c.what;
        }
    }
}

TEST_F(Link, PortSpeedFromTheLinkStatus)
{
    HmNode *g = nic(ctrl(0), "0");
    ASSERT_NE(g, nullptr);
    // qos_speed wins when it is non-zero; otherwise the speed code decides. For example, 250 × 10
    // Mb/s is "2.5Gb", 50 is "500Mb", and 0 with code 3 falls back to "1Gb".
    struct Case {
        bool up;
        u8 code;
        u16 speed;  // 10 Mb/s units
        const char *want;
    } cases[] = {
        {true, 4, 250, "2.5Gb"}, {true, 4, 1000, "10Gb"}, {true, 4, 50, "500Mb"},
        {true, 4, 0, "10Gb"},    {true, 3, 0, "1Gb"},     {false, 4, 1000, "0 (Link Down)"},
    };
    for (const Case &c : cases) {
        adapter::Engine::PortState &p = fw(0).port(0);
        p.link_up = c.up;
        p.speed_code = c.code;
        p.qos_speed = c.speed;
        u32 rc = 9;
        EXPECT_EQ(get(g, "PortSpeed", &rc), c.want) << c.speed;
        EXPECT_EQ(rc, 0u);
    }
    // Link up sets both logical and physical status to "Up". Setting logical to 0 alone then turns
    // only the logical status "Down".
    fw(0).port(0).link_up = true;
    EXPECT_EQ(get(g, "LogicalLinkStatus"), "Up");
    EXPECT_EQ(get(port(ctrl(0), "0"), "PhysicalLinkStatus"), "Up");
    fw(0).port(0).logical = 0;
    EXPECT_EQ(get(g, "LogicalLinkStatus"), "Down");
    // rc starts at 0, so the check proves that the failed command (1, 5) set it to 1.
    fw(0).setFault(1, 5, Fault{.status = 1});
    u32 rc = 0;
    get(g, "LogicalLinkStatus", &rc);
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_LOGICAL_LINK_FAILED);
}

// A Veskarn function's port speed is its share of the link: "2.5" (units of
// 100 Mb/s) is 250Mb, not 200Mb, and a share of 0 is the whole link.
TEST_F(Link, VeskarnPortSpeedIsTheFunctionsShare)
{
    HmNode *g = nic(ctrl(1), "0");
    ASSERT_NE(g, nullptr);
    // With no QoS speed, code 3 makes the whole link 1 Gb/s, and each share below is taken of
    // that.
    fw(1).port(0).speed_code = 3;  // 1 Gb/s
    fw(1).port(0).qos_speed = 0;
    u8 *nic_record = nullptr;
    // The loop keeps the last NIC record of PF 0 in the active profile; byte 52 of that record
    // holds the share.
    for (adapter::ProfileRecord &r : fw(1).profiles().active)
        if (r[0] == adapter::kRecNic && adapter::recordPf(r) == 0)
            nic_record = r.data();
    ASSERT_NE(nic_record, nullptr);
    struct Case {
        u8 share;
        const char *softcap, *want;
    } cases[] = {{25, "2.5", "250Mb"}, {0, "0", "1Gb"}, {100, "10", "1Gb"}, {30, "3", "300Mb"}};
    for (const Case &c : cases) {
        nic_record[52] = c.share;
        EXPECT_EQ(get(g, "MaxBitsPerSecond"), c.softcap) << (int)c.share;
        EXPECT_EQ(get(g, "PortSpeed"), c.want) << (int)c.share;
    }
}

// Milliseconds reported by fake_clock. It is global and only ever advanced, so each LinkStats test
// starts from wherever the previous one left it.
int64_t g_now_ms = 1000000;
int fake_clock(struct timeval *now)
{
    // Splits milliseconds into seconds and microseconds. For example, 1009999 ms becomes 1009 s
    // and 999000 µs.
    now->tv_sec = (time_t)(g_now_ms / 1000);
    now->tv_usec = (suseconds_t)(g_now_ms % 1000) * 1000;
    return 0;
}

class LinkStats : public Link {
protected:
    void SetUp() override
    {
        // The clock is installed before boot, so reads during start-up already use the fake time.
        // It is cleared only after the base teardown.
        orsa_host_set_clock(fake_clock);
        Link::SetUp();
    }
    void TearDown() override
    {
        Link::TearDown();
        orsa_host_set_clock(nullptr);
    }
};

// Port 2 of controller 0 and port 0 of controller 1 each keep their own
// clock: one port's read does not hold back the other's.
TEST_F(LinkStats, TwoReadsWithinTenSecondsSendOneCommandPerPort)
{
    HmNode *k2 = baset(port(ctrl(0), "2")), *v0 = baset(port(ctrl(1), "0"));
    ASSERT_TRUE(k2 && v0);
    // Start-up may already have sent (18, 8), so counts are measured from these baselines.
    unsigned k_before = fw(0).commandsSeen(18, 8), v_before = fw(1).commandsSeen(18, 8);
    phy(0, 2).counters[1] = 41;
    phy(1, 0).counters[1] = 52;
    EXPECT_EQ(get(k2, "Temperature"), "41");
    EXPECT_EQ(get(v0, "Temperature"), "52");
    EXPECT_EQ(fw(0).commandsSeen(18, 8), k_before + 1);
    EXPECT_EQ(fw(1).commandsSeen(18, 8), v_before + 1);
    // Each port's counter changes, but 9999 ms later both ports still answer from their caches.
    // This holds even for a different property of v0.
    phy(0, 2).counters[1] = 43;
    g_now_ms += 9999;
    EXPECT_EQ(get(k2, "Temperature"), "41");
    EXPECT_EQ(get(v0, "PairASNR"), "0x0");
    EXPECT_EQ(fw(0).commandsSeen(18, 8), k_before + 1);
    EXPECT_EQ(fw(1).commandsSeen(18, 8), v_before + 1);
    // At exactly 10000 ms each port sends one new command. k2 picks up 43; v0 stays 52 because its
    // counter never changed.
    g_now_ms += 1;
    EXPECT_EQ(get(k2, "Temperature"), "43");
    EXPECT_EQ(get(v0, "Temperature"), "52");
    EXPECT_EQ(fw(0).commandsSeen(18, 8), k_before + 2);
    EXPECT_EQ(fw(1).commandsSeen(18, 8), v_before + 2);
}

TEST_F(LinkStats, FillsFallBackAndFailures)
{
    HmNode *v0 = baset(port(ctrl(1), "0")), *k0 = baset(port(ctrl(0), "0"));
    adapter::PhyPort &p = phy(1, 0);
    // Words 0 to 21 hold 100 + w, then four are overridden. PairDSNR is word 5 (105 = 0x69),
    // LDPCFrameLow word 13 and 10GEMIEventCounter word 18.
    for (u32 w = 0; w < 22; w++)
        p.counters[w] = 100 + w;
    p.counters[0] = 0xABC;
    // Word 1 is shown signed, so (u32)-3 reads "-3".
    p.counters[1] = (u32)-3;
    p.counters[19] = 7;
    p.counters[21] = 1;  // frame counter high word
    EXPECT_EQ(get(v0, "10GBaseTDiagStatus"), "0xabc");
    EXPECT_EQ(cached(v0, "Temperature"), "-3");
    EXPECT_EQ(cached(v0, "PairDSNR"), "0x69");
    EXPECT_EQ(cached(v0, "LDPCFrameLow"), "113");
    EXPECT_EQ(cached(v0, "10GEMIEventCounter"), "118");
    // Word 21 is the high half and word 19 the low half: 1 × 2^32 + 7 = 4294967303.
    EXPECT_EQ(cached(v0, "PHYFrameCounter"), "4294967303");
    std::vector<std::vector<u8>> reqs = sent(18, 8);
    ASSERT_FALSE(reqs.empty());
    // A read request is 112 bytes with 0 at offset 4. ClearCounters sends 1 there instead.
    EXPECT_EQ(reqs.back().size(), 112u);
    EXPECT_EQ(rd32(reqs.back(), 4), 0u);  // a read clears nothing

    // The version-1 read unknown to the firmware: the version-0 one fills.
    g_now_ms += 10000;
    // Only the first, version-1, attempt fails. The version-0 retry gives the low word 7 without
    // the high word 1.
    fw(1).setFault(18, 8, Fault{.status = 66, .times = 1});
    EXPECT_EQ(get(v0, "PHYFrameCounter"), "7");

    // Both unknown (KS3 has version 0 only): the texts stay, the clock
    // restarts, the read answers 149.
    p.counters[19] = 8;
    g_now_ms += 10000;
    // Without times, the fault keeps failing every attempt. The read returns 149, leaves the
    // "kept" text and restarts the 10-second clock, so the next read sends nothing.
    fw(0).setFault(18, 8, Fault{.status = 66});
    set_prop_val(k0, "Temperature", "kept");
    u32 rc = 0;
    get(k0, "Temperature", &rc);
    EXPECT_EQ(rc, 149u);
    EXPECT_EQ(cached(k0, "Temperature"), "kept");
    unsigned seen = fw(0).commandsSeen(18, 8);
    get(k0, "Temperature");
    EXPECT_EQ(fw(0).commandsSeen(18, 8), seen);

    g_now_ms += 10000;
    // A failure other than status 66 returns 1 with the statistics status. No text is assumed
    // here.
    fw(0).setFault(18, 8, Fault{.status = 1});
    get(k0, "Temperature", &rc);
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_BASET_STATS_FAILED);
}

TEST_F(Link, ClearCountersOnVeskarnOnly)
{
    HmNode *v0 = baset(vsk0()), *k0 = baset(port(ctrl(0), "0"));
    phy(1, 0).counters[2] = 9;
    host_->clearLog();
    // Clearing sends one 112-byte request with 0 at offset 0 and 1 at offset 4, and it zeroes the
    // emulated counter.
    EXPECT_EQ(act(v0, "ClearCounters"), 0u);
    std::vector<std::vector<u8>> reqs = sent(18, 8);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].size(), 112u);
    EXPECT_EQ(rd32(reqs[0], 0), 0u);
    EXPECT_EQ(rd32(reqs[0], 4), 1u);
    EXPECT_EQ(phy(1, 0).counters[2], 0u);

    host_->clearLog();
    // Controller 0 is refused before any request goes out. Setting the cached support text to
    // "False" refuses the Veskarn port the same way, so the action follows that property.
    EXPECT_EQ(act(k0, "ClearCounters"), 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_CLEAR_COUNTERS_UNSUPPORTED);
    EXPECT_TRUE(sent(18, 8).empty());
    set_prop_val(v0, "IsClearCountersSupported", "False");
    EXPECT_EQ(act(v0, "ClearCounters"), 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_CLEAR_COUNTERS_UNSUPPORTED);
}

TEST_F(Link, NvpValueReadWriteAndItsGates)
{
    HmNode *v0 = baset(vsk0());
    // 72 is the NVP value that boot stored in the profile.
    EXPECT_EQ(get(v0, "NVPValue"), "72");
    struct Case {
        const char *value;
        u32 rc, status;
        bool sent;
    } cases[] = {
        {"abc", 1, 6, false}, {"101", 1, 6, false}, {"0", 1, 6, false}, {"-5", 1, 6, false},
        {"80", 0, 0, true},   {"80", 0, 0, false},  // unchanged: nothing to send
    };
    for (const Case &c : cases) {
        host_->clearLog();
        EXPECT_EQ(set(v0, "NVPValue", c.value), c.rc) << c.value;
        if (c.status != 0) {
            EXPECT_EQ(last_code(), c.status) << c.value;
        }
        EXPECT_EQ(sent(18, 10).size(), c.sent ? 1u : 0u) << c.value;
    }
    EXPECT_EQ(fw(1).profiles().port_links[0].nvp, 80u);
    EXPECT_EQ(get(v0, "NVPValue"), "80");

    // With vm_flag set, the write is refused with the VF status before anything is sent. The flag
    // is cleared again so later tests are not affected.
    vm_flag = 1;
    host_->clearLog();
    EXPECT_EQ(set(v0, "NVPValue", "70"), 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_VF_REFUSED);
    EXPECT_TRUE(sent(18, 10).empty());
    vm_flag = 0;

    // A failed read command (18, 12) gives "N/A", and a failed write command (18, 10) gives the
    // NVP-set status.
    fw(1).setFault(18, 12, Fault{.status = 66});
    EXPECT_EQ(get(v0, "NVPValue"), "N/A");
    fw(1).setFault(18, 10, Fault{.status = 1});
    EXPECT_EQ(set(v0, "NVPValue", "60"), 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_NVP_SET_FAILED);
}

TEST_F(Link, TxThrottleIsRefusedWhereNothingIsSent)
{
    HmNode *v = vsk0();
    host_->clearLog();
    // Neither the Veskarn port nor controller 0 port 0 accepts a throttle value. No (1, 132)
    // request is sent, and the value reads "N/A".
    EXPECT_EQ(set(v, "TXThrottle", "1"), 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_TXTHROTTLE_UNSUPPORTED);
    EXPECT_TRUE(sent(1, 132).empty());
    EXPECT_EQ(get(v, "TXThrottle"), "N/A");

    HmNode *k = port(ctrl(0), "0");
    EXPECT_EQ(set(k, "TXThrottle", "1"), 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_TXTHROTTLE_UNSUPPORTED);
    EXPECT_EQ(get(k, "TXThrottle"), "N/A");
}

TEST_F(Link, PortStateAndPhyType)
{
    HmNode *v = vsk0();
    EXPECT_EQ(set(v, "PortState", "Enabled"), 0u);
    EXPECT_EQ(get(v, "PortState"), "Enabled");
    EXPECT_EQ(set(v, "PortState", "Disabled"), 0u);
    EXPECT_EQ(get(v, "PortState"), "Disabled");
    // Each PortState write sends (1, 62) with the port number as a 32-bit value at offset 0, here
    // 0.
    std::vector<std::vector<u8>> reqs = sent(1, 62);
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(rd32(reqs.back(), 0), 0u);
    phy(1, 0).type = 0x12;
    // The PHY type is shown in hex.
    EXPECT_EQ(get(v, "PHYType"), "0x12");
    // The same command fails the speed-list refresh. Here it makes the read return non-zero and
    // cache "N/A".
    fw(1).setFault(1, 102, Fault{.status = 1});
    u32 rc = 0;
    get(v, "PHYType", &rc);
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(cached(v, "PHYType"), "N/A");
}

class LinkKs2 : public LinkHost {
protected:
    // Boots the single-KS2-adapter host instead of the default one.
    void SetUp() override { boot(ks2Host()); }
};

TEST_F(LinkKs2, LinkPropertiesAndSetPortSpeed)
{
    HmNode *p = port(ctrl(0), "0");
    ASSERT_NE(p, nullptr);
    // On KS2 every link-speed property is "N/A". SetPortSpeed fails with the KS2 status rather
    // than a generic one.
    EXPECT_EQ(cached(p, "ANSpeedsSupported"), "N/A");
    EXPECT_EQ(get(p, "ConfiguredSpeed"), "N/A");
    EXPECT_EQ(cached(p, "Mode"), "N/A");
    EXPECT_EQ(act(p, "SetPortSpeed", {"10Gb", "Force", "1"}), 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_PORT_SPEED_KS2);
    // The 10GBase-T statistics and NVP value are not available through the baset node either. An
    // NVP write fails with the not-supported status.
    EXPECT_EQ(get(baset(p), "Temperature"), "N/A");
    EXPECT_EQ(get(baset(p), "NVPValue"), "N/A");
    EXPECT_EQ(set(baset(p), "NVPValue", "70"), 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_NOT_SUPPORTED);
}

TEST_F(LinkKs2, TxThrottleOfAnFcoeAdapter)
{
    HmNode *p = port(ctrl(0), "0");
    HmNode *persona = group(ctrl(0), "Personality");
    ASSERT_TRUE(p && persona);
    // The personality is set directly in the tree, and the throttle code checks it on each get and
    // set.
    set_prop_val(persona, "CurrentPersonality", "FCoE");
    struct Case {
        const char *value;
        u32 rc, status;
        bool sent;
    } cases[] = {{"3", 1, 6, false}, {"x", 1, 6, false}, {"1", 0, 0, true}, {"2", 0, 0, true}};
    for (const Case &c : cases) {
        host_->clearLog();
        EXPECT_EQ(set(p, "TXThrottle", c.value), c.rc) << c.value;
        if (c.status != 0) {
            EXPECT_EQ(last_code(), c.status) << c.value;
            EXPECT_EQ(last_text(), "Invalid Value. Valid values are 1 or 2.");
        }
        std::vector<std::vector<u8>> reqs = sent(1, 132);
        ASSERT_EQ(reqs.size(), c.sent ? 1u : 0u) << c.value;
        if (c.sent) {
            EXPECT_EQ(std::to_string(rd32(reqs[0], 0)), c.value);
        }
    }
    EXPECT_EQ(get(p, "TXThrottle"), "2");
    // Back under the NIC personality, the stored "2" is hidden as "N/A" and writes are refused
    // again.
    set_prop_val(persona, "CurrentPersonality", "NIC");
    EXPECT_EQ(get(p, "TXThrottle"), "N/A");
    EXPECT_EQ(set(p, "TXThrottle", "1"), 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_TXTHROTTLE_UNSUPPORTED);
}

}  // namespace

namespace {

// The FCoE function's share of the link: 10Gb at 30% is 3Gb, 40Gb at 33%
// 13.2Gb, 10Gb at 5% 500Mb; no share (or no FCoE function) the whole link.
TEST_F(Link, FcoeLinkSpeedIsTheFcoeFunctionsShare)
{
    HmNode *v = vsk0();
    // The FCoE record is added to both the active and the configured profile, and byte 60 of each
    // is set alike. This way the test does not depend on which of the two is read.
    adapter::ProfileRecord fcoe = adapter::functionRecord(adapter::kRecFcoe, 4, 0, {0x02, 0, 0, 0, 0, 4});
    adapter::ProfileStore &s = fw(1).profiles();
    s.active.push_back(fcoe);
    s.configured.push_back(fcoe);
    struct Case {
        bool up;
        u8 code, share;
        const char *want;
    } cases[] = {
        {true, 4, 30, "3Gb"}, {true, 7, 33, "13.2Gb"}, {true, 4, 5, "500Mb"},
        {true, 4, 0, "10Gb"}, {false, 4, 30, "0 (Link Down)"},
    };
    for (const Case &c : cases) {
        // Code 4 with share 30 gives 10Gb × 30% = "3Gb". Code 7 with 33 gives "13.2Gb". A share of
        // 0 gives the whole "10Gb".
        s.active.back()[60] = s.configured.back()[60] = c.share;
        fw(1).port(0).link_up = c.up;
        fw(1).port(0).speed_code = c.code;
        u32 rc = 9;
        EXPECT_EQ(get(v, "FCoELinkSpeed", &rc), c.want) << (int)c.code << " " << (int)c.share;
        EXPECT_EQ(rc, 0u);
    }
}

// The KS3 reads the FCoE function's share from its profile too: the default
// host's firmware answers it (an FCoE function of port 0 with 30% of 10Gb:
// 3Gb; none: the whole link); the older firmware answers no profile reads,
// and the read fails with 278.
TEST_F(Link, Ks3FcoeLinkSpeedNeedsTheProfileRead)
{
    struct Case {
        bool older;
        u8 share;
        u32 rc;
        const char *want;
        u32 code;
    } cases[] = {
        {false, 30, 0, "3Gb", 0},
        {false, 0, 0, "10Gb", 0},
        {true, 30, 1, "", ORSA_STATUS_PROFILE_CONFIG_FAILED},
    };
    for (const Case &c : cases) {
        // Each case boots its own host, so last_code starts fresh and can be checked as 0 on
        // success.
        SCOPED_TRACE(std::string(c.older ? "older firmware, share " : "share ") + std::to_string(c.share));
        chardev::HostSpec spec = chardev::defaultHost();
        boot(c.older ? chardev::withOlderKs3Firmware(spec) : spec, [&](chardev::EmulatedHost &h) {
            adapter::ProfileStore &s = h.engine(0).profiles();
            // With share 0, no FCoE record is added, which covers the "no FCoE function" case.
            if (c.share == 0)
                return;
            adapter::ProfileRecord fcoe = adapter::functionRecord(adapter::kRecFcoe, 4, 0, {0x02, 0, 0, 0, 0, 4});
            fcoe[60] = c.share;
            s.active.push_back(fcoe);
            s.configured.push_back(fcoe);
        });
        fw(0).port(0).link_up = true;
        fw(0).port(0).speed_code = 4;
        u32 rc = 9;
        EXPECT_EQ(get(port(ctrl(0), "0"), "FCoELinkSpeed", &rc), c.want);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(last_code(), c.code);
    }
}

// The iSCSI function's view of the link: NICConfiguration below its
// physical HBA (KS3 port 2).
TEST_F(Link, IscsiFunctionLinkPropertiesAndActivePort)
{
    // n is looked up only when the physical HBA exists, so the ASSERT catches either lookup
    // failing.
    HmNode *phba = get_valid_phba(ctrl(0), "2");
    HmNode *n = phba != nullptr ? group(phba, "Network/NICConfiguration") : nullptr;
    ASSERT_NE(n, nullptr);
    adapter::Engine::PortState &p = fw(0).port(2);
    p.link_up = true;
    p.speed_code = 4;
    // The same QoS rule as the NIC path applies: 250 × 10 Mb/s is "2.5Gb".
    p.qos_speed = 250;
    p.logical = 1;
    EXPECT_EQ(get(n, "LogicalLinkStatus"), "Up");
    EXPECT_EQ(get(n, "PortSpeed"), "2.5Gb");
    p.logical = 0;
    EXPECT_EQ(get(n, "LogicalLinkStatus"), "Down");
    p.logical = 2;  // neither: the text stays
    EXPECT_EQ(get(n, "LogicalLinkStatus"), "Down");

    int active = 0;
    // The lambda captures active by reference, so each case changes the value it writes. Only
    // replies starting with 5, 1 and longer than 16 bytes are rewritten, at byte 16.
    host_->setReplyRewrite([&active](u8 *reply, size_t size) {
        if (reply[0] == 5 && reply[1] == 1 && size > 16)
            reply[16] = (u8)active;
    });
    struct Case {
        int byte;
        const char *want;
    } cases[] = {{1, "1"}, {0, "0"}, {15, "None"}, {7, "None"}};
    for (const Case &c : cases) {
        active = c.byte;
        EXPECT_EQ(get(n, "ActivePort"), c.want) << c.byte;
    }
    // The rewrite is removed before the failure case, so the fault on (1, 5) reaches the read as
    // sent. The result is rc 1 and the active-port status.
    host_->setReplyRewrite(nullptr);
    fw(0).setFault(1, 5, Fault{.status = 1});
    u32 rc = 0;
    get(n, "ActivePort", &rc);
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(last_code(), (u32)ORSA_STATUS_ACTIVE_PORT_FAILED);
}

// Boots a host with one Pivard adapter exposing two NIC functions.
class LinkPivard : public LinkHost {
protected:
    void SetUp() override
    {
        chardev::HostSpec spec;
        spec.adapters.push_back(
            adapterSpec(adapter::Gen::Pivard, 9, "PIVEMU000001", {nicFn(0, "vmnic0"), nicFn(1, "vmnic1")}));
        boot(spec);
    }
};

TEST_F(LinkPivard, PortStateNamesThePortInByteTwo)
{
    HmNode *p1 = port(ctrl(0), "1");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(get(p1, "PortState"), "Enabled");
    host_->clearLog();
    EXPECT_EQ(set(p1, "PortState", "Disabled"), 0u);
    // On Pivard both the get (1, 71) and the set (1, 62) name the port in byte 2, here 1 for port
    // "1". Byte 0 of the set stays 0.
    std::vector<std::vector<u8>> gets = sent(1, 71), sets = sent(1, 62);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0][0], 0u);
    EXPECT_EQ(sets[0][2], 1u);
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets[0][2], 1u);
    EXPECT_EQ(get(p1, "PortState"), "Disabled");
    // Only the emulated PHY of port 1 is disabled; port 0 still reads "Enabled".
    EXPECT_FALSE(phy(0, 1).enabled);
    EXPECT_EQ(get(port(ctrl(0), "0"), "PortState"), "Enabled");
    // Pivard has no 10GBase-T statistics to show.
    EXPECT_EQ(get(baset(p1), "PairBSNR"), "N/A");
    EXPECT_EQ(cached(baset(p1), "IsClearCountersSupported"), "N/A");
}

}  // namespace
