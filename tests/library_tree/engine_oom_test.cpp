/* The tree engine under failed allocations. Beside the tree itself the
 * engine keeps a label index for groups of many children and a refs record
 * for every node that a link or a persistent node names; a link also copies
 * its name and description. Each of these is failed in turn through the
 * allocator's countdown, and then every allocation point of adding, linking,
 * setting keys and deleting, one at a time: an operation that cannot have its
 * memory fails with the no-memory status and leaves the tree as it was; one
 * that goes on leaves it as a run without failure does. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tree_fixture.h"

namespace {

HmAction key_action{};

/* ---- what the tree shows and what the engine keeps beside it ---- */

/* A tag as text; tags from fresh_from on (a tag table that grew) relative
 * to it, so that runs which grew the table at different sizes compare. */
std::string tag_text(const HmNode *n, u32 fresh_from)
{
    if (n == nullptr)
        return "-";
    if (n->tag >= fresh_from)
        return "new+" + std::to_string(n->tag - fresh_from);
    return std::to_string(n->tag);
}

/* The subtree of n, a node a line in ring order: what a client sees of it
 * (tags, kinds, labels, descriptions, link ends and counts, keys). */
void tree_text(const HmNode *n, u32 fresh_from, std::string &out, int depth = 0)
{
    char label[HM_NAME_SIZE];
    hm_node_label(n, label);
    out += std::string((size_t)depth * 2, ' ') + tag_text(n, fresh_from) + " kind " + std::to_string(n->kind) + " " +
           (n->name != nullptr ? label : "(no name)") + " [" +
           (n->description != nullptr ? n->description : "(no description)") + "] linked " +
           std::to_string(n->link_count);
    const HmNode *key_a = nullptr, *key_b = nullptr;
    u32 priority = 0;
    const char *first_key = "";
    if (n->kind == HM_KIND_LINK && n->body != nullptr) {
        const HmLink *l = HM_LINK(n);
        out += " to " + tag_text(l->target, fresh_from);
        key_a = l->key_a, key_b = l->key_b, priority = l->persistency_priority, first_key = l->keys[0];
    } else if (n->kind == HM_KIND_GROUP && n->body != nullptr) {
        const HmGroup *g = HM_GROUP(n);
        key_a = g->key_a, key_b = g->key_b, priority = g->persistency_priority, first_key = g->keys[0];
    }
    if (key_a != nullptr || key_b != nullptr || priority != 0)
        out += std::string(" keys ") + tag_text(key_a, fresh_from) + "," + tag_text(key_b, fresh_from) + " \"" +
               first_key + "\"" + (priority != 0 ? " persistent" : "");
    out += "\n";
    if (n->kind == HM_KIND_GROUP && n->body != nullptr)
        for (const HmNode *c = HM_GROUP(n)->first_child; c != n; c = c->next)
            tree_text(c, fresh_from, out, depth + 1);
}

/* The look-up as the tree defines it, a scan of the ring. */
HmNode *scan_lookup(HmNode *group, const char *name, u32 kind)
{
    group = hm_follow_links(group);
    if (group == nullptr || group->kind != HM_KIND_GROUP || group->body == nullptr)
        return nullptr;
    char label[HM_NAME_SIZE];
    for (HmNode *c = HM_GROUP(group)->first_child; c != group; c = c->next) {
        hm_node_label(c, label);
        if (strncasecmp(label, name, HM_NAME_SIZE - 1) == 0 && (kind == HM_KIND_ANY || hm_effective_kind(c) == kind))
            return c;
    }
    return nullptr;
}

void subtree_nodes(HmNode *n, std::vector<HmNode *> &out)
{
    out.push_back(n);
    if (n->kind == HM_KIND_GROUP && n->body != nullptr)
        for (HmNode *c = HM_GROUP(n)->first_child; c != n; c = c->next)
            subtree_nodes(c, out);
}

bool in_tree(const HmNode *n)
{
    return n != nullptr && n->tag < hierarchy_name_.capacity && hierarchy_name_.tag_table[n->tag] == n;
}

HmKeyRecord *key_record_of(HmNode *n)
{
    if (n->kind == HM_KIND_GROUP)
        return &HM_GROUP(n)->key_record;
    if (n->kind == HM_KIND_LINK)
        return &HM_LINK(n)->key_record;
    return nullptr;
}

HmNode *key_of(HmNode *n, int which)
{
    if (n->kind == HM_KIND_GROUP)
        return which == 0 ? HM_GROUP(n)->key_a : HM_GROUP(n)->key_b;
    if (n->kind == HM_KIND_LINK)
        return which == 0 ? HM_LINK(n)->key_a : HM_LINK(n)->key_b;
    return nullptr;
}

/* What is wrong with the engine's bookkeeping below top: each ring and its
 * count; each label index (every child in it once, found by its label as a
 * scan finds it, an instance or link seen as a clash of itself, so that a
 * second one is refused); the lists of links to each target and of the
 * nodes keyed on each key. Empty when all is right. */
std::string bookkeeping_faults(HmNode *top)
{
    std::string faults;
    std::vector<HmNode *> nodes;
    subtree_nodes(top, nodes);
    std::map<const HmNode *, u32> links_to;
    char label[HM_NAME_SIZE];
    for (HmNode *n : nodes) {
        hm_node_label(n, label);
        const std::string who = std::string(label) + " (tag " + std::to_string(n->tag) + ")";
        if (n->kind == HM_KIND_GROUP && n->body != nullptr) {
            HmGroup *g = HM_GROUP(n);
            u32 count = 0;
            HmNode *prev = n;
            std::set<HmNode *> ring;
            for (HmNode *c = g->first_child; c != n; prev = c, c = c->next, count++) {
                ring.insert(c);
                if (c->prev != prev || c->parent != n)
                    faults += who + ": ring broken; ";
            }
            if (g->last_child != prev || count != g->child_count)
                faults += who + ": child count " + std::to_string(g->child_count) + " for " + std::to_string(count) +
                          " children; ";
            if (g->child_index != nullptr) {
                std::multiset<HmNode *> indexed;
                for (u32 i = 0; i <= g->child_index->mask; i++)
                    for (HmNode *c = g->child_index->buckets[i]; c != nullptr; c = c->index_next)
                        indexed.insert(c);
                if (indexed != std::multiset<HmNode *>(ring.begin(), ring.end()))
                    faults += who + ": the label index does not hold the children once each; ";
            }
            for (HmNode *c = g->first_child; c != n; c = c->next) {
                char child[HM_NAME_SIZE];
                hm_node_label(c, child);
                for (u32 kind : {(u32)HM_KIND_ANY, hm_effective_kind(c)})
                    if (internal_get_node(n, child, kind) != scan_lookup(n, child, kind))
                        faults += who + ": look-up of " + child + " differs from the ring's; ";
                bool clashes_with_itself =
                    hm_instance_info(c) != nullptr || (c->kind == HM_KIND_LINK && HM_LINK(c)->target != nullptr);
                if (clashes_with_itself && node_exists(c) != 1)
                    faults += who + ": a second " + child + " would be accepted; ";
            }
        }
        if (n->kind == HM_KIND_LINK && n->body != nullptr && HM_LINK(n)->target != nullptr) {
            HmNode *t = HM_LINK(n)->target;
            links_to[t]++;
            bool listed = false;
            for (HmNode *l = in_tree(t) && t->refs != nullptr ? t->refs->links : nullptr; l != nullptr;
                 l = HM_LINK(l)->next_to_target)
                listed |= l == n;
            if (!in_tree(t) || !listed)
                faults += who + ": a link its target does not list; ";
        }
        for (int which = 0; which < 2; which++) {
            HmNode *key = key_of(n, which);
            if (key == nullptr)
                continue;
            bool listed = false;
            for (HmNode *u = in_tree(key) && key->refs != nullptr ? key->refs->keyed[which] : nullptr; u != nullptr;
                 u = key_record_of(u)->next[which])
                listed |= u == n;
            if (!in_tree(key) || !listed || key_record_of(n)->on[which] != key)
                faults += who + ": keyed on a node that does not list it; ";
        }
        if (n->refs != nullptr) {
            HmNodeRefs *r = n->refs;
            if (r->links == nullptr && r->keyed[0] == nullptr && r->keyed[1] == nullptr)
                faults += who + ": an empty refs record kept; ";
            for (HmNode *l = r->links; l != nullptr; l = HM_LINK(l)->next_to_target)
                if (!in_tree(l) || HM_LINK(l)->target != n)
                    faults += who + ": lists a link that is not to it; ";
            for (int which = 0; which < 2; which++)
                for (HmNode *u = r->keyed[which]; u != nullptr; u = key_record_of(u)->next[which])
                    if (!in_tree(u) || key_of(u, which) != n)
                        faults += who + ": lists a node not keyed on it; ";
        }
    }
    for (auto &[target, links] : links_to)
        if (in_tree(target) && target->link_count != links)
            faults += "tag " + std::to_string(target->tag) + ": link count " + std::to_string(target->link_count) +
                      " for " + std::to_string(links) + " links; ";
    return faults;
}

/* ---- a small tree, built afresh for each allocation point ---- */

struct Stage {
    TreeBuild &b;
    u8 holder_bits[1] = {};
    u8 inst_bits[8] = {};
    u8 kind_bits[8] = {};
    u8 filler_bits[1] = {};
    HmNode *holder = nullptr, *g = nullptr, *target = nullptr, *key_a = nullptr, *key_b = nullptr, *key_a2 = nullptr,
           *key_b2 = nullptr, *user = nullptr, *link = nullptr, *sub = nullptr, *filler = nullptr;
    HmNode *prepared = nullptr; /* a record made for add_node, not yet in the tree */
    HmNode *added = nullptr;    /* the last record add_node took */
    HmValueSlot keys[HM_MAX_PARAMS] = {};
    u32 fresh_from = 0;

    explicit Stage(TreeBuild &builder) : b(builder) {}

    /* A holder instance (so that its delete frees all below it) with a
     * group to add to, a target, two pairs of keys and a group to key. */
    bool base()
    {
        holder = b.instance(&ROOT, "Stage", holder_bits, 8);
        if (holder == nullptr)
            return false;
        g = b.group(holder, "G");
        target = b.group(holder, "Target");
        b.property(target, "Inside", HM_TYPE_STRING, HM_PROP_READONLY, 0, 8, "", "x");
        key_a = b.group(holder, "KeyA");
        key_b = b.action(holder, "KeyB", &key_action);
        key_a2 = b.group(holder, "KeyA2");
        key_b2 = b.action(holder, "KeyB2", &key_action);
        user = b.group(holder, "User");
        if (!(g && target && key_a && key_b && key_a2 && key_b2 && user))
            return false;
        /* persistent as an action makes it, before its keys are set */
        HM_GROUP(user)->persistency_priority = persistency_priority++;
        orsa_strlcpy(keys[0], "key text", HM_VALUE_SIZE);
        return true;
    }

    bool properties(HmNode *parent, int n)
    {
        char name[16];
        for (int i = 0; i < n; i++) {
            snprintf(name, sizeof name, "P%d", i);
            if (b.property(parent, name, HM_TYPE_STRING, HM_PROP_READONLY, 0, 8) == nullptr)
                return false;
        }
        return true;
    }

    bool instances(HmNode *parent, int n)
    {
        for (int i = 0; i < n; i++)
            if (b.instance_at(parent, "Inst", inst_bits, 64, i) == nullptr)
                return false;
        return true;
    }

    /* Every free tag taken, below a group of its own: the next add grows
     * the tag table. */
    bool fill_tag_table()
    {
        filler = b.instance(&ROOT, "Filler", filler_bits, 8);
        if (filler == nullptr)
            return false;
        u32 free_tags = 0;
        for (u32 t = 0; t < hierarchy_name_.capacity; t++)
            free_tags += hierarchy_name_.tag_table[t] == nullptr;
        char name[16];
        for (u32 i = 0; i < free_tags; i++) {
            snprintf(name, sizeof name, "F%u", (unsigned)i);
            if (b.property(filler, name, HM_TYPE_STRING, HM_PROP_READONLY, 0, 8) == nullptr)
                return false;
        }
        return true;
    }

    void prepare_property(HmNode *parent, const char *name)
    {
        HmProperty *p = (HmProperty *)orsa_dzalloc(sizeof(HmProperty));
        p->handler = handle_internal_property;
        prepared = b.node(parent, HM_KIND_PROPERTY, name, p);
    }

    void prepare_instance(HmNode *parent, const char *name, u8 *bits, i32 number, HmNode *ka = nullptr,
                          HmNode *kb = nullptr)
    {
        HmGroup *body = (HmGroup *)orsa_dzalloc(sizeof(HmGroup));
        HmInstanceInfo *info = (HmInstanceInfo *)orsa_dzalloc(sizeof(HmInstanceInfo));
        info->bitmap = bits;
        info->capacity = 64;
        info->number = number;
        body->instance_info = info;
        body->key_a = ka;
        body->key_b = kb;
        if (kb != nullptr)
            body->persistency_priority = persistency_priority++;
        memcpy(body->keys, keys, sizeof body->keys);
        prepared = b.node(parent, HM_KIND_GROUP, name, body);
    }

    /* add_node of the prepared record; its instance number taken as the
     * schema's builder takes it. */
    u32 add_prepared()
    {
        if (add_node(prepared, &hierarchy_name_) == HM_TAG_NONE)
            return 1;
        if (HmInstanceInfo *info = hm_instance_info(prepared))
            set_bit(info->bitmap, info->capacity, info->number);
        added = prepared;
        prepared = nullptr;
        return 0;
    }

    /* A prepared record the tree did not take goes back to the allocator. */
    void discard_prepared()
    {
        if (prepared == nullptr)
            return;
        TreeBuild::free_untaken(prepared);
        prepared = nullptr;
    }

    std::string text() const
    {
        std::string out;
        tree_text(holder, fresh_from, out);
        return out;
    }

    /* Everything goes; true when the tree let it. */
    bool teardown()
    {
        discard_prepared();
        bool ok = holder == nullptr || delete_node(holder) == 0;
        if (filler != nullptr)
            ok = delete_node(filler) == 0 && ok;
        return ok;
    }
};

/* An operation of the engine over a stage: setup builds the tree before
 * it, prepare the record it takes (add), run performs it and answers 0 or
 * what the operation answers on failure (add and link: 1 for none). */
struct Operation {
    const char *op;   /* add, link, set-keys, delete */
    const char *what; /* the case */
    std::function<bool(Stage &)> setup;
    std::function<void(Stage &)> prepare;
    std::function<u32(Stage &)> run;
    u32 refusal; /* the answer of a failure; 0: the operation cannot fail */
};

const auto nothing_to_prepare = [](Stage &) {};

const char *const sweep_ops[] = {"add", "link", "set-keys", "delete"};

std::vector<Operation> engine_operations()
{
    const auto add = [](Stage &s) { return s.add_prepared(); };
    const auto link_from_holder = [](Stage &s) {
        return s.base() && (s.link = create_link(s.holder, "L0", s.target, nullptr, nullptr, nullptr)) != nullptr;
    };
    return {
        {"add", "a property into a group of 15 children (its label index is built)",
         [](Stage &s) { return s.base() && s.properties(s.g, 15); }, [](Stage &s) { s.prepare_property(s.g, "P15"); },
         add, 1},
        {"add", "the 33rd instance of a group (its label index grows)",
         [](Stage &s) { return s.base() && s.instances(s.g, 32); },
         [](Stage &s) { s.prepare_instance(s.g, "Inst", s.inst_bits, 32); }, add, 1},
        {"add", "the first instance of a kind, persistent with two keys", [](Stage &s) { return s.base(); },
         [](Stage &s) { s.prepare_instance(s.g, "Kind", s.kind_bits, 0, s.key_a, s.key_b); }, add, 1},
        {"add", "a property when the tag table is full (the table grows)",
         [](Stage &s) { return s.base() && s.fill_tag_table(); }, [](Stage &s) { s.prepare_property(s.g, "Last"); },
         add, 1},
        {"link", "a link with two keys into a group of 15, to a target none names",
         [](Stage &s) { return s.base() && s.properties(s.g, 15); }, nothing_to_prepare,
         [](Stage &s) { return create_link(s.g, "L", s.target, s.key_a, s.key_b, s.keys) != nullptr ? 0u : 1u; }, 1},
        {"link", "a second link to a target", link_from_holder, nothing_to_prepare,
         [](Stage &s) { return create_link(s.g, "L", s.target, nullptr, nullptr, nullptr) != nullptr ? 0u : 1u; }, 1},
        {"set-keys", "a group's first keys", [](Stage &s) { return s.base(); }, nothing_to_prepare,
         [](Stage &s) { return hm_set_keys(s.user, s.key_a, s.key_b, s.keys); }, ORSA_STATUS_NO_MEMORY},
        {"set-keys", "a group's keys moved to two others",
         [](Stage &s) { return s.base() && hm_set_keys(s.user, s.key_a, s.key_b, s.keys) == 0; }, nothing_to_prepare,
         [](Stage &s) { return hm_set_keys(s.user, s.key_a2, s.key_b2, nullptr); }, ORSA_STATUS_NO_MEMORY},
        /* each key moves to the other field, where it is listed with the
         * record it has */
        {"set-keys", "a group's two keys swapped",
         [](Stage &s) { return s.base() && hm_set_keys(s.user, s.key_a, s.key_b, s.keys) == 0; }, nothing_to_prepare,
         [](Stage &s) { return hm_set_keys(s.user, s.key_b, s.key_a, nullptr); }, ORSA_STATUS_NO_MEMORY},
        {"set-keys", "a link's keys", link_from_holder, nothing_to_prepare,
         [](Stage &s) { return hm_set_keys(s.link, s.key_a, s.key_b, s.keys); }, ORSA_STATUS_NO_MEMORY},
        {"delete", "a subtree holding a linked target, a key of a group outside and an indexed group",
         [](Stage &s) {
             if (!s.base() || (s.sub = s.b.group(s.holder, "Sub")) == nullptr)
                 return false;
             HmNode *inner = s.b.group(s.sub, "InnerTarget");
             HmNode *inner_key = s.b.group(s.sub, "InnerKey");
             HmNode *many = s.b.group(s.sub, "Many");
             return inner && inner_key && many && s.instances(many, 33) &&
                    create_link(s.sub, "ToInner", inner, nullptr, nullptr, nullptr) != nullptr &&
                    hm_set_keys(s.user, inner_key, s.key_b, s.keys) == 0;
         },
         nothing_to_prepare, [](Stage &s) { return delete_node(s.sub); }, 0},
        {"delete", "a link with keys, the last to its target",
         [](Stage &s) {
             return s.base() && (s.link = create_link(s.holder, "L0", s.target, s.key_a, s.key_b, s.keys)) != nullptr;
         },
         nothing_to_prepare, [](Stage &s) { return delete_node(s.link); }, 0},
    };
}

using EngineOomTest = TreeTest;

/* After a failed index: the child is found by its label (or is not there),
 * a second child of its label and kind is refused, and the group goes on
 * taking children. */
std::string instance_found_and_unique(Stage &s, i32 number)
{
    std::string faults;
    char label[16];
    snprintf(label, sizeof label, "Inst%d", (int)number);
    HmNode *found = internal_get_node(s.g, label, HM_KIND_GROUP);
    if (found != s.added)
        faults += std::string("the look-up of ") + label + (s.added ? " misses it; " : " finds one; ");
    if (s.added != nullptr) {
        s.prepare_instance(s.g, "Inst", s.inst_bits, number);
        if (s.add_prepared() == 0)
            faults += std::string("a second ") + label + " was accepted; ";
        s.discard_prepared();
    }
    for (i32 i = number + 1; i < number + 20; i++) {
        s.prepare_instance(s.g, "Inst", s.inst_bits, i);
        if (s.add_prepared() != 0)
            faults += "a later child was refused; ";
        s.discard_prepared();
    }
    return faults;
}

/* After a failed link record: the link is there whole (found by its name,
 * counted by its target, deleted) or not at all, and the target can go. */
std::string link_whole_or_absent(Stage &s)
{
    std::string faults;
    if (internal_get_node(s.g, "L", HM_KIND_GROUP) != s.link)
        faults += s.link ? "the link is not found by its name; " : "a link is found; ";
    if (s.link != nullptr && (s.link->name == nullptr || s.link->description == nullptr ||
                              strcmp(s.link->description, s.target->description) != 0))
        faults += "the link was made without its name or description; ";
    if (s.target->link_count != (s.link != nullptr ? 1u : 0u))
        faults += "the target counts " + std::to_string(s.target->link_count) + " links; ";
    if (s.link != nullptr && delete_node(s.link) != 0)
        faults += "the link could not be deleted; ";
    if (delete_node(s.target) != 0)
        faults += "the target could not be deleted once its link was gone; ";
    return faults;
}

/* After a failed key record: the key goes, and the node it would have
 * keyed is (no longer) persistent, without reading the freed key. */
std::string key_deleted_forgotten(Stage &s, HmNode *keyed, int which)
{
    std::string faults;
    HmNode *&key = which == 0 ? s.key_a : s.key_b;
    if (delete_node(key) != 0)
        faults += "the key could not be deleted; ";
    key = nullptr;
    if (keyed == nullptr)
        return faults;
    if (key_of(keyed, 0) != nullptr || key_of(keyed, 1) != nullptr)
        faults += "still keyed on a deleted key; ";
    HmPersistenceInfo info;
    if (ORSA_get_persistence_info(keyed->tag, &info) != 1)
        faults += "still persistent with a deleted key; ";
    return faults;
}

/* One record of the engine's bookkeeping failed, a row each: the countdown
 * names that record's allocation (the row counts those the operation makes
 * before it). Whatever the engine answers, the tree is whole afterwards:
 * a failure has the no-memory status and changed nothing, and the look-ups,
 * clash refusals and deletes that depend on the record are right. */
TEST_F(EngineOomTest, EachBookkeepingRecordFailed)
{
    const auto add = [](Stage &s) { return s.add_prepared(); };
    const auto link = [](Stage &s) {
        s.link = create_link(s.g, "L", s.target, nullptr, nullptr, nullptr);
        return s.link != nullptr ? 0u : 1u;
    };
    const auto set_keys = [](Stage &s) { return hm_set_keys(s.user, s.key_a, s.key_b, s.keys); };
    const auto keyed_kind = [](Stage &s) {
        if (!s.base() || s.b.instance_at(s.g, "Kind", s.kind_bits, 64, 0) == nullptr)
            return false;
        s.prepare_instance(s.g, "Kind", s.kind_bits, 1, s.key_a, s.key_b);
        return true;
    };
    struct Row {
        const char *record;
        i32 countdown;
        std::function<bool(Stage &)> setup;
        std::function<u32(Stage &)> run;
        u32 refusal;
        std::function<std::string(Stage &)> after;
    } rows[] = {
        {"label index, built for the 16th child", 0,
         [](Stage &s) {
             if (!s.base() || !s.instances(s.g, 15))
                 return false;
             s.prepare_instance(s.g, "Inst", s.inst_bits, 15);
             return true;
         },
         add, 1, [](Stage &s) { return instance_found_and_unique(s, 15); }},
        {"label index, rebuilt for the 33rd child", 0,
         [](Stage &s) {
             if (!s.base() || !s.instances(s.g, 32))
                 return false;
             s.prepare_instance(s.g, "Inst", s.inst_bits, 32);
             return true;
         },
         add, 1, [](Stage &s) { return instance_found_and_unique(s, 32); }},
        /* create_link: its node, link, name and description come first */
        {"a link's target refs", 4, [](Stage &s) { return s.base(); }, link, 1, link_whole_or_absent},
        {"a link's name copy", 2, [](Stage &s) { return s.base(); }, link, 1, link_whole_or_absent},
        {"a link's description copy", 3, [](Stage &s) { return s.base(); }, link, 1, link_whole_or_absent},
        {"key A's refs, set on a group", 0, [](Stage &s) { return s.base(); }, set_keys, ORSA_STATUS_NO_MEMORY,
         [](Stage &s) { return key_deleted_forgotten(s, s.user, 0); }},
        {"key B's refs, set on a group", 1, [](Stage &s) { return s.base(); }, set_keys, ORSA_STATUS_NO_MEMORY,
         [](Stage &s) { return key_deleted_forgotten(s, s.user, 1); }},
        {"key A's refs, a group added with its keys", 0, keyed_kind, add, 1,
         [](Stage &s) { return key_deleted_forgotten(s, s.added, 0); }},
        {"key B's refs, a group added with its keys", 1, keyed_kind, add, 1,
         [](Stage &s) { return key_deleted_forgotten(s, s.added, 1); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        const i32 start = orsa_counter;
        Stage s(b);
        ASSERT_TRUE(r.setup(s));
        s.fresh_from = hierarchy_name_.capacity;
        const std::string pre_text = s.text();
        const i32 before = orsa_counter;
        orsa_reset_last_status();
        orsa_dmalloc_fail_countdown = r.countdown;
        const u32 answer = r.run(s);
        EXPECT_LT(orsa_dmalloc_fail_countdown, 0) << "the record was not allocated at this point";
        orsa_dmalloc_fail_countdown = -1;
        if (answer != 0) {
            EXPECT_EQ(answer, r.refusal);
            EXPECT_EQ(orsa_last_status_code, (u32)ORSA_STATUS_NO_MEMORY);
            EXPECT_EQ(s.text(), pre_text);
            EXPECT_EQ(orsa_counter, before);
            s.discard_prepared();
        }
        EXPECT_EQ(bookkeeping_faults(s.holder), "");
        EXPECT_EQ(r.after(s), "");
        EXPECT_EQ(bookkeeping_faults(s.holder), "");
        EXPECT_TRUE(s.teardown());
        EXPECT_EQ(orsa_counter, start);
    }
}

/* Every allocation point of each operation, one at a time. A point is
 * sound when the answer is a success that left the tree as a clean run
 * leaves it, or a failure with the no-memory status that left the tree (and
 * the allocator's live blocks) as before, after which the operation again
 * succeeds as a clean run does; and the engine's bookkeeping is right
 * throughout. Prints each operation's points and sound points. */
TEST_F(EngineOomTest, EveryAllocationPointOfAddLinkSetKeysAndDelete)
{
    /* One allocation failing, and every one from the armed one on (the
     * engine's clean-up after the first failure meets failures too). */
    for (i32 persistent : {0, 1}) {
        const char *mode =
            persistent != 0 ? "every allocation failing from the armed one on" : "one allocation failing";
        SCOPED_TRACE(mode);
        std::map<std::string, std::pair<int, int>> tally; /* op: points, sound */
        for (const Operation &o : engine_operations()) {
            SCOPED_TRACE(std::string(o.op) + ": " + o.what);
            i32 start = orsa_counter;
            std::string clean_text;
            {
                Stage s(b);
                ASSERT_TRUE(o.setup(s));
                o.prepare(s);
                s.fresh_from = hierarchy_name_.capacity;
                ASSERT_EQ(o.run(s), 0u);
                ASSERT_EQ(bookkeeping_faults(s.holder), "");
                clean_text = s.text();
                ASSERT_TRUE(s.teardown());
                ASSERT_EQ(orsa_counter, start);
            }
            for (i32 k = 0;; k++) {
                Stage s(b);
                ASSERT_TRUE(o.setup(s));
                o.prepare(s);
                s.fresh_from = hierarchy_name_.capacity;
                const std::string pre_text = s.text();
                const i32 before = orsa_counter;
                orsa_reset_last_status();
                const u32 failed_before = orsa_dmalloc_failures;
                orsa_dmalloc_fail_persistent = persistent;
                orsa_dmalloc_fail_countdown = k;
                const u32 answer = o.run(s);
                const bool injected = orsa_dmalloc_failures != failed_before;
                orsa_dmalloc_fail_countdown = -1;
                orsa_dmalloc_fail_persistent = 0;
                if (!injected) {
                    /* past the last point: a clean run */
                    if (o.refusal == 0) {
                        EXPECT_EQ(k, 0) << "an operation that cannot fail allocates";
                    }
                    EXPECT_EQ(answer, 0u);
                    EXPECT_EQ(s.text(), clean_text);
                    EXPECT_TRUE(s.teardown());
                    EXPECT_EQ(orsa_counter, start);
                    break;
                }
                std::string why;
                if (answer == 0) {
                    /* (a road that goes on without a record, an index, may take
                     * fewer blocks: the delete below shows none is left) */
                    if (s.text() != clean_text)
                        why += "answered success with a tree other than a clean run's; ";
                    why += bookkeeping_faults(s.holder);
                } else {
                    if (o.refusal == 0 || answer != o.refusal)
                        why += "answered " + std::to_string(answer) + "; ";
                    if (orsa_last_status_code != ORSA_STATUS_NO_MEMORY)
                        why += "failed with status " + std::to_string(orsa_last_status_code) + "; ";
                    if (s.text() != pre_text)
                        why += "failed with the tree changed; ";
                    if (orsa_counter != before)
                        why += "failed with " + std::to_string(orsa_counter - before) + " blocks left; ";
                    why += bookkeeping_faults(s.holder);
                    /* the retry, from what the failure left */
                    s.discard_prepared();
                    o.prepare(s);
                    if (o.run(s) != 0)
                        why += "the retry failed; ";
                    else if (s.text() != clean_text)
                        why += "the retry left a tree other than a clean run's; ";
                    why += bookkeeping_faults(s.holder);
                }
                if (!s.teardown())
                    why += "the stage could not be deleted; ";
                if (orsa_counter != start) {
                    why += std::to_string(orsa_counter - start) + " blocks left after the delete; ";
                    start = orsa_counter; /* each leak told once */
                }
                auto &t = tally[o.op];
                t.first++;
                t.second += why.empty();
                EXPECT_EQ(why, "") << o.op << ", " << o.what << ", point " << k;
            }
        }
        for (const char *op : sweep_ops)
            printf("allocation points of %-8s %3d, sound %3d (%s)\n", op, tally[op].first, tally[op].second, mode);
    }
}

} // namespace

namespace {

/* The countdown's two modes: one allocation failing and the countdown spent,
 * or that one and every later one until the countdown is set again. */
TEST(AllocationCountdown, OneShotFailsOneAndPersistentFailsEveryLaterOne)
{
    struct Case {
        i32 persistent;
        i32 countdown;
        std::vector<bool> fails; /* allocation i of the run fails */
        i32 countdown_after;
    } cases[] = {
        {0, 2, {false, false, true, false, false}, -1},
        {0, 0, {true, false, false}, -1},
        {1, 1, {false, true, true, true, true}, 0},
        {1, 0, {true, true, true}, 0},
        {1, -1, {false, false, false}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("persistent " + std::to_string(c.persistent) + ", countdown " + std::to_string(c.countdown));
        const i32 live = orsa_counter;
        const u32 failed_before = orsa_dmalloc_failures;
        u32 failed = 0;
        std::vector<void *> blocks;
        orsa_dmalloc_fail_persistent = c.persistent;
        orsa_dmalloc_fail_countdown = c.countdown;
        for (size_t i = 0; i < c.fails.size(); i++) {
            void *p = orsa_dmalloc(16);
            EXPECT_EQ(p == nullptr, (bool)c.fails[i]) << "allocation " << i;
            failed += p == nullptr;
            if (p != nullptr)
                blocks.push_back(p);
        }
        EXPECT_EQ(orsa_dmalloc_fail_countdown, c.countdown_after);
        /* Set again, the countdown ends the failures. */
        orsa_dmalloc_fail_countdown = -1;
        void *p = orsa_dmalloc(16);
        EXPECT_NE(p, nullptr);
        orsa_dfree(p);
        orsa_dmalloc_fail_persistent = 0;
        EXPECT_EQ(orsa_dmalloc_failures - failed_before, failed);
        for (void *b : blocks)
            orsa_dfree(b);
        EXPECT_EQ(orsa_counter, live);
    }
}

} // namespace
