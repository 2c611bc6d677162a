// iSCSI statistics end to end: the LogicalHBA's iSCSIStatistics and a
// Session's iSCSISessionStatistics read over the emulated adapter, whose
// counters move with real logins to tgtd and real refusals. What a real
// target cannot produce (many sessions, failure codes, malformed replies)
// comes from scripted sessions, the firmware's knobs or a reply rewrite.
#include <string>
#include <vector>

#include "iscsi/fw_iscsi_stats.h"
#include "iscsi/iscsi_stats.h"
#include "targets_fixture.h"

namespace {

class StatsHost : public TargetsHost {
protected:
    HmNode *stats(size_t a = kVsk) { return group(lhba(a), "iSCSIStatistics"); }
    static HmNode *sessionStats(HmNode *session) { return group(session, "iSCSISessionStatistics"); }

    // A session the firmware holds without a target behind it.
    uint32_t scripted(const char *iqn, uint16_t qualifier)
    {
        target_params record = {};
        snprintf(record.target_name, sizeof record.target_name, "%s", iqn);
        EXPECT_EQ(orsa_target_address(kTgtIp, &record.address_kind, record.address), 0u);
        record.port = 3260;
        record.isid_qualifier = qualifier;
        snprintf(record.initiator_name, sizeof record.initiator_name, "%s", "iqn.2026-01.emu.init:stats");
        const uint8_t *raw = reinterpret_cast<const uint8_t *>(&record);
        return adapter::addScriptedSession(fw(kVsk), 1, std::vector<uint8_t>(raw, raw + sizeof record), {});
    }
    // The Session group of a firmware session under a target, as the login
    // code makes it (no LUN scan, no other session touched).
    static HmNode *sessionFor(HmNode *t, uint32_t handle)
    {
        return setup_session(t, where(t).port, handle, "True", nullptr, nullptr, nullptr, "1");
    }
    // Handle counts of the session-attribute requests since the log was cleared.
    std::vector<uint32_t> batches() const
    {
        std::vector<uint32_t> out;
        for (const std::vector<u8> &p : sent(6, 48)) {
            EXPECT_EQ(rd32(p, 0), 0xA1B2C3D4u);
            out.push_back(rd32(p, 4));
        }
        return out;
    }
};

// The session-attribute read asks for the active sessions in batches of at
// most 50, in list order, until a reply holds the Session's own record.
TEST_F(StatsHost, SessionAttributesAreAskedInBatchesUntilTheSessionIsFound)
{
    HmNode *t = restoreTarget(kVsk, "iqn.2026-01.emu.tgt:many");
    ASSERT_NE(t, nullptr);
    std::vector<uint32_t> handles;
    for (uint16_t q = 1; q <= adapter::kMaxSessionsPerFunction; q++)
        handles.push_back(scripted("iqn.2026-01.emu.tgt:many", q));
    ASSERT_EQ(handles.back(), handles.front() + adapter::kMaxSessionsPerFunction - 1) << "64 scripted sessions";
    const uint32_t own = handles.back();
    HmNode *s = sessionFor(t, own);
    ASSERT_NE(s, nullptr);
    adapter::setSessionAlias(fw(kVsk), own, "many-alias");

    // The list the adapter answers: its own 64, or 120 entries (the last one
    // the Session's) made by a rewrite of the active-session list.
    std::vector<uint32_t> listed120;
    for (size_t i = 0; listed120.size() < 119; i++)
        listed120.push_back(handles[i % (handles.size() - 1)]);
    listed120.push_back(own);
    struct Case {
        const char *what;
        const std::vector<uint32_t> *listed; // null: the firmware's own list
        std::vector<uint32_t> batches;
    } cases[] = {
        {"64 sessions, the Session last", nullptr, {50, 14}},
        {"120 listed, the Session last", &listed120, {50, 50, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.listed != nullptr) {
            const std::vector<uint32_t> list = *c.listed;
            host_->setReplyRewrite([list](uint8_t *reply, size_t size) {
                if (size < 16 + 12 || reply[0] != 29 || reply[1] != 6)
                    return;
                const uint32_t needed = 8 + 4 * (uint32_t)list.size();
                if (size == 16 + 12) { // the size query: the list's length
                    memcpy(reply + 12, &needed, 4);
                    return;
                }
                if (size < 16 + needed)
                    return;
                const uint32_t n = (uint32_t)list.size();
                memcpy(reply + 16, &n, 4);
                memcpy(reply + 16 + 8, list.data(), 4 * list.size());
            });
        }
        host_->clearLog();
        EXPECT_EQ(get(sessionStats(s), "SessionTargetAlias"), "many-alias") << last_text();
        EXPECT_EQ(batches(), c.batches);
        const std::vector<std::vector<u8>> asked = sent(6, 48);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(rd32(asked.back(), 8 + 4 * (c.batches.back() - 1)), own) << "the Session's handle comes last";
        EXPECT_EQ(cached(sessionStats(s), "SessionDirection"), "2");
        EXPECT_EQ(cached(sessionStats(s), "CmdPdus"), "0");
        host_->setReplyRewrite({});
    }
    // The Target's alias is its first Session's.
    EXPECT_EQ(get(t, "TargetAlias"), "many-alias");
}

// A Session the adapter holds no statistics for: a closed session answers
// the adapter's closed-state status, and nothing is written.
TEST_F(StatsHost, AClosedSessionFailsWithItsStatusAndKeepsItsValues)
{
    HmNode *t = restoreTarget(kVsk, "iqn.2026-01.emu.tgt:closing");
    ASSERT_NE(t, nullptr);
    const uint32_t h = scripted("iqn.2026-01.emu.tgt:closing", 7);
    ASSERT_NE(h, 0u);
    HmNode *s = sessionFor(t, h);
    ASSERT_NE(s, nullptr);
    adapter::setSessionAlias(fw(kVsk), h, "closing-alias");
    EXPECT_EQ(get(sessionStats(s), "SessionDirection"), "2");

    adapter::setSessionState(fw(kVsk), h, adapter::kSessClosed);
    adapter::setSessionAlias(fw(kVsk), h, "other-alias");
    u32 rc = 0;
    EXPECT_EQ(get(sessionStats(s), "SessionTargetAlias", &rc), "closing-alias");
    EXPECT_EQ(rc, 35u);
    EXPECT_EQ(last_code(), 35u);
    EXPECT_EQ(last_text(), "Failed to get session related info, because session is in closed state.");
    // The Target still answers, with the alias read last.
    EXPECT_EQ(get(t, "TargetAlias", &rc), "closing-alias");
    EXPECT_EQ(rc, 0u);
}

// The failure-type codes: each known code gives its text; an unknown one
// leaves the text as it was while the table's other properties refresh.
TEST_F(StatsHost, FailureTypeCodesGiveTheirTextsAndUnknownCodesLeaveThem)
{
    struct Case {
        const char *property; // the type's property
        uint8_t opcode;
        size_t type_at;      // the code's offset in the reply
        const char *counter; // another property of the table
        size_t counter_at;
        std::vector<const char *> texts;
        std::vector<uint32_t> unknown;
    } cases[] = {
        {"LastSessionFailureType",
         46,
         16,
         "SessionFormatErrors",
         252,
         {"OtherErrors", "DigestErrors", "ConnectionTimeoutErrors", "FormatErrors"},
         {4, 9, 0xFFFFFFFF}},
        {"LastFailureType",
         47,
         232,
         "LoginFailures",
         224,
         {"UnknownFailure", "LoginAcceptFailure", "OtherFailure", "LoginRedirectFailure", "LoginAuthorizationFailure",
          "LoginAuthenticationFailure", "LoginNegotiationFailure"},
         {7, 9, 0xFFFFFFFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.property);
        for (uint32_t code = 0; code < c.texts.size(); code++) {
            adapter::scriptStatsWord(fw(kVsk), 1, 6, c.opcode, c.type_at, code);
            EXPECT_EQ(get(stats(), c.property), c.texts[code]) << code;
        }
        uint32_t counter = 100;
        for (uint32_t code : c.unknown) {
            adapter::scriptStatsWord(fw(kVsk), 1, 6, c.opcode, c.type_at, code);
            adapter::scriptStatsWord(fw(kVsk), 1, 6, c.opcode, c.counter_at, ++counter);
            u32 rc = 1;
            EXPECT_EQ(get(stats(), c.property, &rc), c.texts.back()) << code;
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(cached(stats(), c.counter), std::to_string(counter)) << code;
        }
    }
    EXPECT_EQ(orsa_login_failure_type_text(7), nullptr);
    EXPECT_EQ(orsa_session_failure_type_text(4), nullptr);
}

// The counters move with what really happens at the target: a login, the
// SCSI commands of its LUN scan, a refused login, a logout.
TEST_F(StatsHost, CountersFollowARealLoginARefusedLoginAndALogout)
{
    serve(kIqn, 1);
    HmNode *st = stats();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(get(st, "LoginAcceptRsps"), "0") << last_text();
    EXPECT_EQ(get(st, "LoginFailures"), "0");
    EXPECT_EQ(get(st, "SessionCount"), "0");

    HmNode *t = restoreTarget(kVsk);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(run(t, "Login"), 0u) << last_text();
    ASSERT_EQ(ORSA_refresh_group(t->tag), 0u);
    HmNode *s = first(t, "Session");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(get(st, "LoginAcceptRsps"), "1");
    EXPECT_EQ(get(st, "SessionCount"), "1");
    EXPECT_EQ(get(st, "LoginFailures"), "0");
    // The LUN scan went through the session: commands, responses and data in.
    HmNode *ss = sessionStats(s);
    const std::string cmds = get(ss, "CmdPdus");
    EXPECT_GT(std::stoul(cmds), 0ul) << last_text();
    EXPECT_EQ(cached(ss, "RspPdus"), cmds);
    EXPECT_GT(std::stoul(cached(ss, "RxDataOctetsHigh")), 0ul);
    EXPECT_EQ(cached(ss, "TxDataOctetsHigh"), "0");
    EXPECT_EQ(cached(ss, "SessionDirection"), "2");
    EXPECT_EQ(cached(ss, "SessionTargetAlias"), "") << "the alias is not known to the firmware";

    // A login the target refuses: it does not know the name.
    const char *unknown = "iqn.2026-01.emu.tgt:nobody";
    HmNode *t2 = restoreTarget(kVsk, unknown);
    ASSERT_NE(t2, nullptr);
    EXPECT_NE(run(t2, "Login"), 0u);
    EXPECT_EQ(get(st, "LoginFailures"), "1") << last_text();
    EXPECT_EQ(cached(st, "LastFailureType"), "OtherFailure");
    EXPECT_EQ(cached(st, "LastTgtFailureName"), unknown);
    EXPECT_EQ(cached(st, "LastTgtFailureAddr"), kTgtIp);
    EXPECT_EQ(cached(st, "LoginOtherFailRsps"), "1");
    EXPECT_EQ(cached(st, "LoginAcceptRsps"), "1");

    ASSERT_EQ(run(t, "Logout"), 0u) << last_text();
    EXPECT_EQ(get(st, "LogoutNormals"), "1");
    EXPECT_EQ(cached(st, "LogoutOthers"), "0");
    EXPECT_EQ(get(st, "SessionCount"), "0");

    // The node and portal table: one initiator node, the port's one address.
    EXPECT_EQ(get(st, "NodeCount"), "1");
    EXPECT_EQ(cached(st, "NodeRoles"), "2");
    EXPECT_EQ(cached(st, "PortalCount"), "1");
    EXPECT_EQ(cached(st, "PortRowStatus"), "1");
    EXPECT_EQ(cached(st, "PortalRole"), "2");
    EXPECT_EQ(cached(st, "PortalProtocol"), "6");
    EXPECT_EQ(cached(st, "PortalTag"), "1");
}

// A failed command gives each table's status; a session-attribute reply
// naming more records than it holds is refused, not read past.
TEST_F(StatsHost, FailedCommandsAndOverrunningRepliesFailWithTheTablesStatus)
{
    HmNode *t = restoreTarget(kVsk, "iqn.2026-01.emu.tgt:faults");
    ASSERT_NE(t, nullptr);
    const uint32_t h = scripted("iqn.2026-01.emu.tgt:faults", 3);
    HmNode *s = sessionFor(t, h);
    ASSERT_NE(s, nullptr);
    struct Case {
        const char *what;
        uint8_t subsystem, opcode;
        bool session; // the Session's group, else the LogicalHBA's
        const char *property;
        u32 status;
    } cases[] = {
        {"instance table", 6, 46, false, "SessionCount", 95},
        {"login table", 6, 47, false, "LogoutNormals", 96},
        {"node table", 2, 30, false, "PortalTag", 91},
        {"session table", 6, 48, true, "CmdPdus", 92},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HmNode *g = c.session ? sessionStats(s) : stats();
        const std::string before = get(g, c.property);
        adapter::Fault f;
        f.status = 3;
        fw(kVsk).setFault(c.subsystem, c.opcode, f);
        u32 rc = 0;
        EXPECT_EQ(get(g, c.property, &rc), before);
        EXPECT_NE(rc, 0u);
        EXPECT_EQ(last_code(), c.status);
        fw(kVsk).clearFault(c.subsystem, c.opcode);
        EXPECT_EQ(get(g, c.property, &rc), before);
        EXPECT_EQ(rc, 0u) << last_text();
    }
    adapter::scriptStatsWord(fw(kVsk), 1, 6, 48, 4, 51);
    u32 rc = 0;
    get(sessionStats(s), "CmdPdus", &rc);
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(last_code(), 92u);
    adapter::clearStatsWords(fw(kVsk));
}

} // namespace
