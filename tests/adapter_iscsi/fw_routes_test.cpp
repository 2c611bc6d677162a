// The emulated adapter's iSCSI route and ARP tables and its iSCSI
// configuration erase, driven with raw commands: the adapter's route limit
// and refusals as raw status pairs, what the flash keeps over a reboot, what
// the erase clears and when it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "fw_cmd.h"
#include "fw_discovery.h"
#include "fw_engine.h"
#include "fw_library.h"
#include "fw_profile.h"
#include "iscsi/fw_iscsi.h"
#include "iscsi/fw_iscsi_isns.h"
#include "iscsi/fw_iscsi_net.h"
#include "iscsi/fw_iscsi_routes.h"

namespace {

using adapter::Carrier;
using adapter::Gen;
using fwtest::Req;

// Each test builds a Rig, whose engine starts from the generation defaults with an optional flash
// path and has the discovery, library, iSCSI network and iSCSI handlers registered. Requests go
// through run, which executes a raw request on one function over the ioctl carrier and completes
// the library response in the request's own buffer. route and arp place their fields at fixed
// offsets, and the tests compare the returned status pairs with the tables read back through
// iscsiRoutes and iscsiArp. The erase test seeds both functions' state directly on the engine and
// then checks that only the erased function changes.
struct Rig {
  explicit Rig(const std::string& flash = {}) : fw(config(flash)) {
    adapter::registerDiscoveryHandlers(fw);
    adapter::registerLibraryHandlers(fw);
    adapter::registerIscsiNetHandlers(fw);
    adapter::registerIscsiHandlers(fw);
  }
  // The destructor body runs before the engine member is destroyed, so iscsiRelease still sees a
  // live engine.
  ~Rig() { adapter::iscsiRelease(fw); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  static adapter::EngineConfig config(const std::string& flash) {
    adapter::EngineConfig c = adapter::engineDefaults(Gen::Veskarn, 3);
    c.flash_file = flash;
    return c;
  }
  // Takes the request by value, fills it on function fn and returns the filled copy for status and
  // field reads.
  Req run(unsigned fn, Req r) {
    r.run(fw, fn, Carrier::Ioctl);
    adapter::completeLibraryResponse(fw, r.b.data());
    return r;
  }
  // A route change: {destination, mask, gateway} as their first octets' texts.
  Req route(unsigned fn, uint32_t action, std::array<uint8_t, 4> d, std::array<uint8_t, 4> m,
            std::array<uint8_t, 4> g) {
    // The action word sits at 0, then destination, mask and gateway at 4+8, 4+24 and 4+48, the
    // same offsets the list test reads inside each 64-byte entry.
    return run(
        fn,
        Req(2, 11, 72).u32(0, action).bytes(4 + 8, d.data(), 4).bytes(4 + 24, m.data(), 4).bytes(4 + 48, g.data(), 4));
  }
  // IP at 4+8 and MAC at 4+30; the ARP list test reads entries at these offsets.
  Req arp(unsigned fn, uint32_t action, std::array<uint8_t, 4> ip, std::array<uint8_t, 6> mac) {
    return run(fn, Req(2, 9, 48).u32(0, action).bytes(4 + 8, ip.data(), 4).bytes(4 + 30, mac.data(), 6));
  }
  adapter::Engine fw;
};

constexpr std::array<uint8_t, 4> kMask16{255, 255, 0, 0};
constexpr std::array<uint8_t, 4> kGw{10, 0, 0, 1};

TEST(FwIscsiRoutes, ChangesAndRefusalsAsRawPairs) {
  Rig rig;
  struct Case {
    const char* what;
    unsigned fn;
    uint32_t action;
    std::array<uint8_t, 4> d, m, g;
    uint8_t status, additional;
    size_t routes_fn1, routes_fn2;  // held afterwards
  } cases[] = {
      {"add", 1, 1, {10, 1, 0, 0}, kMask16, kGw, 0, 0, 1, 0},
      {"the same route again", 1, 1, {10, 1, 0, 0}, kMask16, kGw, 3, 0, 1, 0},
      {"the same route on the other function", 2, 1, {10, 1, 0, 0}, kMask16, kGw, 3, 0, 1, 0},
      {"another gateway on the other function", 2, 1, {10, 1, 0, 0}, kMask16, {10, 0, 0, 2}, 0, 0, 1, 1},
      {"destination 0.0.0.0", 1, 1, {0, 0, 0, 0}, kMask16, kGw, 3, 0, 1, 1},
      {"mask 0.0.0.0", 1, 1, {10, 2, 0, 0}, {0, 0, 0, 0}, kGw, 3, 0, 1, 1},
      {"gateway 0.0.0.0", 1, 1, {10, 2, 0, 0}, kMask16, {0, 0, 0, 0}, 3, 0, 1, 1},
      {"unknown action", 1, 3, {10, 2, 0, 0}, kMask16, kGw, 3, 0, 1, 1},
      {"delete of a route not held", 1, 2, {10, 9, 0, 0}, kMask16, kGw, 31, 0, 1, 1},
      {"delete", 2, 2, {10, 1, 0, 0}, kMask16, {10, 0, 0, 2}, 0, 0, 1, 0},
  };
  // Rows run in order against one rig, so each row's expected counts include the effect of every
  // earlier row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Req r = rig.route(c.fn, c.action, c.d, c.m, c.g);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.additional(), c.additional);
    EXPECT_EQ(adapter::iscsiRoutes(rig.fw, 1).size(), c.routes_fn1);
    EXPECT_EQ(adapter::iscsiRoutes(rig.fw, 2).size(), c.routes_fn2);
  }
  // A destination the function already routes elsewhere takes that route's mask.
  ASSERT_EQ(rig.route(1, 1, {10, 1, 0, 0}, {255, 255, 255, 0}, {10, 0, 0, 7}).status(), 0);
  ASSERT_EQ(adapter::iscsiRoutes(rig.fw, 1).size(), 2u);
  EXPECT_EQ(adapter::iscsiRoutes(rig.fw, 1)[1].mask, kMask16);

  // The list: count, then 64-byte entries; only what the request holds.
  Req list = rig.run(1, Req(2, 10, 64000));
  ASSERT_EQ(list.status(), 0);
  EXPECT_EQ(list.r32(0), 2u);
  // Entry 0's destination and mask second octets come first; entry 1 starts at 4+64, and its
  // gateway's last octet is 7, from 10.0.0.7.
  EXPECT_EQ(list.r8(4 + 8 + 1), 1);
  EXPECT_EQ(list.r8(4 + 24 + 1), 255);
  EXPECT_EQ(list.r8(4 + 64 + 48 + 3), 7);
  // A 68-byte buffer holds the count and one entry, so the count is 1 though two routes are held.
  EXPECT_EQ(rig.run(1, Req(2, 10, 4 + 64)).r32(0), 1u);
}

TEST(FwIscsiRoutes, SixteenStaticRoutesPerAdapterThenOneTwentyTwo) {
  Rig rig;
  // The adds alternate between functions 1 and 2, eight each, so the limit of sixteen is counted
  // across the adapter.
  for (uint8_t i = 0; i < 16; ++i)
    ASSERT_EQ(rig.route(i % 2 == 0 ? 1 : 2, 1, {10, uint8_t(10 + i), 0, 0}, kMask16, kGw).status(), 0) << int(i);
  // The seventeenth add is refused with 1 and 22, and neither table grows.
  Req r = rig.route(1, 1, {10, 99, 0, 0}, kMask16, kGw);
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.additional(), 22);
  EXPECT_EQ(adapter::iscsiRoutes(rig.fw, 1).size() + adapter::iscsiRoutes(rig.fw, 2).size(), 16u);
}

TEST(FwIscsiRoutes, ArpEntriesPerFunction) {
  Rig rig;
  std::array<uint8_t, 6> mac{2, 0, 0, 0, 0, 1};
  EXPECT_EQ(rig.arp(1, 1, {10, 1, 1, 1}, mac).status(), 0);
  EXPECT_EQ(rig.arp(1, 1, {10, 1, 1, 1}, {2, 0, 0, 0, 0, 2}).status(), 0) << "replaces the MAC";
  // A first MAC octet with its low bit set marks a group address, which is refused with 3.
  EXPECT_EQ(rig.arp(1, 1, {10, 1, 1, 2}, {3, 0, 0, 0, 0, 2}).status(), 3) << "group MAC";
  EXPECT_EQ(rig.arp(1, 1, {10, 1, 1, 2}, {0, 0, 0, 0, 0, 0}).status(), 3);
  // Action 2 with the original MAC fails with 31, because the replace left the entry holding
  // ...:02.
  EXPECT_EQ(rig.arp(1, 2, {10, 1, 1, 1}, mac).status(), 31) << "the entry holds another MAC";
  for (uint8_t i = 2; i <= 64; ++i) ASSERT_EQ(rig.arp(1, 1, {10, 1, 2, i}, mac).status(), 0);
  EXPECT_EQ(rig.arp(1, 1, {10, 1, 3, 1}, mac).status(), 66);
  // Function 2's table stays empty because ARP entries are kept per function.
  EXPECT_TRUE(adapter::iscsiArp(rig.fw, 2).empty());
  Req list = rig.run(1, Req(2, 8, 2568));
  EXPECT_EQ(list.r32(0), 64u);
  EXPECT_EQ(list.r8(4 + 8 + 3), 1);
  EXPECT_EQ(list.r8(4 + 30 + 5), 2);
  // The list reports the count that setIscsiTableCount sets, 65, though only 64 entries were
  // added.
  adapter::setIscsiTableCount(rig.fw, 1, adapter::IscsiTable::Arp, 65);
  EXPECT_EQ(rig.run(1, Req(2, 8, 2568)).r32(0), 65u);
}

// Routes are kept in flash; the ARP table is running state.
TEST(FwIscsiRoutes, RoutesOutliveARebootTheArpTableDoesNot) {
  // mkstemp reserves a unique name; the file is then removed so the first Rig starts with no file
  // at that path.
  char path[] = "/tmp/fw-iscsi-routes.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::remove(path);
  {
    Rig rig(path);
    ASSERT_EQ(rig.route(2, 1, {10, 5, 0, 0}, kMask16, kGw).status(), 0);
    ASSERT_EQ(rig.arp(2, 1, {10, 5, 0, 9}, {2, 0, 0, 0, 0, 9}).status(), 0);
    // After a reboot of the same engine the route comes back from flash and the ARP entry is gone;
    // re-adding that entry succeeds.
    rig.fw.profiles().reboot();
    EXPECT_EQ(adapter::iscsiRoutes(rig.fw, 2).size(), 1u);
    EXPECT_TRUE(adapter::iscsiArp(rig.fw, 2).empty());
    ASSERT_EQ(rig.arp(2, 1, {10, 5, 0, 9}, {2, 0, 0, 0, 0, 9}).status(), 0);
  }
  // A second engine over the same flash path keeps the route but not the ARP entry re-added after
  // the reboot.
  Rig rig(path);
  ASSERT_EQ(adapter::iscsiRoutes(rig.fw, 2).size(), 1u);
  EXPECT_EQ(adapter::iscsiRoutes(rig.fw, 2)[0].destination, (std::array<uint8_t, 4>{10, 5, 0, 0}));
  EXPECT_TRUE(adapter::iscsiArp(rig.fw, 2).empty());
  std::remove(path);

  adapter::IscsiRouteStore s, back;
  s.fns[1] = {{{1, 2, 3, 4}, {255, 0, 0, 0}, {5, 6, 7, 8}}};
  s.fns[3] = {};
  // The round trip keeps a function holding one route and another holding an empty list; dropping
  // the last byte makes decode fail.
  std::vector<uint8_t> b = adapter::encodeIscsiRoutes(s);
  ASSERT_TRUE(adapter::decodeIscsiRoutes(b.data(), b.size(), &back));
  EXPECT_EQ(back.fns, s.fns);
  b.pop_back();
  EXPECT_FALSE(adapter::decodeIscsiRoutes(b.data(), b.size(), &back));
}

// 1/7 with 3, 6, 0, 0, 0 erases the function's iSCSI configuration; every
// other 1/7 is the firmware download's.
TEST(FwIscsiErase, ClearsTheFunctionsConfigurationOrRefusesWhileASessionIsOpen) {
  Rig rig;
  // The type word at offset 4 chooses what is erased; profiles().erased records each type in
  // order.
  auto erase = [&](unsigned fn, uint32_t type) { return rig.run(fn, Req(1, 7, 20).u32(0, 3).u32(4, type)); };
  // Fills every area the erase clears, plus the initiator name, which it keeps, so config can
  // detect any change.
  auto seed = [&](unsigned fn) {
    adapter::IscsiPortNet& net = adapter::iscsiNet(rig.fw, fn);
    adapter::IscsiAddressEntry e;
    e.address = {10, uint8_t(fn), 0, 5};
    e.mask = {255, 255, 0, 0};
    net.addresses = {e};
    net.gw4_set = true;
    net.gw4 = {10, uint8_t(fn), 0, 1};
    net.dhcp = true;
    net.vlan_tag = 5;
    net.initiator_name = "iqn.2026-01.emu.host:kept";
    adapter::IscsiStore::Function& f = rig.fw.profiles().iscsi.fns[fn];
    f.entries = {{std::vector<uint8_t>(1420, 1), 0x100}};
    f.discovery = std::vector<uint8_t>(888, 1);
    rig.fw.profiles()
        .iscsi.objects["/iscsidata/Port" + std::to_string(rig.fw.portOfFunction(fn)) + "/Instance0/Region2"] = {1, 2,
                                                                                                                3};
    ASSERT_EQ(rig.route(fn, 1, {10, uint8_t(50 + fn), 0, 0}, kMask16, kGw).status(), 0);
    ASSERT_EQ(rig.arp(fn, 1, {10, uint8_t(fn), 0, 9}, {2, 0, 0, 0, 0, 9}).status(), 0);
  };
  seed(1);
  seed(2);
  // Joins counts and flags for each seeded area into one string, so a single comparison checks
  // them all; the discovery block contributes its first byte, 1 when seeded.
  auto config = [&](unsigned fn) {
    const adapter::IscsiPortNet& n = adapter::iscsiNet(rig.fw, fn);
    const adapter::IscsiStore& s = rig.fw.profiles().iscsi;
    auto f = s.fns.find(fn);
    return std::to_string(n.addresses.size()) + n.initiator_name + std::to_string(n.gw4_set) + std::to_string(n.dhcp) +
           std::to_string(n.vlan_tag) + std::to_string(f == s.fns.end() ? 0 : f->second.entries.size()) +
           std::to_string(adapter::iscsiDiscoveryBlock(rig.fw, fn)[0]) +
           std::to_string(adapter::iscsiRoutes(rig.fw, fn).size()) +
           std::to_string(adapter::iscsiArp(rig.fw, fn).size()) +
           std::to_string(
               s.objects.count("/iscsidata/Port" + std::to_string(rig.fw.portOfFunction(fn)) + "/Instance0/Region2"));
  };
  // A snapshot of function 2 before any erase, compared again at the end.
  const std::string fn2 = config(2);

  // Other words: the download's (an erase of another configuration type).
  Req other = erase(1, 14);
  // Type 14 is still recorded and answered with 44, and function 1's route is untouched.
  EXPECT_EQ(rig.fw.profiles().erased, (std::vector<uint32_t>{14}));
  EXPECT_EQ(other.status(), 44);
  EXPECT_EQ(adapter::iscsiRoutes(rig.fw, 1).size(), 1u);

  // An Open session refuses the erase.
  uint32_t h = adapter::addScriptedSession(
      rig.fw, 1, adapter::iscsiLoginRecord("iqn.2026-01.emu.tgt:x", {}, 1, "iqn.2026-01.emu.host:kept"), {});
  // A nonzero handle means the session exists on function 1 and will block the erase.
  ASSERT_NE(h, 0u);
  const std::string fn1 = config(1);
  Req refused = erase(1, 6);
  EXPECT_EQ(refused.status(), 1);
  EXPECT_EQ(refused.additional(), 16);
  // After the refusal (1, 16) every seeded area of function 1 is unchanged.
  EXPECT_EQ(config(1), fn1);
  // A session that is no longer Open does not.
  adapter::setSessionState(rig.fw, h, adapter::kSessClosed);
  Req done = erase(1, 6);
  EXPECT_EQ(done.status(), 0);
  const adapter::IscsiPortNet& n = adapter::iscsiNet(rig.fw, 1);
  EXPECT_TRUE(n.addresses.empty());
  EXPECT_FALSE(n.gw4_set);
  EXPECT_FALSE(n.dhcp);
  // The VLAN tag goes back to 0xFFFF, and the discovery block keeps its 888-byte length with every
  // byte set to 0.
  EXPECT_EQ(n.vlan_tag, 0xFFFF);
  EXPECT_EQ(n.initiator_name, "iqn.2026-01.emu.host:kept");
  EXPECT_TRUE(adapter::iscsiPersistentEntries(rig.fw, 1).empty());
  EXPECT_EQ(adapter::iscsiDiscoveryBlock(rig.fw, 1), std::vector<uint8_t>(888, 0));
  EXPECT_TRUE(adapter::iscsiRoutes(rig.fw, 1).empty());
  EXPECT_TRUE(adapter::iscsiArp(rig.fw, 1).empty());
  Req region =
      rig.run(1, Req(1, 171, 32876, 1)
                     .text(8, "/iscsidata/Port" + std::to_string(rig.fw.portOfFunction(1)) + "/Instance0/Region2"));
  // Reading the Region2 object through 1/171 no longer gives the three seeded bytes; its first
  // word reads 20.
  EXPECT_EQ(region.r32(0), 20u) << "the factory image again";
  EXPECT_EQ(rig.fw.profiles().erased, (std::vector<uint32_t>{14, 6}));
  EXPECT_EQ(config(2), fn2) << "the other function keeps its configuration";
}

}  // namespace
