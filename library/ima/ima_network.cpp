/*
 * ima_network.cpp - the network objects of a physical HBA: the logical
 * network port (the iSCSIPhysicalHBA<n> group), the physical network port
 * (Network/NICConfiguration) and the network portal
 * (Network/TCPIPConfiguration), and the IP settings changed through the
 * TCPIPConfiguration group's properties and actions.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ima/ima_plugin.h"
#include "tree/orsa_entry.h"

/* "10Gb" -> 10000, "1000Mb" -> 1000; a text without a number ("Unknown",
 * "less than 1Gb") is 0. */
u32 ima_rate_mbps(const char *text)
{
    // Parsed as a leading number followed by a unit word; a text with no number, or nothing after
    // it, fails sscanf and gives 0, as does a negative number.
    float number = 0;
    char unit[IMA_TEXT_SIZE] = "";
    if (sscanf(text, "%f%255s", &number, unit) != 2 || number < 0)
        return 0;
    // Only units starting with "Mb", in any case, count as megabits; every other unit is scaled by
    // 1000, e.g. "10Gb" gives 10 * 1000 = 10000 and "2.5Gb" gives 2500.
    if (strncasecmp(unit, "Mb", 2) != 0)
        number *= 1000;
    // The float is truncated toward zero, e.g. 2500.7 gives 2500.
    return (u32)number;
}

namespace {

// Read by IMA_VMW_GetNetworkPortalProperties to tell which host line is running.
constexpr const char *kBanner = "/etc/banner";

/* The Network group of a PHBA or LNP (child) or of a PNP or portal (parent). */
u32 network_of(const IMA_OID &oid, u32 *network)
{
    // An LNP id carries the physical HBA tag, so both reach Network as a child; the PNP and portal
    // groups sit below Network, so Network is their parent.
    if (oid.objectType == IMA_OBJECT_TYPE_PHBA || oid.objectType == IMA_OBJECT_TYPE_LNP)
        return ima_child(ima_tag(oid), "Network", HM_KIND_GROUP, network);
    return ima_parent(ima_tag(oid), network);
}

/* The network group and its TCPIPConfiguration group, where the IP
 * settings live. */
u32 tcpip_of(const IMA_OID &oid, u32 *network, u32 *tcpip)
{
    u32 r = network_of(oid, network);
    // The TCPIPConfiguration group is looked up only once the network group was found.
    return r != 0 ? r : ima_child(*network, "TCPIPConfiguration", HM_KIND_GROUP, tcpip);
}

/* The host's extended properties are the plain ones and a name nobody
 * sets, so it is cleared once the plain ones are read. */
template <class Extended> IMA_STATUS name_cleared(IMA_STATUS st, Extended *props)
{
    // The name is cleared only on success; a failure status is passed through untouched.
    if (st == 0)
        memset(props->name, 0, sizeof props->name);
    return st;
}

void ipv4_bytes(const char *text, u8 *out)
{
    char copy[IMA_TEXT_SIZE];
    // strtok_r writes into its input, so the text is copied first.
    snprintf(copy, sizeof copy, "%s", text);
    char *save = nullptr;
    int i = 0;
    for (char *piece = strtok_r(copy, ".", &save); piece != nullptr && i < 4; piece = strtok_r(nullptr, ".", &save))
        out[i++] = (u8)strtol(piece, nullptr, 10);
}

void mac_bytes(const char *text, u8 *out)
{
    char copy[IMA_TEXT_SIZE];
    snprintf(copy, sizeof copy, "%s", text);
    char *save = nullptr;
    int i = 0;
    // Pieces are split on "-" only and parsed as hex, e.g. "00-0A-1B-2C-3D-4E" gives 0x00, 0x0A,
    // 0x1B, 0x2C, 0x3D, 0x4E; at most six bytes are written.
    for (char *piece = strtok_r(copy, "-", &save); piece != nullptr && i < 6; piece = strtok_r(nullptr, "-", &save))
        out[i++] = (u8)strtoul(piece, nullptr, 16);
}

void dotted(const IMA_IP_ADDRESS &a, char *out)
{
    // Prints the first four address bytes as dotted decimal text into a buffer of IMA_TEXT_SIZE.
    snprintf(out, IMA_TEXT_SIZE, "%d.%d.%d.%d", a.ipAddress[0], a.ipAddress[1], a.ipAddress[2], a.ipAddress[3]);
}

void not_given(HmValueSlot *params)
{
    // Every byte of every slot is set to ORSA_PARAM_NOT_GIVEN, so slots the caller does not fill
    // afterwards reach the action marked as not given.
    memset(params, ORSA_PARAM_NOT_GIVEN, sizeof(HmValueSlot) * HM_MAX_PARAMS);
}

IMA_STATUS portal_properties(u32 network, u32 tcpip, IMA_NETWORK_PORTAL_PROPERTIES *props)
{
    char text[IMA_TEXT_SIZE];
    u32 phba = 0;
    // The portal's own group holds InitiatorIPAddress; its network group's parent is the physical
    // HBA.
    u32 r = GetOrsaPropertyVal(tcpip, "InitiatorIPAddress", text);
    if (r == 0)
        r = ima_parent(network, &phba);
    if (r != 0)
        return ErrorCheck(r);
    props->ipAddress.ipv4Address = 1;
    ipv4_bytes(text, props->ipAddress.ipAddress);
    // The LNP id is built from the physical HBA tag, matching how LNP ids are listed.
    props->associatedLnp = ima_make_oid(IMA_OBJECT_TYPE_LNP, phba);
    return IMA_STATUS_SUCCESS;
}

IMA_STATUS ip_properties(IMA_OID oid, IMA_IP_PROPERTIES *props, u32 mask, bool zero)
{
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    // The standard reader passes zero as false, so fields not written below keep the caller's
    // values.
    if (zero)
        memset(props, 0, sizeof *props);
    IMA_STATUS st = ima_check_oid(oid, mask);
    if (st != 0)
        return st;
    u32 network = 0;
    char dhcp[IMA_TEXT_SIZE], subnet[IMA_TEXT_SIZE], gateway[IMA_TEXT_SIZE];
    u32 r = network_of(oid, &network);
    // All three reads come from the TCPIPConfiguration child of the network group and stop at the
    // first failure.
    if (r == 0)
        r = GetOrsaVal(network, "TCPIPConfiguration", "DHCPEnabled", dhcp);
    if (r == 0)
        r = GetOrsaVal(network, "TCPIPConfiguration", "InitiatorSubnetMask", subnet);
    if (r == 0)
        r = GetOrsaVal(network, "TCPIPConfiguration", "DefaultGateway", gateway);
    if (r != 0)
        return ErrorCheck(r);
    props->ipConfigurationMethodSettable = 1;
    // DHCP counts as enabled unless the text is exactly "False".
    props->dhcpConfigurationEnabled = strcmp(dhcp, "False") != 0 ? 1 : 0;
    props->subnetMaskSettable = 1;
    // An all-zero mask or gateway text is reported as not valid, though its bytes are still filled
    // in.
    props->subnetMaskValid = strcmp(subnet, "0.0.0.0") != 0 ? 1 : 0;
    props->subnetMask.ipv4Address = 1;
    ipv4_bytes(subnet, props->subnetMask.ipAddress);
    props->defaultGatewaySettable = 1;
    props->defaultGatewayValid = strcmp(gateway, "0.0.0.0") != 0 ? 1 : 0;
    props->defaultGateway.ipv4Address = 1;
    ipv4_bytes(gateway, props->defaultGateway.ipAddress);
    memset(props->reserved0, 0, 8);
    props->word96 = 0;
    return IMA_STATUS_SUCCESS;
}

IMA_STATUS lnp_properties(IMA_OID oid, IMA_LNP_PROPERTIES *props)
{
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_LNP);
    if (st != 0)
        return st;
    char mac[IMA_TEXT_SIZE];
    u32 network = 0;
    u32 r = network_of(oid, &network);
    // The MAC comes from the NICConfiguration child of the network group.
    if (r == 0)
        r = GetOrsaVal(network, "NICConfiguration", "MACAddress", mac);
    if (r != 0)
        return ErrorCheck(r);
    mac_bytes(mac, props->macAddress);
    // The MAC bytes are filled in yet flagged as not valid, as in pnp_properties.
    props->macAddressValid = 0;
    return IMA_STATUS_SUCCESS;
}

IMA_STATUS pnp_properties(IMA_OID oid, IMA_PNP_PROPERTIES *props)
{
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_PNP);
    if (st != 0)
        return st;
    // A PNP id is the NICConfiguration group's tag; its parent is Network and Network's parent is
    // the physical HBA.
    u32 pnp = ima_tag(oid), network = 0, phba = 0;
    char speed[IMA_TEXT_SIZE], max_speed[IMA_TEXT_SIZE], mtu[IMA_TEXT_SIZE], mac[IMA_TEXT_SIZE];
    u32 r = GetOrsaPropertyVal(pnp, "PortSpeed", speed);
    if (r == 0)
        r = GetOrsaPropertyVal(pnp, "PortMaxSpeed", max_speed);
    if (r == 0)
        r = GetOrsaPropertyVal(pnp, "MaxMTUSize", mtu);
    if (r == 0)
        r = GetOrsaPropertyVal(pnp, "MACAddress", mac);
    if (r == 0)
        r = ima_parent(pnp, &network);
    if (r == 0)
        r = ima_parent(network, &phba);
    if (r != 0)
        return ErrorCheck(r);
    props->associatedPhba = ima_make_oid(IMA_OBJECT_TYPE_PHBA, phba);
    mac_bytes(mac, props->macAddress);
    props->macAddressValid = 0;
    // Speed texts become megabits through ima_rate_mbps, e.g. "10Gb" gives 10000.
    props->maximumTransferRate = ima_rate_mbps(max_speed);
    props->currentTransferRate = ima_rate_mbps(speed);
    // MaxMTUSize is parsed as decimal; non-numeric text gives 0.
    props->maximumFrameSize = (u32)strtol(mtu, nullptr, 10);
    return IMA_STATUS_SUCCESS;
}

/* ConfigureIPAddress of the network group's TCPIPConfiguration. */
IMA_STATUS configure_ip(u32 network, const char *address, const char *mask)
{
    u32 tcpip = 0;
    u32 r = ima_child(network, "TCPIPConfiguration", HM_KIND_GROUP, &tcpip);
    if (r != 0)
        return ErrorCheck(r);
    HmValueSlot params[HM_MAX_PARAMS];
    not_given(params);
    // Slots 0 and 1 carry the address and the mask, each cut to at most 254 characters; the other
    // slots stay not given.
    snprintf(params[0], sizeof params[0], "%.254s", address);
    snprintf(params[1], sizeof params[1], "%.254s", mask);
    // The action always takes address and mask together, which is why each setter reads the other
    // value back from the tree first.
    r = ima_run_action(tcpip, "ConfigureIPAddress", params);
    return r != 0 ? ErrorCheck(r) : IMA_STATUS_SUCCESS;
}

IMA_STATUS set_subnet_mask(IMA_OID oid, const IMA_IP_ADDRESS &mask, bool check_names)
{
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_PHBA_LNP_PNP);
    if (st != 0)
        return st;
    // Only the standard setter checks names: a PNP id must name a group called exactly
    // NICConfiguration, and a PHBA or LNP id a group whose name contains iSCSIPhysicalHBA; a
    // failed name lookup is refused the same way.
    if (check_names) {
        char name[HM_NAME_SIZE] = "";
        u32 r = ORSA_get_node_name(ima_tag(oid), name, HM_KIND_GROUP);
        if (oid.objectType == IMA_OBJECT_TYPE_PNP) {
            if (r != 0 || strcmp(name, "NICConfiguration") != 0)
                return IMA_ERROR_INVALID_OBJECT_TYPE;
        } else if (r != 0 || strstr(name, "iSCSIPhysicalHBA") == nullptr) {
            return IMA_ERROR_OBJECT_NOT_FOUND;
        }
    }
    u32 network = 0;
    char address[IMA_TEXT_SIZE], text[IMA_TEXT_SIZE];
    u32 r = network_of(oid, &network);
    if (r == 0)
        r = GetOrsaVal(network, "TCPIPConfiguration", "InitiatorIPAddress", address);
    if (r != 0)
        return ErrorCheck(r);
    dotted(mask, text);
    return configure_ip(network, address, text);
}

/* Writes the new gateway; a refused one is undone by writing the old text
 * back, and the refusal is what the host gets. */
IMA_STATUS set_gateway(IMA_OID oid, const IMA_IP_ADDRESS &gateway, bool vmw)
{
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_PHBA_LNP_PNP);
    if (st != 0)
        return st;
    u32 network = 0, group = 0;
    // IPv6 is chosen only by the VMW setter and only when the address is not flagged as IPv4; the
    // plain setter always writes the IPv4 gateway.
    bool ipv6 = vmw && gateway.ipv4Address != 1;
    u32 r = tcpip_of(oid, &network, &group);
    if (r == 0 && ipv6)
        r = ima_child(group, "IPv6Configuration", HM_KIND_GROUP, &group);
    if (r != 0)
        return ErrorCheck(r);
    const char *property = ipv6 ? "DefaultIPv6Gateway" : "DefaultGateway";
    char old_text[IMA_TEXT_SIZE], new_text[IMA_TEXT_SIZE];
    // The old text is saved before anything is written so it can be put back.
    if ((r = GetOrsaPropertyVal(group, property, old_text)) != 0)
        return ErrorCheck(r);
    if (ipv6)
        IMA_copy_ipv6_addr(new_text, &gateway);
    else
        dotted(gateway, new_text);
    u32 prop = 0;
    if ((r = ima_child(group, property, HM_KIND_PROPERTY, &prop)) != 0)
        return ErrorCheck(r);
    // Written through the property's own tag, found just above.
    r = ORSA_set_property_val(group, prop, new_text, IMA_TEXT_SIZE);
    if (r != 0) {
        (void)ORSA_set_property_val(group, prop, old_text, IMA_TEXT_SIZE);
        return ErrorCheck(r);
    }
    return IMA_STATUS_SUCCESS;
}

IMA_STATUS set_portal_address(u32 network, const IMA_IP_ADDRESS &address)
{
    char mask[IMA_TEXT_SIZE], text[IMA_TEXT_SIZE];
    u32 r = GetOrsaVal(network, "TCPIPConfiguration", "InitiatorSubnetMask", mask);
    if (r != 0)
        return ErrorCheck(r);
    if (strncmp(mask, "0.0.0.0", 7) == 0)
        snprintf(mask, sizeof mask, "255.255.255.0");
    dotted(address, text);
    return configure_ip(network, text, mask);
}

/* One id of a group found below the network group. */
IMA_STATUS network_list(IMA_OID oid, IMA_OID_LIST **list, u32 mask, const char *group, u32 type)
{
    if (list == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, mask);
    if (st != 0)
        return st;
    u32 network = 0, tag = 0;
    u32 r;
    // A logical HBA reaches the network group through its parent physical HBA; the other ids go
    // through network_of.
    if (oid.objectType == IMA_OBJECT_TYPE_LHBA) {
        u32 phba = 0;
        r = ima_parent(ima_tag(oid), &phba);
        if (r == 0)
            r = ima_child(phba, "Network", HM_KIND_GROUP, &network);
    } else {
        r = network_of(oid, &network);
    }
    if (r == 0)
        r = ima_child(network, group, HM_KIND_GROUP, &tag);
    if (r != 0)
        return ErrorCheck(r);
    // Exactly one id is returned, the named group's tag; a failure to build the list is reported
    // as IMA_ERROR_INVALID_PARAMETER.
    return ima_hand_out_list(type, &tag, 1, list, IMA_ERROR_INVALID_PARAMETER);
}

} // namespace

IMA_STATUS IMA_GetPnpOidList(IMA_OID oid, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    return network_list(oid, list, IMA_MASK_PHBA_LNP, "NICConfiguration", IMA_OBJECT_TYPE_PNP);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetNetworkPortalOidList(IMA_OID lnpId, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    return network_list(lnpId, list, IMA_MASK_LNP, "TCPIPConfiguration", IMA_OBJECT_TYPE_NETWORK_PORTAL);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetNetworkPortalOidList(IMA_OID oid, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    return network_list(oid, list, IMA_MASK_LHBA_LNP, "TCPIPConfiguration", IMA_OBJECT_TYPE_NETWORK_PORTAL);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetLnpOidList(IMA_OID oid, IMA_OID_LIST **list)
try {
    ORSA_ENTRY_LOCK();
    if (list == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_PHBA_LNP_PNP);
    if (st != 0)
        return st;
    u32 phba = ima_tag(oid);
    // For a PNP the physical HBA is two levels up, past the Network group; PHBA and LNP ids
    // already carry its tag.
    if (oid.objectType == IMA_OBJECT_TYPE_PNP) {
        u32 network = 0;
        u32 r = ima_parent(phba, &network);
        if (r == 0)
            r = ima_parent(network, &phba);
        if (r != 0)
            return ErrorCheck(r);
    }
    return ima_hand_out_list(IMA_OBJECT_TYPE_LNP, &phba, 1, list, IMA_ERROR_INVALID_PARAMETER);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetNetworkPortalProperties(IMA_OID portalId, IMA_NETWORK_PORTAL_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(portalId, IMA_MASK_PORTAL);
    if (st != 0)
        return st;
    u32 network = 0;
    // The portal group's parent is the network group, which portal_properties needs to reach the
    // physical HBA.
    u32 r = ima_parent(ima_tag(portalId), &network);
    if (r != 0)
        return ErrorCheck(r);
    return portal_properties(network, ima_tag(portalId), props);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetNetworkPortalProperties(IMA_OID oid, IMA_NETWORK_PORTAL_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    /* This build serves hosts of the 5.x line only: the host's banner tells. */
    FILE *banner = fopen(kBanner, "re");
    if (banner == nullptr)
        return 1;
    char line[256];
    bool newer = false;
    // Any banner line containing "6.0" makes this reader refuse; reading stops at the first such
    // line.
    while (!newer && fgets(line, sizeof line, banner) != nullptr)
        newer = strstr(line, "6.0") != nullptr;
    fclose(banner);
    if (newer) {
        ppdebug("%s: ESXi 5.x vib is installed on ESXi 6.0 OS. So returning IMA_ERROR_NOT_SUPPORTED\n", __func__);
        return IMA_ERROR_NOT_SUPPORTED;
    }
    IMA_STATUS st = ima_check_oid(oid, IMA_MASK_PHBA_PORTAL);
    if (st != 0)
        return st;
    u32 network = 0, tcpip = 0;
    // For a PHBA id this descends into Network; for a portal id it goes up to Network and back
    // down to its TCPIPConfiguration child.
    u32 r = tcpip_of(oid, &network, &tcpip);
    if (r != 0)
        return ErrorCheck(r);
    return portal_properties(network, tcpip, props);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetLnpProperties(IMA_OID lnpId, IMA_LNP_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    return lnp_properties(lnpId, props);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetLnpProperties(IMA_OID lnpId, IMA_VMW_LNP_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    // props->lnp is filled first; the name is cleared only if that succeeded.
    return name_cleared(lnp_properties(lnpId, &props->lnp), props);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetPnpProperties(IMA_OID pnpId, IMA_PNP_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    return pnp_properties(pnpId, props);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetPnpProperties(IMA_OID pnpId, IMA_VMW_PNP_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    // Same pattern as the LNP reader: the plain PNP properties first, then the name cleared on
    // success.
    return name_cleared(pnp_properties(pnpId, &props->pnp), props);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetIpProperties(IMA_OID pnpId, IMA_IP_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    // The standard reader does not clear props and accepts only PNP ids; the VMW one clears it and
    // also accepts PHBA ids.
    return ip_properties(pnpId, props, IMA_MASK_PNP, false);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetIpProperties(IMA_OID oid, IMA_IP_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    return ip_properties(oid, props, IMA_MASK_PHBA_PNP, true);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_GetNetworkPortStatus(IMA_OID portId, uint32_t *status)
try {
    ORSA_ENTRY_LOCK();
    // The id is checked before the status pointer, so a bad id is reported even when status is
    // null.
    IMA_STATUS st = ima_check_oid(portId, IMA_MASK_LNP_PNP);
    if (st != 0)
        return st;
    if (status == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    *status = 0;
    char text[IMA_TEXT_SIZE];
    u32 r;
    // A PNP id is the NICConfiguration group and holds LogicalLinkStatus itself; an LNP id reaches
    // it through Network, then NICConfiguration.
    if (portId.objectType == IMA_OBJECT_TYPE_PNP) {
        r = GetOrsaPropertyVal(ima_tag(portId), "LogicalLinkStatus", text);
    } else {
        u32 network = 0;
        r = ima_child(ima_tag(portId), "Network", HM_KIND_GROUP, &network);
        if (r == 0)
            r = GetOrsaVal(network, "NICConfiguration", "LogicalLinkStatus", text);
    }
    if (r != 0)
        return ErrorCheck(r);
    // Only the exact text "Down" gives 4; every other text leaves 0.
    if (strcmp(text, "Down") == 0)
        *status = 4;
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetMtuProperties(IMA_OID phbaId, IMA_VMW_MTU_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    memset(props, 0, sizeof *props);
    IMA_STATUS st = ima_check_oid(phbaId, IMA_MASK_PHBA);
    if (st != 0)
        return st;
    u32 network = 0;
    char text[IMA_TEXT_SIZE];
    u32 r = network_of(phbaId, &network);
    if (r == 0)
        r = GetOrsaVal(network, "NICConfiguration", "MaxMTUSize", text);
    if (r != 0)
        return ErrorCheck(r);
    // Words 0 and 1 are fixed; word 2 carries MaxMTUSize parsed as decimal.
    props->words[0] = 1;
    props->words[1] = 0;
    props->words[2] = (u32)strtol(text, nullptr, 10);
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_GetArpRedirectProperties(IMA_OID phbaId, IMA_VMW_ARP_REDIRECT_PROPERTIES *props)
try {
    ORSA_ENTRY_LOCK();
    if (props == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    memset(props, 0, sizeof *props);
    IMA_STATUS st = ima_check_oid(phbaId, IMA_MASK_PHBA);
    if (st != 0)
        return st;
    // Only word 0 is set, to 1; every other word stays zero from memset.
    props->words[0] = 1;
    return IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_SetIpConfigMethod(IMA_OID pnpId, uint32_t enableDhcp)
try {
    ORSA_ENTRY_LOCK();
    IMA_STATUS st = ima_check_oid(pnpId, IMA_MASK_PNP);
    if (st != 0)
        return st;
    // Only 0 and 1 are accepted; here the id is checked first.
    if (enableDhcp > 1)
        return IMA_ERROR_INVALID_PARAMETER;
    u32 network = 0, tcpip = 0;
    u32 r = tcpip_of(pnpId, &network, &tcpip);
    if (r != 0)
        return ErrorCheck(r);
    HmValueSlot params[HM_MAX_PARAMS];
    not_given(params);
    // 1 runs DHCPEnable and 0 runs DHCPDisable; neither action is given a parameter.
    r = ima_run_action(tcpip, enableDhcp == 1 ? "DHCPEnable" : "DHCPDisable", params);
    return r != 0 ? ErrorCheck(r) : IMA_STATUS_SUCCESS;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_SetSubnetMask(IMA_OID oid, IMA_IP_ADDRESS subnetMask)
try {
    ORSA_ENTRY_LOCK();
    // The standard setter checks the group names; the VMW setter below skips that check.
    return set_subnet_mask(oid, subnetMask, true);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_SetSubnetMask(IMA_OID oid, IMA_IP_ADDRESS subnetMask)
try {
    ORSA_ENTRY_LOCK();
    return set_subnet_mask(oid, subnetMask, false);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_SetDefaultGateway(IMA_OID oid, IMA_IP_ADDRESS gateway)
try {
    ORSA_ENTRY_LOCK();
    return set_gateway(oid, gateway, false);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_SetDefaultGateway(IMA_OID oid, IMA_IP_ADDRESS gateway)
try {
    ORSA_ENTRY_LOCK();
    return set_gateway(oid, gateway, true);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_SetNetworkPortalIpAddress(IMA_OID portalId, const IMA_IP_ADDRESS *address)
try {
    ORSA_ENTRY_LOCK();
    if (address == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(portalId, IMA_MASK_PORTAL);
    if (st != 0)
        return st;
    u32 network = 0;
    u32 r = ima_parent(ima_tag(portalId), &network);
    if (r != 0)
        return ErrorCheck(r);
    // set_portal_address keeps the current mask, replacing an all-zero one.
    return set_portal_address(network, *address);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_SetNetworkPortalIpAddress(IMA_OID phbaId, const IMA_IP_ADDRESS *address)
try {
    ORSA_ENTRY_LOCK();
    if (address == nullptr)
        return IMA_ERROR_INVALID_PARAMETER;
    IMA_STATUS st = ima_check_oid(phbaId, IMA_MASK_PHBA);
    if (st != 0)
        return st;
    u32 network = 0;
    // The VMW variant takes a physical HBA id and reaches the same network group through its
    // Network child.
    u32 r = network_of(phbaId, &network);
    if (r != 0)
        return ErrorCheck(r);
    return set_portal_address(network, *address);
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_SetMtu(IMA_OID phbaId, uint32_t)
try {
    ORSA_ENTRY_LOCK();
    IMA_STATUS st = ima_check_oid(phbaId, IMA_MASK_PHBA);
    // The value is ignored; a valid id always gets IMA_ERROR_NOT_SUPPORTED.
    return st != 0 ? st : IMA_ERROR_NOT_SUPPORTED;
} catch (...) {
    return ima_exception();
}

IMA_STATUS IMA_VMW_SetArpRedirect(IMA_OID phbaId, uint32_t)
try {
    ORSA_ENTRY_LOCK();
    IMA_STATUS st = ima_check_oid(phbaId, IMA_MASK_PHBA);
    // As with the MTU setter, the value is ignored and a valid id always gets
    // IMA_ERROR_NOT_SUPPORTED.
    return st != 0 ? st : IMA_ERROR_NOT_SUPPORTED;
} catch (...) {
    return ima_exception();
}
