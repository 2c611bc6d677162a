/* The first ORSA_init (discovery of every adapter) and the last ORSA_exit,
 * and one client read of a property whose handler asks the adapter through
 * the NIC device, over emulated hosts of 1, 2, 4, 8 and 16 KS3 adapters, each
 * with two NIC and two iSCSI functions. The NIC driver's chip block names at
 * most eight adapters: from the ninth on only the iSCSI functions are found.
 *
 * Start-up should cost the same per adapter whatever their number; the read
 * should grow no faster than the hierarchy refresh every NIC request runs
 * (one chip query and one read of the host's configuration file).
 *
 * With iSCSI state (targets, persistent logins with their sessions,
 * send-target portals) start-up restores every logical HBA: IscsiStartup
 * gives the time per target and per adapter side by side.
 *
 * The library writes the host's files (/etc/vmware, /scratch): the program
 * runs itself in the throw-away test root. */
#include "../guest/bench_passes.h"
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "backend/orsa_gateway.h"
#include "emulated_host.h"
#include "iscsi/fw_iscsi.h"
#include "iscsi/iscsi_persist.h"
#include "iscsi/iscsi_util.h"
#include "schema/bootstrap.h"
#include "fw_profile.h"
#include "tree/hm_lookup.h"
#include "testroot.h"
#include "tree/hm_engine.h"
#include "tree/orsa_api.h"

namespace {

chardev::HostSpec hostOf(int adapters)
{
    chardev::HostSpec spec;
    for (int a = 0; a < adapters; ++a) {
        chardev::AdapterSpec s;
        s.gen = adapter::Gen::KS3;
        s.bus = (uint8_t)(3 + a);
        char serial[32];
        snprintf(serial, sizeof serial, "KS3BENCH%04d", a);
        s.serial = serial;
        for (uint8_t fn = 0; fn < 4; ++fn) {
            chardev::FunctionSpec f;
            f.fn = fn;
            if (fn < 2) {
                f.proto = chardev::Proto::Nic;
                f.ifname = "vmnic" + std::to_string(2 * a + fn);
            } else {
                f.proto = chardev::Proto::Iscsi;
                f.vmhba = "vmhba" + std::to_string(33 + 2 * a + fn - 2);
                f.iscsi_device = 2 * a + fn - 2;
            }
            s.functions.push_back(f);
        }
        spec.adapters.push_back(s);
    }
    return spec;
}

struct Host {
    std::unique_ptr<chardev::EmulatedHost> host;
    explicit Host(int adapters) : Host(hostOf(adapters)) {}
    explicit Host(const chardev::HostSpec &spec) : host(std::make_unique<chardev::EmulatedHost>(spec))
    {
        if (!host->writeHostFiles()) {
            fprintf(stderr, "bench_library_startup: the host's files could not be written\n");
            exit(1);
        }
        chardev::install(host.get());
    }
    ~Host() { chardev::install(nullptr); }
};

void StartupPerAdapterCount(benchmark::State &state)
{
    Host h((int)state.range(0));
    for (auto _ : state) {
        for (int p = 0; p < bench_passes(); p++) {
            if (ORSA_init() != 0) {
                state.SkipWithError("ORSA_init failed");
                return;
            }
            // Every adapter found (a walk of a few nodes beside a start-up;
            // in the first pass, so that the passes' difference is the
            // start-up alone: bench_passes.h).
            const int found = p == 0 ? (int)iscsi::count_instances(&ROOT, "Kalderstone") : (int)state.range(0);
            ORSA_exit();
            if (found != state.range(0)) {
                state.SkipWithError("adapters missing");
                return;
            }
        }
    }
    state.counters["adapters"] = (double)state.range(0);
    state.counters["per_adapter"] = benchmark::Counter(
        (double)state.range(0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/* ControllerStatus of a KS3 is read from the adapter through the NIC device. */
void NicRoutedRead(benchmark::State &state)
{
    Host h((int)state.range(0));
    if (ORSA_init() != 0) {
        state.SkipWithError("ORSA_init failed");
        return;
    }
    u32 ks = 0, prop = 0;
    char value[HM_VALUE_SIZE];
    if (ORSA_get_node_tag(0, "Kalderstone0", &ks, HM_KIND_GROUP) != 0 ||
        ORSA_get_node_tag(ks, "ControllerStatus", &prop, HM_KIND_PROPERTY) != 0) {
        state.SkipWithError("no ControllerStatus");
        ORSA_exit();
        return;
    }
    for (auto _ : state) {
        for (int p = 0; p < bench_passes(); p++) {
            // A working adapter: "Alive" (a compare beside a device request,
            // in the first pass: bench_passes.h).
            if (ORSA_get_property_val(ks, prop, value, sizeof value) != 0 || (p == 0 && strcmp(value, "Alive") != 0)) {
                state.SkipWithError("read failed or a wrong status");
                ORSA_exit();
                return;
            }
        }
    }
    state.counters["adapters"] = (double)state.range(0);
    ORSA_exit();
}

/* What every NIC request must do first: reopen the NIC device, ask for its
 * functions and read their names from the host's configuration file. The
 * read above should grow no faster than this. */
void NicRefresh(benchmark::State &state)
{
    Host h((int)state.range(0));
    if (ORSA_init() != 0) {
        state.SkipWithError("ORSA_init failed");
        return;
    }
    // The refresh answers 0 when it finds as many NIC functions as the
    // discovery did: two per adapter, of the first eight.
    if (orsa_glob.nic_valid_hba != 2u * (u32)std::min<int64_t>(state.range(0), 8)) {
        state.SkipWithError("NIC functions missing");
        ORSA_exit();
        return;
    }
    for (auto _ : state) {
        for (int p = 0; p < bench_passes(); p++) {
            if (refresh_orsa_hierarchy() != 0) {
                state.SkipWithError("refresh failed");
                ORSA_exit();
                return;
            }
            os_put_nic_port_instances(orsa_glob.nic_port_instances, ORSA_MAX_FUNCTIONS);
        }
    }
    state.counters["adapters"] = (double)state.range(0);
    ORSA_exit();
}

/* Start-up with iSCSI state, on Veskarn adapters with two iSCSI functions:
 * `targets` targets per adapter, split over the two logical HBAs, each with
 * a savetgt.txt line and its portal; half of them persistent (a firmware
 * entry, the line of the persistent login and a scripted session with one
 * LUN: no real login, so the figure is the library's); a send-target portal
 * per 16 targets. */
chardev::HostSpec iscsiHostOf(int adapters)
{
    chardev::HostSpec spec;
    for (int a = 0; a < adapters; ++a) {
        chardev::AdapterSpec s;
        s.gen = adapter::Gen::Veskarn;
        s.bus = (uint8_t)(3 + a);
        char serial[32];
        snprintf(serial, sizeof serial, "VSKBENCH%04d", a);
        s.serial = serial;
        chardev::FunctionSpec nic;
        nic.fn = 0;
        nic.ifname = "vmnic" + std::to_string(a);
        s.functions.push_back(nic);
        for (uint8_t fn = 1; fn <= 2; ++fn) {
            chardev::FunctionSpec f;
            f.fn = fn;
            f.proto = chardev::Proto::Iscsi;
            f.vmhba = "vmhba" + std::to_string(33 + 2 * a + fn - 1);
            f.iscsi_device = 2 * a + fn - 1;
            s.functions.push_back(f);
        }
        spec.adapters.push_back(s);
    }
    return spec;
}

struct IscsiHost : Host {
    IscsiHost(int adapters, int targets) : Host(iscsiHostOf(adapters))
    {
        // The first start learns where each port sits in the tree (the
        // lines' keys) and writes the signature the later starts find.
        if (ORSA_init() != 0) {
            fprintf(stderr, "bench_library_startup: ORSA_init failed\n");
            exit(1);
        }
        std::string tgt, stp;
        int a = 0;
        for (HmNode *ks = get_first_instance(&ROOT, "Kalderstone"); ks != nullptr; ks = hm_next_instance(ks), ++a) {
            unsigned fn = 1;
            for (HmNode *phba = get_first_instance(ks, "iSCSIPhysicalHBA"); phba != nullptr;
                 phba = hm_next_instance(phba), ++fn) {
                HmNode *lhba = get_first_instance(phba, "LogicalHBA");
                char key[3][ORSA_FILE_FIELD_SIZE];
                if (lhba == nullptr || orsa_location_key(lhba, key) != 0) {
                    fprintf(stderr, "bench_library_startup: no logical HBA\n");
                    exit(1);
                }
                const std::string k = std::string(key[0]) + "," + key[1] + "," + key[2];
                fill(host->engine((size_t)a), fn, a, k, targets / 2, &tgt, &stp);
            }
        }
        ORSA_exit();
        write(ORSA_SAVETGT_FILE, tgt);
        write(ORSA_SAVESTP_FILE, stp);
    }
    static void write(const char *path, const std::string &text)
    {
        FILE *f = fopen(path, "w");
        if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size()) {
            fprintf(stderr, "bench_library_startup: cannot write %s\n", path);
            exit(1);
        }
        fclose(f);
    }
    static void fill(adapter::Engine &fw, unsigned fn, int a, const std::string &key, int n, std::string *tgt,
                     std::string *stp)
    {
        adapter::IscsiPortal portal;
        portal.address = {192, 0, 2, 1};
        for (int t = 0; t < n; ++t) {
            char name[96];
            snprintf(name, sizeof name, "iqn.2026-01.emu.bench:a%d-f%u-t%d", a, fn, t);
            const std::string options = ",Yes,Yes,None,None,None,,,,,Static,Prohibited,Prohibited,Prohibited,";
            *tgt += key + "," + name + ",192.0.2.1,3260,,iqn.init" + options + (t % 2 == 0 ? "True" : "False") + "\n";
            if (t % 2 == 0) {
                std::vector<uint8_t> record = adapter::iscsiLoginRecord(name, portal, 1, "iqn.init");
                fw.profiles().iscsi.fns[fn].entries.push_back({record, 0});
                adapter::ScriptedLun lun;
                lun.lun = 0;
                if (adapter::addScriptedSession(fw, fn, record, {lun}) == 0) {
                    fprintf(stderr, "bench_library_startup: no room for a session\n");
                    exit(1);
                }
                *tgt += key + "," + name + ",192.0.2.1,3260,1,iqn.init" + options + "True\n";
            }
            if (t % 16 == 0)
                *stp += key + ",192.0.2." + std::to_string(100 + t / 16) +
                        ",3260,02:1c:4e:00:00:01,Yes,Yes,None,None,None,,,,,Prohibited,Prohibited,Prohibited\n";
        }
    }
};

/* The targets below every logical HBA of the tree, and their sessions. */
int restoredTargets(int *sessions)
{
    int targets = 0;
    *sessions = 0;
    for (HmNode *ks = get_first_instance(&ROOT, "Kalderstone"); ks != nullptr; ks = hm_next_instance(ks))
        for (HmNode *phba = get_first_instance(ks, "iSCSIPhysicalHBA"); phba != nullptr; phba = hm_next_instance(phba))
            for (HmNode *lhba = get_first_instance(phba, "LogicalHBA"); lhba != nullptr; lhba = hm_next_instance(lhba))
                for (HmNode *t = get_first_instance(lhba, "Target"); t != nullptr; t = hm_next_instance(t)) {
                    targets++;
                    *sessions += (int)iscsi::count_instances(t, "Session");
                }
    return targets;
}

/* ORSA_init + ORSA_exit with range(0) targets on each of range(1) adapters. */
void IscsiStartup(benchmark::State &state)
{
    const int targets = (int)state.range(0), adapters = (int)state.range(1);
    IscsiHost h(adapters, targets);
    for (auto _ : state) {
        for (int p = 0; p < bench_passes(); p++) {
            if (ORSA_init() != 0) {
                state.SkipWithError("ORSA_init failed");
                return;
            }
            // Every target restored, and the session of every persistent
            // one (a walk of the targets beside their start-up, in the first
            // pass: bench_passes.h).
            int restored = targets * adapters, sessions = targets * adapters / 2;
            if (p == 0)
                restored = restoredTargets(&sessions);
            ORSA_exit();
            if (restored != targets * adapters || sessions != targets * adapters / 2) {
                state.SkipWithError("targets or sessions not restored");
                return;
            }
        }
    }
    state.counters["targets"] = (double)targets;
    state.counters["adapters"] = (double)adapters;
    state.counters["per_target"] = benchmark::Counter(
        (double)(targets * adapters), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["per_adapter"] = benchmark::Counter((double)adapters, benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
}

BENCHMARK(IscsiStartup)
    ->Args({16, 1})
    ->Args({64, 1})
    ->Args({256, 1})
    ->Args({64, 4})
    ->Args({64, 8})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(StartupPerAdapterCount)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(NicRoutedRead)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(NicRefresh)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Once more, inside the throw-away root.
    testroot::enterOrExit(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
