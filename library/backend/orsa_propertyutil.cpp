/* Property utilities every handler uses, the log-level file and the
 * exported text and buffer helpers. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend/orsa_propertyutil.h"
#include "backend/orsa_gateway.h"
#include "schema/kind_table.h"
#include "tree/hm_engine.h"
#include "tree/hm_lookup.h"
#include "tree/orsa_entry.h"

/* A client's property read or write that ran out of memory stores no value
 * after that (tree/hm_status.h): what its handler would store is a refused
 * command's stand-in, not the adapter's answer, and the call fails. */
u32 set_prop_val(HmNode *group, const char *name, const char *format, ...)
{
    HmNode *node = hm_follow_links(internal_get_node(group, name, HM_KIND_PROPERTY));
    if (node == nullptr || node->body == nullptr)
        return 1;
    if (orsa_no_memory_in_call && orsa_in_property_call)
        return ORSA_STATUS_NO_MEMORY;
    HmProperty *p = (HmProperty *)node->body;
    va_list ap;
    va_start(ap, format);
    vsnprintf(p->value, sizeof p->value, format, ap);
    va_end(ap);
    return 0;
}

u32 handle_internal_property(HmNode *property, char *value, u32 mode)
{
    if (property == nullptr || property->body == nullptr || value == nullptr)
        return 0;
    HmProperty *p = (HmProperty *)property->body;
    if (mode == HM_MODE_GET)
        orsa_strlcpy(value, p->value, HM_VALUE_SIZE);
    else if (mode == HM_MODE_SET)
        orsa_strlcpy(p->value, value, HM_VALUE_SIZE);
    return 0;
}

void orsa_release_node_handle(HmNode *group)
{
    if (group == nullptr || group->kind != HM_KIND_GROUP || group->body == nullptr)
        return;
    HmGroup *g = (HmGroup *)group->body;
    if (g->nhandle != nullptr) {
        orsa_dfree(g->nhandle);
        g->nhandle = nullptr;
    }
}

/* Deletes a group and only then releases its instance-number record: a
 * group that a link still holds stays, and keeps its record with it. A
 * record handed to the group (hm_attach_record) goes with the group. */
static u32 delete_with_handle(HmNode *group)
{
    HmGroup *g = (HmGroup *)group->body;
    void *record = g != nullptr && !g->owns_nhandle ? g->nhandle : nullptr;
    u32 rc = delete_node(group);
    if (rc == 0 && record != nullptr)
        orsa_dfree(record);
    return rc;
}

u32 purge_nodes_within(HmNode *parent, const char *kind)
{
    HmNode *inst = get_first_instance(parent, kind);
    u32 rc = 0;
    while (inst != nullptr) {
        HmInstanceInfo *info = hm_instance_info(inst);
        HmNode *next = info != nullptr ? info->next_instance : nullptr;
        if (next != nullptr && hm_instance_info(next)->number == -1)
            next = nullptr;
        if (inst->name != nullptr && strcmp(inst->name, "Session") == 0) {
            HmNode *conn = get_first_instance(inst, "Connection");
            if (conn != nullptr)
                delete_with_handle(conn);
        }
        rc = delete_with_handle(inst);
        if (rc != 0)
            break;
        inst = next;
    }
    return rc;
}

/* ---- what a purge and rebuild replaces ---- */

namespace {

/* One instance group as the tree showed it. */
struct KeptGroup {
    schema::SchemaKind *kind;
    HmNode *node;      /* the group while taking; the group made again while restoring */
    i32 parent;        /* kept group it hangs below; -1: the keep's parent */
    u32 parent_static; /* which static group of that group holds it (0: the group itself) */
    i32 number;
    u32 first_value; /* its property values, in walk order */
    u32 value_count;
    HmNode *key_a;
    HmNode *key_b;
    i32 keys; /* its key texts (HM_MAX_PARAMS slots); -1: none */
    u32 priority;
};

/* One block: the groups, where each value starts, the key texts, the values
 * (the parent's own properties' last). */
struct Kept {
    KeptGroup *groups;
    u32 group_count;
    u32 parent_first_value;
    u32 *value_at;
    u32 value_count;
    HmValueSlot *keys;
    u32 keyed_count;
    char *text;
    u32 text_used;
};

/* The kind an instance group was built from: its bitmap lies in the kind's. */
schema::SchemaKind *kind_of(HmNode *group)
{
    HmInstanceInfo *ii = hm_instance_info(group);
    if (ii == nullptr)
        return nullptr;
    for (size_t k = 0; k < schema::schema_all_kind_count; k++) {
        schema::SchemaKind *kind = schema::schema_all_kinds[k];
        if (ii->bitmap >= kind->bitmap && ii->bitmap < kind->bitmap + kind->bitmap_bytes)
            return kind;
    }
    return nullptr;
}

bool is_instance(const HmNode *n)
{
    return n->kind == HM_KIND_GROUP && n->body != nullptr && hm_instance_info(n) != nullptr;
}

/* Visits the properties and the instance groups of a group's own part of
 * the tree (through its static groups, not into the instances), in ring
 * order, with the ordinal of the static group that holds each: the group
 * itself is 0, its static groups count from 1 in the order met. */
template <typename Visit> void walk_own(HmNode *group, u32 ordinal, u32 *statics, const Visit &visit)
{
    HmGroup *g = (HmGroup *)group->body;
    for (HmNode *c = g->first_child; c != nullptr && c != group; c = c->next) {
        if (c->body == nullptr)
            continue;
        if (c->kind == HM_KIND_PROPERTY || is_instance(c)) {
            visit(c, ordinal);
        } else if (c->kind == HM_KIND_GROUP) {
            u32 mine = ++*statics;
            walk_own(c, mine, statics, visit);
        }
    }
}

/* The static group of an ordinal, in the order walk_own meets them. */
HmNode *static_group(HmNode *group, u32 ordinal, u32 *seen)
{
    if (ordinal == 0)
        return group;
    HmGroup *g = (HmGroup *)group->body;
    for (HmNode *c = g->first_child; c != nullptr && c != group; c = c->next) {
        if (c->kind != HM_KIND_GROUP || c->body == nullptr || is_instance(c))
            continue;
        if (++*seen == ordinal)
            return c;
        if (HmNode *d = static_group(c, ordinal, seen))
            return d;
    }
    return nullptr;
}

bool has_keys(const HmGroup *g)
{
    if (g->key_a != nullptr || g->key_b != nullptr)
        return true;
    for (const HmValueSlot &k : g->keys)
        if (k[0] != '\0')
            return true;
    return false;
}

/* Is node one of the kept instances or below one? A key there goes with it. */
bool kept_away(HmNode *node, HmNode *parent, const char *kind)
{
    for (HmNode *n = node; n != nullptr && n->parent != n; n = n->parent)
        if (n->parent == parent && is_instance(n) && n->name != nullptr && strcmp(n->name, kind) == 0)
            return true;
    return false;
}

/* Counts a group and everything below it: groups, keyed groups, values
 * and the bytes of the values. */
void count_group(HmNode *group, Kept *sizes)
{
    sizes->group_count++;
    if (has_keys((HmGroup *)group->body))
        sizes->keyed_count++;
    u32 statics = 0;
    walk_own(group, 0, &statics, [sizes](HmNode *c, u32) {
        if (c->kind != HM_KIND_PROPERTY) {
            count_group(c, sizes);
            return;
        }
        sizes->value_count++;
        sizes->text_used += (u32)strnlen(((HmProperty *)c->body)->value, HM_VALUE_SIZE - 1) + 1;
    });
}

/* Notes kept group i (its node, parent and place are set) and queues the
 * instances nested in it behind the others, so that each group's values
 * lie together and a group comes before those below it. */
void fill_group(OrsaKeep *keep, Kept *kept, u32 i)
{
    KeptGroup *k = &kept->groups[i];
    HmGroup *g = (HmGroup *)k->node->body;
    k->kind = kind_of(k->node);
    k->number = hm_instance_info(k->node)->number;
    k->first_value = kept->value_count;
    k->priority = g->persistency_priority;
    k->key_a = kept_away(g->key_a, keep->parent, keep->kind) ? nullptr : g->key_a;
    k->key_b = kept_away(g->key_b, keep->parent, keep->kind) ? nullptr : g->key_b;
    k->keys = -1;
    if (has_keys(g)) {
        k->keys = (i32)kept->keyed_count++;
        memcpy(kept->keys + (size_t)k->keys * HM_MAX_PARAMS, g->keys, sizeof g->keys);
    }
    u32 statics = 0;
    walk_own(k->node, 0, &statics, [kept, i](HmNode *c, u32 ordinal) {
        if (c->kind != HM_KIND_PROPERTY) {
            KeptGroup *nested = &kept->groups[kept->group_count++];
            nested->node = c;
            nested->parent = (i32)i;
            nested->parent_static = ordinal;
            return;
        }
        const char *v = ((HmProperty *)c->body)->value;
        const size_t n = strnlen(v, HM_VALUE_SIZE - 1);
        kept->value_at[kept->value_count++] = kept->text_used;
        memcpy(kept->text + kept->text_used, v, n);
        kept->text[kept->text_used + n] = '\0';
        kept->text_used += (u32)n + 1;
    });
    k->value_count = kept->value_count - k->first_value;
}

/* Calls visit on the parent's own properties (a rebuild may set them too). */
template <typename Visit> void parent_properties(HmNode *parent, const Visit &visit)
{
    HmGroup *g = (HmGroup *)parent->body;
    for (HmNode *c = g->first_child; c != nullptr && c != parent; c = c->next)
        if (c->kind == HM_KIND_PROPERTY && c->body != nullptr)
            visit((HmProperty *)c->body);
}

/* Was node made again for a kept group? */
bool made_again(const Kept *kept, const HmNode *node)
{
    for (u32 i = 0; i < kept->group_count; i++)
        if (kept->groups[i].node == node)
            return true;
    return false;
}

/* Makes kept group i again below its parent with its own number: instances
 * made meanwhile to fill a gap in the numbers stay until the end. */
HmNode *make_again(OrsaKeep *keep, Kept *kept, u32 i)
{
    KeptGroup *k = &kept->groups[i];
    HmNode *parent = keep->parent;
    if (k->parent >= 0) {
        u32 seen = 0;
        HmNode *above = kept->groups[k->parent].node;
        parent = above != nullptr ? static_group(above, k->parent_static, &seen) : nullptr;
    }
    if (parent == nullptr || k->kind == nullptr)
        return nullptr;
    for (;;) {
        HmNode *n = schema::schema_build_instance(k->kind, parent, nullptr, nullptr, nullptr);
        if (n == nullptr)
            return nullptr;
        const i32 number = hm_instance_number(n);
        if (number == k->number)
            return n;
        if (number > k->number) {
            delete_node(n);
            return nullptr;
        }
    }
}

/* Writes the kept values and keys into a group made again; false when its
 * own part does not have the kept shape. */
bool fill_again(const Kept *kept, const KeptGroup *k, HmNode *n)
{
    u32 v = 0, statics = 0;
    bool fits = true;
    walk_own(n, 0, &statics, [&](HmNode *c, u32) {
        if (c->kind != HM_KIND_PROPERTY)
            return;
        if (v >= k->value_count) {
            fits = false;
            return;
        }
        HmProperty *p = (HmProperty *)c->body;
        orsa_strlcpy(p->value, kept->text + kept->value_at[k->first_value + v++], sizeof p->value);
    });
    if (k->keys >= 0 || k->key_a != nullptr || k->key_b != nullptr) {
        HmValueSlot *keys = k->keys >= 0 ? kept->keys + (size_t)k->keys * HM_MAX_PARAMS : nullptr;
        // A persistent group without its keys would be listed as persistent
        // and refused when asked what keeps it: no priority without keys.
        if (hm_set_keys(n, k->key_a, k->key_b, keys) != 0)
            return false;
        ((HmGroup *)n->body)->persistency_priority = k->priority;
    }
    return fits && v == k->value_count;
}

/* Deletes the instances below parent that no kept group names: those that
 * filled gaps, and any made since the keep was taken. */
void delete_strays(const Kept *kept, HmNode *parent, const char *kind)
{
    for (HmNode *e = get_first_instance(parent, kind); e != nullptr;) {
        HmNode *next = hm_next_instance(e);
        if (!made_again(kept, e))
            delete_node(e);
        e = next;
    }
}

} // namespace

u32 orsa_keep_take(OrsaKeep *keep, HmNode *parent, const char *kind)
{
    keep->parent = parent;
    keep->kind = kind;
    keep->kept = nullptr;
    Kept sizes = {};
    for (HmNode *e = get_first_instance(parent, kind); e != nullptr; e = hm_next_instance(e))
        count_group(e, &sizes);
    parent_properties(parent, [&sizes](HmProperty *p) {
        sizes.value_count++;
        sizes.text_used += (u32)strnlen(p->value, HM_VALUE_SIZE - 1) + 1;
    });
    const size_t bytes = sizeof(Kept) + sizes.group_count * sizeof(KeptGroup) + sizes.value_count * sizeof(u32) +
                         sizes.keyed_count * sizeof(HmValueSlot) * HM_MAX_PARAMS + sizes.text_used;
    Kept *kept = (Kept *)orsa_dzalloc(bytes);
    if (kept == nullptr)
        return orsa_set_status(ORSA_STATUS_NO_MEMORY);
    kept->groups = (KeptGroup *)(kept + 1);
    kept->value_at = (u32 *)(kept->groups + sizes.group_count);
    kept->keys = (HmValueSlot *)(kept->value_at + sizes.value_count);
    kept->text = (char *)(kept->keys + (size_t)sizes.keyed_count * HM_MAX_PARAMS);
    for (HmNode *e = get_first_instance(parent, kind); e != nullptr; e = hm_next_instance(e)) {
        KeptGroup *k = &kept->groups[kept->group_count++];
        k->node = e;
        k->parent = -1;
    }
    for (u32 i = 0; i < kept->group_count; i++)
        fill_group(keep, kept, i);
    kept->parent_first_value = kept->value_count;
    parent_properties(parent, [kept](HmProperty *p) {
        const size_t n = strnlen(p->value, HM_VALUE_SIZE - 1);
        kept->value_at[kept->value_count++] = kept->text_used;
        memcpy(kept->text + kept->text_used, p->value, n);
        kept->text[kept->text_used + n] = '\0';
        kept->text_used += (u32)n + 1;
    });
    keep->kept = kept;
    keep->failures = orsa_dmalloc_failures;
    keep->new_tags_at = new_tag_index;
    return 0;
}

bool orsa_keep_ran_short(const OrsaKeep *keep)
{
    return keep->kept != nullptr && orsa_dmalloc_failures != keep->failures;
}

u32 orsa_keep_restore(OrsaKeep *keep)
{
    Kept *kept = (Kept *)keep->kept;
    if (kept == nullptr)
        return orsa_set_status(ORSA_STATUS_NO_MEMORY);
    // The groups made again are no new groups of a running action.
    u32 *const new_tags = orsa_internal_new_tags;
    orsa_internal_new_tags = nullptr;
    purge_nodes_within(keep->parent, keep->kind);
    bool whole = true;
    for (u32 i = 0; i < kept->group_count; i++) {
        KeptGroup *k = &kept->groups[i];
        k->node = make_again(keep, kept, i);
        if (k->node != nullptr && !fill_again(kept, k, k->node)) {
            // Half made is worse than missing: the rebuild brings it back.
            delete_node(k->node);
            k->node = nullptr;
        }
        if (k->node == nullptr)
            whole = false;
    }
    u32 v = kept->parent_first_value;
    parent_properties(keep->parent, [&](HmProperty *p) {
        if (v < kept->value_count)
            orsa_strlcpy(p->value, kept->text + kept->value_at[v++], sizeof p->value);
    });
    delete_strays(kept, keep->parent, keep->kind);
    for (u32 i = 0; i < kept->group_count; i++) {
        const KeptGroup *k = &kept->groups[i];
        HmNode *above = k->parent >= 0 ? kept->groups[k->parent].node : nullptr;
        u32 seen = 0;
        HmNode *parent = above != nullptr ? static_group(above, k->parent_static, &seen) : nullptr;
        if (parent != nullptr && k->kind != nullptr)
            delete_strays(kept, parent, k->kind->group_name);
    }
    orsa_internal_new_tags = new_tags;
    if (new_tags != nullptr) {
        for (u32 t = keep->new_tags_at; t < new_tag_index && t < HM_MAX_NEW_TAGS; t++)
            new_tags[t] = 0;
        new_tag_index = keep->new_tags_at;
    }
    if (!whole) {
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s: not every %s group could be made again\n", __func__,
               keep->kind);
        orsa_mark_tree_stale("a restore cut short");
    }
    orsa_dfree(kept);
    keep->kept = nullptr;
    return orsa_set_status(ORSA_STATUS_NO_MEMORY);
}

void orsa_mark_tree_stale(const char *why)
{
    pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s: the tree is rebuilt at the next call (%s)\n", __func__, why);
    orsa_hierarchy_stale = 1;
}

u32 orsa_taken_but_not_shown(const char *what, u32 rc, u32 status)
{
    orsa_mark_tree_stale(what);
    orsa_reset_last_status();
    if (status != 0)
        orsa_set_status(status);
    return rc;
}

void orsa_keep_drop(OrsaKeep *keep)
{
    if (keep->kept != nullptr)
        orsa_dfree(keep->kept);
    keep->kept = nullptr;
}

i32 get_phba_port_number(HmNode *node)
{
    for (HmNode *n = node; n != nullptr; n = n->parent) {
        if (n->name != nullptr && strcmp(n->name, "ROOT") == 0)
            return 0;
        if (n->kind == HM_KIND_GROUP && n->name != nullptr &&
            (strcmp(n->name, "iSCSIPhysicalHBA") == 0 || strcmp(n->name, "PortDiscoveryAndConfiguration") == 0 ||
             strcmp(n->name, "NICPhysicalHBA") == 0)) {
            char text[HM_VALUE_SIZE] = "";
            if (internal_get_property(n, "PortNumber", text) != 0)
                return 0;
            return (i32)strtol(text, nullptr, 10);
        }
        if (n->parent == n)
            break;
    }
    return 0;
}

/* ---- the log-level file ---- */

/* The whole text goes to a new file of its own beside liborsa.conf, which
 * then takes the name by rename: a reader (another process opening the
 * library) finds the old file or the new one, never half of one. A symbolic
 * link at the name is replaced by the file, not followed, so the library
 * never writes into a file somewhere else. */
u32 ORSA_set_debug_level(void)
{
    char text[512];
    int len = snprintf(text, sizeof text, "%s%d", ORSA_CONF_HEADER, (int)orsa_debug_level);
    if (len < 0 || (size_t)len >= sizeof text)
        return 1;
    char temp[] = ORSA_CONF_FILE ".XXXXXX";
    int fd = mkstemp(temp);
    if (fd < 0)
        return 1;
    bool ok = fchmod(fd, 0644) == 0;
    for (int done = 0; ok && done < len;) {
        ssize_t n = write(fd, text + done, (size_t)(len - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? (int)n : 0;
    }
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp, ORSA_CONF_FILE) != 0) {
        unlink(temp);
        return 1;
    }
    return 0;
}

/* 0644 on liborsa.conf itself: through a symbolic link it would land on
 * whatever file the link names, so a link is left as it is. */
static void conf_file_mode(void)
{
    int fd = open(ORSA_CONF_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    fchmod(fd, 0644);
    close(fd);
}

u32 ORSA_get_debug_level(void)
{
    FILE *f = fopen(ORSA_CONF_FILE, "r");
    if (f == nullptr)
        return 1;
    char line[256];
    bool rewrite = false;
    while (fgets(line, sizeof line, f) != nullptr) {
        /* Only the line end goes: the file ends without one, right after the level. */
        line[strcspn(line, "\r\n")] = '\0';
        if (strstr(line, ORSA_CONF_KEY) == nullptr)
            continue;
        char *save = nullptr;
        char *first = strtok_r(line, " \t", &save);
        char *second = first != nullptr ? strtok_r(nullptr, " \t", &save) : nullptr;
        char *end = nullptr;
        long level = second != nullptr ? strtol(second, &end, 10) : -1;
        if (second != nullptr && end != second && *end == '\0' && level >= 0 && level <= 6)
            orsa_debug_level = (i32)level;
        else
            rewrite = true; /* a missing or bad value is replaced by the level in force */
    }
    fclose(f);
    if (rewrite)
        ORSA_set_debug_level();
    return 0;
}

u32 ORSA_update_loglevel(void)
{
    if (access(ORSA_CONF_FILE, R_OK) == 0)
        ORSA_get_debug_level();
    else
        ORSA_set_debug_level();
    conf_file_mode();
    return 0;
}

u32 handle_ORSADebugLevel(HmNode *property, char *value, u32 mode)
{
    if (property == nullptr || property->body == nullptr || value == nullptr)
        return 1;
    if (mode == HM_MODE_GET) {
        ORSA_get_debug_level();
        SET_CACHE_PROP_VAL(property, "%d", (int)orsa_debug_level);
        orsa_strlcpy(value, HM_PROPERTY(property)->value, HM_VALUE_SIZE);
        return 0;
    }
    if (mode == HM_MODE_SET) {
        orsa_debug_level = (i32)strtol(value, nullptr, 10);
        ORSA_set_debug_level();
        orsa_strlcpy(HM_PROPERTY(property)->value, value, HM_VALUE_SIZE);
        return 0;
    }
    return 0;
}

/* ---- text and buffer helpers ---- */

u32 orsa_getip(char *text, u32 octets[4])
{
    octets[0] = octets[1] = octets[2] = octets[3] = 0;
    if (text == nullptr)
        return 0;
    /* Split at every dot: an empty part is an octet of 0, as the address
     * validation reads it (strtok would run two dots together). */
    char *part = text;
    for (int i = 0; i < 4 && part != nullptr; i++) {
        char *dot = strchr(part, '.');
        if (dot != nullptr)
            *dot = '\0';
        octets[i] = (u32)strtoul(part, nullptr, 10);
        part = dot != nullptr ? dot + 1 : nullptr;
    }
    return 0;
}

void swap16_buffer(u32 *words, u32 length)
{
    ORSA_ENTRY_LOCK();
    if (words == nullptr)
        return;
    /* Whole words only: rounding the length up would touch bytes past it. */
    for (u32 i = 0; i < length / 4; i++) {
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "In %s: word = %x\n", __func__, words[i]);
        words[i] = (words[i] << 16) | (words[i] >> 16);
    }
}

u32 word_count(const char *text, const char *needle)
{
    ORSA_ENTRY_LOCK();
    if (text == nullptr || needle == nullptr || needle[0] == '\0')
        return 0;
    u32 count = 0;
    size_t n = strlen(needle);
    for (const char *p = strstr(text, needle); p != nullptr; p = strstr(p + n, needle))
        count++;
    return count;
}

u32 get_field(const u8 *text, u8 delimiter, u8 *field, i32 size)
{
    ORSA_ENTRY_LOCK();
    if (field != nullptr && size > 0)
        memset(field, 0, (size_t)size);
    if (text == nullptr)
        return 0;
    if (text[0] == delimiter)
        return 1;
    if (text[0] == '\0')
        return 0;
    if (field == nullptr || size < 1) {
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "dest len is smaller %d %d", 0, (int)size);
        return 0;
    }
    i32 i = 0;
    while (text[i] != delimiter && text[i] != '\0') {
        /* Keep room for the terminator: a full field is cut, never left open. */
        if (i == size - 1) {
            pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "dest len is smaller %d %d", (int)i, (int)size);
            return 0;
        }
        field[i] = text[i];
        i++;
    }
    return 0;
}

u32 get_nic_count(HmNode *node)
{
    ORSA_ENTRY_LOCK();
    if (node == nullptr || node->parent == nullptr)
        return 1;
    char port[HM_VALUE_SIZE] = "";
    if (internal_get_property(node, "PortNumber", port) != 0)
        return 1;
    HmNode *first = get_first_instance(node->parent, "NICPhysicalHBA");
    if (first == nullptr)
        return 1;
    if (first->kind != HM_KIND_GROUP)
        return 0;
    u32 count = 0;
    for (HmNode *n = first; n != nullptr;) {
        HmInstanceInfo *info = hm_instance_info(n);
        if (info == nullptr || info->number == -1)
            break;
        char other[HM_VALUE_SIZE] = "";
        if (internal_get_property(n, "PortNumber", other) != 0)
            return 1;
        if (strcmp(other, port) == 0)
            count++;
        n = info->next_instance;
    }
    return count;
}
