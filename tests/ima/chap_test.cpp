// CHAP authentication of a logical HBA through the plugin: the methods and
// credentials the host sets reach the tree's ConfigureCHAP and DeleteCHAP,
// whose rules apply; what they store is what the Authentication group and
// the initiator's line in intr_logopts.txt show. Logins with these
// credentials against a real target: chap_login_test.cpp.
#include <fstream>
#include <sstream>

#include "ima_fixture.h"

namespace imatest {
namespace {

const std::string kAuth = "Kalderstone0/iSCSIPhysicalHBA0/LogicalHBA0/InitiatorLoginOptions/Authentication";

Record<imahost::kAuthParms> chap(const std::string& name, const std::string& secret, u32 level = 4) {
  Record<imahost::kAuthParms> r(0);
  r.puttext(imahost::kChapName, name);
  r.put32(imahost::kChapNameLength, (u32)name.size());
  r.puttext(imahost::kChapSecret, secret);
  r.put32(imahost::kChapSecretLength, (u32)secret.size());
  r.put32(imahost::kChapLevel, level);
  return r;
}

// The Authentication group's six values in ConfigureCHAP's order: method,
// initiator name and secret, target name and secret, CHAPParam.
class ImaChap : public ImaHost {
 protected:
  std::vector<std::string> shown() {
    std::vector<std::string> v;
    for (const char* p : {"AuthenticationMethod", "InitiatorCHAPName", "InitiatorSecret", "TargetCHAPName",
                          "TargetSecret", "CHAPParam"})
      v.push_back(get(kAuth, p));
    return v;
  }
  // The same six fields of the logical HBA's intr_logopts.txt line.
  static std::vector<std::string> saved() {
    std::vector<std::string> f;
    std::ifstream in("/scratch/ferrosul/orsa/intr_logopts.txt");
    std::string line;
    std::getline(in, line);
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    while (f.size() < 15) f.push_back("");
    return {f[7], f[8], f[9], f[10], f[11], f[12]};
  }
};

using V = std::vector<std::string>;

TEST_F(ImaHost, SupportedMethodsAreCutToTheCallersCount) {
  struct Case {
    u32 count, want_count;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 2}};
  for (const Case& c : cases) {
    u32 count = c.count, list[2] = {9, 9};
    ASSERT_EQ(host.call("IMA_GetSupportedAuthMethods", lhba(), (u32)0, &count, list), kOk);
    EXPECT_EQ(count, c.want_count);
    for (u32 i = 0; i < 2; i++) EXPECT_EQ(list[i], i < c.want_count ? i : 9u) << c.count;
  }
  u32 count = 2, list[2];
  EXPECT_EQ(host.call("IMA_GetSupportedAuthMethods", lhba(), (u32)0, &count, (u32*)nullptr), kInvalidParam);
  EXPECT_EQ(host.call("IMA_GetSupportedAuthMethods", phba(), (u32)2, &count, list), kIncorrectType);
  EXPECT_EQ(host.call("IMA_GetSupportedAuthMethods", lhba(), (u32)2, &count, list), kInvalidParam);
  EXPECT_EQ(host.call("IMA_VMW_GetSupportedAuthMethods", lhba(), (u32)1, &count, list), kOk);
}

TEST_F(ImaHost, InUseMethodsAndReadersWhileChapIsOff) {
  ASSERT_EQ(get(kAuth, "AuthenticationMethod"), "None");
  u32 count = 0, list[2] = {9, 9};
  ASSERT_EQ(host.call("IMA_GetInUseInitiatorAuthMethods", lhba(), &count, list), kOk);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(list[0], 0u);
  ASSERT_EQ(host.call("IMA_VMW_GetInUseInitiatorLocalAuthMethods", lhba(), &count, list), kOk);
  EXPECT_EQ(count, 1u);

  Record<imahost::kAuthParms> r;
  ASSERT_EQ(host.call("IMA_GetInitiatorAuthParms", lhba(), (u32)1, r.data()), kOk);
  EXPECT_TRUE(r.zero(0, imahost::kAuthParms)) << "one-way CHAP is off: the zeroed record";
  EXPECT_EQ(host.call("IMA_GetInitiatorAuthParms", lhba(), (u32)0, r.data()), kInvalidParam);

  Record<imahost::kAuthParms> m;
  ASSERT_EQ(host.call("IMA_VMW_GetMutualAuthParms", lhba(), (u32)1, m.data()), kOk);
  EXPECT_EQ(m.u32at(imahost::kChapLevel), 1u);
  EXPECT_TRUE(m.zero(0, imahost::kChapLevel));

  u8* block = nullptr;
  ASSERT_EQ(host.call("IMA_GetLhbaMutualAuthParmsList", lhba(), (u32)1, &block), kOk);
  ASSERT_NE(block, nullptr);
  u32 n;
  memcpy(&n, block, 4);
  EXPECT_EQ(n, 1u);
  u32 max;
  memcpy(&max, block + 4 + imahost::kChapMax, 4);
  EXPECT_EQ(max, 256u);
  EXPECT_EQ(block[4 + imahost::kChapName], 0);
  EXPECT_EQ(host.free_block(block), kOk);
}

TEST_F(ImaHost, MethodListsAreCheckedBeforeTheId) {
  std::string before = state();
  Oid nowhere = host.oid(kPhba, 0xFFFFFF);
  const u32 twice1[2] = {1, 1}, twice0[2] = {0, 0}, two[1] = {2};
  EXPECT_EQ(host.call("IMA_SetInitiatorAuthMethods", nowhere, (u32)2, twice1), kInvalidParam);
  EXPECT_EQ(host.call("IMA_SetInitiatorAuthMethods", nowhere, (u32)2, twice0), kInvalidParam);
  EXPECT_EQ(host.call("IMA_SetInitiatorAuthMethods", nowhere, (u32)1, two), kInvalidParam);
  EXPECT_EQ(host.call("IMA_SetInitiatorAuthMethods", nowhere, (u32)1, (u32*)nullptr), kInvalidParam);
  // The host extension checks the entries after the id.
  EXPECT_EQ(host.call("IMA_VMW_SetInitiatorAuthMethods", nowhere, (u32)1, two), kIncorrectType);
  EXPECT_EQ(host.call("IMA_VMW_SetInitiatorAuthMethods", lhba(), (u32)1, two), kInvalidParam);
  EXPECT_EQ(host.call("IMA_VMW_SetInitiatorAuthMethods", lhba(), (u32)3, twice1), kInvalidParam);
  EXPECT_EQ(state(), before);
}

// Switching CHAP on without credentials configures one-way CHAP with the
// built-in credentials; a list keeping CHAP keeps the configured ones and
// changes the level; [0] deletes. While mutual CHAP is on, the six texts go
// to ConfigureCHAP empty, which refuses them: nothing changes.
TEST_F(ImaChap, MethodListsConfigureOrDeleteChap) {
  save_default_options();
  struct Step {
    const char* entry;
    std::vector<u32> list;
    u32 status;
    V want;
    std::vector<u32> in_use;
  } steps[] = {
      {"IMA_SetInitiatorAuthMethods", {1}, kOk, {"One-Way CHAP", "", "", "kalderstone", "quillmarbletown", "Required"},
       {1}},
      {"IMA_SetInitiatorAuthMethods", {1, 0}, kOk,
       {"One-Way CHAP", "", "", "kalderstone", "quillmarbletown", "Preferred"}, {1, 0}},
      {"IMA_VMW_SetInitiatorAuthMethods", {0, 1}, kOk,
       {"One-Way CHAP", "", "", "kalderstone", "quillmarbletown", "Discouraged"}, {0, 1}},
      {"IMA_SetInitiatorAuthMethods", {0}, kOk, {"None", "", "", "", "", "Prohibited"}, {0}},
      {"IMA_VMW_SetInitiatorAuthMethods", {1}, kOk,
       {"One-Way CHAP", "", "", "kalderstone", "quillmarbletown", "Required"}, {1}},
      {"IMA_VMW_SetInitiatorAuthMethods", {0}, kOk, {"None", "", "", "", "", "Prohibited"}, {0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.entry) + " " + std::to_string(s.list.size()));
    ASSERT_EQ(host.call(s.entry, lhba(), (u32)s.list.size(), s.list.data()), s.status) << last_code();
    EXPECT_EQ(shown(), s.want);
    EXPECT_EQ(saved(), s.want);
    u32 count = 0, list[2] = {9, 9};
    ASSERT_EQ(host.call("IMA_GetInUseInitiatorAuthMethods", lhba(), &count, list), kOk);
    EXPECT_EQ(std::vector<u32>(list, list + count), s.in_use);
  }

  save_options({"Yes", "Yes", "None", "None", "Mutual CHAP", "init-user", "initsecret123", "tgt-user",
                "tgtsecret1234", "Required", "Prohibited", "Prohibited"});
  const std::string before = state();
  const u32 preferred[2] = {1, 0};
  EXPECT_EQ(host.call("IMA_SetInitiatorAuthMethods", lhba(), (u32)2, preferred), kInvalidParam);
  EXPECT_EQ(last_code(), 6u) << "AuthenticationMethod given empty";
  EXPECT_EQ(state(), before);
}

TEST_F(ImaChap, CredentialSettersRunTheActionsWhoseRulesApply) {
  save_default_options();
  // One-way credentials; no level given: the action stores "Prohibited".
  Record<imahost::kAuthParms> one = chap("host-one", "secret123456");
  EXPECT_EQ(host.call("IMA_SetInitiatorAuthParms", lhba(), (u32)2, one.data()), kInvalidParam);
  EXPECT_EQ(host.call("IMA_SetInitiatorAuthParms", lhba(), (u32)1, (u8*)nullptr), kInvalidParam);
  EXPECT_EQ(host.call("IMA_SetInitiatorAuthParms", lhba(), (u32)0, one.data()), kOk) << "method none: nothing";
  EXPECT_EQ(shown(), V({"None", "", "", "", "", "Prohibited"}));
  ASSERT_EQ(host.call("IMA_SetInitiatorAuthParms", lhba(), (u32)1, one.data()), kOk) << last_code();
  EXPECT_EQ(shown(), V({"One-Way CHAP", "", "", "host-one", "secret123456", "Prohibited"}));
  // The host extension's setter also takes the record's level.
  Record<imahost::kAuthParms> hex = chap("host-hex", "0x436861705365637265743132", 4);
  ASSERT_EQ(host.call("IMA_VMW_SetInitiatorAuthParms", lhba(), (u32)1, hex.data()), kInvalidParam)
      << "a 26-character record secret is outside 12 to 16 for the host's own check";
  ASSERT_EQ(host.call("IMA_VMW_SetInitiatorAuthParms", lhba(), (u32)1, chap("host-two", "secret654321", 4).data()),
            kOk);
  EXPECT_EQ(shown(), V({"One-Way CHAP", "", "", "host-two", "secret654321", "Required"}));
  EXPECT_EQ(saved(), shown());
  // Mutual credentials keep the one-way ones; the record's level.
  ASSERT_EQ(host.call("IMA_AddLhbaMutualAuthParms", lhba(), (u32)1, chap("mutual-one", "mutualsecret", 3).data()),
            kOk)
      << last_code();
  EXPECT_EQ(shown(), V({"Mutual CHAP", "mutual-one", "mutualsecret", "host-two", "secret654321", "Preferred"}));
  EXPECT_EQ(saved(), shown());
  ASSERT_EQ(host.call("IMA_VMW_SetMutualAuthParms", lhba(), (u32)1, chap("mutual-two", "mutualsecret2", 4).data()),
            kOk);
  EXPECT_EQ(shown(), V({"Mutual CHAP", "mutual-two", "mutualsecret2", "host-two", "secret654321", "Required"}));

  // The action's refusals reach the host as invalid parameters, with the
  // action's reason in the last status, and change nothing.
  std::string before = state();
  struct Refusal {
    const char* what;
    const char* entry;
    Record<imahost::kAuthParms> record;
    u32 status;
  } refusals[] = {
      {"mutual secret equal to the one-way one", "IMA_AddLhbaMutualAuthParms", chap("mutual-three", "secret654321"),
       38},
      {"a comma in a one-way name", "IMA_VMW_SetInitiatorAuthParms", chap("host,three", "secret123456"), 6},
      {"a line break in a mutual name", "IMA_AddLhbaMutualAuthParms", chap("mutual\nfour", "mutualsecret4"), 6},
      {"a 0x secret of an odd digit count", "IMA_SetInitiatorAuthParms",
       chap("host-odd", "0x4368617053656372657431323"), 6},
      {"a 17-character secret", "IMA_SetInitiatorAuthParms", chap("host-long", "seventeen-letters"), 8},
  };
  for (Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(host.call(r.entry, lhba(), (u32)1, r.record.data()), kInvalidParam);
    EXPECT_EQ(last_code(), r.status);
    EXPECT_EQ(state(), before);
  }

  // Secret lengths 12 to 16 where the entry point checks them itself.
  for (const char* secret : {"elevenchars", "seventeen-letters"}) {
    Record<imahost::kAuthParms> r = chap("host-one", secret);
    EXPECT_EQ(host.call("IMA_VMW_SetInitiatorAuthParms", lhba(), (u32)1, r.data()), kInvalidParam) << secret;
    EXPECT_EQ(host.call("IMA_AddLhbaMutualAuthParms", lhba(), (u32)1, r.data()), kInvalidParam) << secret;
    EXPECT_EQ(host.call("IMA_VMW_SetMutualAuthParms", lhba(), (u32)1, r.data()), kInvalidParam) << secret;
  }
  // A name or secret is bounded by its own field, not by the length words:
  // one that does not end inside its field, or is longer than a tree text,
  // is refused and nothing is cut.
  Record<imahost::kAuthParms> unended = chap("", "secret123456");
  memset(unended.data() + imahost::kChapName, 'n', 512);
  Record<imahost::kAuthParms> long_name = chap(std::string(300, 'n'), "secret123456");
  Record<imahost::kAuthParms> unended_secret = chap("host-one", "");
  memset(unended_secret.data() + imahost::kChapSecret, 's', 256);
  for (auto* r : {&unended, &long_name, &unended_secret}) {
    EXPECT_EQ(host.call("IMA_SetInitiatorAuthParms", lhba(), (u32)1, r->data()), kInvalidParam);
    EXPECT_EQ(host.call("IMA_VMW_SetInitiatorAuthParms", lhba(), (u32)1, r->data()), kInvalidParam);
    EXPECT_EQ(host.call("IMA_AddLhbaMutualAuthParms", lhba(), (u32)1, r->data()), kInvalidParam);
  }
  // Level 1 (prohibited): the mutual setter does nothing.
  Record<imahost::kAuthParms> prohibited = chap("host-one", "elevenchars", 1);
  EXPECT_EQ(host.call("IMA_VMW_SetMutualAuthParms", lhba(), (u32)1, prohibited.data()), kOk);
  EXPECT_EQ(state(), before);

  // Removing the mutual credentials deletes the CHAP settings; mutual
  // credentials while CHAP is off reach ConfigureCHAP with nothing given,
  // which it refuses for the missing method.
  ASSERT_EQ(host.call("IMA_RemoveLhbaMutualAuthParms", lhba(), (u32)1, one.data()), kOk);
  EXPECT_EQ(shown(), V({"None", "", "", "", "", "Prohibited"}));
  EXPECT_EQ(saved(), shown());
  before = state();
  EXPECT_EQ(host.call("IMA_AddLhbaMutualAuthParms", lhba(), (u32)1, chap("mutual-one", "mutualsecret").data()),
            kInvalidParam);
  EXPECT_EQ(last_code(), 9u);
  EXPECT_EQ(host.call("IMA_VMW_SetInitiatorAuthParms", lhba(), (u32)1, prohibited.data()), kOk) << "DeleteCHAP";
  EXPECT_EQ(state(), before);
}

// One-way and mutual CHAP as the saved options show them.
TEST_F(ImaHost, CredentialReadersFollowTheMethod) {
  save_options({"Yes", "Yes", "None", "None", "One-Way CHAP", "", "", "tgt-user", "tgtsecret1234", "Preferred",
                "Prohibited", "Prohibited"});
  ASSERT_EQ(get(kAuth, "AuthenticationMethod"), "One-Way CHAP");
  Record<imahost::kAuthParms> r;
  ASSERT_EQ(host.call("IMA_GetInitiatorAuthParms", lhba(), (u32)1, r.data()), kOk);
  EXPECT_EQ(r.u32at(imahost::kChapRetries), 0u);
  EXPECT_EQ(std::string((const char*)r.data() + imahost::kChapName), "tgt-user");
  EXPECT_EQ(r.u32at(imahost::kChapNameLength), 8u);
  EXPECT_EQ(r.u32at(imahost::kChapMin), 0u);
  EXPECT_EQ(r.u32at(imahost::kChapMax), 256u);
  EXPECT_EQ(std::string((const char*)r.data() + imahost::kChapSecret), "tgtsecret1234");
  EXPECT_EQ(r.u32at(imahost::kChapSecretLength), 13u);
  u32 count = 0, list[2] = {9, 9};
  ASSERT_EQ(host.call("IMA_GetInUseInitiatorAuthMethods", lhba(), &count, list), kOk);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(list[0], 1u);
  EXPECT_EQ(list[1], 0u);
  // Keeping the one-way credentials, the mutual ones go to ConfigureCHAP.
  Record<imahost::kAuthParms> good = chap("host-one", "secret123456", 3);
  ASSERT_EQ(host.call("IMA_AddLhbaMutualAuthParms", lhba(), (u32)1, good.data()), kOk) << last_code();
  EXPECT_EQ(get(kAuth, "AuthenticationMethod"), "Mutual CHAP");
  EXPECT_EQ(get(kAuth, "InitiatorCHAPName"), "host-one");
  EXPECT_EQ(get(kAuth, "TargetCHAPName"), "tgt-user");
  EXPECT_EQ(get(kAuth, "TargetSecret"), "tgtsecret1234");
  EXPECT_EQ(get(kAuth, "CHAPParam"), "Preferred");

  save_options({"Yes", "Yes", "None", "None", "Mutual CHAP", "init-user", "initsecret123", "tgt-user", "tgtsecret1234",
                "Required", "Prohibited", "Prohibited"});
  Record<imahost::kAuthParms> one;
  ASSERT_EQ(host.call("IMA_GetInitiatorAuthParms", lhba(), (u32)1, one.data()), kOk);
  EXPECT_TRUE(one.zero(0, imahost::kAuthParms)) << "mutual CHAP: the one-way reader answers the zeroed record";
  Record<imahost::kAuthParms> m;
  ASSERT_EQ(host.call("IMA_VMW_GetMutualAuthParms", lhba(), (u32)1, m.data()), kOk);
  EXPECT_EQ(m.u32at(imahost::kChapRetries), 3u);
  EXPECT_EQ(std::string((const char*)m.data() + imahost::kChapName), "init-user");
  EXPECT_EQ(m.u32at(imahost::kChapNameLength), 9u);
  EXPECT_EQ(m.u32at(imahost::kChapMin), 12u);
  EXPECT_EQ(m.u32at(imahost::kChapMax), 16u);
  EXPECT_EQ(std::string((const char*)m.data() + imahost::kChapSecret), "initsecret123");
  EXPECT_EQ(m.u32at(imahost::kChapSecretLength), 13u);
  EXPECT_EQ(m.u32at(imahost::kChapLevel), 4u);
  u8* block = nullptr;
  ASSERT_EQ(host.call("IMA_GetLhbaMutualAuthParmsList", lhba(), (u32)1, &block), kOk);
  EXPECT_EQ(std::string((const char*)block + 4 + imahost::kChapName), "init-user");
  EXPECT_EQ(host.free_block(block), kOk);
  ASSERT_EQ(host.call("IMA_GetInUseInitiatorAuthMethods", lhba(), &count, list), kOk);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(list[0], 1u);
}

// The entry points that take target, discovery-address and static-target ids
// refuse an LHBA id by their mask (on a target: chap_login_test.cpp).
TEST_F(ImaHost, LocalCredentialEntryPointsTakeNoLogicalHba) {
  Record<imahost::kAuthParms> good = chap("host-one", "secret123456");
  u32 method = 0;
  EXPECT_EQ(host.call("IMA_SetMutualLocalAuth", lhba(), (u32)1, (u32)1), kIncorrectType);
  EXPECT_EQ(host.call("IMA_SetMutualLocalAuthParms", lhba(), (u32)1, good.data(), (u32)1), kIncorrectType);
  EXPECT_EQ(host.call("IMA_SetInitiatorLocalAuthParms", lhba(), (u32)1, good.data(), (u32)1), kIncorrectType);
  EXPECT_EQ(host.call("IMA_GetInitiatorLocalAuthParms", lhba(), (u32)1, &method, good.data()), kIncorrectType);
  EXPECT_EQ(host.call("IMA_GetMutualLocalAuthParms", lhba(), (u32)1, good.data()), kIncorrectType);
  EXPECT_EQ(host.call("IMA_SetMutualLocalAuth", lhba(), (u32)0, (u32)1), kInvalidParam) << "method before the id";
}

}  // namespace
}  // namespace imatest
