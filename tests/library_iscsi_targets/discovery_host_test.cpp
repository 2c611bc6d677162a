// SendTargets discovery end to end: send-target portals, their savestp.txt
// lines, discovery through the emulated adapter (whose firmware logs in to
// tgtd and asks it for real) and the refresh of a logical HBA. Answers a real
// target cannot give (200 targets, continuations, malformed records) are
// scripted through the firmware's knobs.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "iscsi/fw_iscsi_discovery.h"
#include "iscsi/iscsi_discovery.h"
#include "targets_fixture.h"

namespace {

const char *kIqn2 = "iqn.2026-01.emu.tgt:disk2";

class DiscoveryHost : public TargetsHost {
public:
    adapter::Engine &engine(size_t a) { return fw(a); }

protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TargetsHost::SetUp());
        for (size_t a : {kVsk, kKs3})
            ASSERT_EQ(set(lhba(a), "Enabled", "True"), 0u);
    }
    static HmNode *discovery(size_t a) { return group(lhba(a), "Discovery"); }
    static HmNode *portal(size_t a, int n = 0) { return group(discovery(a), "SendTargetPortal" + std::to_string(n)); }
    // Adds the daemon's portal (or another port) as a send-target portal.
    static u32 addPortal(size_t a, const char *port = "3260", const char *ip = kTgtIp)
    {
        return run(discovery(a), "AddSendTargetPortal", {ip, port});
    }
    unsigned open(size_t a) { return adapter::iscsiDiscoverySessions(fw(a), 1); }
    static int lines(const char *path, const std::string &needle)
    {
        std::istringstream in(file(path));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(needle) != std::string::npos;
        return n;
    }
    // Scripted targets iqn.2026-01.emu.script:t<i>, each with one portal
    // 192.0.2.<50 + i % 100>:3260.
    static std::vector<adapter::SendTargetsTarget> scripted(size_t n)
    {
        std::vector<adapter::SendTargetsTarget> out(n);
        for (size_t i = 0; i < n; i++) {
            out[i].name = "iqn.2026-01.emu.script:t" + std::to_string(i);
            adapter::SendTargetsPortal p;
            p.portal.address = {192, 0, 2, (uint8_t)(50 + i % 100)};
            out[i].portals.push_back(p);
        }
        return out;
    }
};

TEST_F(DiscoveryHost, PortalDiscoveryRefreshAndTheFilesEndToEnd)
{
    serve(kIqn);
    int second = serve(kIqn2);
    ASSERT_EQ(addPortal(kVsk), 0u) << last_text();
    HmNode *stp = portal(kVsk);
    ASSERT_NE(stp, nullptr);
    EXPECT_EQ(cached(stp, "IPAddress"), kTgtIp);
    EXPECT_EQ(cached(stp, "PortNumber"), "3260");
    EXPECT_EQ(cached(stp, "PortMacAddress"), cached(nicconf(kVsk, 1), "MACAddress"));
    EXPECT_EQ(cached(group(stp, "SendTargetPortalLoginOptions/Authentication"), "CHAPParam"), "Prohibited");
    EXPECT_EQ(lines(ORSA_SAVESTP_FILE, ",LogicalHBA0,192.0.2.1,3260,"), 1) << file(ORSA_SAVESTP_FILE);

    host_->clearLog();
    ASSERT_EQ(run(stp, "DiscoverTargets"), 0u) << last_text();
    EXPECT_EQ(adapter::sendTargetsKeys(fw(kVsk), 1), std::vector<std::string>{"SendTargets=All"});
    EXPECT_EQ(open(kVsk), 0u) << "the discovery session is logged out";
    EXPECT_EQ(count(6, 24), 1u);
    for (const char *iqn : {kIqn, kIqn2}) {
        SCOPED_TRACE(iqn);
        HmNode *t = target(kVsk, iqn);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(cached(t, "TargetType"), "Discovered");
        HmNode *p = first(t, "TargetPortal");
        EXPECT_EQ(cached(p, "TargetIPAddress"), kTgtIp);
        EXPECT_EQ(cached(p, "TargetPortNumber"), "3260");
        EXPECT_EQ(cached(p, "PortalGroupTag"), "1");
        EXPECT_EQ(instances(t, "TargetPortal"), 1);
        EXPECT_EQ(lines(ORSA_SAVETGT_FILE, std::string(",") + iqn + ",192.0.2.1,3260,"), 1);
        EXPECT_EQ(first(t, "Session"), nullptr) << "discovery logs in to no target";
    }
    // Discovery again adds nothing: the targets and their portals are known.
    ASSERT_EQ(run(stp, "DiscoverTargets"), 0u) << last_text();
    EXPECT_EQ(instances(target(kVsk), "TargetPortal"), 1);
    EXPECT_EQ(lines(ORSA_SAVETGT_FILE, std::string(",") + kIqn + ","), 1);

    // A target the daemon no longer serves stays: the refresh makes the
    // targets from the file and discovery only adds.
    ASSERT_TRUE(tgt_.deleteTarget(second));
    ASSERT_EQ(run(discovery(kVsk), "RefreshAvailableTargets"), 0u) << last_text();
    EXPECT_NE(target(kVsk, kIqn2), nullptr);
    EXPECT_EQ(lines(ORSA_SAVETGT_FILE, std::string(",") + kIqn2 + ",192.0.2.1,3260,"), 1);
    EXPECT_EQ(open(kVsk), 0u);

    // Without savestp.txt the refresh of Discovery removes the portals.
    ASSERT_EQ(unlink(ORSA_SAVESTP_FILE), 0);
    ASSERT_EQ(ORSA_refresh_group(discovery(kVsk)->tag), 0u);
    EXPECT_EQ(instances(discovery(kVsk), "SendTargetPortal"), 0);
    EXPECT_NE(target(kVsk, kIqn), nullptr) << "targets found through a portal stay";
}

TEST_F(DiscoveryHost, RefreshOfDiscoveryMakesPortalsFromTheFileWithTheirOptions)
{
    ASSERT_EQ(addPortal(kVsk), 0u) << last_text();
    ASSERT_EQ(addPortal(kVsk, "3261"), 0u) << "the same address on another port";
    delete_node(portal(kVsk, 0));
    delete_node(portal(kVsk, 1));
    // A line of another adapter is passed over.
    {
        std::ofstream out(ORSA_SAVESTP_FILE, std::ios::app);
        out << "Kalderstone9,iSCSIPhysicalHBA9,LogicalHBA0,192.0.2.9,3260,x,Yes,Yes,None,None,None,,,,,,,\n";
    }
    ASSERT_EQ(ORSA_refresh_group(discovery(kVsk)->tag), 0u);
    ASSERT_EQ(instances(discovery(kVsk), "SendTargetPortal"), 2);
    HmNode *p = portal(kVsk, 1);
    EXPECT_EQ(cached(p, "PortNumber"), "3261");
    HmNode *auth = group(p, "SendTargetPortalLoginOptions/Authentication");
    EXPECT_EQ(cached(auth, "AuthenticationMethod"), "None");
    EXPECT_EQ(cached(group(p, "SendTargetPortalLoginOptions"), "HeaderParam"), "Prohibited");
    EXPECT_EQ(cached(auth, "CHAPParam"), "Prohibited");
    // Refreshed again: nothing doubles.
    ASSERT_EQ(ORSA_refresh_group(discovery(kVsk)->tag), 0u);
    EXPECT_EQ(instances(discovery(kVsk), "SendTargetPortal"), 2);
}

TEST_F(DiscoveryHost, ActionEdgeCases)
{
    serve(kIqn);
    struct Case {
        const char *what;
        std::function<u32(DiscoveryHost &)> act;
        u32 rc;
        u32 status;    // last status after the call (0: not checked)
        int portals;   // SendTargetPortal groups afterwards
        int stp_lines; // savestp.txt lines afterwards
    } cases[] = {
        {"a portal", [](DiscoveryHost &) { return addPortal(kVsk); }, 0, 0, 1, 1},
        {"the same address and port again", [](DiscoveryHost &) { return addPortal(kVsk); }, 1, 22, 1, 1},
        {"the same address on another port", [](DiscoveryHost &) { return addPortal(kVsk, "3262"); }, 0, 0, 2, 2},
        {"a line in the file without its group",
         [](DiscoveryHost &) {
             delete_node(portal(kVsk, 1));
             return addPortal(kVsk, "3262");
         },
         1, 22, 1, 2},
        {"an instance number that names no portal",
         [](DiscoveryHost &) { return run(discovery(kVsk), "DeleteSendTargetPortal", {"5"}); }, 1, 20, 1, 2},
        {"a TargetName that is no iSCSI name",
         [](DiscoveryHost &) { return run(portal(kVsk), "DiscoverTargets", {"iqn bad name"}); }, 1, 30, 1, 2},
        {"a portal whose line cannot be written",
         [](DiscoveryHost &) {
             EXPECT_EQ(system("mv /scratch/ferrosul/orsa/savestp.txt /scratch/ferrosul/orsa/stp.keep && mkdir "
                              "/scratch/ferrosul/orsa/savestp.txt"),
                       0);
             u32 rc = addPortal(kVsk, "3263");
             EXPECT_EQ(system("rmdir /scratch/ferrosul/orsa/savestp.txt && mv /scratch/ferrosul/orsa/stp.keep "
                              "/scratch/ferrosul/orsa/savestp.txt"),
                       0);
             return rc;
         },
         1, 1, 1, 2},
        {"Enabled \"false\": DiscoverTargets",
         [](DiscoveryHost &) {
             SET_CACHE_PROP_VAL(internal_get_node(lhba(kVsk), "Enabled", HM_KIND_PROPERTY), "%s", "false");
             return run(portal(kVsk), "DiscoverTargets");
         },
         1, 46, 1, 2},
        {"Enabled \"false\": RefreshAvailableTargets",
         [](DiscoveryHost &) { return run(discovery(kVsk), "RefreshAvailableTargets"); }, 1, 46, 1, 2},
        {"Enabled \"FALSE\": AddSendTargetPortal",
         [](DiscoveryHost &) {
             SET_CACHE_PROP_VAL(internal_get_node(lhba(kVsk), "Enabled", HM_KIND_PROPERTY), "%s", "FALSE");
             u32 rc = addPortal(kVsk, "3264");
             SET_CACHE_PROP_VAL(internal_get_node(lhba(kVsk), "Enabled", HM_KIND_PROPERTY), "%s", "True");
             return rc;
         },
         1, 46, 1, 2},
        {"a named target: its key",
         [](DiscoveryHost &d) {
             u32 rc = run(portal(kVsk), "DiscoverTargets", {"IQN.2026-01.emu.tgt:disk1"});
             EXPECT_EQ(adapter::sendTargetsKeys(d.engine(kVsk), 1).back(), std::string("SendTargets=") + kIqn);
             EXPECT_NE(target(kVsk), nullptr);
             return rc;
         },
         0, 0, 1, 2},
        {"the line of a portal and the portal go; its targets stay",
         [](DiscoveryHost &) { return run(discovery(kVsk), "DeleteSendTargetPortal", {"0"}); }, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        u32 rc = c.act(*this);
        EXPECT_EQ(rc, c.rc) << last_text();
        if (c.status != 0) {
            EXPECT_EQ(last_code(), c.status) << last_text();
        }
        EXPECT_EQ(instances(discovery(kVsk), "SendTargetPortal"), c.portals);
        EXPECT_EQ(lines(ORSA_SAVESTP_FILE, "LogicalHBA0,"), c.stp_lines) << file(ORSA_SAVESTP_FILE);
        EXPECT_EQ(open(kVsk), 0u) << "no discovery session outlives a call";
    }
    EXPECT_NE(target(kVsk), nullptr);
}

// Every road after the discovery login logs the session out; the records
// made before a failure stay.
TEST_F(DiscoveryHost, FailedDiscoveriesLogOutAndKeepWhatWasMade)
{
    serve(kIqn); // tgtd refuses a discovery login while it serves no target
    ASSERT_EQ(addPortal(kVsk), 0u) << last_text();
    ASSERT_EQ(addPortal(kVsk, "3261"), 0u) << last_text();
    HmNode *stp = portal(kVsk);
    auto record = [](const char *name, std::initializer_list<uint8_t> last) {
        adapter::SendTargetsTarget t;
        t.name = name;
        for (uint8_t l : last) {
            adapter::SendTargetsPortal p;
            p.portal.address = {192, 0, 2, l};
            t.portals.push_back(p);
        }
        return t;
    };
    struct Case {
        const char *what;
        std::function<void(DiscoveryHost &)> script;
        HmNode *portal;
        u32 status;
    } cases[] = {
        {"SendTargets refused",
         [](DiscoveryHost &d) { d.engine(kVsk).setFault(6, 33, {.status = 1, .additional = 43}); }, stp, 131},
        {"a count beyond the records the reply holds",
         [&](DiscoveryHost &d) {
             size_t n = 0;
             std::vector<uint8_t> b = adapter::encodeSendTargets({record("iqn.2026-01.emu.x:kept", {60})}, 64000, &n);
             b[0] = b[1] = b[2] = b[3] = 0xFF; // no clamp on Veskarn: runs past the reply
             adapter::setSendTargetsReply(d.engine(kVsk), 1, b, {});
         },
         stp, 131},
        {"address entries beyond the reply",
         [&](DiscoveryHost &d) {
             size_t n = 0;
             std::vector<uint8_t> b = adapter::encodeSendTargets({record("iqn.2026-01.emu.x:lost", {61})}, 64000, &n);
             b[4] = 0xFF, b[5] = 0xFF; // 65535 entries
             adapter::setSendTargetsReply(d.engine(kVsk), 1, b, {});
         },
         stp, 131},
        {"a portal no daemon serves", [](DiscoveryHost &) {}, nullptr, 23},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fw(kVsk).setFault(6, 33, {});
        adapter::clearSendTargetsScript(fw(kVsk), 1);
        c.script(*this);
        host_->clearLog();
        HmNode *p = c.portal != nullptr ? c.portal : portal(kVsk, 1);
        EXPECT_EQ(run(p, "DiscoverTargets"), 1u);
        EXPECT_EQ(last_code(), c.status) << last_text();
        EXPECT_EQ(open(kVsk), 0u);
        EXPECT_EQ(count(6, 24), c.portal != nullptr ? 1u : 0u) << "one logout after a login, none without";
    }
    fw(kVsk).setFault(6, 33, {});
    adapter::clearSendTargetsScript(fw(kVsk), 1);
    EXPECT_NE(target(kVsk, "iqn.2026-01.emu.x:kept"), nullptr) << "the record the reply held";
    EXPECT_EQ(target(kVsk, "iqn.2026-01.emu.x:lost"), nullptr);

    // The refresh tries every portal and counts the failures.
    ASSERT_EQ(run(discovery(kVsk), "RefreshAvailableTargets"), 1u);
    EXPECT_EQ(last_code(), 79u);
    EXPECT_EQ(last_text(), "1 out of 2 SendTargetsPortals are failed to discover targets.");
    EXPECT_NE(target(kVsk), nullptr) << "the served portal's discovery went on";
    EXPECT_EQ(open(kVsk), 0u);
}

TEST_F(DiscoveryHost, AnswersAsRecordsTargetsAndPortals)
{
    serve(kIqn);
    ASSERT_EQ(addPortal(kVsk), 0u) << last_text();
    HmNode *stp = portal(kVsk);
    std::vector<adapter::SendTargetsTarget> answer = scripted(4);
    answer[0].portals.clear();                   // no address entries: a target, no portal
    answer[1].name = "iqn.2026-01.emu.bad,name"; // would shift the fields of its line
    answer[2].name = "iqn.2026-01.emu.bad\nname";
    answer[3].portals.push_back(answer[3].portals[0]);
    answer[3].portals[1].portal.port = 3270;
    answer[3].portals[1].tag = 9;
    adapter::setSendTargetsAnswer(fw(kVsk), 1, answer);
    ASSERT_EQ(run(stp, "DiscoverTargets"), 0u) << last_text();
    HmNode *empty = target(kVsk, "iqn.2026-01.emu.script:t0");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(instances(empty, "TargetPortal"), 0);
    EXPECT_EQ(lines(ORSA_SAVETGT_FILE, "emu.bad"), 0) << "names with a comma or a line break are not written";
    EXPECT_EQ(instances(lhba(kVsk), "Target"), 2);
    HmNode *two = target(kVsk, "iqn.2026-01.emu.script:t3");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(instances(two, "TargetPortal"), 2);

    // A known target with a new address gets one more portal; one it has adds nothing.
    answer = {answer[3]};
    answer[0].portals[1].portal.address = {192, 0, 2, 99};
    adapter::setSendTargetsAnswer(fw(kVsk), 1, answer);
    ASSERT_EQ(run(stp, "DiscoverTargets"), 0u) << last_text();
    EXPECT_EQ(instances(two, "TargetPortal"), 3);
    EXPECT_EQ(lines(ORSA_SAVETGT_FILE, ",iqn.2026-01.emu.script:t3,"), 3);
    EXPECT_EQ(open(kVsk), 0u);
}

// KS3 takes at most 128 targets of one answer; Veskarn asks once for the
// targets the first answer could not hold, up to its firmware's target count.
TEST_F(DiscoveryHost, CountLimitsAndTheVeskarnContinuation)
{
    serve(kIqn);
    for (size_t a : {kKs3, kVsk})
        ASSERT_EQ(addPortal(a), 0u) << last_text();
    adapter::setSendTargetsAnswer(fw(kKs3), 1, scripted(200));
    ASSERT_EQ(run(portal(kKs3), "DiscoverTargets"), 0u) << last_text();
    EXPECT_EQ(instances(lhba(kKs3), "Target"), 128);
    EXPECT_TRUE(adapter::sendTargetsContinuations(fw(kKs3), 1).empty());

    // Two records and "more": KS3 keeps the two, Veskarn asks for 256 - 2.
    size_t n = 0;
    std::vector<adapter::SendTargetsTarget> two = scripted(202);
    two.erase(two.begin(), two.begin() + 200);
    const std::vector<uint8_t> bytes = adapter::encodeSendTargets(two, 64000, &n);
    for (size_t a : {kKs3, kVsk}) {
        SCOPED_TRACE(a == kVsk ? "Veskarn" : "KS3");
        adapter::setSendTargetsReply(fw(a), 1, bytes, {4, 0});
        ASSERT_EQ(run(portal(a), "DiscoverTargets"), 0u) << last_text();
        EXPECT_NE(target(a, "iqn.2026-01.emu.script:t201"), nullptr);
        EXPECT_EQ(open(a), 0u);
    }
    EXPECT_TRUE(adapter::sendTargetsContinuations(fw(kKs3), 1).empty());
    using Ask = std::pair<uint16_t, uint16_t>;
    EXPECT_EQ(adapter::sendTargetsContinuations(fw(kVsk), 1), std::vector<Ask>{Ask(2, 254)});
}

// With the software initiator selected the adapter is asked for no
// discovery: the back end finds targets itself (its routines here find
// none), and the refresh still ends with the tree in line with the file.
TEST_F(DiscoveryHost, SoftwareInitiatorRefreshAsksTheAdapterForNoDiscovery)
{
    serve(kIqn);
    ASSERT_EQ(addPortal(kVsk), 0u) << last_text();
    ASSERT_EQ(run(portal(kVsk), "DiscoverTargets"), 0u) << last_text();
    ASSERT_NE(target(kVsk, kIqn), nullptr);
    // The file no longer names the target: the back end's listing is
    // followed by the tree's alignment with the file.
    {
        std::ofstream(ORSA_SAVETGT_FILE, std::ios::trunc);
    }
    struct Software {
        Software() { OPEN_ISCSI_DRIVER_LOADED = 1; }
        ~Software() { OPEN_ISCSI_DRIVER_LOADED = 0; }
    } software;
    host_->clearLog();
    ASSERT_EQ(run(discovery(kVsk), "RefreshAvailableTargets"), 0u) << last_text();
    EXPECT_EQ(count(6, 33), 0u) << "no SendTargets through the adapter";
    EXPECT_EQ(count(6, 23), 0u) << "no discovery login";
    EXPECT_EQ(open(kVsk), 0u);
    EXPECT_EQ(target(kVsk, kIqn), nullptr) << "a target without its line leaves the tree";
    EXPECT_EQ(instances(discovery(kVsk), "SendTargetPortal"), 1) << "the portal stays";
}

} // namespace
