// The stand-in host over the emulated host with a real target (tgtd in the
// test root, 192.0.2.1:3260) and the port of iSCSIPhysicalHBA0 at
// 192.0.2.20: the targets, sessions and LUs a host reaches through the plugin.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ima_fixture.h"
#include "iscsi_target.h"

namespace imatest {

using imahost::u16;
enum : u32 { kLu = 10, kConnection = 13, kSession = 14 };

class ImaTargets : public ImaHost {
 protected:
  testroot::IscsiTarget tgt;

  void SetUp() override {
    ImaHost::SetUp();
    if (HasFatalFailure()) return;
    std::string why;
    ASSERT_TRUE(tgt.start(&why)) << why;
    save_default_options();
    ASSERT_EQ(action(kTcpip0, "ConfigureIPAddress", {"192.0.2.20", "255.255.255.0"}), kOk) << last_code();
  }
  void TearDown() override { tgt.stop(); }

  // A tree action as a client runs it; "-" is a parameter not given.
  u32 action(const std::string& group, const char* name, const std::vector<std::string>& params = {}) {
    return action_on(tag(group), name, params);
  }
  u32 action_on(u32 g, const char* name, const std::vector<std::string>& params = {}) {
    u32 a = 0;
    if (g == 0xFFFFFFFFu || host.call("ORSA_get_node_tag", g, name, &a, (u32)3) != 0) return 0xFFFF;
    char slots[6][256];
    memset(slots, 0xFF, sizeof slots);
    for (size_t i = 0; i < params.size() && i < 6; i++)
      if (params[i] != "-") snprintf(slots[i], sizeof slots[i], "%s", params[i].c_str());
    return host.call("ORSA_do_action", g, a, slots, (u32*)nullptr);
  }
  // A target of tgtd with LUN 1 (tgt's controller LUN 0 in front).
  int serve(const std::string& iqn) {
    int tid = tgt.addTarget(iqn);
    EXPECT_GT(tid, 0);
    EXPECT_TRUE(tgt.addLun(tid, 1, {.blocks = 4096, .serial = "IMASN0001"}));
    return tid;
  }
  // The record the host passes: a name and an IPv4 address and port.
  static imahost::StaticTarget static_target(const std::string& name, const u8 (&ip)[4], u16 port) {
    imahost::StaticTarget t{};
    std::vector<u32> w = wide(name);
    memcpy(t.name, w.data(), std::min(w.size(), (size_t)224) * 4);
    t.address.id.ip.ipv4 = 1;
    memcpy(t.address.id.ip.bytes, ip, 4);
    t.address.port = port;
    return t;
  }
  // The Target group of a name below the first logical HBA; "" when none.
  std::string target(const std::string& iqn) {
    std::vector<u32> n = instances(kLhba0, "Target");
    for (u32 k : n) {
      std::string path = std::string(kLhba0) + "/Target" + std::to_string(k);
      if (get(path, "TargetISCSIName") == iqn) return path;
    }
    return "";
  }
  std::vector<u32> instances(const std::string& group, const char* word) {
    static u32 numbers[4096];
    u32 n = 0;
    if (host.call("ORSA_get_valid_instances", tag(group), word, numbers, &n) != 0) return {};
    return std::vector<u32>(numbers, numbers + n);
  }
  std::vector<Oid> list(const char* entry, const Oid& id) {
    std::vector<Oid> out;
    EXPECT_EQ(host.list(entry, &out, id), kOk) << entry;
    return out;
  }
  // The lines of the target file.
  static std::string savetgt() {
    std::ifstream f("/scratch/ferrosul/orsa/savetgt.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

}  // namespace imatest
