// libdrelmo on an emulated host: a KS3, a Veskarn and a Pivard adapter sit
// behind the NIC and iSCSI drivers' character devices. The first ORSA_init
// discovers them; the demo prints the tree discovery built and then reads a
// few properties the way a management client does, through the tree API.
//
// Run it inside the throw-away host root (the host files it writes are the
// machine's own paths):  platform/testroot/run-in-testroot build/i386/demo/library/drelmo_demo
// PCI addresses are shown in the host's form, 0000:BBB:DD.F, as the driver's
// part of the demo shows them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulated_host.h"
#include "fw_discovery.h"
#include "iscsi_target.h"
#include "tree/orsa_api.h"

namespace {

// Builds on chardev::defaultHost() and appends a third adapter on bus 7 with two functions, where
// function 0 carries 2 VFs. Each adapter's bus is what adapterOf later matches against the tree's
// PCI BusNumber.
chardev::HostSpec demoHost()
{
    chardev::HostSpec spec = chardev::defaultHost(); // KS3 (2 NIC, 2 iSCSI) and Veskarn (2 NIC, 4 VFs)
    chardev::AdapterSpec p;
    p.gen = adapter::Gen::Pivard;
    p.bus = 7;
    p.serial = "PIVEMU000003";
    chardev::FunctionSpec f0;
    f0.fn = 0;
    f0.ifname = "vmnic4";
    f0.vfs = 2;
    chardev::FunctionSpec f1;
    f1.fn = 1;
    f1.ifname = "vmnic5";
    p.functions = {f0, f1};
    spec.adapters.push_back(p);
    return spec;
}

// Copies the node's name into a 64-byte buffer. If ORSA_get_node_name writes nothing, the empty
// initializer makes the result "".
std::string label(u32 tag, u32 kind)
{
    char name[64] = "";
    ORSA_get_node_name(tag, name, kind);
    return name;
}

std::string value(u32 group, const char *property)
{
    u32 tag = 0;
    if (ORSA_get_node_tag(group, property, &tag, HM_KIND_PROPERTY) != 0)
        return "<none>";
    char v[HM_VALUE_SIZE] = "";
    if (ORSA_get_property_val(group, tag, v, sizeof v) != 0) {
        u32 code = 0;
        char text[ORSA_STATUS_TEXT_SIZE] = "";
        ORSA_get_last_status(&code, text);
        return "<status " + std::to_string(code) + ">";
    }
    return v;
}

// INQUIRY texts come padded with blanks.
std::string trim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

u32 child(u32 group, const std::string &name)
{
    u32 tag = 0;
    return ORSA_get_node_tag(group, name.c_str(), &tag, HM_KIND_GROUP) == 0 ? tag : 0xFFFFFFFFu;
}

// Collects only the group children of a node into a 4096-entry stack buffer; n receives the count.
// On failure it returns an empty vector, so range loops over it simply do nothing.
std::vector<u32> groups(u32 group)
{
    u32 tags[4096];
    u32 n = 0;
    if (ORSA_get_child_tags(group, tags, &n, ORSA_FILTER_GROUPS) != 0)
        return {};
    return std::vector<u32>(tags, tags + n);
}

// Cached values only (no adapter command): the state discovery left.
void printProps(u32 group, int indent, std::initializer_list<const char *> names)
{
    // Properties missing from the group are skipped silently. A failed read still prints, because
    // v starts as "".
    for (const char *n : names) {
        u32 tag = 0;
        if (ORSA_get_node_tag(group, n, &tag, HM_KIND_PROPERTY) != 0)
            continue;
        char v[HM_VALUE_SIZE] = "";
        ORSA_get_property_val(group, tag, v, sizeof v);
        printf("%*s%s = %s\n", indent, "", n, v);
    }
}

// The host's form of a PCI address; the library shows each part in hex.
std::string pciAddress(u32 phba)
{
    u32 pci = child(phba, "PCI");
    char out[32];
    snprintf(out, sizeof out, "0000:%03lx:%02lx.%lx", strtoul(value(pci, "BusNumber").c_str(), nullptr, 16),
             strtoul(value(pci, "DeviceNumber").c_str(), nullptr, 16),
             strtoul(value(pci, "FunctionNumber").c_str(), nullptr, 16));
    return out;
}

// Which of the host's adapters a controller group stands for: the one on the
// bus of its functions.
const chardev::AdapterSpec *adapterOf(const chardev::HostSpec &spec, u32 controller)
{
    // rfind(prefix, 0) == 0 is a starts-with test. The first NIC or iSCSI function group decides
    // the result, and the returned pointer points into spec.adapters, so it lives as long as spec.
    for (u32 g : groups(controller)) {
        std::string name = label(g, HM_KIND_GROUP);
        if (name.rfind("NICPhysicalHBA", 0) != 0 && name.rfind("iSCSIPhysicalHBA", 0) != 0)
            continue;
        unsigned long bus = strtoul(value(child(g, "PCI"), "BusNumber").c_str(), nullptr, 16);
        for (const chardev::AdapterSpec &a : spec.adapters)
            if (a.bus == bus)
                return &a;
    }
    return nullptr;
}

// Its functions' addresses: 0000:003:00.0-3.
std::string functionsText(const chardev::AdapterSpec &a)
{
    // lo starts at 7 and hi at 0 so the first function sets both. For functions 0 and 1 on bus 7
    // this gives "...007:..0-1"; an adapter with no functions would print "7-0".
    unsigned lo = 7, hi = 0;
    for (const chardev::FunctionSpec &f : a.functions) {
        lo = std::min<unsigned>(lo, f.fn);
        hi = std::max<unsigned>(hi, f.fn);
    }
    char out[48];
    snprintf(out, sizeof out, "0000:%03x:%02x.%u-%u", a.bus, a.device, lo, hi);
    return out;
}

std::string generationText(const chardev::HostSpec &spec, u32 controller)
{
    // A null result means no function group's bus matched any adapter in the spec.
    const chardev::AdapterSpec *a = adapterOf(spec, controller);
    if (a == nullptr)
        return "an adapter of no known generation";
    return std::string("the ") + adapter::genName(a->gen) + " adapter, PCI " + functionsText(*a);
}

void printFunction(u32 phba, int indent, bool nic)
{
    printf("%*s%s\n", indent, "", label(phba, HM_KIND_GROUP).c_str());
    printf("%*sPCI %s  DeviceID %s\n", indent + 2, "", pciAddress(phba).c_str(),
           value(child(phba, "PCI"), "DeviceID").c_str());
    printProps(phba, indent + 2, {"PortNumber", "IfName", "IsVF", "FactoryDefaultMACAddress"});
    // iSCSI functions keep their factory MAC under Network/NICConfiguration rather than on the
    // function group itself.
    if (!nic) {
        u32 nicconf = child(child(phba, "Network"), "NICConfiguration");
        printProps(nicconf, indent + 2, {"FactoryDefaultMACAddress"});
    }
    int vfs = 0;
    // Adding the bool counts the NICLogicalHBA groups. Three such groups print
    // "NICLogicalHBA0..2".
    for (u32 g : groups(phba))
        vfs += label(g, HM_KIND_GROUP).rfind("NICLogicalHBA", 0) == 0;
    if (vfs > 0)
        printf("%*sNICLogicalHBA0..%d (virtual functions)\n", indent + 2, "", vfs - 1);
    // %.40s prints at most the first 40 characters of the VPD value.
    printf("%*sVPDData0 = %.40s...\n", indent + 2, "", value(child(phba, "VPD"), "VPDData0").c_str());
}

// Returns 0xFFFF when the group has no action of that name, which keeps that case apart from
// whatever ORSA_do_action itself returns.
u32 action(u32 group, const char *name, std::initializer_list<const char *> params)
{
    u32 tag = 0;
    if (ORSA_get_node_tag(group, name, &tag, HM_KIND_ACTION) != 0)
        return 0xFFFF;
    HmValueSlot slots[HM_MAX_PARAMS];
    // Every slot first gets ORSA_PARAM_NOT_GIVEN so that parameters the caller leaves out read as
    // not given. Calls here pass at most six parameters, in ConfigureCHAP.
    memset(slots, ORSA_PARAM_NOT_GIVEN, sizeof slots);
    size_t i = 0;
    for (const char *p : params)
        snprintf(slots[i++], sizeof slots[0], "%s", p);
    return ORSA_do_action(group, tag, slots, nullptr);
}

std::string lastStatus()
{
    u32 code = 0;
    char text[ORSA_STATUS_TEXT_SIZE] = "";
    ORSA_get_last_status(&code, text);
    // The code is followed by the quoted text only when the text is non-empty; code 0 with no text
    // gives just "0".
    return std::to_string(code) + (text[0] != '\0' ? std::string(" \"") + text + "\"" : "");
}

// A target served by tgtd in the test root (192.0.2.1:3260, two LUNs): the
// KS3's first iSCSI port gets an address, then a client adds the target,
// which ends with the adapter's persistent login, reads its session and
// LUNs, logs out and deletes it.
void iscsiTarget(u32 ks3)
{
    const char *iqn = "iqn.2026-01.emu.demo:disk";
    testroot::IscsiTarget tgt;
    std::string why;
    if (!tgt.start(&why)) {
        printf("\n(no iSCSI target: %s)\n", why.c_str());
        return;
    }
    int tid = tgt.addTarget(iqn);
    for (unsigned l = 1; l <= 2; l++) {
        testroot::IscsiTarget::LunSpec lun;
        // LUN 1 gets 2048 blocks and LUN 2 gets 4096, so the two disks can be told apart by size.
        lun.blocks = 2048 * l;
        lun.vendor = "KDEMO";
        lun.product = "DEMODISK" + std::to_string(l);
        tgt.addLun(tid, l, lun);
    }
    u32 phba = child(ks3, "iSCSIPhysicalHBA0");
    u32 lhba = child(phba, "LogicalHBA0");
    printf("\n=== an iSCSI target (tgtd at 192.0.2.1:3260, LUNs 1 and 2) seen from %s\n",
           label(phba, HM_KIND_GROUP).c_str());
    // A fresh port has no IPv4 address: a target added now would open no
    // session. A client gives it one through the tree, as here.
    u32 tcpip = child(child(phba, "Network"), "TCPIPConfiguration");
    u32 rc = action(tcpip, "ConfigureIPAddress", {"192.0.2.10", "255.255.255.0"});
    printf("the port's address: Network/TCPIPConfiguration ConfigureIPAddress 192.0.2.10 255.255.255.0 -> %u\n", rc);
    rc = action(lhba, "AddTarget", {iqn, "192.0.2.1"});
    printf("LogicalHBA0 AddTarget %s 192.0.2.1 -> %u (the adapter logs in at once)\n", iqn, rc);
    // The target just added is Target0. Refreshing the group reloads its cached values after the
    // login that AddTarget started.
    u32 target = child(lhba, "Target0");
    ORSA_refresh_group(target);
    printf("  Target0 %s, ETO %s, type %s\n", value(target, "TargetISCSIName").c_str(), value(target, "ETO").c_str(),
           value(target, "TargetType").c_str());
    for (u32 g : groups(target)) {
        std::string name = label(g, HM_KIND_GROUP);
        if (name.rfind("Session", 0) == 0) {
            printf("  %s: %s, ISID %s (qualifier %s), TSIH %s, persistent %s, boot %s\n", name.c_str(),
                   value(g, "SessionStatus").c_str(), value(g, "ISID").c_str(), value(g, "ISIDQualifier").c_str(),
                   value(g, "SessionTSIH").c_str(), value(g, "Persistent").c_str(), value(g, "iSCSIBoot").c_str());
            u32 c = child(g, "Connection0");
            printf("    Connection0: %s, from the port %s:%s to the target %s:%s\n", value(c, "Status").c_str(),
                   value(c, "SourceIPAddress").c_str(), value(c, "SourcePortNumber").c_str(),
                   value(c, "DestinationIPAddress").c_str(), value(c, "DestinationPortNumber").c_str());
        } else if (name.rfind("LUN", 0) == 0) {
            // LUNNumber is SAM's 8-byte LUN in hex; LUNType the INQUIRY
            // device type: 0x0 a disk, 0xc tgt's controller (LUN 0), which
            // holds no blocks, so its size reads fail.
            std::string type = value(g, "LUNType");
            // LUNType is matched as text, so only the exact strings "0x0" and "0xc" get a name;
            // any other value prints as "type <value>".
            std::string what = type == "0x0" ? "a disk" : type == "0xc" ? "the target's controller" : "type " + type;
            std::string size =
                type == "0xc" ? "no blocks" : value(g, "LUNSize") + " in blocks of " + value(g, "BlockSize") + " bytes";
            printf("  %s: LUN %s, %s, INQUIRY \"%s\" \"%s\", %s\n", name.c_str(), value(g, "LUNNumber").c_str(),
                   what.c_str(), trim(value(g, "DeviceVendorName")).c_str(),
                   trim(value(g, "DeviceModelNumber")).c_str(), size.c_str());
        }
    }
    // Deleting while a session is open is expected to be refused; the last status shows how the
    // refusal is reported. The delete that follows the Logout is the one meant to succeed.
    rc = action(lhba, "DeleteTarget", {"0"});
    printf("DeleteTarget 0 while its session is open -> %u (last status %s)\n", rc, lastStatus().c_str());
    rc = action(target, "Logout", {});
    printf("Logout -> %u; DeleteTarget 0 -> %u\n", rc, action(lhba, "DeleteTarget", {"0"}));

    // A target that demands CHAP: the adapter's login with no credentials is
    // refused; ConfigureCHAP on the target's login options gives it the
    // account, and the next Login works.
    const char *chap_iqn = "iqn.2026-01.emu.demo:chap";
    int chap_tid = tgt.addTarget(chap_iqn);
    tgt.addLun(chap_tid, 1);
    tgt.addAccount("demo-user", "demo-secret-12");
    tgt.bindAccount(chap_tid, "demo-user");
    printf("\n=== a target that demands CHAP (account demo-user)\n");
    rc = action(lhba, "AddTarget", {chap_iqn, "192.0.2.1"});
    // The earlier Target0 was deleted, so the CHAP target now takes index 0, and its tag must be
    // looked up again.
    target = child(lhba, "Target0");
    printf("AddTarget %s -> %u; sessions: %s\n", chap_iqn, rc,
           child(target, "Session0") != 0xFFFFFFFFu ? "one" : "none (the adapter's login was refused)");
    u32 auth = child(child(target, "TargetLoginOptions"), "Authentication");
    // Parameters in order: method, two empty fields, CHAP name, secret, and "Required".
    rc = action(auth, "ConfigureCHAP", {"One-Way CHAP", "", "", "demo-user", "demo-secret-1", "Required"});
    printf("ConfigureCHAP with a 13-character secret the target does not know -> %u; Login -> ", rc);
    // Login with a CHAP secret that is one character short of the account's "demo-secret-12"; the
    // printed last status shows how the refused login is reported.
    rc = action(target, "Login", {});
    printf("%u (last status %s)\n", rc, lastStatus().c_str());
    // The same secret, now in its 0x-prefixed hex form; the printout then reads back the method,
    // CHAP name and CHAPParam that the Authentication group keeps.
    rc = action(auth, "ConfigureCHAP",
                {"One-Way CHAP", "", "", "demo-user", "0x64656d6f2d7365637265742d3132", "Required"});
    printf("ConfigureCHAP with the secret as hex bytes (0x64656d6f...) -> %u; %s %s, %s\n", rc,
           value(auth, "AuthenticationMethod").c_str(), value(auth, "TargetCHAPName").c_str(),
           value(auth, "CHAPParam").c_str());
    rc = action(target, "Login", {});
    // Session0 and its connection exist only after the successful Login, so they are looked up
    // here and not earlier.
    u32 conn = child(child(target, "Session0"), "Connection0");
    printf("Login -> %u: Session0 %s, negotiated %s\n", rc, value(child(target, "Session0"), "SessionStatus").c_str(),
           value(child(conn, "ConnectionNegotiatedLoginOptions"), "AuthenticationMethod").c_str());
    rc = action(target, "Logout", {});
    printf("Logout -> %u; DeleteTarget 0 -> %u\n", rc, action(lhba, "DeleteTarget", {"0"}));

    // SendTargets discovery: the daemon's portal as a send-target portal;
    // the adapter asks it for its targets, which become Target groups.
    printf("\n=== SendTargets discovery through 192.0.2.1:3260\n");
    u32 enabled = 0;
    char on[HM_VALUE_SIZE] = "True";
    // Discovery runs on a logical HBA whose Enabled property reads True. The write is skipped if
    // the property is absent.
    if (ORSA_get_node_tag(lhba, "Enabled", &enabled, HM_KIND_PROPERTY) == 0)
        ORSA_set_property_val(lhba, enabled, on, sizeof on);
    u32 discovery = child(lhba, "Discovery");
    rc = action(discovery, "AddSendTargetPortal", {"192.0.2.1", "3260"});
    u32 stp = child(discovery, "SendTargetPortal0");
    printf("AddSendTargetPortal 192.0.2.1 3260 -> %u: SendTargetPortal0 %s:%s\n", rc, value(stp, "IPAddress").c_str(),
           value(stp, "PortNumber").c_str());
    rc = action(stp, "DiscoverTargets", {});
    printf("DiscoverTargets -> %u (last status %s)\n", rc, lastStatus().c_str());
    for (u32 g : groups(lhba)) {
        std::string name = label(g, HM_KIND_GROUP);
        // TargetLoginOptions also starts with "Target" but is not a target, so it is excluded
        // explicitly.
        if (name.rfind("Target", 0) != 0 || name.rfind("TargetLoginOptions", 0) == 0)
            continue;
        u32 p = child(g, "TargetPortal0");
        printf("  %s: %s, %s, portal %s:%s (group tag %s)\n", name.c_str(), value(g, "TargetISCSIName").c_str(),
               value(g, "TargetType").c_str(), value(p, "TargetIPAddress").c_str(),
               value(p, "TargetPortNumber").c_str(), value(p, "PortalGroupTag").c_str());
    }
    // Stops the tgtd instance started at the top of this function.
    tgt.stop();
}

} // namespace

int main()
{
    const chardev::HostSpec spec = demoHost();
    chardev::EmulatedHost host(spec);
    // This fails outside the throw-away test root, and the program exits with 2, which keeps it
    // apart from an ORSA_init failure (1).
    if (!host.writeHostFiles()) {
        fprintf(stderr, "drelmo_demo: run me inside platform/testroot/run-in-testroot\n");
        return 2;
    }
    // The emulated devices must be installed before ORSA_init so that discovery finds them. They
    // are removed only after ORSA_exit at the end.
    chardev::install(&host);

    printf("=== libdrelmo: ORSA_init discovers the adapters of the emulated host:\n");
    for (const chardev::AdapterSpec &a : spec.adapters)
        printf("    a %s adapter, PCI %s, serial %s\n", adapter::genName(a.gen), functionsText(a).c_str(),
               a.serial.c_str());
    u32 rc = ORSA_init();
    u32 code = 0;
    char text[ORSA_STATUS_TEXT_SIZE] = "";
    ORSA_get_last_status(&code, text);
    printf("ORSA_init -> %u (last status %u)\n\n", rc, code);
    if (rc != 0)
        return 1;

    printf("=== the tree discovery built (every controller group is a Kalderstone<N>, whatever its generation)\n");
    printf("ROOT\n");
    // Tag 0 addresses ROOT itself.
    printProps(0, 2, {"ORSAServiceVersion", "ORSAHierarchyVersion", "ORSADebugLevel"});
    std::vector<u32> controllers;
    for (u32 g : groups(0)) {
        std::string name = label(g, HM_KIND_GROUP);
        if (name.rfind("Kalderstone", 0) != 0)
            continue;
        controllers.push_back(g);
        printf("  %s: %s\n", name.c_str(), generationText(spec, g).c_str());
        printProps(g, 4,
                   {"Manufacturer", "ModelNumber", "SerialNumber", "ActiveFirmwareVersion", "BIOSVersion",
                    "FirmwareStatus", "Capabilities", "UEFINICVersion", "PHYFirmwareVersion", "IPLFileName"});
        printProps(child(g, "OEM"), 4, {"TalvorSerialNumber", "OEMSerialNumber"});
        for (u32 f : groups(g)) {
            std::string fn = label(f, HM_KIND_GROUP);
            if (fn.rfind("iSCSIPhysicalHBA", 0) == 0)
                printFunction(f, 4, false);
            else if (fn.rfind("NICPhysicalHBA", 0) == 0)
                printFunction(f, 4, true);
        }
        // The trace data: a module count, and under each module group one group per mode with its
        // level and port mask.
        u32 xd = child(g, "ExtFATData");
        printf("    ExtFATData: %s modules, modes %s, %s logging\n", value(xd, "NumberOfModules").c_str(),
               value(xd, "SupportedModes").c_str(), value(xd, "LoggingType").c_str());
        for (u32 m : groups(xd)) {
            printf("      %s %s (id %s):", label(m, HM_KIND_GROUP).c_str(), value(m, "ModuleString").c_str(),
                   value(m, "ModuleId").c_str());
            for (u32 mode : groups(m))
                printf("  %s level %s ports %s", value(mode, "Mode").c_str(), value(mode, "TraceLevel").c_str(),
                       value(mode, "PortMask").c_str());
            printf("\n");
        }
    }

    printf("\n=== a client's reads (each one asks the adapter)\n");
    // An empty first column means the property is read on the controller group itself; otherwise
    // it is read on the named child group.
    const char *reads[][2] = {
        {"", "FirmwareVersionOnFlash"},
        {"", "KalderstoneOnDieTemperature"},
        {"", "OneView"},
        {"", "FFVName"},
        {"", "ControllerStatus"},
        {"ProfileManagement", "RebootRequired"},
        {"FATData", "FATDataValid"},
    };
    for (u32 ks : controllers) {
        printf("%s (%s)\n", label(ks, HM_KIND_GROUP).c_str(), generationText(spec, ks).c_str());
        for (const auto &r : reads) {
            u32 g = r[0][0] != '\0' ? child(ks, r[0]) : ks;
            printf("  %-30s %s\n", r[1], value(g, r[1]).c_str());
        }
        u32 nic0 = child(ks, "NICPhysicalHBA0");
        u32 boot = child(nic0, "NetworkBootConfiguration");
        printf("  %-30s %s / %s (available %s)\n", "NetworkBoot", value(boot, "NetworkBootMethod").c_str(),
               value(boot, "NetworkBootState").c_str(), value(boot, "AvailableNetworkBootMethods").c_str());
    }

    // A setting written back to the adapter and read again.
    u32 veskarn = controllers.size() > 1 ? controllers[1] : 0;
    u32 ffv = 0;
    if (ORSA_get_node_tag(veskarn, "FFVName", &ffv, HM_KIND_PROPERTY) == 0) {
        char name[HM_VALUE_SIZE] = "DemoRack7";
        // The whole buffer is passed, so the value travels as a full HM_VALUE_SIZE field.
        rc = ORSA_set_property_val(veskarn, ffv, name, sizeof name);
        printf("\nset %s (%s) FFVName = DemoRack7 -> %u; reads back %s\n", label(veskarn, HM_KIND_GROUP).c_str(),
               generationText(spec, veskarn).c_str(), rc, value(veskarn, "FFVName").c_str());
    }

    // The first controller is handed over as the KS3 whose iSCSIPhysicalHBA0 the iSCSI part uses.
    if (!controllers.empty())
        iscsiTarget(controllers[0]);

    ORSA_exit();
    chardev::install(nullptr);
    return 0;
}
