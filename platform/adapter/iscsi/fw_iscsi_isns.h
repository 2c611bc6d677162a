// The iSCSI firmware's discovery parameter block: 2/28 reads it, 2/29
// writes it (888 bytes, little-endian), one block per iSCSI function, kept
// in flash (IscsiStore::Function::discovery, section 43 of the flash file)
// and answered as held (zeros until the first write). No iSNS server runs
// behind it: what the block holds is the firmware's iSNS state.
//
// Usage
//   adapter::registerIscsiHandlers(fw);                 // registers these too
//   std::vector<uint8_t> b = adapter::iscsiDiscoveryBlock(fw, 2);   // 888 bytes as held
//   adapter::setIsnsServerUnreachable(fw, 2, true);     // registrations fail: 1/19
//   adapter::setDhcpIsnsServer(fw, 2, portal);          // what a DHCP answer names
//
// The block (the fields this firmware reads; the rest is kept as written):
//   544 u16 flags: bit 0 iSNS on, bit 4 the server is configured by its
//       address, bit 6 the server is found through DHCP
//   548 char[224] the initiator name
//   772 u32 server count (at most 4)
//   776 + 28 i server entry i: +3 address kind (1 IPv4, 16 IPv6), +4 the
//       address (16 bytes, IPv4 in the first 4), +24 u16 TCP port
//
// Decisions
//   - A write whose flags carry bit 4 or bit 6 configures the servers: the
//     block is kept as written. A write with neither (the library's writes
//     of the iSNS switch and of the initiator name before a target-list
//     read) changes the switch, the name and the other bytes, and keeps the
//     servers held (bits 4 and 6, the count and the entries): a write that
//     names no server configuration leaves the servers alone.
//   - Bit 6 (DHCP): the servers are the ones a DHCP answer named
//     (setDhcpIsnsServer: entry 0, count 1); with none named the block holds
//     no server.
//   - A write after which iSNS is on and a server is held registers with the
//     server; while setIsnsServerUnreachable is on, it is kept and answered
//     1/19 (the server did not answer). A write that leaves no server, or
//     iSNS off, needs no server and answers 0.
//   - A write shorter than 888 bytes answers 3 (illegal field), nothing kept.
//   - The domain (logical HBA) of a request is not looked at: a port has one
//     logical HBA.
//
// Knobs (per engine and function, not kept in flash)
//   - setIsnsServerUnreachable(fn, on): as above.
//   - setDhcpIsnsServer(fn, portal) / clearDhcpIsnsServer(fn).
//   - setDiscoveryServerCount(fn, count) / clearDiscoveryServerCount(fn):
//     2/28 answers that count at 772 instead of the held one (a malformed
//     reply when above 4).
// Any command: Engine::setFault(2, 29, {...}) refuses a write without
// keeping it.
#pragma once

#include <cstdint>
#include <vector>

#include "iscsi/fw_iscsi.h"

namespace adapter {

class Engine;

constexpr size_t kDiscoveryBlockBytes = 888;
constexpr uint16_t kIsnsOn = 0x1, kIsnsByAddress = 0x10, kIsnsByDhcp = 0x40;

// Registers 2/28 and 2/29 (registerIscsiHandlers calls it) and forgets the knobs.
void registerIscsiIsnsHandlers(Engine& fw);

// The block a function holds (888 bytes; zeros until the first write).
std::vector<uint8_t> iscsiDiscoveryBlock(Engine& fw, unsigned fn);

void setIsnsServerUnreachable(Engine& fw, unsigned fn, bool on);
void setDhcpIsnsServer(Engine& fw, unsigned fn, const IscsiPortal& server);
void clearDhcpIsnsServer(Engine& fw, unsigned fn);
void setDiscoveryServerCount(Engine& fw, unsigned fn, uint32_t count);
void clearDiscoveryServerCount(Engine& fw, unsigned fn);

}  // namespace adapter
