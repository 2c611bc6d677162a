// The default emulated host as a client's author meets it: a walk of its
// whole tree through the exported calls (every group, every property read)
// finds every property answering (status 0; "N/A" is an answer), but for the
// short list below, whose failures are the design's own. The same walk over
// the KS3's older firmware (the host description's "profile_reads = no")
// shows what that firmware leaves unanswered.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "emulated_host.h"
#include "tree/hm_engine.h"
#include "tree/orsa_api.h"

namespace {

// Reads that fail by design, with the reason.
struct ByDesign {
  const char* group;  // below a controller: the group's path holds it
  unsigned code;
  const char* why;
};
const ByDesign kByDesign[] = {
    {"/DCBX/QCN/", 326,
     "QCN is configured on a Veskarn only: on a KS2, KS3 or Pivard every QCN property answers 326 \"Configuring QCN "
     "parameters are not supported on this adapter.\""},
};

struct Failure {
  std::string controller, path, name;
  unsigned rc, code;
  std::string text;
};

struct Walk {
  unsigned reads = 0;
  std::vector<Failure> failures;
  std::map<std::string, std::string> values;  // path/name -> the value read
};

std::string label(u32 tag, u32 kind) {
  char name[HM_NAME_SIZE] = "";
  ORSA_get_node_name(tag, name, kind);
  return name;
}

std::vector<u32> children(u32 group, u32 filter) {
  std::vector<u32> tags(ORSA_MAX_CHILD_TAGS);
  u32 n = 0;
  if (ORSA_get_child_tags(group, tags.data(), &n, filter) != 0) return {};
  tags.resize(n);
  return tags;
}

// path: the group's labels below ROOT; controller: its first label.
void walk(u32 group, const std::string& controller, const std::string& path, Walk& w) {
  for (u32 p : children(group, ORSA_FILTER_PROPERTIES)) {
    std::string name = label(p, HM_KIND_PROPERTY);
    char value[HM_VALUE_SIZE] = "";
    u32 rc = ORSA_get_property_val(group, p, value, sizeof value);
    ++w.reads;
    w.values[path + "/" + name] = value;
    if (rc == 0) continue;
    u32 code = 0;
    char text[ORSA_STATUS_TEXT_SIZE] = "";
    ORSA_get_last_status(&code, text);
    w.failures.push_back({controller, path, name, rc, code, text});
  }
  for (u32 g : children(group, ORSA_FILTER_GROUPS)) {
    std::string l = label(g, HM_KIND_GROUP);
    walk(g, controller.empty() ? l : controller, path.empty() ? l : path + "/" + l, w);
  }
}

const ByDesign* byDesign(const Failure& f) {
  for (const ByDesign& d : kByDesign)
    if ((f.path + "/").find(d.group) != std::string::npos && f.code == d.code && f.rc == 1) return &d;
  return nullptr;
}

std::string macText(const std::array<uint8_t, 6>& m) {
  char t[18];
  snprintf(t, sizeof t, "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

class DefaultHostWalk : public ::testing::Test {
 protected:
  void boot(const chardev::HostSpec& spec) {
    host_ = std::make_unique<chardev::EmulatedHost>(spec);
    ASSERT_TRUE(host_->writeHostFiles()) << "run through run-in-testroot";
    chardev::install(host_.get());
    ASSERT_EQ(ORSA_init(), 0u);
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(ORSA_exit(), 0u);
    }
    chardev::install(nullptr);
    host_.reset();
  }
  Walk walkAll() {
    Walk w;
    walk(0, "", "", w);
    return w;
  }
  std::unique_ptr<chardev::EmulatedHost> host_;
  bool started_ = false;
};

TEST_F(DefaultHostWalk, EveryPropertyAnswersButTheDesignsOwnFailures) {
  ASSERT_NO_FATAL_FAILURE(boot(chardev::defaultHost()));
  ASSERT_EQ(host_->spec().adapters[0].gen, adapter::Gen::KS3);
  ASSERT_EQ(host_->spec().adapters[1].gen, adapter::Gen::Veskarn);
  Walk w = walkAll();
  unsigned by_design = 0;
  for (const Failure& f : w.failures) {
    const ByDesign* d = byDesign(f);
    if (d != nullptr && f.controller == "Kalderstone0") {
      ++by_design;
      continue;
    }
    ADD_FAILURE() << f.path << "/" << f.name << ": " << f.rc << ", status " << f.code << " " << f.text;
  }
  // The whole tree of both adapters was read; the KS3's 4 ports answer the
  // design's QCN failures, 15 properties each, the Veskarn's answer them.
  EXPECT_GT(w.reads, 1900u);
  EXPECT_EQ(by_design, 4u * 15u);
  printf("default host: %u property reads, %zu fail (%u by design)\n", w.reads, w.failures.size(), by_design);

  // What the older firmware left unanswered agrees with the adapter: the
  // permanent address of each function is the firmware's, and each port's
  // channel is its function.
  const std::string ks3 = "Kalderstone0";
  adapter::Engine& fw = host_->engine(0);
  for (unsigned n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    std::string nic = ks3 + "/NICPhysicalHBA" + std::to_string(n);
    std::string iscsi = ks3 + "/iSCSIPhysicalHBA" + std::to_string(n) + "/Network/NICConfiguration";
    EXPECT_EQ(w.values[nic + "/PermanentMACAddress"], macText(fw.permanentMac(n)));
    EXPECT_EQ(w.values[nic + "/PermanentMACAddress"], w.values[nic + "/MACAddress"]);
    EXPECT_EQ(w.values[iscsi + "/PermanentMACAddress"], macText(fw.permanentMac(2 + n)));
  }
  for (unsigned port = 0; port < fw.ports(); ++port) {
    std::string ch = ks3 + "/PortDiscoveryAndConfiguration" + std::to_string(port) + "/ChannelManagement/Channel0";
    EXPECT_EQ(w.values[ch + "/FunctionNumber"], "0x" + std::to_string(port)) << port;
    EXPECT_EQ(w.values[ch + "/Type"], port < 2 ? "NIC" : "iSCSI") << port;
    EXPECT_EQ(w.values[ch + "/MACAddress"], macText(fw.permanentMac(port))) << port;
  }
}

// The older KS3 firmware answers no profile reads: the KS3's reads whose
// handlers read its profile answer 1 and 278 (README.md names them), the
// rest as on the default host.
TEST_F(DefaultHostWalk, OlderKs3FirmwareLeavesTheProfileReadsUnanswered) {
  ASSERT_NO_FATAL_FAILURE(boot(chardev::withOlderKs3Firmware(chardev::defaultHost())));
  Walk w = walkAll();
  // The properties by name, the operational priority-group settings by group.
  auto which = [](const Failure& f) {
    return f.path.size() >= 22 && f.path.compare(f.path.size() - 22, 22, "/OperationalPGSettings") == 0
               ? std::string("OperationalPGSettings/*")
               : f.name;
  };
  const std::set<std::string> profile_reads = {"PermanentMACAddress",    "MinBitsPerSecond",         "MaxBitsPerSecond",
                                               "CurrentManagementType",  "ConfiguredManagementType", "FCoELinkSpeed",
                                               "OperationalPGSettings/*"};
  std::set<std::string> failed;
  unsigned profile_failures = 0;
  for (const Failure& f : w.failures) {
    if (byDesign(f) != nullptr && f.controller == "Kalderstone0") continue;
    if (f.controller == "Kalderstone0" && f.rc == 1 && f.code == 278 && profile_reads.count(which(f)) != 0) {
      ++profile_failures;
      failed.insert(which(f));
      continue;
    }
    ADD_FAILURE() << f.path << "/" << f.name << ": " << f.rc << ", status " << f.code << " " << f.text;
  }
  EXPECT_EQ(failed, profile_reads) << "each of them fails";
  printf("older KS3 firmware: %u property reads, %zu fail (%u with 278)\n", w.reads, w.failures.size(),
         profile_failures);
}

}  // namespace
