// The iSCSI configuration erase of an iSCSI function: 1/7 with the words 3
// (erase), 6 (the iSCSI configuration), 0, 0, 0. It shares the opcode with
// the firmware download, which keeps every other request (fw_iscsi.h).
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "fw_engine.h"
#include "fw_profile.h"
#include "iscsi/fw_iscsi.h"
#include "iscsi/fw_iscsi_net.h"
#include "iscsi/fw_iscsi_routes.h"

namespace adapter {

namespace {

constexpr uint8_t kSubCommon = 1, kOpFlash = 7;
constexpr uint32_t kEraseOperation = 3, kEraseIscsi = 6;
constexpr uint8_t kAddSessionsOpen = 16;  // with status 1: sessions stand in the way

std::mutex prev_mu;
std::map<const Engine*, Handler>& previous() {
  static std::map<const Engine*, Handler> p;
  return p;
}

bool iscsiEraseRequest(const Cmd& c) {
  return c.req_len >= 20 && c.r32(0) == kEraseOperation && c.r32(4) == kEraseIscsi && c.r32(8) == 0 && c.r32(12) == 0 &&
         c.r32(16) == 0;
}

void eraseIscsi(Engine& fw, Cmd& c) {
  for (const IscsiSessionView& s : iscsiSessions(fw, c.fn))
    if ((s.state & kSessOpen) != 0) return c.fail(kStatusFailed, kAddSessionsOpen);
  ProfileStore& p = fw.profiles();
  p.erased.push_back(kEraseIscsi);
  // The network: addresses, gateways, DHCP, IPv6 assignment and VLAN back to
  // the factory's; the initiator name and alias stay (the host's identity).
  IscsiPortNet& net = iscsiNet(fw, c.fn);
  IscsiPortNet fresh;
  fresh.initiator_name = net.initiator_name;
  fresh.alias = net.alias;
  fresh.name_flags = net.name_flags;
  net = fresh;
  // Persistent targets and the discovery block (iSNS switch and servers).
  auto f = p.iscsi.fns.find(c.fn);
  if (f != p.iscsi.fns.end()) {
    f->second.entries.clear();
    f->second.discovery.clear();
  }
  // The boot regions of the port: the factory images again.
  for (unsigned region : {2u, 3u}) {
    char name[64];
    std::snprintf(name, sizeof name, "/iscsidata/Port%x/Instance0/Region%u", fw.portOfFunction(c.fn), region);
    p.iscsi.objects.erase(name);
  }
  clearIscsiTables(fw, c.fn);
  fw.flashChanged();
  c.respond(0);
}

void hFlashOrErase(Engine& fw, Cmd& c) {
  if (iscsiEraseRequest(c)) return eraseIscsi(fw, c);
  Handler prev = nullptr;
  {
    std::lock_guard<std::mutex> g(prev_mu);
    prev = previous()[&fw];
  }
  if (prev == nullptr) return c.fail(kStatusNotSupported);
  prev(fw, c);
}

}  // namespace

void registerIscsiEraseHandler(Engine& fw) {
  Handler h = fw.handlerFor(kSubCommon, kOpFlash);
  {
    std::lock_guard<std::mutex> g(prev_mu);
    // Registered again: the handler in front of which this stands stays.
    if (h != hFlashOrErase) previous()[&fw] = h;
  }
  fw.registerHandler(kSubCommon, kOpFlash, hFlashOrErase, fw.minimumPayload(kSubCommon, kOpFlash));
}

}  // namespace adapter
