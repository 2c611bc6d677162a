// The route and ARP tables of an iSCSI physical HBA: the RouteTable and
// ARPTable groups under Network/TCPIPConfiguration mirror the adapter's IPv4
// static routes (RouteTableEntry<n>: Destination, SubnetMask, Gateway) and
// its ARP table (ARPTableEntry<n>: IPAddress, MACAddress). The actions change
// the adapter's table and read it again; the refresh actions only read it.
//
// A route re-read reconciles: an instance whose three texts the adapter
// still lists keeps its instance number, the others go, and adapter entries
// without an instance get new ones. An ARP re-read rebuilds the group.
//
// Counts in adapter replies are bounded by the reply: a route count the
// 64000-byte reply cannot hold is a failed read (100), never read past; an
// ARP count above 64 (what its reply holds) leaves the cached entries as
// they were and answers 1.
//
// Usage (what the start-up does for each physical HBA):
//     get_routeEntry_attribs(port, domain, phba, tcpip_group);
//     get_Arp_Entry_attribs(port, domain, phba, tcpip_group, nullptr, nullptr, nullptr);
#pragma once

#include "tree/hm_types.h"

// Wire sizes (payload bytes).
#define ORSA_ROUTE_TABLE_SIZE 64000u
#define ORSA_ROUTE_ENTRY_SIZE 64u
#define ORSA_ROUTE_CHANGE_SIZE 72u
#define ORSA_ARP_TABLE_SIZE 2568u
#define ORSA_ARP_ENTRY_SIZE 40u
#define ORSA_ARP_CHANGE_SIZE 48u
#define ORSA_TABLE_ENTRIES_AT 4u
#define ORSA_ARP_MAX_ENTRIES 64u

// Offsets within one entry.
#define ORSA_ROUTE_DESTINATION 8u
#define ORSA_ROUTE_MASK 24u
#define ORSA_ROUTE_GATEWAY 48u
#define ORSA_ARP_ADDRESS 8u
#define ORSA_ARP_MAC 30u

// Actions of a change request.
#define ORSA_TABLE_ADD 1u
#define ORSA_TABLE_DELETE 2u

// Statuses.
#define ORSA_STATUS_ROUTE_BAD_VALUE 17
#define ORSA_STATUS_ROUTE_NO_INSTANCE 20
#define ORSA_STATUS_ARP_GET 97
#define ORSA_STATUS_ROUTE_GET 100
#define ORSA_STATUS_ROUTE_CHANGE 129
#define ORSA_STATUS_ARP_CHANGE 130
#define ORSA_STATUS_ROUTE_LIMIT 245
#define ORSA_STATUS_TABLE_NO_MEMORY 16

// ---- actions of RouteTable and ARPTable ----
u32 do_AddRouteTableEntry(HmNode *group, HmNode *action, HmValueSlot *params);
u32 do_DeleteRouteTableEntry(HmNode *group, HmNode *action, HmValueSlot *params);
u32 do_RefreshRouteTableEntry(HmNode *group, HmNode *action, HmValueSlot *params);
u32 do_AddARPTableEntry(HmNode *group, HmNode *action, HmValueSlot *params);
u32 do_DeleteARPTableEntry(HmNode *group, HmNode *action, HmValueSlot *params);
u32 do_RefreshARPTableEntry(HmNode *group, HmNode *action, HmValueSlot *params);

// Re-reads the route table into RouteTable under the TCPIPConfiguration
// group. 0, or 1 (100 set when the read failed or the reply was malformed).
u32 get_routeEntry_attribs(u32 port, u8 domain, u8 phba_port, HmNode *tcpip);
// Re-reads the ARP table into ARPTable. The first instance made carries the
// creating group and action (key_a, key_b, params) when given. 0, or 1 (97
// set when the read failed).
u32 get_Arp_Entry_attribs(u32 port, u8 domain, u8 phba_port, HmNode *tcpip, HmNode *key_a, HmNode *key_b,
                          HmValueSlot *params);
// Deletes every static route of the physical HBA from the adapter (and the
// tree). 0 when none is left, else 1.
u32 ORSA_delete_available_routes(HmNode *phba);

// The bounded readers of a table reply of length bytes (also the fuzz
// target's entries): false when the reply is shorter than its count word or
// names more entries than it holds; else *count is the number of entries.
bool orsa_route_table_ok(const u8 *reply, u32 length, u32 *count);
bool orsa_arp_table_ok(const u8 *reply, u32 length, u32 *count);
// The texts of entry i of a route reply (each 16 bytes) / of an ARP reply
// (address 16 bytes, MAC 18 bytes: lower-case hexadecimal with dashes).
void orsa_route_texts(const u8 *reply, u32 i, char destination[16], char mask[16], char gateway[16]);
void orsa_arp_texts(const u8 *reply, u32 i, char address[16], char mac[18]);
