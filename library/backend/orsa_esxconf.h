/* The host interface names that /etc/vmware/esx.conf gives the NIC functions.
 *
 * A function's name is on the first line that holds its key "BBB:DD.F/vmkname"
 * (bus, device and function as "%03d:%02d.%d"), lines read as fgets reads them
 * into 101 bytes (a longer line counts as several, a NUL ends the text of its
 * line, the newline is dropped): the quoted text after the line's first "=",
 * at most 9 characters of it.
 *
 * Every NIC request looks the names up again (the hierarchy refresh), so the
 * file is read whole and its names indexed once; the index is kept while the
 * file's bytes stay the same. */
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "tree/hm_types.h"

struct OrsaVmkname {
    u32 bdf;       /* bus << 16 | device << 8 | function */
    char name[10]; /* "" when the line holds no quoted value after "=" */
};

/* The names of one version of the file, in bus, device, function order,
 * with a hash table over them: a look-up costs the same however many
 * functions the file names. */
struct OrsaVmknameIndex {
    std::vector<OrsaVmkname> names;
    std::vector<u32> slots; /* 1 + position in names; 0: empty */
    u32 shift = 32;
    /* Changes whenever the index is built again (never 0), so that a caller
     * may keep the entries it found while it stays the same. */
    u32 generation = 0;

    /* The entry of a function, or none when no line holds its key. */
    const OrsaVmkname *find(u8 bus, u8 device, u8 function) const;
};

/* Indexes the file's bytes (any bytes: NULs, long lines, no final newline). */
void orsa_index_vmknames(const char *bytes, size_t size, OrsaVmknameIndex *index);

/* The index of the file at path as it is now; none when it cannot be opened.
 * The file is read on every call; it is indexed again only when its bytes
 * differ from those of the last call. */
const OrsaVmknameIndex *orsa_vmkname_index(const char *path);
