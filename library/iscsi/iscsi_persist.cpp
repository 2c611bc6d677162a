#include "iscsi/iscsi_persist.h"
#include "iscsi/iscsi_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "backend/orsa_gateway.h"
#include "backend/orsa_propertyutil.h"
#include "schema/builders.h"
#include "tree/hm_log.h"
#include "tree/hm_engine.h"
#include "tree/hm_lookup.h"

namespace {

bool is_delimiter(char c, const char *delimiters)
{
    return c != '\0' && strchr(delimiters, c) != nullptr;
}

bool has_delimiter(const char *text, const char *delimiters)
{
    return strpbrk(text, delimiters) != nullptr;
}

// A counted copy of [begin, begin + len) without one trailing newline.
char *copy_field(const char *begin, size_t len)
{
    if (len > 0 && begin[len - 1] == '\n')
        len--;
    auto *out = static_cast<char *>(orsa_dmalloc(len + 1));
    if (out == nullptr)
        return nullptr;
    memcpy(out, begin, len);
    out[len] = '\0';
    return out;
}

// The expected comma count of each iSCSI file's lines.
struct CheckedFile {
    const char *path;
    const char *stage; // the staging file whose lock every writer takes
    int commas;
};
const CheckedFile kCheckedFiles[] = {
    {ORSA_SAVETGT_FILE, ORSA_TEMP_TGT_FILE, 21},
    {ORSA_SAVESTP_FILE, ORSA_TEMP_STP_FILE, 17},
    {ORSA_LOGOPTS_FILE, ORSA_TEMP_LOGOPTS_FILE, 14},
};

// The first three non-empty comma-separated tokens must carry the location
// key names (each token cut to 34 characters, as the key slots hold).
bool location_key_ok(const char *line)
{
    static const char *const kKeys[] = {"Kalderstone", "iSCSIPhysicalHBA", "LogicalHBA"};
    const char *p = line;
    for (const char *key : kKeys) {
        while (*p == ',')
            p++;
        if (*p == '\0')
            return false;
        size_t len = strcspn(p, ",");
        char token[35];
        size_t cut = len < sizeof token - 1 ? len : sizeof token - 1;
        memcpy(token, p, cut);
        token[cut] = '\0';
        if (strstr(token, key) == nullptr)
            return false;
        p += len;
    }
    return true;
}

int count_commas(const char *line)
{
    int n = 0;
    for (; *line != '\0'; line++)
        n += *line == ',';
    return n;
}

// A line the validation passes: blank (no record), or the file's comma
// count and the location keys. *commas is the count found.
bool line_ok(const char *line, const CheckedFile &f, int *commas)
{
    // A blank line holds no record (the rewrites drop it): it is no reason
    // to throw away every target of every adapter.
    if (line[strspn(line, " \t\r")] == '\0')
        return true;
    *commas = count_commas(line);
    return *commas == f.commas && location_key_ok(line);
}

// Checks one file and deletes it at its first malformed line. A last line
// without its newline is judged as the others: when it parses it is kept
// (an editor may leave a file so) and given its newline, for an append
// after it would run on from it into one malformed line, which would cost
// the whole file at the next start. When it does not, it is what an append
// cut short left (a process killed in it, a full disk whose cut-back was
// refused: every writer ends a line with its newline in the same write) and
// is cut off, every line before it kept.
void check_file(const CheckedFile &f)
{
    FILE *fp = fopen(f.path, "r");
    if (fp == nullptr)
        return;
    fclose(fp);
    // Under the writers' staging lock: another process's append in progress
    // shows the first bytes of its line until it has written the rest (or,
    // failing, cut them off again), and must not cost the whole file.
    // Without the lock (no staging file can be made) the file is checked
    // all the same.
    FILE *stage = orsa_stage_open(f.stage);
    if (stage == nullptr)
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s: checking %s without its lock\n",
               "ORSA_check_for_corrupted_database", f.path);
    fp = fopen(f.path, "r");
    if (fp == nullptr) {
        if (stage != nullptr)
            orsa_stage_close(stage, f.stage, nullptr, false);
        return;
    }
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    int bad_commas = -1;
    off_t next = 0;      // where the line after the one read begins
    off_t unended = -1;  // where a last line without its newline begins
    bool parses = false; // ...and whether that line parses
    while ((len = getline(&line, &cap, fp)) >= 0) {
        off_t begins = next;
        next += len;
        bool ended = len > 0 && line[len - 1] == '\n';
        if (ended)
            line[len - 1] = '\0';
        int commas = 0;
        bool ok = line_ok(line, f, &commas);
        if (!ended) {
            unended = begins; // only the last line can end without one
            parses = ok;
            break;
        }
        if (!ok) {
            bad_commas = commas;
            break;
        }
    }
    bool unread = ferror(fp) != 0;
    free(line);
    fclose(fp);
    if (bad_commas >= 0) {
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s:tokens = %d, %s corrupted. So deleting it.\n", "ORSA_check_for_corrupted_database",
               bad_commas, f.path);
        unlink(f.path);
    } else if (unended >= 0 && !unread && parses) {
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR,
               "%s: %s ends in a line without its newline that parses (%lld bytes). So ending it with its newline.\n",
               "ORSA_check_for_corrupted_database", f.path, (long long)(next - unended));
        // Without the lock the end may be another process's append still
        // being written: a newline now would make the rest of its line a
        // line without a key. Left as it is, a later start ends it.
        if (stage == nullptr || !orsa_persist_end_line(f.path, next))
            pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s: %s left as it is\n", "ORSA_check_for_corrupted_database",
                   f.path);
    } else if (unended >= 0 && !unread) {
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR,
               "%s: %s ends in a line without its newline (%lld bytes). So cutting it off after %lld bytes.\n",
               "ORSA_check_for_corrupted_database", f.path, (long long)(next - unended), (long long)unended);
        // Without the lock the end may be another process's append still
        // being written: cut, the rest of its line would follow as a line
        // without a key. Left as it is, a later start cuts it.
        if (stage == nullptr || !orsa_persist_cut_torn(f.path, f.stage, unended, &stage))
            pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "%s: %s left as it is\n", "ORSA_check_for_corrupted_database",
                   f.path);
    }
    if (stage != nullptr)
        orsa_stage_close(stage, f.stage, nullptr, false);
}

}  // namespace

char *parse_file(const char *line, uint32_t n, const char *delimiters)
{
    if (line == nullptr || delimiters == nullptr || n == 0 || !has_delimiter(line, delimiters))
        return nullptr;
    const char *start = line;
    uint32_t field = 1;
    for (const char *p = line;; p++) {
        if (*p == '\0' || is_delimiter(*p, delimiters)) {
            if (field == n)
                return copy_field(start, static_cast<size_t>(p - start));
            if (*p == '\0')
                return nullptr;
            field++;
            start = p + 1;
        }
    }
}

char *orsa_parse(const char *text, uint32_t n, const char *delimiters)
{
    if (text == nullptr || delimiters == nullptr || n == 0 || !has_delimiter(text, delimiters))
        return nullptr;
    const char *p = text;
    for (uint32_t field = 1;; field++) {
        while (is_delimiter(*p, delimiters))
            p++;
        if (*p == '\0')
            return nullptr;
        const char *start = p;
        while (*p != '\0' && !is_delimiter(*p, delimiters))
            p++;
        if (field == n)
            return copy_field(start, static_cast<size_t>(p - start));
    }
}

void ORSA_save_file_configuration(void)
{
    static const char *const kNames[] = {"savetgt.txt", "savestp.txt", "intr_logopts.txt"};
    int status = 0;
    for (const char *name : kNames) {
        char from[256];
        char to[256];
        snprintf(from, sizeof from, "%s%s", ORSA_OLD_DATA_DIR, name);
        snprintf(to, sizeof to, "/scratch/ferrosul/orsa/%s", name);
        if (access(from, F_OK) != 0)
            continue;
        status |= rename(from, to) != 0 ? 1 : 0;
    }
    pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_DEBUG, "%s:status = %d\n", __func__, status);
}

void ORSA_change_permissions_file(const char *path)
{
    if (path == nullptr)
        return;
    FILE *fp = fopen(path, "r");
    if (fp == nullptr)
        return;
    if (fchmod(fileno(fp), 0644) != 0)
        pdebug(ORSA_LOG_CAT_OTHER, ORSA_LOG_ERROR, "Failed change the permissions for %s file\n", path);
    fclose(fp);
}

void ORSA_check_for_corrupted_database(void)
{
    for (const CheckedFile &f : kCheckedFiles)
        check_file(f);
}

namespace {

// Calls fn on every iSCSIPhysicalHBA of every Kalderstone under ROOT.
template <typename Fn>
void for_each_iscsi_phba(Fn fn)
{
    HmNode *root = hm_get_root(orsa_current_hierarchy);
    for (HmNode *ks = get_first_instance(root, "Kalderstone"); ks != nullptr; ks = hm_next_instance(ks)) {
        for (HmNode *phba = get_first_instance(ks, "iSCSIPhysicalHBA"); phba != nullptr;
             phba = hm_next_instance(phba))
            fn(ks, phba);
    }
}

}  // namespace

uint32_t ORSA_refresh_backend_client_iscsi_targets(void)
{
    for_each_iscsi_phba([](HmNode *, HmNode *phba) {
        for (HmNode *lhba = get_first_instance(phba, "LogicalHBA"); lhba != nullptr;
             lhba = hm_next_instance(lhba)) {
            refresh_eto(lhba, (u8)get_domain_id(lhba), (u8)get_phba_port_number(lhba));
        }
    });
    return 0;
}
