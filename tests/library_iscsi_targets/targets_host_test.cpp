// Targets, logins, sessions, LUNs, logout and boot sessions end to end: the
// library's actions over the emulated adapter, whose firmware logs in for
// real (libiscsi) to tgtd in the test root. What the real target cannot do
// (refusals in a given order, state bits, malformed replies) is scripted
// through the firmware's knobs or a rewrite of its replies.
#include <string>
#include <vector>

#include "targets_fixture.h"

namespace {

// The initiator answers the target with its account (the tree's
// TargetCHAPName and TargetSecret); under mutual CHAP the target answers with
// its own (the tree's InitiatorCHAPName and InitiatorSecret).
const char *kIniUser = "kd-initiator";
// The secret tgtd holds for kIniUser; the retry test swaps in a wrong one when it needs CHAP to be
// refused.
const char *kIniSecret = "inisecret1234";
// Bound on a target with bindAccount's third argument set, which happens only in the cases that
// expect mutual CHAP.
const char *kTgtUser = "kd-target";
const char *kTgtSecret = "tgtsecret5678";

// AddTarget on a served target with two LUNs is checked all the way through: the portal, one flash
// entry, one savetgt.txt line, the open session with its connection, and the LUNs a later refresh
// reads.
TEST_F(TargetsHost, AddTargetWritesItsLinesAndEndsWithASessionAndLuns)
{
    // The target id is not used further; serve is called for its two LUNs.
    int tid = serve(kIqn, 2);
    HmNode *l = lhba(kVsk);
    ASSERT_NE(l, nullptr);
    // Cleared so that count(6, 27) sees only what AddTarget sends.
    host_->clearLog();
    ASSERT_EQ(run(l, "AddTarget", {kIqn, kTgtIp}), 0u) << last_text();
    HmNode *t = target(kVsk);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(cached(first(t, "TargetPortal"), "TargetPortNumber"), "3260");
    EXPECT_EQ(cached(first(t, "TargetPortal"), "PortalGroupTag"), "0");
    EXPECT_EQ(count(6, 27), 1u) << "one persistent entry";
    EXPECT_EQ(entries(kVsk), 1u);
    const std::string lines = file(ORSA_SAVETGT_FILE);
    // The line holds the name, the address and the port in that order, followed by an empty field.
    EXPECT_NE(lines.find(std::string(",") + kIqn + "," + kTgtIp + ",3260,,"), std::string::npos) << lines;
    EXPECT_EQ(persistentLines(), 1) << lines;

    HmNode *s = first(t, "Session");
    ASSERT_NE(s, nullptr) << "AddTarget ends with the adapter's persistent login";
    EXPECT_EQ(get(s, "SessionStatus"), "Open");
    EXPECT_EQ(get(s, "Persistent"), "True");
    HmNode *c = first(s, "Connection");
    EXPECT_EQ(get(c, "DestinationIPAddress"), kTgtIp);
    EXPECT_EQ(get(c, "DestinationPortNumber"), "3260");
    // This is the address SetUp gave the Veskarn's port of function 1.
    EXPECT_EQ(get(c, "SourceIPAddress"), "192.0.2.10");
    EXPECT_EQ(get(c, "Status"), "Logged-in");
    ASSERT_EQ(sessions(kVsk).size(), 1u);

    // The target's refresh reads its LUNs through the session.
    ASSERT_EQ(ORSA_refresh_group(t->tag), 0u);
    ASSERT_EQ(instances(t, "LUN"), 3) << "the target's controller (LUN 0) and its two disks";
    EXPECT_EQ(get(lunNumbered(t, 0), "LUNType"), "0xc");
    for (int n = 1; n <= 2; n++) {
        SCOPED_TRACE(n);
        HmNode *lun = lunNumbered(t, n);
        ASSERT_NE(lun, nullptr);
        // The vendor field comes back padded with spaces to eight characters, as the inquiry data
        // holds it.
        EXPECT_EQ(get(lun, "DeviceVendorName"), "KDEMU   ");
        // Only the first five characters are compared, because the model field is padded as well.
        EXPECT_EQ(get(lun, "DeviceModelNumber").substr(0, 5), "DISK" + std::to_string(n));
        // tgtd right-aligns the serial number in its page; it is shown as the page holds it.
        const std::string serial = get(lun, "LUNSerialNumber");
        EXPECT_EQ(serial.substr(serial.find_first_not_of(' ')), "EMUSN000" + std::to_string(n)) << serial;
        EXPECT_EQ(get(lun, "LUNType"), "0x0");
        EXPECT_EQ(get(lun, "BlockSize"), "512");
        // serve's default of 4096 blocks of 512 bytes is 2097152 bytes, which is shown as 2.00 MB.
        EXPECT_EQ(get(lun, "LUNSize"), "2.00 MB");
    }
    (void)tid;
}

// Each case logs in to a target of its own, so the name match at the end picks out only that
// case's firmware session even though earlier sessions stay open.
TEST_F(TargetsHost, LoginWithEachAuthenticationGivesAnOpenSessionWithItsConnection)
{
    // Both accounts exist on tgtd for the whole test. Each case binds only the ones it needs, and
    // no case binds either account when it uses no CHAP.
    ASSERT_TRUE(tgt_.addAccount(kIniUser, kIniSecret));
    ASSERT_TRUE(tgt_.addAccount(kTgtUser, kTgtSecret));
    struct Case {
        const char *what;
        const char *iqn;
        const char *method; // nullptr: none
        bool mutual_on_target;
        bool header_digest;
    } cases[] = {
        {"no CHAP", "iqn.2026-01.emu.tgt:none", nullptr, false, false},
        {"one-way CHAP", "iqn.2026-01.emu.tgt:oneway", "One-Way CHAP", false, false},
        {"mutual CHAP", "iqn.2026-01.emu.tgt:mutual", "Mutual CHAP", true, false},
        {"header digest", "iqn.2026-01.emu.tgt:digest", nullptr, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int tid = serve(c.iqn);
        if (c.method != nullptr) {
            ASSERT_TRUE(tgt_.bindAccount(tid, kIniUser));
            if (c.mutual_on_target) {
                ASSERT_TRUE(tgt_.bindAccount(tid, kTgtUser, true));
            }
        }
        HmNode *t = restoreTarget(kVsk, c.iqn);
        ASSERT_NE(t, nullptr);
        if (c.method != nullptr) {
            // All five CHAP options are set even for one-way CHAP. Whether the firmware session
            // ends up with mutual_chap is compared against the target's binding, not against these
            // options.
            option(t, "AuthenticationMethod", c.method);
            option(t, "TargetCHAPName", kIniUser);
            option(t, "TargetSecret", kIniSecret);
            option(t, "InitiatorCHAPName", kTgtUser);
            option(t, "InitiatorSecret", kTgtSecret);
            option(t, "CHAPParam", "Required");
        }
        if (c.header_digest) {
            option(t, "HeaderDigest", "CRC32C");
            // A Preferred header digest offered to a target that accepts it should come back as
            // CRC32C in the negotiated options.
            option(t, "HeaderParam", "Preferred");
        }
        ASSERT_EQ(run(t, "Login"), 0u) << last_text();
        HmNode *s = first(t, "Session");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(get(s, "SessionStatus"), "Open");
        EXPECT_EQ(get(s, "Persistent"), "True");
        HmNode *conn = first(s, "Connection");
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(get(conn, "DestinationIPAddress"), kTgtIp);
        EXPECT_EQ(get(conn, "Status"), "Logged-in");
        HmNode *negotiated = group(conn, "ConnectionNegotiatedLoginOptions");
        EXPECT_EQ(cached(negotiated, "AuthenticationMethod"), c.method != nullptr ? c.method : "None");
        EXPECT_EQ(cached(negotiated, "HeaderDigest"), c.header_digest ? "CRC32C" : "None");
        // One savetgt.txt line with a qualifier for this case's target shows that the login was
        // persistent.
        EXPECT_EQ(persistentLines(c.iqn), 1);
        EXPECT_NE(lunNumbered(t, 1), nullptr) << "the login reads the target's LUNs";
        bool seen = false;
        // The firmware's own session view is searched by target name, because sessions from
        // earlier cases are never logged out in this loop.
        for (const adapter::IscsiSessionView &v : sessions(kVsk))
            if (v.target_name == c.iqn) {
                seen = true;
                EXPECT_EQ(v.chap, c.method != nullptr);
                EXPECT_EQ(v.mutual_chap, c.mutual_on_target);
                EXPECT_EQ(v.header_digest, c.header_digest);
            }
        EXPECT_TRUE(seen);
    }
}

// The attempts the engine made, first one in the highest bits: 4 = data
// digest, 2 = header digest, 1 = CHAP.
uint32_t attempts(std::initializer_list<uint32_t> order)
{
    uint32_t v = 0;
    for (uint32_t a : order)
        v = v << 3 | a;
    return v;
}

// For each mix of CHAP, header and data digest choices, the Login's attempts are checked: the
// attempts it makes, their order, its final status, and whether a session, flash entry and
// savetgt.txt line remain afterwards.
TEST_F(TargetsHost, RetriesRunOverChapAndDigestChoicesInOrder)
{
    // Only kIniUser is added, because no case here expects mutual CHAP.
    ASSERT_TRUE(tgt_.addAccount(kIniUser, kIniSecret));
    struct Case {
        const char *what;
        const char *iqn;
        bool chap_on_target;
        const char *secret;
        const char *chap_param, *header_param, *data_param;
        // These are outcomes queued on the firmware ahead of the Login. As the cases use them,
        // each one answers one attempt in turn, and when the list is empty every attempt reaches
        // tgtd.
        std::vector<adapter::IscsiStatus> scripted;
        u32 status;
        // The expected attempts, packed by attempts() and compared with orsa_login_attempts.
        uint32_t order;
        bool session;
    } cases[] = {
        {"wrong secret, CHAP preferred: on, then off, both refused",
         "iqn.2026-01.emu.tgt:r1",
         true,
         "wrongsecret1234",
         "Preferred",
         "Prohibited",
         "Prohibited",
         {},
         25,
         attempts({1, 0}),
         false},
        {"wrong secret, CHAP required: one attempt",
         "iqn.2026-01.emu.tgt:r2",
         true,
         "wrongsecret1234",
         "Required",
         "Prohibited",
         "Prohibited",
         {},
         25,
         attempts({1}),
         false},
        {"CHAP discouraged: off first, then on with the right secret",
         "iqn.2026-01.emu.tgt:r3",
         true,
         kIniSecret,
         "Discouraged",
         "Prohibited",
         "Prohibited",
         {},
         0,
         attempts({0, 1}),
         true},
        {"everything preferred: seven refusals, the eighth attempt logs in", "iqn.2026-01.emu.tgt:r4", false,
         kIniSecret, "Preferred", "Preferred", "Preferred",
         std::vector<adapter::IscsiStatus>(7, adapter::kIscsiDataDigest), 0, attempts({7, 3, 5, 1, 6, 2, 4, 0}), true},
        {"digest refused on the last choice", "iqn.2026-01.emu.tgt:r5", false, kIniSecret, "Prohibited", "Preferred",
         "Prohibited", std::vector<adapter::IscsiStatus>(2, adapter::kIscsiDataDigest), 243, attempts({2, 0}), false},
        {"target not found ends at once with 237",
         "iqn.2026-01.emu.tgt:r6",
         false,
         kIniSecret,
         "Preferred",
         "Prohibited",
         "Prohibited",
         {adapter::kIscsiTargetNotFound},
         237,
         attempts({1}),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int tid = serve(c.iqn);
        // When an account is bound, tgtd requires CHAP, so the attempts with CHAP off, and those
        // with a wrong secret, are refused by the real target.
        if (c.chap_on_target) {
            ASSERT_TRUE(tgt_.bindAccount(tid, kIniUser));
        }
        HmNode *t = restoreTarget(kVsk, c.iqn);
        ASSERT_NE(t, nullptr);
        option(t, "AuthenticationMethod", "One-Way CHAP");
        option(t, "TargetCHAPName", kIniUser);
        option(t, "TargetSecret", c.secret);
        option(t, "HeaderDigest", "CRC32C");
        option(t, "DataDigest", "CRC32C");
        option(t, "CHAPParam", c.chap_param);
        option(t, "HeaderParam", c.header_param);
        option(t, "DataParam", c.data_param);
        // The outcomes are queued before orsa_login_attempts is reset and before the Login starts,
        // so they answer this Login's first attempts.
        for (const adapter::IscsiStatus &st : c.scripted)
            adapter::queueLoginOutcome(fw(kVsk), 1, st);
        // The counter is reset so that it holds only this Login's attempts. It is printed in octal
        // so that each digit is one attempt.
        orsa_login_attempts = 0;
        const size_t before = entries(kVsk);
        // run gives only 1 or 0; the distinct status of each failure is read through last_code.
        EXPECT_EQ(run(t, "Login"), c.status != 0 ? 1u : 0u);
        EXPECT_EQ(last_code(), c.status) << last_text();
        EXPECT_EQ(orsa_login_attempts, c.order) << std::oct << orsa_login_attempts;
        EXPECT_EQ(first(t, "Session") != nullptr, c.session);
        EXPECT_EQ(entries(kVsk), before + (c.session ? 1 : 0)) << "a failed attempt's persistent entry is removed";
        EXPECT_EQ(persistentLines(c.iqn), c.session ? 1 : 0);
        // Keep the next case's counts apart from this one's sessions.
        if (HmNode *s = first(t, "Session")) {
            EXPECT_EQ(run(t, "Logout"), 0u) << last_text();
            (void)s;
        }
    }
}

// A Logout, and a DeleteTarget run both before and after it: an open session blocks the delete,
// and once the session is gone the same delete removes the target and its line.
TEST_F(TargetsHost, LogoutEndsTheSessionAndDeleteTargetWaitsForIt)
{
    serve();
    HmNode *t = restoreTarget(kVsk);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(run(t, "Login"), 0u) << last_text();
    ASSERT_NE(first(t, "Session"), nullptr);

    // An open session keeps its target: nothing changes.
    const std::string lines = file(ORSA_SAVETGT_FILE);
    host_->clearLog();
    // DeleteTarget of index 0 is refused while the session is open. The checks that follow confirm
    // that the target, the file and the flash entry are all left as they were.
    EXPECT_EQ(run(lhba(kVsk), "DeleteTarget", {"0"}), 1u);
    EXPECT_EQ(last_code(), 34u);
    EXPECT_EQ(target(kVsk), t);
    EXPECT_EQ(file(ORSA_SAVETGT_FILE), lines);
    EXPECT_EQ(count(6, 28), 0u) << "no persistent entry deleted";
    EXPECT_EQ(entries(kVsk), 1u);

    ASSERT_EQ(run(t, "Logout"), 0u) << last_text();
    EXPECT_EQ(first(t, "Session"), nullptr);
    EXPECT_EQ(instances(t, "LUN"), 0);
    EXPECT_TRUE(sessions(kVsk).empty());
    EXPECT_EQ(entries(kVsk), 0u);
    EXPECT_EQ(persistentLines(), 0) << file(ORSA_SAVETGT_FILE);
    // A second Logout, with no session left, fails with its own status.
    EXPECT_EQ(run(t, "Logout"), 1u);
    EXPECT_EQ(last_code(), 174u);

    // With no session left, the same DeleteTarget succeeds, and the name disappears from
    // savetgt.txt.
    EXPECT_EQ(run(lhba(kVsk), "DeleteTarget", {"0"}), 0u) << last_text();
    EXPECT_EQ(target(kVsk), nullptr);
    EXPECT_EQ(file(ORSA_SAVETGT_FILE).find(kIqn), std::string::npos);
}

// Every road that takes a Target away after its session ended gives back
// the records of its Session, Connection and LUN groups: DeleteTarget, the
// target refresh that finds no line for it, and the erase's purge.
TEST_F(TargetsHost, ATargetTakenAwayGivesBackItsSessionConnectionAndLunRecords)
{
    // remove receives the LogicalHBA, the Target and its name; each road uses only the ones it
    // needs.
    struct Road {
        const char *iqn;
        void (*remove)(HmNode *lhba, HmNode *target, const char *iqn);
    } roads[] = {
        {"iqn.2026-01.emu.tgt:gone-delete",
         [](HmNode *l, HmNode *, const char *) { EXPECT_EQ(run(l, "DeleteTarget", {"0"}), 0u) << last_text(); }},
        {"iqn.2026-01.emu.tgt:gone-sync",
         [](HmNode *l, HmNode *, const char *iqn) {
             // The sync road first removes the target's savetgt.txt line, so that the sync finds
             // no line for the Target and drops its group.
             EXPECT_EQ(ORSA_remove_entry_from_file(l, iqn, kTgtIp, "3260", ORSA_NO_QUALIFIER, ORSA_ENTRY_TARGET), 0u);
             EXPECT_EQ(ORSA_sync_targets_with_file(l), 0u);
         }},
        {"iqn.2026-01.emu.tgt:gone-purge",
         [](HmNode *l, HmNode *, const char *) { EXPECT_EQ(purge_nodes_within(l, "Target"), 0u); }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.iqn);
        serve(road.iqn, 2);
        // orsa_counter is read before the target's groups exist, so it must come back to this
        // value once every record of those groups has been given back.
        const i32 before = orsa_counter;
        HmNode *t = restoreTarget(kVsk, road.iqn);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(run(t, "Login"), 0u) << last_text();
        ASSERT_NE(first(first(t, "Session"), "Connection"), nullptr);
        ASSERT_EQ(instances(t, "LUN"), 3); // the controller and the two disks
        uint32_t handle = 0;
        for (const adapter::IscsiSessionView &v : sessions(kVsk))
            if (v.target_name == road.iqn)
                handle = v.handle;
        ASSERT_NE(handle, 0u);
        // Closing the firmware session and then refreshing leaves a Closed Session in the tree, so
        // each road takes away a target whose session has already ended.
        adapter::setSessionState(fw(kVsk), handle, adapter::kSessClosed);
        ASSERT_EQ(ORSA_refresh_group(t->tag), 0u) << last_text();
        ASSERT_EQ(get(first(t, "Session"), "SessionStatus"), "Closed");

        road.remove(lhba(kVsk), t, road.iqn);
        EXPECT_EQ(target(kVsk, road.iqn), nullptr);
        EXPECT_EQ(orsa_counter, before) << "live blocks left behind by the target";
    }
}

TEST_F(TargetsHost, ScsiWriteZeroesBlocksOfTheLunAndRefusesLongWrites)
{
    int tid = serve();
    HmNode *t = restoreTarget(kVsk);
    ASSERT_EQ(run(t, "Login"), 0u) << last_text();
    HmNode *lun = lunNumbered(t, 1);
    ASSERT_NE(lun, nullptr);
    // Before any write, the first byte holds the served pattern, so zeroed bytes stand out against
    // it.
    ASSERT_EQ(tgt_.lunBytes(tid, 1, 0, 1)[0], 0xA5);

    host_->clearLog();
    // 128 blocks starting at block 2 is refused with status 7, and the log shows that no write
    // request went out.
    EXPECT_EQ(run(lun, "SCSIWrite", {"2", "128"}), 1u);
    EXPECT_EQ(last_code(), 7u);
    EXPECT_EQ(count(6, 59), 0u) << "refused before anything is sent";

    // Three blocks starting at block 2 zero bytes 1024 to 2559. The loop checks that blocks 0, 1
    // and 5 still hold the pattern.
    EXPECT_EQ(run(lun, "SCSIWrite", {"2", "3"}), 0u) << last_text();
    std::vector<uint8_t> bytes = tgt_.lunBytes(tid, 1, 0, 6 * 512);
    ASSERT_EQ(bytes.size(), 6u * 512);
    for (size_t i = 0; i < bytes.size(); i++) {
        bool written = i >= 2 * 512 && i < 5 * 512;
        ASSERT_EQ(bytes[i], written ? 0 : 0xA5) << i;
    }
    // An inquiry after the write shows that the session still answers.
    EXPECT_EQ(run(lun, "StdInquiry"), 0u) << last_text();
}

TEST_F(TargetsHost, AnEmulatedRebootLogsInThePersistentTargetAgain)
{
    serve();
    ASSERT_EQ(run(lhba(kVsk), "AddTarget", {kIqn, kTgtIp}), 0u) << last_text();
    ASSERT_EQ(sessions(kVsk).size(), 1u);
    // The handle from before the reboot; the session after the reboot must carry a different one.
    const uint32_t before = sessions(kVsk)[0].handle;
    host_->rebootAdapter(kVsk);
    std::vector<adapter::IscsiSessionView> after = sessions(kVsk);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].handle, before) << "a new session";
    // The new session is open and is not flagged as not persistent, which means it was made from
    // the persistent entry that AddTarget left.
    EXPECT_EQ(after[0].state & adapter::kSessOpen, adapter::kSessOpen);
    EXPECT_EQ(after[0].flags & adapter::kSessFlagNotPersistent, 0u);
    // The tree learns it from the target's refreshes: the first drops the
    // group whose session the adapter no longer has (its record cannot be
    // read, which also ends that refresh's session walk), the next one
    // makes the group of the new session.
    HmNode *t = target(kVsk);
    ASSERT_EQ(ORSA_refresh_group(t->tag), 0u);
    EXPECT_EQ(instances(t, "Session"), 0);
    ASSERT_EQ(ORSA_refresh_group(t->tag), 0u);
    ASSERT_EQ(instances(t, "Session"), 1);
    EXPECT_EQ(get(first(t, "Session"), "SessionStatus"), "Open");
}

TEST_F(TargetsHost, AddTargetRefusesNamesThatWouldBreakItsLine)
{
    // A comma would split the comma-separated savetgt.txt line, as persistentLines splits it. A
    // name with a comma or a tab is refused with status 6 before any Target, flash entry or line
    // is made.
    for (const char *name : {"iqn.2026-01.emu.tgt:a,b", "iqn.2026-01.emu.tgt:a\tb"}) {
        host_->clearLog();
        EXPECT_EQ(run(lhba(kVsk), "AddTarget", {name, kTgtIp}), 1u) << name;
        EXPECT_EQ(last_code(), 6u);
        EXPECT_EQ(instances(lhba(kVsk), "Target"), 0);
        EXPECT_EQ(count(6, 27), 0u);
        EXPECT_EQ(file(ORSA_SAVETGT_FILE), "");
    }
}

// On each adapter, setting the boot flag on a mutual-CHAP session is checked: what is written,
// that the port's IP changes are refused, and that Logout is refused until the flag is cleared
// again.
TEST_F(TargetsHost, BootSessionsPerGeneration)
{
    ASSERT_TRUE(tgt_.addAccount(kIniUser, kIniSecret));
    ASSERT_TRUE(tgt_.addAccount(kTgtUser, kTgtSecret));
    int tid = serve();
    ASSERT_TRUE(tgt_.bindAccount(tid, kIniUser));
    ASSERT_TRUE(tgt_.bindAccount(tid, kTgtUser, true));
    struct Case {
        const char *what;
        size_t adapter;
        size_t object_writes; // flash object writes of the set to "True"
    } cases[] = {
        {"KS3: the boot flag only", kKs3, 0},
        {"Veskarn: also region 3 and, with mutual CHAP, region 2", kVsk, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HmNode *t = restoreTarget(c.adapter);
        ASSERT_NE(t, nullptr);
        option(t, "AuthenticationMethod", "Mutual CHAP");
        option(t, "TargetCHAPName", kIniUser);
        option(t, "TargetSecret", kIniSecret);
        option(t, "InitiatorCHAPName", kTgtUser);
        option(t, "InitiatorSecret", kTgtSecret);
        option(t, "CHAPParam", "Required");
        ASSERT_EQ(run(t, "Login"), 0u) << last_text();
        HmNode *s = first(t, "Session");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(get(s, "iSCSIBoot"), "False");

        host_->clearLog();
        EXPECT_EQ(set(s, "iSCSIBoot", "False"), 0u) << "the current value: nothing sent";
        EXPECT_EQ(count(6, 53), 0u);
        EXPECT_EQ(set(s, "iSCSIBoot", "True"), 0u) << last_text();
        EXPECT_EQ(count(6, 53), 1u);
        EXPECT_EQ(count(1, 172), c.object_writes);
        EXPECT_EQ(get(s, "iSCSIBoot"), "True") << "the adapter's flag";
        if (c.adapter == kVsk) {
            Where w = where(s);
            uint8_t *region = ORSA_read_iscsi_region(w.port, w.domain, w.phba, 3);
            ASSERT_NE(region, nullptr);
            int boot_entries = 0;
            const uint32_t area = orsa_region_length(region);
            // The entries of region 3 start after its 16-byte header. Each entry has a type byte
            // and a two-byte little-endian length, and the next entry starts length + 3 bytes
            // further on.
            for (uint32_t at = 0; at + 3 <= area;) {
                uint32_t length = region[16 + at + 1] | region[16 + at + 2] << 8;
                if (region[16 + at] == 3) {
                    boot_entries++;
                    EXPECT_EQ(region[16 + at + 16], 2) << "mutual CHAP";
                    // The target name is compared at 31 bytes into the entry.
                    EXPECT_EQ(std::string(reinterpret_cast<char *>(region) + 16 + at + 27 + 4, strlen(kIqn)), kIqn);
                }
                at += length + 3;
            }
            orsa_dfree(region);
            EXPECT_EQ(boot_entries, 1);
        }
        // Every IP change of that port is refused while the boot session lives.
        host_->clearLog();
        // Both changes are refused before any request is sent, which the zero counts for 2/21 and
        // 2/17 confirm.
        EXPECT_EQ(run(tcpip(c.adapter, 1), "ConfigureIPAddress", {"192.0.2.20", "255.255.255.0"}), 1u);
        EXPECT_EQ(last_code(), 44u);
        EXPECT_EQ(run(tcpip(c.adapter, 1), "DHCPEnable"), 1u);
        EXPECT_EQ(last_code(), 44u);
        EXPECT_EQ(count(2, 21), 0u);
        EXPECT_EQ(count(2, 17), 0u);
        // An open boot session is not logged out.
        EXPECT_EQ(run(t, "Logout"), 1u);
        EXPECT_EQ(last_code(), 126u);
        // Clearing the boot flag lets the same Logout succeed, so no session of this case stays
        // open.
        EXPECT_EQ(set(s, "iSCSIBoot", "False"), 0u) << last_text();
        EXPECT_EQ(run(t, "Logout"), 0u) << last_text();
    }
}

TEST_F(TargetsHost, BootLoginsAndBootTargetsWriteTheBootRegionOnVeskarnOnly)
{
    struct Case {
        const char *what;
        size_t adapter;
        bool add_target; // AddTarget with BootTarget, else Login with it
        int entries;     // boot entries in region 3 afterwards; -1: no region written
    } cases[] = {
        {"Login, Veskarn", kVsk, false, 1},
        {"Login, KS3", kKs3, false, -1},
        {"AddTarget, Veskarn", kVsk, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The name combines the road and the adapter, so no case logs in to a target that an
        // earlier case served.
        const std::string iqn =
            std::string("iqn.2026-01.emu.tgt:boot") + (c.add_target ? "a" : "l") + std::to_string(c.adapter);
        serve(iqn.c_str());
        host_->clearLog();
        HmNode *t = nullptr;
        if (c.add_target) {
            // AddTarget gets "-" as its third argument and True as its fourth, which the Case
            // field names BootTarget.
            ASSERT_EQ(run(lhba(c.adapter), "AddTarget", {iqn, kTgtIp, "-", "True"}), 0u) << last_text();
            t = target(c.adapter, iqn.c_str());
        } else {
            t = restoreTarget(c.adapter, iqn.c_str());
            // Login gets "-" for its first four arguments and True for its fifth, which is the
            // BootTarget choice.
            ASSERT_EQ(run(t, "Login", {"-", "-", "-", "-", "True"}), 0u) << last_text();
        }
        ASSERT_NE(first(t, "Session"), nullptr);
        if (c.entries < 0) {
            EXPECT_EQ(count(1, 172), 0u) << "no flash region is written";
        } else {
            // bootEntries walks region 3 of the target's port in the same way as the boot-session
            // test, counting only the type-3 entries.
            EXPECT_EQ(bootEntries(t), c.entries);
        }
    }
}

} // namespace
