// A library start over persistence files whose last line ends without its
// newline, over the emulated host (a KS3 with one iSCSI function). One that
// parses (a hand edit that left no final newline) is kept, given its newline
// and restored, and a target added afterwards gets a line of its own; one
// that does not (what an append cut short leaves: a process killed in it, a
// full disk) is cut off with a log line, every whole line kept and restored.
// A malformed line that is not such a last line still costs its whole file.
#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "iscsi/iscsi_persist.h"
#include "iscsi/iscsi_targets.h"
#include "iscsi_tree.h"
#include "personality_fixture.h"
#include "tree/hm_log.h"

namespace {

// Every line of text ends with its newline and has the comma count and the
// location keys that the start-up validation wants.
::testing::AssertionResult EveryLineParses(const std::string &text, int commas)
{
    if (!text.empty() && text.back() != '\n')
        return ::testing::AssertionFailure() << "no newline at the end of\n" << text;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        bool keys = line.rfind("Kalderstone0,iSCSIPhysicalHBA0,LogicalHBA0,", 0) == 0 ||
                    line.rfind("Kalderstone1,iSCSIPhysicalHBA0,LogicalHBA0,", 0) == 0;
        if (std::count(line.begin(), line.end(), ',') != commas || !keys)
            return ::testing::AssertionFailure() << "malformed line \"" << line << "\" in\n" << text;
    }
    return ::testing::AssertionSuccess();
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

// savetgt.txt's last line is whole but for its newline (a hand edit):
// kept byte for byte, given its newline and restored as a target, and a
// target added afterwards gets a line of its own. The other two files' last
// lines were cut short and do not parse: each is cut off, every whole line
// restored. Each file's treatment is in the log.
TEST_F(TornStart, ALastLineWithoutItsNewlineIsEndedWhenItParsesAndCutOffWhenNot)
{
    const std::string t1 = tgt_line(kKey0, "iqn.2026-01.emu:whole1", "192.0.2.11", "3260");
    const std::string t2 = tgt_line(kKey0, "iqn.2026-01.emu:whole2", "192.0.2.12", "3260", "", "CRC32C");
    const std::string edited = tgt_line(kKey0, "iqn.2026-01.emu:edited", "192.0.2.13", "3260");
    const std::string tgt_whole = lines({t1, t2});
    write_file(ORSA_SAVETGT_FILE, tgt_whole + edited);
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
    EXPECT_NE(find_target(Lhba(), "iqn.2026-01.emu:edited"), nullptr);
    EXPECT_EQ(instances(Lhba(), "Target"), 3);
    EXPECT_EQ(Stps(), 1);
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), tgt_whole + edited + "\n");
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), stp_whole);
    EXPECT_EQ(read_file(ORSA_LOGOPTS_FILE), opts_whole + lines({logopts_line(kKey0)}));
    EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE));

    const std::string log = read_file(ORSA_LOG_FILE);
    const std::string ended = std::string("ORSA_check_for_corrupted_database: ") + ORSA_SAVETGT_FILE +
                              " ends in a line without its newline that parses (" + std::to_string(edited.size()) +
                              " bytes). So ending it with its newline.\n";
    EXPECT_NE(log.find(ended), std::string::npos) << ended << "---\n" << log;
    struct Cut {
        const char *path;
        size_t torn, whole;
    } cuts[] = {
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

    // A target added now starts a line of its own: every line parses.
    EXPECT_EQ(act(Lhba(), "AddTarget", {"iqn.2026-01.emu:added", "192.0.2.14"}), 0u);
    EXPECT_NE(find_target(Lhba(), "iqn.2026-01.emu:added"), nullptr);
    const std::string after = read_file(ORSA_SAVETGT_FILE);
    EXPECT_EQ(after.substr(0, tgt_whole.size() + edited.size() + 1), tgt_whole + edited + "\n");
    EXPECT_NE(after.find(",iqn.2026-01.emu:added,192.0.2.14,"), std::string::npos) << after;
    EXPECT_TRUE(EveryLineParses(after, 21));

    // The next start finds every target line whole and restores all four
    // targets. intr_logopts.txt now holds only another adapter's line, hand
    // edited without its newline: the start (the adapter's signature is
    // known now, so nothing rewrites the file) appends this adapter's
    // default line after it, on a line of its own.
    ASSERT_EQ(ORSA_exit(), 0u);
    started_ = false;
    const std::string other = logopts_line("Kalderstone1,iSCSIPhysicalHBA0,LogicalHBA0", "CRC32C");
    write_file(ORSA_LOGOPTS_FILE, other);
    ASSERT_EQ(start(), 0u);
    EXPECT_EQ(instances(Lhba(), "Target"), 4);
    EXPECT_NE(find_target(Lhba(), "iqn.2026-01.emu:edited"), nullptr);
    EXPECT_NE(find_target(Lhba(), "iqn.2026-01.emu:added"), nullptr);
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), after);
    const std::string opts = read_file(ORSA_LOGOPTS_FILE);
    EXPECT_EQ(opts, lines({other, logopts_line(kKey0)}));
    EXPECT_TRUE(EveryLineParses(opts, 14));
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
