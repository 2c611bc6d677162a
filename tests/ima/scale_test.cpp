// The plugin's lists at the tree's maxima, through the framework stand-in
// over the emulated adapter in this process: a logical HBA with 256 targets
// of 5 portals (1280 static discovery targets), 64 sessions scripted in the
// firmware (its most per function) with 20 LUNs each (1280 LUs). Lists
// gathered across targets hold every object, past 1024 entries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "emulated_host.h"
#include "imahost.h"
#include "iscsi/fw_iscsi.h"
#include "iscsi/fw_iscsi_net.h"
#include "iscsi/iscsi_targets.h"
#include "schema/bootstrap.h"
#include "schema/builders.h"
#include "tree/hm_engine.h"
#include "tree/hm_lookup.h"
#include "tree/orsa_api.h"

namespace {

using imahost::Oid;

constexpr u32 kOwner = 0x3c;
constexpr int kTargets = 256, kPortals = 5, kLuns = 20;

std::string iqn(int i) { return "iqn.2026-01.emu.scale:t" + std::to_string(i); }

HmNode* group(HmNode* parent, const char* name) {
  return parent != nullptr ? internal_get_node(parent, name, HM_KIND_GROUP) : nullptr;
}

class ImaScale : public ::testing::Test {
 protected:
  static chardev::EmulatedHost* host_;
  static imahost::Host* ima_;
  static HmNode* lhba_;

  static void SetUpTestSuite() {
    // Deletes the saved .txt files under the persistence directory before anything loads, so no
    // earlier run's state is restored on init and the counts below match only what this setup
    // builds.
    ASSERT_EQ(system("rm -rf /scratch/ferrosul/orsa/*.txt; mkdir -p /scratch/ferrosul/orsa"), 0);
    chardev::HostSpec spec = chardev::defaultHost();
    host_ = new chardev::EmulatedHost(spec);
    ASSERT_TRUE(host_->writeHostFiles());
    chardev::install(host_);
    // Takes the first iSCSI function of the first adapter; if there is none, fn stays 0.
    unsigned fn = 0;
    for (const chardev::FunctionSpec& f : spec.adapters[0].functions)
      if (f.proto == chardev::Proto::Iscsi) {
        fn = f.fn;
        break;
      }
    std::vector<adapter::ScriptedLun> luns;
    for (int l = 0; l < kLuns; l++) luns.push_back({.lun = (uint16_t)l});
    // Session i logs in to iqn(i), so sessions land below targets 0 to kMaxSessionsPerFunction-1.
    // Its third argument, i, comes back as the ISID qualifier bytes that the last test reads.
    for (int i = 0; i < (int)adapter::kMaxSessionsPerFunction; i++) {
      // Session 62 goes to its target's third portal.
      adapter::IscsiPortal portal{1, {192, 0, 2, 1}, (uint16_t)(i == 62 ? 3262 : 3260)};
      std::vector<uint8_t> record =
          adapter::iscsiLoginRecord(iqn(i), portal, (uint16_t)i, adapter::factoryInitiatorName(fn));
      // The sessions are scripted into the engine before the plugin is loaded and initialised
      // below.
      ASSERT_NE(adapter::addScriptedSession(host_->engine(0), fn, record, luns), 0u);
    }
    ima_ = new imahost::Host;
    std::string why;
    ASSERT_TRUE(ima_->load(nullptr, &why)) << why;
    ASSERT_EQ(ima_->init(kOwner), 0u);
    // Each group() call passes a null parent on as null, so a missing level anywhere in the chain
    // ends in the one check below.
    lhba_ = group(group(group(&ROOT, "Kalderstone0"), "iSCSIPhysicalHBA0"), "LogicalHBA0");
    ASSERT_NE(lhba_, nullptr);
    // Zeroed key slots with a count of 0 are passed to every setup_target call.
    HmValueSlot keys[HM_MAX_PARAMS] = {};
    for (int t = 0; t < kTargets; t++) {
      HmNode* target = setup_target(lhba_, iqn(t).c_str(), lhba_, nullptr, keys, 0);
      ASSERT_NE(target, nullptr) << t;
      for (int p = 0; p < kPortals; p++)
        ASSERT_NE(setup_portal(target, "192.0.2.1", std::to_string(3260 + p).c_str(), std::to_string(p + 1).c_str()),
                  nullptr);
      // Each target's group is refreshed once all five of its portals exist.
      ASSERT_EQ(ORSA_refresh_group(target->tag), 0u) << t;
    }
    // The schema's most targets: one more is refused.
    EXPECT_EQ(setup_target(lhba_, "iqn.2026-01.emu.scale:one-more", lhba_, nullptr, keys, 0), nullptr);
  }

  // 3 is the type the plugin's lists are asked by for the logical HBA.
  Oid lhba() const { return ima_->oid(3, lhba_->tag); }
  // A failing status is a non-fatal failure naming the entry, and whatever ids were filled are
  // still returned.
  std::vector<Oid> list(const char* entry, const Oid& by) {
    std::vector<Oid> out;
    EXPECT_EQ(ima_->list(entry, &out, by), 0u) << entry;
    return out;
  }
  // Tags come back in the tree's instance order, the order the plugin's lists are compared
  // against.
  static std::vector<u32> tags_of(HmNode* parent, const char* word) {
    std::vector<u32> out;
    for (HmNode* g = get_first_instance(parent, word); g != nullptr; g = hm_next_instance(g)) out.push_back(g->tag);
    return out;
  }
  // Every object of a kind below every target, in target order.
  std::vector<u32> below_targets(const char* word) {
    std::vector<u32> out;
    for (HmNode* target = get_first_instance(lhba_, "Target"); target != nullptr; target = hm_next_instance(target)) {
      std::vector<u32> some = tags_of(target, word);
      out.insert(out.end(), some.begin(), some.end());
    }
    return out;
  }
  // Checks the type and owner of every id and returns the sequences, which are tree tags, so they
  // compare directly with the walks above.
  static std::vector<u32> seqs(const std::vector<Oid>& ids, u32 type) {
    std::vector<u32> out;
    for (const Oid& o : ids) {
      EXPECT_EQ(o.type, type);
      EXPECT_EQ(o.owner, kOwner);
      out.push_back((u32)o.sequence);
    }
    return out;
  }
};

chardev::EmulatedHost* ImaScale::host_;
imahost::Host* ImaScale::ima_;
HmNode* ImaScale::lhba_;

TEST_F(ImaScale, ListsGatheredAcrossTargetsHoldEveryObject) {
  const std::vector<u32> portals = below_targets("TargetPortal");
  ASSERT_EQ(portals.size(), (size_t)kTargets * kPortals);
  for (const char* entry : {"IMA_GetStaticDiscoveryTargetOidList", "IMA_VMW_GetStaticDiscoveryTargetOidList"}) {
    std::vector<Oid> ids = list(entry, lhba());
    EXPECT_EQ(seqs(ids, 12), portals) << entry;
    // A 4-byte count plus 16 bytes per id: 4 + 16 × 1280 = 20484 bytes for the static target list.
    EXPECT_EQ(ima_->last_block_bytes(), 4 + 16 * portals.size());
  }
  // One target id per target: its first portal.
  std::vector<u32> firsts;
  // Every fifth portal tag, which is TargetPortal0 of each target.
  for (size_t i = 0; i < portals.size(); i += kPortals) firsts.push_back(portals[i]);
  EXPECT_EQ(seqs(list("IMA_GetTargetOidList", lhba()), 9), firsts);

  const std::vector<u32> sessions = below_targets("Session");
  ASSERT_EQ(sessions.size(), adapter::kMaxSessionsPerFunction);
  EXPECT_EQ(seqs(list("IMA_GetSessionOidList", lhba()), 14), sessions);

  const std::vector<u32> luns = below_targets("LUN");
  ASSERT_EQ(luns.size(), adapter::kMaxSessionsPerFunction * kLuns) << "each session's LUNs below its target";
  // Only a list longer than 1024 entries shows that it is not cut off at that size.
  ASSERT_GT(luns.size(), 1024u);
  EXPECT_EQ(seqs(list("IMA_GetLuOidList", lhba()), 10), luns);
}

TEST_F(ImaScale, ObjectsAtTheEndOfTheListsReadBack) {
  std::vector<Oid> statics = list("IMA_GetStaticDiscoveryTargetOidList", lhba());
  ASSERT_FALSE(statics.empty());
  imahost::Record<1968> r;
  ASSERT_EQ(ima_->call("IMA_GetStaticDiscoveryTargetProperties", statics.back(), r.data()), 0u);
  // The last static target is portal 4 of target 255, so the name is iqn(255) and the port is
  // 3264.
  EXPECT_EQ(r.wide(32, 224), iqn(kTargets - 1));
  EXPECT_EQ(r.u16at(1956), 3260 + kPortals - 1);
  std::vector<Oid> lus = list("IMA_GetLuOidList", lhba());
  ASSERT_FALSE(lus.empty());
  imahost::Record<476> lu;
  ASSERT_EQ(ima_->call("IMA_GetLuProperties", lus.back(), lu.data()), 0u);
  u32 prop = 0;
  char text[HM_VALUE_SIZE] = "";
  ASSERT_EQ(ORSA_get_node_tag((u32)lus.back().sequence, "LUNNumber", &prop, HM_KIND_PROPERTY), 0u);
  ASSERT_EQ(ORSA_get_property_val((u32)lus.back().sequence, prop, text, sizeof text), 0u);
  std::string bytes;
  for (int i = 0; i < 8; i++) {
    char two[3];
    // Bytes 16 to 23 of the LU record are the LUN, written as lowercase hex to compare with the
    // tree's LUNNumber text.
    snprintf(two, sizeof two, "%02x", lu.data()[16 + i]);
    bytes += two;
  }
  EXPECT_EQ(bytes, text) << "the last LUN's number";
  // Guards against a zero-filled record passing the match above.
  EXPECT_NE(bytes, "0000000000000000");
  std::vector<Oid> sessions = list("IMA_GetSessionOidList", lhba());
  ASSERT_FALSE(sessions.empty());
  imahost::Record<92> s;
  ASSERT_EQ(ima_->call("IMA_GetSessionProperties", sessions.back(), s.data()), 0u);
  // Bytes 72 and 73, read big-endian, must equal the last session's index: 63 for 64 sessions.
  EXPECT_EQ(s.data()[72] << 8 | s.data()[73], (int)adapter::kMaxSessionsPerFunction - 1)
      << "the ISID's qualifier bytes";
}

// A session's target id is the first portal of its target with the
// connection's address; its portal group tag that of the portal with the
// connection's address and port. (A session whose address no portal of its
// target has is not shown below the target: the tree has no such case.)
TEST_F(ImaScale, SessionRecordsNameThePortalTheirConnectionGoesTo) {
  struct Row {
    int target;
    // When this is -1, no portal is looked up and the expected sequence is 0; neither row uses it.
    int id_portal;  // -1: none
    u32 group_tag;
  } rows[] = {{0, 0, 1}, {62, 0, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    HmNode* target = group(lhba_, ("Target" + std::to_string(row.target)).c_str());
    ASSERT_NE(target, nullptr);
    // Session i goes only to target i, so each target here holds at most Session0.
    HmNode* session = group(target, "Session0");
    ASSERT_NE(session, nullptr);
    imahost::Record<92> r;
    ASSERT_EQ(ima_->call("IMA_GetSessionProperties", ima_->oid(14, session->tag), r.data()), 0u);
    HmNode* portal =
        row.id_portal < 0 ? nullptr : group(target, ("TargetPortal" + std::to_string(row.id_portal)).c_str());
    // Bytes 16 onward hold the session's target id, of type 9.
    EXPECT_EQ(r.oidat(16).type, 9u);
    EXPECT_EQ((u32)r.oidat(16).sequence, portal != nullptr ? portal->tag : 0u);
    EXPECT_EQ(r.u16at(88), row.group_tag);
  }
}

}  // namespace
