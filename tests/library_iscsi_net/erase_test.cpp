// Erasing the iSCSI configuration of a port (EraseConfiguration) and of an
// adapter (EraseAllConfiguration) over the emulated adapter: what goes, what
// an open session keeps, how the other erase steps count.
#include "backend/orsa_propertyutil.h"
#include "fw_profile.h"
#include "iscsi/fw_iscsi.h"
#include "iscsi/fw_iscsi_isns.h"
#include "iscsi/fw_iscsi_routes.h"
#include "iscsi/iscsi_erase.h"
#include "iscsi/iscsi_login_records.h"
#include "iscsi/iscsi_persist.h"
#include "iscsi/iscsi_targets.h"
#include "net_fixture.h"

#include <fstream>
#include <sstream>

namespace {

class Erase : public NetHost {
protected:
    void SetUp() override
    {
        // Removes the saved text files and makes sure the directory exists, so the lines appended
        // below and the ones each test writes start from nothing in every test.
        ASSERT_EQ(system("rm -rf /scratch/ferrosul/orsa/*.txt; mkdir -p /scratch/ferrosul/orsa"), 0);
        ASSERT_NO_FATAL_FAILURE(boot());
        // Each logical HBA enabled, with its initiator line, as the start-up
        // leaves them.
        for (HmNode *l : {lhba(kVsk, 1), lhba(kVsk, 2), lhba(kKs3, 1)}) {
            // Each of the three logical HBAs is switched on before its location key is read; a
            // failing set ends the set-up, so no test runs without the initiator lines.
            ASSERT_EQ(set_prop_val(l, "Enabled", "%s", "True"), 0u);
            char key[3][ORSA_FILE_FIELD_SIZE];
            ASSERT_EQ(orsa_location_key(l, key), 0u);
            // The stream is a temporary opened in append mode, so each pass adds one line and the
            // file is closed at the end of the statement, before the next HBA is handled.
            std::ofstream(ORSA_LOGOPTS_FILE, std::ios::app)
                << key[0] << "," << key[1] << "," << key[2]
                << ",Yes,Yes,None,None,None,,,,,Prohibited,Prohibited,Prohibited\n";
        }
    }
    void TearDown() override
    {
        // The base teardown runs before the saved files are removed.
        NetHost::TearDown();
        EXPECT_EQ(system("rm -rf /scratch/ferrosul/orsa/*.txt"), 0);
    }
    static HmNode *lhba(size_t a, unsigned fn) { return group(phba(a, fn), "LogicalHBA0"); }
    static HmNode *routes(size_t a, unsigned fn) { return group(tcpip(a, fn), "RouteTable"); }
    static HmNode *options(size_t a, unsigned fn) { return group(lhba(a, fn), "InitiatorLoginOptions"); }
    static HmNode *isns(size_t a, unsigned fn) { return group(phba(a, fn), "iSNS"); }
    // Builds the key of a region in the adapter's objects; for example, port 1 and n 2 give
    // "/iscsidata/Port1/Instance0/Region2".
    static std::string region(unsigned port, unsigned n)
    {
        return "/iscsidata/Port" + std::to_string(port) + "/Instance0/Region" + std::to_string(n);
    }
    static std::string savestp() { return text(ORSA_SAVESTP_FILE); }
    static std::string savetgt() { return text(ORSA_SAVETGT_FILE); }
    // A file that cannot be opened yields an empty string, because nothing is extracted from its
    // buffer. A search in it then finds nothing, as a removed line would.
    static std::string text(const char *path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // What a port holds before an erase: an address and a gateway, a static
    // route, an iSNS server switched on, a login option, a target and a
    // send-target portal with their file lines, a persistent entry and boot
    // region 2 in the adapter.
    void configure(size_t a, unsigned fn, int n)
    {
        const std::string net = "10." + std::to_string(n) + ".";
        ASSERT_EQ(run(tcpip(a, fn), "ConfigureIPAddress", {net + "0.5", "255.255.0.0"}), 0u) << last_text();
        ASSERT_EQ(set(tcpip(a, fn), "DefaultGateway", (net + "0.1").c_str()), 0u) << last_text();
        ASSERT_EQ(
            run(routes(a, fn), "AddRouteTableEntry", {"172." + std::to_string(n) + ".0.0", "255.255.0.0", net + "0.1"}),
            0u)
            << last_text();
        ASSERT_EQ(run(isns(a, fn), "ConfigureiSNSServer", {net + "0.9", "-"}), 0u) << last_text();
        ASSERT_EQ(set(isns(a, fn), "iSNSEnabled", "Yes"), 0u) << last_text();
        ASSERT_EQ(set(options(a, fn), "HeaderDigest", "CRC32C"), 0u) << last_text();
        ASSERT_NE(target(a, fn, n), nullptr);
        ASSERT_EQ(
            run(group(lhba(a, fn), "Discovery"), "AddSendTargetPortal", {"192.0.2." + std::to_string(100 + n), "3260"}),
            0u)
            << last_text();
        adapter::Engine &e = fw(a);
        // The persistent entry and the region 2 object are written straight into the emulated
        // adapter's profile, not through the tree, so only the erase can remove them.
        e.profiles().iscsi.fns[fn].entries.push_back({std::vector<u8>(1420, 1), 0});
        e.profiles().iscsi.objects[region(e.portOfFunction(fn), 2)] = std::vector<u8>(40, 7);
    }
    // A target of the port as the start-up restore makes it (group, portal,
    // file line).
    HmNode *target(size_t a, unsigned fn, int n)
    {
        HmValueSlot keys[HM_MAX_PARAMS] = {};
        HmNode *l = lhba(a, fn);
        std::string iqn = "iqn.2026-01.emu.tgt:erase" + std::to_string(n);
        // Makes the target group with the logical HBA as parent; keys is zeroed so that no
        // parameters are passed.
        HmNode *t = setup_target(l, iqn.c_str(), l, internal_get_node(l, "AddTarget", HM_KIND_ACTION), keys, 0);
        // The steps short-circuit. The portal is made only for a made target, and the file line
        // only after the portal. Any failure returns nullptr, which the caller's ASSERT_NE turns
        // into a fatal failure.
        if (t == nullptr || setup_portal(t, "192.0.2.1", "3260", "0") == nullptr ||
            ORSA_add_target_into_file(l, t, iqn.c_str(), "192.0.2.1", "3260", nullptr, "True") != 0)
            return nullptr;
        return t;
    }
    // An open session on the port's target: the adapter holds it (scripted)
    // and the tree shows it.
    void openSession(size_t a, unsigned fn, HmNode *t)
    {
        // The record is zeroed so that fields left unset read as zero and the strings stay
        // terminated. snprintf cuts a name that is too long down to the field size.
        target_params record = {};
        snprintf(record.target_name, sizeof record.target_name, "%s", cached(t, "TargetISCSIName").c_str());
        ASSERT_EQ(orsa_target_address("192.0.2.1", &record.address_kind, record.address), 0u);
        record.port = 3260;
        record.isid_qualifier = 7;
        snprintf(record.initiator_name, sizeof record.initiator_name, "%s", "iqn.2026-01.emu.init:erase");
        // The struct's raw bytes, as laid out in memory, are what the emulated adapter reports as
        // the session.
        const u8 *raw = reinterpret_cast<const u8 *>(&record);
        ASSERT_NE(adapter::addScriptedSession(fw(a), fn, std::vector<u8>(raw, raw + sizeof record), {}), 0u);
        // The target's group is refreshed so that the tree reads the scripted session and shows it
        // as Open.
        ASSERT_EQ(ORSA_refresh_group(t->tag), 0u);
        ASSERT_EQ(get(get_first_instance(t, "Session"), "SessionStatus"), "Open");
    }
    // The port's configuration as one comparable text (adapter and tree).
    std::string kept(size_t a, unsigned fn)
    {
        adapter::Engine &e = fw(a);
        std::string s = state(a, fn);
        s += " routes " + std::to_string(adapter::iscsiRoutes(e, fn).size());
        s += " entries " + std::to_string(adapter::iscsiPersistentEntries(e, fn).size());
        s += " region2 " + std::to_string(e.profiles().iscsi.objects.count(region(e.portOfFunction(fn), 2)));
        std::vector<u8> block = adapter::iscsiDiscoveryBlock(e, fn);
        // The shift binds tighter than the or, so bytes 544 and 545 are read as one little-endian
        // 16-bit value; for example 0x02 and 0x01 give 258. Byte 772 follows after a slash.
        s += " isns " + std::to_string(block[544] | block[545] << 8) + "/" + std::to_string(block[772]);
        s += " tree " + std::to_string(instances(routes(a, fn), "RouteTableEntry")) + " " +
             std::to_string(instances(lhba(a, fn), "Target")) + " " +
             std::to_string(instances(group(lhba(a, fn), "Discovery"), "SendTargetPortal")) + " " +
             std::to_string(instances(isns(a, fn), "iSNSServer")) + " " + cached(options(a, fn), "HeaderDigest");
        return s;
    }
    // The port's configuration is the factory's (the initiator name stays).
    void expectErased(size_t a, unsigned fn)
    {
        adapter::Engine &e = fw(a);
        const adapter::IscsiPortNet &n = net(a, fn);
        EXPECT_TRUE(n.addresses.empty());
        EXPECT_FALSE(n.gw4_set);
        EXPECT_TRUE(adapter::iscsiRoutes(e, fn).empty());
        EXPECT_TRUE(adapter::iscsiPersistentEntries(e, fn).empty());
        EXPECT_EQ(e.profiles().iscsi.objects.count(region(e.portOfFunction(fn), 2)), 0u);
        std::vector<u8> block = adapter::iscsiDiscoveryBlock(e, fn);
        // The whole discovery block must be zeros, iSNS bytes included.
        EXPECT_EQ(block, std::vector<u8>(adapter::kDiscoveryBlockBytes, 0));
        EXPECT_EQ(get(isns(a, fn), "iSNSEnabled"), "No");
        EXPECT_EQ(instances(isns(a, fn), "iSNSServer"), 0);
        EXPECT_EQ(instances(routes(a, fn), "RouteTableEntry"), 0);
        EXPECT_EQ(instances(lhba(a, fn), "Target"), 0);
        EXPECT_EQ(instances(group(lhba(a, fn), "Discovery"), "SendTargetPortal"), 0);
        EXPECT_EQ(get(options(a, fn), "HeaderDigest"), "None");
        EXPECT_EQ(get(tcpip(a, fn), "InitiatorIPAddress"), "0.0.0.0");
        EXPECT_EQ(get(tcpip(a, fn), "DefaultGateway"), "0.0.0.0");
    }
    // Returns a copy of the erase types the emulated profile recorded, in the order they came.
    std::vector<u32> erased(size_t a) { return fw(a).profiles().erased; }
};

TEST_F(Erase, EraseConfigurationReturnsThePortToTheFactoryWith184)
{
    ASSERT_NO_FATAL_FAILURE(configure(kVsk, 1, 1));
    ASSERT_NO_FATAL_FAILURE(configure(kVsk, 2, 2));
    // Port 2 is captured before the erase, to compare after it.
    const std::string other = kept(kVsk, 2);
    // The name is copied into a std::string so the check below compares it with the value from
    // before the erase.
    const std::string name = net(kVsk, 1).initiator_name;
    ASSERT_NE(savetgt().find("erase1"), std::string::npos);
    ASSERT_NE(savestp().find("192.0.2.101"), std::string::npos);
    // The log is cleared so sent() and count() see only the erase's requests.
    host_->clearLog();
    ASSERT_EQ(run(phba(kVsk, 1), "EraseConfiguration"), 0u) << last_text();
    EXPECT_EQ(last_code(), 184u);
    EXPECT_EQ(last_text(), "Erased the Configuration. Please reboot your system for the changes to take effect.");
    std::vector<std::vector<u8>> erase = sent(1, 7);
    ASSERT_EQ(erase.size(), 1u);
    EXPECT_EQ(erase[0], (std::vector<u8>{3, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    expectErased(kVsk, 1);
    EXPECT_EQ(net(kVsk, 1).initiator_name, name);
    EXPECT_EQ(savetgt().find("erase1"), std::string::npos);
    EXPECT_NE(savetgt().find("erase2"), std::string::npos);
    EXPECT_EQ(savestp().find("192.0.2.101"), std::string::npos);
    EXPECT_NE(savestp().find("192.0.2.102"), std::string::npos);
    EXPECT_EQ(kept(kVsk, 2), other) << "the other port keeps its configuration";

    // A port with nothing configured is erased all the same.
    host_->clearLog();
    // The KS3 port was never configured, yet it still answers 184 and sends one request.
    ASSERT_EQ(run(phba(kKs3, 1), "EraseConfiguration"), 0u) << last_text();
    EXPECT_EQ(last_code(), 184u);
    EXPECT_EQ(count(1, 7), 1u);
    expectErased(kKs3, 1);
}

// An open session refuses the erase before anything changes (the static
// routes included), whether the tree shows it or only the adapter knows it.
TEST_F(Erase, AnOpenSessionOnThePortRefusesTheEraseWith41)
{
    ASSERT_NO_FATAL_FAILURE(configure(kVsk, 1, 1));
    ASSERT_NO_FATAL_FAILURE(openSession(kVsk, 1, find_target(lhba(kVsk, 1), "iqn.2026-01.emu.tgt:erase1")));
    const std::string before = kept(kVsk, 1);
    host_->clearLog();
    EXPECT_EQ(run(phba(kVsk, 1), "EraseConfiguration"), 1u);
    EXPECT_EQ(last_code(), 41u);
    // None of the three request kinds reached the adapter: the refusal comes before any change is
    // sent.
    EXPECT_EQ(count(1, 7) + count(2, 11) + count(2, 29), 0u) << "nothing sent";
    EXPECT_EQ(kept(kVsk, 1), before);

    // A session the tree does not show: the adapter refuses the erase.
    ASSERT_NO_FATAL_FAILURE(configure(kKs3, 1, 3));
    // This session is added only to the adapter, and the group is not refreshed, so the tree has
    // no Open session to refuse on.
    target_params record = {};
    snprintf(record.target_name, sizeof record.target_name, "%s", "iqn.2026-01.emu.tgt:unseen");
    ASSERT_EQ(orsa_target_address("192.0.2.1", &record.address_kind, record.address), 0u);
    record.port = 3260;
    const u8 *raw = reinterpret_cast<const u8 *>(&record);
    ASSERT_NE(adapter::addScriptedSession(fw(kKs3), 1, std::vector<u8>(raw, raw + sizeof record), {}), 0u);
    host_->clearLog();
    EXPECT_EQ(run(phba(kKs3, 1), "EraseConfiguration"), 1u);
    EXPECT_EQ(last_code(), 41u);
    // Unlike the first case, the erase request is sent, and the refusal comes back from the
    // adapter.
    EXPECT_EQ(count(1, 7), 1u);
    // The entry written by configure is still held.
    EXPECT_EQ(adapter::iscsiPersistentEntries(fw(kKs3), 1).size(), 1u) << "the adapter erased nothing";
}

// Every step runs; a refused port makes the answer its refusal.
TEST_F(Erase, EraseAllGoesOnPastAPortWithAnOpenSession)
{
    ASSERT_NO_FATAL_FAILURE(configure(kVsk, 1, 1));
    ASSERT_NO_FATAL_FAILURE(configure(kVsk, 2, 2));
    ASSERT_NO_FATAL_FAILURE(openSession(kVsk, 2, find_target(lhba(kVsk, 2), "iqn.2026-01.emu.tgt:erase2")));
    const std::string second = kept(kVsk, 2);
    HmNode *ks = controller(kVskSerial);
    host_->clearLog();
    // The action still fails and answers with the refused port's code, yet port 1 is erased.
    EXPECT_EQ(run(ks, "EraseAllConfiguration"), 1u);
    EXPECT_EQ(last_code(), 41u) << last_text();
    expectErased(kVsk, 1);
    EXPECT_EQ(kept(kVsk, 2), second);
    // The port and NIC erases ran after the refused port, and the factory
    // profile was asked for.
    std::vector<u32> types = erased(kVsk);
    EXPECT_EQ(std::count(types.begin(), types.end(), 6u), 1);
    // Type 15 is counted once for each port instance. The next check makes sure that count is not
    // zero, so the equality is not a trivial 0 == 0.
    EXPECT_EQ(std::count(types.begin(), types.end(), 15u), instances(ks, "PortDiscoveryAndConfiguration"));
    EXPECT_GT(instances(ks, "PortDiscoveryAndConfiguration"), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), 14u), 1);
    EXPECT_EQ(count(1, 169), 1u);
    // One request of this kind, carrying four zero bytes.
    EXPECT_EQ(sent(1, 169)[0], (std::vector<u8>{0, 0, 0, 0}));
}

// The NIC erase answers "done, reboot needed" (the adapter's 44): that is
// success. Other answers count as failures, and the other steps still run.
TEST_F(Erase, EraseAllCountsTheNicErasesRebootNoticeAsSuccess)
{
    // nic_answer is the status the emulated adapter gives for erase type 14, result is the
    // action's return, and factory_profiles is the expected number of requests counted by count(1,
    // 169).
    struct Case {
        const char *what;
        size_t adapter;
        uint8_t nic_answer;
        u32 result;
        u32 factory_profiles;
    } cases[] = {
        {"Veskarn, NIC erase needs a reboot", kVsk, 44, 0, 1},
        {"Veskarn, NIC erase done", kVsk, 0, 0, 1},
        {"KS3, NIC erase needs a reboot", kKs3, 44, 0, 0},
        {"KS3, NIC erase failed", kKs3, 3, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set per case before the run, together with a cleared list of erased types, so each case
        // counts only its own steps.
        fw(c.adapter).profiles().erase_status[14] = c.nic_answer;
        fw(c.adapter).profiles().erased.clear();
        host_->clearLog();
        EXPECT_EQ(run(controller(c.adapter == kVsk ? kVskSerial : kKs3Serial), "EraseAllConfiguration"), c.result)
            << last_text();
        std::vector<u32> types = erased(c.adapter);
        EXPECT_EQ(std::count(types.begin(), types.end(), 14u), 1);
        // The expected number of type 6 erases is two on Veskarn and one on KS3, whatever the NIC
        // answer.
        EXPECT_EQ(std::count(types.begin(), types.end(), 6u), c.adapter == kVsk ? 2 : 1);
        EXPECT_EQ(count(1, 169), c.factory_profiles);
    }
}

TEST_F(Erase, InsideAVirtualFunctionBothEraseActionsAnswer256)
{
    ASSERT_NO_FATAL_FAILURE(configure(kVsk, 1, 1));
    const std::string before = kept(kVsk, 1);
    // With vm_flag set, both actions return 1 with 256 and send nothing. The single clearLog
    // before them lets the empty-log check below cover both calls.
    vm_flag = 1;
    host_->clearLog();
    EXPECT_EQ(run(phba(kVsk, 1), "EraseConfiguration"), 1u);
    EXPECT_EQ(last_code(), 256u);
    EXPECT_EQ(run(controller(kVskSerial), "EraseAllConfiguration"), 1u);
    EXPECT_EQ(last_code(), 256u);
    // The flag is reset before kept() reads the port again, so it does not carry into those reads
    // or into later tests.
    vm_flag = 0;
    EXPECT_EQ(host_->log().size(), 0u);
    EXPECT_EQ(kept(kVsk, 1), before);
}

} // namespace
