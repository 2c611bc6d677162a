// Each allocation of one operation failed in turn through the library's
// countdown, and what a failed point must leave behind: the tree as it was
// shown, no live block, and a retry that succeeds.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "backend/orsa_gateway.h"
#include "backend/orsa_identity.h"
#include "tree/hm_engine.h"
#include "tree/hm_log.h"

// A group's part of the tree as text: each node's label and, for a
// property, its cached value, depth first in ring order.
inline void subtreeText(HmNode *g, std::string &out, int depth = 0)
{
    if (g == nullptr || g->kind != HM_KIND_GROUP || g->body == nullptr)
        return;
    for (HmNode *c = HM_GROUP(g)->first_child; c != nullptr && c != g; c = c->next) {
        char label[HM_NAME_SIZE];
        hm_node_label(c, label);
        out.append((size_t)depth * 2, ' ');
        out += label;
        if (c->kind == HM_KIND_PROPERTY && c->body != nullptr)
            out += std::string("=") + HM_PROPERTY(c)->value;
        if (c->kind == HM_KIND_GROUP && c->body != nullptr && HM_GROUP(c)->key_b != nullptr)
            out += " (kept by " + std::string(HM_GROUP(c)->key_b->name) + ")";
        out += "\n";
        if (c->kind == HM_KIND_GROUP)
            subtreeText(c, out, depth + 1);
    }
}

inline std::string subtreeText(HmNode *g)
{
    std::string out;
    subtreeText(g, out);
    return out;
}

// How the countdown fails: the one allocation armed (memory that comes
// back), or that one and every later one of the run (memory that stays
// short, so that the code cleaning up after the first failure, a restore
// or an undo, meets failures too).
enum class AllocFail {
    Once,
    FromThereOn
};
inline constexpr AllocFail kAllocFailModes[] = {AllocFail::Once, AllocFail::FromThereOn};
inline const char *allocFailName(AllocFail mode)
{
    return mode == AllocFail::Once ? "one allocation failing" : "every allocation failing from the armed one on";
}

// Runs op with allocation k failing (and, in the persistent mode, every
// later one), for k = 0, 1, ... until a run in which no allocation failed
// (that run is the clean one and is left as it is); prepare runs before
// each run, with nothing failing, and check(k, live) after each failed
// point, with nothing failing, live the number of live blocks before op.
// Returns the number of failed points (with a stride, the first point
// tried past the last one). A stride above 1 tries every stride-th point
// only, for a mode whose points past the first few cost much and differ
// little.
template <typename Prepare, typename Op, typename Check>
int sweepAllocations(AllocFail mode, Prepare prepare, Op op, Check check, int limit = 20000, int stride = 1)
{
    for (int k = 0; k < limit; k += stride) {
        prepare();
        const i32 live = orsa_counter;
        const u32 failures = orsa_dmalloc_failures;
        orsa_dmalloc_fail_persistent = mode == AllocFail::FromThereOn ? 1 : 0;
        orsa_dmalloc_fail_countdown = k;
        op();
        orsa_dmalloc_fail_countdown = -1;
        orsa_dmalloc_fail_persistent = 0;
        if (orsa_dmalloc_failures == failures)
            return k;
        check(k, live);
    }
    return -1;
}

// One allocation failing at a time.
template <typename Prepare, typename Op, typename Check>
int sweepAllocations(Prepare prepare, Op op, Check check, int limit = 20000)
{
    return sweepAllocations(AllocFail::Once, prepare, op, check, limit);
}

template <typename Op, typename Check> int sweepAllocations(Op op, Check check, int limit = 20000)
{
    return sweepAllocations([] {}, op, check, limit);
}

// A group refresh run out of memory at every point in one failure mode.
// Each failed point answers 16 (failed(k) checks how the caller sees it)
// and either leaves the group as shown (asBefore(k)) with no block more,
// or, only where memory stays short and the restore could not put the
// group back, marks the tree for a rebuild (whenMarked(k) checks what a
// marked tree still holds). A point after a marked one starts from
// setup again. Returns the number of points; marked counts the marked ones.
template <typename Setup, typename Op, typename Failed, typename AsBefore, typename WhenMarked>
int sweepRefreshOutOfMemory(AllocFail mode, Setup setup, Op op, Failed failed, AsBefore asBefore, int &marked,
                            WhenMarked whenMarked)
{
    marked = 0;
    return sweepAllocations(
        mode,
        [&] {
            // A restore that could not put every group back.
            if (orsa_hierarchy_stale != 0)
                setup();
        },
        op,
        [&](int k, i32 live) {
            failed(k);
            if (orsa_hierarchy_stale != 0) {
                EXPECT_EQ(mode, AllocFail::FromThereOn) << "point " << k;
                ++marked;
                whenMarked(k);
                return;
            }
            asBefore(k);
            EXPECT_EQ(orsa_counter, live) << "point " << k;
        });
}

template <typename Setup, typename Op, typename Failed, typename AsBefore>
int sweepRefreshOutOfMemory(AllocFail mode, Setup setup, Op op, Failed failed, AsBefore asBefore, int &marked)
{
    return sweepRefreshOutOfMemory(mode, setup, op, failed, asBefore, marked, [](int) {});
}

// A point of a change whose undo could not be sent either (memory short
// from there on): the adapter keeps the change, the answer says it was
// made (rc 0, code the last status 0), and the tree is marked for the
// rebuild that shows it; adapterKept() checks what the adapter holds.
// False, with nothing checked, for a point that answered a failure.
template <typename AdapterKept>
bool keptWithTreeMarked(AllocFail mode, int k, u32 rc, u32 code, AdapterKept adapterKept)
{
    if (rc != 0)
        return false;
    EXPECT_EQ(mode, AllocFail::FromThereOn) << "point " << k;
    EXPECT_EQ(code, 0u) << "point " << k;
    adapterKept();
    EXPECT_EQ(orsa_hierarchy_stale, 1) << "point " << k;
    return true;
}

// A failed point of an operation that sends the adapter one set-profile
// command and then asks it whether it needs a reset. Before the command
// went: 16 (rc the answer, code the last status), the tree as shown
// (shown() now against before), not marked, no block more; returns false. After it: the reset query that could not
// be sent leaves the adapter's reboot status unknown, which is what the
// answer says (1), and marks the tree; a query sent gives the adapter's
// answer, 0 and its reboot code (took says what the adapter took); returns
// true.
template <typename Shown> bool setProfileWent(int k, u32 rc, u32 code, bool went, bool queried, Shown shown,
                                              const std::string &before, i32 live, u32 reboot, const char *took)
{
    if (!went) {
        EXPECT_EQ(rc, (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
        EXPECT_EQ(code, (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
        EXPECT_EQ(shown(), before) << "point " << k;
        EXPECT_EQ(orsa_hierarchy_stale, 0) << "point " << k;
        EXPECT_EQ(orsa_counter, live) << "point " << k;
        return false;
    }
    if (!queried) {
        EXPECT_EQ(rc, 1u) << "point " << k;
        EXPECT_EQ(code, (u32)ORSA_STATUS_RESET_NEEDED_FAILED) << "point " << k;
        EXPECT_EQ(orsa_hierarchy_stale, 1) << "point " << k;
    } else {
        EXPECT_EQ(rc, 0u) << took << ", point " << k;
        EXPECT_EQ(code, reboot) << "point " << k;
    }
    return true;
}
