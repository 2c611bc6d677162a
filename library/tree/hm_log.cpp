/* The library's log file and its counted allocator. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "tree/hm_log.h"

// Writes timestamped lines to one shared log file and keeps count of the library's live heap
// blocks. pdebug asks orsa_log_wanted first, so nothing is written until orsa_log_open has
// succeeded. orsa_log_close clears the handle so that a later open reopens the file. orsa_dzalloc
// and orsa_dstrdup go through orsa_dmalloc, so injected failures and the counter cover them too.
i32 orsa_debug_level = 0;
u32 orsa_debug_subsystem = 3;
FILE *orsa_log_fp = nullptr;
i32 orsa_counter = 0;
i32 orsa_dmalloc_fail_countdown = -1;
i32 orsa_dmalloc_fail_persistent = 0;
u32 orsa_dmalloc_failures = 0;

static const char *const level_tags[] = {"", "FATAL:", "CRITICAL:", "ERROR:", "Warning:", "INFO:", ""};

void pdebug(u32 category, i32 level, const char *format, ...)
{
    if (!orsa_log_wanted(category, level))
        return;

    char when[64];
    time_t now = time(nullptr);
    if (ctime_r(&now, when) == nullptr)
        when[0] = '\0';
    // ctime_r's text ends in a newline; cutting it keeps the tag and message on the same line, and
    // a failed ctime_r leaves the time field empty.
    when[strcspn(when, "\n")] = '\0';

    // Level 6 (debug) and out-of-range levels get no tag.
    const char *tag = (level >= 1 && level <= 5) ? level_tags[level] : "";
    fprintf(orsa_log_fp, "%s,%d,   %s", when, (int)getpid(), tag);
    va_list ap;
    va_start(ap, format);
    vfprintf(orsa_log_fp, format, ap);
    va_end(ap);
    fflush(orsa_log_fp);
}

u32 orsa_log_open(void)
{
    if (orsa_log_fp != nullptr)
        return 0;
    orsa_log_fp = fopen(ORSA_LOG_FILE, "ae+");
    return orsa_log_fp == nullptr ? 1 : 0;
}

void orsa_log_close(void)
{
    if (orsa_log_fp != nullptr) {
        fclose(orsa_log_fp);
        orsa_log_fp = nullptr;
    }
}

/* The counter tells the blocks that are live: an allocation that failed
 * and a free of nothing change nothing. A failed one is counted apart. */
void *orsa_dmalloc(size_t size)
{
    // With the countdown set to 2, the next two calls decrement it to 0 and succeed, and the third
    // fails.
    if (orsa_dmalloc_fail_countdown == 0) {
        if (orsa_dmalloc_fail_persistent == 0)
            orsa_dmalloc_fail_countdown = -1;
        orsa_dmalloc_failures++;
        return nullptr;
    }
    if (orsa_dmalloc_fail_countdown > 0)
        orsa_dmalloc_fail_countdown--;
    void *p = malloc(size);
    if (p != nullptr)
        orsa_counter++;
    else
        orsa_dmalloc_failures++;
    return p;
}

void orsa_allocation_failed(void)
{
    orsa_dmalloc_failures++;
}

void orsa_dfree(void *pointer)
{
    if (pointer == nullptr)
        return;
    // Only non-null pointers are counted down, matching the increment that only a successful
    // malloc makes.
    orsa_counter--;
    free(pointer);
}

void *orsa_dzalloc(size_t size)
{
    void *p = orsa_dmalloc(size);
    if (p != nullptr)
        memset(p, 0, size);
    return p;
}

char *orsa_dstrdup(const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *copy = (char *)orsa_dmalloc(n);
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}
