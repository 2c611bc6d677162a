/* The management tree engine: hierarchies and their tag tables, adding,
 * linking and deleting nodes, instance chains and lookups by label. */
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "tree/hm_engine.h"

HmHierarchy *hierarchy_table[HM_MAX_HIERARCHIES];
u32 orsa_hierarchy_count;
HmHierarchy hierarchy_name_;
char orsa_current_hierarchy[20];
u32 persistency_priority = 1;
u32 *orsa_internal_new_tags;
u32 new_tag_index;

/* A chain of links longer than this is taken for a cycle. */
static const int max_link_depth = 64;

/* ---- small node helpers ---- */

HmInstanceInfo *hm_instance_info(const HmNode *node)
{
    if (node == nullptr || node->kind != HM_KIND_GROUP || node->body == nullptr)
        return nullptr;
    return ((HmGroup *)node->body)->instance_info;
}

static HmGroup *group_body(const HmNode *node)
{
    if (node == nullptr || node->kind != HM_KIND_GROUP)
        return nullptr;
    return (HmGroup *)node->body;
}

HmNode *hm_follow_links(HmNode *node)
{
    for (int i = 0; node != nullptr && node->kind == HM_KIND_LINK; i++) {
        if (i == max_link_depth || node->body == nullptr)
            return nullptr;
        node = ((HmLink *)node->body)->target;
    }
    return node;
}

u32 hm_effective_kind(HmNode *node)
{
    HmNode *end = hm_follow_links(node);
    return end != nullptr ? end->kind : 0;
}

static size_t form_label(const HmNode *node, char *out);

void hm_node_label(const HmNode *node, char *out)
{
    if (node == nullptr) {
        out[0] = '\0';
        return;
    }
    form_label(node, out);
}

/* The decimal text of an instance number, last character first, as "%d"
 * writes it; returns its length. */
static size_t instance_digits(i32 number, char digits[12])
{
    size_t d = 0;
    u32 magnitude = number < 0 ? 0u - (u32)number : (u32)number;
    do {
        digits[d++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0)
        digits[d++] = '-';
    return d;
}

/* The label as hm_node_label forms it ("%s%d" cut to HM_NAME_SIZE - 1
 * characters), without printf: the index and the clash check form one for
 * every node they add or look at. Returns the length. */
static size_t form_label(const HmNode *node, char *out)
{
    const char *name = node->name != nullptr ? node->name : "";
    size_t n = 0;
    while (name[n] != '\0' && n < HM_NAME_SIZE - 1) {
        out[n] = name[n];
        n++;
    }
    HmInstanceInfo *info = hm_instance_info(node);
    if (info != nullptr) {
        char digits[12];
        size_t d = instance_digits(info->number, digits);
        while (d > 0 && n < HM_NAME_SIZE - 1)
            out[n++] = digits[--d];
    }
    out[n] = '\0';
    return n;
}

/* Does the label of node equal name, case ignored? Labels take part in
 * comparisons with at most HM_NAME_SIZE - 1 characters, so a longer name
 * matches the label it starts with when that label is cut. The label is
 * not formed: a look-up compares many children. */
static bool label_matches(const HmNode *node, const char *name)
{
    const size_t most = HM_NAME_SIZE - 1;
    const char *own = node->name != nullptr ? node->name : "";
    size_t i = 0;
    for (; own[i] != '\0' && i < most; i++)
        if (own[i] != name[i] && tolower((unsigned char)own[i]) != tolower((unsigned char)name[i]))
            return false;
    HmInstanceInfo *info = hm_instance_info(node);
    if (info != nullptr && i < most) {
        char digits[12];
        size_t d = instance_digits(info->number, digits);
        for (; d > 0 && i < most; i++)
            if (digits[--d] != name[i])
                return false;
    }
    return i == most || name[i] == '\0';
}

/* ---- the label index of a group's children ----
 * A group of many children keeps its children in buckets by the hash of
 * their label, lower case, as compared (at most HM_NAME_SIZE - 1
 * characters). Children of one label stay in a bucket in ring order, so the
 * first match of a look-up is the first in the ring. Small groups, most of
 * the tree, keep no index: a scan of a few children is as cheap. */

static const u32 index_from_children = 16;

static u32 label_hash(const char *text)
{
    u32 hash = 2166136261u;
    for (size_t i = 0; text[i] != '\0' && i < HM_NAME_SIZE - 1; i++)
        hash = (hash ^ (u32)tolower((unsigned char)text[i])) * 16777619u;
    return hash;
}

static HmNode **index_bucket(HmChildIndex *index, const char *label)
{
    return &index->buckets[label_hash(label) & index->mask];
}

/* Puts node into its bucket: after the children of its label that come
 * before it in the ring, before those that come after it. */
static void index_insert(HmChildIndex *index, HmNode *parent, HmNode *node)
{
    char label[HM_NAME_SIZE];
    form_label(node, label);
    HmNode **bucket = index_bucket(index, label);
    bool shared = false;
    for (HmNode *c = *bucket; c != nullptr && !shared; c = c->index_next)
        shared = label_matches(c, label);
    if (!shared) {
        node->index_next = *bucket;
        *bucket = node;
        return;
    }
    /* The next child of this label in the ring goes after node; none: node
     * goes after the last of them. Only labels that several children share
     * pay for this walk. */
    HmNode *after_node = nullptr;
    for (HmNode *c = node->next; c != nullptr && c != parent && after_node == nullptr; c = c->next)
        if (label_matches(c, label))
            after_node = c;
    HmNode **at = bucket;
    HmNode **after_last = nullptr;
    for (; *at != nullptr && *at != after_node; at = &(*at)->index_next)
        if (label_matches(*at, label))
            after_last = &(*at)->index_next;
    if (after_node == nullptr && after_last != nullptr)
        at = after_last;
    node->index_next = *at;
    *at = node;
}

static void index_remove(HmChildIndex *index, HmNode *node)
{
    char label[HM_NAME_SIZE];
    form_label(node, label);
    for (HmNode **at = index_bucket(index, label); *at != nullptr; at = &(*at)->index_next) {
        if (*at == node) {
            *at = node->index_next;
            break;
        }
    }
    node->index_next = nullptr;
}

/* (Re)builds the index of parent with room for its children: ring order
 * backwards, each pushed to its bucket's front, keeps one label's children
 * in ring order. An allocation failure leaves the group without an index,
 * also the one it had, which lacks the child just added: look-ups and the
 * clash check scan the ring, and the next child added builds one again. */
static void index_build(HmNode *parent, HmGroup *g)
{
    u32 buckets = 16;
    while (buckets < g->child_count)
        buckets *= 2;
    HmChildIndex *index = (HmChildIndex *)orsa_dzalloc(sizeof(HmChildIndex) + (buckets - 1) * sizeof(HmNode *));
    orsa_dfree(g->child_index);
    g->child_index = index;
    if (index == nullptr)
        return;
    index->mask = buckets - 1;
    char label[HM_NAME_SIZE];
    for (HmNode *c = g->last_child; c != nullptr && c != parent; c = c->prev) {
        form_label(c, label);
        HmNode **bucket = index_bucket(index, label);
        c->index_next = *bucket;
        *bucket = c;
    }
}

/* A child entered the ring of parent. */
static void index_added(HmNode *parent, HmNode *node)
{
    HmGroup *g = (HmGroup *)parent->body;
    g->child_count++;
    if (g->child_index == nullptr) {
        if (g->child_count >= index_from_children)
            index_build(parent, g);
    } else if (g->child_count > 2 * (g->child_index->mask + 1)) {
        index_build(parent, g);
    } else {
        index_insert(g->child_index, parent, node);
    }
}

/* ---- hierarchies and tags ---- */

u32 hm_setup_hierarchy(HmHierarchy *h)
{
    if (h == nullptr || orsa_hierarchy_count >= HM_MAX_HIERARCHIES)
        return 1;
    HmNode **table = (HmNode **)orsa_dzalloc(HM_TAG_STEP * sizeof(HmNode *));
    u8 *used = (u8 *)orsa_dzalloc((HM_TAG_STEP + 8) / 8);
    if (table == nullptr || used == nullptr) {
        orsa_dfree(table);
        orsa_dfree(used);
        return 1;
    }
    h->capacity = HM_TAG_STEP;
    h->tag_table = table;
    h->used_tags = used;
    h->free_from = 0;
    persistency_priority = 1;
    hierarchy_table[orsa_hierarchy_count++] = h;
    return 0;
}

u32 reinit_hm(HmHierarchy *h)
{
    u32 capacity = h->capacity + HM_TAG_STEP;
    HmNode **table = (HmNode **)orsa_dzalloc(capacity * sizeof(HmNode *));
    u8 *used = (u8 *)orsa_dzalloc((capacity + 8) / 8);
    if (table == nullptr || used == nullptr) {
        orsa_dfree(table);
        orsa_dfree(used);
        return 1;
    }
    memcpy(table, h->tag_table, h->capacity * sizeof(HmNode *));
    memcpy(used, h->used_tags, (h->capacity + 8) / 8);
    orsa_dfree(h->tag_table);
    orsa_dfree(h->used_tags);
    h->tag_table = table;
    h->used_tags = used;
    h->capacity = capacity;
    return 0;
}

HmHierarchy *hm_find_hierarchy(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (u32 i = 0; i < orsa_hierarchy_count; i++) {
        HmHierarchy *h = hierarchy_table[i];
        if (h != nullptr && h->name != nullptr && strcmp(h->name, name) == 0)
            return h;
    }
    return nullptr;
}

HmHierarchy *hm_find_hierarchy_by_node(HmNode *node)
{
    if (node == nullptr)
        return nullptr;
    for (u32 i = 0; i < orsa_hierarchy_count; i++) {
        HmHierarchy *h = hierarchy_table[i];
        if (h != nullptr && node->tag < h->capacity && h->tag_table[node->tag] == node)
            return h;
    }
    return nullptr;
}

HmNode *hm_get_root(const char *name)
{
    HmHierarchy *h = hm_find_hierarchy(name);
    return h != nullptr ? h->root : nullptr;
}

HmNode *get_node(i32 tag)
{
    HmHierarchy *h = hm_find_hierarchy(orsa_current_hierarchy);
    if (h == nullptr || tag < 0 || (u32)tag >= h->capacity)
        return nullptr;
    return h->tag_table[tag];
}

u32 init_hm(void)
{
    return init_hm_data();
}

void exit_hm(void)
{
    exit_hm_data();
    for (u32 i = 0; i < orsa_hierarchy_count; i++) {
        HmHierarchy *h = hierarchy_table[i];
        if (h == nullptr)
            continue;
        if (h->root != nullptr)
            _delete_node(h->root);
        orsa_dfree(h->tag_table);
        orsa_dfree(h->used_tags);
        h->tag_table = nullptr;
        h->used_tags = nullptr;
        h->capacity = 0;
        hierarchy_table[i] = nullptr;
    }
    orsa_hierarchy_count = 0;
}

/* ---- who names a node: links and keys ---- */

static HmNodeRefs *refs_of(HmNode *node)
{
    if (node->refs == nullptr)
        node->refs = (HmNodeRefs *)orsa_dzalloc(sizeof(HmNodeRefs));
    return node->refs;
}

static void refs_release_if_empty(HmNode *node)
{
    HmNodeRefs *r = node->refs;
    if (r != nullptr && r->links == nullptr && r->keyed[0] == nullptr && r->keyed[1] == nullptr) {
        orsa_dfree(r);
        node->refs = nullptr;
    }
}

/* The nodes an operation is about to list a node with (a link's target, the
 * keys): none entries are skipped. */
struct RefsNeeded {
    HmNode *nodes[3];
};

/* Gives back the records refs_reserve made that nothing came to use. */
static void refs_unreserve(const RefsNeeded &needed)
{
    for (HmNode *n : needed.nodes)
        if (n != nullptr)
            refs_release_if_empty(n);
}

/* Makes the refs record of each needed node before the operation changes
 * anything: a node left unlisted would be missed when it is deleted, so a
 * record that cannot be had fails the operation whole. */
static bool refs_reserve(const RefsNeeded &needed)
{
    for (HmNode *n : needed.nodes) {
        if (n != nullptr && refs_of(n) == nullptr) {
            refs_unreserve(needed);
            return false;
        }
    }
    return true;
}

static HmKeyRecord *key_record(HmNode *node)
{
    if (node == nullptr || node->body == nullptr)
        return nullptr;
    if (node->kind == HM_KIND_GROUP)
        return &((HmGroup *)node->body)->key_record;
    if (node->kind == HM_KIND_LINK)
        return &((HmLink *)node->body)->key_record;
    return nullptr;
}

static HmNode *key_field(HmNode *node, int which)
{
    if (node->kind == HM_KIND_GROUP)
        return which == 0 ? ((HmGroup *)node->body)->key_a : ((HmGroup *)node->body)->key_b;
    return which == 0 ? ((HmLink *)node->body)->key_a : ((HmLink *)node->body)->key_b;
}

/* Takes user off the list of the key in field which; the key's refs record
 * goes when nothing else lists it, unless the caller releases it later. */
static void key_unlist(HmNode *user, HmKeyRecord *rec, int which, bool release = true)
{
    HmNode *key = rec->on[which];
    if (key == nullptr)
        return;
    if (rec->prev[which] != nullptr)
        key_record(rec->prev[which])->next[which] = rec->next[which];
    else if (key->refs != nullptr && key->refs->keyed[which] == user)
        key->refs->keyed[which] = rec->next[which];
    if (rec->next[which] != nullptr)
        key_record(rec->next[which])->prev[which] = rec->prev[which];
    rec->on[which] = nullptr;
    rec->next[which] = nullptr;
    rec->prev[which] = nullptr;
    if (release)
        refs_release_if_empty(key);
}

/* Lists node with the nodes its key fields name (and with no other). The
 * records of the new keys are reserved first (refs_reserve). An old key's
 * record is released only after the new keys are listed: a key that moves
 * to the other field keeps the record it has, and needs none made again. */
static void keys_record(HmNode *node)
{
    HmKeyRecord *rec = key_record(node);
    if (rec == nullptr)
        return;
    HmNode *old_keys[2] = {nullptr, nullptr};
    for (int which = 0; which < 2; which++) {
        HmNode *key = key_field(node, which);
        if (rec->on[which] == key)
            continue;
        old_keys[which] = rec->on[which];
        key_unlist(node, rec, which, false);
        if (key == nullptr)
            continue;
        HmNodeRefs *r = refs_of(key);
        if (r == nullptr)
            continue; /* every caller reserved it */
        rec->on[which] = key;
        rec->prev[which] = nullptr;
        rec->next[which] = r->keyed[which];
        if (r->keyed[which] != nullptr)
            key_record(r->keyed[which])->prev[which] = node;
        r->keyed[which] = node;
    }
    for (HmNode *old : old_keys)
        if (old != nullptr)
            refs_release_if_empty(old);
}

static void keys_unrecord(HmNode *node)
{
    HmKeyRecord *rec = key_record(node);
    if (rec == nullptr)
        return;
    key_unlist(node, rec, 0);
    key_unlist(node, rec, 1);
}

u32 hm_set_keys(HmNode *node, HmNode *key_a, HmNode *key_b, HmValueSlot *keys)
{
    if (node == nullptr || node->body == nullptr || (node->kind != HM_KIND_GROUP && node->kind != HM_KIND_LINK))
        return 1;
    bool in_tree = hm_find_hierarchy_by_node(node) != nullptr;
    if (in_tree && !refs_reserve({{key_a, key_b, nullptr}}))
        return orsa_set_status(ORSA_STATUS_NO_MEMORY); /* the old keys stay */
    if (node->kind == HM_KIND_GROUP) {
        HmGroup *g = (HmGroup *)node->body;
        g->key_a = key_a;
        g->key_b = key_b;
        if (keys != nullptr)
            memcpy(g->keys, keys, sizeof g->keys);
    } else {
        HmLink *l = (HmLink *)node->body;
        l->key_a = key_a;
        l->key_b = key_b;
        if (keys != nullptr)
            memcpy(l->keys, keys, sizeof l->keys);
    }
    if (in_tree)
        keys_record(node);
    return 0;
}

/* A link joins the list of links to its target, whose record add_node
 * reserved. */
static void link_list(HmNode *link)
{
    HmLink *l = (HmLink *)link->body;
    HmNodeRefs *r = l->target != nullptr ? l->target->refs : nullptr;
    if (r == nullptr)
        return;
    l->prev_to_target = nullptr;
    l->next_to_target = r->links;
    if (r->links != nullptr)
        ((HmLink *)r->links->body)->prev_to_target = link;
    r->links = link;
}

static void link_unlist(HmNode *link)
{
    HmLink *l = (HmLink *)link->body;
    HmNode *target = l->target;
    if (target == nullptr)
        return;
    if (l->prev_to_target != nullptr)
        ((HmLink *)l->prev_to_target->body)->next_to_target = l->next_to_target;
    else if (target->refs != nullptr && target->refs->links == link)
        target->refs->links = l->next_to_target;
    if (l->next_to_target != nullptr)
        ((HmLink *)l->next_to_target->body)->prev_to_target = l->prev_to_target;
    l->next_to_target = nullptr;
    l->prev_to_target = nullptr;
    refs_release_if_empty(target);
}

u32 hm_attach_record(HmNode *group, void *record)
{
    HmGroup *g = group_body(group);
    if (g == nullptr)
        return 1;
    g->nhandle = record;
    g->owns_nhandle = record != nullptr;
    return 0;
}

/* ---- adding ---- */

u32 node_exists(HmNode *node)
{
    if (node == nullptr || node->parent == nullptr || node->parent == node)
        return 0;
    HmGroup *pg = group_body(node->parent);
    if (pg == nullptr)
        return 0;
    HmInstanceInfo *info = hm_instance_info(node);
    /* A clash has the node's label (same name and number, or a link's
     * name): with an index only that bucket is looked at. */
    HmNode *c = pg->first_child;
    char label[HM_NAME_SIZE];
    if (pg->child_index != nullptr) {
        form_label(node, label);
        c = *index_bucket(pg->child_index, label);
    }
    for (; c != nullptr && c != node->parent; c = pg->child_index != nullptr ? c->index_next : c->next) {
        if (pg->child_index != nullptr && !label_matches(c, label))
            continue;
        if (c->kind != node->kind || c->name == nullptr || node->name == nullptr ||
            strcasecmp(c->name, node->name) != 0)
            continue;
        HmInstanceInfo *ci = hm_instance_info(c);
        if (info != nullptr && ci != nullptr && info->number == ci->number)
            return 1;
        if (node->kind == HM_KIND_LINK && c->body != nullptr && node->body != nullptr &&
            ((HmLink *)c->body)->target == ((HmLink *)node->body)->target)
            return 1;
    }
    return 0;
}

/* The sentinel of an instance chain: an unlisted node of its own. */
static HmNode *make_sentinel(const HmInstanceInfo *like)
{
    HmNode *s = (HmNode *)orsa_dzalloc(sizeof(HmNode));
    HmGroup *g = (HmGroup *)orsa_dzalloc(sizeof(HmGroup));
    HmInstanceInfo *info = (HmInstanceInfo *)orsa_dzalloc(sizeof(HmInstanceInfo));
    if (s == nullptr || g == nullptr || info == nullptr) {
        orsa_dfree(s);
        orsa_dfree(g);
        orsa_dfree(info);
        return nullptr;
    }
    info->bitmap = like->bitmap;
    info->capacity = like->capacity;
    info->base = like->base;
    info->number = -1;
    info->next_instance = s;
    info->prev_instance = s;
    g->first_child = s;
    g->last_child = s;
    g->instance_info = info;
    s->kind = HM_KIND_GROUP;
    s->body = g;
    return s;
}

static void free_sentinel(HmNode *s)
{
    HmGroup *g = (HmGroup *)s->body;
    orsa_dfree(g->instance_info);
    orsa_dfree(g);
    orsa_dfree(s);
}

static void ring_insert_before(HmNode *parent, HmNode *node, HmNode *before)
{
    HmGroup *pg = (HmGroup *)parent->body;
    node->next = before;
    node->prev = before->prev;
    if (before->prev == parent)
        pg->first_child = node;
    else
        before->prev->next = node;
    before->prev = node;
}

static void ring_insert_after(HmNode *parent, HmNode *node, HmNode *after)
{
    HmGroup *pg = (HmGroup *)parent->body;
    node->prev = after;
    node->next = after->next;
    if (after->next == parent)
        pg->last_child = node;
    else
        after->next->prev = node;
    after->next = node;
}

static void ring_append(HmNode *parent, HmNode *node)
{
    HmGroup *pg = (HmGroup *)parent->body;
    if (pg->first_child == parent) {
        pg->first_child = node;
        pg->last_child = node;
        node->prev = parent;
        node->next = parent;
        return;
    }
    ring_insert_after(parent, node, pg->last_child);
}

/* The lowest free tag, as get_first_zero finds it, 32 tags at a time and
 * from the first word that can hold it: a tree of many adapters adds
 * thousands of nodes, each past all the tags in use before it. -1 when
 * every tag is in use. */
static i32 lowest_free_tag(const HmHierarchy *h)
{
    const u8 *bits = h->used_tags;
    const u32 n = h->capacity;
    if (bits == nullptr || n == 0)
        return -1;
    u32 i = h->free_from < n ? h->free_from & ~31u : n & ~31u;
    for (; i + 32 <= n; i += 32) {
        u32 word;
        memcpy(&word, bits + i / 8, sizeof word);
        if (word != 0xFFFFFFFFu)
            return (i32)(i + (u32)__builtin_ctz(~word));
    }
    i32 rest = get_first_zero(bits + i / 8, (i32)(n - i));
    return rest < 0 ? -1 : (i32)i + rest;
}

u32 add_node(HmNode *node, HmHierarchy *h)
{
    if (node == nullptr || h == nullptr || h->tag_table == nullptr)
        return HM_TAG_NONE;
    /* Every kind but an action's shared descriptor needs a body of its own;
     * a child needs a group to hang in. */
    if (node->kind < HM_KIND_GROUP || node->kind > HM_KIND_LINK || node->body == nullptr)
        return HM_TAG_NONE;
    bool has_parent = node->parent != nullptr && node->parent != node;
    if (has_parent && group_body(node->parent) == nullptr)
        return HM_TAG_NONE;

    i32 tag = lowest_free_tag(h);
    for (;;) {
        if (node_exists(node))
            return HM_TAG_NONE;
        if (tag > h->max_tag)
            printf("BUG %d\n", (int)tag);
        if (tag >= 0)
            break;
        if (h->capacity > (u32)HM_MAX_TAG - 1) {
            printf("Hierarchy FULL!");
            return HM_TAG_NONE;
        }
        if (reinit_hm(h) != 0) {
            orsa_set_status(ORSA_STATUS_NO_MEMORY);
            return HM_TAG_NONE;
        }
        tag = lowest_free_tag(h);
    }

    /* The records that will list the node (its keys', a link's target's),
     * made before anything changes. */
    RefsNeeded needed = {{nullptr, nullptr, nullptr}};
    if (key_record(node) != nullptr) {
        needed.nodes[0] = key_field(node, 0);
        needed.nodes[1] = key_field(node, 1);
    }
    if (node->kind == HM_KIND_LINK)
        needed.nodes[2] = ((HmLink *)node->body)->target;
    if (!refs_reserve(needed)) {
        orsa_set_status(ORSA_STATUS_NO_MEMORY);
        return HM_TAG_NONE;
    }

    /* Instance chain: find the place by number before touching anything. */
    HmInstanceInfo *info = hm_instance_info(node);
    HmNode *before = nullptr;   /* instance the new one goes before */
    HmNode *sentinel = nullptr; /* a chain made for this first instance */
    if (info != nullptr) {
        HmNode *first = has_parent ? get_first_instance(node->parent, node->name) : nullptr;
        if (first != nullptr) {
            HmNode *at = first;
            for (;;) {
                HmInstanceInfo *ai = hm_instance_info(at);
                if (ai->number == -1 || ai->number > info->number)
                    break;
                at = ai->next_instance;
            }
            before = at;
        } else {
            sentinel = make_sentinel(info);
            if (sentinel == nullptr) {
                refs_unreserve(needed);
                orsa_set_status(ORSA_STATUS_NO_MEMORY);
                return HM_TAG_NONE;
            }
        }
    }

    node->tag = (u32)tag;
    if (node->kind == HM_KIND_GROUP) {
        HmGroup *g = (HmGroup *)node->body;
        if (info != nullptr) {
            if (sentinel != nullptr) {
                HmInstanceInfo *si = hm_instance_info(sentinel);
                si->next_instance = node;
                si->prev_instance = node;
                info->next_instance = sentinel;
                info->prev_instance = sentinel;
            } else {
                HmInstanceInfo *bi = hm_instance_info(before);
                HmNode *prev = bi->prev_instance;
                info->next_instance = before;
                info->prev_instance = prev;
                hm_instance_info(prev)->next_instance = node;
                bi->prev_instance = node;
            }
        }
        g->first_child = node;
        g->last_child = node;
    }

    if (!has_parent) {
        node->next = node;
        node->prev = node;
    } else if (before != nullptr && hm_instance_info(before)->number != -1) {
        ring_insert_before(node->parent, node, before);
    } else if (before != nullptr) {
        /* the new highest number: right after the previous highest */
        ring_insert_after(node->parent, node, info->prev_instance);
    } else {
        ring_append(node->parent, node);
    }
    if (has_parent)
        index_added(node->parent, node);

    set_bit(h->used_tags, (i32)h->capacity, tag);
    h->free_from = (u32)tag + 1;
    h->tag_table[tag] = node;
    if (node->kind == HM_KIND_LINK)
        link_list(node);
    keys_record(node);
    return (u32)tag;
}

HmNode *create_link(HmNode *parent, const char *name, HmNode *target, HmNode *key_a, HmNode *key_b,
                    HmValueSlot *keys)
{
    if (target == nullptr || name == nullptr)
        return nullptr;
    HmHierarchy *h = hm_find_hierarchy_by_node(parent);
    if (h == nullptr)
        return nullptr;
    HmNode *node = (HmNode *)orsa_dzalloc(sizeof(HmNode));
    HmLink *link = (HmLink *)orsa_dzalloc(sizeof(HmLink));
    char *own_name = node != nullptr && link != nullptr ? orsa_dstrdup(name) : nullptr;
    char *description = own_name != nullptr ? orsa_dstrdup(target->description) : nullptr;
    /* A link without its name is found by no look-up and clashes with none. */
    if (own_name == nullptr || (description == nullptr && target->description != nullptr)) {
        orsa_dfree(description);
        orsa_dfree(own_name);
        orsa_dfree(node);
        orsa_dfree(link);
        orsa_set_status(ORSA_STATUS_NO_MEMORY);
        return nullptr;
    }
    node->kind = HM_KIND_LINK;
    node->name = own_name;
    node->description = description;
    node->parent = parent;
    node->body = link;
    link->target = target;
    link->key_a = key_a;
    link->key_b = key_b;
    if (keys != nullptr)
        memcpy(link->keys, keys, sizeof link->keys);

    if (add_node(node, h) == HM_TAG_NONE) {
        orsa_dfree(node->name);
        orsa_dfree(node->description);
        orsa_dfree(link);
        orsa_dfree(node);
        return nullptr;
    }
    /* a priority only for a link made: a failure takes no number */
    if (key_b != nullptr)
        link->persistency_priority = persistency_priority++;
    target->link_count++;
    return node;
}

/* ---- deleting ---- */

HmNode *get_dynamic_ancester(HmNode *node)
{
    for (HmNode *n = node; n != nullptr;) {
        if (hm_instance_info(n) != nullptr)
            return n;
        if (n->tag == 0 || n->parent == nullptr || n->parent == n)
            return nullptr;
        n = n->parent;
    }
    return nullptr;
}

static void leave_instance_chain(HmNode *node, HmInstanceInfo *info)
{
    HmNode *prev = info->prev_instance;
    HmNode *next = info->next_instance;
    if (prev != nullptr && next != nullptr) {
        hm_instance_info(prev)->next_instance = next;
        hm_instance_info(next)->prev_instance = prev;
    }
    clear_bit(info->bitmap, info->capacity, info->number - info->base);
    /* Once the chain holds only its sentinel, the sentinel goes too. */
    HmNode *s = next;
    while (s != nullptr && s != node && hm_instance_info(s)->number != -1)
        s = hm_instance_info(s)->next_instance;
    if (s != nullptr && s != node && hm_instance_info(s)->next_instance == s)
        free_sentinel(s);
    info->next_instance = nullptr;
    info->prev_instance = nullptr;
}

static void unlink_from_parent(HmNode *node)
{
    HmNode *parent = node->parent;
    if (parent == nullptr || parent == node)
        return;
    HmGroup *pg = group_body(parent);
    if (pg == nullptr)
        return;
    if (pg->child_index != nullptr)
        index_remove(pg->child_index, node);
    if (pg->child_count > 0)
        pg->child_count--;
    if (node->prev == parent)
        pg->first_child = node->next;
    else if (node->prev != nullptr)
        node->prev->next = node->next;
    if (node->next == parent)
        pg->last_child = node->prev;
    else if (node->next != nullptr)
        node->next->prev = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
}

/* Is node inside the subtree of top (top included)? */
static bool is_within(const HmNode *node, const HmNode *top)
{
    for (const HmNode *n = node; n != nullptr; n = n->parent) {
        if (n == top)
            return true;
        if (n->parent == n)
            break;
    }
    return false;
}

/* Links whose target is about to go no longer point at it, so that a link
 * deleted later (or read) never touches a freed node. */
static void detach_links_to(HmNode *target)
{
    HmNodeRefs *r = target->refs;
    while (r != nullptr && r->links != nullptr) {
        HmNode *link = r->links;
        link_unlist(link);
        ((HmLink *)link->body)->target = nullptr;
        r = target->refs; /* freed with the last link */
    }
    target->link_count = 0;
}

/* Nodes still listed as keyed on node (inside a subtree being deleted, or
 * any when _delete_node is called alone) stop being listed before it goes. */
static void unlist_keyed_on(HmNode *node)
{
    for (int which = 0; which < 2; which++) {
        while (node->refs != nullptr && node->refs->keyed[which] != nullptr) {
            HmNode *user = node->refs->keyed[which];
            key_unlist(user, key_record(user), which);
        }
    }
}

void _delete_node(HmNode *node)
{
    HmHierarchy *h = hm_find_hierarchy_by_node(node);
    if (h == nullptr)
        return;
    bool free_record = node->kind == HM_KIND_LINK || get_dynamic_ancester(node) != nullptr;

    if (node->kind == HM_KIND_LINK && node->body != nullptr) {
        HmNode *target = ((HmLink *)node->body)->target;
        if (target != nullptr && target->link_count > 0)
            target->link_count--;
        link_unlist(node);
        ((HmLink *)node->body)->target = nullptr;
    }
    if (node->link_count > 0 || (node->refs != nullptr && node->refs->links != nullptr))
        detach_links_to(node);
    keys_unrecord(node);

    if (node->kind == HM_KIND_GROUP && node->body != nullptr) {
        HmGroup *g = (HmGroup *)node->body;
        HmNode *child = g->first_child;
        while (child != nullptr && child != node) {
            HmNode *next = child->next;
            _delete_node(child);
            child = next;
        }
        if (g->instance_info != nullptr)
            leave_instance_chain(node, g->instance_info);
        /* The record a subsystem handed over goes with its group, after
         * those of the groups below (a road that frees it itself first
         * leaves none). */
        if (g->owns_nhandle && g->nhandle != nullptr)
            orsa_dfree(g->nhandle);
        g->nhandle = nullptr;
        g->owns_nhandle = 0;
        orsa_dfree(g->child_index);
        g->child_index = nullptr;
    }
    unlist_keyed_on(node);

    clear_bit(h->used_tags, (i32)h->capacity, (i32)node->tag);
    if (node->tag < h->free_from)
        h->free_from = node->tag;
    unlink_from_parent(node);
    h->tag_table[node->tag] = nullptr;

    /* Only what was allocated is freed: the live counter also counts a free of nothing. */
    if (node->kind != HM_KIND_ACTION && node->body != nullptr) {
        if (node->kind == HM_KIND_GROUP && ((HmGroup *)node->body)->instance_info != nullptr)
            orsa_dfree(((HmGroup *)node->body)->instance_info);
        orsa_dfree(node->body);
    }
    node->body = nullptr;

    if (free_record) {
        if (node->name != nullptr)
            orsa_dfree(node->name);
        if (node->description != nullptr)
            orsa_dfree(node->description);
        orsa_dfree(node);
    }
}

/* Does a link outside the subtree of top point into it? Only the subtree's
 * own nodes and the links that name them are looked at. */
static bool linked_from_outside(HmNode *top, HmNode *node)
{
    if (node->refs != nullptr) {
        for (HmNode *l = node->refs->links; l != nullptr; l = ((HmLink *)l->body)->next_to_target)
            if (!is_within(l, top))
                return true;
    }
    if (node->kind == HM_KIND_GROUP && node->body != nullptr) {
        HmGroup *g = (HmGroup *)node->body;
        for (HmNode *c = g->first_child; c != nullptr && c != node; c = c->next)
            if (linked_from_outside(top, c))
                return true;
    }
    return false;
}

/* A persistent group or link outside the subtree of top whose key group or
 * key action lies inside it can no longer be replayed from a state file: it
 * stops being persistent, so that neither the saved-tree walk nor
 * ORSA_get_persistence_info reads the freed key later. The nodes listed
 * with each key of the subtree are those. */
static void forget_keys_into(HmNode *top, HmNode *node)
{
    if (node->refs != nullptr) {
        for (int which = 0; which < 2; which++) {
            HmNode *user = node->refs != nullptr ? node->refs->keyed[which] : nullptr;
            while (user != nullptr) {
                HmKeyRecord *rec = key_record(user);
                HmNode *next = rec->next[which];
                if (!is_within(user, top)) {
                    if (user->kind == HM_KIND_GROUP) {
                        HmGroup *g = (HmGroup *)user->body;
                        g->key_a = nullptr, g->key_b = nullptr, g->persistency_priority = 0;
                    } else {
                        HmLink *l = (HmLink *)user->body;
                        l->key_a = nullptr, l->key_b = nullptr, l->persistency_priority = 0;
                    }
                    keys_record(user); /* unlists it from both its keys */
                }
                user = next;
            }
        }
    }
    if (node->kind == HM_KIND_GROUP && node->body != nullptr) {
        HmGroup *g = (HmGroup *)node->body;
        for (HmNode *c = g->first_child; c != nullptr && c != node; c = c->next)
            forget_keys_into(top, c);
    }
}

u32 delete_node(HmNode *node)
{
    if (node == nullptr)
        return 1;
    if (node->link_count != 0)
        return ORSA_STATUS_NODE_LINKED;
    /* A node below that a link elsewhere still names would leave that link
     * pointing at freed memory: refuse as for the node itself. */
    if (linked_from_outside(node, node))
        return ORSA_STATUS_NODE_LINKED;
    forget_keys_into(node, node);
    _delete_node(node);
    return 0;
}

/* ---- lookups ---- */

HmNode *internal_get_node(HmNode *group, const char *name, u32 kind)
{
    if (name == nullptr)
        return nullptr;
    group = hm_follow_links(group);
    HmGroup *g = group_body(group);
    if (g == nullptr)
        return nullptr;
    if (g->child_index != nullptr) {
        /* One label's children sit in one bucket in ring order. */
        for (HmNode *c = *index_bucket(g->child_index, name); c != nullptr; c = c->index_next) {
            if (label_matches(c, name) && (kind == HM_KIND_ANY || hm_effective_kind(c) == kind))
                return c;
        }
    } else {
        int first = tolower((unsigned char)name[0]);
        for (HmNode *c = g->first_child; c != nullptr && c != group; c = c->next) {
            /* a label starts with the name: most children differ at once */
            if (c->name == nullptr || tolower((unsigned char)c->name[0]) != first)
                continue;
            if (!label_matches(c, name))
                continue;
            if (kind == HM_KIND_ANY || hm_effective_kind(c) == kind)
                return c;
        }
    }
    if (kind != HM_KIND_ACTION)
        return nullptr;
    HmHierarchy *h = hm_find_hierarchy_by_node(group);
    HmNode *root = h != nullptr ? h->root : nullptr;
    HmGroup *rg = group_body(root);
    if (rg == nullptr)
        return nullptr;
    for (HmNode *c = rg->first_child; c != nullptr && c != root; c = c->next) {
        if (c->kind == HM_KIND_ACTION && c->body != nullptr && c->name != nullptr &&
            strcasecmp(c->name, name) == 0 && ((HmAction *)c->body)->global == 1)
            return c;
    }
    return nullptr;
}

HmNode *get_first_instance(HmNode *parent, const char *name)
{
    HmGroup *g = group_body(parent);
    if (g == nullptr || name == nullptr)
        return nullptr;
    for (HmNode *c = g->first_child; c != nullptr && c != parent; c = c->next) {
        HmInstanceInfo *info = hm_instance_info(c);
        if (info == nullptr || c->name == nullptr || strcmp(c->name, name) != 0)
            continue;
        i32 bit = get_first_one(info->bitmap, info->capacity);
        if (bit < 0)
            return nullptr;
        char label[HM_NAME_SIZE];
        snprintf(label, sizeof label, "%s%d", name, (int)(info->base + bit));
        return internal_get_node(parent, label, HM_KIND_GROUP);
    }
    return nullptr;
}

u32 internal_get_property(HmNode *group, const char *name, char *out)
{
    HmNode *node = internal_get_node(group, name, HM_KIND_PROPERTY);
    HmNode *prop = hm_follow_links(node);
    if (prop == nullptr || prop->body == nullptr || out == nullptr)
        return 1;
    HmProperty *p = (HmProperty *)prop->body;
    if (p->handler != nullptr)
        return p->handler(prop, out, HM_MODE_GET);
    orsa_strlcpy(out, p->value, HM_VALUE_SIZE);
    return 0;
}

u32 internal_set_property(HmNode *group, const char *name, char *text)
{
    HmNode *node = internal_get_node(group, name, HM_KIND_PROPERTY);
    HmNode *prop = hm_follow_links(node);
    if (prop == nullptr || prop->body == nullptr)
        return 1;
    HmProperty *p = (HmProperty *)prop->body;
    if (p->handler == nullptr)
        return ORSA_STATUS_NO_HANDLER;
    return p->handler(prop, text, HM_MODE_SET);
}

int SET_CACHE_PROP_VAL(HmNode *property, const char *format, ...)
{
    if (property == nullptr || property->kind != HM_KIND_PROPERTY || property->body == nullptr)
        return -1;
    HmProperty *p = (HmProperty *)property->body;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(p->value, sizeof p->value, format, ap);
    va_end(ap);
    return n;
}

HmActionParam *orsa_internal_get_param(HmNode *action, const char *name)
{
    if (action == nullptr || action->kind != HM_KIND_ACTION || action->body == nullptr || name == nullptr)
        return nullptr;
    HmAction *a = (HmAction *)action->body;
    for (u32 i = 0; i < a->param_count && i < HM_MAX_PARAMS; i++) {
        if (strncasecmp(a->params[i].name, name, HM_NAME_SIZE) == 0)
            return &a->params[i];
    }
    return nullptr;
}
