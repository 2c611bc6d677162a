/* Reading a property by tag, listing a group's children and walking the
 * whole tree the way a client does, on a tree of realistic size built with
 * the engine's own functions. The tree lives in memory only: no file of the
 * host is touched, so this runs outside the test root. */
#include "../guest/bench_passes.h"
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <utility>
#include <vector>

#include "tree/hm_lookup.h"
#include "tree/orsa_api.h"
#include "tree_build.h"

namespace {

struct BenchTree {
    HmHierarchy hierarchy{};
    HmNode root{};
    TreeBuild b;
    u8 ctl_bits[2] = {};
    u8 port_bits[16] = {};
    u8 target_bits[16 * 32] = {};
    HmNode *first_ctl = nullptr;
    HmNode *deep_group = nullptr;
    HmNode *deep_prop = nullptr;
    u32 nodes = 0;

    BenchTree()
    {
        static char root_name[] = "ROOT", root_desc[] = " ";
        hierarchy.root = &root;
        hierarchy.name = "";
        hierarchy.max_tag = HM_MAX_TAG;
        hm_setup_hierarchy(&hierarchy);
        root.kind = HM_KIND_GROUP;
        root.name = root_name;
        root.description = root_desc;
        root.parent = &root;
        HmGroup *rg = (HmGroup *)orsa_dzalloc(sizeof(HmGroup));
        root.body = rg;
        add_node(&root, &hierarchy);
        orsa_current_hierarchy[0] = '\0';

        char name[32];
        for (int c = 0; c < 4; c++) {
            HmNode *ctl = b.instance(&root, "Kalderstone", ctl_bits, 16);
            if (first_ctl == nullptr)
                first_ctl = ctl;
            for (int p = 0; p < 30; p++) {
                snprintf(name, sizeof name, "ControllerProperty%d", p);
                b.property(ctl, name, HM_TYPE_STRING, p % 3 ? HM_PROP_READONLY : HM_PROP_WRITABLE, 0, 64, "", "N/A");
            }
            for (int g = 0; g < 10; g++) {
                snprintf(name, sizeof name, "Subgroup%d", g);
                HmNode *sub = b.group(ctl, name);
                for (int p = 0; p < 10; p++) {
                    snprintf(name, sizeof name, "SubProperty%d", p);
                    b.property(sub, name, HM_TYPE_INTEGER, HM_PROP_READONLY, 0, 100, "", "42");
                }
            }
            for (int port = 0; port < 4; port++) {
                HmNode *pg = b.instance(ctl, "PortDiscoveryAndConfiguration", port_bits + c, 4);
                for (int p = 0; p < 40; p++) {
                    snprintf(name, sizeof name, "PortProperty%d", p);
                    b.property(pg, name, HM_TYPE_STRING, HM_PROP_READONLY, 0, 64, "", "value");
                }
            }
            for (int t = 0; t < 64; t++) {
                HmNode *tg = b.instance(ctl, "Target", target_bits + 32 * c, 256);
                for (int p = 0; p < 8; p++) {
                    snprintf(name, sizeof name, "TargetProperty%d", p);
                    HmNode *prop = b.property(tg, name, HM_TYPE_STRING, HM_PROP_READONLY, 0, 224, "",
                                              "iqn.2001-05.com.example:target");
                    deep_group = tg;
                    deep_prop = prop;
                }
            }
        }
        for (u32 t = 0; t < hierarchy.capacity; t++)
            nodes += hierarchy.tag_table[t] != nullptr;
    }
};

BenchTree &tree()
{
    static BenchTree t;
    return t;
}

/* What the tree holds now, counted from its tag table (not through the
 * functions measured): the children of `parent` of a kind, or with parent
 * nullptr every node of a kind. */
u32 count_nodes(BenchTree &t, const HmNode *parent, u32 kind)
{
    u32 n = 0;
    for (u32 i = 0; i < t.hierarchy.capacity; i++) {
        const HmNode *node = t.hierarchy.tag_table[i];
        n += node != nullptr && node->kind == kind && (parent == nullptr || (node->parent == parent && node != parent));
    }
    return n;
}

void BM_PropertyReadByTag(benchmark::State &state)
{
    BenchTree &t = tree();
    char value[HM_VALUE_SIZE] = "";
    for (auto _ : state) {
        u32 rc = ORSA_get_property_val(t.deep_group->tag, t.deep_prop->tag, value, sizeof value);
        benchmark::DoNotOptimize(value[0]);
        if (rc != 0) {
            state.SkipWithError("the read failed");
            break;
        }
    }
    // Every read gives the same value: the last one is checked.
    if (!state.error_occurred() && strcmp(value, "iqn.2001-05.com.example:target") != 0)
        state.SkipWithError("a wrong value");
    state.counters["tree_nodes"] = t.nodes;
}
BENCHMARK(BM_PropertyReadByTag);

void BM_ChildTagListing(benchmark::State &state)
{
    BenchTree &t = tree();
    std::vector<u32> tags(1024);
    u32 filter = (u32)state.range(0);
    const u32 kind = filter == ORSA_FILTER_GROUPS       ? HM_KIND_GROUP
                     : filter == ORSA_FILTER_PROPERTIES ? HM_KIND_PROPERTY
                                                        : HM_KIND_ACTION;
    const u32 want = count_nodes(t, t.first_ctl, kind);
    u32 count = 0;
    for (auto _ : state) {
        u32 rc = ORSA_get_child_tags(t.first_ctl->tag, tags.data(), &count, filter);
        if (rc != 0 || count != want) {
            state.SkipWithError("the listing failed or missed children");
            break;
        }
    }
    state.counters["children"] = count;
}
BENCHMARK(BM_ChildTagListing)->Arg(ORSA_FILTER_GROUPS)->Arg(ORSA_FILTER_PROPERTIES)->Arg(ORSA_FILTER_ACTIONS);

/* A client's walk: every group's groups and properties, every property read.
 * Counts the groups and the properties read. */
u32 walk(u32 tag, std::vector<u32> &scratch, char *value)
{
    u32 visited = 1;
    u32 count = 0;
    size_t base = scratch.size();
    scratch.resize(base + 1024);
    if (ORSA_get_child_tags(tag, scratch.data() + base, &count, ORSA_FILTER_PROPERTIES) == 0) {
        for (u32 i = 0; i < count; i++)
            visited += ORSA_get_property_val(tag, scratch[base + i], value, HM_VALUE_SIZE) == 0;
    }
    if (ORSA_get_child_tags(tag, scratch.data() + base, &count, ORSA_FILTER_GROUPS) == 0) {
        std::vector<u32> groups(scratch.begin() + (long)base, scratch.begin() + (long)(base + count));
        for (u32 g : groups)
            visited += walk(g, scratch, value);
    }
    scratch.resize(base);
    return visited;
}

void BM_WholeTreeWalk(benchmark::State &state)
{
    BenchTree &t = tree();
    std::vector<u32> scratch;
    scratch.reserve(8192);
    char value[HM_VALUE_SIZE];
    // Every group and property of the tree.
    const u32 want = count_nodes(t, nullptr, HM_KIND_GROUP) + count_nodes(t, nullptr, HM_KIND_PROPERTY);
    u32 visited = 0;
    for (auto _ : state) {
        visited = walk(t.root.tag, scratch, value);
        if (visited != want) {
            state.SkipWithError("the walk missed nodes or a read failed");
            break;
        }
    }
    state.counters["visited"] = visited;
}
BENCHMARK(BM_WholeTreeWalk);

void BM_LookupByLabel(benchmark::State &state)
{
    BenchTree &t = tree();
    // The 64th Target, by the instance chain.
    HmNode *want = get_first_instance(t.first_ctl, "Target");
    for (int i = 0; i < 63 && want != nullptr; i++)
        want = hm_next_instance(want);
    for (auto _ : state) {
        HmNode *n = internal_get_node(t.first_ctl, "Target63", HM_KIND_GROUP);
        benchmark::DoNotOptimize(n);
        if (n != want || n == nullptr) {
            state.SkipWithError("a wrong node");
            break;
        }
    }
}
BENCHMARK(BM_LookupByLabel);

/* A Target the way a login leaves it: a Session with its Connection, and n
 * LUN groups of a dozen properties each, the first one persistent (keyed on
 * the Target and its ReScanLUNS action), below the first controller of the
 * big tree. */
struct TargetFixture {
    u8 session_bits[2] = {};
    u8 connection_bits[2] = {};
    u8 lun_bits[64] = {};
    HmAction rescan{};
};

HmNode *build_target(BenchTree &t, TargetFixture &f, int luns)
{
    HmNode *target = t.b.instance(t.first_ctl, "Target", t.target_bits, 256);
    if (target == nullptr)
        return nullptr;
    char name[32];
    for (int p = 0; p < 8; p++) {
        snprintf(name, sizeof name, "TargetProperty%d", p);
        t.b.property(target, name, HM_TYPE_STRING, HM_PROP_READONLY, 0, 224, "", "x");
    }
    HmNode *rescan = t.b.action(target, "ReScanLUNS", &f.rescan);
    HmNode *session = t.b.instance(target, "Session", f.session_bits, 16);
    for (int p = 0; p < 12; p++) {
        snprintf(name, sizeof name, "SessionProperty%d", p);
        t.b.property(session, name, HM_TYPE_STRING, HM_PROP_READONLY, 0, 64, "", "x");
    }
    HmNode *connection = t.b.instance(session, "Connection", f.connection_bits, 16);
    for (int p = 0; p < 10; p++) {
        snprintf(name, sizeof name, "ConnectionProperty%d", p);
        t.b.property(connection, name, HM_TYPE_STRING, HM_PROP_READONLY, 0, 64, "", "x");
    }
    for (int l = 0; l < luns; l++) {
        HmNode *lun = t.b.instance(target, "LUN", f.lun_bits, 512, l == 0 ? rescan : nullptr);
        if (lun == nullptr)
            return nullptr;
        if (l == 0)
            hm_set_keys(lun, target, rescan, nullptr);
        for (int p = 0; p < 12; p++) {
            snprintf(name, sizeof name, "LUNProperty%d", p);
            t.b.property(lun, name, HM_TYPE_STRING, HM_PROP_READONLY, 0, 64, "", "x");
        }
    }
    return target;
}

/* Deleting a Target with n LUN groups in a tree of a few thousand nodes:
 * with arg 1 each pass builds the Target and deletes it, with arg 0 it only
 * builds it and keeps it, so the difference is the delete. The cost per LUN
 * group should not grow with n. */
void BM_TargetBuildAndDelete(benchmark::State &state)
{
    BenchTree &t = tree();
    const int luns = (int)state.range(0);
    const bool remove = state.range(1) != 0;
    static std::vector<TargetFixture *> fixtures; // the kept Targets' bitmaps live on
    for (auto _ : state) {
        for (int pass = 0; pass < bench_passes(); pass++) {
            auto *f = new TargetFixture();
            fixtures.push_back(f);
            HmNode *target = build_target(t, *f, luns);
            if (target == nullptr) {
                state.SkipWithError("the Target could not be built");
                break;
            }
            if (remove && delete_node(target) != 0) {
                state.SkipWithError("delete_node refused");
                break;
            }
        }
    }
    state.counters["lun_groups"] = luns;
}
BENCHMARK(BM_TargetBuildAndDelete)->Args({16, 0})->Args({16, 1})->Args({256, 0})->Args({256, 1})->Iterations(1);

/* Finding the last of n children by label (n static groups plus n
 * properties below one group). */
void BM_LookupAmongChildren(benchmark::State &state)
{
    BenchTree &t = tree();
    const int n = (int)state.range(0);
    static std::map<int, std::pair<HmNode *, HmNode *>> parents; // the parent and its last child
    char name[32];
    auto &[parent, last] = parents[n];
    if (parent == nullptr) {
        snprintf(name, sizeof name, "Wide%d", n);
        parent = t.b.group(&t.root, name);
        for (int i = 0; i < n; i++) {
            snprintf(name, sizeof name, "Child%d", i);
            last = t.b.property(parent, name, HM_TYPE_STRING, HM_PROP_READONLY, 0, 64, "", "x");
        }
    }
    snprintf(name, sizeof name, "child%d", n - 1);
    for (auto _ : state) {
        for (int pass = 0; pass < bench_passes(); pass++) {
            HmNode *found = internal_get_node(parent, name, HM_KIND_PROPERTY);
            benchmark::DoNotOptimize(found);
            // In the first pass, so that the passes' difference is the
            // lookup alone (bench_passes.h).
            if (pass == 0 && (found != last || found == nullptr)) {
                state.SkipWithError("the child was not found");
                break;
            }
        }
    }
    state.counters["children"] = n;
}
BENCHMARK(BM_LookupAmongChildren)->Arg(16)->Arg(256)->Arg(1024);

} // namespace
