// The iSCSI firmware's IPv4 route and ARP tables, per iSCSI PCI function.
// The management library reads and changes them through the iSCSI driver's
// device.
//
// Usage
//   adapter::registerIscsiNetHandlers(fw);   // registers these too
//   adapter::iscsiRoutes(fw, 2);             // the static routes function 2 holds
//   adapter::iscsiArp(fw, 2);                // its ARP entries
//   adapter::setIscsiTableCount(fw, 2, adapter::IscsiTable::Route, 5000);  // a count the reply cannot hold
//
// Commands (network subsystem 2, payload offsets, little-endian):
//   2/10 route table (request length by the caller, 64000 from the library):
//        0 u32 count, then 64-byte entries from 4: +8 destination (16 bytes,
//        IPv4 in the first four), +24 mask (16), +48 gateway (16), every other
//        byte zero. As many entries as the request's length holds.
//   2/11 route change (72): 0 u32 action (1 add, 2 delete), 4 one entry as
//        above, 68 u32 0.
//   2/8  ARP table (2568 from the library): 0 u32 count, 40-byte entries from
//        4: +8 address (16 bytes, IPv4 in the first four), +30 MAC (6).
//   2/9  ARP change (48): 0 u32 action, 4 one entry as above, 44 u32 0.
//
// Decisions
//   - The route table lists the static routes the host added, in the order
//     they were added: no connected or default routes (the port's address
//     and default gateway are their own commands).
//   - At most 16 static routes per adapter, all iSCSI functions together: the
//     17th add answers 1/22 (the library's "exceed maximum manual route
//     entries"). A route whose destination, mask and gateway another function
//     of the adapter (or this one) already holds is refused with 3 (illegal
//     field). A destination this function already routes through another
//     gateway is added with that route's mask (a misconfiguration the
//     firmware allows). A destination or gateway of 0.0.0.0, or a mask
//     0.0.0.0, is refused with 3.
//   - A delete names the entry by its three addresses; none such answers
//     31/0.
//   - ARP: at most 64 entries per function (the 65th add answers 66/0);
//     adding an address already held replaces its MAC; an all-zero address
//     or a MAC of all zeros or with the group bit set is refused with 3; a
//     delete names address and MAC (none such: 31/0).
//   - The routes are kept in flash (section 44 of the flash file): they
//     survive a library restart and a reboot. The ARP table is the
//     firmware's running state: kept while the engine runs, emptied by a
//     reboot (ProfileStore::reboot).
//   - The iSCSI configuration erase (1/7 with 3, 6; fw_iscsi.h) empties both
//     tables of the function.
//
// Knobs (per engine, not kept)
//   - setIscsiTableCount(fn, table, count): the table read answers that
//     count instead of the held one (the entries that fit stay the held
//     ones); a negative count clears it. For the library's bounds tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace adapter {

class Engine;

constexpr unsigned kMaxStaticRoutesPerAdapter = 16;
constexpr unsigned kMaxArpEntries = 64;

struct IscsiRoute {
  std::array<uint8_t, 4> destination{}, mask{}, gateway{};
  bool operator==(const IscsiRoute&) const = default;
};

struct IscsiArpEntry {
  std::array<uint8_t, 4> address{};
  std::array<uint8_t, 6> mac{};
  bool operator==(const IscsiArpEntry&) const = default;
};

// Static routes by PCI function (kept in flash).
struct IscsiRouteStore {
  std::map<unsigned, std::vector<IscsiRoute>> fns;
};
// ARP entries by PCI function (not kept).
struct IscsiArpStore {
  std::map<unsigned, std::vector<IscsiArpEntry>> fns;
};

// Registers 2/8-2/11 (registerIscsiNetHandlers calls it) and forgets the knobs.
void registerIscsiRouteHandlers(Engine& fw);

std::vector<IscsiRoute>& iscsiRoutes(Engine& fw, unsigned fn);
std::vector<IscsiArpEntry>& iscsiArp(Engine& fw, unsigned fn);
// Empties both tables of a function (the configuration erase).
void clearIscsiTables(Engine& fw, unsigned fn);

enum class IscsiTable : uint8_t { Route, Arp };
void setIscsiTableCount(Engine& fw, unsigned fn, IscsiTable table, int64_t count);

// The flash file section: little-endian; u16 function count; each u16 PCI
// function, u16 route count, each 4 destination, 4 mask, 4 gateway bytes.
std::vector<uint8_t> encodeIscsiRoutes(const IscsiRouteStore& s);
bool decodeIscsiRoutes(const uint8_t* p, size_t n, IscsiRouteStore* s);

}  // namespace adapter
