/* The process-wide lock of the exported entry points. A statically
 * initialised recursive mutex: usable before any constructor has run and
 * never destroyed, so a client may call in from its own static objects. */
#include <pthread.h>

#include "tree/hm_status.h"
#include "tree/orsa_entry.h"

static pthread_mutex_t entry_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

/* Entry points the thread is inside: at 0 a client's call begins, and what
 * an earlier call ran out of memory for is not this one's. */
static thread_local unsigned entry_depth;

OrsaEntryLock::OrsaEntryLock()
{
    pthread_mutex_lock(&entry_mutex);
    if (entry_depth++ == 0)
        orsa_no_memory_in_call = false;
}

OrsaEntryLock::~OrsaEntryLock()
{
    --entry_depth;
    pthread_mutex_unlock(&entry_mutex);
}
