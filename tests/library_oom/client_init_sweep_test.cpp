// The rebuilds of a stale tree under a failed allocation, in both modes of
// the countdown (one allocation failing, or every one from it on), each
// point of the rebuild in turn until a run no longer reaches it.
// backend_client_init over a host whose Veskarn answers another serial
// number than at the start, so that the hook takes the tree down and builds
// it again: it answers 0 with the tree a clean rebuild makes, or the
// no-memory status with the tree as it was or taken down and still marked
// stale; the next call builds the whole tree. A tree marked stale by a
// changed NIC function count, met by a call of the tree API, a second
// client's ORSA_init or the client hook: the call fails with status 16 and
// the mark stays, and the next call builds the whole tree. No block is left.
#include <limits.h>
#include <stdio.h>

#include "backend/orsa_backend.h"
#include "backend/orsa_gateway.h"
#include "oom_sweep.h"

namespace {

// The Veskarn's controller attributes with another serial number: the
// adapter was swapped for one at the same address.
adapter::Handler veskarn_attributes;

void swapped_attributes(adapter::Engine &fw, adapter::Cmd &c)
{
    veskarn_attributes(fw, c);
    c.wtext(192, "VSKSWAP00002", 32);
}

enum class Mode {
    kOneShot,
    kPersistent
};
constexpr Mode kModes[] = {Mode::kOneShot, Mode::kPersistent};

const char *mode_name(Mode m)
{
    return m == Mode::kOneShot ? "one-shot" : "persistent";
}

// Runs fn with allocation k failing in mode m; whether the run reached it.
// Both settings of the countdown are reset after.
bool armed_in(Mode m, i32 k, const std::function<void()> &fn)
{
    const u32 failures = orsa_dmalloc_failures;
    orsa_dmalloc_fail_persistent = m == Mode::kPersistent ? 1 : 0;
    orsa_dmalloc_fail_countdown = k;
    fn();
    const bool hit = m == Mode::kOneShot ? orsa_dmalloc_fail_countdown < 0
                                         : orsa_dmalloc_fail_countdown == 0 && orsa_dmalloc_failures != failures;
    orsa_dmalloc_fail_countdown = -1;
    orsa_dmalloc_fail_persistent = 0;
    return hit;
}

// The failed checks of the running test so far: a point is sound when it
// adds none.
int failures_so_far()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// The allocations fn makes.
i32 allocations_of(const std::function<void()> &fn)
{
    orsa_dmalloc_fail_countdown = INT_MAX;
    fn();
    const i32 made = INT_MAX - orsa_dmalloc_fail_countdown;
    orsa_dmalloc_fail_countdown = -1;
    return made;
}

// Every stride-th point: a run costs a whole start-up and rebuild, emulated
// under i386; the stride keeps each sweep within its share of CI's time while
// its points still fall all over the rebuild.
constexpr i32 kStride = 193;

class ClientInitSweep : public OomSweep {
protected:
    struct Run {
        u32 rc = 1, code = 0;
        bool hit = false;
        int stale = 0;
        oom::State before, after;
        u32 retry = 0; // the hook again with nothing failing, after a failure
        oom::State after_retry;
    };
    // The library started, the Veskarn swapped, then the hook with
    // allocation k failing in mode m (-1: none).
    Run run(Mode m, i32 k, const oom::Volatile &moving)
    {
        Run r;
        fresh_host();
        EXPECT_EQ(ORSA_init(), 0u);
        r.before = oom::state_now(moving);
        veskarn_attributes = host_->engine(1).handlerFor(1, 32);
        EXPECT_NE(veskarn_attributes, nullptr);
        host_->engine(1).registerHandler(1, 32, swapped_attributes);
        r.hit = armed_in(m, k, [&] { r.rc = backend_client_init(1); });
        r.code = oom::last_code();
        r.stale = orsa_hierarchy_stale;
        r.after = oom::state_now(moving);
        if (r.rc != 0) {
            r.retry = backend_client_init(1);
            r.after_retry = oom::state_now(moving);
        }
        host_->engine(1).registerHandler(1, 32, veskarn_attributes);
        ORSA_exit();
        return r;
    }
};

TEST_F(ClientInitSweep, AnswersTheRebuiltTreeOrNoMemoryAndTheNextCallBuildsIt)
{
    Run clean[2];
    for (Run &r : clean) {
        r = run(Mode::kOneShot, -1, {});
        ASSERT_EQ(r.rc, 0u);
    }
    oom::Volatile moving;
    for (size_t i = 0; i < clean[0].after.tree.size() && i < clean[1].after.tree.size(); ++i)
        if (clean[0].after.tree[i] != clean[1].after.tree[i])
            moving.insert(clean[0].after.tree[i].substr(0, clean[0].after.tree[i].find(" kind ")));
    const oom::State want = run(Mode::kOneShot, -1, moving).after;
    ASSERT_FALSE(want.tree.empty());
    ASSERT_FALSE(oom::same(want, run(Mode::kOneShot, -1, moving).before))
        << "the swapped adapter shows in the rebuilt tree";

    for (Mode m : kModes) {
        SCOPED_TRACE(mode_name(m));
        int tried = 0, sound = 0, rebuilt = 0, refused = 0;
        for (i32 k = 0;; k += kStride) {
            Run r = run(m, k, moving);
            if (!r.hit) {
                EXPECT_EQ(r.rc, 0u) << "the run that reached no failing allocation";
                break;
            }
            ++tried;
            const int before_point = failures_so_far();
            if (r.rc == 0) {
                ++rebuilt;
                EXPECT_TRUE(oom::same(want, r.after))
                    << "allocation " << k
                    << ": answered 0 with another tree than a clean rebuild's:" << oom::diff(want, r.after);
            } else {
                ++refused;
                EXPECT_EQ(r.code, (u32)ORSA_STATUS_NO_MEMORY) << "allocation " << k << ": answered " << r.rc;
                if (r.after.tree.empty()) {
                    EXPECT_EQ(r.stale, 1) << "allocation " << k << ": the tree is gone and not marked for a rebuild";
                } else {
                    EXPECT_TRUE(oom::same(r.before, r.after))
                        << "allocation " << k << ": answered " << r.rc
                        << " but changed the tree or files:" << oom::diff(r.before, r.after);
                }
                EXPECT_EQ(r.retry, 0u) << "allocation " << k << ": the next call";
                EXPECT_TRUE(oom::same(want, r.after_retry))
                    << "allocation " << k << ": the next call built another tree:" << oom::diff(want, r.after_retry);
            }
            EXPECT_EQ(orsa_counter, blocks_) << "allocation " << k << ": blocks left";
            if (failures_so_far() == before_point)
                ++sound;
            ASSERT_LT(k, 1000000);
        }
        printf("backend_client_init, %s: %d points tried (every %d), %d sound; %d rebuilt, %d refused\n", mode_name(m),
               tried, kStride, sound, rebuilt, refused);
        EXPECT_GT(tried, 0);
        EXPECT_GT(refused, 0);
    }
}

using StaleRebuildSweep = OomSweep;

// The call that meets a tree marked stale: each of them rebuilds it first.
struct Meeting {
    const char *what;
    u32 (*call)();
    bool counts_a_client = false; // when it answers 0
};

u32 child_tags()
{
    static u32 tags[ORSA_MAX_CHILD_TAGS];
    u32 count = 0;
    return ORSA_get_child_tags(0, tags, &count, 0);
}

TEST_F(StaleRebuildSweep, AFailedRebuildFailsTheCallAndLeavesTheTreeStaleForTheNext)
{
    const Meeting meetings[] = {
        {"ORSA_get_child_tags", child_tags},
        {"a second client's ORSA_init", [] { return ORSA_init(); }, true},
        {"backend_client_init", [] { return backend_client_init(1); }},
    };
    // The tree a clean rebuild makes, and what the rebuild allocates.
    fresh_host();
    ASSERT_EQ(ORSA_init(), 0u);
    orsa_hierarchy_stale = 1;
    const i32 points = allocations_of([] { EXPECT_EQ(child_tags(), 0u); });
    const oom::State want = oom::state_now({});
    ASSERT_FALSE(want.tree.empty());
    ASSERT_EQ(ORSA_exit(), 0u);
    ASSERT_GT(points, 0);

    for (Mode m : kModes) {
        SCOPED_TRACE(mode_name(m));
        int tried = 0, sound = 0;
        for (i32 k = 0;; k += kStride) {
            const Meeting &meet = meetings[tried % 3];
            SCOPED_TRACE(meet.what);
            const int before_point = failures_so_far();
            fresh_host();
            ASSERT_EQ(ORSA_init(), 0u);
            orsa_hierarchy_stale = 1;
            u32 rc = 0;
            const bool hit = armed_in(m, k, [&] { rc = meet.call(); });
            const u32 code = oom::last_code();
            const int stale = orsa_hierarchy_stale;
            const bool no_tree = oom::state_now({}).tree.empty();
            EXPECT_EQ(orsa_client_count, rc == 0 && meet.counts_a_client ? 2 : 1)
                << "allocation " << k << ": answered " << rc;
            if (!hit) {
                EXPECT_EQ(rc, 0u);
                while (orsa_client_count > 0)
                    ORSA_exit();
                EXPECT_GE(k, points - kStride) << "the sweep ended before the rebuild's last allocation";
                break;
            }
            ++tried;
            if (rc != 0) {
                EXPECT_EQ(code, (u32)ORSA_STATUS_NO_MEMORY) << "allocation " << k << ": answered " << rc;
                EXPECT_TRUE(stale == 1 || !no_tree) << "allocation " << k << ": no tree, and not marked for a rebuild";
            } else {
                EXPECT_FALSE(no_tree) << "allocation " << k << ": answered 0 with no tree";
            }
            EXPECT_EQ(child_tags(), 0u) << "allocation " << k << ": the next call";
            EXPECT_EQ(orsa_hierarchy_stale, 0) << "allocation " << k << ": the next call left the tree stale";
            const oom::State next = oom::state_now({});
            EXPECT_TRUE(oom::same(want, next))
                << "allocation " << k << ": the next call built another tree:" << oom::diff(want, next);
            while (orsa_client_count > 0)
                ORSA_exit();
            EXPECT_EQ(orsa_counter, blocks_) << "allocation " << k << ": blocks left";
            if (failures_so_far() == before_point)
                ++sound;
            ASSERT_LT(k, 1000000);
        }
        printf("stale tree rebuild, %s: %d allocations, %d points tried (every %d), %d sound\n", mode_name(m), points,
               tried, kStride, sound);
        EXPECT_GT(tried, 0);
    }
}

} // namespace
