/* Firmware update of an adapter from a UFI image or a Pivard object file. */
#include "maintenance/maint_flash.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "backend/orsa_handler_util.h"
#include "backend/orsa_host.h"
#include "backend/orsa_identity.h"
#include "backend/orsa_ioctl_wrappers.h"
#include "backend/orsa_propertyutil.h"
#include "tree/hm_convert.h"
#include "tree/hm_engine.h"
#include "tree/hm_log.h"
#include "tree/hm_lookup.h"

namespace {

// Every message of this file goes to the "other" log category at the level given.
#define LOG(level, ...) pdebug(ORSA_LOG_CAT_OTHER, level, __VA_ARGS__)

// A UFI header must begin with these bytes. signature_ok compares only kSignatureLength of them,
// so the string's terminating null is not part of the check.
const char kSignature[] = "Kestrimondale Corp";
constexpr size_t kSignatureLength = 18;
/* The directory's cookie: two 16-byte halves. */
const u8 kCookie[32] = {'*', '*', '*', ' ', 'K', 'D', ' ', 'F', 'L', 'A', 'S', 0,   0,   0,   0,   0,
                        'H', ' ', 'D', 'I', 'R', 'E', 'C', 'T', 'O', 'R', 'Y', ' ', '*', '*', '*', ' '};
// Layout of a directory as found by find_directory: entry count at byte 44, entries from byte 192,
// 64 bytes each. So entry i begins at 192 + 64 * i.
constexpr u32 kDirCount = 44, kDirEntries = 192, kDirEntry = 64;
// UFI header offsets: image-header count at 68, generation character at 72, revision byte at 96.
constexpr u32 kGenerationAt = 72, kRevisionAt = 96, kImageCountAt = 68;
// The firmware configuration reply is 156 bytes, with its revision byte at offset 4.
// do_UpgradeFlashROM compares that revision with the UFI's revision code.
constexpr u32 kFwConfigSize = 156, kFwConfigRevision = 4;
constexpr u32 kPhyDetailsSize = 24;
constexpr u32 kRequestWords = 20; /* op, optype, length, offset and one spare word before the data ends */
// Used only by if_required_redboot_flash. The first is the file offset of the boot code's CRC
// word; the second is the offset within the boot component where the adapter is asked for its
// word.
constexpr u32 kKs2BootCrcAt = 0x4005C, kKs2BootCrcOffset = 0x3FFFC;
// Under the offset-based method, every explicit-optype Veskarn entry is checked and sent with this
// optype together with its directory offset.
constexpr u32 kVeskarnOffsetOptype = 7;
// The value derived_optype returns for an image type not in its table.
constexpr u32 kUnknownType = 0xFFFFFFFFu;

// One KS2 region: its offset in the file after the KS2 header, its size in bytes, and the optype
// it is written with.
struct Ks2Region {
    u32 ufi_offset, size, optype;
};
/* Written in this order; the boot code (optype 1) only when it differs. */
const Ks2Region kKs2Regions[] = {
    {0x100000, 0x140000, 0}, {0x240000, 0x140000, 9}, {0x380000, 0x140000, 10}, {0x4C0000, 0x140000, 11},
    {0x000000, 0x40000, 1},  {0x700000, 0x40000, 2},  {0x080000, 0x40000, 8},   {0x780000, 0x40000, 3},
};
constexpr u32 kKs2BootOptype = 1;

// One KS3 component: its offset from the image base, its optype, its size, and the image type that
// is_comp_in_ufi looks for in the directory.
struct Ks3Row {
    u32 ufi_offset, optype, size, image_type;
};
// Rows are checked and written in this order. The optype 13 row is the NCSI component, written
// only when is_ncsi_required agrees. The optype 99 row is the PHY component, written only when
// phy_flashing_required agrees.
const Ks3Row flash_types[] = {
    {0x200000, 0, 0x200000, 0xA0},  {0x40000, 1, 0x100000, 0xE0},   {0xC00000, 2, 0x80000, 0x22},
    {0xC80000, 3, 0x80000, 0x20},   {0xD00000, 8, 0x80000, 0x21},   {0x400000, 9, 0x200000, 0xB0},
    {0x600000, 10, 0x200000, 0xA2}, {0x800000, 11, 0x200000, 0xB2}, {0xF40000, 13, 0x40000, 0x10},
    {0x140000, 99, 0x40000, 0xC0},
};
constexpr u32 kNcsiOptype = 13, kPhyOptype = 99;

// Maps an image type to an optype for Veskarn directory entries whose own optype field holds
// ORSA_UFI_DERIVED_OPTYPE.
struct VeskarnMap {
    u32 image_type, optype;
};
const VeskarnMap kVeskarnOptypes[] = {
    {0xA0, 0}, {0x21, 8},  {0x10, 13}, {0x20, 3},  {0x30, 22}, {0x22, 2},
    {0xD0, 18}, {0xB0, 9}, {0xC0, 21}, {0xD1, 19}, {0xD2, 23}, {0xE0, 1},
};

// Linear search in which the first match wins. For example, image type 0xB0 gives optype 9, while
// a type absent from the table gives kUnknownType.
u32 derived_optype(u32 image_type)
{
    for (const VeskarnMap &m : kVeskarnOptypes)
        if (m.image_type == image_type)
            return m.optype;
    return kUnknownType;
}

u32 rd32(const u8 *p)
{
    return orsa_rd32(p);
}

// Stores v least significant byte first, whatever the host order. For example, 0x80000123 becomes
// the bytes 23 01 00 80.
void wr32(u8 *p, u32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (u8)(v >> (8 * i));
}

// Seeks with a 64-bit offset and requires exactly n bytes; a short read counts as failure.
bool read_at(FILE *f, u64 offset, void *buffer, size_t n)
{
    return fseeko64(f, (off64_t)offset, SEEK_SET) == 0 && fread(buffer, 1, n, f) == n;
}

// Leaves the stream at its end; callers that read afterwards go through read_at, which seeks
// first. A failed seek or tell reports size 0, which makes every later bounds check against the
// size fail.
u64 file_size(FILE *f)
{
    if (fseeko64(f, 0, SEEK_END) != 0)
        return 0;
    off64_t end = ftello64(f);
    return end < 0 ? 0 : (u64)end;
}

/* The path as given, else in the KS2 fallback folder. */
FILE *open_ufi(const char *path)
{
    // When the path does not open, it is retried with ORSA_UFI_FALLBACK_DIR put in front. A
    // combined name longer than 511 bytes is cut short by snprintf.
    FILE *f = ORSA_file_open(path, "rb");
    if (f != nullptr)
        return f;
    char alt[512];
    snprintf(alt, sizeof alt, "%s%s", ORSA_UFI_FALLBACK_DIR, path);
    return ORSA_file_open(alt, "rb");
}

bool signature_ok(const u8 *header)
{
    return memcmp(header, kSignature, kSignatureLength) == 0;
}

/* The directory from `start` in 32-byte steps, `length` bytes of it. */
u32 find_directory(FILE *stream, u64 start, u8 *directory, u32 length)
{
    // Returns 1 for a null stream or buffer, or when the seek to start fails.
    if (stream == nullptr || directory == nullptr || fseeko64(stream, (off64_t)start, SEEK_SET) != 0)
        return 1;
    u8 step[32];
    // The scan steps 32 bytes at a time from start, so the cookie is found only at start plus a
    // multiple of 32. A trailing partial step ends the search with 1.
    while (fread(step, 1, sizeof step, stream) == sizeof step) {
        if (memcmp(step, kCookie, sizeof kCookie) != 0)
            continue;
        // The matched 32 bytes become the start of directory, and the next length - 32 bytes of
        // the file are read right after them. A short read gives 1.
        memcpy(directory, step, sizeof step);
        return fread(directory + sizeof step, 1, length - sizeof step, stream) == length - sizeof step ? 0 : 1;
    }
    return 1;
}

/* A flash-write request of `size` data bytes, zeroed, with its words set;
 * none (status 16) when there is no memory. */
u8 *flash_request(u32 optype, u32 size, u32 offset)
{
    // Allocates size + 20 zeroed bytes: four header words fill bytes 0 to 15, the data goes from
    // byte 16, and 4 zero bytes follow the data. Word 0 is 1 in every request built here.
    u8 *req = (u8 *)orsa_dzalloc((size_t)size + kRequestWords);
    if (req == nullptr) {
        orsa_set_status(ORSA_STATUS_NO_MEMORY);
        return nullptr;
    }
    wr32(req + 0, 1);
    wr32(req + 4, optype);
    wr32(req + 8, size);
    wr32(req + 12, offset);
    return req;
}

/* Reads `size` component bytes at `at` of the file and sends them. */
u32 write_component(OrsaPort at, FILE *stream, u64 file_offset, u32 optype, u32 size, u32 offset, u8 offset_flag,
                    u8 domain, u8 phba_port, u32 *adapter_rc)
{
    // With offset_flag 0 the offset word is sent as 0, even when an offset is passed.
    u8 *req = flash_request(optype, size, offset_flag ? offset : 0);
    if (req == nullptr)
        return 1;
    // The component is read straight into the request's data area at byte 16. A failed read sets
    // the UFI format status and returns 1 without sending anything.
    if (!read_at(stream, file_offset, req + 16, size)) {
        LOG(ORSA_LOG_ERROR, "%s:Failed to read %u bytes at %llu\n", __func__, (unsigned)size,
            (unsigned long long)file_offset);
        orsa_dfree(req);
        orsa_set_status(ORSA_STATUS_UFI_FORMAT);
        return 1;
    }
    *adapter_rc = ioctl_upgrade_flash(at, (u32 *)req, domain, phba_port, offset_flag);
    // Return 0 means only that the request was sent. The adapter's own result is left in
    // *adapter_rc, which each caller checks separately.
    orsa_dfree(req);
    return 0;
}

/* An image this update cannot use: status 40 (the caller's 166 replaces it). */
u32 refuse_image(const char *why)
{
    // Logs the reason and returns 1, so a caller can return this call's value directly.
    LOG(ORSA_LOG_ERROR, "%s", why);
    orsa_set_status(ORSA_STATUS_UFI_FORMAT);
    return 1;
}

}  // namespace

/* ---- image type and headers ---- */

u32 get_ufi_header(FILE *stream, u8 *buf)
{
    // Reads ORSA_UFI_HEADER_KS2 bytes from the stream's current position, which is the start of a
    // freshly opened file, and checks the signature. get_flash_dir seeks for itself, so where the
    // stream is left does not matter to it.
    if (stream == nullptr || buf == nullptr || fread(buf, 1, ORSA_UFI_HEADER_KS2, stream) != ORSA_UFI_HEADER_KS2 ||
        !signature_ok(buf)) {
        LOG(ORSA_LOG_ERROR, "No signature found\n");
        return 1;
    }
    return 0;
}

// Tells the UFI's generation from header byte 72: '2' is KS2, '3' is KS3 and '4' is Veskarn. A
// file that cannot be opened returns ORSA_STATUS_UFI_OPEN instead of a type, so callers test for
// that value first, as do_UpgradeFlashROM does.
u32 ORSA_get_ufi_type(const char *path, u32 *revision_code, u32 asic_type)
{
    /* The KS2 update reads its image from the fallback folder too: its type
     * is told from the same file. */
    FILE *f = asic_type == ORSA_ASIC_KS2 ? open_ufi(path) : ORSA_file_open(path, "rb");
    if (f == nullptr)
        return ORSA_STATUS_UFI_OPEN;
    u8 header[ORSA_UFI_HEADER] = {};
    // A KS2 adapter needs the whole KS2 header. Other adapters need only bytes up to the revision
    // at 96, that is 97 bytes, although up to ORSA_UFI_HEADER are read. The zeroed buffer keeps
    // any unread bytes at zero.
    u32 want = asic_type == ORSA_ASIC_KS2 ? ORSA_UFI_HEADER_KS2 : kRevisionAt + 1;
    size_t got = fread(header, 1, sizeof header, f);
    ORSA_file_close(f);
    if (got < want || !signature_ok(header)) {
        LOG(ORSA_LOG_ERROR, "No signature found\n");
        return ORSA_ASIC_UNKNOWN;
    }
    u8 generation = header[kGenerationAt];
    // For a KS2 adapter only generation '2' counts, and revision_code is left untouched.
    if (asic_type == ORSA_ASIC_KS2)
        return generation == '2' ? ORSA_ASIC_KS2 : ORSA_ASIC_UNKNOWN;
    u8 revision = header[kRevisionAt];
    switch (generation) {
    case '2':
        return ORSA_ASIC_KS2;
    case '3':
        if (revision_code != nullptr)
            *revision_code = revision == 16 ? 4 : revision == 17 ? 11 : 3;
        return ORSA_ASIC_KS3;
    case '4':
        // For Veskarn the revision is copied out only when it is 16, 17 or 32. Otherwise the
        // caller's value stays as it was, and do_UpgradeFlashROM starts it at 0.
        if (revision_code != nullptr && (revision == 16 || revision == 17 || revision == 32))
            *revision_code = revision;
        return ORSA_ASIC_VESKARN;
    default:
        return ORSA_ASIC_UNKNOWN;
    }
}

u32 get_flash_dir(FILE *stream, u8 *directory)
{
    // The KS2 directory is searched for from just after the KS2 header.
    return find_directory(stream, ORSA_UFI_HEADER_KS2, directory, ORSA_UFI_DIR_READ_KS2);
}

u32 get_flash_dir_ks3(u64 start, FILE *stream, u8 *directory)
{
    return find_directory(stream, start, directory, ORSA_UFI_DIR_READ);
}

/* The flash directory of a KS3 or Veskarn UFI, searched from base, in a
 * block the caller frees; none (the reason logged or set) when it cannot be
 * had. */
static u8 *read_image_directory(FILE *stream, u64 base, const char *caller)
{
    // The block is ORSA_UFI_DIR_READ bytes. Running out of memory sets a status. A missing cookie
    // is only logged under the caller's name and sets no status here.
    u8 *directory = (u8 *)orsa_dzalloc(ORSA_UFI_DIR_READ);
    if (directory == nullptr) {
        orsa_set_status(ORSA_STATUS_NO_MEMORY);
        return nullptr;
    }
    if (get_flash_dir_ks3(base, stream, directory) != 0) {
        LOG(ORSA_LOG_ERROR, "%s:Invalid Cookie. UFI corrupted.\n", caller);
        orsa_dfree(directory);
        return nullptr;
    }
    return directory;
}

/* ---- KS2 ---- */

u32 ChkForValidUFI(const char *path, u8 *header, u8 *directory)
{
    // The KS2 path may sit in the fallback folder. header must hold ORSA_UFI_HEADER_KS2 bytes and
    // directory ORSA_UFI_DIR_READ_KS2 bytes; an open failure or a format failure returns what
    // orsa_set_status returns.
    FILE *f = open_ufi(path);
    if (f == nullptr)
        return orsa_set_status(ORSA_STATUS_UFI_OPEN);
    u32 rc = get_ufi_header(f, header) != 0 || get_flash_dir(f, directory) != 0 ? ORSA_STATUS_UFI_FORMAT : 0;
    ORSA_file_close(f);
    return rc != 0 ? orsa_set_status(rc) : 0;
}

u32 ProcessWriteFlash(const char *path, u32 offset, u32 size, u8 **buffer)
{
    // Rejects a null, empty or newline-first name, and a null output pointer.
    if (path == nullptr || path[0] == '\0' || path[0] == '\n' || buffer == nullptr) {
        LOG(ORSA_LOG_ERROR, "\n No filename entered !\n\n");
        return 1;
    }
    FILE *f = open_ufi(path);
    if (f == nullptr)
        return 1;
    // offset counts from the end of the KS2 header. At least 1 byte is allocated, so size 0 still
    // gets a buffer. On success the caller owns *buffer and frees it with orsa_dfree.
    u8 *data = (u8 *)orsa_dmalloc(size != 0 ? size : 1);
    bool ok = data != nullptr && read_at(f, (u64)offset + ORSA_UFI_HEADER_KS2, data, size);
    ORSA_file_close(f);
    if (!ok) {
        orsa_dfree(data);
        return 1;
    }
    *buffer = data;
    return 0;
}

u32 ProcessFlashFirmwareCmd(const char *path, u32 offset, u32 size, u8 **buffer)
{
    u8 header[ORSA_UFI_HEADER_KS2];
    // The directory is needed only to validate the file and is freed right away. The file is
    // opened again by ProcessWriteFlash for the actual read.
    u8 *directory = (u8 *)orsa_dmalloc(ORSA_UFI_DIR_READ_KS2);
    if (directory == nullptr)
        return orsa_set_status(ORSA_STATUS_NO_MEMORY);
    u32 rc = ChkForValidUFI(path, header, directory);
    orsa_dfree(directory);
    if (rc != 0)
        return rc;
    return ProcessWriteFlash(path, offset, size, buffer);
}

// Returns 0 when the boot region can be skipped, because the adapter's CRC word equals the file's.
// Returns 1 when the words differ, the query fails, the read fails or memory runs out. A file that
// cannot be opened returns 0.
u32 if_required_redboot_flash(OrsaPort at, const char *path, u8 domain, u8 phba_port)
{
    FILE *f = open_ufi(path);
    if (f == nullptr)
        return 0;
    u8 crc[4];
    bool ok = read_at(f, kKs2BootCrcAt, crc, sizeof crc);
    ORSA_file_close(f);
    if (!ok)
        return 1;
    u32 *words = (u32 *)orsa_dzalloc(6 * sizeof(u32));
    if (words == nullptr) {
        orsa_set_status(ORSA_STATUS_NO_BUFFER);
        return 1;
    }
    // Query words: 4, the boot optype, length 4, and the component offset. The adapter's word is
    // read back from words[4].
    words[0] = 4;
    words[1] = kKs2BootOptype;
    words[2] = 4;
    words[3] = kKs2BootCrcOffset;
    u32 rc = ioctl_get_flash_component_details(at, words, domain, phba_port);
    bool same = rc == 0 && words[4] == rd32(crc);
    orsa_dfree(words);
    return same ? 0 : 1;
}

/* ---- KS3 and Veskarn ---- */

u32 is_required_flash(OrsaPort at, FILE *stream, u8 domain, u8 phba_port, u32 optype, u32 size, u32 offset,
                      u64 base, u8 offset_flag)
{
    // Returns ORSA_FLASH_SKIP when the adapter's word matches the component's last four file
    // bytes. Returns ORSA_FLASH_WRITE when they differ or the query fails with any other code, and
    // ORSA_STATUS_FW_TWO_STEP for adapter codes 2 and 3. Returns ORSA_FLASH_CHECK_FAILED when
    // memory or the file read fails.
    u32 *words = (u32 *)orsa_dzalloc(6 * sizeof(u32));
    if (words == nullptr) {
        /* Not knowing whether the adapter holds it is no reason to leave it out. */
        orsa_set_status(ORSA_STATUS_NO_BUFFER);
        return ORSA_FLASH_CHECK_FAILED;
    }
    u8 crc[4];
    // The file word is the component's last four bytes. For example, offset 0x1000 and size 0x200
    // read at base + 0x11FC. Sizes below 4 are refused.
    if (size < 4 || !read_at(stream, base + offset + size - 4, crc, sizeof crc)) {
        orsa_dfree(words);
        orsa_set_status(ORSA_STATUS_UFI_FORMAT);
        return ORSA_FLASH_CHECK_FAILED;
    }
    words[0] = 4;
    words[1] = optype;
    words[2] = 4;
    // With the offset method the adapter is asked at the component's own offset + size - 4;
    // otherwise at size - 4 within the optype.
    words[3] = offset_flag ? offset + size - 4 : size - 4;
    u32 rc = ioctl_get_flash_component_details(at, words, domain, phba_port);
    u32 adapter_crc = words[4];
    orsa_dfree(words);
    if (rc == 2 || rc == 3)
        return ORSA_STATUS_FW_TWO_STEP;
    if (rc != 0 || adapter_crc != rd32(crc))
        return ORSA_FLASH_WRITE;
    return ORSA_FLASH_SKIP;
}

u32 is_ncsi_required(HmNode *controller)
{
    char version[HM_VALUE_SIZE] = "";
    if (controller == nullptr || internal_get_property(controller, "ActiveFirmwareVersion", version) != 0)
        return 0;
    int n[4];
    if (sscanf(version, "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]) != 4)
        return 0;
    const int first[4] = {3, 102, 148, 0};
    for (int i = 0; i < 4; ++i) {
        if (n[i] > first[i])
            return 1;
        if (n[i] < first[i])
            return 0;
    }
    return 1;
}

u32 phy_flashing_required(HmNode *controller)
{
    // With no physical HBA the answer is 1, so the PHY component is written. A missing port or a
    // failed details query gives 0. Otherwise the answer is 1 only when the reply's first two
    // 16-bit fields are 13 and 6.
    HmNode *phba = orsa_first_phba(controller);
    if (phba == nullptr)
        return 1;
    OrsaWhere w = orsa_where_of(phba);
    u8 reply[kPhyDetailsSize] = {};
    if (w.at.instance == 0 || ioctl_get_phy_details(w.at, reply, w.domain, w.phba_port) != 0)
        return 0;
    return orsa_rd16(reply) == 13 && orsa_rd16(reply + 2) == 6 ? 1 : 0;
}

u32 ORSA_flash_ks3_image(HmNode *controller, OrsaPort at, FILE *stream, u32 num_imgs, u8 domain, u8 phba_port)
{
    // The image base lies past the main header and all num_imgs image headers.
    const u64 base = ORSA_UFI_HEADER + (u64)ORSA_UFI_IMAGE_HEADER * num_imgs;
    u8 *directory = read_image_directory(stream, base, __func__);
    if (directory == nullptr)
        return 1;
    /* What will be written, known before anything is: the directory's rows,
     * less the NCSI and PHY components the adapter does not take. */
    bool present = false;
    // A flag for each row of flash_types, filled in the first pass and used by the bounds pass and
    // the write pass.
    bool write[sizeof flash_types / sizeof flash_types[0]] = {};
    for (size_t i = 0; i < sizeof flash_types / sizeof flash_types[0]; ++i) {
        const Ks3Row &r = flash_types[i];
        if (!is_comp_in_ufi(directory, r.image_type, nullptr))
            continue;
        present = true;
        if (r.optype == kNcsiOptype && !is_ncsi_required(controller)) {
            LOG(ORSA_LOG_INFO, "%s:not flashing NCSI.\n", __func__);
            continue;
        }
        if (r.optype == kPhyOptype && !phy_flashing_required(controller))
            continue;
        write[i] = true;
    }
    orsa_dfree(directory);
    // present counts rows found in the directory, even ones then left out. So a UFI holding only
    // NCSI and PHY components that are both left out reaches the write pass with nothing to write
    // and returns 0.
    if (!present)
        return refuse_image("The UFI holds no component of this controller.\n");
    // Only rows chosen for writing are checked against the file size. For example, the optype 9
    // row needs at least base + 0x400000 + 0x200000 bytes.
    const u64 size = file_size(stream);
    for (size_t i = 0; i < sizeof flash_types / sizeof flash_types[0]; ++i)
        if (write[i] && base + flash_types[i].ufi_offset + flash_types[i].size > size)
            return refuse_image("A component of the UFI lies beyond its end.\n");

    bool optional_refused = false;
    for (size_t i = 0; i < sizeof flash_types / sizeof flash_types[0]; ++i) {
        if (!write[i])
            continue;
        const Ks3Row &r = flash_types[i];
        u32 rc = 0;
        // KS3 components are sent with offset word 0 and offset_flag 0.
        if (write_component(at, stream, base + r.ufi_offset, r.optype, r.size, 0, 0, domain, phba_port, &rc) != 0)
            return 1;
        if (rc == 0)
            continue;
        // Adapter codes 2 and 3 on the PHY row are only warned about. Any other refusal stops the
        // update with 1.
        if (r.optype == kPhyOptype && (rc == 2 || rc == 3)) {
            /* The adapter refuses the optional PHY component: the rest still goes. */
            LOG(ORSA_LOG_WARNING, "Flash Failed. Status = %d\n", (int)rc);
            optional_refused = true;
            continue;
        }
        LOG(ORSA_LOG_ERROR, "Flash Failed. Status = %d\n", (int)rc);
        return 1;
    }
    // A refused PHY component still makes the result 1, after all other chosen rows have been
    // written.
    return optional_refused ? 1 : 0;
}

u32 ORSA_flash_veskarn_image(HmNode *controller, OrsaPort at, FILE *stream, u32 num_imgs, u8 domain, u8 phba_port)
{
    const u64 base = ORSA_UFI_HEADER + (u64)ORSA_UFI_IMAGE_HEADER * num_imgs;
    u8 *directory = read_image_directory(stream, base, __func__);
    if (directory == nullptr)
        return 1;
    struct Entry {
        u32 image_type, offset, size, optype;
    } entries[ORSA_UFI_DIR_MAX_ENTRIES];
    // More entries than ORSA_UFI_DIR_MAX_ENTRIES are refused before anything is copied into the
    // fixed-size array.
    const u32 count = rd32(directory + kDirCount);
    bool fits = count <= ORSA_UFI_DIR_MAX_ENTRIES;
    for (u32 i = 0; fits && i < count; ++i) {
        const u8 *e = directory + kDirEntries + kDirEntry * i;
        // Each 64-byte entry holds the image type at 0, the offset at 4, the size at 8 and a
        // 16-bit optype at 24. ORSA_UFI_DERIVED_OPTYPE in that field means the optype comes from
        // the image type instead.
        entries[i] = {rd32(e), rd32(e + 4), rd32(e + 8), orsa_rd16(e + 24)};
    }
    orsa_dfree(directory);
    if (!fits)
        return refuse_image("The UFI directory names more entries than it holds.\n");

    /* Every entry that will be written lies inside the file, before the
     * first is sent; entries the update skips do not matter. */
    const u64 size = file_size(stream);
    bool any = false;
    for (u32 i = 0; i < count; ++i) {
        const Entry &e = entries[i];
        bool explicit_optype = e.optype != ORSA_UFI_DERIVED_OPTYPE;
        // Derived entries with an unknown type or no bytes are skipped in both passes, so they
        // need not fit inside the file.
        if (!explicit_optype && (derived_optype(e.image_type) == kUnknownType || e.size == 0))
            continue;
        // Explicit entries need at least 4 bytes, because is_required_flash reads their last four.
        if ((explicit_optype && e.size < 4) || base + e.offset + e.size > size)
            return refuse_image("A component of the UFI lies beyond its end.\n");
        any = true;
    }
    if (!any)
        return refuse_image("The UFI holds no component of this controller.\n");

    // Once set, the flag stays on for every later entry, including derived ones. It is set at the
    // first explicit entry when the active firmware version cannot be read or does not contain
    // "10.0".
    u8 offset_flag = 0;
    bool derived_failed = false;
    for (u32 i = 0; i < count; ++i) {
        const Entry &e = entries[i];
        u32 optype;
        bool explicit_optype = e.optype != ORSA_UFI_DERIVED_OPTYPE;
        if (explicit_optype) {
            optype = e.optype;
            if (!offset_flag) {
                char active[HM_VALUE_SIZE] = "";
                if (internal_get_property(controller, "ActiveFirmwareVersion", active) != 0 ||
                    strstr(active, "10.0") == nullptr) {
                    LOG(ORSA_LOG_INFO, "%s:Using the offset based method\n", __func__);
                    offset_flag = 1;
                }
            }
            if (offset_flag)
                optype = kVeskarnOffsetOptype;
            // The two-step status ends the whole update. A failed check returns 1, a match skips
            // the entry, and a mismatch leads to the write.
            u32 need = is_required_flash(at, stream, domain, phba_port, optype, e.size, e.offset, base, offset_flag);
            if (need == ORSA_STATUS_FW_TWO_STEP)
                return ORSA_STATUS_FW_TWO_STEP;
            if (need == ORSA_FLASH_CHECK_FAILED)
                return 1;
            if (need == ORSA_FLASH_SKIP)
                continue;
        } else {
            optype = derived_optype(e.image_type);
            if (optype == kUnknownType)
                continue;
            if (e.size == 0) {
                /* A write of nothing sends no command: it would count as
                 * written with nothing flashed. */
                LOG(ORSA_LOG_WARNING, "%s:entry %u (image type 0x%x) holds no bytes: not flashed\n", __func__,
                    (unsigned)i, (unsigned)e.image_type);
                continue;
            }
        }
        u32 rc = 0;
        // Under the offset method the entry's directory offset goes into the offset word.
        if (write_component(at, stream, base + e.offset, optype, e.size, e.offset, offset_flag, domain, phba_port,
                            &rc) != 0)
            return 1;
        if (rc == 0)
            continue;
        // A refused derived entry only marks the result as failed; the remaining entries are still
        // sent.
        if (!explicit_optype) {
            /* Adapters refuse optional components: the update goes on. */
            LOG(ORSA_LOG_WARNING, "Failed to flash firmware with status = 0x%x\n", (unsigned)rc);
            derived_failed = true;
            continue;
        }
        LOG(ORSA_LOG_ERROR, "Failed to flash firmware with status = 0x%x\n", (unsigned)rc);
        // For explicit entries, adapter code 3 becomes the two-step status, the two
        // additional-status codes pass through unchanged, and every other code gives 1.
        if (rc == 3)
            return ORSA_STATUS_FW_TWO_STEP;
        if (rc == ORSA_STATUS_FLASH_ADDSTATUS_86 || rc == ORSA_STATUS_FLASH_ADDSTATUS_87)
            return rc;
        return 1;
    }
    // A refused derived entry makes the result 1 even though every other entry went through.
    return derived_failed ? 1 : 0;
}

u32 ORSA_fw_download(HmNode *controller, OrsaPort at, const char *path, u8 domain, u8 phba_port, u32 asic_type)
{
    // Opened without the fallback folder.
    FILE *f = ORSA_file_open(path, "rb");
    if (f == nullptr) {
        orsa_set_status(ORSA_STATUS_UFI_OPEN);
        return 1;
    }
    u8 header[ORSA_UFI_HEADER];
    if (fread(header, 1, sizeof header, f) != sizeof header || !signature_ok(header)) {
        LOG(ORSA_LOG_ERROR, "%s:Invalid signature in UFI Header.\n", __func__);
        ORSA_file_close(f);
        orsa_set_status(ORSA_STATUS_UFI_FORMAT);
        return 1;
    }
    // Number of image headers that follow the main header.
    const u32 num_imgs = rd32(header + kImageCountAt);
    /* The image headers, then the component area: all inside the file. */
    if (ORSA_UFI_HEADER + (u64)ORSA_UFI_IMAGE_HEADER * num_imgs > file_size(f)) {
        ORSA_file_close(f);
        return refuse_image("The UFI names more image headers than it holds.\n");
    }
    u32 result = 0;
    bool flashed = false;
    for (u32 i = 0; i < num_imgs && result == 0; ++i) {
        u8 image[ORSA_UFI_IMAGE_HEADER];
        if (!read_at(f, ORSA_UFI_HEADER + (u64)ORSA_UFI_IMAGE_HEADER * i, image, sizeof image)) {
            result = refuse_image("Failed to read an image header.\n");
            break;
        }
        // Image headers whose first 32-bit word is not 1 are passed over.
        if (rd32(image) != 1)
            continue;
        flashed = true;
        /* The first failure stands: nothing more is written after it. */
        result = asic_type == ORSA_ASIC_KS3 ? ORSA_flash_ks3_image(controller, at, f, num_imgs, domain, phba_port)
                                            : ORSA_flash_veskarn_image(controller, at, f, num_imgs, domain, phba_port);
    }
    ORSA_file_close(f);
    // No image header with a first word of 1 means nothing was written; the file is refused with
    // 1.
    if (!flashed && result == 0)
        return refuse_image("The UFI has no firmware image header.\n");
    return result;
}

/* ---- Pivard ---- */

u32 process_obj_file(const u8 *data, u32 size, u8 *header)
{
    // Validates a Pivard object by checking a copy of its first ORSA_PIVARD_HEADER bytes. The data
    // itself is never changed; only the copy may be byte-swapped.
    if (data == nullptr || header == nullptr || size < ORSA_PIVARD_HEADER) {
        LOG(ORSA_LOG_ERROR, "%s: Invalid size\n", __func__);
        orsa_set_status(ORSA_STATUS_OBJ_FORMAT);
        return 1;
    }
    memcpy(header, data, ORSA_PIVARD_HEADER);
    // The magic is accepted when the 16-bit field at 4 is 1 or the one at 6 is 0xFEAA.
    auto magic_ok = [header]() { return orsa_rd16(header + 4) == 1 || orsa_rd16(header + 6) == 0xFEAA; };
    if (!magic_ok()) {
        // When the magic does not match, the byte order of the first three 32-bit words is
        // reversed in the copy and the check is repeated.
        for (int w = 0; w < 3; ++w) {
            u8 *p = header + 4 * w;
            u8 t = p[0];
            p[0] = p[3];
            p[3] = t;
            t = p[1];
            p[1] = p[2];
            p[2] = t;
        }
        if (!magic_ok()) {
            LOG(ORSA_LOG_ERROR, "%s: Invalid Magic Number\n", __func__);
            orsa_set_status(ORSA_STATUS_OBJ_FORMAT);
            return 1;
        }
    }
    // After any swap, the word at 0 must equal the file's size and byte 11 must be 0xF7.
    if (rd32(header) != size) {
        LOG(ORSA_LOG_ERROR, "%s: Invalid FileSize\n", __func__);
        orsa_set_status(ORSA_STATUS_OBJ_FORMAT);
        return 1;
    }
    if (header[11] != 0xF7) {
        LOG(ORSA_LOG_ERROR, "%s: Invalid FileType\n", __func__);
        orsa_set_status(ORSA_STATUS_OBJ_FORMAT);
        return 1;
    }
    return 0;
}

namespace {

/* The whole file in a new buffer; 39 or 31 (with the last status) when it
 * cannot be had. */
u32 read_object(const char *path, u8 **data, u32 *size)
{
    FILE *f = ORSA_file_open(path, "rb");
    if (f == nullptr)
        return orsa_set_status(ORSA_STATUS_UFI_OPEN);
    u64 length = file_size(f);
    // Files of 0x80000000 bytes or more are refused with the no-buffer status. A zero-length file
    // gets a 1-byte buffer.
    u8 *buffer = length < 0x80000000ull ? (u8 *)orsa_dmalloc(length != 0 ? (size_t)length : 1) : nullptr;
    if (buffer == nullptr) {
        ORSA_file_close(f);
        return orsa_set_status(ORSA_STATUS_NO_BUFFER);
    }
    bool ok = read_at(f, 0, buffer, (size_t)length);
    ORSA_file_close(f);
    if (!ok) {
        orsa_dfree(buffer);
        return orsa_set_status(ORSA_STATUS_OBJ_FORMAT);
    }
    *data = buffer;
    *size = (u32)length;
    return 0;
}

}  // namespace

// Only validates the object. ORSA_pivard_fw_download reads the file again to send it.
u32 process_pivard_flash(const char *path)
{
    u8 *data = nullptr;
    u32 size = 0;
    if (read_object(path, &data, &size) != 0)
        return 1;
    u8 header[ORSA_PIVARD_HEADER];
    u32 rc = process_obj_file(data, size, header);
    orsa_dfree(data);
    return rc;
}

u32 flash_pivard_image(HmNode *, OrsaPort at, const u8 *data, u32 size, u8 domain, u8 phba_port)
{
    u8 *req = (u8 *)orsa_dmalloc(ORSA_PIVARD_REQUEST);
    if (req == nullptr) {
        orsa_set_status(ORSA_STATUS_NO_BUFFER);
        return 1;
    }
    u32 offset = 0, remaining = size;
    // Stays 1 on every break taken before the last chunk is accepted.
    u32 result = 1;
    while (remaining > 0) {
        // For example, with a size of 10000 and a chunk of 4096, full writes give chunks of 4096,
        // 4096 and then 1808, and only the last has the high bit set.
        u32 chunk = remaining < ORSA_FLASH_CHUNK ? remaining : ORSA_FLASH_CHUNK;
        bool eof = chunk == remaining;
        memset(req, 0, ORSA_PIVARD_REQUEST);
        wr32(req, chunk | (eof ? 0x80000000u : 0));
        wr32(req + 4, offset);
        // The object name "/prg" with its terminator goes at byte 8; the data goes from byte 112.
        memcpy(req + 8, "/prg", 5);
        memcpy(req + 112, data + offset, chunk);
        if (ioctl_common_write_object_v1(at, req, ORSA_PIVARD_REQUEST, domain, phba_port) != 0)
            break;
        // The adapter's reply replaces word 0 with the number of bytes it wrote.
        u32 written = rd32(req);
        if (written == 0) {
            LOG(ORSA_LOG_ERROR, "%s: No data has been written\n", __func__);
            break;
        }
        if (eof) {
            /* The last chunk has no next command to carry its rest: short,
             * the object is incomplete. */
            if (written != chunk) {
                LOG(ORSA_LOG_ERROR, "%s: The adapter reports %u bytes written of the last %u\n", __func__,
                    (unsigned)written, (unsigned)chunk);
                break;
            }
            // Byte 4 of the final reply being nonzero gives ORSA_STATUS_FW_UPDATED, otherwise 0;
            // do_UpgradeFlashROM treats both as success.
            result = req[4] != 0 ? ORSA_STATUS_FW_UPDATED : 0;
            break;
        }
        if (written > chunk) {
            /* More than was sent: a reply to trust no further. */
            LOG(ORSA_LOG_ERROR, "%s: The adapter reports %u bytes written of %u\n", __func__, (unsigned)written,
                (unsigned)chunk);
            break;
        }
        // Progress follows what the adapter wrote. If 3000 of 4096 bytes are written, the next
        // chunk starts at offset 3000.
        offset += written;
        remaining -= written;
    }
    orsa_dfree(req);
    return result;
}

u32 ORSA_pivard_fw_download(HmNode *controller, OrsaPort at, const char *path, u8 domain, u8 phba_port)
{
    u8 *data = nullptr;
    u32 size = 0;
    if (read_object(path, &data, &size) != 0)
        return 1;
    u32 rc = flash_pivard_image(controller, at, data, size, domain, phba_port);
    orsa_dfree(data);
    return rc;
}

/* ---- the action ---- */

namespace {

/* The KS2 regions in order; 0 with notice 55, else the failure. */
u32 flash_ks2(OrsaPort at, const char *path, u8 domain, u8 phba_port)
{
    /* Every region is in the file before the first is sent. */
    FILE *f = open_ufi(path);
    // A file that cannot be opened gives size 0, so the first region check fails.
    u64 size = f != nullptr ? file_size(f) : 0;
    ORSA_file_close(f);
    for (const Ks2Region &r : kKs2Regions) {
        // The furthest region ends at 0x780000 + 0x40000 = 0x7C0000 bytes past the KS2 header.
        if ((u64)ORSA_UFI_HEADER_KS2 + r.ufi_offset + r.size > size) {
            LOG(ORSA_LOG_ERROR, "%s:The UFI ends before its regions do.\n", __func__);
            orsa_set_status(ORSA_STATUS_FW_UPDATE_FAILED);
            return 1;
        }
    }
    for (const Ks2Region &r : kKs2Regions) {
        if (r.optype == kKs2BootOptype) {
            // The boot region is compared with the adapter only on iSCSI or NIC ports; on any
            // other protocol it is written.
            bool required = at.protocol == ORSA_PROTO_ISCSI || at.protocol == ORSA_PROTO_NIC
                                ? if_required_redboot_flash(at, path, domain, phba_port) != 0
                                : true;
            if (!required)
                continue;
        }
        u8 *data = nullptr;
        // Each region reopens and revalidates the UFI, then reads just its own bytes.
        u32 rc = ProcessFlashFirmwareCmd(path, r.ufi_offset, r.size, &data);
        if (rc != 0) {
            orsa_set_status(ORSA_STATUS_FW_UPDATE_FAILED);
            return rc;
        }
        u8 *req = flash_request(r.optype, r.size, 0);
        if (req == nullptr) {
            orsa_dfree(data);
            orsa_set_status(ORSA_STATUS_FW_UPDATE_FAILED);
            return 1;
        }
        memcpy(req + 16, data, r.size);
        orsa_dfree(data);
        rc = ioctl_upgrade_flash(at, (u32 *)req, domain, phba_port, 0);
        orsa_dfree(req);
        if (rc != 0) {
            orsa_set_status(ORSA_STATUS_FW_UPDATE_FAILED);
            return rc;
        }
    }
    orsa_set_status(ORSA_STATUS_FW_UPDATED);
    return 0;
}

}  // namespace

// Handles the upgrade action with params[0] as the image path. Checks run in this order: virtual
// function, controller and HBA, port, domain and port number from the action (or the group when
// there is no action), then ASIC type. The ASIC type decides between the Pivard, KS2 and UFI
// download paths.
u32 do_UpgradeFlashROM(HmNode *group, HmNode *action, HmValueSlot *params)
{
    if (vm_flag) {
        orsa_set_status(ORSA_STATUS_FW_VF);
        return 1;
    }
    HmNode *ks = orsa_controller_of(group);
    if (ks == nullptr || params == nullptr || orsa_first_phba(ks) == nullptr) {
        LOG(ORSA_LOG_ERROR, "%s:No physical HBA found\n", __func__);
        return 1;
    }
    OrsaPort at = orsa_controller_port(ks);
    if (at.instance == 0) {
        LOG(ORSA_LOG_ERROR, "%s:No physical HBA found\n", __func__);
        return 1;
    }
    char path[HM_VALUE_SIZE];
    // The path is copied and cut short at HM_VALUE_SIZE.
    orsa_strlcpy(path, params[0], sizeof path);
    HmNode *where = action != nullptr ? action : group;
    u8 domain = (u8)get_domain_id(where);
    u8 phba_port = (u8)get_phba_port_number(where);
    u32 asic = get_ks_type(ks);
    if (asic == ORSA_ASIC_UNREADABLE)
        return 1;

    if (asic == ORSA_ASIC_PIVARD) {
        // A Pivard object is validated, then downloaded. Both 0 and ORSA_STATUS_FW_UPDATED count
        // as success.
        if (process_pivard_flash(path) != 0)
            return 1;
        u32 rc = ORSA_pivard_fw_download(ks, at, path, domain, phba_port);
        if (rc == 0)
            return 0;
        if (rc == ORSA_STATUS_FW_UPDATED) {
            orsa_set_status(ORSA_STATUS_FW_UPDATED);
            return 0;
        }
        orsa_set_status(ORSA_STATUS_FW_UPDATE_FAILED);
        return rc;
    }

    u32 code = 0;
    // code starts at 0, so a Veskarn UFI whose revision is not copied out compares as 0.
    u32 type = ORSA_get_ufi_type(path, &code, asic);
    if (type == ORSA_STATUS_UFI_OPEN) {
        orsa_set_status(ORSA_STATUS_UFI_OPEN);
        return 1;
    }
    /* An adapter of no generation this update knows takes no image. */
    if (type != asic || (asic != ORSA_ASIC_KS2 && asic != ORSA_ASIC_KS3 && asic != ORSA_ASIC_VESKARN)) {
        orsa_set_status(ORSA_STATUS_UFI_INCOMPATIBLE);
        return 1;
    }
    u8 config[kFwConfigSize] = {};
    if (ioctl_get_fw_config(at, config, domain, phba_port) != 0) {
        LOG(ORSA_LOG_ERROR, "%s:Failed to get the firmware configuration\n", __func__);
        return 1;
    }
    const u8 revision = config[kFwConfigRevision];
    if (asic == ORSA_ASIC_KS3) {
        // Adapter revision 17 or more refuses codes 3 and 4; revision 16 refuses only 3; lower
        // revisions take any code. For example, a UFI revision byte of 16 gives code 4, which a
        // revision 17 adapter refuses.
        bool refused = revision >= 17 ? (code == 3 || code == 4) : revision == 16 ? code == 3 : false;
        if (refused) {
            orsa_set_status(ORSA_STATUS_UFI_INCOMPATIBLE);
            return 1;
        }
    } else if (asic == ORSA_ASIC_VESKARN) {
        // For example, an adapter at revision 17 refuses a UFI with code 16 or 0.
        if (code < revision) {
            orsa_set_status(ORSA_STATUS_UFI_INCOMPATIBLE);
            return 1;
        }
    } else {
        // KS2 bypasses ORSA_fw_download; flash_ks2 sets its own statuses.
        return flash_ks2(at, path, domain, phba_port);
    }

    u32 rc = ORSA_fw_download(ks, at, path, domain, phba_port, asic);
    // The two-step status and the two additional-status codes become the status and are returned
    // as they are; any other failure sets the update-failed status.
    switch (rc) {
    case 0:
        orsa_set_status(ORSA_STATUS_FW_UPDATED);
        return 0;
    case ORSA_STATUS_FW_TWO_STEP:
    case ORSA_STATUS_FLASH_ADDSTATUS_86:
    case ORSA_STATUS_FLASH_ADDSTATUS_87:
        orsa_set_status(rc);
        return rc;
    default:
        orsa_set_status(ORSA_STATUS_FW_UPDATE_FAILED);
        return rc;
    }
}
