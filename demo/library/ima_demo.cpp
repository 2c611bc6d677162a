// The host's iSCSI management framework over libdrelmo: the framework
// stand-in (platform/imahost) loads libdrelmo.so as its IMA plugin, lists the
// physical HBAs, their network ports and node, and changes the node's alias
// and the portal's address the way the framework does. Then the host's road
// to a real target (tgtd, started in the test root): a discovery address
// and the targets it finds, a static discovery target, its session,
// connection and LUs, the session removed and added again, the static target
// removed.
//
// Run it over the emulated host, in the test root (the target daemon runs there):
//   scripts/emulated-host --state build/i386/ima-demo-state --fresh build/i386/demo/library/ima_demo
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "imahost.h"
#include "iscsi_target.h"

namespace {

using imahost::Oid;
using imahost::Record;
using imahost::u32;

const char *status_text(u32 st)
{
    switch (st) {
    case 0:
        return "ok";
    case 0x80000001:
        return "not supported";
    case 0xC0000000:
        return "invalid parameter";
    case 0xC0000003:
        return "object not found";
    default:
        return "failed";
    }
}

u32 seq(const Oid &o)
{
    return (u32)o.sequence;
}

/* The logical HBA below a physical HBA switched on through the tree, as an
 * administrator does. */
void enable_lhba(imahost::Host &host, u32 phba)
{
    u32 lhba = 0, prop = 0;
    char value[256] = "True";
    if (host.call("ORSA_get_node_tag", phba, "LogicalHBA0", &lhba, (u32)1) == 0 &&
        host.call("ORSA_get_node_tag", lhba, "Enabled", &prop, (u32)2) == 0)
        host.call("ORSA_set_property_val", lhba, prop, value, (u32)sizeof value);
}

/* The host's road to a real target through the plugin. */
void target_road(imahost::Host &host, const Oid &phba, const std::vector<Oid> &portals)
{
    printf("\n-- a real target through the plugin --\n");
    fflush(stdout); /* the target daemon is started by a fork */
    testroot::IscsiTarget tgt;
    std::string why;
    if (portals.empty() || !tgt.start(&why)) {
        printf("no target daemon (%s): run me inside the test root (scripts/emulated-host)\n", why.c_str());
        return;
    }
    const std::string iqn = "iqn.2026-01.emu.demo:ima-disk";
    int tid = tgt.addTarget(iqn);
    tgt.addLun(tid, 1);
    imahost::IpAddress address{1, {192, 0, 2, 20}};
    host.call("IMA_SetNetworkPortalIpAddress", portals[0], &address);
    /* The logical HBA is not listed while its Enabled reads "False": the
     * host reaches it through the physical and logical network ports. */
    std::vector<Oid> pnps;
    u32 r = host.list("IMA_GetPnpOidList", &pnps, phba);
    if (pnps.empty()) {
        printf("IMA_GetPnpOidList: %s, no port\n", status_text(r));
        return;
    }
    const Oid lnp = host.oid(7, seq(phba));

    /* A discovery address: SendTargets discovery against the daemon, on a
     * logical HBA the administrator switched on (its Enabled property). */
    const std::string other = "iqn.2026-01.emu.demo:ima-found";
    tgt.addLun(tgt.addTarget(other), 1);
    enable_lhba(host, seq(phba));
    imahost::TargetAddress da{};
    da.id.ip.ipv4 = 1;
    const imahost::u8 daemon[4] = {192, 0, 2, 1};
    memcpy(da.id.ip.bytes, daemon, 4);
    Oid did{};
    r = host.call("IMA_AddDiscoveryAddress", pnps[0], da, &did);
    std::vector<Oid> found;
    host.list("IMA_GetTargetOidList", &found, lnp);
    printf("IMA_AddDiscoveryAddress(192.0.2.1, port 0): %s, %zu target(s) discovered\n", status_text(r), found.size());
    for (const Oid &t : found) {
        Record<1964> tp;
        host.call("IMA_GetTargetProperties", t, tp.data());
        printf("  target \"%s\"\n", tp.wide(32, 224).c_str());
    }
    r = host.call("IMA_RemoveDiscoveryAddress", did);
    printf("IMA_RemoveDiscoveryAddress: %s (the targets it found stay)\n", status_text(r));
    /* The host takes the targets away again; the disk comes back below as a
     * static discovery target. */
    for (const Oid &t : found)
        host.call("IMA_RemoveStaticDiscoveryTarget", t);
    host.list("IMA_GetTargetOidList", &found, lnp);
    printf("IMA_RemoveStaticDiscoveryTarget of each: %zu target(s) left\n", found.size());

    imahost::StaticTarget st{};
    std::vector<u32> name = imahost::widen(iqn);
    memcpy(st.name, name.data(), name.size() * 4);
    st.address.id.ip.ipv4 = 1;
    const imahost::u8 ip[4] = {192, 0, 2, 1};
    memcpy(st.address.id.ip.bytes, ip, 4);
    st.address.port = 0; /* 3260 */
    Oid sid{};
    r = host.call("IMA_AddStaticDiscoveryTarget", pnps[0], st, &sid);
    printf("IMA_AddStaticDiscoveryTarget(%s, 192.0.2.1, port 0): %s\n", iqn.c_str(), status_text(r));
    Record<1968> sp;
    if (host.call("IMA_GetStaticDiscoveryTargetProperties", sid, sp.data()) == 0)
        printf("  static target \"%s\" at %u.%u.%u.%u:%u, portal group %u\n", sp.wide(32, 224).c_str(), sp.data()[936],
               sp.data()[937], sp.data()[938], sp.data()[939], sp.u16at(1956), sp.u16at(1964));

    std::vector<Oid> targets, sessions, connections, lus;
    host.list("IMA_GetTargetOidList", &targets, lnp);
    printf("IMA_GetTargetOidList: %zu target(s)\n", targets.size());
    if (targets.empty())
        return;
    r = host.call("IMA_VMW_AddSession", targets[0]);
    printf("IMA_VMW_AddSession(target): %s\n", status_text(r));
    host.list("IMA_GetSessionOidList", &sessions, targets[0]);
    printf("IMA_GetSessionOidList: %zu open session(s)\n", sessions.size());
    for (const Oid &s : sessions) {
        Record<92> p;
        host.call("IMA_GetSessionProperties", s, p.data());
        printf("  session %u: ISID %02x%02x%02x%02x%02x%02x, TSIH %u, MaxBurstLength %u, target id %u\n", seq(s),
               p.data()[68], p.data()[69], p.data()[70], p.data()[71], p.data()[72], p.data()[73], p.u16at(90),
               p.u32at(76), seq(p.oidat(16)));
        host.list("IMA_GetConnectionOidList", &connections, s);
        for (const Oid &c : connections) {
            Record<76> cs;
            host.call("IMA_VMW_GetConnectionStatus", c, cs.data());
            // The plugin answers state 4 for a logged-in connection, and
            // the same for a closed one: it tells nothing more.
            printf("  connection %u: from the port's address %u.%u.%u.%u to the target's %u.%u.%u.%u (state %u, "
                   "logged in)\n",
                   seq(c), cs.data()[56], cs.data()[57], cs.data()[58], cs.data()[59], cs.data()[8], cs.data()[9],
                   cs.data()[10], cs.data()[11], cs.u32at(72));
        }
    }
    if (!sessions.empty()) {
        r = host.call("IMA_VMW_RemoveSession", sessions[0]);
        host.list("IMA_GetSessionOidList", &sessions, targets[0]);
        printf("IMA_VMW_RemoveSession: %s, %zu open session(s) left\n", status_text(r), sessions.size());
    }
    /* A login through the tree reads the target's LUNs (the adapter's
     * persistent login that added the target did not). */
    r = host.call("IMA_VMW_AddSession", targets[0]);
    host.list("IMA_GetSessionOidList", &sessions, targets[0]);
    printf("IMA_VMW_AddSession(target): %s, %zu open session(s)\n", status_text(r), sessions.size());
    host.list("IMA_GetLuOidList", &lus, targets[0]);
    printf("IMA_GetLuOidList: %zu LU(s) (LUN 0 is tgt's controller, LUN 1 the disk; SAM's 8 bytes)\n", lus.size());
    for (const Oid &lu : lus) {
        Record<476> p;
        host.call("IMA_GetLuProperties", lu, p.data());
        printf("  LU %u: LUN %02x%02x%02x%02x%02x%02x%02x%02x\n", seq(lu), p.data()[16], p.data()[17], p.data()[18],
               p.data()[19], p.data()[20], p.data()[21], p.data()[22], p.data()[23]);
    }
    r = host.call("IMA_RemoveStaticDiscoveryTarget", sid);
    host.list("IMA_GetTargetOidList", &targets, lnp);
    printf("IMA_RemoveStaticDiscoveryTarget: %s, %zu target(s) left\n", status_text(r), targets.size());
    tgt.stop();
}

} // namespace

int main()
{
    imahost::Host host;
    std::string why;
    if (!host.load("libdrelmo.so", &why)) {
        fprintf(stderr, "ima_demo: %s\n", why.c_str());
        return 1;
    }
    host.init(0x1234);
    std::vector<Oid> phbas;
    u32 st = host.list("IMA_GetPhbaOidList", &phbas);
    printf("IMA_GetPhbaOidList: %s, %zu physical HBA(s)\n", status_text(st), phbas.size());
    for (const Oid &phba : phbas) {
        Record<imahost::kPhbaProperties> p;
        host.call("IMA_GetPhbaProperties", phba, p.data());
        printf("\nPHBA (object id %u): %s %s, serial %s, firmware %s, iSCSI driver module %s\n",
               (unsigned)phba.sequence, p.wide(0, 64).c_str(), p.wide(256, 256).c_str(), p.wide(2304, 64).c_str(),
               p.wide(4608, 256).c_str(), p.wide(6656, 256).c_str());
        Record<imahost::kNodeProperties> node;
        if (host.call("IMA_VMW_GetNodeProperties", phba, node.data()) == 0)
            printf("  its iSCSI node: name %s, alias \"%s\"\n", node.wide(12, 224).c_str(),
                   node.wide(912, 256).c_str());
        std::vector<Oid> pnps, portals;
        host.list("IMA_GetPnpOidList", &pnps, phba);
        for (const Oid &pnp : pnps) {
            Record<imahost::kPnpProperties> r;
            host.call("IMA_GetPnpProperties", pnp, r.data());
            const imahost::u8 *m = r.data() + 16;
            printf("  port %02x-%02x-%02x-%02x-%02x-%02x, %u Mb/s of %u, frames up to %u\n", m[0], m[1], m[2], m[3],
                   m[4], m[5], r.u32at(32), r.u32at(28), r.u32at(36));
        }
        host.list("IMA_VMW_GetNetworkPortalOidList", &portals, host.oid(7, (u32)phba.sequence));
        for (const Oid &portal : portals) {
            Record<imahost::kPortalProperties> r;
            host.call("IMA_GetNetworkPortalProperties", portal, r.data());
            printf("  network portal %u.%u.%u.%u%s\n", r.data()[4], r.data()[5], r.data()[6], r.data()[7],
                   r.data()[4] == 0 ? " (no address configured yet)" : "");
        }
    }
    if (phbas.empty())
        return 0;

    std::vector<u32> alias = imahost::widen("demo host");
    st = host.call("IMA_VMW_SetNodeAlias", phbas[0], alias.data());
    printf("\nIMA_VMW_SetNodeAlias(\"demo host\"): %s\n", status_text(st));
    std::vector<Oid> portals;
    host.list("IMA_VMW_GetNetworkPortalOidList", &portals, host.oid(7, (u32)phbas[0].sequence));
    imahost::IpAddress address{1, {192, 168, 50, 10}};
    if (!portals.empty()) {
        st = host.call("IMA_SetNetworkPortalIpAddress", portals[0], &address);
        printf("IMA_SetNetworkPortalIpAddress(192.168.50.10): %s\n", status_text(st));
        Record<imahost::kIpProperties> ip;
        host.call("IMA_VMW_GetIpProperties", phbas[0], ip.data());
        printf("  the port's IP properties now: subnet mask %u.%u.%u.%u%s, DHCP %s\n", ip.data()[20], ip.data()[21],
               ip.data()[22], ip.data()[23], ip.u32at(12) != 0 ? "" : " (not valid)", ip.u32at(4) != 0 ? "on" : "off");
    }
    Record<imahost::kNodeProperties> node;
    host.call("IMA_VMW_GetNodeProperties", phbas[0], node.data());
    printf("  node alias now \"%s\"\n", node.wide(912, 256).c_str());
    target_road(host, phbas[0], portals);
    return 0;
}
