// A library start over persistence files whose last line an append left
// without its newline (a process killed in the middle of it, a full disk):
// the torn line is cut off with a log line and every whole line is kept and
// restored, over the emulated host (a KS3 with one iSCSI function). A
// malformed line that is not such a last line still costs its whole file.
#include <string>
#include <vector>

#include "host_fixture.h"
#include "iscsi/iscsi_persist.h"
#include "iscsi/iscsi_targets.h"
#include "iscsi_tree.h"
#include "tree/hm_log.h"

namespace {

std::string lines(const std::vector<std::string> &ls)
{
    std::string s;
    for (const std::string &l : ls)
        s += l + "\n";
    return s;
}

class TornStart : public DiscoveryHost {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("rm -rf /scratch/ferrosul/orsa/*.txt " ORSA_LOG_FILE " /scratch/ferrosul/orsa/liborsa.conf"
                         " && mkdir -p /scratch/ferrosul/orsa"),
                  0);
        // Errors logged, so the cut's line shows in the log.
        level_ = orsa_debug_level;
        orsa_debug_level = ORSA_LOG_ERROR;
        chardev::HostSpec spec;
        spec.adapters = {
            adapterSpec(adapter::Gen::KS3, 3, "KS3EMU0000C1", {iscsiFn(0, "vmhba33", 0), nicFn(1, "vmnic0")})};
        make(spec);
    }
    void TearDown() override
    {
        DiscoveryHost::TearDown();
        orsa_debug_level = level_;
        EXPECT_EQ(system("rm -rf /scratch/ferrosul/orsa/*.txt /scratch/ferrosul/orsa/liborsa.conf"), 0);
    }
    static HmNode *Lhba() { return group(ctrl(0), "iSCSIPhysicalHBA0/LogicalHBA0"); }
    static int Stps() { return instances(group(Lhba(), "Discovery"), "SendTargetPortal"); }

    i32 level_ = 0;
};

// Each file's last line torn at a different place, savetgt.txt's inside its
// last field (the line parses, but it was never finished): the start cuts
// each one off and restores every whole line, and says so in the log.
TEST_F(TornStart, ATornLastLineIsCutOffAndEveryWholeLineRestored)
{
    const std::string t1 = tgt_line(kKey0, "iqn.2026-01.emu:whole1", "192.0.2.11", "3260");
    const std::string t2 = tgt_line(kKey0, "iqn.2026-01.emu:whole2", "192.0.2.12", "3260", "", "CRC32C");
    const std::string torn_tgt = tgt_line(kKey0, "iqn.2026-01.emu:torn", "192.0.2.13", "3260");
    const std::string tgt_whole = lines({t1, t2});
    write_file(ORSA_SAVETGT_FILE, tgt_whole + torn_tgt.substr(0, torn_tgt.size() - 2));
    const std::string stp_whole = lines({stp_line(kKey0, "192.0.2.21", "3260")});
    write_file(ORSA_SAVESTP_FILE, stp_whole + stp_line(kKey0, "192.0.2.22", "3260").substr(0, 50));
    // The start-up writes this adapter's options line afresh (its
    // configuration signature is new): the whole line kept is another
    // adapter's.
    const std::string opts_whole = lines({logopts_line("Kalderstone1,iSCSIPhysicalHBA0,LogicalHBA0", "CRC32C")});
    write_file(ORSA_LOGOPTS_FILE, opts_whole + logopts_line(kKey0, "CRC32C").substr(0, 20));

    ASSERT_EQ(start(), 0u);
    ASSERT_NE(Lhba(), nullptr);
    EXPECT_NE(find_target(Lhba(), "iqn.2026-01.emu:whole1"), nullptr);
    HmNode *t = find_target(Lhba(), "iqn.2026-01.emu:whole2");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(get(group(t, "TargetLoginOptions"), "HeaderDigest"), "CRC32C");
    EXPECT_EQ(find_target(Lhba(), "iqn.2026-01.emu:torn"), nullptr);
    EXPECT_EQ(instances(Lhba(), "Target"), 2);
    EXPECT_EQ(Stps(), 1);
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), tgt_whole);
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), stp_whole);
    EXPECT_EQ(read_file(ORSA_LOGOPTS_FILE), opts_whole + lines({logopts_line(kKey0)}));
    EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE));

    const std::string log = read_file(ORSA_LOG_FILE);
    struct Cut {
        const char *path;
        size_t torn, whole;
    } cuts[] = {
        {ORSA_SAVETGT_FILE, torn_tgt.size() - 2, tgt_whole.size()},
        {ORSA_SAVESTP_FILE, 50, stp_whole.size()},
        {ORSA_LOGOPTS_FILE, 20, opts_whole.size()},
    };
    for (const Cut &c : cuts) {
        const std::string want = std::string("ORSA_check_for_corrupted_database: ") + c.path +
                                 " ends in a line without its newline (" + std::to_string(c.torn) +
                                 " bytes). So cutting it off after " + std::to_string(c.whole) + " bytes.\n";
        EXPECT_NE(log.find(want), std::string::npos) << want << "---\n" << log;
    }
    EXPECT_EQ(log.find("corrupted. So deleting it."), std::string::npos) << log;

    // What the next start finds is whole: nothing more is cut.
    ASSERT_EQ(ORSA_exit(), 0u);
    started_ = false;
    ASSERT_EQ(start(), 0u);
    EXPECT_EQ(instances(Lhba(), "Target"), 2);
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), tgt_whole);
}

// Any other malformed line keeps the old road: the file goes whole, and its
// targets with it.
TEST_F(TornStart, AMalformedLineThatIsNotATornLastLineStillCostsTheFile)
{
    const std::string t1 = tgt_line(kKey0, "iqn.2026-01.emu:whole1", "192.0.2.11", "3260");
    const std::string torn = t1.substr(0, 60);
    const std::string cases[] = {
        lines({t1, torn, t1}),              // a torn line in the middle
        lines({t1, torn}),                  // a short last line with its newline
        lines({torn, t1}) + t1.substr(0, 9) // a bad line before a torn last one
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        if (started_) {
            ASSERT_EQ(ORSA_exit(), 0u);
            started_ = false;
        }
        write_file(ORSA_SAVETGT_FILE, text);
        ASSERT_EQ(start(), 0u);
        EXPECT_FALSE(file_exists(ORSA_SAVETGT_FILE));
        EXPECT_EQ(instances(Lhba(), "Target"), 0);
    }
}

} // namespace
