// The emulated adapter's iSCSI initiator firmware, driven with raw commands
// against a real target (tgtd in the test root): logins with and without
// CHAP and digests, the target's refusals as raw status pairs, SCSI commands
// and their data, persistent targets over an emulated reboot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <unistd.h>

#include "fw_cmd.h"
#include "fw_discovery.h"
#include "fw_engine.h"
#include "fw_library.h"
#include "fw_profile.h"
#include "iscsi/fw_iscsi.h"
#include "iscsi/fw_iscsi_discovery.h"
#include "iscsi/fw_iscsi_net.h"
#include "iscsi/fw_iscsi_stats.h"
#include "iscsi_target.h"

namespace {

using adapter::Carrier;
using adapter::Engine;
using adapter::Gen;
using fwtest::Req;
using testroot::IscsiTarget;

constexpr unsigned kFn = 1;
const char* const kInitiator = "iqn.2026-01.emu.host:init1";
const char* const kDisk = "iqn.2026-01.emu.tgt:disk1";
const char* const kChap1 = "iqn.2026-01.emu.tgt:chap1";
const char* const kChap2 = "iqn.2026-01.emu.tgt:chap2";
const char* const kChap3 = "iqn.2026-01.emu.tgt:chap3";

// The login record, written here from its published layout.
struct Login {
  std::string target = kDisk;
  std::string address = IscsiTarget::kAddress;
  uint16_t port = IscsiTarget::kPort;
  uint16_t qualifier = 1;
  bool hdr = false, data = false;
  int chap = 0;  // 0 none, 1 one-way, 2 mutual
  // The block's target CHAP name and secret answer the target; its initiator
  // ones are what the target answers with under mutual CHAP.
  std::string user, secret, mutual_user, mutual_secret;
  int secret_length = -1;  // the TargetSecret length word; -1: the secret's, at most 16
  uint32_t flags = 0x41;
  uint32_t eto = 0xFFFFFFFF;

  std::vector<uint8_t> record() const {
    std::vector<uint8_t> r(1420, 0);
    auto text = [&](size_t at, const std::string& s) { std::copy(s.begin(), s.end(), r.begin() + long(at)); };
    auto u16 = [&](size_t at, uint16_t v) { fwtest::le(&r[at], v, 2); };
    auto u32 = [&](size_t at, uint32_t v) { fwtest::le(&r[at], v, 4); };
    text(0, target);
    u16(224, 24);
    r[227] = 1;
    unsigned a[4] = {};
    std::sscanf(address.c_str(), "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]);
    for (int i = 0; i < 4; ++i) r[228 + size_t(i)] = static_cast<uint8_t>(a[i]);
    u16(248, port);
    u32(508, flags);
    u32(520, eto);
    u16(524, qualifier);
    size_t b = 528;
    r[b] = 0x0F;
    u32(b + 4, 8192);
    u32(b + 8, 262144);
    u16(b + 12, 1);
    u16(b + 14, 1);
    u16(b + 16, 2);
    u16(b + 18, 20);
    r[b + 21] = hdr ? 1 : 0;
    r[b + 22] = data ? 1 : 0;
    u32(b + 24, 65536);
    u32(b + 28, 65536);
    u32(b + 36, 16000);
    r[b + 40] = chap != 0 ? 1 : 0;
    u32(b + 44, chap == 2 ? 1 : 0);
    text(b + 48, mutual_user);
    std::copy_n(mutual_secret.begin(), std::min<size_t>(16, mutual_secret.size()), r.begin() + long(b + 304));
    text(b + 320, user);
    std::copy_n(secret.begin(), std::min<size_t>(16, secret.size()), r.begin() + long(b + 576));
    u16(b + 592, static_cast<uint16_t>(mutual_user.size()));
    u16(b + 594, static_cast<uint16_t>(std::min<size_t>(16, mutual_secret.size())));
    u16(b + 596, static_cast<uint16_t>(user.size()));
    u16(b + 598, static_cast<uint16_t>(secret_length >= 0 ? size_t(secret_length) : std::min<size_t>(16, secret.size())));
    text(1128, kInitiator);
    u16(1398, 0xFFFF);
    u16(1400, 0xFFFF);
    return r;
  }
};

struct Rig {
  explicit Rig(Gen g = Gen::Veskarn, const std::string& flash = {}) : fw(config(g, flash)) {
    adapter::registerDiscoveryHandlers(fw);
    adapter::registerLibraryHandlers(fw);
    adapter::registerIscsiNetHandlers(fw);
    adapter::registerIscsiHandlers(fw);
    setAddress(true);
  }
  ~Rig() { adapter::iscsiRelease(fw); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  static adapter::EngineConfig config(Gen g, const std::string& flash) {
    adapter::EngineConfig c = adapter::engineDefaults(g, 2);
    c.flash_file = flash;
    return c;
  }
  void setAddress(bool on) {
    adapter::IscsiPortNet& net = adapter::iscsiNet(fw, kFn);
    net.addresses.clear();
    if (!on) return;
    adapter::IscsiAddressEntry e;
    e.address = {192, 0, 2, 20};
    e.mask = {255, 255, 255, 0};
    net.addresses.push_back(e);
  }
  Req run(Req r) {
    r.run(fw, kFn, Carrier::Ioctl);
    adapter::completeLibraryResponse(fw, r.b.data());
    return r;
  }
  Req login(const Login& l) {
    std::vector<uint8_t> rec = l.record();
    return run(Req(6, 23, 1420).bytes(0, rec.data(), rec.size()));
  }
  Req persist(const Login& l) {
    Login p = l;
    p.flags = 0x40;
    std::vector<uint8_t> rec = p.record();
    return run(Req(6, 27, 1420).bytes(0, rec.data(), rec.size()));
  }
  Req logout(uint32_t handle) { return run(Req(6, 24, 4).u32(0, handle)); }
  Req session(uint32_t handle) { return run(Req(6, 14, 1164).u32(0, handle)); }
  std::vector<uint32_t> active() {
    Req r = run(Req(6, 29, 64000).u32(0, 0xC0));
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < r.r32(0); ++i) out.push_back(r.r32(8 + 4 * i));
    return out;
  }
  Req scsi(uint32_t handle, uint8_t lun, std::vector<uint8_t> cdb, uint8_t dir, uint16_t len,
           const std::vector<uint8_t>& data = {}) {
    Req r(6, 59, 292 + len);
    r.u32(0, handle).u8(5, lun).u8(12, dir).u16(34, len);
    r.bytes(16, cdb.data(), cdb.size());
    if (!data.empty()) r.bytes(292, data.data(), data.size());
    return run(r);
  }
  Engine fw;
};

// A target with two LUNs; two CHAP targets (one-way, mutual).
struct Target {
  Target() {
    std::string why;
    started = tgt.start(&why);
    EXPECT_TRUE(started) << why;
    if (!started) return;
    disk = tgt.addTarget(kDisk);
    EXPECT_TRUE(tgt.addLun(disk, 1, {.blocks = 4096, .pattern = 0xA5, .pattern_blocks = 16, .serial = "EMUSN0001"}));
    EXPECT_TRUE(tgt.addLun(disk, 2, {.blocks = 8192, .pattern = 0x3C, .pattern_blocks = 4}));
    chap1 = tgt.addTarget(kChap1);
    EXPECT_TRUE(tgt.addLun(chap1, 1));
    EXPECT_TRUE(tgt.addAccount("ini-user", "ini-secret-12"));
    EXPECT_TRUE(tgt.bindAccount(chap1, "ini-user"));
    chap2 = tgt.addTarget(kChap2);
    EXPECT_TRUE(tgt.addLun(chap2, 1));
    EXPECT_TRUE(tgt.bindAccount(chap2, "ini-user"));
    EXPECT_TRUE(tgt.addAccount("tgt-user", "tgt-secret-12"));
    EXPECT_TRUE(tgt.bindAccount(chap2, "tgt-user", true));
    chap3 = tgt.addTarget(kChap3);
    EXPECT_TRUE(tgt.addLun(chap3, 1));
    EXPECT_TRUE(tgt.addAccount("len-user", "exactly-16-chars"));
    EXPECT_TRUE(tgt.bindAccount(chap3, "len-user"));
  }
  IscsiTarget tgt;
  bool started = false;
  int disk = 0, chap1 = 0, chap2 = 0, chap3 = 0;
};

Login chapLogin(const char* target, int chap) {
  Login l;
  l.target = target;
  l.chap = chap;
  l.user = "ini-user";
  l.secret = "ini-secret-12";
  if (chap == 2) {
    l.mutual_user = "tgt-user";
    l.mutual_secret = "tgt-secret-12";
  }
  return l;
}

TEST(FwIscsiLogin, LogsInForRealWithEachAuthenticationAndDigest) {
  Target t;
  ASSERT_TRUE(t.started);
  struct Case {
    const char* what;
    Login login;
  } cases[] = {
      {"no CHAP", Login{}},
      {"header digest",
       [] {
         Login l;
         l.hdr = true;
         return l;
       }()},
      {"one-way CHAP", chapLogin(kChap1, 1)},
      {"mutual CHAP", chapLogin(kChap2, 2)},
      {"mutual CHAP and header digest",
       [] {
         Login l = chapLogin(kChap2, 2);
         l.hdr = true;
         return l;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    Req ans = rig.login(c.login);
    ASSERT_EQ(ans.status(), 0) << int(ans.additional()) << "\n" << t.tgt.log();
    uint32_t handle = ans.r32(0);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(ans.r8(4) & 1, 1);  // opened
    EXPECT_EQ(ans.r8(5) & 1, 0);
    EXPECT_NE(ans.r32(8), 0u);
    EXPECT_EQ(ans.r8(36 + 1), c.login.hdr ? 1 : 0);
    EXPECT_EQ(ans.r8(36 + 20), c.login.chap != 0 ? 1 : 0);
    EXPECT_EQ(ans.r32(36 + 24), c.login.chap == 2 ? 1u : 0u);
    // The target sees the initiator.
    std::string conn;
    t.tgt.admin({"--op", "show", "--mode", "target"}, &conn);
    EXPECT_NE(conn.find(kInitiator), std::string::npos) << conn;
    // The session record.
    Req s = rig.session(handle);
    ASSERT_EQ(s.status(), 0);
    EXPECT_EQ(s.r32(0), handle);
    EXPECT_EQ(s.r32(4), adapter::kSessOpen);
    EXPECT_EQ(s.r8(12), 0);  // ISID qualifier 1, big-endian
    EXPECT_EQ(s.r8(13), 1);
    EXPECT_EQ(s.r32(16) & 1, 1u);  // no stored entry: not persistent
    EXPECT_EQ(s.r16(20), 1);
    EXPECT_EQ(s.rtext(24, 224), c.login.target);
    EXPECT_EQ(s.rtext(248, 224), kInitiator);
    EXPECT_EQ(s.r32(492), ans.r32(8));
    EXPECT_EQ(s.r32(496) & 1, 1u);  // logged in
    EXPECT_NE(s.r16(500), 0);       // the socket's source port
    EXPECT_EQ(s.r16(502), IscsiTarget::kPort);
    EXPECT_EQ(s.r8(492 + 23), 1);
    EXPECT_EQ(s.r8(492 + 24), 192);  // the port's configured address
    EXPECT_EQ(s.r8(492 + 27), 20);
    EXPECT_EQ(s.r8(492 + 48 + 3), 1);  // 192.0.2.1
    EXPECT_EQ(s.r8(492 + 92 + 1), c.login.hdr ? 1 : 0);
    EXPECT_EQ(s.rtext(492 + 92 + 300, 256), c.login.chap != 0 ? "ini-user" : "");
    EXPECT_EQ(s.rtext(492 + 92 + 28, 256), c.login.chap == 2 ? "tgt-user" : "");
    EXPECT_EQ(rig.active(), std::vector<uint32_t>{handle});
    // Logout ends it at the target too.
    EXPECT_EQ(rig.logout(handle).status(), 0);
    EXPECT_TRUE(rig.active().empty());
    EXPECT_EQ(rig.session(handle).status(), 1);
  }
}

TEST(FwIscsiLogin, RefusalsAnswerRawStatusPairs) {
  Target t;
  ASSERT_TRUE(t.started);
  struct Case {
    const char* what;
    Login login;
    bool address;
    uint8_t status, additional;
  } cases[] = {
      {"wrong secret to answer the target with",
       [] {
         Login l = chapLogin(kChap1, 1);
         l.secret = "wrong-secret-1";
         return l;
       }(),
       true, 1, 44},
      {"no CHAP where the target demands it",
       [] {
         Login l;
         l.target = kChap1;
         return l;
       }(),
       true, 1, 44},
      {"mutual: the target answers with another secret than expected",
       [] {
         Login l = chapLogin(kChap2, 2);
         l.mutual_secret = "wrong-secret-1";
         return l;
       }(),
       true, 1, 44},
      {"unknown target",
       [] {
         Login l;
         l.target = "iqn.2026-01.emu.tgt:none";
         return l;
       }(),
       true, 1, 46},
      {"nothing listens",
       [] {
         Login l;
         l.port = 3261;
         return l;
       }(),
       true, 1, 21},
      {"no IPv4 address on the port", Login{}, false, 46, 0},
      {"data digest",
       [] {
         Login l;
         l.data = true;
         return l;
       }(),
       true, 1, 100},
      {"no host at that address",
       [] {
         Login l;
         l.address = "192.0.2.99";
         return l;
       }(),
       true, 1, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.setAddress(c.address);
    Req ans = rig.login(c.login);
    EXPECT_EQ(ans.status(), c.status);
    EXPECT_EQ(ans.additional(), c.additional);
    EXPECT_TRUE(adapter::iscsiSessions(rig.fw, kFn).empty());
  }
}

// The firmware takes a CHAP secret as exactly the bytes its length word
// names: a secret that fills its 16-byte field has no terminator, and bytes
// past the length are not part of it.
TEST(FwIscsiLogin, ChapSecretsAreTheBytesTheirLengthWordNames) {
  Target t;
  ASSERT_TRUE(t.started);
  auto login = [](const char* target, const char* user, const std::string& field, int length) {
    Login l;
    l.target = target;
    l.chap = 1;
    l.user = user;
    l.secret = field;
    l.secret_length = length;
    return l;
  };
  struct Case {
    const char* what;
    Login login;
    uint8_t status, additional;
  } cases[] = {
      {"16 bytes, no terminator", login(kChap3, "len-user", "exactly-16-chars", 16), 0, 0},
      {"the length word stops before the field's end", login(kChap1, "ini-user", "ini-secret-12XYZ", 13), 0, 0},
      {"the same field taken whole is another secret", login(kChap1, "ini-user", "ini-secret-12XYZ", 16), 1, 44},
      {"a length word beyond the field counts 16 bytes", login(kChap3, "len-user", "exactly-16-chars", 200), 0, 0},
      {"a zero byte inside the secret", login(kChap1, "ini-user", std::string("ini-se\0ret-12", 13), 13), 1, 43},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    Req ans = rig.login(c.login);
    EXPECT_EQ(ans.status(), c.status) << int(ans.additional()) << "\n" << t.tgt.log();
    EXPECT_EQ(ans.additional(), c.additional);
    if (ans.status() == 0) {
      EXPECT_EQ(rig.logout(ans.r32(0)).status(), 0);
    }
  }
}

TEST(FwIscsiLogin, DiscoverySessionLogsInWithoutATargetName) {
  Target t;
  ASSERT_TRUE(t.started);
  Rig rig;
  Login l;
  l.target = "";
  l.flags = 0x41 | 0x11;
  Req ans = rig.login(l);
  ASSERT_EQ(ans.status(), 0) << int(ans.additional());
  uint32_t h = ans.r32(0);
  Req s = rig.session(h);
  EXPECT_EQ(s.r32(4), adapter::kSessOpen);
  EXPECT_EQ(s.r32(16) & 1, 1u);  // never persistent
  // Not a target of the firmware's list.
  EXPECT_EQ(rig.run(Req(6, 30, 64000).u32(4, 14)).r32(0), 0u);
  EXPECT_EQ(rig.logout(h).status(), 0);
}

TEST(FwIscsiLogin, SameKeyWhileOpenIsRefusedAndScriptedAttemptsComeFirst) {
  Target t;
  ASSERT_TRUE(t.started);
  Rig rig;
  Req first = rig.login(Login{});
  ASSERT_EQ(first.status(), 0);
  // The same target, portal and qualifier: "session already opened".
  Req again = rig.login(Login{});
  EXPECT_EQ(again.status(), 1);
  EXPECT_EQ(again.additional(), 17);
  // Another qualifier is another session.
  Login other;
  other.qualifier = 2;
  Req second = rig.login(other);
  ASSERT_EQ(second.status(), 0);
  EXPECT_EQ(rig.active().size(), 2u);
  // A scripted sequence: refused, then refused otherwise, then real.
  Login third;
  third.qualifier = 3;
  adapter::queueLoginOutcome(rig.fw, kFn, {1, 44});
  adapter::queueLoginOutcome(rig.fw, kFn, {1, 100});
  adapter::queueLoginOutcome(rig.fw, kFn, {0, 0});
  EXPECT_EQ(rig.login(third).additional(), 44);
  EXPECT_EQ(rig.login(third).additional(), 100);
  EXPECT_EQ(rig.login(third).status(), 0);
  EXPECT_EQ(rig.active().size(), 3u);
  // Scripted states and a redirect show in the record.
  uint32_t h = first.r32(0);
  adapter::setSessionState(rig.fw, h, adapter::kSessInRecovery);
  adapter::setRedirect(rig.fw, h, 1, {192, 0, 2, 99}, 3262);
  Req s = rig.session(h);
  EXPECT_EQ(s.r32(4), adapter::kSessInRecovery);
  EXPECT_EQ(s.r32(496) & 4, 4u);
  EXPECT_EQ(s.r16(504), 3262);
  EXPECT_EQ(s.r8(492 + 75), 99);
}

TEST(FwIscsiLogin, DroppedSessionIsNoticedAndPersistentEntryLogsInAgain) {
  Target t;
  ASSERT_TRUE(t.started);
  Rig rig;
  ASSERT_EQ(rig.persist(Login{}).status(), 0);
  // The stored entry is logged in at the next list.
  std::vector<uint32_t> list = rig.active();
  ASSERT_EQ(list.size(), 1u);
  uint32_t h = list[0];
  Req s = rig.session(h);
  EXPECT_EQ(s.r32(4), adapter::kSessOpen);
  EXPECT_EQ(s.r32(16) & 1, 0u);  // persistent
  // A second list has nothing to log in.
  EXPECT_EQ(rig.active(), list);
  // The target ends it: the firmware notices at the session query.
  ASSERT_TRUE(t.tgt.dropSessions(t.disk));
  bool closed = false;
  for (int i = 0; i < 500 && !closed; ++i) {
    closed = rig.session(h).r32(4) == adapter::kSessClosed;
    if (!closed) usleep(10000);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(rig.session(h).r32(496) & 1, 0u);
  // The next list logs the entry in again.
  list = rig.active();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(rig.session(list[0]).r32(4), adapter::kSessOpen);
  // A plain login of the same key is "already opened".
  EXPECT_EQ(rig.login(Login{}).additional(), 17);
}

TEST(FwIscsiScsi, CommandsAndDataGoToTheTarget) {
  Target t;
  ASSERT_TRUE(t.started);
  Rig rig;
  Req ans = rig.login(Login{});
  ASSERT_EQ(ans.status(), 0);
  uint32_t h = ans.r32(0);
  // REPORT LUNS: 0 (the controller), 1 and 2.
  Req rl = rig.scsi(h, 0, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0, 0}, 1, 256);
  ASSERT_EQ(rl.status(), 0);
  EXPECT_EQ(rl.r8(15), 0);
  uint32_t list_len = uint32_t(rl.r8(292)) << 24 | uint32_t(rl.r8(293)) << 16 | rl.r8(294) << 8 | rl.r8(295);
  EXPECT_EQ(list_len, 24u);
  EXPECT_EQ(rl.r8(292 + 8 + 8 + 1), 1);
  EXPECT_EQ(rl.r8(292 + 8 + 16 + 1), 2);
  // INQUIRY of LUN 1: a disk.
  Req inq = rig.scsi(h, 1, {0x12, 0, 0, 0, 36, 0}, 1, 36);
  ASSERT_EQ(inq.status(), 0);
  EXPECT_EQ(inq.r8(292) & 0x1F, 0);
  EXPECT_EQ(inq.rtext(292 + 8, 8).substr(0, 3), "IET");
  // The serial-number page.
  Req sn = rig.scsi(h, 1, {0x12, 1, 0x80, 0, 0xFF, 0}, 1, 256);
  ASSERT_EQ(sn.status(), 0);
  EXPECT_EQ(sn.r8(293), 0x80);
  // tgt pads the number with blanks in front.
  std::string serial(reinterpret_cast<const char*>(&sn.b[16 + 296]), sn.r8(295));
  EXPECT_EQ(serial.substr(serial.find_first_not_of(' ')), "EMUSN0001") << serial;
  // READ CAPACITY(10) and (16): 4096 and 8192 blocks of 512.
  Req rc10 = rig.scsi(h, 1, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8);
  EXPECT_EQ(uint32_t(rc10.r8(292 + 2)) << 8 | rc10.r8(292 + 3), 4095u);
  EXPECT_EQ(rc10.r8(292 + 6), 2);  // 512
  Req rc16 = rig.scsi(h, 2, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0}, 1, 12);
  EXPECT_EQ(uint32_t(rc16.r8(292 + 6)) << 8 | rc16.r8(292 + 7), 8191u);
  // WRITE(10) of two zero blocks at LBA 3 replaces the pattern in the file.
  std::vector<uint8_t> zeros(1024, 0);
  Req wr = rig.scsi(h, 1, {0x2A, 0, 0, 0, 0, 3, 0, 0, 2, 0}, 2, 1024, zeros);
  ASSERT_EQ(wr.status(), 0);
  EXPECT_EQ(wr.r8(15), 0);
  std::vector<uint8_t> file = t.tgt.lunBytes(t.disk, 1, 2 * 512, 4 * 512);
  ASSERT_EQ(file.size(), 4u * 512);
  for (size_t i = 0; i < file.size(); ++i) ASSERT_EQ(file[i], i < 512 || i >= 1536 ? 0xA5 : 0) << i;
  // A check condition comes back in the status byte (an unsupported opcode).
  Req bad = rig.scsi(h, 1, {0xFF, 0, 0, 0, 0, 0}, 0, 0);
  EXPECT_EQ(bad.status(), 0);
  EXPECT_EQ(bad.r8(15), 2);
  // An unknown session.
  EXPECT_EQ(rig.scsi(h + 100, 1, {0x12, 0, 0, 0, 36, 0}, 1, 36).additional(), 18);
}

TEST(FwIscsiPersist, EntriesBootFlagRegionsAndDiscoveryBlockOutliveAReboot) {
  Target t;
  ASSERT_TRUE(t.started);
  char path[] = "/tmp/fw-iscsi-flash.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::remove(path);
  uint32_t boot_handle = 0;
  {
    Rig rig(Gen::Veskarn, path);
    rig.setAddress(true);
    adapter::iscsiNetChanged(rig.fw);
    Login l = chapLogin(kChap2, 2);
    ASSERT_EQ(rig.persist(l).status(), 0);
    std::vector<uint32_t> list = rig.active();
    ASSERT_EQ(list.size(), 1u);
    boot_handle = list[0];
    EXPECT_EQ(rig.run(Req(6, 53, 528).u32(0, boot_handle).u32(4, 0x100)).status(), 0);
    EXPECT_EQ(rig.session(boot_handle).r32(16), 0x100u);
    // Region 3: the factory image, then a written one.
    std::string region3 = "/iscsidata/Port1/Instance0/Region3";
    Req rd = rig.run(Req(1, 171, 32876, 1).text(8, region3));
    ASSERT_EQ(rd.status(), 0);
    EXPECT_EQ(rd.r32(0), 20u);
    EXPECT_EQ(rd.r8(7) & 0x80, 0x80);
    EXPECT_EQ(rd.r32(8 + 4), 4u);
    std::vector<uint8_t> image = {3, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 5, 0, 1, 2, 3, 4, 5};
    Req wr(1, 172, 128 + 8, 1);
    wr.u32(0, 0x80000000u | uint32_t(image.size())).u32(4, 0).text(8, region3).bytes(112, image.data(), image.size());
    Req w = rig.run(wr);
    ASSERT_EQ(w.status(), 0);
    EXPECT_EQ(w.r32(0), image.size());
    EXPECT_EQ(w.r8(4), 1);
    // The discovery parameter block.
    std::vector<uint8_t> block(888, 0);
    block[544] = 1;
    std::string name = kInitiator;
    std::copy(name.begin(), name.end(), block.begin() + 548);
    EXPECT_EQ(rig.run(Req(2, 29, 888).bytes(0, block.data(), block.size())).status(), 0);
  }
  // A later engine boots from the flash file: the entry logs in at the next list.
  Rig rig(Gen::Veskarn, path);
  std::vector<uint32_t> list = rig.active();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0], 0u);
  Req s = rig.session(list[0]);
  EXPECT_EQ(s.r32(4), adapter::kSessOpen);
  EXPECT_EQ(s.r32(16), 0x100u);  // persistent, boot
  EXPECT_EQ(s.r8(492 + 92 + 20), 1);
  EXPECT_EQ(s.r32(492 + 92 + 24), 1u);
  Req rd = rig.run(Req(1, 171, 32876, 1).text(8, "/iscsidata/Port1/Instance0/Region3"));
  EXPECT_EQ(rd.r32(0), 24u);
  EXPECT_EQ(rd.r8(8 + 16), 3);
  Req disc = rig.run(Req(2, 28, 888));
  EXPECT_EQ(disc.r8(544), 1);
  EXPECT_EQ(disc.rtext(548, 224), kInitiator);
  // An emulated reboot ends the session and logs the entry in again.
  adapter::iscsiReboot(rig.fw);
  std::vector<adapter::IscsiSessionView> after = adapter::iscsiSessions(rig.fw, kFn);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].handle, list[0]);
  EXPECT_EQ(after[0].state, adapter::kSessOpen);
  // Deleting the entry: the session is no longer persistent; a second delete finds nothing.
  Req del(6, 28, 480);
  del.text(0, kChap2).u16(224, 24).u8(227, 1).bytes(228, "\xC0\x00\x02\x01", 4).u16(248, 3260).u32(252, 0x80000001u);
  del.text(256, kInitiator);
  EXPECT_EQ(rig.run(del).status(), 0);
  EXPECT_EQ(rig.session(after[0].handle).r32(16) & 1, 1u);
  EXPECT_EQ(rig.run(del).status(), 31);
  std::remove(path);
}

TEST(FwIscsiTargets, ListsStoredAndOpenTargetsWithTheirPortals) {
  Target t;
  ASSERT_TRUE(t.started);
  Rig rig;
  ASSERT_EQ(rig.persist(Login{}).status(), 0);
  Login other;
  other.port = 3262;  // nobody there: stored, listed, never logged in
  ASSERT_EQ(rig.persist(other).status(), 0);
  ASSERT_EQ(rig.login(chapLogin(kChap1, 1)).status(), 0);
  adapter::addDiscoveredTarget(rig.fw, kFn, "iqn.2026-01.emu.tgt:found", {1, {192, 0, 2, 7}, 3260});
  // Size query, then the list.
  Req q = rig.run(Req(6, 30, 12).u32(0, 0).u32(4, 14));
  EXPECT_EQ(q.actualLen(), 4u + 8 * 2);
  Req ids = rig.run(Req(6, 30, 64000).u32(0, 0).u32(4, 14));
  ASSERT_EQ(ids.status(), 0);
  ASSERT_EQ(ids.r32(0), 2u);
  Req found = rig.run(Req(6, 30, 64000).u32(0, 1).u32(4, 14));
  ASSERT_EQ(found.r32(0), 1u);
  // The first target: two portals, each in a group of its own.
  uint32_t id = ids.r32(4);
  Req size = rig.run(Req(6, 32, 816).u32(0, id));
  EXPECT_EQ(size.status(), 4);
  EXPECT_EQ(size.actualLen(), 264u + 2 * 552);
  Req rec = rig.run(Req(6, 32, 264 + 2 * 552).u32(0, id));
  ASSERT_EQ(rec.status(), 0);
  EXPECT_EQ(rec.rtext(4, 224), kDisk);
  EXPECT_EQ(rec.r32(260), 2u);
  EXPECT_EQ(rec.r16(256 + 8), 1);
  EXPECT_EQ(rec.r16(256 + 10), 1);
  EXPECT_EQ(rec.r8(271), 1);
  EXPECT_EQ(rec.r8(272 + 3), 1);
  EXPECT_EQ(rec.r16(292), 3260);
  EXPECT_EQ(rec.r16(292 + 552), 3262);
  EXPECT_EQ(rig.run(Req(6, 32, 816).u32(0, 999)).status(), 3);
  // Session configuration: the ETO of a new session is the default; a set changes it.
  uint32_t h = rig.active()[0];
  Req conf = rig.run(Req(6, 16, 276).u32(0, h));
  EXPECT_EQ(conf.r32(4), 30u);
  Req set(6, 17, 280);
  set.u32(0, h).u32(4, 1).u32(8, 45);
  EXPECT_EQ(rig.run(set).status(), 0);
  EXPECT_EQ(rig.run(Req(6, 16, 276).u32(0, h)).r32(4), 45u);
  adapter::setDefaultEto(rig.fw, 60);
  EXPECT_EQ(rig.run(Req(1, 32, 540)).r32(92), 60u);
}

}  // namespace

namespace {

// The look-ups by key and by name without case (the stored entries read
// once per change, the sessions indexed as they come and go) answer what a
// walk over every entry and session answers, whatever changed the entries:
// a command, or a host or test writing them directly.
TEST(FwIscsiIndex, LookUpsFollowEveryChangeOfEntriesAndSessions) {
  Rig rig;
  auto scripted = [&](const char* target, uint16_t qualifier) {
    Login l;
    l.target = target;
    l.qualifier = qualifier;
    return adapter::addScriptedSession(rig.fw, kFn, l.record(), {{.lun = 0}});
  };
  uint32_t a1 = scripted("iqn.2026-01.emu.tgt:Alpha", 1);
  uint32_t beta = scripted("iqn.2026-01.emu.tgt:beta", 1);
  uint32_t a2 = scripted("IQN.2026-01.EMU.TGT:ALPHA", 2);
  ASSERT_TRUE(a1 != 0 && beta != 0 && a2 != 0);
  auto persistent = [&](uint32_t h) {
    return (rig.session(h).r32(16) & adapter::kSessFlagNotPersistent) == 0;
  };
  auto sameTargetBefore = [&](uint32_t h) { return rig.run(Req(6, 16, 276).u32(0, h)).r16(268); };
  Login stored;
  stored.target = "iqn.2026-01.emu.tgt:ALPHA";  // a1's key: the name without case
  stored.flags = 0x40;
  adapter::IscsiStore::Entries& entries = rig.fw.profiles().iscsi.fns[kFn].entries;

  // The persistent flag of a session: a stored entry of its key.
  EXPECT_FALSE(persistent(a1));
  entries.push_back({stored.record(), 0});
  EXPECT_TRUE(persistent(a1));
  EXPECT_FALSE(persistent(a2));  // another qualifier
  Login moved = stored;
  moved.qualifier = 9;
  entries[0] = {moved.record(), 0};  // in place, the same size
  EXPECT_FALSE(persistent(a1));
  entries[0].record = stored.record();
  EXPECT_TRUE(persistent(a1));
  ASSERT_EQ(rig.persist(moved).status(), 0);  // through the firmware: a second entry
  EXPECT_TRUE(persistent(a1));
  Req del(6, 28, 480);
  std::vector<uint8_t> rec = stored.record();
  del.bytes(0, rec.data(), 252).u32(252, 1);
  ASSERT_EQ(rig.run(del).status(), 0);
  EXPECT_FALSE(persistent(a1));
  EXPECT_EQ(rig.run(del).status(), 31);  // gone
  entries.clear();
  EXPECT_EQ(rig.run(Req(6, 30, 64000).u32(0, 0).u32(4, 14)).r32(0), 2u);  // alpha, beta

  // The sessions of the same target before a session, without case; a
  // logout takes one away.
  EXPECT_EQ(sameTargetBefore(a1), 0);
  EXPECT_EQ(sameTargetBefore(beta), 0);
  EXPECT_EQ(sameTargetBefore(a2), 1);
  ASSERT_EQ(rig.logout(a1).status(), 0);
  EXPECT_EQ(sameTargetBefore(a2), 0);

  // A target by its id: the name as first listed, the stored entries'
  // portals before the sessions'; a name stored later gets its id when
  // the list or the target query first meets it.
  Login other = stored;
  other.target = "iqn.2026-01.emu.tgt:alpha";
  other.port = 3262;
  entries.push_back({other.record(), 0});
  Req ids = rig.run(Req(6, 30, 64000).u32(0, 0).u32(4, 14));
  ASSERT_EQ(ids.r32(0), 2u);
  uint32_t alpha_id = ids.r32(4), beta_id = ids.r32(12);
  auto target = [&](uint32_t id) { return rig.run(Req(6, 32, 264 + 3 * 552).u32(0, id)); };
  Req alpha = target(alpha_id);
  ASSERT_EQ(alpha.status(), 0);
  EXPECT_EQ(alpha.rtext(4, 224), "iqn.2026-01.emu.tgt:alpha");
  ASSERT_EQ(alpha.r32(260), 2u);
  EXPECT_EQ(alpha.r16(292), 3262);
  EXPECT_EQ(alpha.r16(292 + 552), 3260);
  EXPECT_EQ(target(beta_id).rtext(4, 224), "iqn.2026-01.emu.tgt:beta");
  Login gamma = stored;
  gamma.target = "iqn.2026-01.emu.tgt:Gamma";
  entries.push_back({gamma.record(), 0});
  adapter::addDiscoveredTarget(rig.fw, kFn, "iqn.2026-01.emu.tgt:delta", {1, {192, 0, 2, 7}, 3260});
  // Unlisted names get the next ids in list order on the way to the one asked for.
  uint32_t next = std::max(alpha_id, beta_id) + 1;
  EXPECT_EQ(target(next + 1).rtext(4, 224), "iqn.2026-01.emu.tgt:delta");
  EXPECT_EQ(target(next).rtext(4, 224), "iqn.2026-01.emu.tgt:Gamma");
  ids = rig.run(Req(6, 30, 64000).u32(0, 0).u32(4, 14));
  ASSERT_EQ(ids.r32(0), 3u);
  EXPECT_EQ(ids.r32(4 + 8), next);  // the stored entries' targets first
  // A name gone from every list is no target, though it keeps its id.
  ASSERT_EQ(rig.logout(beta).status(), 0);
  EXPECT_EQ(target(beta_id).status(), 3);
  EXPECT_EQ(target(next + 2).status(), 3);
}

// What a real target cannot produce: scripted sessions and their LUNs.
TEST(FwIscsiScripted, SixtyFifthSessionAndScriptedLuns) {
  Rig rig;
  std::vector<adapter::ScriptedLun> luns;
  for (uint16_t i = 0; i < 300; ++i) luns.push_back({.lun = i, .blocks = 4194304});
  luns[1].blocks = 0x200000000ull;  // a last LBA beyond 32 bits
  luns[1].serial = "SERIAL-OF-ONE";
  uint32_t first = 0;
  for (uint16_t q = 0; q < adapter::kMaxSessionsPerFunction; ++q) {
    Login l;
    l.qualifier = static_cast<uint16_t>(100 + q);
    uint32_t h = adapter::addScriptedSession(rig.fw, kFn, l.record(), luns);
    ASSERT_NE(h, 0u);
    if (first == 0) first = h;
  }
  EXPECT_EQ(rig.active().size(), 64u);
  // The 65th is refused before any connection (nobody listens here).
  Login more;
  more.qualifier = 7;
  Req ans = rig.login(more);
  EXPECT_EQ(ans.status(), 20);
  EXPECT_EQ(ans.additional(), 0);
  EXPECT_EQ(adapter::addScriptedSession(rig.fw, kFn, more.record(), {}), 0u);
  // The same key as an open scripted one: already opened.
  Login same;
  same.qualifier = 100;
  EXPECT_EQ(rig.login(same).additional(), 17);
  // REPORT LUNS of 300 LUNs: the list length says all, the data holds what fits.
  Req rl = rig.scsi(first, 0, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0}, 1, 4096);
  ASSERT_EQ(rl.status(), 0);
  EXPECT_EQ(uint32_t(rl.r8(292 + 2)) << 8 | rl.r8(292 + 3), 2400u);
  EXPECT_EQ(rl.r8(292 + 8 + 8 * 299), 0x41);  // LUN 299: flat addressing
  EXPECT_EQ(rl.r8(292 + 8 + 8 * 299 + 1), 0x2B);
  // READ CAPACITY(10) of a LUN beyond 32 bits: all ones; (16) the real value.
  Req rc10 = rig.scsi(first, 1, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8);
  EXPECT_EQ(rc10.r32(292), 0xFFFFFFFFu);
  Req rc16 = rig.scsi(first, 1, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0}, 1, 12);
  EXPECT_EQ(rc16.r8(292 + 3), 1);
  EXPECT_EQ(rc16.r8(292 + 7), 0xFF);
  Req sn = rig.scsi(first, 1, {0x12, 1, 0x80, 0, 0xFF, 0}, 1, 256);
  EXPECT_EQ(sn.r8(295), 13);
  EXPECT_EQ(sn.rtext(296, 13), "SERIAL-OF-ONE");
  Req inq = rig.scsi(first, 0, {0x12, 0, 0, 0, 36, 0}, 1, 36);
  EXPECT_EQ(inq.rtext(292 + 8, 6), "KLDSTN");
  // An unknown LUN: check condition.
  Req unknown(6, 59, 292 + 8);
  unknown.u32(0, first).u8(4, 0x41).u8(5, 0x2C).u8(12, 1).u8(16, 0x25).u16(34, 8);  // LUN 300
  EXPECT_EQ(rig.run(unknown).r8(15), 2);
  Req known = unknown;
  known.u8(5, 0x2B);  // LUN 299
  EXPECT_EQ(rig.run(known).r8(15), 0);
  Req wr = rig.scsi(first, 3, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2, 512, std::vector<uint8_t>(512, 0));
  EXPECT_EQ(wr.r8(15), 0);
}

TEST(FwIscsiScripted, MalformedRepliesBreakTheirOwnBounds) {
  using M = adapter::IscsiMalformed;
  Rig rig;
  Login l;
  uint32_t h = adapter::addScriptedSession(rig.fw, kFn, l.record(), {{.lun = 0}});
  ASSERT_NE(h, 0u);
  const std::string region = "/iscsidata/Port1/Instance0/Region2";
  struct Case {
    const char* what;
    M kind;
    std::function<Req()> send;
    std::function<bool(const Req&)> broken;
  } cases[] = {
      {"connection count", M::SessionConnectionCount, [&] { return rig.session(h); },
       [](const Req& r) { return r.r16(20) == 0xFFFF; }},
      {"active session count", M::ActiveSessionCount, [&] { return rig.run(Req(6, 29, 12).u32(0, 0xC0)); },
       [](const Req& r) { return r.r32(0) > 1; }},
      {"target id count", M::TargetIdCount, [&] { return rig.run(Req(6, 30, 64000).u32(4, 14)); },
       [](const Req& r) { return r.r32(0) > 64000 / 8; }},
      {"portal groups", M::TargetPortalGroups,
       [&] {
         uint32_t id = rig.run(Req(6, 30, 64000).u32(4, 14)).r32(4);
         return rig.run(Req(6, 32, 816).u32(0, id));
       },
       [](const Req& r) { return r.r32(260) == 0xFFFFFFFFu; }},
      {"portal count", M::TargetPortalCount,
       [&] {
         uint32_t id = rig.run(Req(6, 30, 64000).u32(4, 14)).r32(4);
         return rig.run(Req(6, 32, 816).u32(0, id));
       },
       [](const Req& r) { return r.r16(266) == 0xFFFF; }},
      {"REPORT LUNS length", M::ReportLunsLength,
       [&] {
         return rig.scsi(h, 0, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0}, 1, 16);
       },
       [](const Req& r) { return r.r8(292 + 1) == 0xFF; }},
      {"serial number length", M::SerialNumberLength,
       [&] {
         return rig.scsi(h, 0, {0x12, 1, 0x80, 0, 0xFF, 0}, 1, 256);
       },
       [](const Req& r) { return r.r8(295) == 0xFF; }},
      {"region length", M::RegionLength, [&] { return rig.run(Req(1, 171, 32876, 1).text(8, region)); },
       [](const Req& r) { return r.r32(8 + 4) > r.r32(0); }},
      {"object read length", M::ObjectReadLength, [&] { return rig.run(Req(1, 171, 32876, 1).text(8, region)); },
       [](const Req& r) { return r.r32(0) > 32868; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.broken(c.send())) << "well formed without the knob";
    adapter::setMalformedReply(rig.fw, c.kind, true);
    Req r = c.send();
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(c.broken(r));
    adapter::setMalformedReply(rig.fw, c.kind, false);
  }
}

}  // namespace

namespace {

// The statistics commands: the login counters move with real logins and the
// target's real refusals, the session records come from the sessions held.
TEST(FwIscsiStats, CountersAndSessionRecordsFollowTheInitiator) {
  Target t;
  ASSERT_TRUE(t.started);
  Rig rig;
  Req ok = rig.login(Login{});
  ASSERT_EQ(ok.status(), 0) << t.tgt.log();
  const uint32_t h = ok.r32(0);
  struct Refusal {
    const char* what;
    Login login;
    bool address;
    uint32_t type;   // the last failure's type (47/6 at 232)
    size_t counter;  // the counter it moves; 0 none
  } refusals[] = {
      {"wrong secret",
       [] {
         Login l = chapLogin(kChap1, 1);
         l.secret = "wrong-secret-1";
         return l;
       }(),
       true, 5, 500},
      {"unknown target",
       [] {
         Login l;
         l.target = "iqn.2026-01.emu.tgt:none";
         return l;
       }(),
       true, 2, 492},
      {"nothing listens",
       [] {
         Login l;
         l.port = 3261;
         l.qualifier = 2;
         return l;
       }(),
       true, 0, 0},
      {"data digest",
       [] {
         Login l;
         l.data = true;
         l.qualifier = 3;
         return l;
       }(),
       true, 6, 508},
  };
  uint32_t failures = 0;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    ASSERT_NE(rig.login(r.login).status(), 0);
    Req s = rig.run(Req(6, 47, 520));
    ASSERT_EQ(s.status(), 0);
    EXPECT_EQ(s.r32(224), ++failures);
    EXPECT_EQ(s.r32(232), r.type);
    EXPECT_EQ(s.rtext(236, 224), r.login.target);
    EXPECT_EQ(s.r8(467), 1);
    EXPECT_EQ(s.r8(468), 192);
    EXPECT_EQ(s.r8(471), r.login.address == "192.0.2.1" ? 1 : 0);
    if (r.counter != 0) {
      EXPECT_EQ(s.r32(r.counter), 1u);
    }
    EXPECT_EQ(s.r32(488), 1u) << "one accepted login";
  }
  // A login the firmware does not start counts nothing.
  rig.setAddress(false);
  EXPECT_EQ(rig.login(Login{}).status(), 46);
  rig.setAddress(true);
  EXPECT_EQ(rig.run(Req(6, 47, 520)).r32(224), failures);

  // Session attributes: one record per Open session named, in order; the
  // SCSI command's PDUs and data show in it.
  ASSERT_EQ(rig.scsi(h, 0, {0x12, 0, 0, 0, 36, 0}, 1, 36).r8(15), 0);
  adapter::setSessionAlias(rig.fw, h, "disk-alias");
  auto attrs = [&](std::vector<uint32_t> handles, uint32_t magic = 0xA1B2C3D4u, int count = -1) {
    Req r(6, 48, 64000);
    r.u32(0, magic).u32(4, count >= 0 ? uint32_t(count) : uint32_t(handles.size()));
    for (size_t i = 0; i < handles.size(); ++i) r.u32(8 + 4 * i, handles[i]);
    return rig.run(r);
  };
  Req a = attrs({0x1234, h});
  ASSERT_EQ(a.status(), 0);
  EXPECT_EQ(a.r32(4), 1u);
  EXPECT_EQ(a.r32(8), h);
  EXPECT_EQ(a.r32(12), 2u);
  EXPECT_EQ(a.rtext(48, 32), "disk-alias");
  EXPECT_EQ(a.r32(80), 1u);
  EXPECT_EQ(a.r32(84), 1u);
  EXPECT_EQ(a.r32(88), 0u);
  EXPECT_EQ(a.r32(96), 36u);
  EXPECT_EQ(attrs({h}, 0x1).status(), 3) << "no magic";
  EXPECT_EQ(attrs({h}, 0xA1B2C3D4u, 16000).status(), 3) << "more handles than the request holds";
  EXPECT_EQ(rig.run(Req(6, 46, 264)).r32(8), 1u) << "one session open";

  // Node and portal.
  Req n = rig.run(Req(2, 30, 760));
  ASSERT_EQ(n.status(), 0);
  EXPECT_EQ(n.r32(0), 1u);
  EXPECT_EQ(n.r16(12), 2);
  EXPECT_EQ(n.r16(14), 1);
  EXPECT_EQ(n.r32(724), 1u);
  EXPECT_EQ(n.r8(728), 2);
  EXPECT_EQ(n.r8(729), 6);
  EXPECT_EQ(n.r16(732), 1);

  // Logged out: counted, and its attributes are gone (the closed status).
  ASSERT_EQ(rig.logout(h).status(), 0);
  EXPECT_EQ(rig.run(Req(6, 47, 520)).r32(512), 1u);
  Req gone = attrs({h});
  EXPECT_EQ(gone.status(), 1);
  EXPECT_EQ(gone.additional(), 18);
  EXPECT_EQ(rig.run(Req(6, 46, 264)).r32(8), 0u);
}

// A session the target ends is a failed session and an other logout.
TEST(FwIscsiStats, ADroppedSessionCountsAsAFailedSession) {
  Target t;
  ASSERT_TRUE(t.started);
  Rig rig;
  Req ok = rig.login(Login{});
  ASSERT_EQ(ok.status(), 0);
  ASSERT_TRUE(t.tgt.dropSessions(t.disk));
  bool closed = false;
  for (int i = 0; i < 500 && !closed; ++i) {
    closed = rig.session(ok.r32(0)).r32(4) == adapter::kSessClosed;
    if (!closed) usleep(10000);
  }
  ASSERT_TRUE(closed);
  Req i = rig.run(Req(6, 46, 264));
  EXPECT_EQ(i.r32(8), 0u);
  EXPECT_EQ(i.r32(12), 1u);
  EXPECT_EQ(i.r32(16), 0u);
  EXPECT_EQ(i.rtext(20, 224), kDisk);
  EXPECT_EQ(rig.run(Req(6, 47, 520)).r32(516), 1u);
}

// ---- SendTargets discovery (33/6, 34/6) ----

// A discovery login to a portal; the session handle, 0 when refused.
Req discoveryLogin(Rig& rig, uint16_t port = IscsiTarget::kPort) {
  Login l;
  l.target = "iSCSI";
  l.port = port;
  l.flags = 0x11;
  return rig.login(l);
}

Req sendTargets(Rig& rig, uint32_t handle, const std::string& key, uint32_t length = 64000) {
  return rig.run(Req(6, 33, length).u32(0, handle).u32(4, 1).text(8, key));
}

// The records of an answer: name and its portals as "a.b.c.d:port,tag".
std::vector<std::pair<std::string, std::vector<std::string>>> records(const Req& r) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  size_t at = 4;
  for (uint32_t i = 0; i < r.r32(0); ++i) {
    uint32_t n = r.r32(at);
    std::vector<std::string> portals;
    for (uint32_t e = 0; e < n; ++e) {
      size_t p = at + 228 + 32 * e;
      char text[64];
      std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u,%u", r.r8(p + 4), r.r8(p + 5), r.r8(p + 6), r.r8(p + 7),
                    r.r16(p + 24), r.r32(p + 28));
      EXPECT_EQ(r.r8(p + 3), 1) << "IPv4";
      portals.push_back(text);
    }
    out.emplace_back(r.rtext(at + 4, 224), portals);
    at += 228 + 32 * std::max<uint32_t>(n, 1);
  }
  return out;
}

TEST(FwIscsiSendTargets, AsksTheTargetAndAnswersItsTargetsAndPortals) {
  Target t;
  ASSERT_TRUE(t.started);
  Rig rig;
  Req login = discoveryLogin(rig);
  ASSERT_EQ(login.status(), 0) << int(login.additional());
  const uint32_t h = login.r32(0);
  EXPECT_EQ(adapter::iscsiDiscoverySessions(rig.fw, kFn), 1u);

  Req all = sendTargets(rig, h, "SendTargets=All");
  ASSERT_EQ(all.status(), 0) << int(all.additional());
  auto got = records(all);
  ASSERT_EQ(got.size(), 4u);
  std::vector<std::string> names;
  for (const auto& [name, portals] : got) {
    names.push_back(name);
    EXPECT_EQ(portals, std::vector<std::string>{"192.0.2.1:3260,1"}) << name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kChap1, kChap2, kChap3, kDisk}));

  // A named key answers that target only (its name in any case).
  Req one = sendTargets(rig, h, std::string("SendTargets=") + "IQN.2026-01.emu.tgt:DISK1");
  ASSERT_EQ(one.status(), 0);
  ASSERT_EQ(records(one).size(), 1u);
  EXPECT_EQ(records(one)[0].first, kDisk);
  EXPECT_EQ(adapter::sendTargetsKeys(rig.fw, kFn),
            (std::vector<std::string>{"SendTargets=All", "SendTargets=IQN.2026-01.emu.tgt:DISK1"}));

  EXPECT_EQ(rig.logout(h).status(), 0);
  EXPECT_EQ(adapter::iscsiDiscoverySessions(rig.fw, kFn), 0u);
  // No discovery session any more: 1/18.
  Req gone = sendTargets(rig, h, "SendTargets=All");
  EXPECT_EQ(gone.status(), 1);
  EXPECT_EQ(gone.additional(), 18);
}

TEST(FwIscsiSendTargets, AnAnswerThatDoesNotFitAnswersFourAndTheContinuationTheRest) {
  Target t;
  ASSERT_TRUE(t.started);
  Rig rig;
  const uint32_t h = discoveryLogin(rig).r32(0);
  ASSERT_NE(h, 0u);
  // Room for two records of one portal (4 + 2 x 260 bytes).
  Req first = sendTargets(rig, h, "SendTargets=All", 600);
  EXPECT_EQ(first.status(), 4);
  ASSERT_EQ(records(first).size(), 2u);
  Req rest = rig.run(Req(6, 34, 64000).u16(0, 2).u16(2, 10).u32(4, 2));
  EXPECT_EQ(rest.status(), 0);
  ASSERT_EQ(records(rest).size(), 2u) << "the two the first answer could not hold";
  std::set<std::string> names;
  for (const Req* r : {&first, &rest})
    for (const auto& rec : records(*r)) names.insert(rec.first);
  EXPECT_EQ(names.size(), 4u);
  // Asked for one more than the first answer held: one.
  EXPECT_EQ(records(rig.run(Req(6, 34, 64000).u16(0, 2).u16(2, 1).u32(4, 2))).size(), 1u);
  // None left.
  Req none = rig.run(Req(6, 34, 64000).u16(0, 4).u16(2, 10).u32(4, 2));
  EXPECT_EQ(none.status(), 0);
  EXPECT_EQ(none.r32(0), 0u);
  EXPECT_EQ(adapter::sendTargetsContinuations(rig.fw, kFn).size(), 3u);
  EXPECT_EQ(rig.logout(h).status(), 0);
}

TEST(FwIscsiSendTargets, UnservedPortalScriptsAndFaults) {
  Target t;
  ASSERT_TRUE(t.started);
  Rig rig;
  // A portal nobody serves: the connection-refused pair of a login.
  Req refused = discoveryLogin(rig, 3261);
  EXPECT_EQ(refused.status(), adapter::kIscsiConnRefused.status);
  EXPECT_EQ(refused.additional(), adapter::kIscsiConnRefused.additional);
  EXPECT_EQ(adapter::iscsiDiscoverySessions(rig.fw, kFn), 0u);

  const uint32_t h = discoveryLogin(rig).r32(0);
  ASSERT_NE(h, 0u);
  // Scripted targets: 200, each with one portal, fit 64000 bytes; a target
  // with no portal still takes 260 bytes.
  std::vector<adapter::SendTargetsTarget> many(200);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].name = "iqn.2026-01.emu.script:t" + std::to_string(i);
    adapter::SendTargetsPortal p;
    p.portal.address = {192, 0, 2, 50};
    p.tag = 7;
    if (i != 0) many[i].portals.push_back(p);
  }
  adapter::setSendTargetsAnswer(rig.fw, kFn, many);
  Req scripted = sendTargets(rig, h, "SendTargets=All");
  EXPECT_EQ(scripted.status(), 0);
  auto got = records(scripted);
  ASSERT_EQ(got.size(), 200u);
  EXPECT_TRUE(got[0].second.empty());
  EXPECT_EQ(got[1].first, "iqn.2026-01.emu.script:t1") << "260 bytes after a record without portals";
  EXPECT_EQ(got[199].second, std::vector<std::string>{"192.0.2.50:3260,7"});

  // Bytes as they are, with a pair.
  adapter::setSendTargetsReply(rig.fw, kFn, {9, 0, 0, 0, 1}, {4, 0});
  Req raw = sendTargets(rig, h, "SendTargets=All");
  EXPECT_EQ(raw.status(), 4);
  EXPECT_EQ(raw.r32(0), 9u);
  adapter::clearSendTargetsScript(rig.fw, kFn);
  EXPECT_EQ(records(sendTargets(rig, h, "SendTargets=All")).size(), 4u) << "the target's own answer again";

  // A fault knob answers a pair without running the command.
  rig.fw.setFault(6, 33, {.status = 1, .additional = 43});
  Req fault = sendTargets(rig, h, "SendTargets=All");
  EXPECT_EQ(fault.status(), 1);
  EXPECT_EQ(fault.additional(), 43);
  EXPECT_EQ(rig.logout(h).status(), 0);
}

TEST(FwIscsiSendTargets, VeskarnConfigurationNamesItsTargetResources) {
  for (Gen g : {Gen::Veskarn, Gen::KS3}) {
    Rig rig(g);
    Req cfg = rig.run(Req(1, 58, 156));
    ASSERT_EQ(cfg.status(), 0);
    EXPECT_EQ(cfg.r32(32) + cfg.r32(84), g == Gen::Veskarn ? 256u : 0u) << adapter::genName(g);
  }
}

}  // namespace
