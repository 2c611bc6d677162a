// Every command builder: the request as the firmware decoded it (per
// generation where the formats differ) and what the driver keeps of the
// response.
#include <cstring>
#include <functional>
#include <string>

#include "rig.h"

using adapter::Gen;
using cmdtest::GenRigTest;
using cmdtest::Rig;
using cmdtest::genParamName;
using cmdtest::kAllGens;
using cmdtest::RigOptions;
using cmdtest::rq16;
using cmdtest::rq32;
using cmdtest::rq8;
using Req = std::vector<uint8_t>;

namespace {

// Tests every driver command builder against an emulated firmware reached through a Rig. Each test
// makes tamsil_cmd* calls, then reads back the last request the emulated firmware received for a
// (subsystem, opcode) pair, checks its size and bytes, and checks what the driver stored in the
// Adapter. BuilderTest runs once per generation in kAllGens and brings the rig up before each
// test. Standalone TESTs build their own Rig from RigOptions so the emulated card can be altered
// first, or they replace a firmware handler through registerHandler. The RtCase table pairs one
// call with one checker, and the last tests give the driver oversized or malformed lengths and
// check that it writes only inside its buffers.
bool isKs(Gen g) { return g == Gen::KS2 || g == Gen::KS3; }
// hdrVersion and hdrDomain index the whole request vector through at(), so their offsets count
// from the request's first byte, and a request too short to hold that byte throws and fails the
// test instead of reading past the vector.
uint8_t hdrVersion(const Req& r) { return r.at(12); }
uint8_t hdrDomain(const Req& r) { return r.at(3); }

// The first octet 0x02 makes this a locally administered unicast address. It is the MAC used for
// interface creates, pmac adds, filters and magic WoL, and the checks compare request bytes
// against it with memcmp.
const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Parameterised fixture: GetParam() gives the generation, and the adapter pointer a and the rig
// come from GenRigTest.
class BuilderTest : public GenRigTest {
 protected:
  // Every BuilderTest starts from a rig that bringUp has already brought up, so commands run
  // against live firmware state. Tests that need a card configured differently build their own Rig
  // instead of using this fixture.
  void SetUp() override { bringUp({}, true); }

  // An interface of the function, for commands that name one.
  uint32_t makeInterface() {
    // Creates an interface with 0x1BB4 in both of the first two request words
    // (InterfacesAndPermanentMac shows those words arrive at offsets 4 and 8), no MAC, and returns
    // the id the firmware answered. The pmac output is discarded.
    uint32_t ifId = 0, pmac = 0;
    // EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros only work in functions
    // returning void. A failed create still fails the test and returns ifId as it stands, 0.
    EXPECT_EQ(0u, tamsil_cmdIfCreate(a, 0x1BB4, 0x1BB4, nullptr, true, &ifId, &pmac, 0));
    return ifId;
  }

};

// Instantiates each TEST_P once per generation in kAllGens; genParamName gives each instance its
// readable suffix.
INSTANTIATE_TEST_SUITE_P(Gens, BuilderTest, testing::ValuesIn(kAllGens), genParamName);

// ---------------------------------------------------------------------------
// Configuration (mailbox)
// ---------------------------------------------------------------------------

TEST_P(BuilderTest, FirmwareConfigurationAndAttributes) {
  Gen g = GetParam();
  // Indexed by the integer value of Gen, so the four entries follow the enum's order, one per
  // generation.
  static const uint8_t kFamily[] = {0, 3, 10, 4};
  EXPECT_EQ(1, a->asic_rev);
  EXPECT_EQ(kFamily[static_cast<int>(g)], a->fw_chip_family);
  EXPECT_EQ(0u, a->port_num);
  EXPECT_EQ(0x20000u, a->fw_caps);
  EXPECT_EQ(0x2u, a->fw_func_caps);
  // Sizes are of the requests as the firmware decoded them, so a builder that changes its request
  // layout changes these counts.
  EXPECT_EQ(140u, rig->lastRequest(1, 58).size());
  auto attrs = rig->lastRequest(1, 32);
  ASSERT_EQ(560u, attrs.size());  // sent in its own buffer of 560 bytes
  EXPECT_EQ(0u, a->cntl_port);
  EXPECT_EQ(0u, a->pf_num);
  // The controller text is copied from the emulated firmware's answer into a->link.cntl_text.
  EXPECT_STREQ("Kalderstone emulated controller", a->link.cntl_text);
  // 8 is the netqueue count this default card gives; NetQueueCountPerGeneration shows how the kept
  // value depends on what the firmware reports.
  EXPECT_EQ(8, a->netq_count);
}

// Each case brings a card up with asic_rev forced to 0 and then issues the firmware configuration
// query. KS2, KS3 and Pivard refuse with 0xFFFFFFFF and log a line naming the generation exactly
// once. Veskarn, marked by a null line, accepts with status 0.
TEST(BuilderConfig, A0AdaptersRefused) {
  struct Case {
    Gen gen;
    const char* line;
  } cases[] = {{Gen::KS2, "Bailing out KS2 A0 adapter"},
               {Gen::KS3, "Bailing out KS3 A0 adapter"},
               {Gen::Pivard, "Bailing out PIVARD A0 adapter"},
               {Gen::Veskarn, nullptr}};
  for (const Case& c : cases) {
    RigOptions o;
    o.gen = c.gen;
    o.mcc = false;
    // card_config edits the emulated card's AdapterConfig; asic_rev is the only field changed.
    o.card_config = [](adapter::AdapterConfig& cfg) { cfg.fw.asic_rev = 0; };
    Rig rig(o);
    ASSERT_TRUE(rig.up());
    uint32_t st = tamsil_cmdQueryFwCfg(rig.a);
    if (c.line != nullptr) {
      EXPECT_EQ(0xFFFFFFFFu, st) << adapter::genName(c.gen);
      // logCount counts matching log lines, so 1 means the refusal is logged once for a single
      // query, not on every retry.
      EXPECT_EQ(1u, vmktest::logCount(c.line));
    } else {
      EXPECT_EQ(0u, st);
    }
  }
}

// Shows the clamp per generation from the cases. Pivard keeps 0 and 5 but cuts 12 to 8. KS3 keeps
// 8 but gives 2 for both 0 and 9. Veskarn keeps 1. GetCntlAttributes is what stores netq_count.
TEST(BuilderConfig, NetQueueCountPerGeneration) {
  struct Case {
    Gen gen;
    uint8_t reported, kept;
  } cases[] = {{Gen::Pivard, 12, 8}, {Gen::Pivard, 0, 0}, {Gen::Pivard, 5, 5}, {Gen::KS3, 0, 2},
               {Gen::KS3, 9, 2},     {Gen::KS3, 8, 8},   {Gen::Veskarn, 1, 1}};
  for (const Case& c : cases) {
    RigOptions o;
    o.gen = c.gen;
    o.mcc = false;
    // Copied into n and captured by value, so the lambda stored in RigOptions holds its own copy
    // of the reported count.
    uint8_t n = c.reported;
    o.card_config = [n](adapter::AdapterConfig& cfg) { cfg.fw.netqueues = n; };
    Rig rig(o);
    ASSERT_TRUE(rig.up());
    EXPECT_EQ(0u, tamsil_cmdGetCntlAttributes(rig.a));
    EXPECT_EQ(c.kept, rig.a->netq_count) << adapter::genName(c.gen) << " " << int(c.reported);
  }
}

// Pivard answers this query with a non-zero status and the test stops there. Every other
// generation sends (1, 103) with words 14 and 12 and sets cap_advanced_rx, and only KS3 also sets
// cap_ks3_tx.
TEST_P(BuilderTest, FunctionCapabilities) {
  Gen g = GetParam();
  uint32_t st = tamsil_cmdCheckFunctionCap(a);
  if (g == Gen::Pivard) {
    EXPECT_NE(0u, st);  // this firmware does not know the query
    return;
  }
  ASSERT_EQ(0u, st);
  auto r = rig->lastRequest(1, 103);
  EXPECT_EQ(14u, rq32(r, 0));
  EXPECT_EQ(12u, rq32(r, 4));
  EXPECT_EQ(1, a->cap_advanced_rx);
  EXPECT_EQ(g == Gen::KS3 ? 1 : 0, a->cap_ks3_tx);
}

TEST_P(BuilderTest, ProfileAndFunctionConfiguration) {
  Gen g = GetParam();
  ResourceLimits l;
  memset(&l, 0, sizeof l);
  // With the MCC queue up, the profile goes over it (polled).
  unsigned mbox = rig->card->counters(0).mailbox_commands;
  uint32_t st = tamsil_cmdGetProfileConfig(a, 0, 0, &l);
  if (g == Gen::KS2) {
    // Older firmware: the caller falls back to the resource records.
    EXPECT_EQ(2u, st);
    return;
  }
  ASSERT_EQ(0u, st);
  EXPECT_EQ(mbox, rig->card->counters(0).mailbox_commands);
  auto r = rig->lastRequest(1, 164);
  // The header version is 0 on Pivard and 1 on KS3 and Veskarn, the other generations that reach
  // this line.
  EXPECT_EQ(g == Gen::Pivard ? 0 : 1, hdrVersion(r));
  // Byte 1 of the current-profile request holds 2; the modifiable form below changes only this
  // byte.
  EXPECT_EQ(2, rq8(r, 1));
  EXPECT_EQ(1, a->function_mode);
  EXPECT_EQ(16, l.max_vfs);
  EXPECT_TRUE(a->features & TAMSIL_FEAT_SRIOV);
  EXPECT_EQ(16, l.max_tx_qs);
  EXPECT_EQ(17, l.max_rx_qs);
  EXPECT_EQ(16, l.max_rss_qs);
  EXPECT_EQ(64, l.max_cq_count);
  EXPECT_EQ(32, l.max_evt_qs);
  EXPECT_EQ(64, l.max_uc_mac);
  // The expected flags are 0x1BB4 with bit 24 added, 0x1001BB4 in all.
  EXPECT_EQ(0x1BB4u | 0x1000000u, l.cap_flags);
  // profile_desc_seen is set only when the firmware is KS3.
  EXPECT_EQ(g == Gen::KS3 ? 1 : 0, a->profile_desc_seen);

  // The modifiable form asks with bit 3 of p+1.
  ResourceLimits m;
  memset(&m, 0, sizeof m);
  EXPECT_EQ(0u, tamsil_cmdGetProfileConfig(a, 0, 1, &m));
  // Bit 3 of byte 1 marks the modifiable form: 2 | 8 = 10.
  EXPECT_EQ(10, rq8(rig->lastRequest(1, 164), 1));

  // The function configuration query is run only on Pivard and Veskarn, and its request header
  // carries version 1 only on Veskarn.
  if (!isKs(g)) {
    ResourceLimits f;
    memset(&f, 0, sizeof f);
    ASSERT_EQ(0u, tamsil_cmdGetFuncConfig(a, &f));
    EXPECT_EQ(g == Gen::Veskarn ? 1 : 0, hdrVersion(rig->lastRequest(1, 160)));
    EXPECT_EQ(17, f.max_rx_qs);
    EXPECT_EQ(32u, f.max_iface_count);
  }
}

// The firmware writes descriptor length 0 into every profile descriptor, and the driver must still
// step through them as 72-byte records to find function mode 4 and the limits. The mailbox form is
// exercised first into its own 23252-byte DMA buffer, then the polled form is checked for the
// values it keeps.
TEST(BuilderConfig, ProfileDescriptorsOfLengthZeroAreWalkedIn72ByteSteps) {
  RigOptions o;
  o.gen = Gen::Veskarn;
  o.card_config = [](adapter::AdapterConfig& cfg) {
    cfg.fw.profile_zero_lengths = true;
    cfg.fw.function_mode = 4;
  };
  Rig rig(o);
  ASSERT_TRUE(rig.up());
  // Controller attributes are read first, as they are during bring-up, before the profile is
  // queried.
  ASSERT_EQ(0u, tamsil_cmdGetCntlAttributes(rig.a));
  DmaBuffer buf;
  memset(&buf, 0, sizeof buf);
  // The test treats nullptr as an allocation failure and stops before a command could be given
  // that buffer.
  ASSERT_NE(nullptr, tamsil_mpoolAllocMap(rig.a, &buf, 23252));
  ASSERT_EQ(0u, tamsil_cmdGetProfileConfigMbox(rig.a, 0, 0, &buf));
  // The buffer is released right away; only the values kept by the second, polled query are
  // checked.
  tamsil_mpoolUnmapFree(rig.a, &buf);
  ResourceLimits l;
  memset(&l, 0, sizeof l);
  ASSERT_EQ(0u, tamsil_cmdGetProfileConfig(rig.a, 0, 0, &l));
  EXPECT_EQ(4, rig.a->function_mode);
  EXPECT_EQ(16, l.max_vfs);
  EXPECT_EQ(17, l.max_rx_qs);
}

TEST_P(BuilderTest, ConfigResourcesRecords) {
  // KS2 and KS3 only. SRIOV is cleared first, so seeing it set afterward proves it came from the
  // 852-byte resource-records answer, along with 16 total VFs.
  if (!isKs(GetParam())) GTEST_SKIP() << "Kalderstone query";
  a->features &= ~TAMSIL_FEAT_SRIOV;
  ASSERT_EQ(0u, tamsil_getConfigResources(a));
  EXPECT_EQ(852u, rig->lastRequest(1, 81).size());
  EXPECT_TRUE(a->features & TAMSIL_FEAT_SRIOV);
  EXPECT_EQ(16u, a->sriov_total_vfs);
}

TEST_P(BuilderTest, SetProfileConfigRefusesMoreThan176Bytes) {
  // The array holds 200 bytes, so it is the 177 passed as the length that goes past the 176-byte
  // limit, not the buffer.
  uint8_t desc[200] = {};
  EXPECT_EQ(VMK_BAD_PARAM, tamsil_cmdSetProfileConfig(a, desc, 177, 2, 1, 0));
  // A zero count of (1, 165) requests shows the builder refused before sending anything.
  EXPECT_EQ(0u, rig->seen(1, 165));
}

// Sets up PF limits and function mode 1, then asks for 3 VFs. Every generation except Veskarn
// returns 0 without sending (1, 165). On Veskarn the request is 200 bytes with version 1 and holds
// a PCIe descriptor followed by a NIC descriptor.
TEST_P(BuilderTest, SriovSplitOnlyOnVeskarn) {
  Gen g = GetParam();
  ResourceLimits pf;
  memset(&pf, 0, sizeof pf);
  pf.max_vfs = 16;
  pf.max_rx_qs = 64;
  pf.max_cq_count = 64;
  pf.max_uc_mac = 64;
  pf.max_mcc_count = 2;
  pf.max_vlans = 64;
  pf.max_iface_count = 32;
  pf.cap_flags2 = 0x1000004;
  a->rss = -1;
  a->drss = -1;
  tamsil_setFunctionMode(a, 1);
  uint32_t st = tamsil_cmdSetSriovConfig(a, 3, &pf);
  if (g != Gen::Veskarn) {
    EXPECT_EQ(0u, st);
    EXPECT_EQ(0u, rig->seen(1, 165));
    return;
  }
  ASSERT_EQ(0u, st);
  auto r = rig->lastRequest(1, 165);
  ASSERT_EQ(200u, r.size());
  EXPECT_EQ(1, hdrVersion(r));
  EXPECT_EQ(2u, rq32(r, 4));
  // The PCIe descriptor starts after the 16-byte header and 8 more bytes. The NIC descriptor
  // follows it 88 bytes later, the length pcie[1] reports.
  const uint8_t* pcie = r.data() + 16 + 8;
  const uint8_t* nic = pcie + 88;
  EXPECT_EQ(0x50, pcie[0]);
  EXPECT_EQ(88, pcie[1]);
  EXPECT_EQ(1, pcie[12]);
  // pcie[16] carries the 3 VFs passed to tamsil_cmdSetSriovConfig.
  EXPECT_EQ(3, pcie[16]);
  EXPECT_EQ(0x51, nic[0]);
  // a = c = 12 + 4 = 16; 3 < 16 - 16 is false, so t = 64 / 3 = 21 -> 4.
  uint16_t q = static_cast<uint16_t>(nic[22] | nic[23] << 8);
  // The completion queues are split the same four ways as the receive queues: 64 / 4 = 16.
  uint16_t cqs = static_cast<uint16_t>(nic[30] | nic[31] << 8);
  EXPECT_EQ(cqs, 64 / 4);
  // The firmware's modifiable limits decide whether several queues per VF
  // are allowed; either way the three queue fields agree.
  EXPECT_EQ(q, static_cast<uint16_t>(nic[24] | nic[25] << 8));
  EXPECT_EQ(q, static_cast<uint16_t>(nic[26] | nic[27] << 8));
  EXPECT_TRUE(q == 1 || q == 4) << q;
}

TEST_P(BuilderTest, ActiveProfileAndWakeCapability) {
  uint16_t id = 0;
  // The active profile id reported by the emulated firmware is 1.
  ASSERT_EQ(0u, tamsil_cmdGetActiveProfile(a, &id));
  EXPECT_EQ(1, id);
  uint32_t st = tamsil_cmdGetAcpiWolCap(a);
  EXPECT_EQ(0u, st);
  // The WoL capability query goes as (3, 12): 1204 bytes with header version 1 and 2 in byte 2.
  auto r = rig->lastRequest(3, 12);
  ASSERT_EQ(1204u, r.size());
  EXPECT_EQ(1, hdrVersion(r));
  EXPECT_EQ(2, rq8(r, 2));
}

TEST_P(BuilderTest, InterfacesAndPermanentMac) {
  Gen g = GetParam();
  uint32_t ifId = 0, pmac = 0;
  // The two flag words land at offsets 4 and 8 and the MAC at byte 12 of the payload, after the
  // 16-byte header. Creating with a MAC leaves one MAC filter in the firmware.
  ASSERT_EQ(0u, tamsil_cmdIfCreate(a, 0x21, 0x20, kMac, false, &ifId, &pmac, 0));
  auto r = rig->lastRequest(1, 50);
  EXPECT_EQ(0x21u, rq32(r, 4));
  EXPECT_EQ(0x20u, rq32(r, 8));
  EXPECT_EQ(0, memcmp(r.data() + 16 + 12, kMac, 6));
  EXPECT_EQ(0, rq8(r, 19));
  // rig->fw runs the lambda on the emulated engine and returns its result, so firmware-side state
  // can be checked directly.
  EXPECT_NE(nullptr, rig->fw([&](adapter::Engine& e) { return e.interface(ifId); }));
  EXPECT_EQ(1u, rig->fw([&](adapter::Engine& e) { return e.macFilters(0).size(); }));

  uint8_t mac[6] = {};
  ASSERT_EQ(0u, tamsil_getPermMac(a, mac));
  auto perm = rig->fw([](adapter::Engine& e) { return e.permanentMac(0); });
  EXPECT_EQ(0, memcmp(mac, perm.data(), 6));
  // KS generations read the permanent MAC through (1, 1) with bytes 0 and 1 set to 1 and never
  // send (1, 147). Pivard and Veskarn use a 548-byte (1, 147) request with the same two bytes.
  if (isKs(g)) {
    auto q = rig->lastRequest(1, 1);
    EXPECT_EQ(1, rq8(q, 0));
    EXPECT_EQ(1, rq8(q, 1));
    EXPECT_EQ(0u, rig->seen(1, 147));
  } else {
    auto q = rig->lastRequest(1, 147);
    EXPECT_EQ(548u, q.size());
    EXPECT_EQ(1, rq8(q, 0));
    EXPECT_EQ(1, rq8(q, 1));
  }
  // The current MAC of an interface.
  ASSERT_EQ(0u, tamsil_cmdMacAddrQuery(a, mac, 0, false, ifId));
  EXPECT_EQ(ifId, rq16(rig->lastRequest(1, 1), 2));

  ASSERT_EQ(0u, tamsil_cmdIfDestroy(a, ifId, 0));
  // The destroy names the created id at offset 0, and the firmware then no longer finds that
  // interface.
  EXPECT_EQ(ifId, rq32(rig->lastRequest(1, 51), 0));
  EXPECT_EQ(nullptr, rig->fw([&](adapter::Engine& e) { return e.interface(ifId); }));
}

// Veskarn firmware with or without a flag entry in its MAC list. With a flag entry the flag comes
// back true and mac is untouched. Without it, the permanent MAC is copied and the flag comes back
// false. When the caller passes the flag as true and there is no entry, the call returns
// TAMSIL_CH_REFUSED and leaves mac alone.
TEST(BuilderConfig, MacListFlagEntry) {
  struct Case {
    bool flagEntry, flagIn;
    uint32_t status;
    bool flagOut, macCopied;
  } cases[] = {
      {true, false, 0, true, false},
      {false, false, 0, false, true},
      {false, true, TAMSIL_CH_REFUSED, true, false},
  };
  for (const Case& c : cases) {
    RigOptions o;
    o.gen = Gen::Veskarn;
    o.mcc = false;
    bool fe = c.flagEntry;
    o.card_config = [fe](adapter::AdapterConfig& cfg) { cfg.fw.mac_list_flag_entry = fe; };
    Rig rig(o);
    ASSERT_TRUE(rig.up());
    // Filled with 9s so that any copy of the permanent MAC shows in the final memcmp.
    uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
    bool flag = c.flagIn;
    EXPECT_EQ(c.status, tamsil_cmdGetMacFromList(rig.a, mac, &flag, 0));
    EXPECT_EQ(c.flagOut, flag);
    auto perm = rig.fw([](adapter::Engine& e) { return e.permanentMac(0); });
    EXPECT_EQ(c.macCopied, memcmp(mac, perm.data(), 6) == 0);
  }
}

TEST_P(BuilderTest, InterruptSwitchAndVfEnable) {
  Gen g = GetParam();
  if (g == Gen::Pivard) {
    // No host interrupt command here: attach falls back to a register.
    EXPECT_EQ(2u, tamsil_cmdIntrSet(a, true));
  } else {
    EXPECT_EQ(0u, tamsil_cmdIntrSet(a, true));
    EXPECT_TRUE(rig->fw([](adapter::Engine& e) { return e.interruptsEnabled(0); }));
    EXPECT_EQ(0u, tamsil_cmdIntrSet(a, false));
    EXPECT_FALSE(rig->fw([](adapter::Engine& e) { return e.interruptsEnabled(0); }));
  }
  // Whichever path was taken, the first byte of the last (1, 89) request may hold nothing but bit
  // 0.
  EXPECT_EQ(0, rq8(rig->lastRequest(1, 89), 0) & ~1);
  // The status is checked only on Pivard, but every generation must send (1, 196) with domain 1 in
  // the header and 1 in byte 0.
  uint32_t st = tamsil_cmdEnableVF(a, 1);
  auto r = rig->lastRequest(1, 196);
  EXPECT_EQ(1, hdrDomain(r));
  EXPECT_EQ(1, rq8(r, 0));
  if (g == Gen::Pivard) {
    EXPECT_EQ(0u, st);
    EXPECT_TRUE(rig->fw([](adapter::Engine& e) { return e.vfsEnabled(0, 1); }));
  }
}

// Builds an EQ, two CQs, a TX and an RX queue over rings made by allocRing, checks each create
// request, then destroys them all and frees the rings. The CQ ring of 1024 entries at 16 bytes
// each is 16384 bytes, the four pages checked below. The 128-entry receive CQ falls under 256 and
// takes a different entry-count code.
TEST_P(BuilderTest, QueueCreateAndDestroyPerGeneration) {
  Gen g = GetParam();
  uint32_t ifId = makeInterface();
  // The first receive object gets the new interface id before the queues are created.
  a->rxo[0].if_id = ifId;
  QueueInfo eq{}, cq{}, txq{}, rcq{}, rxq{};
  ASSERT_TRUE(rig->allocRing(&eq, 1024, 4));
  ASSERT_TRUE(rig->allocRing(&cq, 1024, 16));
  ASSERT_TRUE(rig->allocRing(&txq, 2048, 16));
  ASSERT_TRUE(rig->allocRing(&rcq, 128, 16));
  ASSERT_TRUE(rig->allocRing(&rxq, 1024, 8));

  ASSERT_EQ(0u, tamsil_cmdEqCreate(a, &eq, 128));
  EXPECT_EQ(82u, (rq32(rig->lastRequest(1, 13), 12) >> 13) & 0x3FF);
  ASSERT_EQ(0u, tamsil_cmdCqCreate(a, &cq, &eq, true, false, 2));
  auto c = rig->lastRequest(1, 12);
  EXPECT_EQ(4, rq16(c, 0));  // 16 KB: four pages
  if (isKs(g)) {
    // KS generations also set the two-bit field at bits 12-13 to 2 and set bit 30.
    EXPECT_EQ(2u, (rq32(c, 4) >> 12) & 3);
    EXPECT_TRUE(rq32(c, 4) & (1u << 30));
  }
  // Bits 27-28 hold the entry-count code: 2 for these 1024 entries, 3 for the 128-entry rcq on the
  // next request.
  EXPECT_EQ(2u, (rq32(c, 4) >> 27) & 3);  // 1024 entries
  ASSERT_EQ(0u, tamsil_cmdCqCreate(a, &rcq, &eq, false, false, 0));
  EXPECT_EQ(3u, (rq32(rig->lastRequest(1, 12), 4) >> 27) & 3);  // fewer than 256

  uint32_t db = 0;
  ASSERT_EQ(0u, tamsil_cmdTxqCreate(a, &txq, &cq, ifId, &db));
  // The TX create arrives as (3, 7); its header version comes from kTxVersion, indexed by the Gen
  // value like kFamily.
  auto t = rig->lastRequest(3, 7);
  static const uint8_t kTxVersion[] = {0, 0, 1, 2};
  EXPECT_EQ(kTxVersion[static_cast<int>(g)], hdrVersion(t));
  EXPECT_EQ(8, rq8(t, 0));
  EXPECT_EQ(12, rq8(t, 6));
  EXPECT_EQ(cq.id, rq16(t, 12));
  // Only Pivard and Veskarn carry the interface id at offset 4 of the TX request.
  if (!isKs(g)) {
    EXPECT_EQ(ifId, rq16(t, 4));
  }
  // The doorbell offset written back is 0x200 on Veskarn and 0x60 on the others.
  EXPECT_EQ(g == Gen::Veskarn ? 0x200u : 0x60u, db);
  EXPECT_TRUE(txq.created);

  uint8_t rssId = 0xEE;
  ASSERT_EQ(0u, tamsil_cmdRxqCreateUseMcc(a, &rxq, cq.id, 2048, 1932, ifId, 0, &rssId));
  auto rx = rig->lastRequest(3, 8);
  EXPECT_EQ(cq.id, rq16(rx, 0));
  EXPECT_EQ(11, rq8(rx, 2));
  EXPECT_EQ(2, rq8(rx, 3));
  EXPECT_EQ(ifId, rq32(rx, 20));
  EXPECT_EQ(1932, rq16(rx, 24));
  EXPECT_TRUE(rxq.created);
  // Destroy clears rxq.created, and its (3, 10) request names the queue id at offset 0.
  ASSERT_EQ(0u, tamsil_cmdRxqDestroy(a, &rxq));
  EXPECT_EQ(rxq.id, rq16(rig->lastRequest(3, 10), 0));
  EXPECT_FALSE(rxq.created);

  ASSERT_EQ(0u, tamsil_cmdQDestroy(a, &txq, TAMSIL_QTYPE_TXQ));
  ASSERT_EQ(0u, tamsil_cmdQDestroy(a, &rcq, TAMSIL_QTYPE_CQ));
  ASSERT_EQ(0u, tamsil_cmdQDestroy(a, &cq, TAMSIL_QTYPE_CQ));
  ASSERT_EQ(0u, tamsil_cmdQDestroy(a, &eq, TAMSIL_QTYPE_EQ));
  EXPECT_EQ(0u, rig->fw([](adapter::Engine& e) { return e.countLive(adapter::ObjKind::TxQueue, 0); }));
  // One event queue stays live after eq is destroyed here.
  EXPECT_EQ(1u, rig->fw([](adapter::Engine& e) { return e.countLive(adapter::ObjKind::Eq, 0); }));
  // Rings are freed only after the firmware objects using them are destroyed.
  for (QueueInfo* q : {&eq, &cq, &txq, &rcq, &rxq}) rig->freeRing(q);
}

TEST_P(BuilderTest, FunctionResetDestroysTheFunctionsObjects) {
  Gen g = GetParam();
  // The Pivard path must not log the non-recoverable error line.
  if (g == Gen::Pivard) {
    // The Pivard reset is a port reset between two readiness waits.
    EXPECT_EQ(0u, tamsil_cmdResetFunction(a));
    EXPECT_EQ(0u, vmktest::logCount("Pivard Adapter in non recoverable error"));
    return;
  }
  makeInterface();
  // Marked not created before the reset, since the reset removes the MCC queue from the firmware.
  a->mcc_q.created = 0;  // the reset takes the MCC queue with it
  ASSERT_EQ(0u, tamsil_cmdResetFunction(a));
  // A 16-byte (1, 61) request, after which countLive(0) shows the function holds no firmware
  // objects at all.
  EXPECT_EQ(16u, rig->lastRequest(1, 61).size());
  EXPECT_EQ(0u, rig->fw([](adapter::Engine& e) { return e.countLive(0); }));
  // The MCC CQ and the rig's EQ went with the reset, so they are marked not created too.
  a->mcc_cq.created = 0;
  rig->eq.created = 0;
}

// ---------------------------------------------------------------------------
// Runtime commands (MCC): one table of request encodings
// ---------------------------------------------------------------------------

struct RtCase {
  // One row of the runtime table. sub and op select the request to read back, len is its exact
  // size as received, run issues the call and returns its status, and check gets the request, the
  // generation and the interface id.
  const char* name;
  uint8_t sub, op;
  uint32_t len;                                   // request bytes as received
  std::function<uint32_t(Adapter*, uint32_t)> run;  // (adapter, interface id)
  std::function<void(const Req&, Gen, uint32_t)> check;
  // nullptr means the case runs on every generation; otherwise it runs only where applies returns
  // true.
  bool (*applies)(Gen) = nullptr;
};

TEST_P(BuilderTest, RuntimeRequestEncodings) {
  Gen g = GetParam();
  uint32_t ifId = makeInterface();
  // Three VLAN tags, 40-byte RSS key with five leading non-zero bytes, and a four-entry
  // indirection table; static, so the lambdas use them without capturing.
  static const uint16_t tags[3] = {10, 20, 4094};
  static const uint8_t key[40] = {1, 2, 3, 4, 5};
  static const uint8_t table[4] = {0, 1, 0, 1};
  const RtCase cases[] = {
      {"PmacAdd", 1, 59, 28,
       [](Adapter* x, uint32_t i) {
         uint32_t id = 0;
         // Kind 0 is sent with header version 0; the kind 2 case below switches to version 1 and
         // sets byte 10 to 1.
         return tamsil_cmdPmacAdd(x, kMac, i, &id, 0, 0);
       },
       [](const Req& r, Gen, uint32_t i) {
         EXPECT_EQ(i, rq32(r, 0));
         EXPECT_EQ(0, memcmp(r.data() + 20, kMac, 6));
         EXPECT_EQ(0, hdrVersion(r));
       }},
      {"PmacAdd kind 2", 1, 59, 28,
       [](Adapter* x, uint32_t i) {
         uint32_t id = 0;
         uint8_t m[6] = {2, 0, 0, 0, 0, 7};
         return tamsil_cmdPmacAdd(x, m, i, &id, 0, 2);
       },
       [](const Req& r, Gen, uint32_t) {
         EXPECT_EQ(1, hdrVersion(r));
         EXPECT_EQ(1, rq8(r, 10));
       }},
      {"SetMacList", 1, 148, 404,
       [](Adapter* x, uint32_t) {
         uint8_t macs[12] = {2, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2};
         // Two MACs of six bytes each; the count 2 appears in byte 0 of the request.
         return tamsil_cmdSetMacList(x, macs, 2, 0);
       },
       [](const Req& r, Gen, uint32_t) {
         EXPECT_EQ(2, rq8(r, 0));
         EXPECT_EQ(2, rq8(r, 10));
       }},
      {"VlanConfig", 1, 4, 148, [](Adapter* x, uint32_t i) { return tamsil_cmdVlanConfig(x, i, tags, 3, 0, false, 0); },
       [](const Req& r, Gen, uint32_t i) {
         EXPECT_EQ(i, rq8(r, 0));
         EXPECT_EQ(0, rq8(r, 1));
         EXPECT_EQ(3, rq8(r, 3));
         EXPECT_EQ(4094, rq16(r, 8));
       }},
      {"RxfFilterConfig", 1, 34, 424,
       [](Adapter* x, uint32_t i) { return tamsil_cmdRxfFilterConfig(x, i, 0x80, 0x80); },
       [](const Req& r, Gen, uint32_t i) {
         EXPECT_EQ(0x80u, rq32(r, 8));
         EXPECT_EQ(0x80u, rq32(r, 12));
         EXPECT_EQ(i, rq32(r, 16));
       }},
      {"ConfigRSS", 3, 1, 196,
       [](Adapter* x, uint32_t i) { return tamsil_cmdConfigRSS(x, i, 15, key, 40, table, 4); },
       [](const Req& r, Gen gg, uint32_t i) {
         // Version 0 on KS2 and KS3, 1 on Pivard and Veskarn.
         EXPECT_EQ(isKs(gg) || gg == Gen::KS2 ? 0 : 1, hdrVersion(r));
         EXPECT_EQ(i, rq32(r, 0));
         EXPECT_EQ(15, rq16(r, 4));
         // The four-entry table gives 2 at offset 6, and 15 goes to offset 4. The no-table case
         // below puts 0xFFFF at offset 6, and its last table entry 1 is at byte 176.
         EXPECT_EQ(2, rq16(r, 6));
         EXPECT_EQ(3, rq8(r, 10));
         EXPECT_EQ(1, rq8(r, 49));
         EXPECT_EQ(1, rq8(r, 176));
       }},
      {"ConfigRSS no table", 3, 1, 196,
       [](Adapter* x, uint32_t i) { return tamsil_cmdConfigRSS(x, i, 15, key, 40, table, 0); },
       [](const Req& r, Gen, uint32_t) { EXPECT_EQ(0xFFFF, rq16(r, 6)); }},
      {"SetFlowControl", 1, 36, 20, [](Adapter* x, uint32_t) { return tamsil_cmdSetFlowControl(x, 1, 0); },
       [](const Req& r, Gen, uint32_t) {
         EXPECT_EQ(1, hdrVersion(r));
         EXPECT_EQ(1, rq16(r, 0));
         EXPECT_EQ(0, rq16(r, 2));
       }},
      {"SetQos", 1, 28, 52, [](Adapter* x, uint32_t) { return tamsil_cmdSetQos(x, 2500, 0); },
       [](const Req& r, Gen, uint32_t) {
         EXPECT_EQ(1u, rq32(r, 0));
         EXPECT_EQ(2500u, rq32(r, 4));
       }},
      {"SetHswConfig", 1, 153, 36, [](Adapter* x, uint32_t i) { return tamsil_cmdSetHswConfig(x, 100, 0, i); },
       [](const Req& r, Gen, uint32_t i) {
         // The interface id is sent with bit 30 set in the same word.
         EXPECT_EQ(i | (1u << 30), rq32(r, 0));
         EXPECT_EQ(100, rq16(r, 6));
       }},
      {"SetFnPrivileges", 1, 100, 20, [](Adapter* x, uint32_t) { return tamsil_cmdSetFnPrivileges(x, 0x40, 0); },
       [](const Req& r, Gen, uint32_t) { EXPECT_EQ(0x40u, rq32(r, 0)); }},
      {"SetEmiCanceller", 1, 13, 24, [](Adapter* x, uint32_t) { return tamsil_cmdSetEmiCanceller(x, 1); },
       [](const Req& r, Gen, uint32_t) {
         EXPECT_EQ(0u, rq32(r, 0));
         EXPECT_EQ(1u, rq32(r, 4));
       }},
      {"DeleteObject", 1, 174, 128, [](Adapter* x, uint32_t) { return tamsil_cmdDeleteObject(x, "/dbg/dump.bin"); },
       [](const Req& r, Gen, uint32_t) { EXPECT_EQ(0, memcmp(r.data() + 24, "/dbg/dump.bin", 14)); },
       nullptr},
      {"EnableMagicWol", 3, 12, 604, [](Adapter* x, uint32_t) { return tamsil_cmdEnableMagicWol(x, kMac); },
       [](const Req& r, Gen, uint32_t) { EXPECT_EQ(0, memcmp(r.data() + 16 + 580, kMac, 6)); }},
      {"SetPortSpeedV1", 1, 57, 24, [](Adapter* x, uint32_t) { return tamsil_cmdSetPortSpeedV1(x, 0, 13); },
       [](const Req& r, Gen, uint32_t) {
         EXPECT_EQ(1, hdrVersion(r));
         EXPECT_EQ(0, rq8(r, 0));
         EXPECT_EQ(0, rq8(r, 1));
         EXPECT_EQ(13, rq16(r, 2));
       }},
      {"ManageIfaceFilters op 2", 1, 193, 52,
       [](Adapter* x, uint32_t i) {
         uint32_t f = 0;
         return tamsil_cmdManageIfaceFiltersCreate(x, 2, i, i, kMac, 5000, &f);
       },
       [](const Req& r, Gen, uint32_t i) {
         EXPECT_EQ(2, rq8(r, 0));
         EXPECT_EQ(2, rq8(r, 2));
         EXPECT_EQ(i, rq32(r, 4));
         EXPECT_EQ(5000u, rq32(r, 20));
       },
       [](Gen gg) { return gg == Gen::Veskarn; }},
      {"AddIfQueueFilter", 1, 145, 32,
       [](Adapter* x, uint32_t i) {
         uint32_t f = 0;
         return tamsil_cmdAddIfQueueFilter(x, kMac, i, &f, 0, 3);
       },
       [](const Req& r, Gen, uint32_t i) {
         EXPECT_EQ(i, rq32(r, 0));
         EXPECT_EQ(3, rq16(r, 6));
         EXPECT_EQ(0, memcmp(r.data() + 26, kMac, 6));
       },
       [](Gen gg) { return gg == Gen::Pivard; }},
  };
  for (const RtCase& c : cases) {
    // Cases whose applies rejects this generation are skipped before any request is counted.
    if (c.applies != nullptr && !c.applies(g)) continue;
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "DeleteObject")
      rig->fw([](adapter::Engine& e) {
        e.putObject("/dbg/dump.bin", {1, 2, 3});
        return 0;
      });
    // Comparing with the count taken before proves each builder sends exactly one request, so a
    // retry or an extra command fails the case.
    unsigned before = rig->seen(c.sub, c.op);
    EXPECT_EQ(0u, c.run(a, ifId));
    EXPECT_EQ(before + 1, rig->seen(c.sub, c.op));
    Req r = rig->lastRequest(c.sub, c.op);
    // ASSERT_EQ returns from the whole test, so a size mismatch also skips the remaining cases and
    // the final MCC check.
    ASSERT_EQ(c.len, r.size());
    c.check(r, g, ifId);
  }
  // After all cases, no MCC entries are left in use.
  EXPECT_EQ(0u, vmk_AtomicRead64(&a->mcc_q.used));
}

// Filters are taken down with the ids the create answered; the firmware
// holds nothing afterwards.
TEST_P(BuilderTest, FilterDeletesNameTheCreatedFilter) {
  Gen g = GetParam();
  if (isKs(g)) GTEST_SKIP() << "queue and tunnel filters belong to Pivard and Veskarn";
  uint32_t ifId = makeInterface();
  // The Pivard queue filter is created, then deleted with the id f that the create returned. The
  // 24-byte delete carries the interface at 0 and f at 4.
  if (g == Gen::Pivard) {
    uint32_t f = 0;
    ASSERT_EQ(0u, tamsil_cmdAddIfQueueFilter(a, kMac, ifId, &f, 0, 3));
    ASSERT_EQ(1u, rig->fw([](adapter::Engine& e) { return e.countLive(adapter::ObjKind::QueueFilter, 0); }));
    ASSERT_EQ(0u, tamsil_cmdDelIfQueueFilter(a, ifId, f, 0));
    auto r = rig->lastRequest(1, 146);
    ASSERT_EQ(24u, r.size());
    EXPECT_EQ(ifId, rq32(r, 0));
    EXPECT_EQ(f, rq32(r, 4));
    EXPECT_EQ(0u, rig->fw([](adapter::Engine& e) { return e.countLive(adapter::ObjKind::QueueFilter, 0); }));
  }
  if (g == Gen::Veskarn) {
    uint32_t tenant = makeInterface();
    uint32_t f = 0;
    // Veskarn op 0 names only the interface at offset 8. Op 5 names the tenant interface there
    // instead, with kMac and 77. The delete goes out as op 6 with f at offset 24.
    ASSERT_EQ(0u, tamsil_cmdManageIfaceFiltersCreate(a, 0, ifId, 0, nullptr, 0, &f));
    auto r0 = rig->lastRequest(1, 193);
    ASSERT_EQ(52u, r0.size());
    EXPECT_EQ(0, rq8(r0, 0));
    EXPECT_EQ(ifId, rq32(r0, 8));
    ASSERT_EQ(0u, tamsil_cmdManageIfaceFiltersCreate(a, 5, ifId, tenant, kMac, 77, &f));
    auto r5 = rig->lastRequest(1, 193);
    EXPECT_EQ(5, rq8(r5, 0));
    EXPECT_EQ(tenant, rq32(r5, 8));
    EXPECT_EQ(0, memcmp(r5.data() + 16 + 12, kMac, 6));
    EXPECT_EQ(77u, rq32(r5, 20));
    ASSERT_EQ(1u, rig->fw([](adapter::Engine& e) { return e.countLive(adapter::ObjKind::TunnelFilter, 0); }));
    ASSERT_EQ(0u, tamsil_cmdManageIfaceFiltersDelete(a, ifId, f));
    auto rd = rig->lastRequest(1, 193);
    ASSERT_EQ(52u, rd.size());
    EXPECT_EQ(6, rq8(rd, 0));
    EXPECT_EQ(ifId, rq32(rd, 8));
    EXPECT_EQ(f, rq32(rd, 24));
    EXPECT_EQ(0u, rig->fw([](adapter::Engine& e) { return e.countLive(adapter::ObjKind::TunnelFilter, 0); }));
  }
  // Filter commands leave no MCC entries in use either.
  EXPECT_EQ(0u, vmk_AtomicRead64(&a->mcc_q.used));
}

// The mailbox form of the receive-queue create encodes as the MCC form.
TEST_P(BuilderTest, ReceiveQueueOverTheMailbox) {
  uint32_t ifId = makeInterface();
  QueueInfo eq{}, cq{}, rxq{};
  ASSERT_TRUE(rig->allocRing(&eq, 1024, 4));
  ASSERT_TRUE(rig->allocRing(&cq, 1024, 16));
  ASSERT_TRUE(rig->allocRing(&rxq, 1024, 8));
  ASSERT_EQ(0u, tamsil_cmdEqCreate(a, &eq, 0));
  ASSERT_EQ(0u, tamsil_cmdCqCreate(a, &cq, &eq, false, false, 0));
  // The mailbox counter must rise by exactly one, so this create went over the mailbox, not the
  // MCC queue.
  unsigned mbox = rig->card->counters(0).mailbox_commands;
  uint8_t rssId = 0xEE;
  ASSERT_EQ(0u, tamsil_cmdRxqCreate(a, &rxq, cq.id, 16384, 9032, ifId, 1, &rssId));
  EXPECT_EQ(mbox + 1, rig->card->counters(0).mailbox_commands);
  auto rx = rig->lastRequest(3, 8);
  ASSERT_EQ(48u, rx.size());
  EXPECT_EQ(cq.id, rq16(rx, 0));
  // Byte 2 grows with the fragment size: 2048 gave 11 in the MCC test, 16384 gives 14 here, the
  // base-2 log in both cases.
  EXPECT_EQ(14, rq8(rx, 2));
  EXPECT_EQ(2, rq8(rx, 3));
  EXPECT_EQ(ifId, rq32(rx, 20));
  EXPECT_EQ(9032, rq16(rx, 24));
  EXPECT_EQ(1u, rq32(rx, 28));
  EXPECT_TRUE(rxq.created);
  // rssId started at 0xEE, so a different value means the driver stored the RSS id from the
  // answer.
  EXPECT_NE(0xEE, rssId);
  ASSERT_EQ(0u, tamsil_cmdQDestroy(a, &rxq, TAMSIL_QTYPE_RXQ));
  EXPECT_EQ(rxq.id, rq16(rig->lastRequest(3, 10), 0));
  ASSERT_EQ(0u, tamsil_cmdQDestroy(a, &cq, TAMSIL_QTYPE_CQ));
  ASSERT_EQ(0u, tamsil_cmdQDestroy(a, &eq, TAMSIL_QTYPE_EQ));
  EXPECT_EQ(0u, rig->fw([](adapter::Engine& e) { return e.countLive(adapter::ObjKind::RxQueue, 0); }));
  for (QueueInfo* q : {&eq, &cq, &rxq}) rig->freeRing(q);
}

TEST_P(BuilderTest, RuntimeResponsesKept) {
  Gen g = GetParam();
  uint32_t ifId = makeInterface();

  uint32_t pmac = 0;
  // The pmac is added on ifId, moved to if2, and then deleted from if2.
  ASSERT_EQ(0u, tamsil_cmdPmacAdd(a, kMac, ifId, &pmac, 0, 0));
  EXPECT_EQ(1u, rig->fw([](adapter::Engine& e) { return e.macFilters(0).size(); }));
  uint32_t if2 = makeInterface();
  EXPECT_EQ(0u, tamsil_cmdPmacMigrate(a, ifId, if2, pmac, 0));
  auto mig = rig->lastRequest(1, 206);
  // The migrate request carries only the low byte of the pmac id and of both interface ids.
  EXPECT_EQ(pmac & 0xFF, rq8(mig, 0));
  EXPECT_EQ(ifId & 0xFF, rq8(mig, 1));
  EXPECT_EQ(if2 & 0xFF, rq8(mig, 2));
  EXPECT_EQ(0u, tamsil_cmdPmacDel(a, if2, pmac, 0));
  auto del = rig->lastRequest(1, 60);
  EXPECT_EQ(24u, del.size());
  EXPECT_EQ(pmac, rq32(del, 4));
  ASSERT_EQ(0u, tamsil_cmdPmacAdd(a, kMac, ifId, &pmac, 0, 0));
  // The V1 delete is 28 bytes, four more than the plain 24-byte form, with 1 at byte 8.
  EXPECT_EQ(0u, tamsil_cmdPmacDelV1(a, ifId, pmac, 0));
  EXPECT_EQ(28u, rig->lastRequest(1, 60).size());
  EXPECT_EQ(1, rq8(rig->lastRequest(1, 60), 8));

  // Both start at 9 so that a call which wrote nothing would fail the check for 1.
  uint32_t tx = 9, rx = 9;
  ASSERT_EQ(0u, tamsil_cmdGetFlowControl(a, &tx, &rx));
  EXPECT_EQ(1u, tx);
  EXPECT_EQ(1u, rx);

  rig->fw([](adapter::Engine& e) {
    e.port(0).speed_code = 6;
    e.port(0).qos_speed = 0;
    return 0;
  });
  ASSERT_EQ(0u, tamsil_cmdLinkStatusQuery(a, 0));
  // The link query sends version 0 on KS2 and version 1 elsewhere.
  EXPECT_EQ(g == Gen::KS2 ? 0 : 1, hdrVersion(rig->lastRequest(1, 5)));
  EXPECT_EQ(1, a->link.link_up);
  // Port speed code 6 with no QoS speed is kept as 25000. Setting qos_speed to 250 gives 2500
  // below.
  EXPECT_EQ(25000, a->link.link_speed);
  rig->fw([](adapter::Engine& e) {
    e.port(0).qos_speed = 250;
    return 0;
  });
  ASSERT_EQ(0u, tamsil_cmdLinkStatusQuery(a, 0));
  EXPECT_EQ(2500, a->link.link_speed);
  rig->fw([](adapter::Engine& e) {
    e.port(0).link_up = false;
    return 0;
  });
  ASSERT_EQ(0u, tamsil_cmdLinkStatusQuery(a, 0));
  // Link down zeroes both link_up and link_speed.
  EXPECT_EQ(0, a->link.link_up);
  EXPECT_EQ(0, a->link.link_speed);

  uint16_t first = 0, second = 0;
  rig->fw([](adapter::Engine& e) {
    e.port(0).port_speed_code = 13;
    return 0;
  });
  ASSERT_EQ(0u, tamsil_cmdGetPortSpeed(a, 0, &first, &second));
  EXPECT_EQ(13, first);
  first = 0;
  // The async variant must reach the same 13 as the polled one.
  ASSERT_EQ(0u, tamsil_cmdGetPortSpeedAsync(a, 0, &first, &second));
  EXPECT_EQ(13, first);

  char name = 0;
  ASSERT_EQ(0u, tamsil_cmdQueryPortName(a, &name));
  EXPECT_EQ('0', name);

  uint32_t priv = 0;
  ASSERT_EQ(0u, tamsil_cmdGetFnPrivileges(a, &priv, 0));
  EXPECT_EQ(0x7FFu, priv);
  // With status 3 injected on (1, 170), the call returns 3 and resets priv to 0 even though it
  // started at 77.
  rig->setFault(1, 170, {.status = 3});
  priv = 77;
  EXPECT_EQ(3u, tamsil_cmdGetFnPrivileges(a, &priv, 0));
  EXPECT_EQ(0u, priv);
  rig->clearFaults();

  ASSERT_EQ(0u, tamsil_cmdGetPhyInfo(a));
  EXPECT_EQ(40u, rig->lastRequest(1, 102).size());
  EXPECT_EQ(7, a->link.phy_type);
  EXPECT_EQ(10, a->link.phy_if_type);
  EXPECT_EQ(0x0C, a->link.speed_mask);
  // The transceiver read is a 280-byte request with 160 at offset 0 and the controller port at
  // offset 4.
  ASSERT_EQ(0u, tamsil_cmdReadTransreceiverData(a));
  auto tr = rig->lastRequest(1, 73);
  EXPECT_EQ(280u, tr.size());
  EXPECT_EQ(160u, rq32(tr, 0));
  EXPECT_EQ(a->cntl_port, rq32(tr, 4));

  char ver[32] = {}, flash[32] = {};
  ASSERT_EQ(0u, tamsil_cmdGetFwVer(a, ver, flash));
  EXPECT_STREQ("11.2.1149.0", ver);
  EXPECT_STREQ("11.2.1149.0", flash);

  // On Pivard the call returns 2, tpe_supported stays 0, and no failure line is logged. The others
  // set tpe_supported and keep 15000 and 5000 from the answer.
  a->tpe_requested = 1;
  uint32_t st = tamsil_cmdSetUeRecovery(a);
  if (g == Gen::Pivard) {
    EXPECT_EQ(2u, st);
    EXPECT_EQ(0, a->tpe_supported);
    EXPECT_EQ(0u, vmktest::logCount("opcode 191-1 failed"));  // not logged
  } else {
    ASSERT_EQ(0u, st);
    EXPECT_EQ(1, a->tpe_supported);
    EXPECT_EQ(15000, a->ue2rp);
    EXPECT_EQ(5000, a->ue2sr);
  }
}

TEST_P(BuilderTest, LogicalLinkEncodingsAndFallback) {
  Gen g = GetParam();
  // KS2 returns 0 without sending any (1, 80) request.
  if (g == Gen::KS2) {
    EXPECT_EQ(0u, tamsil_setLogicalLinkProperties(a, true, true, false, false, 0));
    EXPECT_EQ(0u, rig->seen(1, 80));
    return;
  }
  struct {
    bool follow, up, f3, f4;
    uint32_t word;
  } cases[] = {{true, true, false, false, 0x101},
               {true, true, true, false, 0x501},
               {true, true, true, true, 0x701},
               {false, false, false, false, 0}};
  for (auto& c : cases) {
    ASSERT_EQ(0u, tamsil_setLogicalLinkProperties(a, c.follow, c.up, c.f3, c.f4, 0));
    auto r = rig->lastRequest(1, 80);
    EXPECT_EQ(2, hdrVersion(r));
    EXPECT_EQ(c.word, rq32(r, 0));
  }
  // Status 3 is injected for one request. The V2 attempt fails, the builder resends as V1, two
  // requests are counted, the last has version 1, the call returns 0, and the fallback is logged
  // once.
  rig->setFault(1, 80, {.status = 3, .times = 1});
  unsigned before = rig->seen(1, 80);
  EXPECT_EQ(0u, tamsil_setLogicalLinkProperties(a, true, true, false, false, 0));
  EXPECT_EQ(before + 2, rig->seen(1, 80));
  EXPECT_EQ(1, hdrVersion(rig->lastRequest(1, 80)));
  EXPECT_EQ(1u, vmktest::logCount("SET_LOGICAL_LINK_CONFIG V2 failed for domain 0with status 0x3, trying V1"));
}

TEST_P(BuilderTest, SetPortSpeedAdditionalStatus96) {
  // An additional status of 96 is returned in place of the status, while additional status 1
  // leaves the base status 3 as the result.
  rig->setFault(1, 57, {.status = 3, .additional = 96});
  EXPECT_EQ(96u, tamsil_cmdSetPortSpeedV1(a, 0, 13));
  rig->setFault(1, 57, {.status = 3, .additional = 1});
  EXPECT_EQ(3u, tamsil_cmdSetPortSpeedV1(a, 0, 13));
}

TEST_P(BuilderTest, FirmwareObjectsAndLog) {
  std::vector<uint8_t> dump(3000);
  // Each byte is i * 7 truncated to eight bits, so a read from the wrong offset shows in the
  // memcmp.
  for (size_t i = 0; i < dump.size(); i++) dump[i] = static_cast<uint8_t>(i * 7);
  rig->fw([&](adapter::Engine& e) {
    e.putObject("/dbg/dump.bin", dump);
    return 0;
  });
  uint32_t len = 0;
  // The length query sends 0 at offset 0 and 1 at offset 112. The 1000-byte read from offset 1000
  // repeats 1000 at offsets 0, 4 and 116.
  ASSERT_EQ(0u, tamsil_cmdGetFwDumpLen(a, &len));
  EXPECT_EQ(3000u, len);
  auto r = rig->lastRequest(1, 171);
  EXPECT_EQ(0u, rq32(r, 0));
  EXPECT_EQ(1u, rq32(r, 112));
  std::vector<uint8_t> out(1000, 0);
  ASSERT_EQ(0u, tamsil_cmdGetFwDump(a, 1000, 1000, out.data()));
  EXPECT_EQ(0, memcmp(out.data(), dump.data() + 1000, 1000));
  r = rig->lastRequest(1, 171);
  EXPECT_EQ(1000u, rq32(r, 0));
  EXPECT_EQ(1000u, rq32(r, 4));
  EXPECT_EQ(1000u, rq32(r, 116));

  // FAT log length: reported 0 leaves the value, 1-4 give 0, more give n - 4.
  struct {
    size_t logBytes;
    uint32_t before, after;
  } fat[] = {{0, 55, 55}, {600, 0, 600}};
  // The 0-byte log leaves 55 in place, and the 600-byte log gives 600. The
  // ProfileWithoutPortDescriptor test covers a reported length of 3, which gives 0.
  for (auto& c : fat) {
    rig->fw([&](adapter::Engine& e) {
      e.fatLog().assign(c.logBytes, 0xAB);
      return 0;
    });
    uint32_t v = c.before;
    ASSERT_EQ(0u, tamsil_cmdGetFatRegLen(a, &v));
    EXPECT_EQ(c.after, v);
  }
  // The last length query carries 1 in word 0.
  EXPECT_EQ(1u, rq32(rig->lastRequest(1, 68), 0));
  std::vector<uint8_t> fat2(256, 0);
  ASSERT_EQ(0u, tamsil_cmdGetFatRegs(a, 100, 256, fat2.data()));
  auto fr = rig->lastRequest(1, 68);
  // The FAT data request is the 256 asked bytes plus 36 more, with the offset 100 at 4 and the
  // length 256 at 8; the first and last output bytes get the log's 0xAB.
  EXPECT_EQ(256u + 36u, fr.size());
  EXPECT_EQ(100u, rq32(fr, 4));
  EXPECT_EQ(256u, rq32(fr, 8));
  EXPECT_EQ(0xAB, fat2[0]);
  EXPECT_EQ(0xAB, fat2[255]);
}

TEST_P(BuilderTest, VpdLogged) {
  // VPD fields are logged only with TAMSIL_DBG_DRIVER set, so the mask is raised before the query.
  a->debug_mask |= TAMSIL_DBG_DRIVER;
  ASSERT_EQ(0u, tamsil_cmdGetVpdData(a));
  EXPECT_EQ(4120u, rig->lastRequest(1, 91).size());
  EXPECT_EQ(1u, vmktest::logCount("Serial Number = EMU1234567890"));
  EXPECT_EQ(1u, vmktest::logCount("Model Name = KM-2P-10G"));
  EXPECT_EQ(1u, vmktest::logCount("Model Desc = Emulated 2-port 10GbE converged adapter"));
  EXPECT_EQ(1u, vmktest::logCount("Program Type = ETH"));
}

// Parses a 16-byte VPD whose lengths claim more than it holds. The logged serial must stop at 'J',
// the array's last byte, so the walk reads nothing past the buffer.
TEST(BuilderVpd, WalkStaysInsideTheBuffer) {
  RigOptions o;
  o.mcc = false;
  Rig rig(o);
  ASSERT_TRUE(rig.up());
  rig.a->debug_mask |= TAMSIL_DBG_DRIVER;
  // A read-only section that claims more bytes than there are, with a
  // keyword that runs past the end.
  uint8_t v[16] = {0x90, 0xFF, 0x00, 'S', 'N', 0xF0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
  tamsil_parseVpd(rig.a, v, sizeof v);
  EXPECT_EQ(1u, vmktest::logCount("Serial Number = ABCDEFGHIJ"));
}

}  // namespace

// ---------------------------------------------------------------------------
// Counts and lengths the firmware reports are held to the buffers
// ---------------------------------------------------------------------------

namespace hostile {

// FAT data: claims far more bytes than were asked for.
void fatTooLong(adapter::Engine&, adapter::Cmd& c) {
  // Registered for (1, 68): a 16-byte answer whose word at offset 4 claims 100000 bytes.
  c.respond(16);
  c.w32(4, 100000);
}
// Object read: claims to have read far more than the buffer holds.
void readTooLong(adapter::Engine&, adapter::Cmd& c) {
  // Registered for (1, 171): claims 100000 bytes read at offset 0, with 1 at offset 4.
  c.respond(8);
  c.w32(0, 100000);
  c.w32(4, 1);
}
// Profile: 65535 descriptors, all of length 0 (read as 72).
void profileEndless(adapter::Engine&, adapter::Cmd& c) {
  // Fills the whole response capacity and claims 0xFFFF descriptors, all zero, so the walk must
  // stop at the buffer's end.
  c.respond(c.pcap);
  c.w16(0, 0xFFFF);
}

// Profile with a PCIe and a NIC descriptor but no port descriptor.
void profileNoPort(adapter::Engine&, adapter::Cmd& c) {
  // 4 + 2 * 72 = 148 bytes. The count 2 is at offset 0, a 0x50 descriptor of length 72 starts at 4
  // with 5 at 4 + 16, and a 0x51 descriptor starts at 76 = 4 + 72 with 9 at 76 + 24 and 0x1234 at
  // 76 + 40.
  c.respond(4 + 2 * 72);
  c.w32(0, 2);
  c.w8(4, 0x50);
  c.w8(5, 72);
  c.w8(4 + 6, 0);  // PCI function 0
  c.w8(4 + 12, 1);
  c.w16(4 + 16, 5);
  c.w8(76, 0x51);
  c.w8(77, 72);
  c.w16(76 + 24, 9);
  c.w32(76 + 40, 0x1234);
}
// FAT length query answering 3 (less than the 4-byte header of the log).
void fatLength3(adapter::Engine&, adapter::Cmd& c) {
  // A 20-byte answer whose length word is 3, within the 1 to 4 range that gives 0.
  c.respond(20);
  c.w32(0, 3);
}

}  // namespace hostile

TEST(BuilderConfig, ProfileWithoutPortDescriptor) {
  RigOptions o;
  o.gen = Gen::Veskarn;
  Rig rig(o);
  ASSERT_TRUE(rig.up());
  rig.fw([](adapter::Engine& e) {
    e.registerHandler(1, 164, hostile::profileNoPort);
    e.registerHandler(1, 68, hostile::fatLength3);
    return 0;
  });
  // Function mode 7 and cleared features are set first, so the checks show the profile keeps mode
  // 7 and sets SRIOV itself.
  tamsil_setFunctionMode(rig.a, 7);
  rig.a->features = 0;
  ResourceLimits l;
  memset(&l, 0, sizeof l);
  ASSERT_EQ(0u, tamsil_cmdGetProfileConfig(rig.a, 0, 0, &l));
  EXPECT_EQ(7, rig.a->function_mode);
  // 5, 9 and 0x1234 are the values profileNoPort wrote, so the PCIe and NIC descriptors are read
  // without a port descriptor.
  EXPECT_EQ(5, l.max_vfs);
  EXPECT_EQ(9, l.max_rx_qs);
  EXPECT_EQ(0x1234u, l.cap_flags);
  EXPECT_TRUE(rig.a->features & TAMSIL_FEAT_SRIOV);
  // Starts at 99 so that the 0 from a reported length of 3 shows.
  uint32_t len = 99;
  ASSERT_EQ(0u, tamsil_cmdGetFatRegLen(rig.a, &len));
  EXPECT_EQ(0u, len);
}

TEST(BuilderHostileFirmware, ReportedLengthsClampedToTheBuffers) {
  RigOptions o;
  o.gen = Gen::Veskarn;
  Rig rig(o);
  ASSERT_TRUE(rig.up());
  rig.fw([](adapter::Engine& e) {
    e.registerHandler(1, 68, hostile::fatTooLong);
    e.registerHandler(1, 171, hostile::readTooLong);
    e.registerHandler(1, 164, hostile::profileEndless);
    return 0;
  });
  struct Case {
    const char* name;
    uint32_t asked;
    std::function<uint32_t(Adapter*, uint8_t*, uint32_t)> run;
  } cases[] = {
      {"FAT data", 256, [](Adapter* x, uint8_t* out, uint32_t n) { return tamsil_cmdGetFatRegs(x, 0, n, out); }},
      {"firmware dump", 100, [](Adapter* x, uint8_t* out, uint32_t n) { return tamsil_cmdGetFwDump(x, 0, n, out); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 64 guard bytes of 0x5A follow the asked length; any byte written past it fails the loop.
    std::vector<uint8_t> out(c.asked + 64, 0x5A);
    EXPECT_EQ(0u, c.run(rig.a, out.data(), c.asked));
    for (size_t i = c.asked; i < out.size(); i++) ASSERT_EQ(0x5A, out[i]) << "byte " << i;
  }
  ResourceLimits l;
  memset(&l, 0, sizeof l);
  EXPECT_EQ(0u, tamsil_cmdGetProfileConfig(rig.a, 0, 0, &l));
  // The descriptors are all zero, so none is a NIC descriptor and max_rx_qs stays 0, yet the call
  // still returns 0.
  EXPECT_EQ(0, l.max_rx_qs);  // no NIC descriptor among them
}
