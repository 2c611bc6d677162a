/*
 * orsa_propertyutil.h - property utilities every handler leans on, the
 * log-level file and a few exported text and buffer helpers.
 *
 * Usage:
 *     rc |= set_prop_val(group, "PortNumber", "%d", port);   // 1 when missing
 *     p->handler = handle_internal_property;                 // plain cached value
 *     purge_nodes_within(profile_mgmt, "Profile");           // before enumerating again
 *     i32 port = get_phba_port_number(node);
 * The level file /scratch/ferrosul/orsa/liborsa.conf is read by ORSA_init for
 * every client (ORSA_update_loglevel) and rewritten when the level changes.
 */
#ifndef DRELMO_BACKEND_ORSA_PROPERTYUTIL_H
#define DRELMO_BACKEND_ORSA_PROPERTYUTIL_H

#include "tree/hm_log.h"
#include "tree/hm_status.h"
#include "tree/hm_types.h"

#define ORSA_CONF_FILE "/scratch/ferrosul/orsa/liborsa.conf"
#define ORSA_CONF_HEADER                                                                         \
    "#ORSALogLevel: Control the number of messages logged to the orsa2d.log file.\n"             \
    "#Possible values are 0 - Disabled, 1 - FATAL, 2 - CRITICAL, 3 - ERROR, 4 - WARNING, 5 - " \
    "INFORMATION, 6 - DEBUG.\n"                                                                  \
    "ORSALogLevel "
#define ORSA_CONF_KEY "ORSALogLevel "

u32 set_prop_val(HmNode *group, const char *name, const char *format, ...) __attribute__((format(printf, 3, 4)));
u32 handle_internal_property(HmNode *property, char *value, u32 mode);
u32 purge_nodes_within(HmNode *parent, const char *kind);

/* What the instances of one kind below a parent showed, kept while a purge
 * and rebuild of them runs, so that a rebuild cut short by a failed
 * allocation leaves them as they were:
 *     OrsaKeep keep;
 *     if (orsa_keep_take(&keep, parent, "Channel") != 0)
 *         return ORSA_STATUS_NO_MEMORY;          // nothing changed; status 16
 *     purge_nodes_within(parent, "Channel");
 *     u32 rc = rebuild(...);
 *     if (orsa_keep_ran_short(&keep))
 *         return orsa_keep_restore(&keep);       // as the tree showed them; status 16
 *     orsa_keep_drop(&keep);
 * Restoring makes the groups again with their numbers, property values,
 * keys and persistency priorities (and the instances nested in them), and
 * gives the parent's own properties their values back: the groups are new
 * nodes with new tags, which a running action does not report as new
 * groups (nor those the cut-short rebuild made). A failure that is no
 * failed allocation leaves the rebuild's own result. */
struct OrsaKeep {
    HmNode *parent;
    const char *kind;
    u32 failures;    /* orsa_dmalloc_failures when taken */
    u32 new_tags_at; /* new_tag_index when taken */
    void *kept;
};
u32 orsa_keep_take(OrsaKeep *keep, HmNode *parent, const char *kind);
/* Did an allocation fail since the keep was taken? */
bool orsa_keep_ran_short(const OrsaKeep *keep);
/* Replaces the instances with the kept ones and frees the keep; answers 16
 * with its status. A group that cannot be made again whole (memory that
 * stays short) is deleted rather than shown half made, and the tree is
 * marked for a rebuild at the next API entry (orsa_mark_tree_stale). */
u32 orsa_keep_restore(OrsaKeep *keep);
void orsa_keep_drop(OrsaKeep *keep);

/* A change sent to the adapter runs as run(&taken), taken set once the
 * adapter has the change: before that, a failure that a failed allocation
 * caused answers 16 (nothing was changed); after it, the answer is the
 * change's own, which tells what the adapter did. */
template <typename Run> u32 orsa_memory_first_until_taken(const Run &run)
{
    const u32 failures = orsa_dmalloc_failures;
    bool taken = false;
    u32 rc = run(&taken);
    return !taken && rc != 0 && orsa_dmalloc_failures != failures ? orsa_set_status(ORSA_STATUS_NO_MEMORY) : rc;
}

/* Runs an operation whose failures leave the tree as it was: a failure
 * that an allocation failing on the way caused answers 16 with its status,
 * not the operation's own failure status. */
template <typename Run> u32 orsa_memory_first(const Run &run)
{
    return orsa_memory_first_until_taken([&](bool *) { return run(); });
}

/* The adapter took a change that the tree could not be brought to show for
 * lack of memory: the tree is marked for a rebuild at the next API entry
 * (which reads the adapter again), and the call answers rc with status (0:
 * none) in place of the no-memory status, so that the client learns what
 * the adapter did (a reboot it needs). */
u32 orsa_taken_but_not_shown(const char *what, u32 rc, u32 status);

/* Marks the tree for a rebuild at the next API entry: a part of it could
 * not be made to match the adapter. */
void orsa_mark_tree_stale(const char *why);

/* The common case: purges the instances of kind below parent and returns
 * rebuild(purge's result), or 16 with the instances as they were when an
 * allocation failed on the way. */
template <typename Rebuild> u32 orsa_rebuild_instances(HmNode *parent, const char *kind, const Rebuild &rebuild)
{
    OrsaKeep keep;
    if (orsa_keep_take(&keep, parent, kind) != 0)
        return ORSA_STATUS_NO_MEMORY;
    u32 rc = rebuild(purge_nodes_within(parent, kind));
    if (orsa_keep_ran_short(&keep))
        return orsa_keep_restore(&keep);
    orsa_keep_drop(&keep);
    return rc;
}
i32 get_phba_port_number(HmNode *node);

/* Releases the instance-number record (HmGroup.nhandle) of a group. The
 * start-up code that makes such records may replace how they are freed. */
void orsa_release_node_handle(HmNode *group);

u32 ORSA_set_debug_level(void);
u32 ORSA_get_debug_level(void);
u32 ORSA_update_loglevel(void);

u32 orsa_getip(char *text, u32 octets[4]);

/* Exported (drelmo.h): swap16_buffer, word_count, get_field, get_nic_count. */

/* ROOT's ORSADebugLevel: get answers the level in force, set makes it the level. */
u32 handle_ORSADebugLevel(HmNode *property, char *value, u32 mode);

#endif
