// Discovery settings, the host's rediscovery and its status through the
// plugin, against a real target.
#include "ima_target_fixture.h"

namespace imatest {
namespace {

const u8 kTgt[4] = {192, 0, 2, 1};

u32 seq(const Oid& o) { return (u32)o.sequence; }

u32 discovery_status(imahost::Host& host, const Oid& phba) {
  u32 status = 9;
  EXPECT_EQ(host.call("IMA_VMW_GetDiscoveryStatus", phba, &status), kOk);
  return status;
}

// iSNS from the physical HBA's iSNS group; static and SendTargets discovery
// always on, nothing settable; the same record by an LHBA, PHBA or portal id.
TEST_F(ImaHost, DiscoveryPropertiesFollowTheIsnsGroup) {
  const std::string isns = std::string(kPhba0) + "/iSNS";
  for (const Oid& by : {lhba(), phba(), portal()}) {
    Record<1064> r;
    ASSERT_EQ(host.call("IMA_GetDiscoveryProperties", by, r.data()), kOk);
    EXPECT_EQ(r.u32at(0), 0u);
    EXPECT_EQ(r.u32at(4), get(isns, "iSNSEnabled") == "Yes" ? 1u : 0u);
    EXPECT_EQ(r.u32at(8), 0xA5A5A5A5u) << "the method only while iSNS is on";
    EXPECT_EQ(r.u32at(12), 1u) << "no server: an empty host name";
    EXPECT_EQ(r.u32at(16), 0u);
    const u32 tail[6] = {0, 0, 0, 1, 0, 1};
    for (int i = 0; i < 6; i++) EXPECT_EQ(r.u32at(1040 + 4 * i), tail[i]) << i;
  }
  u32 g = tag(isns), a = 0;
  ASSERT_EQ(host.call("ORSA_get_node_tag", g, "ConfigureiSNSServer", &a, (u32)3), 0u);
  char slots[6][256];
  memset(slots, 0xFF, sizeof slots);
  snprintf(slots[0], sizeof slots[0], "192.0.2.7");
  ASSERT_EQ(host.call("ORSA_do_action", g, a, slots, (u32*)nullptr), kOk) << last_code();
  ASSERT_EQ(set(isns, "iSNSEnabled", "Yes"), kOk) << last_code();
  Record<1064> r;
  ASSERT_EQ(host.call("IMA_GetDiscoveryProperties", lhba(), r.data()), kOk);
  EXPECT_EQ(r.u32at(4), 1u);
  EXPECT_EQ(r.u32at(8), 1u);
  EXPECT_EQ(r.u32at(12), 0u);
  EXPECT_EQ(r.u32at(16), 1u);
  EXPECT_EQ(std::vector<u8>(r.data() + 20, r.data() + 24), std::vector<u8>({192, 0, 2, 7}));
}

// Rediscovery logs in to every target portal without a live session; a
// failed login makes the status 3, and the next rediscovery that runs
// starts it afresh. A logical HBA id runs nothing.
TEST_F(ImaTargets, RediscoveryLogsInWherePortalsHaveNoLiveSession) {
  const char* iqn = "iqn.2026-01.emu.tgt:imarediscover";
  serve(iqn);
  EXPECT_EQ(discovery_status(host, phba()), 2u);
  ASSERT_EQ(action(kLhba0, "AddTarget", {iqn, "192.0.2.1"}), kOk) << last_code();
  const std::string t = target(iqn);
  ASSERT_EQ(get(t + "/Session0", "SessionStatus"), "Open");
  // Logged out: the portal has no live session.
  ASSERT_EQ(action(t, "Logout", {"0"}), kOk) << last_code();
  ASSERT_NE(get(t + "/Session0", "SessionStatus"), "Open");

  // A logical HBA id: nothing runs.
  ASSERT_EQ(host.call("IMA_VMW_Rediscover", lhba()), kOk);
  EXPECT_TRUE(list("IMA_GetSessionOidList", lhba()).empty());
  EXPECT_EQ(discovery_status(host, phba()), 2u);

  // The physical HBA: the portal is logged in again, once.
  ASSERT_EQ(host.call("IMA_VMW_Rediscover", phba()), kOk) << last_code();
  ASSERT_EQ(list("IMA_GetSessionOidList", lhba()).size(), 1u);
  EXPECT_EQ(discovery_status(host, phba()), 2u);
  ASSERT_EQ(host.call("IMA_VMW_Rediscover", phba()), kOk);
  EXPECT_EQ(list("IMA_GetSessionOidList", lhba()).size(), 1u) << "a live session: no second login";

  // A portal nothing listens on: its login fails, the rediscovery still
  // answers 0 and the status reads failed.
  action(t, "AddTargetPortal", {"192.0.2.1", "3261"});
  ASSERT_NE(tag(t + "/TargetPortal1"), 0xFFFFFFFFu);
  ASSERT_EQ(host.call("IMA_VMW_Rediscover", phba()), kOk);
  EXPECT_EQ(discovery_status(host, phba()), 3u);
  EXPECT_EQ(host.call("IMA_VMW_Rediscover", lhba()), kOk);
  EXPECT_EQ(discovery_status(host, phba()), 3u) << "a logical HBA id changes nothing";
  // Without that portal the next rediscovery succeeds, and says so.
  ASSERT_EQ(action(t, "DeleteTargetPortal", {"1"}), kOk) << last_code();
  ASSERT_EQ(host.call("IMA_VMW_Rediscover", phba()), kOk);
  EXPECT_EQ(discovery_status(host, phba()), 2u);

  // A failing id check changes nothing either.
  action(t, "AddTargetPortal", {"192.0.2.1", "3261"});
  ASSERT_NE(tag(t + "/TargetPortal1"), 0xFFFFFFFFu);
  ASSERT_EQ(host.call("IMA_VMW_Rediscover", phba()), kOk);
  ASSERT_EQ(discovery_status(host, phba()), 3u);
  EXPECT_EQ(host.call("IMA_VMW_Rediscover", host.oid(kPhba, tag(kPhba0), kOwner + 1)), kNotFound);
  EXPECT_EQ(discovery_status(host, phba()), 3u);
}

// The session edge cases against the real target.
TEST_F(ImaTargets, SessionRemovalAndAdditionEdges) {
  const char* iqn = "iqn.2026-01.emu.tgt:imasessions";
  serve(iqn);
  Oid sid{};
  ASSERT_EQ(host.call("IMA_AddStaticDiscoveryTarget", lhba(), static_target(iqn, kTgt, 3260), &sid), kOk);
  const std::string t = target(iqn);
  const Oid tid = id(kTarget, t + "/TargetPortal0");
  // A second session to the same portal (another ISID qualifier): two
  // sessions of the target.
  ASSERT_EQ(action(t, "Login", {"192.0.2.1", "3260", "-", "7"}), kOk) << last_code();
  ASSERT_EQ(instances(t, "Session").size(), 2u);
  std::vector<Oid> sessions = list("IMA_GetSessionOidList", tid);
  ASSERT_EQ(sessions.size(), 2u);
  // Removing the second session by its id logs out that one, not the first.
  ASSERT_EQ(host.call("IMA_VMW_RemoveSession", sessions[1]), kOk) << last_code();
  EXPECT_EQ(get(t + "/Session0", "SessionStatus"), "Open");
  std::vector<Oid> left = list("IMA_GetSessionOidList", tid);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].sequence, sessions[0].sequence);

  // A session id: its connection's address and port logged in again.
  ASSERT_EQ(host.call("IMA_VMW_AddSession", left[0]), kOk) << last_code();
  EXPECT_EQ(list("IMA_GetSessionOidList", tid).size(), 2u);
  // A target id: no login while the portal has a live session.
  ASSERT_EQ(host.call("IMA_VMW_AddSession", tid), kOk);
  EXPECT_EQ(list("IMA_GetSessionOidList", tid).size(), 2u);

  // An open boot session refuses its logout (126): the host sees the
  // tree's refusal, not 0x80000101.
  ASSERT_EQ(set(t + "/Session0", "iSCSIBoot", "True"), kOk) << last_code();
  EXPECT_EQ(host.call("IMA_VMW_RemoveSession", id(kSession, t + "/Session0")), kInvalidParam);
  EXPECT_EQ(last_code(), 126u);
  EXPECT_EQ(get(t + "/Session0", "SessionStatus"), "Open");
  ASSERT_EQ(set(t + "/Session0", "iSCSIBoot", "False"), kOk) << last_code();

  // A target id logs out one session per call; the logical HBA's id too.
  ASSERT_EQ(host.call("IMA_VMW_RemoveSession", tid), kOk) << last_code();
  EXPECT_EQ(list("IMA_GetSessionOidList", tid).size(), 1u);
  ASSERT_EQ(host.call("IMA_VMW_RemoveSession", lhba()), kOk) << last_code();
  EXPECT_TRUE(list("IMA_GetSessionOidList", tid).empty());
  // No session left: nothing to log out.
  EXPECT_EQ(host.call("IMA_VMW_RemoveSession", tid), kOk);
}

// Discovery addresses: SendTargets discovery against the daemon, the
// address and port naming the portal, the list, the records, the removal by
// instance number, and CHAP on a discovery-address id.
TEST_F(ImaTargets, DiscoveryAddressRoad) {
  const char* iqns[] = {"iqn.2026-01.emu.tgt:imadisc-a", "iqn.2026-01.emu.tgt:imadisc-b"};
  for (const char* iqn : iqns) serve(iqn);
  ASSERT_EQ(set(kLhba0, "Enabled", "True"), kOk) << last_code();
  const std::string disc = std::string(kLhba0) + "/Discovery";
  auto address = [](u8 last, u16 port) {
    imahost::TargetAddress a{};
    a.id.ip.ipv4 = 1;
    const u8 ip[4] = {192, 0, 2, last};
    memcpy(a.id.ip.bytes, ip, 4);
    a.port = port;
    return a;
  };
  auto stp_file = [] {
    std::ifstream f("/scratch/ferrosul/orsa/savestp.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };

  // Port 0 is 3260: discovery runs against the daemon and finds both.
  Oid first{};
  ASSERT_EQ(host.call("IMA_AddDiscoveryAddress", lhba(), address(1, 0), &first), kOk) << last_code();
  EXPECT_EQ(first.type, kDisc);
  EXPECT_EQ(seq(first), tag(disc + "/SendTargetPortal0"));
  EXPECT_EQ(get(disc + "/SendTargetPortal0", "PortNumber"), "3260");
  EXPECT_NE(stp_file().find(",192.0.2.1,3260,"), std::string::npos) << stp_file();
  for (const char* iqn : iqns) {
    ASSERT_NE(target(iqn), "") << iqn;
    EXPECT_EQ(get(target(iqn), "TargetType"), "Discovered");
  }
  EXPECT_EQ(list("IMA_GetTargetOidList", lhba()).size(), 2u);

  // The same address on another port (nothing listens there: its discovery
  // fails, the call does not say so) is its own portal, and its id names it.
  Oid second{};
  ASSERT_EQ(host.call("IMA_AddDiscoveryAddress", pnp(), address(1, 3261), &second), kOk) << last_code();
  EXPECT_EQ(seq(second), tag(disc + "/SendTargetPortal1"));
  // The same address and port again: the action refuses (22), no discovery.
  Oid again{};
  EXPECT_EQ(host.call("IMA_AddDiscoveryAddress", lhba(), address(1, 3261), &again), kInvalidParam);
  EXPECT_EQ(last_code(), 22u);

  std::vector<Oid> ids = list("IMA_GetDiscoveryAddressOidList", pnp());
  ASSERT_EQ(ids.size(), 2u);
  for (size_t i = 0; i < ids.size(); i++) {
    Record<1064> r;
    ASSERT_EQ(host.call("IMA_GetDiscoveryAddressProperties", ids[i], r.data()), kOk);
    EXPECT_EQ(r.oidat(0).type, kNode);
    EXPECT_EQ(seq(r.oidat(0)), tag(kPhba0));
    EXPECT_EQ(r.oidat(16).type, kLhba);
    EXPECT_EQ(seq(r.oidat(16)), tag(kLhba0));
    EXPECT_EQ(r.u32at(32), 0u);
    EXPECT_EQ(r.u32at(36), 1u);
    EXPECT_EQ(std::vector<u8>(r.data() + 40, r.data() + 44), std::vector<u8>(kTgt, kTgt + 4));
    EXPECT_EQ(r.u16at(1060), 3260 + i);
    // A discovery address has no portals of its own: no address keys.
    u8* keys = nullptr;
    ASSERT_EQ(host.call("IMA_GetAddressKeys", ids[i], &keys), kOk);
    u32 count = 9;
    memcpy(&count, keys, 4);
    host.free_block(keys);
    EXPECT_EQ(count, 0u);
  }

  // CHAP on a discovery-address id: the portal's own login options.
  Record<imahost::kAuthParms> chap(0);
  chap.puttext(imahost::kChapName, "disc-user");
  chap.put32(imahost::kChapNameLength, 9);
  chap.puttext(imahost::kChapSecret, "disc-secret-12");
  chap.put32(imahost::kChapSecretLength, 14);
  ASSERT_EQ(host.call("IMA_SetInitiatorLocalAuthParms", first, (u32)1, chap.data(), (u32)1), kOk) << last_code();
  const std::string auth = disc + "/SendTargetPortal0/SendTargetPortalLoginOptions/Authentication";
  EXPECT_EQ(get(auth, "AuthenticationMethod"), "One-Way CHAP");
  EXPECT_EQ(get(auth, "TargetCHAPName"), "disc-user");
  u32 method = 9;
  Record<imahost::kAuthParms> read;
  ASSERT_EQ(host.call("IMA_GetInitiatorLocalAuthParms", first, (u32)1, &method, read.data()), kOk);
  EXPECT_EQ(method, 1u);
  EXPECT_EQ(std::string((const char*)read.data() + imahost::kChapName), "disc-user");
  EXPECT_EQ(get(disc + "/SendTargetPortal1/SendTargetPortalLoginOptions/Authentication", "AuthenticationMethod"),
            "None");

  // A rediscovery runs discovery on every portal: the one nothing listens
  // on fails, and the status says so.
  ASSERT_EQ(host.call("IMA_VMW_Rediscover", phba()), kOk);
  EXPECT_EQ(discovery_status(host, phba()), 3u);

  // Up to instance 12: removing that address deletes instance 12, not 2.
  for (u16 port = 3262; port <= 3272; port++) {
    Oid more{};
    ASSERT_EQ(host.call("IMA_AddDiscoveryAddress", lhba(), address(1, port), &more), kOk) << port;
  }
  const std::string p12 = disc + "/SendTargetPortal12";
  ASSERT_EQ(get(p12, "PortNumber"), "3272");
  ASSERT_EQ(host.call("IMA_RemoveDiscoveryAddress", id(kDisc, p12)), kOk) << last_code();
  EXPECT_EQ(tag(p12), 0xFFFFFFFFu);
  EXPECT_EQ(get(disc + "/SendTargetPortal2", "PortNumber"), "3262");
  EXPECT_EQ(stp_file().find(",192.0.2.1,3272,"), std::string::npos);
  EXPECT_EQ(list("IMA_GetDiscoveryAddressOidList", lhba()).size(), 12u);
  // The first: its line goes, the targets it found stay.
  ASSERT_EQ(host.call("IMA_RemoveDiscoveryAddress", first), kOk) << last_code();
  EXPECT_EQ(stp_file().find(",192.0.2.1,3260,"), std::string::npos);
  EXPECT_EQ(list("IMA_GetDiscoveryAddressOidList", lhba()).size(), 11u);
  EXPECT_NE(target(iqns[0]), "");
}

}  // namespace
}  // namespace imatest
