// The operations on savetgt.txt, savestp.txt and intr_logopts.txt: appends,
// the duplicate test, removals, option rewrites and the syncs with the tree,
// over a subtree made by the schema's builders. Keys are whole fields: each
// table holds the rows that a substring match would get wrong.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "iscsi_tree.h"
#include "bounded_spawn.h"
#include "iscsi/iscsi_loginopts.h"
#include "tree/hm_status.h"

namespace {

// An empty fixture over IscsiTree, whose lhba_, phba_ and ks_ nodes and kKey0/kKey1 keys every
// test below uses; kKey1 lines belong to the port at index 1, as the sync and duplicate cases
// show.
class Files : public IscsiTree {};

TEST_F(Files, AddTargetWritesOneLineWithTheInitiatorsOptions)
{
    // The target line takes its option fields from the initiator's line here, so the digest and
    // param set in this line must show up in the written line and in the target's cached options.
    write_file(ORSA_LOGOPTS_FILE, lines({logopts_line(kKey0, "CRC32C", "Preferred")}));
    HmNode *t = Target(lhba_[0], "iqn.t1", {{"10.1.2.3", "3260"}});
    ASSERT_EQ(ORSA_add_target_into_file(lhba_[0], t, "iqn.t1", "10.1.2.3", "3260", nullptr, "True"), 0u);
    // Twenty-two fields: three key fields, name, address, port, an empty qualifier, then the
    // option fields, and last the value of the final argument.
    const std::string want = "Kalderstone0,iSCSIPhysicalHBA0,LogicalHBA0,iqn.t1,10.1.2.3,3260,,iqn.init,Yes,Yes,"
                             "CRC32C,None,None,,,,,Static,Prohibited,Preferred,Prohibited,True\n";
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), want);
    // Besides writing the file, the add fills the target's option and authentication groups in the
    // tree with the same values.
    EXPECT_EQ(Cached(Options(t, "TargetLoginOptions"), "HeaderDigest"), "CRC32C");
    EXPECT_EQ(Cached(Options(t, "TargetLoginOptions"), "HeaderParam"), "Preferred");
    EXPECT_EQ(Cached(Auth(t, "TargetLoginOptions"), "CHAPParam"), "Prohibited");
    struct stat st{};
    ASSERT_EQ(stat(ORSA_SAVETGT_FILE, &st), 0);
    // The new data file gets mode 0644, compared with the file-type bits masked off.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE)) << "the staging file is not left behind";

    // The portal is there already, also when only a persistent line has it.
    write_file(ORSA_SAVETGT_FILE, lines({tgt_line(kKey0, "iqn.t1", "10.1.2.3", "3260", "5")}));
    // Success, yet nothing is written: the line with qualifier 5 is enough for this portal to
    // count as present.
    EXPECT_EQ(ORSA_add_target_into_file(lhba_[0], t, "iqn.t1", "10.1.2.3", "3260", nullptr, "True"), 0u);
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), lines({tgt_line(kKey0, "iqn.t1", "10.1.2.3", "3260", "5")}));
    // A port that merely begins another's is another portal.
    ASSERT_EQ(ORSA_add_target_into_file(lhba_[0], t, "iqn.t1", "10.1.2.3", "326", nullptr, "True"), 0u);
    // Port 326 gets a line of its own, found by its whole port field followed by the empty
    // qualifier.
    EXPECT_NE(read_file(ORSA_SAVETGT_FILE).find("iqn.t1,10.1.2.3,326,,"), std::string::npos);
}

TEST_F(Files, PersistentLoginLineCarriesTheTargetsOptions)
{
    HmNode *t = Target(lhba_[0], "iqn.t1", {{"10.1.2.3", "3260"}});
    // The unqualified line supplies the option fields that each appended qualified line copies.
    write_file(ORSA_SAVETGT_FILE, lines({tgt_line(kKey0, "iqn.t1", "10.1.2.3", "3260", "", "CRC32C", "True",
                                                  "Discovered")}));
    // Each call appends one line for its qualifier, so 5 and then 50 follow the original in call
    // order.
    ASSERT_EQ(ORSA_update_tgt_entry(lhba_[0], t, "10.1.2.3", "3260", 5, "True"), 0u);
    ASSERT_EQ(ORSA_update_tgt_entry(lhba_[0], t, "10.1.2.3", "3260", 50, "True"), 0u);
    ASSERT_EQ(ORSA_update_tgt_entry(lhba_[0], t, "10.1.2.3", "3260", 5, "True"), 0u);  // there already
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE),
              lines({tgt_line(kKey0, "iqn.t1", "10.1.2.3", "3260", "", "CRC32C", "True", "Discovered"),
                     tgt_line(kKey0, "iqn.t1", "10.1.2.3", "3260", "5", "CRC32C", "True", "Discovered"),
                     tgt_line(kKey0, "iqn.t1", "10.1.2.3", "3260", "50", "CRC32C", "True", "Discovered")}));
}

TEST_F(Files, FailedAppendsAreReported)
{
    // An initiator line is in place, so each case fails only for the reason it sets up.
    write_file(ORSA_LOGOPTS_FILE, lines({logopts_line(kKey0)}));
    HmNode *t = Target(lhba_[0], "iqn.t1", {{"10.1.2.3", "3260"}});
    struct Case {
        const char *what;
        const char *name;
        bool directory;  // savetgt.txt cannot be opened for appending
    } cases[] = {
        {"comma in the name", "iqn.a,b", false},
        {"line break in the name", "iqn.a\nb", false},
        {"no file to append to", "iqn.t1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clear a file or a directory left by the previous case, so each case starts without
        // savetgt.txt.
        unlink(ORSA_SAVETGT_FILE);
        rmdir(ORSA_SAVETGT_FILE);
        if (c.directory) {
            // A directory at the data path makes the open fail although name and port are valid.
            ASSERT_EQ(mkdir(ORSA_SAVETGT_FILE, 0755), 0);
        }
        // Reset, so LastCode sees only this case's status.
        orsa_reset_last_status();
        // In the first two cases the name holds a character that would split a field or end a
        // line; every case must report 1.
        EXPECT_EQ(ORSA_add_target_into_file(lhba_[0], t, c.name, "10.1.2.3", "3260", nullptr, "True"), 1u);
        // Outside the directory case the port holds a comma, so the update is refused for its
        // value just as the add is for the name.
        EXPECT_EQ(ORSA_update_tgt_entry(lhba_[0], t, "10.1.2.3", c.directory ? "3260" : "32,60", 5, "True"), 1u);
        if (!c.directory) {
            // A refused value sets the invalid-value status, and no data file is created, so the
            // check comes before any write.
            EXPECT_EQ(LastCode(), static_cast<u32>(ORSA_STATUS_INVALID_VALUE));
            EXPECT_FALSE(file_exists(ORSA_SAVETGT_FILE));
        }
        EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE));
    }
    rmdir(ORSA_SAVETGT_FILE);
}

// A target group whose login options cannot take the initiator's values (a
// group made only in part) is refused before its line is written: the
// caller deletes a target it was refused, and a line left behind would bring
// the target back at the next start.
TEST_F(Files, AnAddRefusedForItsOptionsWritesNoLine)
{
    write_file(ORSA_LOGOPTS_FILE, lines({logopts_line(kKey0)}));
    // Another target's line that must survive each refused add byte for byte.
    const std::string before = lines({tgt_line(kKey0, "iqn.other", "10.1.2.3", "3260")});
    struct Case {
        const char *what;
        std::function<HmNode *(HmNode *)> drop; // the node the target lacks
    } cases[] = {
        {"no login options", [](HmNode *t) { return Options(t, "TargetLoginOptions"); }},
        {"no authentication group", [](HmNode *t) { return Auth(t, "TargetLoginOptions"); }},
        {"no DataDigest",
         [](HmNode *t) { return internal_get_node(Options(t, "TargetLoginOptions"), "DataDigest", HM_KIND_PROPERTY); }},
        {"no TargetSecret",
         [](HmNode *t) { return internal_get_node(Auth(t, "TargetLoginOptions"), "TargetSecret", HM_KIND_PROPERTY); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(ORSA_SAVETGT_FILE, before);
        HmNode *t = Target(lhba_[0], "iqn.half", {{"10.1.2.3", "3260"}});
        // Each case removes one node the add needs: a whole group or one property inside it.
        HmNode *gone = c.drop(t);
        ASSERT_NE(gone, nullptr);
        ASSERT_EQ(delete_node(gone), 0u);
        // The add reports 1 and leaves savetgt.txt holding only the other target's line.
        EXPECT_EQ(ORSA_add_target_into_file(lhba_[0], t, "iqn.half", "10.1.2.3", "3260", nullptr, "True"), 1u);
        EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), before);
        EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE));
        // Delete the half-built target so the next case builds a fresh one under the same name.
        delete_node(t);
    }
}

// An append that runs out of room part-way (a file-size limit in a child
// process, as a full /scratch gives) is reported and leaves each file as it
// was: a torn last line would make the next start delete the whole file.
TEST_F(Files, AppendThatRunsOutOfRoomLeavesTheFileAsItWas) {
  write_file(ORSA_LOGOPTS_FILE, lines({logopts_line(kKey0)}));
  HmNode* t = Target(lhba_[0], "iqn.t1", {{"10.1.2.3", "3260"}});
  const std::string stp = stp_line(kKey0, "10.9.9.9", "3260");
  const std::string opts = logopts_line(kKey1);
  std::vector<std::string> stp_values, opts_values;
  // Split the builder's line into its values so the raw append gets the same fields; the size
  // checks below confirm exactly one value per field.
  for (std::stringstream in(stp); in.good();) {
    std::string f;
    std::getline(in, f, ',');
    stp_values.push_back(f);
  }
  for (std::stringstream in(opts); in.good();) {
    std::string f;
    std::getline(in, f, ',');
    opts_values.push_back(f);
  }
  ASSERT_EQ(stp_values.size(), (size_t)ORSA_SAVESTP_FIELDS);
  ASSERT_EQ(opts_values.size(), (size_t)ORSA_LOGOPTS_FIELDS);
  // Calls the low-level append directly; the cases pass 5 as the last argument for a portal line
  // and 3 for an options line.
  auto append_values = [](const char* data, const char* temp, const std::vector<std::string>& v, u32 keys) {
    std::vector<const char*> p;
    for (const std::string& f : v) p.push_back(f.c_str());
    return orsa_persist_append(data, temp, p.data(), (u32)p.size(), keys);
  };
  struct Case {
    const char* what;
    const char* path;
    const char* temp;
    std::string before;  // "" : no file
    off_t room;          // bytes the child may add
    std::function<u32()> append;
  } cases[] = {
      {"persistent login line", ORSA_SAVETGT_FILE, ORSA_TEMP_TGT_FILE,
       lines({tgt_line(kKey0, "iqn.t1", "10.1.2.3", "3260"), tgt_line(kKey0, "iqn.t1", "10.1.2.3", "3260", "5")}), 40,
       [&] { return ORSA_update_tgt_entry(lhba_[0], t, "10.1.2.3", "3260", 6, "True"); }},
      {"no room at all", ORSA_SAVETGT_FILE, ORSA_TEMP_TGT_FILE, lines({tgt_line(kKey0, "iqn.t1", "10.1.2.3", "3260")}),
       0, [&] { return ORSA_update_tgt_entry(lhba_[0], t, "10.1.2.3", "3260", 6, "True"); }},
      {"target line into a new file", ORSA_SAVETGT_FILE, ORSA_TEMP_TGT_FILE, "", 12,
       [&] { return ORSA_add_target_into_file(lhba_[0], t, "iqn.t1", "10.1.2.3", "3260", nullptr, "True"); }},
      {"send-target portal line", ORSA_SAVESTP_FILE, ORSA_TEMP_STP_FILE, lines({stp_line(kKey0, "10.0.0.1", "3260")}),
       50, [&] { return append_values(ORSA_SAVESTP_FILE, ORSA_TEMP_STP_FILE, stp_values, 5); }},
      {"initiator options line", ORSA_LOGOPTS_FILE, ORSA_TEMP_LOGOPTS_FILE, lines({logopts_line(kKey0)}), 30,
       [&] { return append_values(ORSA_LOGOPTS_FILE, ORSA_TEMP_LOGOPTS_FILE, opts_values, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start from the case's contents, or from no file at all when before is empty.
    unlink(c.path);
    if (!c.before.empty()) write_file(c.path, c.before);
    pid_t child = testroot::forkChild("appender");
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Past the limit a write fails with EFBIG instead of a signal.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim;
      // The limit is the old size plus the room: no extra byte in the second case, and 12 bytes
      // for the new file, far too few for a whole target line; it holds for every file the child
      // writes, the staging file too.
      lim.rlim_cur = lim.rlim_max = (rlim_t)(c.before.size() + (size_t)c.room);
      // Exit code 3 keeps a failed setrlimit apart from the 0 or 1 the call returns.
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
      // The call's result becomes the exit status, so the parent reads 1 for a reported failure.
      _exit((int)c.append());
    }
    int status = 0;
    ASSERT_EQ(testroot::waitChild(child, &status, "appender"), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the failed append is reported";
    // A file that did not exist before must not exist afterwards, not even in part.
    if (c.before.empty()) {
      EXPECT_FALSE(file_exists(c.path)) << read_file(c.path);
    } else {
      EXPECT_EQ(read_file(c.path), c.before);
    }
    EXPECT_FALSE(file_exists(c.temp));
    // With room again the same append goes through whole.
    ASSERT_EQ(c.append(), 0u);
    // The old lines stay at the front, with the new line after them.
    EXPECT_EQ(read_file(c.path).substr(0, c.before.size()), c.before);
    // Runs the start-up check that would drop a file ending in a torn line, so the file must
    // survive it after the retried append.
    ORSA_check_for_corrupted_database();
    EXPECT_TRUE(file_exists(c.path)) << "the file holds whole lines only";
  }
}

TEST_F(Files, DuplicateTestComparesWholeFieldsInExactCase)
{
    // Each row differs from a searched key only by a longer name, port or qualifier, which a
    // substring match would wrongly take as equal.
    write_file(ORSA_SAVETGT_FILE, lines({tgt_line(kKey0, "iqn.ab", "10.0.0.1", "3260"),
                                         tgt_line(kKey0, "iqn.a", "10.0.0.1", "10240"),
                                         tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260", "50")}));
    write_file(ORSA_SAVESTP_FILE, lines({stp_line(kKey0, "10.0.0.9", "32600")}));
    struct Case {
        int phba;
        const char *name, *ip, *port;
        // want is 1 when a matching line exists and 0 when none does.
        u32 kind, qualifier, want;
    } cases[] = {
        {0, "iqn.a", "10.0.0.1", "1024", ORSA_ENTRY_TARGET, ORSA_NO_QUALIFIER, 0},   // not 10240
        {0, "iqn.a", "10.0.0.1", "10240", ORSA_ENTRY_TARGET, ORSA_NO_QUALIFIER, 1},
        {0, "iqn.a", "10.0.0.1", "3260", ORSA_ENTRY_TARGET, ORSA_NO_QUALIFIER, 1},   // a qualified line counts
        {0, "iqn.a", "10.0.0.1", "3260", ORSA_ENTRY_TARGET, 5, 0},                   // not 50
        {0, "iqn.a", "10.0.0.1", "3260", ORSA_ENTRY_TARGET, 50, 1},
        {0, "iqn.ab", "10.0.0.1", "3260", ORSA_ENTRY_TARGET, ORSA_NO_QUALIFIER, 1},
        {0, "IQN.AB", "10.0.0.1", "3260", ORSA_ENTRY_TARGET, ORSA_NO_QUALIFIER, 0},  // case as written
        {0, "iqn.ab", "10.0.0.10", "3260", ORSA_ENTRY_TARGET, ORSA_NO_QUALIFIER, 0},
        {1, "iqn.ab", "10.0.0.1", "3260", ORSA_ENTRY_TARGET, ORSA_NO_QUALIFIER, 0},  // another port's HBA
        {0, nullptr, "10.0.0.9", "3260", ORSA_ENTRY_STP, 0, 0},                      // not 32600
        {0, nullptr, "10.0.0.9", "32600", ORSA_ENTRY_STP, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "-") + " " + c.ip + ":" + c.port + " q" +
                     std::to_string(c.qualifier));
        // The key comes from the chosen port's ks_, phba_ and lhba_ nodes, so index 1 looks under
        // the other key; for the STP kind the name is null and savetgt.txt is not consulted.
        EXPECT_EQ(ORSA_check_for_duplicate_tgt(ks_, phba_[c.phba], lhba_[c.phba], c.name, c.ip, c.port, c.kind,
                                               c.qualifier),
                  c.want);
    }
    unlink(ORSA_SAVETGT_FILE);
    // Without savetgt.txt nothing is a duplicate, so the answer is 0 rather than an error.
    EXPECT_EQ(ORSA_check_for_duplicate_tgt(ks_, phba_[0], lhba_[0], "iqn.ab", "10.0.0.1", "3260", ORSA_ENTRY_TARGET,
                                           ORSA_NO_QUALIFIER),
              0u);
}

TEST_F(Files, RemovalDropsTheLinesOfItsKeyOnly)
{
    const std::string a = tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260");
    const std::string a5 = tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260", "5");
    const std::string a50 = tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260", "50");
    const std::string a_port = tgt_line(kKey0, "iqn.a", "10.0.0.1", "32600");
    const std::string ab = tgt_line(kKey0, "iqn.ab", "10.0.0.1", "3260");
    const std::string other = tgt_line(kKey1, "iqn.a", "10.0.0.1", "3260");
    // The same portal as a, but with key and name in upper case and qualifier 7; removal ignores
    // case, so it goes with a whole portal but not with qualifier 5.
    const std::string upper = tgt_line("KALDERSTONE0,ISCSIPHYSICALHBA0,LOGICALHBA0", "IQN.A", "10.0.0.1", "3260", "7");
    // Empty lines carry no record: a rewrite drops them and goes on.
    const std::string file = a + "\n\n" + a5 + "\n" + a50 + "\n" + a_port + "\n" + ab + "\n\n" + other + "\n" +
                             upper + "\n";
    struct Case {
        const char *what;
        const char *name, *ip, *port;
        // A numbered qualifier picks one persistent line; ORSA_NO_QUALIFIER takes every line of
        // the portal, whatever its qualifier.
        u32 qualifier, kind;
        std::vector<std::string> left;
    } cases[] = {
        {"one persistent login", "iqn.a", "10.0.0.1", "3260", 5, ORSA_ENTRY_TARGET,
         {a, a50, a_port, ab, other, upper}},
        {"a whole portal, any case", "iqn.a", "10.0.0.1", "3260", ORSA_NO_QUALIFIER, ORSA_ENTRY_TARGET,
         {a_port, ab, other}},
        {"a port no line has", "iqn.a", "10.0.0.1", "326", ORSA_NO_QUALIFIER, ORSA_ENTRY_TARGET,
         {a, a5, a50, a_port, ab, other, upper}},
        {"a name no line has", "iqn", "10.0.0.1", "3260", ORSA_NO_QUALIFIER, ORSA_ENTRY_TARGET,
         {a, a5, a50, a_port, ab, other, upper}},
        {"every line of the logical HBA", nullptr, nullptr, nullptr, 0, ORSA_ENTRY_LHBA, {other}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same file, blank lines included.
        write_file(ORSA_SAVETGT_FILE, file);
        // Each case returns 0, even one that matches no line, and the rewritten file never keeps
        // the blank lines.
        ASSERT_EQ(ORSA_remove_entry_from_file(lhba_[0], c.name, c.ip, c.port, c.qualifier, c.kind), 0u);
        EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), lines(c.left));
        EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE));
    }

    write_file(ORSA_SAVESTP_FILE, lines({stp_line(kKey0, "10.0.0.9", "3260"), stp_line(kKey0, "10.0.0.9", "32600"),
                                         stp_line(kKey1, "10.0.0.9", "3260")}));
    // Portal removal needs key, address and whole port to match, so the 32600 line and the other
    // key's line stay.
    ASSERT_EQ(ORSA_remove_entry_from_file(lhba_[0], nullptr, "10.0.0.9", "3260", 0, ORSA_ENTRY_STP), 0u);
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE),
              lines({stp_line(kKey0, "10.0.0.9", "32600"), stp_line(kKey1, "10.0.0.9", "3260")}));

    unlink(ORSA_SAVETGT_FILE);
    // With no file the removal reports 1 and creates neither the data file nor the staging file.
    EXPECT_EQ(ORSA_remove_entry_from_file(lhba_[0], "iqn.a", "10.0.0.1", "3260", 5, ORSA_ENTRY_TARGET), 1u);
    EXPECT_FALSE(file_exists(ORSA_SAVETGT_FILE));
    EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE));
}

TEST_F(Files, TargetOptionRewritesTheTargetsLinesWithoutQualifier)
{
    HmNode *t = Target(lhba_[0], "iqn.a", {{"10.0.0.1", "3260"}});
    HmNode *opts = Options(t, "TargetLoginOptions"), *auth = Auth(t, "TargetLoginOptions");
    // None is the HeaderDigest field and False the last field, so both rewritten values show.
    const std::string a = tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260", "", "None", "False");
    const std::string a5 = tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260", "5", "None", "False");
    const std::string a2 = tgt_line(kKey0, "iqn.a", "10.0.0.2", "3261", "", "None", "False");
    const std::string ab = tgt_line(kKey0, "iqn.ab", "10.0.0.1", "3260", "", "None", "False");
    const std::string other = tgt_line(kKey1, "iqn.a", "10.0.0.1", "3260", "", "None", "False");
    const std::string file = lines({a, a5, a2, ab, other});

    write_file(ORSA_SAVETGT_FILE, file);
    // The option name matches regardless of case; both unqualified iqn.a lines under the first key
    // change, on either portal, while a5, ab and the other key's line do not.
    ASSERT_EQ(ORSA_set_target_loginoptions(t, opts, auth, "headerdigest", "CRC32C"), 0u);
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE),
              lines({tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260", "", "CRC32C", "True"), a5,
                     tgt_line(kKey0, "iqn.a", "10.0.0.2", "3261", "", "CRC32C", "True"), ab, other}));

    // The names of the options and where they go.
    for (u32 i = 0; i < ORSA_LOGIN_OPTION_COUNT; i++) {
        SCOPED_TRACE(orsa_login_option_names[i]);
        write_file(ORSA_SAVETGT_FILE, lines({a}));
        ASSERT_EQ(ORSA_set_target_loginoptions(t, opts, auth, orsa_login_option_names[i], "X"), 0u);
        std::string got = read_file(ORSA_SAVETGT_FILE);
        std::vector<std::string> fields;
        // Drop the trailing newline before splitting, or the last field would read "True\n".
        std::stringstream ss(got.substr(0, got.size() - 1));
        for (std::string f; std::getline(ss, f, ',');)
            fields.push_back(f);
        ASSERT_EQ(fields.size(), 22u);
        EXPECT_EQ(fields[orsa_login_option_field(ORSA_FILE_SAVETGT, i)], "X");
        // Index 21 is the last field, which every rewrite sets to True.
        EXPECT_EQ(fields[21], "True");
    }

    // An unknown name rewrites the line unchanged, but for its last field.
    write_file(ORSA_SAVETGT_FILE, file);
    // Still a success, touching the same two lines as the first rewrite.
    ASSERT_EQ(ORSA_set_target_loginoptions(t, opts, auth, "Bogus", "X"), 0u);
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE),
              lines({tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260", "", "None", "True"), a5,
                     tgt_line(kKey0, "iqn.a", "10.0.0.2", "3261", "", "None", "True"), ab, other}));

    // Refusals leave the file as it was.
    struct Refusal {
        const char *what;
        HmNode *target, *options, *authentication;
        const char *value;
        // The code LastCode must show afterwards; 0 means the call fails without setting one.
        u32 status;
    } refusals[] = {
        {"comma", t, opts, auth, "a,b", ORSA_STATUS_INVALID_VALUE},
        {"line break", t, opts, auth, "a\nb", ORSA_STATUS_INVALID_VALUE},
        {"carriage return", t, opts, auth, "ab\r", ORSA_STATUS_INVALID_VALUE},
        {"tab", t, opts, auth, "a\tb", ORSA_STATUS_INVALID_VALUE},
        {"no options group", t, nullptr, auth, "x", 0},
        {"no authentication group", t, opts, nullptr, "x", 0},
        {"target without a portal", Target(lhba_[0], "iqn.a", {}), opts, auth, "x", 0},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        write_file(ORSA_SAVETGT_FILE, file);
        orsa_reset_last_status();
        // TargetSecret is the option in every case, so only the value or the nodes decide the
        // refusal.
        EXPECT_EQ(ORSA_set_target_loginoptions(r.target, r.options, r.authentication, "TargetSecret", r.value), 1u);
        EXPECT_EQ(LastCode(), r.status);
        EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), file);
    }
    unlink(ORSA_SAVETGT_FILE);
    // Without savetgt.txt the rewrite reports 1 and does not create the file.
    EXPECT_EQ(ORSA_set_target_loginoptions(t, opts, auth, "HeaderDigest", "CRC32C"), 1u);
    EXPECT_FALSE(file_exists(ORSA_SAVETGT_FILE));
}

TEST_F(Files, PortalAndInitiatorOptionsRewriteTheirOwnLine)
{
    HmNode *stp = Stp(lhba_[0], "10.0.0.9", "3260");
    HmNode *sopts = Options(stp, "SendTargetPortalLoginOptions"), *sauth = Auth(stp, "SendTargetPortalLoginOptions");
    const std::string s = stp_line(kKey0, "10.0.0.9", "3260");
    const std::string s_port = stp_line(kKey0, "10.0.0.9", "32600");
    const std::string s_ip = stp_line(kKey0, "10.0.0.90", "3260");
    const std::string s_other = stp_line(kKey1, "10.0.0.9", "3260");
    write_file(ORSA_SAVESTP_FILE, lines({s, s_port, s_ip, s_other}));
    // Only the line with this portal's key, address and whole port changes; the option name
    // matches regardless of case.
    ASSERT_EQ(ORSA_set_stploginoptions(stp, sopts, sauth, "HEADERDIGEST", "CRC32C"), 0u);
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE),
              lines({stp_line(kKey0, "10.0.0.9", "3260", "CRC32C"), s_port, s_ip, s_other}));
    // InitialR2T is named exactly in this file.
    write_file(ORSA_SAVESTP_FILE, lines({s}));
    // Lower case finds no field here, yet the call returns 0 and the file stays as it was.
    ASSERT_EQ(ORSA_set_stploginoptions(stp, sopts, sauth, "initialr2t", "No"), 0u);
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), lines({s}));
    // With the exact name the line changes, and the check below finds the new No among the fields.
    ASSERT_EQ(ORSA_set_stploginoptions(stp, sopts, sauth, "InitialR2T", "No"), 0u);
    EXPECT_NE(read_file(ORSA_SAVESTP_FILE).find(",02:00:00:00:00:01,No,Yes,"), std::string::npos);
    // A comma in a value is refused here too, as for targets.
    EXPECT_EQ(ORSA_set_stploginoptions(stp, sopts, sauth, "TargetCHAPName", "a,b"), 1u);
    EXPECT_EQ(LastCode(), static_cast<u32>(ORSA_STATUS_INVALID_VALUE));

    HmNode *iopts = Options(lhba_[0], "InitiatorLoginOptions"), *iauth = Auth(lhba_[0], "InitiatorLoginOptions");
    write_file(ORSA_LOGOPTS_FILE, lines({logopts_line(kKey0), logopts_line(kKey1)}));
    // Only the first key's line is rewritten; HeaderParam is the second option argument of
    // logopts_line.
    ASSERT_EQ(ORSA_set_initiator_loginoptions(lhba_[0], iopts, iauth, "HeaderParam", "Preferred"), 0u);
    EXPECT_EQ(read_file(ORSA_LOGOPTS_FILE),
              lines({logopts_line(kKey0, "None", "Preferred"), logopts_line(kKey1)}));
    // A line with fields missing is written whole; one with more keeps 15.
    write_file(ORSA_LOGOPTS_FILE, kKey0 + std::string(",Yes\n") + logopts_line(kKey0) + ",extra\n");
    ASSERT_EQ(ORSA_set_initiator_loginoptions(lhba_[0], iopts, iauth, "DataParam", "Preferred"), 0u);
    // Both lines carry the first key, so both are rewritten: the short one padded with empty
    // fields, the long one cut, each to 15 fields with Preferred last.
    EXPECT_EQ(read_file(ORSA_LOGOPTS_FILE),
              lines({join({kKey0, "Yes", "", "", "", "", "", "", "", "", "", "", "Preferred"}),
                     join({kKey0, "Yes", "Yes", "None", "None", "None", "", "", "", "", "Prohibited", "Prohibited",
                           "Preferred"})}));
}

TEST_F(Files, LongLinesAreReadAndRewrittenWhole)
{
    // Names of 223 characters and CHAP names of 255 make a legitimate line
    // longer than 1024 bytes; a user's long secrets make it longer still.
    const std::string name(223, 'n'), chap_i(255, 'i'), chap_t(255, 't');
    HmNode *t = Target(lhba_[0], name.c_str(), {{"10.0.0.1", "3260"}});
    const std::string line = join({kKey0, name, "10.0.0.1", "3260", "", std::string(223, 'a'), "Yes", "No",
                                   "CRC32C", "None", "Mutual CHAP", chap_i, "0x" + std::string(253, 'f'), chap_t,
                                   std::string(255, 's'), "Static", "Required", "Prohibited", "Prohibited",
                                   "True"});
    // Makes sure the built line is longer than 1536 bytes, well past the 1024 named above.
    ASSERT_GT(line.size(), 1536u);
    write_file(ORSA_SAVETGT_FILE, line + "\n");
    HmNode *opts = Options(t, "TargetLoginOptions"), *auth = Auth(t, "TargetLoginOptions");
    // Reading fills the groups from fields lying beyond the first 1024 bytes of the line.
    ASSERT_EQ(ORSA_get_target_loginoptions(t, opts, auth), 0u);
    EXPECT_EQ(Cached(auth, "InitiatorCHAPName"), chap_i);
    EXPECT_EQ(Cached(auth, "TargetCHAPName"), chap_t);
    EXPECT_EQ(Cached(auth, "TargetSecret"), std::string(255, 's'));
    EXPECT_EQ(Cached(auth, "CHAPParam"), "Required");
    EXPECT_EQ(Cached(opts, "ImmediateData"), "No");
    ASSERT_EQ(ORSA_set_target_loginoptions(t, opts, auth, "DataDigest", "CRC32C"), 0u);
    std::string want = line;
    // The 13 characters ",CRC32C,None," are the two digest fields; only DataDigest changes, and
    // the rest of the long line must come back byte for byte.
    want.replace(want.find(",CRC32C,None,"), 13, ",CRC32C,CRC32C,");
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), want + "\n");
}

TEST_F(Files, SyncDeletesTargetsAndPortalsWithoutALine)
{
    struct Case {
        const char *what;
        std::string file;
        bool a_kept, a_portal1_kept, b_kept;
    } cases[] = {
        {"lines of a and of another name", lines({tgt_line(kKey0, "iqn.ab", "10.0.0.2", "3260"),
                                                  tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260")}),
         true, false, false},
        {"a name that only begins another's", lines({tgt_line(kKey0, "iqn.ab", "10.0.0.1", "3260")}), false, false,
         false},
        {"a port that only begins another's", lines({tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260"),
                                                     tgt_line(kKey0, "iqn.a", "10.0.0.2", "32600"),
                                                     tgt_line(kKey0, "iqn.b", "10.0.0.3", "3260", "4")}),
         true, false, true},
        {"another logical HBA's lines", lines({tgt_line(kKey1, "iqn.a", "10.0.0.1", "3260")}), false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh targets each round, since the previous round's sync or cleanup deleted them.
        HmNode *a = Target(lhba_[0], "iqn.a", {{"10.0.0.1", "3260"}, {"10.0.0.2", "3260"}});
        HmNode *b = Target(lhba_[0], "iqn.b", {{"10.0.0.3", "3260"}});
        // Instance numbers, not pointers, find the targets afterwards, because a deleted node's
        // pointer cannot be used.
        int a_number = hm_instance_number(a), b_number = hm_instance_number(b);
        write_file(ORSA_SAVETGT_FILE, c.file);
        ASSERT_EQ(ORSA_sync_targets_with_file(lhba_[0]), 0u);
        HmNode *a_now = nullptr, *b_now = nullptr;
        for (HmNode *x = get_first_instance(lhba_[0], "Target"); x != nullptr; x = hm_next_instance(x)) {
            if (hm_instance_number(x) == a_number)
                a_now = x;
            if (hm_instance_number(x) == b_number)
                b_now = x;
        }
        EXPECT_EQ(a_now != nullptr, c.a_kept);
        EXPECT_EQ(b_now != nullptr, c.b_kept);
        if (a_now != nullptr) {
            HmNode *p0 = get_first_instance(a_now, "TargetPortal");
            ASSERT_NE(p0, nullptr);
            EXPECT_EQ(Cached(p0, "TargetIPAddress"), "10.0.0.1");
            EXPECT_EQ(hm_next_instance(p0) != nullptr, c.a_portal1_kept);
        }
        // Delete every remaining target, taking the next pointer before the delete.
        for (HmNode *x = get_first_instance(lhba_[0], "Target"); x != nullptr;) {
            HmNode *next = hm_next_instance(x);
            ASSERT_EQ(delete_node(x), 0u);
            x = next;
        }
    }
    // No file: nothing to compare with, nothing deleted.
    unlink(ORSA_SAVETGT_FILE);
    HmNode *a = Target(lhba_[0], "iqn.a", {{"10.0.0.1", "3260"}});
    // Returns 0 and leaves a as the first target.
    EXPECT_EQ(ORSA_sync_targets_with_file(lhba_[0]), 0u);
    EXPECT_EQ(get_first_instance(lhba_[0], "Target"), a);
}

TEST_F(Files, SendTargetPortalSync)
{
    // The third line is the first key in lower case, which still matches.
    write_file(ORSA_SAVESTP_FILE, lines({stp_line(kKey0, "10.0.0.9", "32600"), stp_line(kKey1, "10.0.0.8", "3260"),
                                         stp_line("kalderstone0,iscsiphysicalhba0,logicalhba0", "10.0.0.7", "3260")}));
    HmNode *d = G(lhba_[0], "Discovery");
    struct Case {
        int phba;
        const char *ip, *port;
        u32 want;
    } cases[] = {
        {0, "10.0.0.9", "32600", 0}, {0, "10.0.0.9", "3260", 1}, {0, "10.0.0.8", "3260", 1},
        {1, "10.0.0.8", "3260", 0},  {0, "10.0.0.7", "3260", 0}, {0, "10.0.0.7", "326", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + ":" + c.port);
        // 0 when the file has a line for the portal under the chosen port's key, 1 otherwise; the
        // last two rows show the key ignores case while the port must match whole.
        EXPECT_EQ(ORSA_sync_stp_with_file(ks_, phba_[c.phba], d, d, c.ip, c.port), c.want);
    }
    // A null first node is refused with 1, even for a portal the file holds.
    EXPECT_EQ(ORSA_sync_stp_with_file(ks_, phba_[0], nullptr, d, "10.0.0.9", "32600"), 1u);
    unlink(ORSA_SAVESTP_FILE);
    // Without the file every portal gets 1.
    EXPECT_EQ(ORSA_sync_stp_with_file(ks_, phba_[0], d, d, "10.0.0.9", "32600"), 1u);
}

TEST(IscsiDataFromFile, KeysAreWholeFieldsWithoutRegardToCase)
{
    struct Case {
        const char *line;
        std::vector<std::string> keys;
        u32 nfields;
        u32 want;
        std::vector<std::string> fields;  // after the call ("?" = left as it was)
    } cases[] = {
        {"Kalderstone0,iSCSIPhysicalHBA0,LogicalHBA0,iqn.a,x\n", {"kalderstone0", "ISCSIPHYSICALHBA0", "LogicalHBA0"},
         5, 0, {"Kalderstone0", "iSCSIPhysicalHBA0", "LogicalHBA0", "iqn.a", "x"}},
        {"K,P,L,iqn.ab,x", {"K", "P", "L", "iqn.a"}, 5, 1, {"K", "P", "L", "iqn.ab", "?"}},
        {"K,P,L,iqn.a", {"K", "P", "L", "iqn.a"}, 6, 0, {"K", "P", "L", "iqn.a", "?", "?"}},
        {"K,P", {"K", "P", "L"}, 3, 1, {"K", "P", "?"}},
        {"K,P,L,,y", {"K", "P", "L", ""}, 5, 0, {"K", "P", "L", "", "y"}},
        {"", {}, 2, 0, {"", "?"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Unused key slots stay empty; the call sees only the count it is given.
        char keys[8][ORSA_FILE_FIELD_SIZE] = {};
        for (size_t i = 0; i < c.keys.size(); i++)
            snprintf(keys[i], sizeof keys[i], "%s", c.keys[i].c_str());
        char fields[8][ORSA_FILE_FIELD_SIZE];
        // Every output starts as "?" so the cases can tell which fields the call wrote.
        for (auto &f : fields)
            strcpy(f, "?");
        // 0 when each of the first nkeys fields equals its key ignoring case, 1 at the first that
        // differs, leaving later fields untouched; e.g. "iqn.ab" against "iqn.a" fills four fields
        // and returns 1, and a line shorter than nfields leaves the rest as they were.
        EXPECT_EQ(ORSA_get_iscsi_data_from_file(c.line, keys, fields, c.nfields, (u32)c.keys.size()), c.want);
        for (size_t i = 0; i < c.fields.size(); i++)
            EXPECT_EQ(std::string(fields[i]), c.fields[i]) << "field " << i;
    }
    char fields[2][ORSA_FILE_FIELD_SIZE];
    std::string long_field = "K," + std::string(400, 'x');
    // With no keys the call matches, and the 400-character second field comes back cut to 255
    // characters.
    EXPECT_EQ(ORSA_get_iscsi_data_from_file(long_field.c_str(), nullptr, fields, 2, 0), 0u);
    EXPECT_EQ(strlen(fields[1]), 255u);
}

// An append racing a rewrite of the same file, each in its own process,
// many rounds: every appended line and every rewrite survive.
TEST_F(Files, AppendsAndRewritesOfTwoProcessesLoseNothing)
{
    HmNode *t = Target(lhba_[0], "iqn.a", {{"10.0.0.1", "3260"}});
    HmNode *opts = Options(t, "TargetLoginOptions"), *auth = Auth(t, "TargetLoginOptions");
    write_file(ORSA_SAVETGT_FILE, lines({tgt_line(kKey0, "iqn.a", "10.0.0.1", "3260")}));
    const int rounds = 300;
    pid_t child = testroot::forkChild("appender");
    ASSERT_GE(child, 0);
    // The child appends qualifiers 1 to 300 while the parent rewrites the secret 300 times, both
    // on savetgt.txt at once.
    if (child == 0) {
        int failed = 0;
        for (int q = 1; q <= rounds; q++)
            failed += ORSA_update_tgt_entry(lhba_[0], t, "10.0.0.1", "3260", (u16)q, "True") != 0;
        _exit(failed == 0 ? 0 : 1);
    }
    int failed = 0;
    for (int i = 0; i < rounds; i++) {
        char secret[32];
        snprintf(secret, sizeof secret, "secret%04d", i);
        // Each rewrite stores a numbered secret, so the final one, secret0299, shows whether the
        // last rewrite stands.
        failed += ORSA_set_target_loginoptions(t, opts, auth, "TargetSecret", secret) != 0;
    }
    int status = 0;
    ASSERT_EQ(testroot::waitChild(child, &status, "appender"), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an append failed";
    EXPECT_EQ(failed, 0) << "a rewrite failed";

    std::stringstream in(read_file(ORSA_SAVETGT_FILE));
    // One slot per qualifier with index 0 unused, so seen[q] counts the lines for q.
    std::vector<int> seen(rounds + 1, 0);
    int unqualified = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ',');)
            f.push_back(x);
        // Each line must keep 22 fields; a line merged from two writers would have a different
        // count of commas.
        ASSERT_EQ(std::count(line.begin(), line.end(), ','), 21) << line;
        // Field 6 is the qualifier, empty only on the original line, whose field 16 holds the
        // secret.
        if (f[6].empty()) {
            unqualified++;
            EXPECT_EQ(f[16], "secret0299") << "the last rewrite stands";
        } else {
            int q = atoi(f[6].c_str());
            ASSERT_GE(q, 1);
            ASSERT_LE(q, rounds);
            seen[q]++;
        }
    }
    // One unqualified line and each qualifier exactly once mean no append was lost and none was
    // doubled by a rewrite.
    EXPECT_EQ(unqualified, 1);
    for (int q = 1; q <= rounds; q++)
        EXPECT_EQ(seen[q], 1) << "qualifier " << q;
    EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE));
}

}  // namespace
