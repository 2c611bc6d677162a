// backend_client_init under a failed allocation, over a host whose Veskarn
// answers another serial number than at the start, so that the hook takes
// the tree down and builds it again. Each point of the hook's checks (those
// before the rebuild) is failed in turn: the hook answers 0 with the tree a
// clean rebuild makes, or the no-memory status with the tree as it was (or,
// when the rebuild itself ran out of memory, none), and leaves no block.
#include <stdio.h>

#include "backend/orsa_backend.h"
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

class ClientInitSweep : public OomSweep {
protected:
    struct Run {
        u32 rc = 1, code = 0;
        bool hit = false;
        oom::State before, after;
        u32 retry = 0; // the hook again with nothing failing, when the tree stayed
        oom::State after_retry;
    };
    // The library started, the Veskarn swapped, then the hook with
    // allocation k failing (-1: none).
    Run run(i32 k, const oom::Volatile &moving)
    {
        Run r;
        fresh_host();
        EXPECT_EQ(ORSA_init(), 0u);
        r.before = oom::state_now(moving);
        veskarn_attributes = host_->engine(1).handlerFor(1, 32);
        EXPECT_NE(veskarn_attributes, nullptr);
        host_->engine(1).registerHandler(1, 32, swapped_attributes);
        r.hit = armed(k, [&] { r.rc = backend_client_init(1); });
        r.code = oom::last_code();
        r.after = oom::state_now(moving);
        if (r.rc != 0 && !r.after.tree.empty()) {
            r.retry = backend_client_init(1);
            r.after_retry = oom::state_now(moving);
        }
        host_->engine(1).registerHandler(1, 32, veskarn_attributes);
        ORSA_exit();
        return r;
    }
};

TEST_F(ClientInitSweep, AnswersTheRebuiltTreeOrNoMemoryWithTheTreeAsItWas)
{
    Run clean[2];
    for (Run &r : clean) {
        r = run(-1, {});
        ASSERT_EQ(r.rc, 0u);
    }
    oom::Volatile moving;
    for (size_t i = 0; i < clean[0].after.tree.size() && i < clean[1].after.tree.size(); ++i)
        if (clean[0].after.tree[i] != clean[1].after.tree[i])
            moving.insert(clean[0].after.tree[i].substr(0, clean[0].after.tree[i].find(" kind ")));
    const oom::State want = run(-1, moving).after;
    ASSERT_FALSE(want.tree.empty());
    ASSERT_FALSE(oom::same(want, run(-1, moving).before)) << "the swapped adapter shows in the rebuilt tree";

    // The hook's checks come first and make a few allocations; past them
    // the rebuild is ORSA_init's, which its own sweep runs.
    constexpr i32 kPoints = 12;
    int tried = 0, rebuilt = 0, refused = 0;
    for (i32 k = 0; k < kPoints; ++k) {
        Run r = run(k, moving);
        if (!r.hit)
            break;
        ++tried;
        if (r.rc == 0) {
            ++rebuilt;
            EXPECT_TRUE(oom::same(want, r.after))
                << "allocation " << k
                << ": answered 0 with another tree than a clean rebuild's:" << oom::diff(want, r.after);
        } else {
            ++refused;
            EXPECT_EQ(r.code, (u32)ORSA_STATUS_NO_MEMORY) << "allocation " << k << ": answered " << r.rc;
            if (!r.after.tree.empty()) {
                EXPECT_TRUE(oom::same(r.before, r.after))
                    << "allocation " << k << ": answered " << r.rc
                    << " but changed the tree or files:" << oom::diff(r.before, r.after);
                EXPECT_EQ(r.retry, 0u) << "allocation " << k << ": the retry";
                EXPECT_TRUE(oom::same(want, r.after_retry))
                    << "allocation " << k << ": the retry built another tree:" << oom::diff(want, r.after_retry);
            }
        }
        EXPECT_EQ(orsa_counter, blocks_) << "allocation " << k << ": blocks left";
    }
    printf("backend_client_init: %d points tried, %d rebuilt, %d refused\n", tried, rebuilt, refused);
    EXPECT_GT(rebuilt, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
