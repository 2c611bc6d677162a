// The start-up validation's cut of a torn last line that a process killed in
// the middle of an append left, and when the cut itself is refused: the
// whole lines go back through the staging file and a rename; when that is
// refused too, or the staging lock cannot be had, the file is left as it is
// (never deleted), and this process appends nothing after the torn end until
// it can take it off. A last line that parses is kept and given its newline;
// while that write is refused, this process's appends write the newline
// first or nothing, and a rewrite (which ends every line) goes ahead.
//
// Its own executable: it replaces write, ftruncate and rename for the whole
// program. The replacements fail only calls on the one file a case names (a
// descriptor of that file, a rename onto it) and pass everything else on.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "iscsi_tree.h"

namespace {

struct Faults {
    std::string path;
    int ftruncate_err = 0;
    int rename_err = 0;  // a rename onto the file
    int write_fails = 0; // writes to the file that fail (EIO) before they pass again
    int writes = 0;      // write calls that reached the file
};
Faults faults;

template <typename Fn> Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool hits(int fd)
{
    struct stat a, b;
    return !faults.path.empty() && fstat(fd, &a) == 0 && stat(faults.path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

} // namespace

extern "C" {

ssize_t write(int fd, const void *buffer, size_t count)
{
    using Fn = ssize_t (*)(int, const void *, size_t);
    static Fn real_write = real<Fn>("write");
    if (hits(fd)) {
        faults.writes++;
        if (faults.write_fails > 0) {
            faults.write_fails--;
            errno = EIO;
            return -1;
        }
    }
    return real_write(fd, buffer, count);
}

int ftruncate(int fd, off_t length)
{
    using Fn = int (*)(int, off_t);
    static Fn real_ftruncate = real<Fn>("ftruncate");
    if (faults.ftruncate_err != 0 && hits(fd)) {
        errno = faults.ftruncate_err;
        return -1;
    }
    return real_ftruncate(fd, length);
}

int rename(const char *from, const char *to)
{
    using Fn = int (*)(const char *, const char *);
    static Fn real_rename = real<Fn>("rename");
    if (faults.rename_err != 0 && to != nullptr && faults.path == to) {
        errno = faults.rename_err;
        return -1;
    }
    return real_rename(from, to);
}

} // extern "C"

namespace {

class TornCut : public ::testing::Test {
protected:
    void SetUp() override
    {
        faults = Faults{};
        ASSERT_EQ(system("rm -rf /scratch/ferrosul/orsa && mkdir -p /scratch/ferrosul/orsa"), 0);
    }
    void TearDown() override
    {
        faults = Faults{};
        EXPECT_EQ(system("rm -rf /scratch/ferrosul/orsa"), 0);
    }
    // Appends a portal's line as the send-target portal code does.
    static uint32_t append_stp(const std::string &ip)
    {
        std::vector<std::string> fields;
        std::string line = stp_line(kKey0, ip, "3260");
        for (size_t at = 0;;) {
            size_t comma = line.find(',', at);
            fields.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
        std::vector<const char *> values;
        for (const std::string &f : fields)
            values.push_back(f.c_str());
        return orsa_persist_append(ORSA_SAVESTP_FILE, ORSA_TEMP_STP_FILE, values.data(), (uint32_t)values.size(), 5);
    }
};

TEST_F(TornCut, ARefusedCutGoesThroughTheStagingFileOrLeavesTheFile)
{
    const std::string whole = lines({stp_line(kKey0, "192.0.2.1", "3260"), stp_line(kKey0, "192.0.2.2", "3260")});
    const std::string torn = whole + stp_line(kKey0, "192.0.2.3", "3260").substr(0, 40);
    struct Case {
        const char *what;
        int ftruncate_err, rename_err;
        bool cut;
    } cases[] = {
        {"the cut in place refused: the whole lines are renamed into place", EIO, 0, true},
        {"both refused (an append-only file): left as it is", EPERM, EPERM, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(ORSA_SAVESTP_FILE, torn);
        faults = {ORSA_SAVESTP_FILE, c.ftruncate_err, c.rename_err};
        ORSA_check_for_corrupted_database();
        EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), c.cut ? whole : torn);
        EXPECT_FALSE(file_exists(ORSA_TEMP_STP_FILE));
        if (c.cut)
            continue;
        // Nothing goes after the torn end while it stays...
        EXPECT_EQ(append_stp("192.0.2.4"), 1u);
        EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), torn);
        // ...and the first append that can cut it off does so first.
        faults = Faults{};
        EXPECT_EQ(append_stp("192.0.2.4"), 0u);
        EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), whole + lines({stp_line(kKey0, "192.0.2.4", "3260")}));
    }
}

// A process killed in the middle of an append: past the file-size limit its
// first write falls short and the next one kills it (SIGXFSZ), before it
// can cut the file back. The next start's validation cuts the torn line off.
TEST_F(TornCut, AnAppendKilledHalfWayCostsOnlyItsOwnLine)
{
    const std::string whole = lines({stp_line(kKey0, "192.0.2.1", "3260"), stp_line(kKey0, "192.0.2.2", "3260")});
    write_file(ORSA_SAVESTP_FILE, whole);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60); // never outlives a stuck parent
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit none = {0, 0}, lim;
        lim.rlim_cur = lim.rlim_max = (rlim_t)(whole.size() + 40);
        if (setrlimit(RLIMIT_CORE, &none) != 0 || setrlimit(RLIMIT_FSIZE, &lim) != 0)
            _exit(3);
        append_stp("192.0.2.3");
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_EQ(read_file(ORSA_SAVESTP_FILE), whole + stp_line(kKey0, "192.0.2.3", "3260").substr(0, 40));
    ORSA_check_for_corrupted_database();
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), whole);
    EXPECT_FALSE(file_exists(ORSA_TEMP_STP_FILE));
}

// Without the writers' lock the end may be another process's append still
// being written: it is left for a later start (neither cut nor ended), and
// the file is kept.
TEST_F(TornCut, WithoutTheLockTheFileIsLeftAsItIs)
{
    const std::string whole = lines({stp_line(kKey0, "192.0.2.1", "3260")});
    const std::string last = stp_line(kKey0, "192.0.2.3", "3260");
    struct Case {
        const char *what;
        std::string text, then;
    } cases[] = {
        {"a torn last line", whole + last.substr(0, 40), whole},
        {"a last line that parses", whole + last, whole + last + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(ORSA_SAVESTP_FILE, c.text);
        ASSERT_EQ(mkdir(ORSA_TEMP_STP_FILE, 0755), 0) << "no staging file can be made";
        ORSA_check_for_corrupted_database();
        EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), c.text);
        ASSERT_EQ(rmdir(ORSA_TEMP_STP_FILE), 0);
        ORSA_check_for_corrupted_database();
        EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), c.then);
    }
}

// A last line that parses but lacks its newline, the newline's write refused
// at the start: the file is left as it is. An append then writes the newline
// first, or nothing while that is refused (run on from the last line, its
// own would make one malformed line); a rewrite ends every line it copies
// and goes ahead.
TEST_F(TornCut, ALastLineWhoseNewlineCannotBeWrittenTakesNoAppendAfterIt)
{
    const std::string text =
        lines({stp_line(kKey0, "192.0.2.1", "3260")}) + stp_line(kKey0, "192.0.2.2", "3260", "CRC32C");
    const std::string added = lines({stp_line(kKey0, "192.0.2.4", "3260")});

    write_file(ORSA_SAVESTP_FILE, text);
    faults.path = ORSA_SAVESTP_FILE;
    faults.write_fails = 2;
    ORSA_check_for_corrupted_database();
    EXPECT_EQ(faults.writes, 1);
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), text);
    EXPECT_FALSE(file_exists(ORSA_TEMP_STP_FILE));
    // The newline refused again: nothing appended, no line written.
    EXPECT_EQ(append_stp("192.0.2.4"), 1u);
    EXPECT_EQ(faults.writes, 2);
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), text);
    // Writes pass again: the newline first, then the line.
    EXPECT_EQ(append_stp("192.0.2.4"), 0u);
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), text + "\n" + added);

    write_file(ORSA_SAVESTP_FILE, text);
    faults.write_fails = 2;
    faults.writes = 0;
    ORSA_check_for_corrupted_database();
    ASSERT_EQ(read_file(ORSA_SAVESTP_FILE), text);
    auto keep_all = [](const char *, void *) { return true; };
    EXPECT_EQ(orsa_persist_filter(ORSA_FILE_SAVESTP, keep_all, nullptr), 0u);
    EXPECT_EQ(faults.writes, 1) << "the rewrite needs no newline written first";
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), text + "\n");
    faults.write_fails = 0;
    EXPECT_EQ(append_stp("192.0.2.4"), 0u);
    EXPECT_EQ(read_file(ORSA_SAVESTP_FILE), text + "\n" + added);
}

} // namespace
