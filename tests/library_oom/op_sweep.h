// The allocation-failure sweep of one call of an open library: a table
// row names the call, how it tells a failure and (when a start of the
// library does not show it) what the adapter holds of what it changes; the
// sweep runs it with one allocation failing, each of its first ones and then
// every stride-th, over a fresh host, and judges each point against a clean
// run (oom_sweep.h):
//   - the answer is a success, or a failure with the no-memory status (or
//     the buffer-space status where the design names it);
//   - a failure leaves the tree's nodes, tags and the library's files as
//     they were (a cached value may show what the adapter holds now, as a
//     read answers it), and the adapter as it was;
//   - the call run again succeeds, and the tree and files are a clean
//     run's; a start of the library afterwards shows what it shows after a
//     clean run;
//   - no block is left after ORSA_exit.
#pragma once

#include <stdio.h>

#include "oom_sweep.h"

namespace oom {

// How a call tells a failure: by its answer (the status tells why), or, for
// ORSA_refresh_group, which answers 0 whatever happened, by its status.
enum class Told {
    ByAnswer,
    ByStatus
};

struct Row {
    const char *name;
    // 1: every allocation point; n: past the first few, every n-th.
    i32 stride;
    Told told;
    // Looks up what the call needs (tags) on the open library, and returns
    // the call itself, which the sweep runs with an allocation armed to fail.
    std::function<std::function<u32()>()> bind;
    // What the adapter holds of what the call changes, as a client reads it
    // (none: a start of the library shows it).
    std::function<std::string()> observe = nullptr;
    // Brings host and files to where the call starts, on the open library
    // (none: as the library started).
    std::function<void(chardev::EmulatedHost &)> prepare = nullptr;
};

inline std::function<u32()> read_of(const std::string &group, const char *property)
{
    u32 g = oom::tag_of(group), p = oom::tag_of(group + "/" + property, HM_KIND_PROPERTY);
    return [=] {
        char value[HM_VALUE_SIZE] = "";
        return ORSA_get_property_val(g, p, value, sizeof value);
    };
}

// A property as a client reads it: the answer and the text.
inline std::string read_now(const std::string &group, const char *property)
{
    char value[HM_VALUE_SIZE] = "";
    u32 rc = ORSA_get_property_val(oom::tag_of(group), oom::tag_of(group + "/" + property, HM_KIND_PROPERTY), value,
                                   sizeof value);
    return std::to_string(rc) + " " + value;
}

inline std::function<u32()> write_of(const std::string &group, const char *property, const char *value)
{
    u32 g = oom::tag_of(group), p = oom::tag_of(group + "/" + property, HM_KIND_PROPERTY);
    std::string text = value;
    return [=] {
        char v[HM_VALUE_SIZE] = "";
        snprintf(v, sizeof v, "%s", text.c_str());
        return ORSA_set_property_val(g, p, v, sizeof v);
    };
}

// params: one text per parameter, nullptr for one not given.
inline std::function<u32()> action_of(const std::string &group, const char *action, std::vector<const char *> params)
{
    u32 g = oom::tag_of(group), a = oom::tag_of(group + "/" + action, HM_KIND_ACTION);
    return [=] {
        HmValueSlot slots[HM_MAX_PARAMS];
        memset(slots, 0, sizeof slots);
        for (size_t i = 0; i < HM_MAX_PARAMS; ++i) {
            if (i < params.size() && params[i] != nullptr)
                snprintf(slots[i], HM_VALUE_SIZE, "%s", params[i]);
            else
                slots[i][0] = (char)ORSA_PARAM_NOT_GIVEN;
        }
        std::vector<u32> made(ORSA_MAX_NEW_TAGS + 1, 0);
        return ORSA_do_action(g, a, slots, made.data());
    };
}

inline std::function<u32()> refresh_of(const std::string &group)
{
    u32 g = oom::tag_of(group);
    return [=] { return ORSA_refresh_group(g); };
}

// What the row's call answered, as failure or success; false when the
// answer itself is unsound (neither).
struct Outcome {
    bool failed;
    bool told_right;
    std::string what;
};

// The no-memory status, and the buffer-space status (31) that the design
// names for an allocation failure at a few places.
inline bool no_memory(u32 code)
{
    return code == ORSA_STATUS_NO_MEMORY || code == 31;
}

inline Outcome outcome(const Row &row, u32 rc)
{
    const u32 code = oom::last_code();
    std::string what = "answered " + std::to_string(rc) + " with status " + std::to_string(code);
    if (row.told == Told::ByStatus) {
        if (rc != 0)
            return {true, false, what};
        return {code != 0, code == 0 || no_memory(code), what};
    }
    if (rc == 0)
        return {false, !no_memory(code), what};
    return {true, no_memory(code), what};
}

} // namespace oom

class OpSweep : public OomSweep {
protected:
    // The library started on a fresh host.
    void open(const oom::Row *row = nullptr)
    {
        fresh_host();
        ASSERT_EQ(ORSA_init(), 0u);
        if (row != nullptr && row->prepare)
            row->prepare(*host_);
    }
    void close()
    {
        ORSA_exit();
        EXPECT_EQ(host_->openDescriptors(), 0u);
    }

    // The sweep of one row into f. Each unsound point is a test failure,
    // unless quiet (then only counted).
    void sweep(const oom::Row &row, oom::Figures *f, bool quiet = false, bool persistent = false)
    {
        // Two clean runs: the states before and after the call, the start
        // that follows it, the allocations it makes, and the values that
        // move between runs.
        oom::State before[2], after[2], restart[2];
        std::string observed_before, observed_after;
        for (int run = 0; run < 2; ++run) {
            ASSERT_NO_FATAL_FAILURE(open(&row));
            if (row.observe) {
                observed_before = row.observe();
                close();
                ASSERT_NO_FATAL_FAILURE(open(&row));
            }
            before[run] = oom::state_now({});
            std::function<u32()> call = row.bind();
            constexpr i32 kPlenty = 1 << 30;
            orsa_dmalloc_fail_countdown = kPlenty;
            u32 rc = call();
            f->points = kPlenty - orsa_dmalloc_fail_countdown;
            orsa_dmalloc_fail_countdown = -1;
            oom::Outcome o = oom::outcome(row, rc);
            ASSERT_TRUE(!o.failed && o.told_right) << "the clean run " << o.what;
            after[run] = oom::state_now({});
            if (row.observe)
                observed_after = row.observe();
            close();
            ASSERT_EQ(ORSA_init(), 0u);
            restart[run] = oom::state_now({});
            close();
            ASSERT_EQ(orsa_counter, blocks_);
        }
        oom::Volatile moving;
        for (oom::State *pair : {before, after, restart})
            for (size_t i = 0; i < pair[0].tree.size() && i < pair[1].tree.size(); ++i)
                if (pair[0].tree[i] != pair[1].tree[i])
                    moving.insert(pair[0].tree[i].substr(0, pair[0].tree[i].find(" kind ")));
        ASSERT_NO_FATAL_FAILURE(open(&row));
        const oom::State want_before = oom::state_now(moving);
        ASSERT_FALSE(oom::outcome(row, row.bind()()).failed);
        const oom::State want_after = oom::state_now(moving);
        close();
        ASSERT_EQ(ORSA_init(), 0u);
        const oom::State want_restart = oom::state_now(moving);
        close();

        // Every point of the call's first allocations (where it reads what
        // it needs and decides), then every stride-th.
        constexpr i32 kEveryPointBelow = 24;
        for (i32 k = 0; k < f->points; k += k < kEveryPointBelow ? 1 : row.stride) {
            ASSERT_NO_FATAL_FAILURE(open(&row));
            std::function<u32()> call = row.bind();
            u32 rc = 0;
            bool hit = armed(
                k, [&] { rc = call(); }, persistent);
            ++f->tried;
            bool sound = true;
            auto check = [&](bool ok, const std::string &what) {
                if (!ok && sound && !quiet)
                    ADD_FAILURE() << row.name << ", allocation " << k << ": " << what;
                sound = sound && ok;
            };
            // A state check: its message, a diff of two whole trees, is made
            // only when it fails (made at every point, it was most of a
            // sweep's time).
            auto check_state = [&](bool ok, const std::string &what, const oom::State &want, const oom::State &got) {
                if (!ok)
                    check(false, what + oom::diff(want, got));
            };
            check(hit, "the call made fewer allocations than the clean run");
            oom::Outcome o = oom::outcome(row, rc);
            check(o.told_right, o.what + ": not a success, nor the no-memory status");
            // A tree that could not be kept as it was nor brought up to date
            // is marked for the rebuild the next call makes: judged after it.
            const bool marked = orsa_hierarchy_stale != 0;
            if (marked) {
                ++f->marked;
                check(oom::rebuild_if_marked(), "the rebuild of the marked tree failed");
            }
            oom::State got = oom::state_now(moving);
            if (o.failed) {
                std::string changed = marked ? (oom::same_but_tags(want_before, got) ? "" : oom::diff(want_before, got))
                                             : oom::as_before_or_fresh(want_before, got);
                check(changed.empty(), o.what + (marked ? " and marked the tree, whose rebuild" : "") +
                                           " changed the tree or files:" + changed);
                if (row.observe) {
                    std::string seen = row.observe();
                    check(seen == observed_before,
                          o.what + " but the adapter holds \"" + seen + "\" where it held \"" + observed_before + "\"");
                }
                // The same call again, with nothing failing.
                oom::Outcome again = oom::outcome(row, row.bind()());
                check(!again.failed && again.told_right, "the retry " + again.what);
                got = oom::state_now(moving);
            }
            check_state(marked ? oom::same_but_tags(want_after, got) : oom::same(want_after, got),
                        "the tree or files differ from a clean run's:", want_after, got);
            if (row.observe) {
                std::string seen = row.observe();
                check(seen == observed_after,
                      "the adapter holds \"" + seen + "\" where a clean run left \"" + observed_after + "\"");
            }
            close();
            check(orsa_counter == blocks_, std::to_string(orsa_counter - blocks_) + " blocks left");
            // What the adapters kept (a failed call that left them changed
            // shows here after the retry).
            if (ORSA_init() == 0) {
                got = oom::state_now(moving);
                check_state(oom::same(want_restart, got),
                            "the next start shows other adapters than after a clean run:", want_restart, got);
                close();
            } else {
                check(false, "the next start failed");
            }
            f->sound += sound;
        }
    }
};
