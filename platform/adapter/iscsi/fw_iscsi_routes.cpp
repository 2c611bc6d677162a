// The iSCSI firmware's route and ARP tables (fw_iscsi_routes.h has the formats).
#include "iscsi/fw_iscsi_routes.h"

#include <algorithm>
#include <mutex>

#include "fw_engine.h"
#include "fw_profile.h"
#include "wire.h"

namespace adapter {

namespace {

// List replies carry the u32 count at byte 0 and entries from here. A 64000-byte route request
// holds (64000 - 4) / 64 = 999 entries, and a 2568-byte ARP request holds (2568 - 4) / 40 = 64.
constexpr size_t kListAt = 4;
// Byte offsets inside one 64-byte route entry. Each address is written and read as its first four
// bytes only.
constexpr size_t kRouteBytes = 64, kRouteDest = 8, kRouteMask = 24, kRouteGw = 48;
// Byte offsets inside one 40-byte ARP entry: a four-byte IPv4 address at 8 and a six-byte MAC at
// 30.
constexpr size_t kArpBytes = 40, kArpAddr = 8, kArpMac = 30;
// Entry offsets add to this, so a change request's mask sits at 4 + 24 = 28.
constexpr size_t kChangeEntry = 4;  // the entry in a change request

constexpr uint8_t kAddRouteLimit = 22;  // with status 1: no room for another static route
constexpr uint8_t kStatusNoSuchEntry = 31;

// Table count overrides keyed by PCI function, one map per table. A function with no key reads its
// real count.
struct Knobs {
  std::map<unsigned, int64_t> route_count, arp_count;  // by PCI function
};

// Guards every access to the allKnobs map.
std::mutex knobs_mu;
// One Knobs per engine, keyed by the engine's address. operator[] creates an empty Knobs the first
// time an engine is looked up.
std::map<const Engine*, Knobs>& allKnobs() {
  static std::map<const Engine*, Knobs> k;
  return k;
}
// A count override of a table, or -1.
int64_t countOverride(Engine& fw, unsigned fn, IscsiTable t) {
  std::lock_guard<std::mutex> g(knobs_mu);
  Knobs& k = allKnobs()[&fw];
  std::map<unsigned, int64_t>& m = t == IscsiTable::Route ? k.route_count : k.arp_count;
  auto it = m.find(fn);
  return it == m.end() ? -1 : it->second;
}

template <size_t N>
std::array<uint8_t, N> readBytes(const Cmd& c, size_t at) {
  std::array<uint8_t, N> a{};
  for (size_t i = 0; i < N; ++i) a[i] = c.r8(at + i);
  return a;
}

template <size_t N>
bool zero(const std::array<uint8_t, N>& a) {
  return std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; });
}

// Word 0 must be 1 (add) or 2 (delete). Otherwise the command fails with illegal field and the
// caller returns without touching the tables.
bool validAction(Cmd& c) {
  uint32_t action = c.r32(0);
  if (action == 1 || action == 2) return true;
  c.fail(kStatusIllegalField);
  return false;
}

// The list answer: as many entries as the request's length holds.
template <typename Entry, typename Put>
void answerList(Engine& fw, Cmd& c, IscsiTable t, const std::vector<Entry>& held, size_t width, Put put) {
  // The reply is sized to the request's length, and room is taken from resp_len as respond set it.
  // The first comparison keeps a reply of 4 bytes or less at zero entries instead of wrapping the
  // unsigned subtraction.
  c.respond(c.req_len);
  size_t room = c.resp_len > kListAt ? (c.resp_len - kListAt) / width : 0;
  size_t n = std::min(room, held.size());
  for (size_t i = 0; i < n; ++i) put(kListAt + i * width, held[i]);
  // The override replaces only word 0, after the entries are written. With 3 routes held and an
  // override of 5000, the reply lists the 3 routes and says 5000.
  int64_t forced = countOverride(fw, c.fn, t);
  c.w32(0, forced >= 0 ? static_cast<uint32_t>(forced) : static_cast<uint32_t>(n));
}

void routeTable(Engine& fw, Cmd& c) {
  answerList(fw, c, IscsiTable::Route, iscsiRoutes(fw, c.fn), kRouteBytes, [&](size_t at, const IscsiRoute& r) {
    c.wbytes(at + kRouteDest, r.destination.data(), 4);
    c.wbytes(at + kRouteMask, r.mask.data(), 4);
    c.wbytes(at + kRouteGw, r.gateway.data(), 4);
  });
}

// Counts routes over every function of the adapter, because the 16-route limit is shared by all of
// them.
size_t adapterRoutes(Engine& fw) {
  size_t n = 0;
  for (const auto& [fn, routes] : fw.profiles().iscsi_routes.fns) n += routes.size();
  return n;
}

void routeChange(Engine& fw, Cmd& c) {
  if (!validAction(c)) return;
  IscsiRoute r;
  r.destination = readBytes<4>(c, kChangeEntry + kRouteDest);
  r.mask = readBytes<4>(c, kChangeEntry + kRouteMask);
  r.gateway = readBytes<4>(c, kChangeEntry + kRouteGw);
  std::vector<IscsiRoute>& mine = iscsiRoutes(fw, c.fn);
  // A delete must match destination, mask and gateway exactly.
  if (c.r32(0) == 2) {
    auto it = std::find(mine.begin(), mine.end(), r);
    if (it == mine.end()) return c.fail(kStatusNoSuchEntry);
    mine.erase(it);
  } else {
    // The checks run in this order: zero fields, a duplicate on any function, then the adapter
    // limit. A duplicate therefore answers 3 even when the adapter is already full.
    if (zero(r.destination) || zero(r.mask) || zero(r.gateway)) return c.fail(kStatusIllegalField);
    for (const auto& [fn, routes] : fw.profiles().iscsi_routes.fns)
      if (std::find(routes.begin(), routes.end(), r) != routes.end()) return c.fail(kStatusIllegalField);
    // With 16 routes held across the functions, the 17th add fails with status failed and
    // additional 22.
    if (adapterRoutes(fw) >= kMaxStaticRoutesPerAdapter) return c.fail(kStatusFailed, kAddRouteLimit);
    for (const IscsiRoute& held : mine)
      if (held.destination == r.destination) {
        r.mask = held.mask;
        break;
      }
    mine.push_back(r);
  }
  // Only route changes mark flash as changed, since the ARP table is not kept in flash.
  fw.flashChanged();
  // Success answers with an empty reply.
  c.resp_len = 0;
}

void arpTable(Engine& fw, Cmd& c) {
  answerList(fw, c, IscsiTable::Arp, iscsiArp(fw, c.fn), kArpBytes, [&](size_t at, const IscsiArpEntry& e) {
    c.wbytes(at + kArpAddr, e.address.data(), 4);
    c.wbytes(at + kArpMac, e.mac.data(), 6);
  });
}

void arpChange(Engine& fw, Cmd& c) {
  if (!validAction(c)) return;
  IscsiArpEntry e;
  e.address = readBytes<4>(c, kChangeEntry + kArpAddr);
  e.mac = readBytes<6>(c, kChangeEntry + kArpMac);
  std::vector<IscsiArpEntry>& mine = iscsiArp(fw, c.fn);
  if (c.r32(0) == 2) {
    auto it = std::find(mine.begin(), mine.end(), e);
    if (it == mine.end()) return c.fail(kStatusNoSuchEntry);
    mine.erase(it);
  } else {
    // The group bit is the low bit of the first MAC octet.
    if (zero(e.address) || zero(e.mac) || (e.mac[0] & 1) != 0) return c.fail(kStatusIllegalField);
    // Re-adding a held address replaces its MAC in place, so the 64-entry limit is checked only
    // when a new entry is appended.
    auto same = std::find_if(mine.begin(), mine.end(), [&](const IscsiArpEntry& x) { return x.address == e.address; });
    if (same != mine.end()) {
      same->mac = e.mac;
    } else {
      if (mine.size() >= kMaxArpEntries) return c.fail(kStatusNoResources);
      mine.push_back(e);
    }
  }
  c.resp_len = 0;
}

}  // namespace

void registerIscsiRouteHandlers(Engine& fw) {
  {
    std::lock_guard<std::mutex> g(knobs_mu);
    // Re-registering an engine drops any count overrides set before.
    allKnobs()[&fw] = Knobs{};
  }
  fw.registerHandler(2, 10, routeTable, 4);
  fw.registerHandler(2, 11, routeChange, 72);
  fw.registerHandler(2, 8, arpTable, 4);
  fw.registerHandler(2, 9, arpChange, 48);
}

// operator[] creates an empty table for a function not yet present, so the returned reference
// always points into the engine's profile store.
std::vector<IscsiRoute>& iscsiRoutes(Engine& fw, unsigned fn) { return fw.profiles().iscsi_routes.fns[fn]; }

std::vector<IscsiArpEntry>& iscsiArp(Engine& fw, unsigned fn) { return fw.profiles().iscsi_arp.fns[fn]; }

// Removes the function's key from both maps instead of leaving empty vectors.
void clearIscsiTables(Engine& fw, unsigned fn) {
  fw.profiles().iscsi_routes.fns.erase(fn);
  fw.profiles().iscsi_arp.fns.erase(fn);
}

// A negative count erases the override. Zero or more stores it, so an override of 0 makes a read
// report no entries.
void setIscsiTableCount(Engine& fw, unsigned fn, IscsiTable table, int64_t count) {
  std::lock_guard<std::mutex> g(knobs_mu);
  Knobs& k = allKnobs()[&fw];
  std::map<unsigned, int64_t>& m = table == IscsiTable::Route ? k.route_count : k.arp_count;
  if (count < 0)
    m.erase(fn);
  else
    m[fn] = count;
}

// Functions are written in the map's ascending function order, followed by their routes in stored
// order at 12 bytes each.
std::vector<uint8_t> encodeIscsiRoutes(const IscsiRouteStore& s) {
  std::vector<uint8_t> out;
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  u16(static_cast<uint16_t>(s.fns.size()));
  for (const auto& [fn, routes] : s.fns) {
    u16(static_cast<uint16_t>(fn));
    u16(static_cast<uint16_t>(routes.size()));
    for (const IscsiRoute& r : routes) {
      out.insert(out.end(), r.destination.begin(), r.destination.end());
      out.insert(out.end(), r.mask.begin(), r.mask.end());
      out.insert(out.end(), r.gateway.begin(), r.gateway.end());
    }
  }
  return out;
}

// The result is built in a local store, so a failed decode leaves *s as it was.
bool decodeIscsiRoutes(const uint8_t* p, size_t n, IscsiRouteStore* s) {
  wire::Reader r(p, n);
  IscsiRouteStore t;
  for (uint16_t i = 0, count = r.u16(); r.ok() && i < count; ++i) {
    uint16_t fn = r.u16();
    std::vector<IscsiRoute>& routes = t.fns[fn];
    for (uint16_t k = 0, entries = r.u16(); r.ok() && k < entries; ++k) {
      // take returns null when fewer than 12 bytes remain, which ends this function's entries.
      const uint8_t* q = r.take(12);
      if (q == nullptr) break;
      IscsiRoute route;
      std::copy_n(q, 4, route.destination.begin());
      std::copy_n(q + 4, 4, route.mask.begin());
      std::copy_n(q + 8, 4, route.gateway.begin());
      routes.push_back(route);
    }
  }
  // *s is replaced only when the reader reports done.
  if (!r.done()) return false;
  *s = std::move(t);
  return true;
}

}  // namespace adapter
