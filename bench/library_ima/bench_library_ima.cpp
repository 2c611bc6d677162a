/* The host's listing of one logical HBA through the plugin, as the
 * framework stand-in calls it: the target list and every target's record,
 * the static-discovery-target list and every portal's record, the session
 * list and every session's record. At 16 and at 256 targets of 4 portals
 * each, side by side in one run; each run reports `us_per_object` (time per
 * listed object, lists included) and the 256 run `vs16`, its per-object
 * cost over the 16 run's (goal: at most 1.5).
 *
 * Sessions are scripted in the emulated firmware (no target behind them),
 * one per target on its first portal, up to the firmware's 64 sessions of a
 * function: all 16 targets have one, 64 of the 256.
 *
 * The program runs itself in the throw-away test root. */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "emulated_host.h"
#include "imahost.h"
#include "iscsi/fw_iscsi.h"
#include "iscsi/fw_iscsi_net.h"
#include "iscsi/iscsi_targets.h"
#include "schema/bootstrap.h"
#include "schema/builders.h"
#include "tree/hm_engine.h"
#include "tree/orsa_api.h"

namespace {

constexpr u32 kOwner = 0x51;
constexpr int kPortals = 4;

struct World {
  chardev::EmulatedHost* host = nullptr;
  imahost::Host ima;
  HmNode* lhba = nullptr;
  int targets = 0;
  bool ok = false;
};

std::string iqn(int i) { return "iqn.2026-01.emu.bench:ima" + std::to_string(i); }

HmNode* group(HmNode* parent, const char* name) {
  return parent != nullptr ? internal_get_node(parent, name, HM_KIND_GROUP) : nullptr;
}

/* The emulated host, the plugin opened through the stand-in, then one
 * session scripted per target (up to 64). The sessions come after the
 * plugin's start-up: start-up restores the target of every session it finds,
 * on the adapter's portal, and the targets here are the benchmark's own,
 * each with its portals, as many as the case asks for. */
World& world() {
  static World* w = [] {
    auto* x = new World;
    if (system("rm -rf /scratch/ferrosul/orsa/*.txt; mkdir -p /scratch/ferrosul/orsa") != 0) return x;
    chardev::HostSpec spec = chardev::defaultHost();
    x->host = new chardev::EmulatedHost(spec);
    if (!x->host->writeHostFiles()) return x;
    chardev::install(x->host);
    std::string why;
    if (!x->ima.load(nullptr, &why) || x->ima.init(kOwner) != 0) {
      fprintf(stderr, "plugin: %s\n", why.c_str());
      return x;
    }
    x->lhba = group(group(group(&ROOT, "Kalderstone0"), "iSCSIPhysicalHBA0"), "LogicalHBA0");
    if (x->lhba == nullptr || get_first_instance(x->lhba, "Target") != nullptr) return x;
    unsigned fn = 0;
    for (const chardev::FunctionSpec& f : spec.adapters[0].functions)
      if (f.proto == chardev::Proto::Iscsi) {
        fn = f.fn;
        break;
      }
    for (int i = 0; i < (int)adapter::kMaxSessionsPerFunction; i++) {
      adapter::IscsiPortal portal{1, {192, 0, 2, 1}, 3260};
      std::vector<uint8_t> record =
          adapter::iscsiLoginRecord(iqn(i), portal, (uint16_t)i, adapter::factoryInitiatorName(fn));
      if (adapter::addScriptedSession(x->host->engine(0), fn, record, {{.lun = 0}}) == 0) return x;
    }
    x->ok = true;
    return x;
  }();
  return *w;
}

/* Targets up to n, each with its portals, its sessions read from the
 * adapter. */
bool grow(World& w, int n) {
  HmValueSlot keys[HM_MAX_PARAMS] = {};
  for (; w.targets < n; w.targets++) {
    HmNode* t = setup_target(w.lhba, iqn(w.targets).c_str(), w.lhba, nullptr, keys, 0);
    if (t == nullptr) return false;
    for (int p = 0; p < kPortals; p++)
      if (setup_portal(t, "192.0.2.1", std::to_string(3260 + p).c_str(), std::to_string(p + 1).c_str()) == nullptr)
        return false;
    if (ORSA_refresh_group(t->tag) != 0) return false;
  }
  return true;
}

using imahost::Oid;
using imahost::Record;

/* What one listing must find at n targets: the targets, their portals and
 * the sessions (those of the first 64 targets). */
long expected_objects(int n) { return (long)n * (1 + kPortals) + std::min<long>(n, adapter::kMaxSessionsPerFunction); }

/* One listing of everything; the number of objects listed, -1 when a call
 * fails or a record is not of the logical HBA listed. Each record is checked
 * by a field or two, a small part of the call that fills it. */
long listing(imahost::Host& h, const Oid& lhba) {
  long objects = 0;
  std::vector<Oid> ids;
  if (h.list("IMA_GetTargetOidList", &ids, lhba) != 0) return -1;
  for (const Oid& id : ids) {
    Record<1964> r;
    if (h.call("IMA_GetTargetProperties", id, r.data()) != 0) return -1;
    if (r.oidat(16).sequence != lhba.sequence || r.u32at(32) != 'i') return -1;
  }
  objects += (long)ids.size();
  if (h.list("IMA_GetStaticDiscoveryTargetOidList", &ids, lhba) != 0) return -1;
  for (const Oid& id : ids) {
    Record<1968> r;
    if (h.call("IMA_VMW_GetStaticDiscoveryTargetProperties", id, r.data()) != 0) return -1;
    if (r.oidat(16).sequence != lhba.sequence || r.u32at(32) != 'i' || r.u16at(1956) < 3260 ||
        r.u16at(1956) >= 3260 + kPortals)
      return -1;
  }
  objects += (long)ids.size();
  if (h.list("IMA_GetSessionOidList", &ids, lhba) != 0) return -1;
  for (const Oid& id : ids) {
    Record<92> r;
    if (h.call("IMA_GetSessionProperties", id, r.data()) != 0) return -1;
    if (r.oidat(0).sequence != lhba.sequence || r.oidat(16).type != 9 || r.oidat(16).sequence == 0) return -1;
  }
  objects += (long)ids.size();
  return objects;
}

std::map<int, double> per_object;  // seconds, by target count

void ImaListing(benchmark::State& state) {
  const int n = (int)state.range(0);
  World& w = world();
  if (!w.ok) {
    state.SkipWithError("no emulated host, plugin or sessions");
    return;
  }
  if (!grow(w, n)) {
    state.SkipWithError("the targets or their portals could not be made");
    return;
  }
  const Oid lhba = w.ima.oid(3, w.lhba->tag);
  const long want = expected_objects(n);
  long objects = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    objects = listing(w.ima, lhba);
    if (objects != want) {
      state.SkipWithError(objects < 0 ? "a call failed or a record is wrong" : "objects missing or too many");
      return;
    }
    w.host->clearLog();
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
             (double)state.iterations() / (double)objects;
  per_object[n] = s;
  state.counters["objects"] = (double)objects;
  state.counters["us_per_object"] = s * 1e6;
  if (per_object.count(16) != 0 && n != 16) state.counters["vs16"] = s / per_object[16];
}

BENCHMARK(ImaListing)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  const char* in_root = getenv("TAMSIL_IN_TESTROOT");
  if (in_root == nullptr || strcmp(in_root, "1") != 0) {
    /* Once more, inside the throw-away root. */
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    char** args = (char**)calloc((size_t)argc + 2, sizeof(char*));
    if (args == nullptr) return 1;
    args[0] = (char*)TAMSIL_TESTROOT_PATH;
    args[1] = self;
    for (int i = 1; i < argc; ++i) args[i + 1] = argv[i];
    execv(TAMSIL_TESTROOT_PATH, args);
    perror("run-in-testroot");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
