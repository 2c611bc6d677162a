// Static discovery targets, targets, sessions, connections and LUs through
// the plugin against a real target: the road a host takes, with the tree and
// the target file checked at every step, and the edge cases of each kind.
#include <algorithm>
#include <fstream>
#include <sstream>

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
  // last clean-up the next init starts the library again:
  // RoadStateShowsAgainAfterALibraryRestart.)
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

// A discovery address, a static target, a session on every portal and the
// LUs behind them; then the host's last clean-up closes the library and its
// next init opens it again. The start-up restores the tree from the
// persistence files and the adapter: the plugin shows the same objects (by
// their names and addresses, the ids are the new tree's), the persistent
// sessions are open again, and the files are as they were.
TEST_F(ImaTargets, RoadStateShowsAgainAfterALibraryRestart) {
  const char* kStaticIqn = "iqn.2026-01.emu.tgt:imarestart-s";
  const char* kFound = "iqn.2026-01.emu.tgt:imarestart-d";
  serve(kStaticIqn);
  Oid sid{};
  ASSERT_EQ(host.call("IMA_AddStaticDiscoveryTarget", lhba(), static_target(kStaticIqn, kTgt, 3260), &sid), kOk)
      << last_code();
  serve(kFound);
  ASSERT_EQ(set(kLhba0, "Enabled", "True"), kOk) << last_code();
  imahost::TargetAddress at{};
  at.id.ip.ipv4 = 1;
  memcpy(at.id.ip.bytes, kTgt, 4);
  Oid did{};
  ASSERT_EQ(host.call("IMA_AddDiscoveryAddress", lhba(), at, &did), kOk) << last_code();
  ASSERT_NE(target(kFound), "");
  // The discovered target's session: a login, which reads its LUs. The
  // static target's persistent session, which the adapter opened, shows
  // its LUs after a rescan.
  ASSERT_EQ(host.call("IMA_VMW_AddSession", lhba()), kOk) << last_code();
  ASSERT_EQ(action(target(kStaticIqn), "ReScanLUNS"), kOk) << last_code();

  auto ip4 = [](const u8* b) {
    char text[32];
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return std::string(text);
  };
  // What the plugin shows, one sorted line per object.
  auto road = [&] {
    std::vector<std::string> lines;
    for (const Oid& d : list("IMA_GetDiscoveryAddressOidList", lhba())) {
      Record<1064> r;
      EXPECT_EQ(host.call("IMA_GetDiscoveryAddressProperties", d, r.data()), kOk);
      lines.push_back("discovery " + ip4(r.data() + 40) + ":" + std::to_string(r.u16at(1060)));
    }
    for (const Oid& s : list("IMA_GetStaticDiscoveryTargetOidList", lhba())) {
      Record<1968> r;
      EXPECT_EQ(host.call("IMA_GetStaticDiscoveryTargetProperties", s, r.data()), kOk);
      lines.push_back("static " + r.wide(32, 224) + " " + ip4(r.data() + 936) + ":" + std::to_string(r.u16at(1956)));
    }
    for (const Oid& t : list("IMA_GetTargetOidList", lhba())) {
      Record<1964> r;
      EXPECT_EQ(host.call("IMA_GetTargetProperties", t, r.data()), kOk);
      const std::string name = r.wide(32, 224), path = target(name);
      std::string line = "target " + name + " " + get(path, "TargetType");
      for (const Oid& s : list("IMA_GetSessionOidList", t)) {
        Record<92> sp;
        EXPECT_EQ(host.call("IMA_GetSessionProperties", s, sp.data()), kOk);
        line += " session(" + get(path + "/" + node_name(seq(s)), "SessionStatus") +
                (seq(sp.oidat(16)) == seq(t) ? ")" : " of another target)");
      }
      for (const Oid& lu : list("IMA_GetLuOidList", t)) {
        Record<476> lp;
        EXPECT_EQ(host.call("IMA_GetLuProperties", lu, lp.data()), kOk);
        line += " lu";
        for (int i = 16; i < 24; i++) {
          char two[3];
          snprintf(two, sizeof two, "%02x", lp.data()[i]);
          line += two;
        }
      }
      lines.push_back(line);
    }
    lines.push_back("sessions " + std::to_string(list("IMA_GetSessionOidList", lhba()).size()) + " lus " +
                    std::to_string(list("IMA_GetLuOidList", lhba()).size()));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  };
  auto file = [](const char* name) {
    std::ifstream f(std::string("/scratch/ferrosul/orsa/") + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  const std::string before = road();
  // The state the road built, as a host sees it.
  EXPECT_EQ(before,
            "discovery 192.0.2.1:3260\n"
            "sessions 2 lus 4\n"
            "static iqn.2026-01.emu.tgt:imarestart-d 192.0.2.1:3260\n"
            "static iqn.2026-01.emu.tgt:imarestart-s 192.0.2.1:3260\n"
            "target iqn.2026-01.emu.tgt:imarestart-d Discovered session(Open) lu0000000000000000 lu0000000000000100\n"
            "target iqn.2026-01.emu.tgt:imarestart-s Static session(Open) lu0000000000000000 lu0000000000000100\n");
  const std::string tgt_file = savetgt(), stp_file = file("savestp.txt"), opts_file = file("intr_logopts.txt");
  ASSERT_NE(tgt_file.find(kStaticIqn), std::string::npos);
  ASSERT_NE(stp_file.find(",192.0.2.1,3260,"), std::string::npos);
  const std::string discovery = snapshot(std::string(kLhba0) + "/Discovery");

  ASSERT_EQ(host.opens(), 1);
  host.cleanup();
  ASSERT_EQ(host.init(kOwner), kOk);

  EXPECT_EQ(road(), before);
  EXPECT_EQ(snapshot(std::string(kLhba0) + "/Discovery"), discovery);
  EXPECT_EQ(savetgt(), tgt_file);
  EXPECT_EQ(file("savestp.txt"), stp_file);
  // The start-up writes the default options line of a logical HBA that
  // has none (the fixture saved only the first one's); the saved one stays.
  const std::string opts_after = file("intr_logopts.txt");
  EXPECT_EQ(opts_after.substr(0, opts_file.size()), opts_file);
  EXPECT_EQ(opts_after.substr(opts_file.size()),
            "Kalderstone0,iSCSIPhysicalHBA1,LogicalHBA0,Yes,Yes,None,None,None,,,,,Prohibited,Prohibited,Prohibited\n");
  // The restored objects are the host's to change: the static target's
  // removal logs out its session and deletes its line.
  const Oid restored = id(kStatic, target(kStaticIqn) + "/TargetPortal0");
  ASSERT_EQ(host.call("IMA_RemoveStaticDiscoveryTarget", restored), kOk) << last_code();
  EXPECT_EQ(target(kStaticIqn), "");
  EXPECT_EQ(savetgt().find(kStaticIqn), std::string::npos);
  EXPECT_EQ(list("IMA_GetSessionOidList", lhba()).size(), 1u);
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

// One portal serving two targets, the common case: each static target's id
// names its own target's portal, and removing one removes that target only.
// A name in other letters finds its own target (as AddTarget's duplicate
// test compares), never the other one.
TEST_F(ImaTargets, TwoTargetsBehindOnePortal) {
  const std::string a_iqn = "iqn.2026-01.emu.tgt:shared-a", b_iqn = "iqn.2026-01.emu.tgt:shared-b";
  serve(a_iqn);
  serve(b_iqn);
  Oid a{}, b{};
  ASSERT_EQ(host.call("IMA_AddStaticDiscoveryTarget", lhba(), static_target(a_iqn, kTgt, 3260), &a), kOk)
      << last_code();
  ASSERT_EQ(host.call("IMA_AddStaticDiscoveryTarget", lhba(), static_target(b_iqn, kTgt, 3260), &b), kOk)
      << last_code();
  const std::string ta = target(a_iqn), tb = target(b_iqn);
  ASSERT_NE(ta, "");
  ASSERT_NE(tb, "");
  EXPECT_EQ(seq(a), tag(ta + "/TargetPortal0"));
  EXPECT_EQ(seq(b), tag(tb + "/TargetPortal0")) << "B's own portal, not A's of the same address";

  Oid again{};
  std::string upper = b_iqn;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(host.call("IMA_AddStaticDiscoveryTarget", lhba(), static_target(upper, kTgt, 3260), &again), kOk);
  EXPECT_EQ(seq(again), tag(tb + "/TargetPortal0"));

  ASSERT_EQ(host.call("IMA_RemoveStaticDiscoveryTarget", b), kOk) << last_code();
  EXPECT_EQ(target(b_iqn), "");
  EXPECT_EQ(target(a_iqn), ta) << "A stays";
  EXPECT_EQ(get(ta + "/Session0", "SessionStatus"), "Open");
  EXPECT_NE(savetgt().find(a_iqn), std::string::npos);
  EXPECT_EQ(savetgt().find(b_iqn), std::string::npos);
  std::vector<Oid> statics = list("IMA_GetStaticDiscoveryTargetOidList", lhba());
  ASSERT_EQ(statics.size(), 1u);
  EXPECT_EQ(seq(statics[0]), seq(a));
}

// An LU's record names its target by the group TargetPortal0: once that
// portal is deleted (the target keeps another), the record cannot be
// filled and the host is told so, with the record left zeroed.
TEST_F(ImaTargets, LuPropertiesOfATargetWithoutPortalZero) {
  serve(kIqn);
  // Portal 0 on a port nothing listens on (the adapter's login fails),
  // portal 1 on the daemon's, which the adapter logs in to; a rescan reads
  // the LUs of that session.
  ASSERT_EQ(action(kLhba0, "AddTarget", {kIqn, "192.0.2.1", "3261"}), kOk) << last_code();
  const std::string t = target(kIqn);
  ASSERT_NE(t, "");
  ASSERT_EQ(action(t, "AddTargetPortal", {"192.0.2.1", "3260"}), kOk) << last_code();
  ASSERT_EQ(get(t + "/Session0/Connection0", "DestinationPortNumber"), "3260");
  ASSERT_EQ(action(t, "ReScanLUNS"), kOk) << last_code();
  std::vector<Oid> lus = list("IMA_GetLuOidList", id(kTarget, t + "/TargetPortal1"));
  ASSERT_EQ(lus.size(), 2u);
  Record<476> before;
  ASSERT_EQ(host.call("IMA_GetLuProperties", lus[1], before.data()), kOk);
  EXPECT_EQ(seq(before.oidat(0)), tag(t + "/TargetPortal0"));

  ASSERT_EQ(action(t, "DeleteTargetPortal", {"0"}), kOk) << last_code();
  ASSERT_EQ(tag(t + "/TargetPortal0"), 0xFFFFFFFFu);
  ASSERT_NE(tag(t + "/TargetPortal1"), 0xFFFFFFFFu);
  for (const Oid& lu : lus) {
    ASSERT_NE(node_name(seq(lu)), "") << "the LU is still in the tree";
    Record<476> r;
    EXPECT_EQ(host.call("IMA_GetLuProperties", lu, r.data()), kInvalidParam);
    EXPECT_TRUE(r.zero(0, 476));
  }
}

}  // namespace
}  // namespace imatest
