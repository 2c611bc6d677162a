// iSNS configuration over the adapter's discovery parameter block: the
// iSNSEnabled switch, the iSNSServer groups and the iSNS actions
// (iscsi_isns.h).
#include "iscsi/iscsi_isns.h"

#include <cstdlib>

#include "backend/orsa_openiscsi.h"
#include "backend/orsa_propertyutil.h"
#include "iscsi/iscsi_addr.h"
#include "iscsi/iscsi_util.h"
#include "schema/builders.h"

using namespace iscsi;

namespace {

const char kServerKind[] = "iSNSServer";

// Sends the whole block for this port, logical domain and physical HBA, and returns the ioctl's
// status unchanged. Callers can then tell success, an unreachable server and other refusals apart.
uint32_t write_block(uint32_t port, uint8_t domain, uint8_t phba, discovery_params *block)
{
    return ioctl_set_discoveryparams(at(port), block, domain, phba);
}

// The initiator name of logical HBA `lhba` into the block's name field.
uint32_t put_initiator_name(HmNode *isns, uint32_t lhba, discovery_params *block)
{
    char name[HM_VALUE_SIZE] = "";
    uint32_t rc = get_initiator_name(isns, name, lhba);
    if (rc != 0)
        return rc;
    // The field is zeroed first, and at most its size minus one characters are copied, so the
    // stored name always ends in a NUL even when the name fills the field.
    char *field = block->isns_param.entity.initiator_iscsiname;
    memset(field, 0, sizeof block->isns_param.entity.initiator_iscsiname);
    memcpy(field, name, strnlen(name, sizeof block->isns_param.entity.initiator_iscsiname - 1));
    return 0;
}

// The answer of a block write that configures servers: 0 goes on, 32 goes
// on with its status (the adapter keeps the block but did not reach the
// server), anything else is 81.
bool configured(uint32_t written)
{
    if (written == 0)
        return true;
    if (written == ORSA_STATUS_ISNS_UNREACHABLE) {
        // The status is recorded here because the caller goes on as if the write succeeded, and
        // this is how the unreachable server still reaches the answer.
        orsa_set_status(ORSA_STATUS_ISNS_UNREACHABLE);
        return true;
    }
    return false;
}

// Maps an instance number given as text to its server group, e.g. "1" to the group named
// "iSNSServer1". It returns null for a missing tree or text, for text that is not wholly a decimal
// number such as "1x", and for numbers below 0 or at or above ORSA_ISNS_MAX_SERVERS.
HmNode *server_node(HmNode *isns, const char *number)
{
    if (isns == nullptr || !given(number))
        return nullptr;
    char *end = nullptr;
    long n = strtol(number, &end, 10);
    // An end equal to the start means no digits were read, and a non-NUL end means trailing text.
    if (end == number || *end != '\0' || n < 0 || n >= (long)ORSA_ISNS_MAX_SERVERS)
        return nullptr;
    char name[HM_NAME_SIZE];
    snprintf(name, sizeof name, "%s%ld", kServerKind, n);
    return internal_get_node(isns, name, HM_KIND_GROUP);
}

} // namespace

// ---- the block ----

bool orsa_discovery_params_ok(const uint8_t *reply, uint32_t length, discovery_params *out)
{
    // Rejects a short reply or one whose server count exceeds ORSA_ISNS_MAX_SERVERS. The copy into
    // out happens only after both checks pass, so out is untouched on any rejection.
    if (reply == nullptr || out == nullptr || length < ORSA_DISCOVERY_PARAMS_SIZE)
        return false;
    if (orsa_rd32(reply + offsetof(discovery_params, server_count)) > ORSA_ISNS_MAX_SERVERS)
        return false;
    memcpy(out, reply, sizeof *out);
    return true;
}

uint32_t orsa_read_discovery_params(uint32_t port, uint8_t domain, uint8_t phba, discovery_params *out)
{
    // Both a failed ioctl and a block that fails the checks give ORSA_STATUS_DISCOVERY_GET. The
    // log line reports the count the block claimed against the limit.
    uint8_t reply[ORSA_DISCOVERY_PARAMS_SIZE] = {};
    if (ioctl_get_discoveryparams(at(port), reply, domain, phba) != 0)
        return orsa_set_status(ORSA_STATUS_DISCOVERY_GET);
    if (!orsa_discovery_params_ok(reply, sizeof reply, out)) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: the block names %u servers, it holds %u\n", __func__,
                  (unsigned)orsa_rd32(reply + offsetof(discovery_params, server_count)), ORSA_ISNS_MAX_SERVERS);
        return orsa_set_status(ORSA_STATUS_DISCOVERY_GET);
    }
    return 0;
}

// Formats only entry 0 of the block: the address as text according to its address kind, and the
// port in decimal. snprintf caps the port text at the caller's 8 bytes.
void orsa_isns_server_text(const discovery_params *block, char address[40], char port[8])
{
    const isns_server_entry &e = block->servers[0];
    ipaddr_to_string(e.address, address, e.address_kind);
    snprintf(port, 8, "%u", (unsigned)e.port);
}

// ---- iSNSEnabled ----

uint32_t get_discovery_params(uint32_t port, uint8_t domain, uint8_t phba, HmNode *isns)
{
    discovery_params block;
    uint32_t rc = orsa_read_discovery_params(port, domain, phba, &block);
    if (rc != 0)
        return rc;
    // The property is "Yes" exactly when ORSA_ISNS_FLAG_ENABLED is set in the adapter's flags, and
    // "No" otherwise.
    return set_prop_val(isns, "iSNSEnabled", "%s", (block.flags & ORSA_ISNS_FLAG_ENABLED) != 0 ? "Yes" : "No");
}

uint32_t handle_discoveryparams(HmNode *property, char *value, uint32_t mode)
{
    if (property == nullptr || property->parent == nullptr || value == nullptr)
        return 1;
    // Modes other than get and set succeed without touching the adapter.
    if (mode != HM_MODE_GET && mode != HM_MODE_SET)
        return 0;
    HmNode *isns = property->parent;
    Where w = where_of(property);
    if (mode == HM_MODE_GET) {
        uint32_t rc = get_discovery_params(w.port, w.domain, w.phba, isns);
        return rc != 0 ? rc : orsa_answer(property, value, 0);
    }
    discovery_params old;
    uint32_t rc = orsa_read_discovery_params(w.port, w.domain, w.phba, &old);
    if (rc != 0)
        return rc;
    // The new block holds the switch and the initiator name only.
    discovery_params fresh = {};
    // The comparison ignores case, and any other value disables, since fresh.flags stays 0. When
    // the adapter is already enabled, "Yes" writes nothing and only republishes the property, so
    // its configured servers survive.
    if (strcasecmp(value, "Yes") == 0) {
        if ((old.flags & ORSA_ISNS_FLAG_ENABLED) != 0)
            return set_prop_val(isns, "iSNSEnabled", "%s", "Yes");
        fresh.flags = ORSA_ISNS_FLAG_ENABLED;
    }
    memcpy(fresh.isns_param.entity.initiator_iscsiname, old.isns_param.entity.initiator_iscsiname,
           sizeof fresh.isns_param.entity.initiator_iscsiname);
    // Here an unreachable server is a failure like any other refusal, unlike the server actions,
    // which go through configured().
    if (write_block(w.port, w.domain, w.phba, &fresh) != 0)
        return orsa_set_status(ORSA_STATUS_DISCOVERY_SET);
    // The block is read back so the property shows what the adapter actually holds. A failure of
    // that read collapses to 1.
    return get_discovery_params(w.port, w.domain, w.phba, isns) != 0 ? 1 : 0;
}

// ---- the iSNSServer groups ----

uint32_t get_all_isns(HmNode *phba_group, uint32_t port, uint8_t domain, uint8_t phba, HmNode *isns, HmNode *key_b,
                      HmValueSlot *params)
{
    // With the driver loaded, the adapter block is not read at all. A result of 65535 removes
    // every server group and counts as success, and any other nonzero result becomes 1.
    if (OPEN_ISCSI_DRIVER_LOADED != 0) {
        uint32_t rc = ORSA_get_all_op_isns();
        if (rc == 0)
            return 0;
        if (rc == 65535) {
            purge_nodes_within(isns, kServerKind);
            return 0;
        }
        return 1;
    }
    discovery_params block;
    uint32_t rc = orsa_read_discovery_params(port, domain, phba, &block);
    if (rc != 0)
        return rc;
    // An adapter with no servers leaves the tree with no server groups.
    if (block.server_count == 0) {
        purge_nodes_within(isns, kServerKind);
        return 0;
    }
    char address[40];
    char port_text[8];
    orsa_isns_server_text(&block, address, port_text);
    // Server groups live under the "iSNS" group of the physical HBA group, not under the isns node
    // passed in.
    HmNode *group = phba_group != nullptr ? internal_get_node(phba_group, "iSNS", HM_KIND_GROUP) : nullptr;
    if (group == nullptr)
        return 1;
    // When the first shown server has the same address text and port text as the adapter's entry
    // 0, the tree is left alone. A first server missing either property is an error, not a
    // rebuild.
    HmNode *first = get_first_instance(group, kServerKind);
    if (first != nullptr) {
        char ip[HM_VALUE_SIZE];
        char number[HM_VALUE_SIZE];
        if (!read_prop(first, "IPAddress", ip) || !read_prop(first, "PortNumber", number))
            return 1;
        if (strcmp(ip, address) == 0 && strcmp(number, port_text) == 0)
            return 0;
    }
    // The adapter's server changed: the groups of earlier servers go, so
    // that the tree shows only the server the adapter uses and an instance
    // number names the adapter's entry of that index. Out of memory on the
    // way, those shown before stay (16).
    return orsa_rebuild_instances(group, kServerKind, [&](u32) -> uint32_t {
        HmValueSlot scratch[HM_MAX_PARAMS];
        // The caller's parameter slots are reused when given, otherwise local scratch. Either way
        // they are cleared and filled with the address and the port as the key of the new group.
        HmValueSlot *keys = params != nullptr ? params : scratch;
        clear_params(keys);
        snprintf(keys[0], sizeof keys[0], "%s", address);
        snprintf(keys[1], sizeof keys[1], "%s", port_text);
        HmNode *server = initialize_iSNSServer(group, isns, key_b, keys);
        if (server == nullptr)
            return 1;
        uint32_t set = set_prop_val(server, "IPAddress", "%s", address);
        if (set == 0)
            set = set_prop_val(server, "PortNumber", "%s", port_text);
        // A group whose properties could not be set is removed again, so no half-filled server
        // shows, and the failing status is returned.
        if (set != 0) {
            delete_node(server);
            return set;
        }
        return 0;
    });
}

uint32_t group_iSNS(HmNode *isns)
{
    if (isns == nullptr || isns->parent == nullptr)
        return 1;
    // The port and physical HBA come from the node's place in the tree. The domain is always 0
    // here, and the ConfigureiSNSServer action node serves as key_b.
    Where w = where_of(isns);
    HmValueSlot scratch[HM_MAX_PARAMS];
    HmNode *configure = internal_get_node(isns, "ConfigureiSNSServer", HM_KIND_ACTION);
    uint32_t rc =
        orsa_memory_first([&] { return get_all_isns(isns->parent, w.port, 0, w.phba, isns, configure, scratch); });
    // Out of memory is passed through as is, and every other failure becomes 1.
    return rc == ORSA_STATUS_NO_MEMORY ? rc : rc != 0 ? 1 : 0;
}

// ---- actions ----

namespace {

uint32_t configure_server(HmNode *isns, HmNode *action, HmValueSlot *params)
{
    HmNode *phba_group = isns != nullptr ? isns->parent : nullptr;
    HmNode *controller = nullptr;
    if (phba_group == nullptr || params == nullptr)
        return 1;
    // The controller must be found, its ASIC must be readable and at least one logical HBA must
    // exist before anything is sent.
    uint32_t asic = asic_of(phba_group, &controller);
    if (controller == nullptr || asic == ORSA_ASIC_UNREADABLE ||
        get_first_instance(phba_group, "LogicalHBA") == nullptr)
        return 1;
    // KS3 keeps one server: a second one is refused while the first shows.
    if (asic == ORSA_ASIC_KS3 && get_first_instance(isns, kServerKind) != nullptr)
        return orsa_set_status(ORSA_STATUS_DISCOVERY_SET);

    uint8_t address[16] = {};
    uint8_t kind = ORSA_ISNS_ADDR_IPV4;
    const char *ip = given(params[0]) ? params[0] : "";
    // IPv4 is tried first. Text that is not IPv4 must fit the IPv6 length limit before it is
    // copied and checked as IPv6, and then it is stored with the IPv6 kind.
    if (validateIPAddress(ip, address, ORSA_IPV4_HOST) == 0) {
        char text[ORSA_IPV6_TEXT_SIZE];
        if (strlen(ip) > ORSA_IPV6_FULL_LENGTH)
            return orsa_set_status(ORSA_STATUS_ISNS_BAD_ADDRESS);
        orsa_strlcpy(text, ip, sizeof text);
        if (validateIPv6Address(text) != 0)
            return orsa_set_status(ORSA_STATUS_ISNS_BAD_ADDRESS);
        StrToU8IPv6(text, address);
        kind = ORSA_ISNS_ADDR_IPV6;
    }
    const char *number = given(params[1]) ? params[1] : ORSA_ISNS_DEFAULT_PORT;
    // The port text is read in base 10 and narrowed to 16 bits, e.g. "3205" gives 3205. A missing
    // port takes ORSA_ISNS_DEFAULT_PORT.
    uint16_t tcp_port = (uint16_t)strtoul(number, nullptr, 10);

    Where w = where_of(isns);
    discovery_params before = {};
    bool sent = false;
    if (OPEN_ISCSI_DRIVER_LOADED != 0) {
        if (ORSA_op_add_isns(ip, number, phba_group) != 0)
            return 1;
    } else {
        discovery_params block;
        uint32_t rc = orsa_read_discovery_params(w.port, w.domain, w.phba, &block);
        if (rc != 0)
            return rc;
        // The block as read is kept so the adapter can be given it back if the tree cannot be
        // rebuilt.
        before = block;
        // Only entry 0 is replaced. If servers exist, entry 0 is cleared and the count kept, and
        // with none the count becomes 1.
        if (block.server_count != 0)
            memset(&block.servers[0], 0, sizeof block.servers[0]);
        else
            block.server_count = 1;
        block.servers[0].address_kind = kind;
        memcpy(block.servers[0].address, address, sizeof address);
        block.servers[0].port = tcp_port;
        // The logical domain of this node is the HBA whose initiator name is stored.
        rc = put_initiator_name(isns, w.domain, &block);
        if (rc != 0)
            return rc;
        // Setting the by-address flag and clearing the by-DHCP flag make the two discovery modes
        // exclusive.
        block.flags = (uint16_t)((block.flags | ORSA_ISNS_FLAG_BY_ADDRESS) & ~ORSA_ISNS_FLAG_BY_DHCP);
        if (!configured(write_block(w.port, w.domain, w.phba, &block)))
            return orsa_set_status(ORSA_STATUS_DISCOVERY_SET);
        sent = true;
    }
    // The allocation failure count is compared across the refresh. If it is unchanged, the refresh
    // result is the answer.
    const u32 failures = orsa_dmalloc_failures;
    uint32_t rc = get_all_isns(phba_group, w.port, w.domain, w.phba, isns, action, params);
    if (orsa_dmalloc_failures == failures)
        return rc;
    // Out of memory on the way, the tree shows the servers it showed: so
    // does the adapter. One that cannot be given back its server keeps the
    // new one, which the rebuild at the next call shows; the answer says
    // the server was configured.
    if (sent && !configured(write_block(w.port, w.domain, w.phba, &before))) {
        ISCSI_LOG(ORSA_LOG_ERROR, "%s: the adapter keeps a server its tree could not show\n", __func__);
        return orsa_taken_but_not_shown("iSNS server configured, not shown", 0, 0);
    }
    // Reached after a restore that the adapter took, or on the driver path where nothing was
    // written by this code.
    return orsa_set_status(ORSA_STATUS_NO_MEMORY);
}

} // namespace

uint32_t do_ConfigureiSNSServer(HmNode *isns, HmNode *action, HmValueSlot *params)
{
    // Runs the whole configuration inside orsa_memory_first.
    return orsa_memory_first([&] { return configure_server(isns, action, params); });
}

uint32_t do_DeleteiSNSServer(HmNode *isns, HmNode *, HmValueSlot *params)
{
    // params[0] is the instance number of the server to delete. A missing or out-of-range number
    // reports ORSA_STATUS_ISNS_NO_INSTANCE.
    HmNode *server = params != nullptr ? server_node(isns, params[0]) : nullptr;
    if (server == nullptr)
        return orsa_set_status(ORSA_STATUS_ISNS_NO_INSTANCE);
    if (OPEN_ISCSI_DRIVER_LOADED != 0) {
        // With the driver loaded, the node is removed only after the driver deletes the server.
        if (delete_op_iscsi_isns(server) != 0)
            return 1;
        delete_node(server);
        return 0;
    }
    Where w = where_of(isns);
    discovery_params old;
    uint32_t rc = orsa_read_discovery_params(w.port, w.domain, w.phba, &old);
    if (rc != 0)
        return rc;
    // A count already at 0 stays there (it never wraps to 2^32 - 1).
    if (old.server_count != 0)
        old.server_count--;
    // The entry of that instance is cleared only when its number lies within the block's server
    // array.
    uint32_t entry = (uint32_t)hm_instance_number(server);
    if (entry < ORSA_ISNS_MAX_SERVERS)
        memset(&old.servers[entry], 0, sizeof old.servers[entry]);

    // Only the enabled bit, the by-address mode, the initiator name, the count and entry 0 are
    // carried into the new block. For example, deleting instance 1 of two servers writes count 1
    // with entry 0 kept, while deleting instance 0 of one writes count 0 with entry 0 cleared.
    discovery_params fresh = {};
    fresh.flags = (uint16_t)(ORSA_ISNS_FLAG_BY_ADDRESS | (old.flags & ORSA_ISNS_FLAG_ENABLED));
    memcpy(fresh.isns_param.entity.initiator_iscsiname, old.isns_param.entity.initiator_iscsiname,
           sizeof fresh.isns_param.entity.initiator_iscsiname);
    fresh.server_count = old.server_count;
    fresh.servers[0] = old.servers[0];
    uint32_t written = write_block(w.port, w.domain, w.phba, &fresh);
    if (written == 0) {
        delete_node(server);
        return 0;
    }
    // Refused: the adapter still has its server, and so has the tree.
    discovery_params again;
    // If this read fails, its status is returned in place of the write's.
    rc = orsa_read_discovery_params(w.port, w.domain, w.phba, &again);
    if (rc != 0)
        return rc;
    // An unreachable server keeps its own status, while every other refusal reports
    // ORSA_STATUS_DISCOVERY_SET. The node stays in either case.
    orsa_set_status(written == ORSA_STATUS_ISNS_UNREACHABLE ? ORSA_STATUS_ISNS_UNREACHABLE : ORSA_STATUS_DISCOVERY_SET);
    return 1;
}

namespace {

uint32_t dhcp_server(HmNode *isns, HmNode *action, HmValueSlot *params)
{
    if (OPEN_ISCSI_DRIVER_LOADED != 0) {
        // DHCP discovery is refused outright while the driver is loaded.
        return orsa_set_status(ORSA_STATUS_ISNS_DHCP_SOFTWARE);
    }
    HmNode *phba_group = isns != nullptr ? isns->parent : nullptr;
    if (phba_group == nullptr)
        return 1;
    Where w = where_of(isns);
    uint32_t result = 0;
    // Each logical HBA instance number is used as the domain whose block is switched to DHCP
    // discovery and then refreshed. The first failure stops the loop, and domains already written
    // keep their change. With no logical HBA, nothing is written and the result is 0.
    for (HmNode *lhba = get_first_instance(phba_group, "LogicalHBA"); lhba != nullptr; lhba = hm_next_instance(lhba)) {
        uint8_t domain = (uint8_t)hm_instance_number(lhba);
        discovery_params block;
        uint32_t rc = orsa_read_discovery_params(w.port, domain, w.phba, &block);
        if (rc != 0)
            return rc;
        block.flags = (uint16_t)((block.flags | ORSA_ISNS_FLAG_BY_DHCP) & ~ORSA_ISNS_FLAG_BY_ADDRESS);
        rc = put_initiator_name(isns, domain, &block);
        if (rc != 0)
            return rc;
        if (!configured(write_block(w.port, domain, w.phba, &block)))
            return orsa_set_status(ORSA_STATUS_DISCOVERY_SET);
        result = get_all_isns(phba_group, w.port, domain, w.phba, isns, action, params);
        if (result != 0)
            return result;
    }
    return result;
}

} // namespace

uint32_t do_DiscoveryiSNSThruDHCP(HmNode *isns, HmNode *action, HmValueSlot *params)
{
    // Runs the DHCP switch for every logical HBA inside orsa_memory_first.
    return orsa_memory_first([&] { return dhcp_server(isns, action, params); });
}
