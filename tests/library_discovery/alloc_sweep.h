// Each allocation of one operation failed in turn through the library's
// countdown, and what a failed point must leave behind: the tree as it was
// shown, no live block, and a retry that succeeds.
#pragma once

#include <string>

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

// Runs op with allocation k failing, for k = 0, 1, ... until a run in
// which no allocation failed (that run is the clean one and is left as it
// is); prepare runs before each run, with nothing failing, and check(k,
// live) after each failed point, live the number of live blocks before op.
// Returns the number of failed points.
template <typename Prepare, typename Op, typename Check>
int sweepAllocations(Prepare prepare, Op op, Check check, int limit = 20000)
{
    for (int k = 0; k < limit; k++) {
        prepare();
        const i32 live = orsa_counter;
        orsa_dmalloc_fail_countdown = k;
        op();
        const bool failed = orsa_dmalloc_fail_countdown < 0;
        orsa_dmalloc_fail_countdown = -1;
        if (!failed)
            return k;
        check(k, live);
    }
    return -1;
}

template <typename Op, typename Check> int sweepAllocations(Op op, Check check, int limit = 20000)
{
    return sweepAllocations([] {}, op, check, limit);
}
