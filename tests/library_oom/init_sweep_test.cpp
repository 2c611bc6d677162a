// ORSA_init under a failed allocation: the whole tree, or the no-memory
// status with nothing left behind, and a start after it that succeeds.
#include <stdio.h>

#include "oom_sweep.h"

namespace {

// Every stride-th allocation point of the start-up (it makes about ten
// thousand over this host); a stride that is not a round number reaches
// allocations of every kind as the point moves along. With every
// allocation failing from the armed one on, every third of those points:
// the start-up's clean-up is the same whichever allocation failed first.
constexpr i32 kInitStride = 37;
constexpr i32 kInitStridePersistent = 3 * kInitStride;

const std::string kStagedProfiles = "/scratch/ferrosul/orsa/config_prof.txt";

// One case per failure mode, so that the two share out over the program's
// shards (each mode is minutes under the sanitizers and the emulator).
class InitSweep : public OomSweep, public ::testing::WithParamInterface<bool> {};

TEST_P(InitSweep, InitBuildsTheWholeTreeOrFailsWithNoMemory)
{
    // Two clean starts: what the tree shows, and which values move.
    oom::Volatile moving;
    oom::State clean[2];
    for (oom::State &s : clean) {
        ASSERT_EQ(ORSA_init(), 0u);
        s = oom::state_now({});
        ASSERT_EQ(ORSA_exit(), 0u);
    }
    ASSERT_EQ(clean[0].tree.size(), clean[1].tree.size());
    for (size_t i = 0; i < clean[0].tree.size(); ++i)
        if (clean[0].tree[i] != clean[1].tree[i]) {
            const std::string &l = clean[0].tree[i];
            moving.insert(l.substr(0, l.find(" kind ")));
        }
    // A third, counting its allocations: the points there are.
    oom::Figures f;
    constexpr i32 kPlenty = 1 << 30;
    orsa_dmalloc_fail_countdown = kPlenty;
    ASSERT_EQ(ORSA_init(), 0u);
    f.points = kPlenty - orsa_dmalloc_fail_countdown;
    orsa_dmalloc_fail_countdown = -1;
    const oom::State want = oom::state_now(moving);
    ASSERT_EQ(ORSA_exit(), 0u);
    ASSERT_EQ(orsa_counter, blocks_);

    const bool persistent = GetParam();
    {
        oom::Figures &fig = f;
        const i32 stride = persistent ? kInitStridePersistent : kInitStride;
        for (i32 k = 0; k < fig.points; k += stride) {
            const oom::State before = oom::state_now(moving);
            u32 rc = 1;
            bool hit = armed(
                k, [&] { rc = ORSA_init(); }, persistent);
            ++fig.tried;
            bool sound = true;
            auto check = [&](bool ok, const std::string &what) {
                if (!ok && sound)
                    ADD_FAILURE() << (persistent ? "every allocation from " : "allocation ") << k << ": " << what;
                sound = sound && ok;
            };
            // A state check: its message, a diff of two whole trees, is made
            // only when it fails.
            auto check_state = [&](bool ok, const std::string &what, const oom::State &want, const oom::State &got) {
                if (!ok)
                    check(false, what + oom::diff(want, got));
            };
            check(hit, "the start made fewer allocations than a clean one");
            const u32 code = oom::last_code();
            if (rc == 0) {
                oom::State got = oom::state_now(moving);
                check_state(oom::same(want, got), "answered 0 with another tree than a clean start's:", want, got);
                ORSA_exit();
            } else {
                check(code == ORSA_STATUS_NO_MEMORY, "answered " + std::to_string(rc) + " with status " +
                                                         std::to_string(code) + ", not the no-memory status");
                check(orsa_client_count == 0 && orsa_hierarchy_count == 0, "a client or a tree was left");
                check(host_->openDescriptors() == 0, "a device descriptor was left open");
                // Every start drops the staged profile edits (config_prof.txt)
                // before it reads the profiles: a failed one has dropped them too.
                oom::State got = oom::state_now(moving), was = before;
                was.files.erase(kStagedProfiles);
                got.files.erase(kStagedProfiles);
                check_state(oom::same(was, got), "the library's files changed:", was, got);
            }
            check(orsa_counter == blocks_, std::to_string(orsa_counter - blocks_) + " blocks left");
            if (rc != 0) {
                // The start tried again, with nothing failing, builds the tree.
                u32 again = ORSA_init();
                check(again == 0, "the next start answered " + std::to_string(again));
                if (again == 0) {
                    oom::State got = oom::state_now(moving);
                    check_state(oom::same(want, got), "the next start built another tree:", want, got);
                    ORSA_exit();
                }
                check(orsa_counter == blocks_, "the next start left blocks");
            }
            fig.sound += sound;
        }
    }
    printf("ORSA_init, %s: %d allocation points, every %d-th tried: %d tried, %d sound\n",
           persistent ? "every allocation failing from the armed one on" : "one allocation failing", f.points,
           persistent ? kInitStridePersistent : kInitStride, f.tried, f.sound);
    EXPECT_GT(f.points, 1000);
    EXPECT_EQ(f.sound, f.tried);
}

INSTANTIATE_TEST_SUITE_P(Modes, InitSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Persistent" : "OneShot"; });

} // namespace
