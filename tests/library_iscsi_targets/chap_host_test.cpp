// CHAP configuration end to end: ConfigureCHAP and DeleteCHAP on the
// Authentication groups of the initiator, a send-target portal and a target,
// through the tree API over the emulated adapter; the persistence lines and
// the groups they leave, and then logins of the adapter (libiscsi) to tgtd
// targets that demand those credentials or others. On a target, a change
// rebuilds the sessions that have ended with the new credentials.
//
// The tree's TargetCHAPName and TargetSecret are what the initiator answers a
// target with (the target's incoming account); InitiatorCHAPName and
// InitiatorSecret what the target answers with under mutual CHAP (its
// outgoing account).
#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/orsa_ioctl_wrappers.h"
#include "targets_fixture.h"

namespace {

const char *kUser = "kd-chap-a";
const char *kSecret = "chapsecret-a1";
const char *kOtherUser = "kd-chap-b";
const char *kOtherSecret = "chapsecret-b2";
const char *kMutualUser = "kd-target-m";
const char *kMutualSecret = "mutualsecret";
// "0x" secrets whose bytes are printable, so that tgtadm takes the same
// secret as text.
const char *kHexUser = "kd-chap-hex";
const char *kHexText = "ChapSecret12";
const char *kHexSecret = "0x436861705365637265743132";
const char *kLongUser = "kd-chap-16";
const char *kLongSecret = "sixteen-chars-ok";

using Fields = std::vector<std::string>;

Fields split(const std::string &line)
{
    Fields f;
    std::stringstream s(line);
    for (std::string x; std::getline(s, x, ',');)
        f.push_back(x);
    if (!line.empty() && line.back() == ',')
        f.push_back("");
    return f;
}

// The six authentication values of a line in ConfigureCHAP's order:
// method, initiator name and secret, target name and secret, CHAPParam.
Fields auth_fields(const Fields &f, size_t method, size_t level)
{
    if (f.size() <= level)
        return {};
    return {f[method], f[method + 1], f[method + 2], f[method + 3], f[method + 4], f[level]};
}

class ChapHost : public TargetsHost {
protected:
    // The initiator's line, as the start-up restore writes it for a new
    // logical HBA.
    // intr_logopts.txt holds the default line of one logical HBA only (the
    // start-up wrote one for each).
    void defaultInitiatorLine(size_t a)
    {
        char key[3][ORSA_FILE_FIELD_SIZE];
        ASSERT_EQ(orsa_location_key(lhba(a), key), 0u);
        ASSERT_EQ(unlink(ORSA_LOGOPTS_FILE), 0);
        append(ORSA_LOGOPTS_FILE, std::string(key[0]) + "," + key[1] + "," + key[2] +
                                      ",Yes,Yes,None,None,None,,,,,Prohibited,Prohibited,Prohibited");
    }
    // A send-target portal with its savestp.txt line.
    HmNode *sendTargetPortal(size_t a, const char *ip, const char *port)
    {
        HmNode *stp = initialize_SendTargetPortal(group(lhba(a), "Discovery"), nullptr, nullptr, nullptr);
        EXPECT_NE(stp, nullptr);
        if (stp == nullptr)
            return nullptr;
        set_prop_val(stp, "IPAddress", "%s", ip);
        set_prop_val(stp, "PortNumber", "%s", port);
        char key[3][ORSA_FILE_FIELD_SIZE];
        EXPECT_EQ(orsa_location_key(stp, key), 0u);
        append(ORSA_SAVESTP_FILE, std::string(key[0]) + "," + key[1] + "," + key[2] + "," + ip + "," + port +
                                      ",02:1c:4e:00:00:01,Yes,Yes,None,None,None,,,,,Prohibited,Prohibited,Prohibited");
        return stp;
    }
    static void append(const char *path, const std::string &line)
    {
        FILE *f = fopen(path, "a");
        ASSERT_NE(f, nullptr);
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
    static std::vector<Fields> lines(const char *path)
    {
        std::vector<Fields> out;
        std::istringstream in(file(path));
        for (std::string l; std::getline(in, l);)
            out.push_back(split(l));
        return out;
    }
    // A target's savetgt.txt lines: without a qualifier (persistent false)
    // or with one (persistent true).
    static std::vector<Fields> targetLines(const char *iqn, bool persistent)
    {
        std::vector<Fields> out;
        for (const Fields &f : lines(ORSA_SAVETGT_FILE))
            if (f.size() == 22 && f[3] == iqn && f[6].empty() != persistent)
                out.push_back(f);
        return out;
    }
    // What a client reads from an Authentication group, in ConfigureCHAP's order.
    static Fields shown(HmNode *auth)
    {
        Fields v;
        for (const char *p : {"AuthenticationMethod", "InitiatorCHAPName", "InitiatorSecret", "TargetCHAPName",
                              "TargetSecret", "CHAPParam"})
            v.push_back(get(auth, p));
        return v;
    }
    static std::string status(HmNode *s)
    {
        std::string st;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             (st = get(s, "SessionStatus")) != "Closed" && std::chrono::steady_clock::now() < end;)
            std::this_thread::yield();
        return st;
    }
    // The target's session as the firmware holds it.
    const adapter::IscsiSessionView *firmwareSession(size_t a, const char *iqn)
    {
        views_ = sessions(a);
        for (const adapter::IscsiSessionView &v : views_)
            if (v.target_name == iqn)
                return &v;
        return nullptr;
    }
    std::vector<adapter::IscsiSessionView> views_;
};

// ConfigureCHAP's checks in their order, through the tree API on the
// initiator's group, and a few straight into the handler (where the
// action's own parameter bounds would refuse first): what a refusal
// answers, and that it changes neither the group nor the line.
TEST_F(ChapHost, CredentialRulesAsATable)
{
    defaultInitiatorLine(kVsk);
    HmNode *auth = group(lhba(kVsk), "InitiatorLoginOptions/Authentication");
    ASSERT_NE(auth, nullptr);
    const std::string h24 = "436861705365637265743132"; // 12 bytes
    struct Row {
        const char *what;
        std::vector<std::string> params; // method, ini name, ini secret, tgt name, tgt secret, level; "-" not given
        bool handler;                    // straight into do_ConfigureCHAP ("-" as empty)
        u32 rc, status;
        std::string text; // a part of the last status text
        Fields stored;    // the group afterwards (on success)
    } rows[] = {
        {"0x and 24 hex digits", {"One-Way CHAP", "-", "-", "u1", "0x" + h24, "Required"}, false, 0, 0, "",
         {"One-Way CHAP", "", "", "u1", "0x" + h24, "Required"}},
        {"0X and 32 hex digits",
         {"One-Way CHAP", "-", "-", "u1", "0X" + h24 + "A1B2C3D4", "-"},
         false, 0, 0, "",
         {"One-Way CHAP", "", "", "u1", "0X" + h24 + "A1B2C3D4", "Prohibited"}},
        {"12 characters starting with 0 are plain text", {"One-Way CHAP", "-", "-", "u1", "0123456789ab", "Preferred"},
         false, 0, 0, "", {"One-Way CHAP", "", "", "u1", "0123456789ab", "Preferred"}},
        {"16 plain characters", {"One-Way CHAP", "-", "-", "u1", kLongSecret, "Discouraged"}, false, 0, 0, "",
         {"One-Way CHAP", "", "", "u1", kLongSecret, "Discouraged"}},
        {"one-way given initiator credentials: ignored, warning 137",
         {"One-Way CHAP", "ini", "inisecret123", "u1", kSecret, "Required"}, false, 0, 137, "Ignoring the values",
         {"One-Way CHAP", "", "", "u1", kSecret, "Required"}},
        {"one-way: a comma in the ignored initiator name stores nothing of it",
         {"one-way chap", "a,b", "-", "u1", kSecret, "Required"}, false, 0, 137, "",
         {"one-way chap", "", "", "u1", kSecret, "Required"}},
        {"mutual", {"Mutual CHAP", "ini", "0x" + h24, "u1", kSecret, "Required"}, false, 0, 0, "",
         {"Mutual CHAP", "ini", "0x" + h24, "u1", kSecret, "Required"}},
        {"0x and 25 digits: odd", {"One-Way CHAP", "-", "-", "u1", "0x" + h24 + "1", "-"}, false, 1, 6,
         "Odd number of characters are not allowed."},
        {"0x and 23 digits: too short for a hex secret", {"One-Way CHAP", "-", "-", "u1", "0x" + h24.substr(1), "-"},
         false, 1, 8, "TargetSecret: Number of characters should be from 24 to 32."},
        {"0x and 34 digits: the action's bound", {"One-Way CHAP", "-", "-", "u1", "0x" + h24 + "0102030405", "-"},
         false, 1, 8, "TargetSecret: Number of characters should be from 12 to 34."},
        {"0x and 34 digits: the handler's rule", {"One-Way CHAP", "-", "-", "u1", "0x" + h24 + "0102030405", "-"},
         true, 1, 8, "TargetSecret: Number of characters should be from 24 to 32."},
        {"0x with a letter that is no hex digit", {"One-Way CHAP", "-", "-", "u1", "0x" + h24.substr(1) + "g", "-"},
         false, 1, 6, "The valid values are 0-9, a-f and A-F."},
        {"17 plain characters", {"One-Way CHAP", "-", "-", "u1", "seventeen-letters", "-"}, false, 1, 8,
         "TargetSecret: Number of characters should be from 12 to 16."},
        {"11 plain characters (the handler's rule)", {"One-Way CHAP", "", "", "u1", "elevenchars", ""}, true, 1, 8,
         "TargetSecret: Number of characters should be from 12 to 16."},
        {"mutual without an initiator name", {"Mutual CHAP", "-", "inisecret123", "u1", kSecret, "-"}, false, 1, 138,
         "are required in case of Mutual CHAP"},
        {"mutual without an initiator secret", {"Mutual CHAP", "ini", "-", "u1", kSecret, "-"}, false, 1, 138, ""},
        {"mutual, initiator secret of 11", {"Mutual CHAP", "ini", "elevenchars", "u1", kSecret, "-"}, false, 1, 8,
         "InitiatorSecret: Number of characters should be from 12 to 16."},
        {"mutual, odd hex initiator secret", {"Mutual CHAP", "ini", "0x" + h24 + "1", "u1", kSecret, "-"}, false, 1,
         6, "Odd number"},
        {"mutual, equal secrets", {"Mutual CHAP", "ini", kSecret, "u1", kSecret, "Required"}, false, 1, 38,
         "Initiator CHAP secret is same as target CHAP secret."},
        {"a comma in the target CHAP name", {"One-Way CHAP", "-", "-", "u1,x", kSecret, "-"}, false, 1, 6,
         "TargetCHAPName: Invalid value."},
        {"a comma in a plain secret", {"One-Way CHAP", "-", "-", "u1", "chap,secret12", "-"}, false, 1, 6,
         "TargetSecret: Invalid value."},
        {"a line break in the mutual name", {"Mutual CHAP", "in\ni", "inisecret123", "u1", kSecret, "-"}, false, 1,
         6, "InitiatorCHAPName: Invalid value."},
        {"a tab in the mutual secret", {"Mutual CHAP", "ini", "inisecret\t12", "u1", kSecret, "-"}, false, 1, 6,
         "InitiatorSecret: Invalid value."},
        {"no method", {"-", "-", "-", "u1", kSecret, "-"}, false, 1, 9, "AuthenticationMethod: Parameter missing."},
        {"an unknown method", {"None", "-", "-", "u1", kSecret, "-"}, false, 1, 6, "AuthenticationMethod"},
        {"the level Prohibited is no choice of the action", {"One-Way CHAP", "-", "-", "u1", kSecret, "Prohibited"},
         false, 1, 6, "CHAPParam"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string before_file = file(ORSA_LOGOPTS_FILE);
        const Fields before = shown(auth);
        u32 rc = 0;
        if (r.handler) {
            HmValueSlot slots[HM_MAX_PARAMS] = {};
            for (size_t i = 0; i < r.params.size(); i++)
                snprintf(slots[i], sizeof slots[i], "%s", r.params[i] == "-" ? "" : r.params[i].c_str());
            orsa_reset_last_status();
            rc = do_ConfigureCHAP(auth, internal_get_node(auth, "ConfigureCHAP", HM_KIND_ACTION), slots);
        } else {
            rc = run(auth, "ConfigureCHAP", r.params);
        }
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(last_code(), r.status) << last_text();
        EXPECT_NE(last_text().find(r.text), std::string::npos) << last_text();
        if (r.rc != 0) {
            EXPECT_EQ(file(ORSA_LOGOPTS_FILE), before_file);
            EXPECT_EQ(shown(auth), before);
            continue;
        }
        EXPECT_EQ(shown(auth), r.stored);
        EXPECT_EQ(auth_fields(lines(ORSA_LOGOPTS_FILE).at(0), 7, 12), r.stored);
        ASSERT_EQ(run(auth, "DeleteCHAP"), 0u) << last_text();
    }
    EXPECT_EQ(count(6, 23) + count(6, 27), 0u) << "no session to rebuild on the initiator's group";
}

// One-way, then mutual, then DeleteCHAP on each kind of group: the group's
// values and the owner's line; on a target only its lines without a
// qualifier change (it has no session yet).
TEST_F(ChapHost, EachGroupKindStoresItsCredentialsInItsLine)
{
    defaultInitiatorLine(kKs3);
    HmNode *stp = sendTargetPortal(kKs3, kTgtIp, "3260");
    HmNode *t = restoreTarget(kKs3);
    ASSERT_NE(t, nullptr);
    struct Kind {
        const char *what;
        HmNode *auth;
        const char *path;
        size_t method, level; // fields of the line
    } kinds[] = {
        {"initiator", group(lhba(kKs3), "InitiatorLoginOptions/Authentication"), ORSA_LOGOPTS_FILE, 7, 12},
        {"send-target portal", group(stp, "SendTargetPortalLoginOptions/Authentication"), ORSA_SAVESTP_FILE, 10, 15},
        {"target", group(t, "TargetLoginOptions/Authentication"), ORSA_SAVETGT_FILE, 12, 18},
    };
    const Fields one_way = {"One-Way CHAP", "", "", kUser, kSecret, "Required"};
    const Fields mutual = {"Mutual CHAP", kMutualUser, kMutualSecret, kUser, kHexSecret, "Preferred"};
    const Fields none = {"None", "", "", "", "", "Prohibited"};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        ASSERT_NE(k.auth, nullptr);
        struct Step {
            std::vector<std::string> params;
            Fields want;
        } steps[] = {
            {{"One-Way CHAP", "-", "-", kUser, kSecret, "Required"}, one_way},
            {{"Mutual CHAP", kMutualUser, kMutualSecret, kUser, kHexSecret, "Preferred"}, mutual},
            {{}, none},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.want[0]);
            host_->clearLog();
            ASSERT_EQ(s.params.empty() ? run(k.auth, "DeleteCHAP") : run(k.auth, "ConfigureCHAP", s.params), 0u)
                << last_text();
            EXPECT_EQ(shown(k.auth), s.want);
            const std::vector<Fields> ls = lines(k.path);
            ASSERT_EQ(ls.size(), 1u);
            EXPECT_EQ(auth_fields(ls[0], k.method, k.level), s.want);
            EXPECT_EQ(host_->log().size(), 0u) << "nothing for the adapter: no session";
        }
    }
    // The other values of the lines stayed as they were.
    const Fields tline = lines(ORSA_SAVETGT_FILE).at(0);
    EXPECT_EQ(Fields(tline.begin() + 8, tline.begin() + 12), Fields({"Yes", "Yes", "None", "None"}));
    EXPECT_EQ(lines(ORSA_SAVESTP_FILE)[0][5], "02:1c:4e:00:00:01");
    // After a restart the groups show what the lines hold.
    ASSERT_EQ(run(group(lhba(kKs3), "InitiatorLoginOptions/Authentication"), "ConfigureCHAP",
                  {"One-Way CHAP", "-", "-", kUser, kSecret, "Required"}),
              0u);
    restart();
    EXPECT_EQ(shown(group(lhba(kKs3), "InitiatorLoginOptions/Authentication")), one_way);
}

// After ConfigureCHAP a login (the adapter's, through libiscsi) works against
// a target that demands those credentials and fails against one that
// demands others: on a target's own group, and through the initiator's
// group, whose values a new target takes over.
TEST_F(ChapHost, LoginsUseTheConfiguredCredentials)
{
    for (auto [u, p] : {std::pair{kUser, kSecret}, {kOtherUser, kOtherSecret}, {kMutualUser, kMutualSecret},
                        {kHexUser, kHexText}, {kLongUser, kLongSecret}})
        ASSERT_TRUE(tgt_.addAccount(u, p));
    defaultInitiatorLine(kVsk);
    struct Case {
        const char *what;
        bool through_initiator;
        std::vector<std::string> params;
        const char *user;   // the account the target demands
        const char *mutual; // its own account (mutual CHAP), or nullptr
        bool works;
        const char *negotiated;
    } cases[] = {
        {"one-way", false, {"One-Way CHAP", "-", "-", kUser, kSecret, "Required"}, kUser, nullptr, true,
         "One-Way CHAP"},
        {"one-way, the target demands another account", false,
         {"One-Way CHAP", "-", "-", kUser, kSecret, "Required"}, kOtherUser, nullptr, false, nullptr},
        {"one-way, a 0x secret", false, {"One-Way CHAP", "-", "-", kHexUser, kHexSecret, "Required"}, kHexUser,
         nullptr, true, "One-Way CHAP"},
        {"one-way, 16 characters", false, {"One-Way CHAP", "-", "-", kLongUser, kLongSecret, "Required"}, kLongUser,
         nullptr, true, "One-Way CHAP"},
        {"mutual", false, {"Mutual CHAP", kMutualUser, kMutualSecret, kUser, kSecret, "Required"}, kUser,
         kMutualUser, true, "Mutual CHAP"},
        {"mutual, the target answers with another secret", false,
         {"Mutual CHAP", kMutualUser, "0x4f7468657253656372657431", kUser, kSecret, "Required"}, kUser, kMutualUser,
         false, nullptr},
        {"mutual, a 0x secret to check the target with", false,
         {"Mutual CHAP", kHexUser, kHexSecret, kUser, kSecret, "Required"}, kUser, kHexUser, true, "Mutual CHAP"},
        {"through the initiator's group", true, {"One-Way CHAP", "-", "-", kUser, kSecret, "Required"}, kUser,
         nullptr, true, "One-Way CHAP"},
        {"through the initiator's group, another account", true,
         {"One-Way CHAP", "-", "-", kUser, kSecret, "Required"}, kOtherUser, nullptr, false, nullptr},
        {"mutual through the initiator's group", true,
         {"Mutual CHAP", kMutualUser, kMutualSecret, kUser, kSecret, "Required"}, kUser, kMutualUser, true,
         "Mutual CHAP"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string iqn = "iqn.2026-01.emu.tgt:chap" + std::to_string(n++);
        int tid = serve(iqn.c_str());
        ASSERT_TRUE(tgt_.bindAccount(tid, c.user));
        if (c.mutual != nullptr) {
            ASSERT_TRUE(tgt_.bindAccount(tid, c.mutual, true));
        }
        HmNode *initiator = group(lhba(kVsk), "InitiatorLoginOptions/Authentication");
        if (c.through_initiator) {
            ASSERT_EQ(run(initiator, "ConfigureCHAP", c.params), 0u) << last_text();
        }
        HmNode *t = restoreTarget(kVsk, iqn.c_str());
        ASSERT_NE(t, nullptr);
        if (!c.through_initiator) {
            ASSERT_EQ(run(group(t, "TargetLoginOptions/Authentication"), "ConfigureCHAP", c.params), 0u)
                << last_text();
        }
        const Fields want = {c.params[0], c.params[1] == "-" ? "" : c.params[1], c.params[2] == "-" ? "" : c.params[2],
                             c.params[3], c.params[4], c.params[5]};
        ASSERT_EQ(targetLines(iqn.c_str(), false).size(), 1u);
        EXPECT_EQ(auth_fields(targetLines(iqn.c_str(), false)[0], 12, 18), want);
        host_->clearLog();
        EXPECT_EQ(run(t, "Login"), c.works ? 0u : 1u) << last_text();
        if (!c.works) {
            EXPECT_EQ(last_code(), 25u) << last_text();
            EXPECT_EQ(first(t, "Session"), nullptr);
            EXPECT_EQ(persistentLines(iqn.c_str()), 0);
            EXPECT_EQ(count(6, 23), 1u) << "CHAP required: one attempt";
        } else {
            HmNode *s = first(t, "Session");
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(get(s, "SessionStatus"), "Open");
            EXPECT_EQ(cached(group(first(s, "Connection"), "ConnectionNegotiatedLoginOptions"),
                             "AuthenticationMethod"),
                      c.negotiated);
            const adapter::IscsiSessionView *v = firmwareSession(kVsk, iqn.c_str());
            ASSERT_NE(v, nullptr);
            EXPECT_TRUE(v->chap);
            EXPECT_EQ(v->mutual_chap, c.mutual != nullptr);
            // The persistent login's line carries the credentials it was made with.
            ASSERT_EQ(targetLines(iqn.c_str(), true).size(), 1u);
            EXPECT_EQ(auth_fields(targetLines(iqn.c_str(), true)[0], 12, 18), want);
            EXPECT_EQ(run(t, "Logout"), 0u) << last_text();
        }
        if (c.through_initiator) {
            ASSERT_EQ(run(initiator, "DeleteCHAP"), 0u);
        }
    }
}

// A send-target portal's credentials are those of its discovery logins:
// the login engine's request carries them as the firmware reads them (the
// hex secret as its bytes, 16-byte fields without terminator). tgtd cannot
// be told to demand CHAP of a discovery session, so a refusal by the target
// is not shown here.
TEST_F(ChapHost, DiscoveryLoginsCarryTheSendTargetPortalsCredentials)
{
    serve();
    HmNode *stp = sendTargetPortal(kKs3, kTgtIp, "3260");
    ASSERT_NE(stp, nullptr);
    HmNode *auth = group(stp, "SendTargetPortalLoginOptions/Authentication");
    ASSERT_EQ(run(auth, "ConfigureCHAP", {"Mutual CHAP", kMutualUser, kLongSecret, kUser, kHexSecret, "Preferred"}),
              0u)
        << last_text();
    target_params record = {};
    record.tag = 24;
    ASSERT_EQ(orsa_target_address(kTgtIp, &record.address_kind, record.address), 0u);
    record.port = 3260;
    HmValueSlot params[HM_MAX_PARAMS] = {};
    host_->clearLog();
    ASSERT_EQ(ORSA_esx_login(internal_get_node(stp, "DiscoverTargets", HM_KIND_ACTION),
                             group(stp, "SendTargetPortalLoginOptions"), &record, params, "iqn.2026-01.emu:ks3", 0, 0),
              0u)
        << last_text();
    // tgtd answers a discovery session without CHAP, which mutual CHAP
    // refuses (the target never answered the initiator's challenge); CHAP
    // preferred, the engine tries again without.
    const std::vector<std::vector<u8>> logins = sent(6, 23);
    ASSERT_EQ(logins.size(), 2u);
    const std::vector<adapter::IscsiLoginView> read = loginRequests();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].chap && read[0].mutual_chap) << "CHAP (mutual) first";
    EXPECT_FALSE(read[1].chap) << "then without";
    for (const adapter::IscsiLoginView &l : read)
        EXPECT_TRUE(l.discovery);
    ASSERT_GE(logins[1].size(), 1420u);
    EXPECT_EQ(logins[1][528 + 40], 0) << "the second attempt without CHAP";
    const std::vector<u8> &r = logins[0];
    ASSERT_GE(r.size(), 1420u);
    const size_t b = 528;
    EXPECT_EQ(r[b + 40], 1) << "CHAP";
    EXPECT_EQ(rd32(r, b + 44), 1u) << "mutual";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[b + 320])), kUser);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[b + 576]), 12), kHexText);
    EXPECT_EQ(r[b + 598] | r[b + 599] << 8, 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[b + 48])), kMutualUser);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[b + 304]), 16), kLongSecret);
    EXPECT_EQ(r[b + 594] | r[b + 595] << 8, 16);
    // The discovery session ends.
    login_answer answer;
    memcpy(&answer, &record, sizeof answer);
    logout_payload out = {answer.session_handle};
    Where w = where(stp);
    EXPECT_EQ(ioctl_logout_target(orsa_iscsi_port(w.port), &out, w.domain, w.phba), 0u);
}

// A change on a target rebuilds its ended sessions with the new options
// (a new persistent entry and line, and the adapter's new login), and
// leaves open ones alone.
TEST_F(ChapHost, TargetChangesRebuildTheEndedSessions)
{
    for (auto [u, p] : {std::pair{kUser, kSecret}, {kOtherUser, kOtherSecret}, {kMutualUser, kMutualSecret}})
        ASSERT_TRUE(tgt_.addAccount(u, p));
    int tid = serve();
    ASSERT_TRUE(tgt_.bindAccount(tid, kUser));
    HmNode *t = restoreTarget(kKs3);
    ASSERT_NE(t, nullptr);
    HmNode *auth = group(t, "TargetLoginOptions/Authentication");
    ASSERT_EQ(run(auth, "ConfigureCHAP", {"One-Way CHAP", "-", "-", kUser, kSecret, "Required"}), 0u) << last_text();
    ASSERT_EQ(run(t, "Login"), 0u) << last_text();
    HmNode *s = first(t, "Session");
    ASSERT_NE(s, nullptr);
    const uint32_t handle = orsa_session_record(s)->session_handle;
    const Fields one_way = {"One-Way CHAP", "", "", kUser, kSecret, "Required"};
    ASSERT_EQ(targetLines(kIqn, true).size(), 1u);
    EXPECT_EQ(auth_fields(targetLines(kIqn, true)[0], 12, 18), one_way);

    // DeleteCHAP while the session is open: the options and the line
    // without a qualifier change; the session, its entry and its line stay.
    host_->clearLog();
    ASSERT_EQ(run(auth, "DeleteCHAP"), 0u) << last_text();
    EXPECT_EQ(shown(auth), Fields({"None", "", "", "", "", "Prohibited"}));
    EXPECT_EQ(auth_fields(targetLines(kIqn, false).at(0), 12, 18), Fields({"None", "", "", "", "", "Prohibited"}));
    EXPECT_EQ(auth_fields(targetLines(kIqn, true).at(0), 12, 18), one_way);
    EXPECT_EQ(count(6, 27) + count(6, 28) + count(6, 23), 0u);
    EXPECT_EQ(first(t, "Session"), s);
    EXPECT_EQ(get(s, "SessionStatus"), "Open");

    // The target now demands another account and answers with its own; it
    // drops the session.
    ASSERT_TRUE(tgt_.unbindAccount(tid, kUser));
    ASSERT_TRUE(tgt_.bindAccount(tid, kOtherUser));
    ASSERT_TRUE(tgt_.bindAccount(tid, kMutualUser, true));
    ASSERT_TRUE(tgt_.dropSessions(tid));
    ASSERT_EQ(status(s), "Closed");

    host_->clearLog();
    ASSERT_EQ(run(auth, "ConfigureCHAP", {"Mutual CHAP", kMutualUser, kMutualSecret, kOtherUser, kOtherSecret,
                                          "Required"}),
              0u)
        << last_text();
    EXPECT_EQ(count(6, 28), 1u) << "the old entry deleted";
    EXPECT_EQ(count(6, 27), 1u) << "made again";
    EXPECT_EQ(entries(kKs3), 1u);
    HmNode *again = first(t, "Session");
    ASSERT_NE(again, nullptr) << "read again from the adapter";
    EXPECT_EQ(instances(t, "Session"), 1);
    EXPECT_NE(orsa_session_record(again)->session_handle, handle);
    EXPECT_EQ(get(again, "SessionStatus"), "Open") << "the adapter logged in with the new credentials";
    const adapter::IscsiSessionView *v = firmwareSession(kKs3, kIqn);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->chap);
    EXPECT_TRUE(v->mutual_chap);
    const Fields mutual = {"Mutual CHAP", kMutualUser, kMutualSecret, kOtherUser, kOtherSecret, "Required"};
    ASSERT_EQ(targetLines(kIqn, true).size(), 1u);
    EXPECT_EQ(auth_fields(targetLines(kIqn, true)[0], 12, 18), mutual);
    EXPECT_EQ(auth_fields(targetLines(kIqn, false).at(0), 12, 18), mutual);
    EXPECT_EQ(run(t, "Logout"), 0u) << last_text();
    EXPECT_EQ(entries(kKs3), 0u);
}

// A Veskarn boot session that ended keeps its boot target through the
// rebuild: region 3 holds it again afterwards, with the new CHAP name,
// beside the region's other entry.
TEST_F(ChapHost, ARebuiltBootSessionKeepsItsBootTarget)
{
    // Region 3 holds another entry of the adapter's besides the boot target
    // (an empty region is never edited, and the rebuild empties it of its
    // boot target first).
    const std::vector<uint8_t> other = {1, 5, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    {
        Where w = where(lhba(kVsk));
        std::vector<uint8_t> image = {3, 0, 0, 0, (uint8_t)other.size(), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        image.insert(image.end(), other.begin(), other.end());
        ASSERT_EQ(ORSA_write_iscsi_region(w.port, w.domain, w.phba, 3, image.data()), 0u);
    }
    for (auto [u, p] : {std::pair{kUser, kSecret}, {kOtherUser, kOtherSecret}})
        ASSERT_TRUE(tgt_.addAccount(u, p));
    int tid = serve();
    ASSERT_TRUE(tgt_.bindAccount(tid, kUser));
    HmNode *t = restoreTarget(kVsk);
    ASSERT_NE(t, nullptr);
    HmNode *auth = group(t, "TargetLoginOptions/Authentication");
    ASSERT_EQ(run(auth, "ConfigureCHAP", {"One-Way CHAP", "-", "-", kUser, kSecret, "Required"}), 0u) << last_text();
    ASSERT_EQ(run(t, "Login"), 0u) << last_text();
    HmNode *s = first(t, "Session");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(set(s, "iSCSIBoot", "True"), 0u) << last_text();
    ASSERT_EQ(bootEntries(t), 1);

    ASSERT_TRUE(tgt_.unbindAccount(tid, kUser));
    ASSERT_TRUE(tgt_.bindAccount(tid, kOtherUser));
    ASSERT_TRUE(tgt_.dropSessions(tid));
    ASSERT_EQ(status(s), "Closed");
    host_->clearLog();
    ASSERT_EQ(run(auth, "ConfigureCHAP", {"One-Way CHAP", "-", "-", kOtherUser, kOtherSecret, "Required"}), 0u)
        << last_text();
    EXPECT_EQ(count(6, 53), 1u) << "the old session stopped being the boot target";
    HmNode *again = first(t, "Session");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(get(again, "SessionStatus"), "Open");
    EXPECT_EQ(get(again, "iSCSIBoot"), "True") << "made persistent again as a boot target";
    ASSERT_EQ(bootEntries(t), 1) << "region 3 holds the boot target again";
    Where w = where(t);
    uint8_t *region = ORSA_read_iscsi_region(w.port, w.domain, w.phba, 3);
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(std::equal(other.begin(), other.end(), region + 16)) << "the other entry stays first";
    const uint8_t *tlv = region + 16 + other.size();
    ASSERT_EQ(tlv[0], 3);
    EXPECT_EQ(tlv[16], 1) << "one-way CHAP";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(tlv) + 27 + 4 + tlv[24], tlv[25]), kOtherUser);
    orsa_dfree(region);
    EXPECT_EQ(set(again, "iSCSIBoot", "False"), 0u) << last_text();
    EXPECT_EQ(run(t, "Logout"), 0u) << last_text();
}

} // namespace
