// The library's start-up over a host that a previous run left behind:
// persistence files, the adapters' flash (configuration signature,
// persistent targets, iSNS servers) and sessions that the firmware logged in
// again, for real, after an emulated reboot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "fw_profile.h"
#include "bounded_spawn.h"
#include "targets_fixture.h"

namespace {

class StartupHost : public TargetsHost {
protected:
    static constexpr const char *kIqn2 = "iqn.2026-01.emu.tgt:disk2";
    static constexpr const char *kVskKey = "Kalderstone0,iSCSIPhysicalHBA0,LogicalHBA0";
    static constexpr const char *kKs3Key = "Kalderstone1,iSCSIPhysicalHBA0,LogicalHBA0";

    // The key of a logical HBA as its lines carry it.
    static std::string keyOf(HmNode *lhba)
    {
        char key[3][ORSA_FILE_FIELD_SIZE];
        EXPECT_EQ(orsa_location_key(lhba, key), 0u);
        return std::string(key[0]) + "," + key[1] + "," + key[2];
    }
    static void write(const char *path, const std::string &text)
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
    }
    static std::vector<std::string> linesOf(const char *path)
    {
        std::istringstream in(file(path));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    static bool hasLine(const char *path, const std::string &line)
    {
        for (const std::string &l : linesOf(path))
            if (l == line)
                return true;
        return false;
    }
    // A savetgt.txt line: key, name, IP, port, qualifier, then the options.
    static std::string tgtLine(const std::string &key, const std::string &name, const std::string &ip,
                               const std::string &port, const std::string &type = "Static",
                               const std::string &header = "None")
    {
        return key + "," + name + "," + ip + "," + port + ",,iqn.init,Yes,Yes," + header + ",None,None,,,,," + type +
               ",,,,False";
    }
    static std::string optsLine(const std::string &key, const std::string &header)
    {
        return key + ",No,Yes," + header + ",None,None,,,,,Prohibited,Prohibited,Prohibited";
    }
    static uint32_t signatureOf(adapter::Engine &e)
    {
        const std::vector<uint8_t> &b = e.profiles().config_sign;
        return b.size() < 4 ? 0 : b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
    }
    static void setSignature(adapter::Engine &e, uint32_t v)
    {
        e.profiles().config_sign.assign(adapter::kConfigSignBytes, 0);
        for (int i = 0; i < 4; i++)
            e.profiles().config_sign[i] = (uint8_t)(v >> (8 * i));
    }
    static std::string shownOptions(HmNode *lhba)
    {
        HmNode *o = group(lhba, "InitiatorLoginOptions");
        return cached(o, "InitialR2T") + "/" + cached(o, "HeaderDigest") + "/" +
               cached(group(o, "Authentication"), "CHAPParam");
    }
};

// Everything a previous run left, restored by one start: the persistent
// target's session (logged in again by the firmware after the reboot) with
// its LUNs, a second portal of that target from the file, a static target
// without a session, the send-target portals, the iSNS server, the initiator
// options; the file clean-up of savetgt.txt.
TEST_F(StartupHost, AStartRestoresEveryLogicalHbaFromTheFilesAndTheAdapter)
{
    serve(kIqn, 2);
    serve(kIqn2, 1);
    // The previous run: a persistent login, an iSNS server, its options.
    ASSERT_EQ(run(lhba(kVsk), "AddTarget", {kIqn, kTgtIp}), 0u) << last_text();
    ASSERT_EQ(sessions(kVsk).size(), 1u);
    ASSERT_EQ(run(group(phba(kVsk, 1), "iSNS"), "ConfigureiSNSServer", {"192.0.2.50", "3300"}), 0u) << last_text();
    const std::string vsk = keyOf(lhba(kVsk)), ks3 = keyOf(lhba(kKs3));
    ASSERT_EQ(ORSA_exit(), 0u);
    started_ = false;

    // What the files hold besides: a second portal of the target, a static
    // target, lines without a usable portal, the odd line of a logical HBA
    // this host does not have.
    std::string tgt = file(ORSA_SAVETGT_FILE);
    const std::string second = tgtLine(vsk, kIqn, "192.0.2.1", "3261");
    const std::string statik = tgtLine(vsk, kIqn2, kTgtIp, "3260", "", "CRC32C");
    const std::string other = "Kalderstone5,iSCSIPhysicalHBA0,LogicalHBA0,iqn.other,,0" + std::string(16, ',');
    tgt += second + "\n" + statik + "\n" + tgtLine(vsk, "iqn.noport", kTgtIp, "0") + "\n" +
           tgtLine(vsk, "iqn.noip", "", "3260") + "\n" + tgtLine(vsk, "", kTgtIp, "3260") + "\n" + other + "\n";
    write(ORSA_SAVETGT_FILE, tgt);
    write(ORSA_SAVESTP_FILE, vsk + ",192.0.2.1,3260,02:1c:4e:00:00:01,Yes,No,None,None,None,,,,,,,\n" + vsk +
                                 ",192.0.2.7,3205,02:1c:4e:00:00:01,Yes,Yes,CRC32C,None,One-Way CHAP,u,s,,,"
                                 "Required,Preferred,\n");
    write(ORSA_LOGOPTS_FILE, optsLine(vsk, "CRC32C") + "\n");

    host_->rebootAdapter(kVsk);
    ASSERT_EQ(sessions(kVsk).size(), 1u) << "the firmware logged the persistent target in again";
    ASSERT_EQ(start(), 0u);
    started_ = true;

    // Every logical HBA is there, named after its vmhba.
    struct Lhba {
        size_t a;
        unsigned fn;
        const char *vmhba;
    } all[] = {{kVsk, 1, "vmhba33"}, {kVsk, 2, "vmhba34"}, {kKs3, 1, "vmhba35"}};
    for (const Lhba &l : all) {
        HmNode *g = group(phba(l.a, l.fn), "LogicalHBA0");
        ASSERT_NE(g, nullptr) << l.vmhba;
        EXPECT_EQ(cached(g, "IfName"), l.vmhba);
        EXPECT_EQ(cached(g, "Enabled"), "True");
        EXPECT_EQ(
            cached(group(phba(l.a, l.fn), "Network/TCPIPConfiguration/IPv6Configuration"), "InitiatorRoutableAddress1"),
            "0000:0000:0000:0000:0000:0000:0000:0000");
    }

    // The persistent target: its session, open, with the target's LUNs.
    HmNode *t = target(kVsk);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(instances(t, "Session"), 1);
    EXPECT_EQ(cached(first(t, "Session"), "SessionStatus"), "Open");
    EXPECT_NE(lunNumbered(t, 1), nullptr);
    EXPECT_NE(lunNumbered(t, 2), nullptr);
    EXPECT_EQ(instances(t, "TargetPortal"), 2) << "the file's second portal joins the adapter's";
    EXPECT_NE(find_target_portal(t, "192.0.2.1", "3261"), nullptr);

    // The static target of the file: a portal, its type and options, no session.
    HmNode *t2 = target(kVsk, kIqn2);
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(cached(t2, "TargetType"), "Static");
    EXPECT_EQ(instances(t2, "Session"), 0);
    EXPECT_NE(find_target_portal(t2, kTgtIp, "3260"), nullptr);
    EXPECT_EQ(cached(group(t2, "TargetLoginOptions"), "HeaderDigest"), "CRC32C");
    EXPECT_EQ(find_target(lhba(kVsk), "iqn.noport"), nullptr);
    EXPECT_EQ(find_target(lhba(kVsk), "iqn.noip"), nullptr);

    // savetgt.txt: the unusable lines of the logical HBA are gone, the
    // others (another logical HBA's whatever they hold) stay as they were.
    EXPECT_TRUE(hasLine(ORSA_SAVETGT_FILE, second));
    EXPECT_TRUE(hasLine(ORSA_SAVETGT_FILE, statik));
    EXPECT_TRUE(hasLine(ORSA_SAVETGT_FILE, other));
    for (const std::string &l : linesOf(ORSA_SAVETGT_FILE)) {
        EXPECT_EQ(l.find("iqn.noport"), std::string::npos);
        EXPECT_EQ(l.find("iqn.noip"), std::string::npos);
        EXPECT_EQ(l.find(vsk + ",,"), std::string::npos) << l;
    }

    // Send-target portals in file order, with their values.
    HmNode *disc = group(lhba(kVsk), "Discovery");
    ASSERT_EQ(instances(disc, "SendTargetPortal"), 2);
    HmNode *s0 = first(disc, "SendTargetPortal");
    HmNode *s1 = hm_next_instance(s0);
    EXPECT_EQ(cached(s0, "IPAddress"), "192.0.2.1");
    EXPECT_EQ(cached(s0, "PortNumber"), "3260");
    EXPECT_EQ(cached(s0, "PortMacAddress"), "02:1c:4e:00:00:01");
    EXPECT_EQ(cached(group(s0, "SendTargetPortalLoginOptions/Authentication"), "CHAPParam"), "Prohibited");
    EXPECT_EQ(cached(group(s0, "SendTargetPortalLoginOptions"), "ImmediateData"), "No");
    EXPECT_EQ(cached(s1, "PortNumber"), "3205");
    EXPECT_EQ(cached(group(s1, "SendTargetPortalLoginOptions"), "HeaderDigest"), "CRC32C");
    EXPECT_EQ(cached(group(s1, "SendTargetPortalLoginOptions/Authentication"), "AuthenticationMethod"), "One-Way CHAP");
    EXPECT_EQ(cached(group(s1, "SendTargetPortalLoginOptions/Authentication"), "CHAPParam"), "Required");
    EXPECT_EQ(cached(group(s1, "SendTargetPortalLoginOptions"), "HeaderParam"), "Preferred");
    EXPECT_EQ(cached(group(s1, "SendTargetPortalLoginOptions"), "DataParam"), "Prohibited");

    // The iSNS server the adapter keeps, and the initiator options of the file.
    HmNode *server = first(group(phba(kVsk, 1), "iSNS"), "iSNSServer");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(cached(server, "IPAddress"), "192.0.2.50");
    EXPECT_EQ(shownOptions(lhba(kVsk)), "No/CRC32C/Prohibited");
    // The KS3's logical HBA had no line: it got the default one.
    EXPECT_EQ(shownOptions(lhba(kKs3)), "Yes/None/Prohibited");
    EXPECT_TRUE(hasLine(ORSA_LOGOPTS_FILE, ks3 + ",Yes,Yes,None,None,None,,,,,Prohibited,Prohibited,Prohibited"));
}

// The configuration signature decides about an adapter's own lines of
// intr_logopts.txt only, and only when it could be read.
TEST_F(StartupHost, TheSignatureDropsOnlyItsAdaptersInitiatorOptions)
{
    const std::string vsk = keyOf(lhba(kVsk)), ks3 = keyOf(lhba(kKs3));
    const std::string vskLine = optsLine(vsk, "CRC32C"), ks3Line = optsLine(ks3, "CRC32C");
    const std::string vskDefault = vsk + ",Yes,Yes,None,None,None,,,,,Prohibited,Prohibited,Prohibited";
    struct Case {
        const char *what;
        uint32_t vsk_signature;
        bool read_fails;
        bool vsk_kept;         // the Veskarn's line survives
        const char *vsk_shown; // what its logical HBA shows
        uint32_t vsk_after;    // the signature the adapter holds afterwards
    } cases[] = {
        {"signature 3", 3, false, true, "No/CRC32C/Prohibited", 3},
        {"a new adapter (never written)", 0, false, false, "Yes/None/Prohibited", 3},
        {"another value", 2, false, false, "Yes/None/Prohibited", 3},
        {"the read fails", 2, true, true, "No/CRC32C/Prohibited", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ORSA_exit(), 0u);
        started_ = false;
        write(ORSA_LOGOPTS_FILE, vskLine + "\n" + ks3Line + "\n");
        setSignature(fw(kVsk), c.vsk_signature);
        setSignature(fw(kKs3), 3);
        if (c.read_fails)
            fw(kVsk).setFault(1, 78, {.status = 66});
        ASSERT_EQ(start(), 0u);
        started_ = true;
        fw(kVsk).clearFault(1, 78);

        EXPECT_EQ(hasLine(ORSA_LOGOPTS_FILE, vskLine), c.vsk_kept);
        EXPECT_EQ(hasLine(ORSA_LOGOPTS_FILE, vskDefault), !c.vsk_kept);
        EXPECT_TRUE(hasLine(ORSA_LOGOPTS_FILE, ks3Line)) << "the other adapter's line stays";
        EXPECT_EQ(shownOptions(lhba(kVsk)), c.vsk_shown);
        EXPECT_EQ(shownOptions(lhba(kKs3)), "No/CRC32C/Prohibited");
        EXPECT_EQ(signatureOf(fw(kVsk)), c.vsk_after);
        EXPECT_EQ(signatureOf(fw(kKs3)), 3u);
    }
}

// The signature lives in the adapter's flash: an emulated reboot keeps it,
// and with it the initiator options.
TEST_F(StartupHost, TheSignatureSurvivesARebootOfTheAdapter)
{
    EXPECT_EQ(signatureOf(fw(kVsk)), 3u) << "the first start wrote it";
    const std::string vskLine = optsLine(keyOf(lhba(kVsk)), "CRC32C");
    ASSERT_EQ(ORSA_exit(), 0u);
    started_ = false;
    write(ORSA_LOGOPTS_FILE, vskLine + "\n");
    host_->rebootAdapter(kVsk);
    ASSERT_EQ(start(), 0u);
    started_ = true;
    EXPECT_TRUE(hasLine(ORSA_LOGOPTS_FILE, vskLine));
    EXPECT_EQ(shownOptions(lhba(kVsk)), "No/CRC32C/Prohibited");
}

// The re-login from the file: a savetgt.txt line with a qualifier (a
// persistent login of the previous run; the adapter no longer holds its
// entry) is restored at the start as a target without a session; the
// refresh of the available targets reads the file again and logs the
// target in, with the portal and the session initiator name of the line.
TEST_F(StartupHost, AQualifierLineLogsItsTargetInAgainAtTheRefresh)
{
    serve();
    const std::string vsk = keyOf(lhba(kVsk));
    const char *initiator = "iqn.2026-01.emu:relogin";
    ASSERT_EQ(ORSA_exit(), 0u);
    started_ = false;
    write(ORSA_SAVETGT_FILE,
          vsk + "," + kIqn + "," + kTgtIp + ",3260,7," + initiator + ",Yes,Yes,None,None,None,,,,,Static,,,,True\n");
    ASSERT_EQ(start(), 0u);
    started_ = true;
    HmNode *t = target(kVsk);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(instances(t, "Session"), 0);

    host_->clearLog();
    ASSERT_EQ(run(group(lhba(kVsk), "Discovery"), "RefreshAvailableTargets"), 0u) << last_text();
    ASSERT_EQ(target(kVsk), t);
    EXPECT_EQ(cached(t, "TargetType"), "Static");
    ASSERT_EQ(instances(t, "Session"), 1);
    EXPECT_EQ(cached(first(t, "Session"), "SessionStatus"), "Open");
    std::vector<adapter::IscsiLoginView> logins = loginRequests();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].target_name, kIqn);
    EXPECT_EQ(logins[0].initiator_name, initiator);
    EXPECT_EQ(logins[0].portal.port, 3260);
    EXPECT_FALSE(logins[0].discovery);
    std::vector<adapter::IscsiSessionView> open = sessions(kVsk);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].initiator_name, initiator);
    EXPECT_EQ(entries(kVsk), 1u) << "the login is persistent again";
}

// An append that runs out of room part-way (a file-size limit in another
// process, as a full /scratch gives) is reported and leaves savetgt.txt as
// it was: the next start restores every target.
TEST_F(StartupHost, AFailedAppendLosesNoTargetAtTheNextStart)
{
    HmNode *t = restoreTarget(kVsk);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(restoreTarget(kVsk, kIqn2), nullptr);
    const std::string before = file(ORSA_SAVETGT_FILE);
    pid_t kid = testroot::forkChild("appender");
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = (rlim_t)before.size() + 40;
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
            _exit(3);
        _exit((int)ORSA_update_tgt_entry(lhba(kVsk), t, kTgtIp, "3260", 9, "True"));
    }
    int status = 0;
    ASSERT_EQ(testroot::waitChild(kid, &status, "appender"), kid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the append is reported as failed";
    EXPECT_EQ(file(ORSA_SAVETGT_FILE), before);

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_NE(target(kVsk), nullptr);
    EXPECT_NE(target(kVsk, kIqn2), nullptr);
    EXPECT_EQ(file(ORSA_SAVETGT_FILE), before);
}

} // namespace
