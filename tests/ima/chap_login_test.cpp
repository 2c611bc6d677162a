// CHAP set through the plugin, then logins through the tree against a real
// target (tgtd in the test root, 192.0.2.1:3260) that demands those
// credentials or others; the credentials of a target's own login options,
// and the session whose options the local readers show.
//
// The host's one-way credentials answer the target (its incoming account);
// its mutual credentials are what the target answers with (its outgoing
// account).
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ima_target_fixture.h"

namespace imatest {
namespace {

const char* kUserA = "ima-user-a";
const char* kSecretA = "imasecret-a1";
const char* kUserB = "ima-user-b";
const char* kSecretB = "imasecret-b2";
const char* kMutualUser = "ima-target-m";
const char* kMutualSecret = "imamutual-m3";
// What the plugin fills in when the host switches CHAP on without credentials.
const char* kBuiltInUser = "kalderstone";
const char* kBuiltInSecret = "quillmarbletown";

Record<imahost::kAuthParms> chap(const std::string& name, const std::string& secret, u32 level = 4) {
  Record<imahost::kAuthParms> r(0);
  r.puttext(imahost::kChapName, name);
  r.put32(imahost::kChapNameLength, (u32)name.size());
  r.puttext(imahost::kChapSecret, secret);
  r.put32(imahost::kChapSecretLength, (u32)secret.size());
  r.put32(imahost::kChapLevel, level);
  return r;
}

using V = std::vector<std::string>;

class ImaTarget : public ImaTargets {
 protected:
  void SetUp() override {
    ImaTargets::SetUp();
    if (HasFatalFailure()) return;
    for (auto [u, p] : {std::pair{kUserA, kSecretA},
                        {kUserB, kSecretB},
                        {kMutualUser, kMutualSecret},
                        {kBuiltInUser, kBuiltInSecret}})
      ASSERT_TRUE(tgt.addAccount(u, p));
  }

  // A target demanding `user`, answering mutual CHAP with `mutual`.
  void serve(const std::string& iqn, const char* user, const char* mutual = nullptr) {
    int tid = tgt.addTarget(iqn);
    ASSERT_GT(tid, 0);
    ASSERT_TRUE(tgt.addLun(tid, 1));
    ASSERT_TRUE(tgt.bindAccount(tid, user));
    if (mutual != nullptr) {
      ASSERT_TRUE(tgt.bindAccount(tid, mutual, true));
    }
  }
  // The host's id of a target: its first portal.
  Oid targetId(const std::string& iqn, u32 type = kTarget) { return id(type, target(iqn) + "/TargetPortal0"); }
  V shown(const std::string& auth) {
    V v;
    for (const char* p : {"AuthenticationMethod", "InitiatorCHAPName", "InitiatorSecret", "TargetCHAPName",
                          "TargetSecret", "CHAPParam"})
      v.push_back(get(auth, p));
    return v;
  }
};

// The logical HBA's credentials, set through the plugin, are those a new
// target logs in with (AddTarget ends with the adapter's persistent login).
TEST_F(ImaTarget, LhbaCredentialsLogInThroughTheTree) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, Record<imahost::kAuthParms>>> calls;  // credential setters, in order
    std::vector<u32> methods;                                                // then IMA_SetInitiatorAuthMethods
    const char* user;
    const char* mutual;
    const char* negotiated;  // nullptr: no session
  } cases[] = {
      {"one-way", {{"IMA_SetInitiatorAuthParms", chap(kUserA, kSecretA)}}, {1}, kUserA, nullptr, "One-Way CHAP"},
      {"one-way, the target demands another account",
       {{"IMA_SetInitiatorAuthParms", chap(kUserA, kSecretA)}},
       {1},
       kUserB,
       nullptr,
       nullptr},
      {"mutual",
       {{"IMA_VMW_SetInitiatorAuthParms", chap(kUserA, kSecretA, 4)},
        {"IMA_AddLhbaMutualAuthParms", chap(kMutualUser, kMutualSecret, 4)}},
       {},
       kUserA,
       kMutualUser,
       "Mutual CHAP"},
      {"mutual, the target answers with another secret",
       {{"IMA_VMW_SetInitiatorAuthParms", chap(kUserA, kSecretA, 4)},
        {"IMA_AddLhbaMutualAuthParms", chap(kMutualUser, "imamutual-xx", 4)}},
       {},
       kUserA,
       kMutualUser,
       nullptr},
      {"CHAP switched on without credentials: the built-in ones", {}, {1}, kBuiltInUser, nullptr, "One-Way CHAP"},
  };
  int n = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u32 off[1] = {0};
    ASSERT_EQ(host.call("IMA_SetInitiatorAuthMethods", lhba(), (u32)1, off), kOk);
    for (auto& [entry, record] : c.calls) ASSERT_EQ(host.call(entry, lhba(), (u32)1, record.data()), kOk) << entry;
    if (!c.methods.empty()) {
      ASSERT_EQ(host.call("IMA_SetInitiatorAuthMethods", lhba(), (u32)c.methods.size(), c.methods.data()), kOk);
    }
    const std::string iqn = "iqn.2026-01.emu.tgt:ima" + std::to_string(n++);
    serve(iqn, c.user, c.mutual);
    ASSERT_EQ(action(kLhba0, "AddTarget", {iqn, testroot::IscsiTarget::kAddress}), kOk) << last_code();
    const std::string t = target(iqn);
    ASSERT_NE(t, "");
    if (c.negotiated == nullptr) {
      EXPECT_EQ(tag(t + "/Session0"), 0xFFFFFFFFu) << "the adapter's login was refused";
      EXPECT_EQ(action(t, "Login"), 1u);
      EXPECT_EQ(last_code(), 25u);
      continue;
    }
    ASSERT_NE(tag(t + "/Session0"), 0xFFFFFFFFu);
    EXPECT_EQ(get(t + "/Session0", "SessionStatus"), "Open");
    EXPECT_EQ(get(t + "/Session0/Connection0/ConnectionNegotiatedLoginOptions", "AuthenticationMethod"), c.negotiated);
  }
}

// A target's own credentials through the local entry points, a login to
// it, and the readers that look at the session's options first.
TEST_F(ImaTarget, TargetCredentialsAndTheSessionSearch) {
  const std::string iqn = "iqn.2026-01.emu.tgt:imalocal";
  serve(iqn, kUserA, kMutualUser);
  // The logical HBA's options have no CHAP: the adapter's login is refused.
  ASSERT_EQ(action(kLhba0, "AddTarget", {iqn, testroot::IscsiTarget::kAddress}), kOk) << last_code();
  const std::string t = target(iqn);
  ASSERT_NE(t, "");
  EXPECT_EQ(tag(t + "/Session0"), 0xFFFFFFFFu);
  const std::string auth = t + "/TargetLoginOptions/Authentication";
  const Oid tid = targetId(iqn);

  ASSERT_EQ(host.call("IMA_SetInitiatorLocalAuthParms", tid, (u32)1, chap(kUserA, kSecretA).data(), (u32)1), kOk)
      << last_code();
  EXPECT_EQ(shown(auth), V({"One-Way CHAP", "", "", kUserA, kSecretA, "Prohibited"}));
  const u32 required[1] = {1};
  ASSERT_EQ(host.call("IMA_VMW_SetInitiatorAuthMethods", tid, (u32)1, required), kOk);
  EXPECT_EQ(get(auth, "CHAPParam"), "Required");
  ASSERT_EQ(action(t, "Login"), kOk) << last_code();
  ASSERT_EQ(get(t + "/Session0", "SessionStatus"), "Open");

  // The local reader shows the session's options: one-way CHAP with the
  // target's credentials, also for a static-target id of the same portal.
  for (u32 type : {kTarget, kStatic}) {
    u32 method = 9;
    Record<imahost::kAuthParms> r;
    ASSERT_EQ(host.call("IMA_GetInitiatorLocalAuthParms", targetId(iqn, type), (u32)1, &method, r.data()), kOk);
    EXPECT_EQ(method, 1u) << type;
    EXPECT_EQ(std::string((const char*)r.data() + imahost::kChapName), kUserA);
    EXPECT_EQ(std::string((const char*)r.data() + imahost::kChapSecret), kSecretA);
    EXPECT_EQ(r.u32at(imahost::kChapRetries), 3u);
    EXPECT_EQ(r.u32at(imahost::kChapNameLength), 256u);
    EXPECT_EQ(r.u32at(imahost::kChapMin), 12u);
    EXPECT_EQ(r.u32at(imahost::kChapMax), 18u);
  }

  // CHAP deleted on the target while its session is open: the target's
  // own options say None, the session (not rebuilt) keeps what it used.
  ASSERT_EQ(host.call("IMA_SetInitiatorLocalAuthParms", tid, (u32)1, chap("", "").data(), (u32)0), kOk);
  EXPECT_EQ(shown(auth), V({"None", "", "", "", "", "Prohibited"}));
  EXPECT_EQ(get(t + "/Session0", "SessionStatus"), "Open");
  Record<imahost::kAuthParms> own;
  ASSERT_EQ(host.call("IMA_GetInitiatorAuthParms", tid, (u32)1, own.data()), kOk);
  EXPECT_TRUE(own.zero(0, imahost::kAuthParms)) << "the target's own options: no one-way CHAP";
  u32 method = 9;
  Record<imahost::kAuthParms> local;
  ASSERT_EQ(host.call("IMA_GetInitiatorLocalAuthParms", tid, (u32)1, &method, local.data()), kOk);
  EXPECT_EQ(method, 1u) << "the session's options";
  EXPECT_EQ(std::string((const char*)local.data() + imahost::kChapName), kUserA);
  u32 count = 0, list[2] = {9, 9};
  ASSERT_EQ(host.call("IMA_VMW_GetInUseInitiatorLocalAuthMethods", tid, &count, list), kOk);
  EXPECT_EQ(std::vector<u32>(list, list + count), std::vector<u32>{0}) << "the session's method, the target's level";

  // Mutual CHAP switched on without credentials would check the target
  // with the built-in secret it also answers with: ConfigureCHAP refuses
  // equal secrets (38), and nothing changes.
  EXPECT_EQ(host.call("IMA_SetMutualLocalAuth", tid, (u32)1, (u32)1), kInvalidParam);
  EXPECT_EQ(last_code(), 38u);
  EXPECT_EQ(shown(auth), V({"None", "", "", "", "", "Prohibited"}));
  ASSERT_EQ(host.call("IMA_SetInitiatorLocalAuthParms", tid, (u32)1, chap(kUserA, kSecretA).data(), (u32)1), kOk);
  EXPECT_EQ(host.call("IMA_SetMutualLocalAuth", tid, (u32)1, (u32)1), kInvalidParam);
  EXPECT_EQ(last_code(), 38u);
  EXPECT_EQ(shown(auth), V({"One-Way CHAP", "", "", kUserA, kSecretA, "Prohibited"}));

  // Mutual credentials given: kept with the configured one-way ones and
  // their level, which must be one the action takes ("Prohibited", what a
  // one-way setter without a level leaves, is refused with 6 and nothing
  // changes); with CHAP off the built-in name and secret answer the target.
  EXPECT_EQ(host.call("IMA_SetMutualLocalAuthParms", tid, (u32)1, chap(kMutualUser, kMutualSecret).data(), (u32)1),
            kInvalidParam);
  EXPECT_EQ(last_code(), 6u);
  EXPECT_EQ(shown(auth), V({"One-Way CHAP", "", "", kUserA, kSecretA, "Prohibited"}));
  const u32 preferred[2] = {1, 0};
  ASSERT_EQ(host.call("IMA_VMW_SetInitiatorAuthMethods", tid, (u32)2, preferred), kOk);
  ASSERT_EQ(host.call("IMA_SetMutualLocalAuthParms", tid, (u32)1, chap(kMutualUser, kMutualSecret).data(), (u32)1), kOk)
      << last_code();
  EXPECT_EQ(shown(auth), V({"Mutual CHAP", kMutualUser, kMutualSecret, kUserA, kSecretA, "Preferred"}));
  Record<imahost::kAuthParms> m;
  ASSERT_EQ(host.call("IMA_GetMutualLocalAuthParms", tid, (u32)1, m.data()), kOk);
  EXPECT_EQ(std::string((const char*)m.data() + imahost::kChapName), kMutualUser);
  EXPECT_EQ(m.u32at(imahost::kChapSecretLength), (u32)strlen(kMutualSecret));
  EXPECT_EQ(host.call("IMA_SetMutualLocalAuth", tid, (u32)1, (u32)1), kInvalidParam)
      << "mutual already on: ConfigureCHAP with nothing given";
  EXPECT_EQ(last_code(), 9u);
  ASSERT_EQ(host.call("IMA_SetMutualLocalAuth", tid, (u32)1, (u32)0), kOk) << "enable 0: DeleteCHAP";
  ASSERT_EQ(host.call("IMA_SetMutualLocalAuthParms", tid, (u32)1, chap(kMutualUser, kMutualSecret).data(), (u32)1),
            kOk);
  EXPECT_EQ(shown(auth), V({"Mutual CHAP", kMutualUser, kMutualSecret, kBuiltInUser, kBuiltInSecret, "Required"}));

  // tgtd demands kUserA: the built-in credentials are refused at the next
  // login. kUserA's answer it, and the mutual credentials at level 4 check
  // its answer: that login works with mutual CHAP.
  ASSERT_EQ(action(t, "Logout"), kOk) << last_code();
  EXPECT_EQ(action(t, "Login"), 1u);
  EXPECT_EQ(last_code(), 25u);
  ASSERT_EQ(host.call("IMA_SetInitiatorLocalAuthParms", tid, (u32)1, chap(kUserA, kSecretA).data(), (u32)1), kOk);
  ASSERT_EQ(host.call("IMA_VMW_SetMutualAuthParms", tid, (u32)1, chap(kMutualUser, kMutualSecret, 4).data()), kOk);
  EXPECT_EQ(shown(auth), V({"Mutual CHAP", kMutualUser, kMutualSecret, kUserA, kSecretA, "Required"}));
  ASSERT_EQ(action(t, "Login"), kOk) << last_code();
  EXPECT_EQ(get(t + "/Session0/Connection0/ConnectionNegotiatedLoginOptions", "AuthenticationMethod"), "Mutual CHAP");
}

// A discovery address's credentials: the entry points that take its id
// configure the send-target portal's own login options, which the tree and
// its savestp.txt line show, and which a library restart restores; ids of
// another type are refused before anything changes.
TEST_F(ImaTarget, DiscoveryAddressCredentialsReachItsPortalAndItsLine) {
  ASSERT_EQ(set(kLhba0, "Enabled", "True"), kOk) << last_code();
  imahost::TargetAddress at{};
  at.id.ip.ipv4 = 1;
  const u8 ip[4] = {192, 0, 2, 1};
  memcpy(at.id.ip.bytes, ip, 4);
  at.port = 3260;
  Oid disc{};
  ASSERT_EQ(host.call("IMA_AddDiscoveryAddress", lhba(), at, &disc), kOk) << last_code();
  ASSERT_EQ(disc.type, kDisc);
  const std::string stp = std::string(kLhba0) + "/Discovery/SendTargetPortal0";
  const std::string auth = stp + "/SendTargetPortalLoginOptions/Authentication";
  // The six authentication fields of the portal's savestp.txt line (after
  // the three keys, address, port, port MAC, InitialR2T, ImmediateData and
  // the two digests).
  auto saved = [] {
    std::ifstream in("/scratch/ferrosul/orsa/savestp.txt");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    while (f.size() < 18) f.push_back("<none>");
    return V(f.begin() + 10, f.begin() + 16);
  };
  auto in_use = [&] {
    u32 count = 9, list[2] = {9, 9};
    EXPECT_EQ(host.call("IMA_VMW_GetInUseInitiatorLocalAuthMethods", disc, &count, list), kOk);
    return std::vector<u32>(list, list + std::min(count, 2u));
  };
  const u32 required[1] = {1};
  struct Step {
    const char* what;
    std::function<u32()> call;
    V want;                   // the Authentication group, and the line's fields
    std::vector<u32> using_;  // the in-use methods
  } steps[] = {
      {"one-way CHAP, the level left as it was",
       [&] { return host.call("IMA_SetInitiatorLocalAuthParms", disc, (u32)1, chap(kUserA, kSecretA).data(), (u32)1); },
       {"One-Way CHAP", "", "", kUserA, kSecretA, "Prohibited"},
       {0}},
      {"the method list [1]: level Required, the credentials kept",
       [&] { return host.call("IMA_VMW_SetInitiatorAuthMethods", disc, (u32)1, required); },
       {"One-Way CHAP", "", "", kUserA, kSecretA, "Required"},
       {1}},
      {"other credentials with level 3",
       [&] { return host.call("IMA_VMW_SetInitiatorAuthParms", disc, (u32)1, chap(kUserB, kSecretB, 3).data()); },
       {"One-Way CHAP", "", "", kUserB, kSecretB, "Preferred"},
       {1, 0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(s.call(), kOk) << last_code();
    EXPECT_EQ(shown(auth), s.want);
    EXPECT_EQ(saved(), s.want);
    EXPECT_EQ(in_use(), s.using_);
  }

  // Read back: the one-way record of both readers.
  Record<imahost::kAuthParms> r;
  ASSERT_EQ(host.call("IMA_GetInitiatorAuthParms", disc, (u32)1, r.data()), kOk);
  EXPECT_EQ(std::string((const char*)r.data() + imahost::kChapName), kUserB);
  EXPECT_EQ(r.u32at(imahost::kChapNameLength), (u32)strlen(kUserB));
  EXPECT_EQ(std::string((const char*)r.data() + imahost::kChapSecret), kSecretB);
  EXPECT_EQ(r.u32at(imahost::kChapSecretLength), (u32)strlen(kSecretB));
  EXPECT_EQ(r.u32at(imahost::kChapMax), 256u);
  u32 method = 9;
  Record<imahost::kAuthParms> local;
  ASSERT_EQ(host.call("IMA_GetInitiatorLocalAuthParms", disc, (u32)1, &method, local.data()), kOk);
  EXPECT_EQ(method, 1u);
  EXPECT_EQ(std::string((const char*)local.data() + imahost::kChapName), kUserB);
  EXPECT_EQ(local.u32at(imahost::kChapRetries), 3u);
  EXPECT_EQ(local.u32at(imahost::kChapMin), 12u);
  EXPECT_EQ(local.u32at(imahost::kChapMax), 18u);

  // Refused, nothing changes: a secret of 11 characters; the discovery
  // address's id at an entry point of logical HBAs only; an id of a type
  // these entry points do not take; a discovery-address id whose tag names
  // no send-target portal.
  const Record<imahost::kAuthParms> good = chap(kUserA, kSecretA);
  struct Refusal {
    const char* what;
    std::function<u32()> call;
    u32 want;
  } refusals[] = {
      {"an 11-character secret",
       [&] {
         return host.call("IMA_SetInitiatorLocalAuthParms", disc, (u32)1, chap(kUserA, "imasecret-a").data(), (u32)1);
       },
       kInvalidParam},
      {"a discovery address at IMA_SetInitiatorAuthParms",
       [&] { return host.call("IMA_SetInitiatorAuthParms", disc, (u32)1, good.data()); }, kIncorrectType},
      {"a physical network port at IMA_SetInitiatorLocalAuthParms",
       [&] { return host.call("IMA_SetInitiatorLocalAuthParms", pnp(), (u32)1, good.data(), (u32)1); }, kIncorrectType},
      {"a physical HBA at IMA_VMW_SetInitiatorAuthParms",
       [&] { return host.call("IMA_VMW_SetInitiatorAuthParms", phba(), (u32)1, good.data()); }, kIncorrectType},
      {"type 11 with the logical HBA's tag",
       [&] { return host.call("IMA_SetInitiatorLocalAuthParms", id(kDisc, kLhba0), (u32)1, good.data(), (u32)1); },
       kNotFound},
  };
  for (const Refusal& f : refusals) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(f.call(), f.want);
    EXPECT_EQ(shown(auth), steps[2].want);
    EXPECT_EQ(saved(), steps[2].want);
  }

  // A library restart (the host's last clean-up, then an init) restores
  // the portal with its credentials from its line.
  host.cleanup();
  ASSERT_EQ(host.init(kOwner), kOk);
  EXPECT_EQ(shown(auth), steps[2].want);
  EXPECT_EQ(saved(), steps[2].want);
  const Oid again = id(kDisc, stp);
  method = 9;
  ASSERT_EQ(host.call("IMA_GetInitiatorLocalAuthParms", again, (u32)1, &method, local.data()), kOk);
  EXPECT_EQ(method, 1u);
  EXPECT_EQ(std::string((const char*)local.data() + imahost::kChapName), kUserB);

  // Enable 0 deletes the CHAP settings; the readers then show none.
  ASSERT_EQ(host.call("IMA_SetInitiatorLocalAuthParms", again, (u32)1, good.data(), (u32)0), kOk) << last_code();
  const V none = {"None", "", "", "", "", "Prohibited"};
  EXPECT_EQ(shown(auth), none);
  EXPECT_EQ(saved(), none);
  ASSERT_EQ(host.call("IMA_GetInitiatorLocalAuthParms", again, (u32)1, &method, local.data()), kOk);
  EXPECT_EQ(method, 0u);
  EXPECT_TRUE(local.zero(0, imahost::kAuthParms));
}

}  // namespace
}  // namespace imatest
