/*
 * Saves the HM tree to a text stream as '|'-separated GROUP, PROPERTY and SYMLINK records, and
 * restores it by feeding each record back through the same action handlers, property setters and
 * link creation that a client call would use. Saving first writes prioritised groups and links in
 * persistency_priority order, collected by enumerate_nodes. It then writes the properties of
 * groups that were not created by an action. Nodes are named by "ROOT/label/..." paths that
 * get_full_path builds and internal_get_node_path resolves, so the two must stay inverse to each
 * other. Restoring reads line by line into a buffer that grows on demand, and validates each field
 * before it reaches a handler.
 */
#include "tree/hm_persist.h"

#include <cstring>

#include "tree/hm_engine.h"
#include "tree/orsa_api.h"
#include "tree/orsa_entry.h"

namespace {

// The restore buffer starts at this size and doubles whenever a line does not fit.
constexpr u32 kFirstLineSize = 250;
// No record of a sound file comes near this (three paths and six values of
// at most 255 characters each); longer lines are skipped whole.
constexpr u32 kMaxLineSize = 64 * 1024;
constexpr char kSep = '|';

// The root is looked up on every call, so these functions always use the current hierarchy.
HmNode *tree_root()
{
    return hm_get_root(orsa_current_hierarchy);
}

HmGroup *group_body(HmNode *node)
{
    return node != nullptr && node->kind == HM_KIND_GROUP ? HM_GROUP(node) : nullptr;
}

// Groups and links both carry a persistency priority. Other kinds and nodes without a body give 0,
// which means they get no slot in the save table.
u32 priority_of(HmNode *node)
{
    if (node == nullptr || node->body == nullptr)
        return 0;
    if (node->kind == HM_KIND_GROUP)
        return HM_GROUP(node)->persistency_priority;
    if (node->kind == HM_KIND_LINK)
        return HM_LINK(node)->persistency_priority;
    return 0;
}

// A saved text ends at the first line break: the file has one record per
// line, and a value must never be able to add a record of its own.
void put_text(FILE *file, const char *text)
{
    // strcspn gives the length up to the first CR or LF, and %.* prints only that prefix; for
    // example, "abc\ndef" is written as "abc".
    fprintf(file, "%.*s", static_cast<int>(strcspn(text, "\r\n")), text);
}

// Consumes input through the next newline or EOF, so reading resumes at the start of the next
// record.
void skip_rest_of_line(FILE *file)
{
    int c;
    while ((c = getc(file)) != EOF && c != '\n') {
    }
}

// Bounds and validates one replayed text as the exported API does a
// client's: at most 255 characters, then the rules of its property or
// parameter. A state file is only text; it gets no more trust than a client.
bool take_value(char (&slot)[HM_VALUE_SIZE], const char *text, const char *list, u8 type, i32 min,
                i32 max)
{
    // Clearing the slot first leaves the value NUL-terminated with zeroed spare bytes.
    memset(slot, 0, sizeof slot);
    if (strlen(text) >= sizeof slot)
        return false;
    memcpy(slot, text, strlen(text));
    return orsa_validate(slot, list, type, min, max) == 0;
}

// A record reads GROUP|path|key_a|key_b|params. The group's own path in f[1] is not used, because
// the group is recreated by running the action at key_b on key_a with the saved parameters.
void replay_group(char **f, u32 nfields)
{
    if (nfields < 4)
        return;
    HmNode *key_a = hm_follow_links(internal_get_node_path(f[2], HM_KIND_GROUP));
    HmNode *key_b = hm_follow_links(internal_get_node_path(f[3], HM_KIND_ACTION));
    if (key_a == nullptr || key_b == nullptr || key_b->kind != HM_KIND_ACTION || key_b->body == nullptr)
        return;
    HmAction *action = HM_ACTION(key_b);
    if (action->handler == nullptr)
        return;
    HmValueSlot params[HM_MAX_PARAMS];
    memset(params, 0, sizeof params);
    // Parameters the action declares are validated against their rules, and extra ones are copied
    // as raw text. Any invalid or oversized field drops the whole record, and missing fields stay
    // as zeroed slots.
    for (u32 i = 0; i < HM_MAX_PARAMS && 4 + i < nfields; i++) {
        const char *text = f[4 + i];
        if (i < action->param_count) {
            const HmActionParam &p = action->params[i];
            if (!take_value(params[i], text, p.list, p.type, p.min, p.max))
                return;
        } else if (strlen(text) < HM_VALUE_SIZE) {
            memcpy(params[i], text, strlen(text));
        } else {
            return;
        }
    }
    // The pointer is restored after the handler, so the caller's tag collection is unaffected by
    // the replay.
    u32 *saved_tags = orsa_internal_new_tags;
    orsa_internal_new_tags = nullptr;  // a replay reports no new groups
    action->handler(key_a, key_b, params);
    orsa_internal_new_tags = saved_tags;
}

// A record reads PROPERTY|path|value. Read-only properties and properties without a handler are
// skipped, and the value must pass validation before it is set with HM_MODE_SET.
void replay_property(char **f, u32 nfields)
{
    if (nfields < 3)
        return;
    HmNode *node = hm_follow_links(internal_get_node_path(f[1], HM_KIND_PROPERTY));
    if (node == nullptr || node->kind != HM_KIND_PROPERTY || node->body == nullptr)
        return;
    HmProperty *prop = HM_PROPERTY(node);
    if (prop->handler == nullptr || (prop->flags & HM_PROP_READONLY) != 0)
        return;
    HmValueSlot value;
    if (!take_value(value, f[2], prop->list, prop->type, prop->min, prop->max))
        return;
    prop->handler(node, value, HM_MODE_SET);
}

// A record reads SYMLINK|name|parent|target. The name must be non-empty and fit a label. The
// target is followed through links, but the parent is used as found.
void replay_link(char **f, u32 nfields)
{
    if (nfields < 4 || strlen(f[1]) >= HM_NAME_SIZE || f[1][0] == '\0')
        return;
    HmNode *parent = internal_get_node_path(f[2], HM_KIND_GROUP);
    HmNode *target = hm_follow_links(internal_get_node_path(f[3], HM_KIND_GROUP));
    if (parent == nullptr || target == nullptr)
        return;
    create_link(parent, f[1], target, nullptr, nullptr, nullptr);
}

void replay_line(char *line)
{
    // The walk below relies on orsa_split leaving the fields as consecutive NUL-terminated strings
    // in line and returning how many there are.
    u32 nfields = orsa_split(line, kSep);
    // Records have at most 1 + 3 + 6 fields; more are ignored.
    char *f[10];
    u32 kept = nfields < 10 ? nfields : 10;
    char *p = line;
    for (u32 i = 0; i < kept; i++) {
        f[i] = p;
        p += strlen(p) + 1;
    }
    if (kept == 0)
        return;
    // Unknown record kinds are ignored.
    if (strcmp(f[0], "GROUP") == 0)
        replay_group(f, kept);
    else if (strcmp(f[0], "PROPERTY") == 0)
        replay_property(f, kept);
    else if (strcmp(f[0], "SYMLINK") == 0)
        replay_link(f, kept);
}

}  // namespace

// Builds "ROOT/a/b" from node up to the self-parented root. It returns 1, with out empty, for a
// null node, a broken parent chain, more than HM_PATH_SIZE / 2 levels, or a path too long for out.
u32 get_full_path(HmNode *node, char out[HM_PATH_SIZE])
{
    if (out == nullptr)
        return 1;
    out[0] = '\0';
    if (node == nullptr)
        return 1;
    // Collect the labels from the node up to (not including) ROOT.
    char labels[HM_PATH_SIZE / 2][HM_NAME_SIZE];
    u32 depth = 0;
    size_t length = strlen("ROOT");
    for (HmNode *n = node; n->parent != n; n = n->parent) {
        if (n->parent == nullptr || depth == HM_PATH_SIZE / 2)
            return 1;
        hm_node_label(n, labels[depth]);
        // The length starts at 4 for "ROOT" and adds a separator plus each label. For labels "BC"
        // then "A" it reaches 9, giving "ROOT/A/BC"; stopping at >= leaves room for the
        // terminator.
        length += 1 + strlen(labels[depth]);
        if (length >= HM_PATH_SIZE)
            return 1;
        depth++;
    }
    char *p = out;
    // Labels were collected leaf first, so they are printed in reverse.
    p += sprintf(p, "ROOT");
    while (depth > 0)
        p += sprintf(p, "/%s", labels[--depth]);
    return 0;
}

// This resolves what get_full_path writes. Exactly "ROOT" gives the root, and any other path needs
// a '/'. The first component stands for the root whatever its text, inner components must be
// groups, and only the last one must be of kind. For example, "ROOT/X/Y" finds group X under the
// root, then Y of kind under X.
HmNode *internal_get_node_path(const char *path, u32 kind)
{
    if (path == nullptr)
        return nullptr;
    if (strcmp(path, "ROOT") == 0)
        return tree_root();
    size_t len = strlen(path);
    if (len >= HM_PATH_SIZE || strchr(path, '/') == nullptr)
        return nullptr;
    char copy[HM_PATH_SIZE];
    memcpy(copy, path, len + 1);
    u32 parts = orsa_split(copy, '/');
    HmNode *cur = tree_root();
    char *comp = copy + strlen(copy) + 1;  // the first component stands for ROOT
    for (u32 i = 1; i < parts && cur != nullptr; i++) {
        bool last = i + 1 == parts;
        cur = internal_get_node(cur, comp, last ? kind : static_cast<u32>(HM_KIND_GROUP));
        comp += strlen(comp) + 1;
    }
    return cur;
}

// Puts each node with priority p in slot p - 1, but only when p is below persistency_priority. A
// later node with the same priority overwrites the earlier one. Recursion covers groups and links,
// and stops at links because they have no group body.
void enumerate_nodes(HmNode *table[], HmNode *node)
{
    if (table == nullptr || node == nullptr)
        return;
    u32 p = priority_of(node);
    if (p != 0 && p < persistency_priority)
        table[p - 1] = node;
    HmGroup *g = group_body(node);
    if (g == nullptr)
        return;
    // Stopping at node keeps a child list that circles back to its parent from looping.
    for (HmNode *c = g->first_child; c != nullptr && c != node; c = c->next) {
        if (c->kind == HM_KIND_GROUP || c->kind == HM_KIND_LINK)
            enumerate_nodes(table, c);
    }
}

// Writes GROUP|path|key_a|key_b followed by the parameters. It writes nothing and returns 1 when
// any of the three paths cannot be built.
u32 dump_group(HmNode *group, FILE *file)
{
    HmGroup *g = group_body(group);
    if (g == nullptr || file == nullptr)
        return 1;
    char path[HM_PATH_SIZE], key_a[HM_PATH_SIZE], key_b[HM_PATH_SIZE];
    if (get_full_path(group, path) != 0 || get_full_path(g->key_a, key_a) != 0 ||
        get_full_path(g->key_b, key_b) != 0)
        return 1;
    fprintf(file, "GROUP%c%s%c%s%c%s", kSep, path, kSep, key_a, kSep, key_b);
    // The parameters end at the first empty one; a slot the client left out
    // (beyond the action's own parameters it is never cleared) ends them too.
    for (u32 i = 0; i < HM_MAX_PARAMS && g->keys[i][0] != '\0' &&
                    static_cast<u8>(g->keys[i][0]) != ORSA_PARAM_NOT_GIVEN;
         i++) {
        fputc(kSep, file);
        char text[HM_VALUE_SIZE];
        // The copy is bounded to text, so put_text always gets a terminated string.
        orsa_strlcpy(text, g->keys[i], sizeof text);
        put_text(file, text);
    }
    fputc('\n', file);
    return 0;
}

// Writes one PROPERTY record for each property child whose flags share a bit with mask. Properties
// whose value or path cannot be read are skipped silently, and the function returns 0 for any
// group.
u32 dump_properties(HmNode *group, FILE *file, u32 mask)
{
    HmGroup *g = group_body(group);
    if (g == nullptr || file == nullptr)
        return 1;
    for (HmNode *c = g->first_child; c != nullptr && c != group; c = c->next) {
        if (c->kind != HM_KIND_PROPERTY || c->body == nullptr || (HM_PROPERTY(c)->flags & mask) == 0)
            continue;
        char value[HM_VALUE_SIZE] = {};
        char path[HM_PATH_SIZE];
        if (orsa_read_property_val(group->tag, c->tag, value, sizeof value) != 0 ||
            get_full_path(c, path) != 0)
            continue;
        // The value is forced to be terminated even if the reader filled the whole buffer.
        value[HM_VALUE_SIZE - 1] = '\0';
        fprintf(file, "PROPERTY%c%s%c", kSep, path, kSep);
        put_text(file, value);
        fputc('\n', file);
    }
    return 0;
}

// Recurses through groups that no action created (no key_b). Only those with priority 0 have their
// properties written here, because prioritised groups are written by dump_node.
u32 dump_static_groups(HmNode *start, FILE *file, u32 mask)
{
    HmGroup *g = group_body(start);
    if (g == nullptr || file == nullptr)
        return 1;
    if (g->persistency_priority == 0)
        dump_properties(start, file, mask);
    for (HmNode *c = g->first_child; c != nullptr && c != start; c = c->next) {
        HmGroup *cg = group_body(c);
        if (cg != nullptr && cg->key_b == nullptr)
            dump_static_groups(c, file, mask);
    }
    return 0;
}

u32 dump_node(HmNode *node, FILE *file, u32 mask)
{
    if (node == nullptr || file == nullptr || node->body == nullptr)
        return 1;
    // A link is saved as SYMLINK|name|parent|target.
    if (node->kind == HM_KIND_LINK) {
        char parent[HM_PATH_SIZE], target[HM_PATH_SIZE];
        if (get_full_path(node->parent, parent) != 0 || get_full_path(HM_LINK(node)->target, target) != 0)
            return 1;
        fprintf(file, "SYMLINK%c", kSep);
        put_text(file, node->name != nullptr ? node->name : "");
        fprintf(file, "%c%s%c%s\n", kSep, parent, kSep, target);
        return 0;
    }
    HmGroup *g = group_body(node);
    if (g == nullptr)
        return 1;
    if (g->instance_info != nullptr) {
        if (dump_group(node, file) != 0)
            return 1;  // without its group the properties could not be replayed
        return dump_properties(node, file, mask);
    }
    // For a group without instance info, the properties come before its GROUP record, so on replay
    // they are set before the action runs.
    dump_properties(node, file, mask);
    return dump_group(node, file);
}

// Exported, as restore_hm: no exception leaves them (a client without a
// handler would end); an exception is answered as by the ORSA_ calls.
u32 save_node(HmNode *start, FILE *file, u32 mask)
try {
    ORSA_ENTRY_LOCK();
    HmNode *root = tree_root();
    if (start == nullptr || file == nullptr || root == nullptr)
        return 1;
    u32 entries = persistency_priority;
    // There is one spare slot. With a persistency_priority of 5, priorities 1 to 4 fill slots 0 to
    // 3, exactly the slots the loop below visits.
    auto **table = static_cast<HmNode **>(orsa_dzalloc((entries + 1) * sizeof(HmNode *)));
    if (table == nullptr)
        return 1;
    // Enumeration always starts from the root; start only bounds the static pass that follows.
    enumerate_nodes(table, root);
    for (u32 i = 0; i + 1 < entries; i++) {
        if (table[i] != nullptr)
            dump_node(table[i], file, mask);
    }
    orsa_dfree(table);
    dump_static_groups(start, file, mask);
    fflush(file);
    return 0;
} catch (...) {
    return orsa_entry_exception();
}

// Returns 1 with a line, without its newline, in buffer, and 0 at EOF with nothing read. It
// returns 2 when the line is longer than size - 1 characters, after rewinding the file to the
// line's start so the caller can read it again with a larger buffer. If that rewind is impossible
// it returns 0, which ends the restore; it also returns 2 for bad arguments.
u32 orsa_get_line(FILE *file, char *buffer, u32 size)
{
    if (file == nullptr || buffer == nullptr || size < 2)
        return 2;
    off_t start = ftello(file);
    u32 n = 0;
    for (;;) {
        int c = getc(file);
        if (c == EOF) {
            buffer[n] = '\0';
            return n == 0 ? 0 : 1;
        }
        if (c == '\n') {
            buffer[n] = '\0';
            return 1;
        }
        // A line of exactly size - 1 characters still fits: the check only fires on a further
        // non-newline character, so with size 250 a 249-character line is returned whole.
        if (n == size - 1) {
            if (start < 0 || fseeko(file, start, SEEK_SET) != 0)
                return 0;
            return 2;
        }
        buffer[n++] = static_cast<char>(c);
    }
}

// Returns 0 even when the file is null or nothing could be read; records that fail to replay are
// dropped one by one.
u32 restore_hm(FILE *file)
try {
    ORSA_ENTRY_LOCK();
    if (file == nullptr)
        return 0;
    u32 size = kFirstLineSize;
    auto *line = static_cast<char *>(orsa_dmalloc(size));
    if (line == nullptr)
        return 0;
    for (;;) {
        u32 rc = orsa_get_line(file, line, size);
        if (rc == 0)
            break;
        if (rc == 2) {
            // Starting from 250, the doublings reach 64000, which is still below kMaxLineSize, so
            // the largest buffer is 128000 bytes. Longer lines are dropped whole; orsa_get_line
            // rewound to the line's start, so this skip consumes the entire line.
            if (size >= kMaxLineSize) {
                skip_rest_of_line(file);
                continue;
            }
            auto *bigger = static_cast<char *>(orsa_dmalloc(size * 2));
            // If the larger buffer cannot be had, only this line is lost, and the old buffer stays
            // in use.
            if (bigger == nullptr) {
                skip_rest_of_line(file);
                continue;
            }
            orsa_dfree(line);
            line = bigger;
            size *= 2;
            // The same line is read again into the larger buffer.
            continue;
        }
        replay_line(line);
    }
    orsa_dfree(line);
    return 0;
} catch (...) {
    return orsa_entry_exception();
}
