// iSNS: the iSNS group of an iSCSI physical HBA (its iSNSEnabled switch,
// the iSNSServer groups and the three iSNS actions) over the adapter's
// discovery parameter block, which the adapter keeps per port.
//
// The block is read and written whole (888 bytes, little-endian). The
// library touches the flags, the initiator name, the server count and the
// server entries; every other byte is carried as read or sent as zero, as
// each operation says. The tree mirrors the adapter's server entry 0: after
// a refresh the iSNS group holds at most that one iSNSServer (instance 0),
// so an instance number names the entry of the same index.
//
// A block whose server count is more than its four entries is malformed: it
// is treated as a failed read (80), never read past.
//
// Usage (what the ConfigureiSNSServer action does, in short):
//     discovery_params block;
//     if (orsa_read_discovery_params(port, domain, phba, &block) != 0) return 80;
//     block.servers[0].address_kind = ORSA_ISNS_ADDR_IPV4; ...
//     block.flags = (block.flags | ORSA_ISNS_FLAG_BY_ADDRESS) & ~ORSA_ISNS_FLAG_BY_DHCP;
//     ioctl_set_discoveryparams(at(port), &block, domain, phba);
//     get_all_isns(phba_group, port, domain, phba, isns, action, params);
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/hm_types.h"

#pragma pack(push, 1)

// One iSNS server entry of the block.
struct isns_server_entry {
    uint8_t reserved0[3];
    uint8_t address_kind; // ORSA_ISNS_ADDR_IPV4 or ORSA_ISNS_ADDR_IPV6
    uint8_t address[16];  // IPv4 in bytes 0-3
    uint8_t reserved1[4];
    uint16_t port;
    uint8_t reserved2[2];
};

struct isns_entity {
    char initiator_iscsiname[224]; // the logical HBA's initiator name
};

struct isns_params {
    isns_entity entity;
};

// The discovery parameter block (commands 28 and 29 of the network subsystem).
struct discovery_params {
    uint8_t reserved0[544];
    uint16_t flags; // ORSA_ISNS_FLAG_*
    uint8_t reserved1[2];
    isns_params isns_param;
    uint32_t server_count;
    isns_server_entry servers[4]; // entry 0 is the one in use
};

#pragma pack(pop)

static_assert(sizeof(isns_server_entry) == 28, "iSNS server entry");
static_assert(offsetof(isns_server_entry, address_kind) == 3, "iSNS server entry");
static_assert(offsetof(isns_server_entry, address) == 4, "iSNS server entry");
static_assert(offsetof(isns_server_entry, port) == 24, "iSNS server entry");
static_assert(sizeof(discovery_params) == 888, "discovery parameter block");
static_assert(offsetof(discovery_params, flags) == 544, "discovery parameter block");
static_assert(offsetof(discovery_params, isns_param.entity.initiator_iscsiname) == 548, "discovery parameter block");
static_assert(offsetof(discovery_params, server_count) == 772, "discovery parameter block");
static_assert(offsetof(discovery_params, servers) == 776, "discovery parameter block");
static_assert(offsetof(discovery_params, servers) + 4 * sizeof(isns_server_entry) == 888,
              "four entries fill the block");

#define ORSA_DISCOVERY_PARAMS_SIZE 888u
#define ORSA_ISNS_MAX_SERVERS 4u

// Flag bits.
#define ORSA_ISNS_FLAG_ENABLED 0x1u     // iSNS discovery on
#define ORSA_ISNS_FLAG_BY_ADDRESS 0x10u // the server is configured by its address
#define ORSA_ISNS_FLAG_BY_DHCP 0x40u    // the server is to be found through DHCP

// Address kinds of a server entry.
#define ORSA_ISNS_ADDR_IPV4 1u
#define ORSA_ISNS_ADDR_IPV6 16u

#define ORSA_ISNS_DEFAULT_PORT "3205"

// Statuses.
#define ORSA_STATUS_ISNS_BAD_ADDRESS 17
#define ORSA_STATUS_ISNS_NO_INSTANCE 20
#define ORSA_STATUS_ISNS_UNREACHABLE 32
#define ORSA_STATUS_DISCOVERY_GET 80
#define ORSA_STATUS_DISCOVERY_SET 81
#define ORSA_STATUS_ISNS_DHCP_SOFTWARE 310

// ---- handlers ----
uint32_t handle_discoveryparams(HmNode *property, char *value, uint32_t mode);
uint32_t group_iSNS(HmNode *isns);
uint32_t do_ConfigureiSNSServer(HmNode *isns, HmNode *action, HmValueSlot *params);
uint32_t do_DeleteiSNSServer(HmNode *isns, HmNode *action, HmValueSlot *params);
uint32_t do_DiscoveryiSNSThruDHCP(HmNode *isns, HmNode *action, HmValueSlot *params);

// Reads the block and caches iSNSEnabled ("Yes"/"No") in the iSNS group.
// 0, or 80 (set) when the read fails or the block is malformed.
uint32_t get_discovery_params(uint32_t port, uint8_t domain, uint8_t phba, HmNode *isns);
// Brings the iSNSServer groups of the iSNS group in line with the adapter's
// server entry 0 (key A the iSNS group, key B the given action). 0, 80
// (set) for a failed read, or 1.
uint32_t get_all_isns(HmNode *phba_group, uint32_t port, uint8_t domain, uint8_t phba, HmNode *isns, HmNode *key_b,
                      HmValueSlot *params);

// ---- the block ----
// Reads the block into out. 0; 80 (set) when the command fails or the block
// is malformed.
uint32_t orsa_read_discovery_params(uint32_t port, uint8_t domain, uint8_t phba, discovery_params *out);
// The bounded reader of a block of length bytes (also the fuzz target's
// entry): false when it is shorter than the block or names more servers
// than it holds; else out receives it.
bool orsa_discovery_params_ok(const uint8_t *reply, uint32_t length, discovery_params *out);
// The address text (40 bytes) and decimal port text (8 bytes) of entry 0.
void orsa_isns_server_text(const discovery_params *block, char address[40], char port[8]);
