// Static discovery targets, targets, sessions, connections and LUs through
// the plugin against a real target: the road a host takes, with the tree and
// the target file checked at every step, and the edge cases of each kind.
#include <algorithm>

#include "ima_target_fixture.h"

namespace imatest {
namespace {

const u8 kTgt[4] = {192, 0, 2, 1};
const char* kIqn = "iqn.2026-01.emu.tgt:imaroad";

u32 seq(const Oid& o) { return (u32)o.sequence; }

TEST_F(ImaTargets, StaticTargetSessionAndLuRoad) {
  serve(kIqn);
  // Added through the plugin with port 0: the target's portal is 3260.
  Oid sid{};
  ASSERT_EQ(host.call("IMA_AddStaticDiscoveryTarget", lhba(), static_target(kIqn, kTgt, 0), &sid), kOk) << last_code();
  const std::string t = target(kIqn);
  ASSERT_NE(t, "");
  const std::string p0 = t + "/TargetPortal0";
  EXPECT_EQ(sid.type, kStatic);
  EXPECT_EQ(sid.owner, kOwner);
  EXPECT_EQ(seq(sid), tag(p0));
  EXPECT_EQ(get(p0, "TargetIPAddress"), "192.0.2.1");
  EXPECT_EQ(get(p0, "TargetPortNumber"), "3260");
  EXPECT_NE(savetgt().find(kIqn), std::string::npos);

  // The lists: one target (its first portal), one static target; by the
  // LHBA, the LNP and the PNP alike.
  for (const Oid& by : {lhba(), lnp()}) {
    std::vector<Oid> ts = list("IMA_GetTargetOidList", by);
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].type, kTarget);
    EXPECT_EQ(seq(ts[0]), tag(p0));
    EXPECT_EQ(list("IMA_VMW_GetTargetOidList", by).size(), 1u);
  }
  for (const Oid& by : {lhba(), pnp()}) {
    std::vector<Oid> ss = list("IMA_GetStaticDiscoveryTargetOidList", by);
    ASSERT_EQ(ss.size(), 1u);
    EXPECT_EQ(ss[0].type, kStatic);
    EXPECT_EQ(seq(ss[0]), tag(p0));
  }

  // The static target's record (zeroed first), for a static id and, through
  // the VMW reader, a target id.
  const Oid tid = id(kTarget, p0);
  for (auto [entry, oid] : {std::pair{"IMA_GetStaticDiscoveryTargetProperties", sid},
                            {"IMA_VMW_GetStaticDiscoveryTargetProperties", sid},
                            {"IMA_VMW_GetStaticDiscoveryTargetProperties", tid}}) {
    SCOPED_TRACE(entry);
    Record<1968> r;
    ASSERT_EQ(host.call(entry, oid, r.data()), kOk);
    EXPECT_EQ(r.oidat(0).type, kNode);
    EXPECT_EQ(seq(r.oidat(0)), tag(kPhba0));
    EXPECT_EQ(r.oidat(16).type, kLhba);
    EXPECT_EQ(seq(r.oidat(16)), tag(kLhba0));
    EXPECT_EQ(r.wide(32, 224), kIqn);
    EXPECT_EQ(r.u32at(928), 0u);
    EXPECT_EQ(r.u32at(932), 1u);
    EXPECT_EQ(std::vector<u8>(r.data() + 936, r.data() + 940), std::vector<u8>(kTgt, kTgt + 4));
    EXPECT_TRUE(r.zero(940, 1956));
    EXPECT_EQ(r.u16at(1956), 3260);
    EXPECT_EQ(r.u32at(1960), 0u);
    EXPECT_EQ(r.u16at(1964), (u16)std::stoul(get(p0, "PortalGroupTag")));
  }
  Record<1968> refused;
  EXPECT_EQ(host.call("IMA_GetStaticDiscoveryTargetProperties", tid, refused.data()), kIncorrectType);

  // The target's record: only its fields are written.
  Record<1964> tp;
  ASSERT_EQ(host.call("IMA_GetTargetProperties", tid, tp.data()), kOk);
  EXPECT_EQ(seq(tp.oidat(0)), tag(kPhba0));
  EXPECT_EQ(seq(tp.oidat(16)), tag(kLhba0));
  EXPECT_EQ(tp.wide(32, 224), kIqn);
  EXPECT_EQ(tp.u32at(928), 0u) << "an empty alias";
  EXPECT_EQ(tp.u32at(1952), 0xA5A5A5A5u) << "not written";
  EXPECT_EQ(tp.u32at(1956), 0u);
  EXPECT_EQ(tp.u32at(1960), 1u);

  // The address keys of the target's portals.
  for (const Oid& oid : {tid, sid}) {
    u8* block = nullptr;
    ASSERT_EQ(host.call("IMA_GetAddressKeys", oid, &block), kOk);
    ASSERT_NE(block, nullptr);
    u32 count;
    memcpy(&count, block, 4);
    ASSERT_EQ(count, 1u);
    Record<36> key;
    memcpy(key.data(), block + 4, 36);
    host.free_block(block);
    EXPECT_EQ(key.u32at(0), 1u);
    EXPECT_EQ(std::vector<u8>(key.data() + 4, key.data() + 8), std::vector<u8>(kTgt, kTgt + 4));
    EXPECT_EQ(key.u16at(24), 3260);
    EXPECT_EQ(key.u16at(32), (u16)std::stoul(get(p0, "PortalGroupTag")));
    EXPECT_TRUE(key.zero(8, 24) && key.zero(26, 32) && key.zero(34, 36));
  }

  // AddTarget ended in the adapter's persistent login: the portal has a
  // live session, so adding sessions logs in nowhere.
  ASSERT_EQ(get(t + "/Session0", "SessionStatus"), "Open");
  for (const Oid& oid : {lhba(), tid}) ASSERT_EQ(host.call("IMA_VMW_AddSession", oid), kOk) << last_code();
  EXPECT_EQ(instances(t, "Session").size(), 1u);
  std::vector<Oid> sessions = list("IMA_GetSessionOidList", lhba());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].type, kSession);
  const std::string s0 = t + "/Session0";
  EXPECT_EQ(seq(sessions[0]), tag(s0));
  EXPECT_EQ(list("IMA_GetSessionOidList", tid).size(), 1u);

  // The session's record from its negotiated values.
  Record<92> sp;
  ASSERT_EQ(host.call("IMA_GetSessionProperties", sessions[0], sp.data()), kOk);
  EXPECT_EQ(sp.oidat(0).type, kLhba);
  EXPECT_EQ(seq(sp.oidat(0)), tag(kLhba0));
  EXPECT_EQ(sp.oidat(16).type, kTarget);
  EXPECT_EQ(seq(sp.oidat(16)), tag(p0));
  const std::string neg = s0 + "/SessionNegotiatedLoginOptions";
  auto yes = [](const std::string& v) { return v == "None" || v == "No" ? 0u : 1u; };
  EXPECT_EQ(sp.u32at(32), 0u) << "no authentication";
  EXPECT_EQ(sp.u32at(36), yes(get(neg, "DataPDUInOrder")));
  EXPECT_EQ(sp.u32at(40), yes(get(neg, "DataSequenceInOrder")));
  EXPECT_EQ(sp.u32at(44), std::stoul(get(neg, "DefaultTime2Retain")));
  EXPECT_EQ(sp.u32at(48), std::stoul(get(neg, "DefaultTime2Wait")));
  EXPECT_EQ(sp.u32at(52), std::stoul(get(neg, "ErrorRecoveryLevel")));
  EXPECT_EQ(sp.u32at(56), std::stoul(get(neg, "FirstBurstLength")));
  EXPECT_EQ(sp.u32at(60), yes(get(neg, "ImmediateData")));
  EXPECT_EQ(sp.u32at(64), yes(get(neg, "InitialR2T")));
  const std::string isid = get(s0, "ISID");
  ASSERT_EQ(isid.size(), 12u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(sp.data()[68 + i], (u8)std::stoul(isid.substr(2 * i, 2), nullptr, 16)) << i;
  EXPECT_EQ(sp.data()[68], 0x80);
  EXPECT_EQ(sp.u32at(76), std::stoul(get(neg, "MaxBurstLength")));
  EXPECT_EQ(sp.u32at(80), std::stoul(get(neg, "MaxConnections")));
  EXPECT_EQ(sp.u32at(84), std::stoul(get(neg, "MaxOutstandingR2T")));
  EXPECT_EQ(sp.u16at(88), (u16)std::stoul(get(p0, "PortalGroupTag")));
  EXPECT_EQ(sp.u16at(90), (u16)std::stoul(get(s0, "SessionTSIH")));
  EXPECT_NE(sp.u16at(90), 0) << "a target's TSIH";

  // Its connection.
  std::vector<Oid> conns = list("IMA_GetConnectionOidList", sessions[0]);
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].type, kConnection);
  const std::string c0 = s0 + "/Connection0";
  EXPECT_EQ(seq(conns[0]), tag(c0));
  Record<48> cp;
  ASSERT_EQ(host.call("IMA_GetConnectionProperties", conns[0], cp.data()), kOk);
  EXPECT_EQ(cp.oidat(0).type, kSession);
  EXPECT_EQ(seq(cp.oidat(0)), tag(s0));
  EXPECT_EQ(cp.u16at(16), (u16)std::stoul(get(c0, "iSCSIConnectionID")));
  EXPECT_EQ(cp.u32at(20), 0u);
  EXPECT_EQ(cp.u32at(24), 0u);
  EXPECT_EQ(cp.u32at(28), 0u);
  EXPECT_EQ(cp.u32at(32), 0xA5A5A5A5u);
  EXPECT_EQ(cp.u32at(36),
            std::stoul(get(std::string(kLhba0) + "/InitiatorDefaultLoginOptions", "MaxRecvDataSegmentLength")));
  EXPECT_EQ(cp.u32at(40), std::stoul(get(c0 + "/ConnectionNegotiatedLoginOptions", "MaxSendDataSegmentLength")));
  EXPECT_EQ(cp.u32at(44), 0u);
  Record<76> cs;
  ASSERT_EQ(host.call("IMA_VMW_GetConnectionStatus", conns[0], cs.data()), kOk);
  EXPECT_EQ(get(c0, "Status"), "Logged-in");
  EXPECT_EQ(cs.u32at(72), 4u);
  EXPECT_EQ(cs.u32at(0), 1u);
  EXPECT_EQ(cs.u32at(4), 1u);
  EXPECT_EQ(std::vector<u8>(cs.data() + 8, cs.data() + 12), std::vector<u8>(kTgt, kTgt + 4));
  EXPECT_EQ(get(c0, "RedirectedDestinationIPAddress"), "N/A");
  EXPECT_EQ(cs.u32at(24), 0xA5A5A5A5u) << "not redirected: only the IPv4 flag";
  EXPECT_EQ(cs.u32at(28), 0u);
  EXPECT_EQ(cs.u32at(32), 0xA5A5A5A5u);
  EXPECT_EQ(cs.u32at(48), 1u);
  EXPECT_EQ(cs.u32at(52), 1u);
  u8 src[4];
  memcpy(src, cs.data() + 56, 4);
  char text[32];
  snprintf(text, sizeof text, "%u.%u.%u.%u", src[0], src[1], src[2], src[3]);
  EXPECT_EQ(get(c0, "SourceIPAddress"), text);

  // The session removed by its id: logged out, no longer listed.
  ASSERT_EQ(host.call("IMA_VMW_RemoveSession", sessions[0]), kOk) << last_code();
  EXPECT_NE(get(s0, "SessionStatus"), "Open");
  EXPECT_TRUE(list("IMA_GetSessionOidList", lhba()).empty());
  EXPECT_EQ(host.last_block_bytes(), 4u) << "an empty list is the 4-byte block";
  // Added again by the logical HBA: the portal without a live session.
  ASSERT_EQ(host.call("IMA_VMW_AddSession", lhba()), kOk) << last_code();
  ASSERT_EQ(list("IMA_GetSessionOidList", lhba()).size(), 1u);

  // The LUs behind the target, which the login read: tgt's controller LUN 0
  // and the disk LUN 1.
  std::vector<Oid> lus = list("IMA_GetLuOidList", tid);
  ASSERT_EQ(lus.size(), 2u);
  EXPECT_EQ(list("IMA_GetLuOidList", lhba()).size(), 2u);
  for (const Oid& lu : lus) {
    EXPECT_EQ(lu.type, kLu);
    Record<476> r;
    ASSERT_EQ(host.call("IMA_GetLuProperties", lu, r.data()), kOk);
    EXPECT_EQ(r.oidat(0).type, kTarget);
    EXPECT_EQ(seq(r.oidat(0)), tag(p0));
    std::string lun;
    for (u32 i = 0; i < 8; i++) {
      char two[3];
      snprintf(two, sizeof two, "%02x", r.data()[16 + i]);
      lun += two;
    }
    char name[64] = "";
    host.call("ORSA_get_node_name", seq(lu), name, (u32)1);
    std::string want = get(t + "/" + name, "LUNNumber");
    std::transform(want.begin(), want.end(), want.begin(), ::tolower);
    EXPECT_EQ(lun, want);
    EXPECT_TRUE(r.zero(24, 476));
    // The pass-through is refused after its checks.
    u8 out[64], sense[32];
    u32 length = sizeof out, sense_length = sizeof sense;
    EXPECT_EQ(host.call("IMA_LuReportLuns", lu, (u32)0, (u8)0, out, &length, sense, &sense_length), kNotSupported);
  }

  // A clean-up and an init while the host holds another open keep the
  // library and its tree: the same objects under the same ids. (After the
  // last clean-up the next init starts the library again, whose start-up
  // restore of the target file is not served by this build.)
  ASSERT_EQ(host.init(kOwner), kOk);
  host.cleanup();
  const std::string t2 = target(kIqn);
  ASSERT_EQ(t2, t);
  std::vector<Oid> again = list("IMA_GetStaticDiscoveryTargetOidList", lhba());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(seq(again[0]), tag(t2 + "/TargetPortal0"));
  ASSERT_EQ(list("IMA_GetSessionOidList", lhba()).size(), 1u);
  EXPECT_EQ(list("IMA_GetLuOidList", lhba()).size(), 2u);

  // Removing the static target: its sessions are logged out first (the
  // target would refuse deletion with a logged-in session), then its only
  // portal takes the target with it.
  ASSERT_EQ(host.call("IMA_RemoveStaticDiscoveryTarget", again[0]), kOk) << last_code();
  EXPECT_EQ(target(kIqn), "");
  EXPECT_EQ(savetgt().find(kIqn), std::string::npos);
  EXPECT_TRUE(list("IMA_GetTargetOidList", lhba()).empty());
  EXPECT_TRUE(list("IMA_GetSessionOidList", lhba()).empty());
}

TEST_F(ImaTargets, StaticTargetEdges) {
  serve(kIqn);
  Oid first{};
  ASSERT_EQ(host.call("IMA_AddStaticDiscoveryTarget", pnp(), static_target(kIqn, kTgt, 3260), &first), kOk);
  const std::string t = target(kIqn);
  ASSERT_NE(t, "");
  struct Row {
    const char* what;
    std::string name;
    u16 port;
    u32 want;
    u32 code;  // the last status, when the tree refused
  } rows[] = {
      {"the same name and portal: AddTargetPortal refuses the duplicate", kIqn, 3260, kInvalidParam, 214},
      {"port 0 is 3260: the same duplicate", kIqn, 0, kInvalidParam, 214},
      {"the name in other letters: AddTarget refuses (21), no exact match, the portal exists: found",
       "IQN.2026-01.EMU.TGT:IMAROAD", 3260, kOk, 0},
      {"the name in other letters on a new port: nothing added, nothing found", "IQN.2026-01.EMU.TGT:IMAROAD", 3270,
       kUnknown, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Oid out{};
    std::string before = snapshot(kLhba0);
    std::string file = savetgt();
    EXPECT_EQ(host.call("IMA_AddStaticDiscoveryTarget", lhba(), static_target(r.name, kTgt, r.port), &out), r.want);
    if (r.code != 0) {
      EXPECT_EQ(last_code(), r.code);
    }
    if (r.want == kOk) {
      EXPECT_EQ(seq(out), tag(t + "/TargetPortal0"));
    }
    EXPECT_EQ(instances(t, "TargetPortal").size(), 1u);
    EXPECT_EQ(savetgt(), file);
  }
  // A name that does not end inside its field is refused before the tree.
  imahost::StaticTarget unended = static_target(kIqn, kTgt, 3260);
  for (u32& c : unended.name) c = 'a';
  Oid out{};
  EXPECT_EQ(host.call("IMA_AddStaticDiscoveryTarget", lhba(), unended, &out), kInvalidParam);

  // A second portal of the same address on another port (nothing listens
  // there: the portal stays without a session). Removing it deletes only it
  // and logs out no session of the first portal, whose address is the same.
  action(t, "AddTargetPortal", {"192.0.2.1", "3261"});
  ASSERT_NE(tag(t + "/TargetPortal1"), 0xFFFFFFFFu);
  EXPECT_EQ(get(t + "/TargetPortal1", "TargetPortNumber"), "3261");
  ASSERT_EQ(get(t + "/Session0", "SessionStatus"), "Open");
  std::vector<Oid> statics = list("IMA_GetStaticDiscoveryTargetOidList", lhba());
  ASSERT_EQ(statics.size(), 2u);
  EXPECT_EQ(list("IMA_GetTargetOidList", lhba()).size(), 1u) << "one target of two portals";
  u8* keys = nullptr;
  ASSERT_EQ(host.call("IMA_GetAddressKeys", statics[1], &keys), kOk);
  u32 count;
  memcpy(&count, keys, 4);
  u16 port2;
  memcpy(&port2, keys + 4 + 36 + 24, 2);
  host.free_block(keys);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(port2, 3261);
  ASSERT_EQ(host.call("IMA_RemoveStaticDiscoveryTarget", statics[1]), kOk) << last_code();
  EXPECT_EQ(tag(t + "/TargetPortal1"), 0xFFFFFFFFu);
  EXPECT_NE(tag(t + "/TargetPortal0"), 0xFFFFFFFFu);
  EXPECT_EQ(get(t + "/Session0", "SessionStatus"), "Open") << "the session of the other port stays";
  // The last portal, given as a target id: its session is logged out and
  // the target deleted.
  ASSERT_EQ(host.call("IMA_RemoveStaticDiscoveryTarget", id(kTarget, t + "/TargetPortal0")), kOk) << last_code();
  EXPECT_EQ(target(kIqn), "");
  EXPECT_TRUE(list("IMA_GetStaticDiscoveryTargetOidList", lhba()).empty());
}

}  // namespace
}  // namespace imatest
