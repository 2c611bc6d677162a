#include "backend/orsa_esxconf.h"
#include "tree/hm_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace {

/* The look-up reads lines into 101 bytes: 100 characters at most. */
const size_t kLineChars = 100;
const char kSuffix[] = "/vmkname";
const size_t kSuffixLen = sizeof kSuffix - 1;

u32 pack_bdf(u32 bus, u32 device, u32 function)
{
    return bus << 16 | device << 8 | function;
}

/* A number of 1 to 3 digits, at most 255, at text[*at] (text holds len bytes). */
bool small_number(const char *text, size_t len, size_t *at, u32 *value)
{
    size_t start = *at;
    u32 v = 0;
    while (*at < len && *at - start < 4 && text[*at] >= '0' && text[*at] <= '9')
        v = v * 10 + (u32)(text[(*at)++] - '0');
    if (*at == start || *at - start > 3 || v > 255)
        return false;
    *value = v;
    return true;
}

/* The function whose key, as "%03d:%02d.%d" writes it, is exactly
 * text[0, len); false for any other text: no function's key is that text. */
bool function_of_key(const char *text, size_t len, u32 *bdf)
{
    size_t at = 0;
    u32 bus, device, function;
    if (!small_number(text, len, &at, &bus) || at != 3 || at >= len || text[at++] != ':' ||
        !small_number(text, len, &at, &device) || at >= len || text[at++] != '.' ||
        !small_number(text, len, &at, &function) || at != len)
        return false;
    char key[16];
    int n = snprintf(key, sizeof key, "%03u:%02u.%u", (unsigned)bus, (unsigned)device, (unsigned)function);
    if (n < 0 || (size_t)n != len || memcmp(key, text, len) != 0)
        return false;
    *bdf = pack_bdf(bus, device, function);
    return true;
}

/* The quoted value after the line's first "=", cut to 9 characters. */
void value_of(const char *line, size_t len, char (&name)[10])
{
    name[0] = '\0';
    const char *end = line + len;
    const char *eq = (const char *)memchr(line, '=', len);
    if (eq == nullptr)
        return;
    const char *open_quote = (const char *)memchr(eq + 1, '"', (size_t)(end - eq - 1));
    if (open_quote == nullptr)
        return;
    const char *value = open_quote + 1;
    const char *close_quote = (const char *)memchr(value, '"', (size_t)(end - value));
    size_t n = (size_t)((close_quote != nullptr ? close_quote : end) - value);
    if (n > 9)
        n = 9;
    memcpy(name, value, n);
    name[n] = '\0';
}

/* Every key in one line's text, in order; a key found earlier keeps its line. */
void index_line(const char *line, size_t len, std::vector<OrsaVmkname> *found)
{
    for (size_t at = 0; at + kSuffixLen <= len; at++) {
        const char *hit = (const char *)memchr(line + at, '/', len - at - kSuffixLen + 1);
        if (hit == nullptr)
            return;
        at = (size_t)(hit - line);
        if (memcmp(hit, kSuffix, kSuffixLen) != 0)
            continue;
        /* The key ends at the "/vmkname"; its only ':' is the last one before it. */
        size_t colon = at;
        while (colon > 0 && line[colon - 1] != ':')
            colon--;
        if (colon == 0 || colon - 1 < 3)
            continue;
        size_t start = colon - 1 - 3;
        u32 bdf;
        if (!function_of_key(line + start, at - start, &bdf))
            continue;
        OrsaVmkname e;
        e.bdf = bdf;
        value_of(line, len, e.name);
        found->push_back(e);
    }
}

/* Keys are at most 24 bits: a multiplicative hash spreads them. */
u32 slot_of(u32 bdf, u32 shift)
{
    return shift >= 32 ? 0 : (u32)(bdf * 2654435761u) >> shift;
}

} // namespace

const OrsaVmkname *OrsaVmknameIndex::find(u8 bus, u8 device, u8 function) const
{
    if (slots.empty())
        return nullptr;
    u32 bdf = pack_bdf(bus, device, function);
    u32 mask = (u32)slots.size() - 1;
    for (u32 at = slot_of(bdf, shift);; at = (at + 1) & mask) {
        u32 s = slots[at];
        if (s == 0)
            return nullptr;
        if (names[s - 1u].bdf == bdf)
            return &names[s - 1u];
    }
}

void orsa_index_vmknames(const char *bytes, size_t size, OrsaVmknameIndex *index)
{
    std::vector<OrsaVmkname> &names = index->names;
    names.clear();
    size_t pos = 0;
    while (pos < size) {
        /* One fgets: up to and with the newline, or 100 characters. */
        size_t room = std::min(kLineChars, size - pos);
        const char *nl = (const char *)memchr(bytes + pos, '\n', room);
        size_t chunk = nl != nullptr ? (size_t)(nl - bytes) + 1 - pos : room;
        /* Its text ends at a NUL; a newline that ends the text is dropped. */
        const char *line = bytes + pos;
        size_t len = strnlen(line, chunk);
        if (len > 0 && line[len - 1] == '\n')
            len--;
        index_line(line, len, &names);
        pos += chunk;
    }
    /* The first line that names a function is the one that counts. */
    std::stable_sort(names.begin(), names.end(),
                     [](const OrsaVmkname &a, const OrsaVmkname &b) { return a.bdf < b.bdf; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const OrsaVmkname &a, const OrsaVmkname &b) { return a.bdf == b.bdf; }),
                names.end());
    /* At most 2^24 keys, each once: a table of twice as many slots (at
     * least 16) always has an empty one. */
    u32 bits = 4;
    while (bits < 26 && (1u << bits) < 2 * names.size())
        bits++;
    index->shift = 32 - bits;
    index->slots.assign((size_t)1 << bits, 0);
    u32 mask = (1u << bits) - 1;
    for (size_t i = 0; i < names.size(); i++) {
        u32 at = slot_of(names[i].bdf, index->shift);
        while (index->slots[at] != 0)
            at = (at + 1) & mask;
        index->slots[at] = (u32)(i + 1);
    }
    static u32 builds;
    if (++builds == 0)
        builds = 1;
    index->generation = builds;
}

namespace {

/* A buffer that grows and is never cleared: the file is read over it. It
 * lives as long as the process (outside the library's counted blocks, which
 * the last close must return to zero). */
struct Buffer {
    char *data = nullptr;
    size_t capacity = 0;
    size_t used = 0;

    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { free(data); }

    bool reserve(size_t n)
    {
        if (n <= capacity)
            return true;
        char *bigger = (char *)realloc(data, n);
        if (bigger == nullptr)
            return false;
        data = bigger;
        capacity = n;
        return true;
    }
};

struct Cache {
    bool valid = false;
    std::string path;
    std::string bytes;
    Buffer scratch;
    OrsaVmknameIndex index;
};

/* The whole file into *out; false when it cannot be opened (or no memory
 * holds it). A read that fails part way keeps what was read, as a line
 * reader would. */
bool read_file(const char *path, Buffer *out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->used = 0;
    bool ok = true;
    for (;;) {
        if (out->capacity - out->used < 4096 && !out->reserve(std::max<size_t>(2 * out->capacity, 8192))) {
            ok = false;
            break;
        }
        ssize_t n = read(fd, out->data + out->used, out->capacity - out->used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out->used += (size_t)n;
    }
    close(fd);
    return ok;
}

} // namespace

const OrsaVmknameIndex *orsa_vmkname_index(const char *path)
{
    static Cache cache;
    if (!read_file(path, &cache.scratch)) {
        cache.valid = false;
        return nullptr;
    }
    const Buffer &now = cache.scratch;
    if (cache.valid && cache.path == path && cache.bytes.size() == now.used &&
        memcmp(cache.bytes.data(), now.data, now.used) == 0)
        return &cache.index;
    // Out of memory, the file is taken as unreadable (and indexed afresh
    // next time): no exception leaves the library.
    cache.valid = false;
    try {
        cache.bytes.assign(now.data, now.used);
        cache.path = path;
        orsa_index_vmknames(cache.bytes.data(), cache.bytes.size(), &cache.index);
    } catch (const std::bad_alloc &) {
        orsa_allocation_failed();
        return nullptr;
    }
    cache.valid = true;
    return &cache.index;
}
