// The savetgt.txt append under failing file calls, over the emulated host:
// every refused append leaves the file byte-identical (or, where nothing can
// take a torn end off, appends and rewrites nothing more until it is whole),
// and the next library start restores every target the file held. AddTarget
// under each failed allocation keeps its Target group and its line together.
//
// Its own executable: it replaces fstat, write, fdatasync, ftruncate and
// rename for the whole program. The replacements fail only calls on the one
// file a case names (a descriptor of that file, a rename onto it) and pass
// everything else on to libc.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iscsi/iscsi_persist.h"
#include "iscsi/iscsi_targets.h"
#include "iscsi_tree.h"
#include "net_fixture.h"
#include "schema/builders.h"
#include "tree/hm_log.h"

namespace {

// What the replaced calls do to the named file. 0: the call is passed on.
struct FileFaults {
    std::string path;
    int fstat_err = 0;
    long write_room = -1; // bytes writes may still add before they fail with ENOSPC; -1 any
    int fdatasync_err = 0;
    int ftruncate_err = 0;
    int rename_err = 0; // a rename onto the file
    int writes = 0;     // write calls that reached the file
};
FileFaults faults;

template <typename Fn> Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using FstatFn = int (*)(int, struct stat *);

// The descriptor is one of the named file's.
bool hits(int fd)
{
    if (faults.path.empty())
        return false;
    static FstatFn real_fstat = real<FstatFn>("fstat");
    struct stat a, b;
    return real_fstat(fd, &a) == 0 && stat(faults.path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

} // namespace

extern "C" {

int fstat(int fd, struct stat *st)
{
    static FstatFn real_fstat = real<FstatFn>("fstat");
    if (faults.fstat_err != 0 && hits(fd)) {
        errno = faults.fstat_err;
        return -1;
    }
    return real_fstat(fd, st);
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    using Fn = ssize_t (*)(int, const void *, size_t);
    static Fn real_write = real<Fn>("write");
    if (hits(fd)) {
        faults.writes++;
        if (faults.write_room >= 0) {
            if (faults.write_room == 0) {
                errno = ENOSPC;
                return -1;
            }
            if (count > (size_t)faults.write_room)
                count = (size_t)faults.write_room;
            ssize_t n = real_write(fd, buffer, count);
            if (n > 0)
                faults.write_room -= n;
            return n;
        }
    }
    return real_write(fd, buffer, count);
}

int fdatasync(int fd)
{
    using Fn = int (*)(int);
    static Fn real_fdatasync = real<Fn>("fdatasync");
    if (faults.fdatasync_err != 0 && hits(fd)) {
        errno = faults.fdatasync_err;
        return -1;
    }
    return real_fdatasync(fd);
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
    if (faults.rename_err != 0 && !faults.path.empty() && to != nullptr && faults.path == to) {
        errno = faults.rename_err;
        return -1;
    }
    return real_rename(from, to);
}

} // extern "C"

namespace {

class AppendHost : public NetHost {
protected:
    static constexpr const char *kIp = "192.0.2.1";

    void SetUp() override
    {
        faults = FileFaults{};
        ASSERT_EQ(system("rm -rf /scratch/ferrosul/orsa/*.txt; mkdir -p /scratch/ferrosul/orsa"), 0);
        ASSERT_NO_FATAL_FAILURE(boot());
    }
    void TearDown() override
    {
        faults = FileFaults{};
        orsa_dmalloc_fail_countdown = -1;
        NetHost::TearDown();
        EXPECT_EQ(system("rm -rf /scratch/ferrosul/orsa/*.txt"), 0);
    }

    static HmNode *lhba() { return group(phba(kVsk, 1), "LogicalHBA0"); }
    static HmNode *target(const std::string &name) { return find_target(lhba(), name.c_str()); }

    // A target group and its portal as AddTarget makes them, and the
    // answer of its line's append.
    static u32 add(const std::string &name, HmNode **made = nullptr)
    {
        HmValueSlot keys[HM_MAX_PARAMS] = {};
        HmNode *l = lhba();
        HmNode *t = setup_target(l, name.c_str(), l, internal_get_node(l, "AddTarget", HM_KIND_ACTION), keys, 0);
        EXPECT_NE(t, nullptr);
        if (t == nullptr)
            return 0xFFFF;
        EXPECT_NE(setup_portal(t, kIp, "3260", "0"), nullptr);
        if (made != nullptr)
            *made = t;
        return ORSA_add_target_into_file(l, t, name.c_str(), kIp, "3260", nullptr, "True");
    }
};

// One table of refused appends. Each leaves savetgt.txt byte-identical,
// possibly through the staging file when the cut-back is refused; the
// refused target's group goes as AddTarget's clean-up takes it; the next
// start restores every target of the file and no other.
TEST_F(AppendHost, ARefusedAppendLeavesTheFileAsItWasAndTheNextStartRestoresEveryTarget)
{
    const std::vector<std::string> kept = {"iqn.2026-01.emu:kept1", "iqn.2026-01.emu:kept2", "iqn.2026-01.emu:kept3"};
    for (const std::string &name : kept)
        ASSERT_EQ(add(name), 0u) << name;
    const std::string before = read_file(ORSA_SAVETGT_FILE);
    ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 3);

    struct Case {
        const char *what;
        FileFaults faults;
        int writes; // write calls that reached savetgt.txt
    } cases[] = {
        {"its length cannot be told (a file of 2 GiB to the 32-bit fstat)", {.fstat_err = EOVERFLOW}, 0},
        {"no room at all", {.write_room = 0, .ftruncate_err = EIO}, 1},
        {"a short write, the cut-back refused (EIO)", {.write_room = 40, .ftruncate_err = EIO}, 2},
        {"the flush refused, the cut-back refused (EPERM)", {.fdatasync_err = EIO, .ftruncate_err = EPERM}, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "iqn.2026-01.emu:refused" + std::to_string(n++);
        write_file(ORSA_SAVETGT_FILE, before); // whatever an earlier case left
        faults = c.faults;
        faults.path = ORSA_SAVETGT_FILE;
        HmNode *t = nullptr;
        EXPECT_EQ(add(name, &t), 1u);
        EXPECT_EQ(faults.writes, c.writes);
        faults = FileFaults{};
        EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), before);
        EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE));
        delete_node(t);

        ASSERT_NO_FATAL_FAILURE(restart());
        for (const std::string &k : kept)
            EXPECT_NE(target(k), nullptr) << k;
        EXPECT_EQ(target(name), nullptr);
        EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), before);
    }
}

// A torn end that neither the cut-back nor the staging file's rename can take
// off (an append-only file refuses both): nothing is appended after it and
// nothing of the file is rewritten while it stays; the first change that can
// take it off (a rewrite through the staging file, an append by the
// cut-back) does so before it changes anything else.
TEST_F(AppendHost, ATornEndThatCannotBeTakenOffStopsEveryChangeUntilItIsGone)
{
    ASSERT_EQ(add("iqn.2026-01.emu:kept1"), 0u);
    ASSERT_EQ(add("iqn.2026-01.emu:kept2"), 0u);
    const std::string before = read_file(ORSA_SAVETGT_FILE);
    HmNode *k = target("iqn.2026-01.emu:kept1");
    HmNode *options = group(k, "TargetLoginOptions");
    auto set_digest = [&] {
        return ORSA_set_target_loginoptions(k, options, group(options, "Authentication"), "HeaderDigest", "CRC32C");
    };
    const FileFaults append_only = {.write_room = 30, .ftruncate_err = EPERM, .rename_err = EPERM};
    auto tear = [&](const char *name) {
        faults = append_only;
        faults.path = ORSA_SAVETGT_FILE;
        const std::string whole = read_file(ORSA_SAVETGT_FILE);
        HmNode *t = nullptr;
        EXPECT_EQ(add(name, &t), 1u);
        delete_node(t);
        const std::string torn = read_file(ORSA_SAVETGT_FILE);
        EXPECT_EQ(torn.size(), whole.size() + 30) << "the refusals leave the torn end";
        EXPECT_EQ(torn.substr(0, whole.size()), whole);
        EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE));
        return torn;
    };

    const std::string torn = tear("iqn.2026-01.emu:torn1");
    // Still refused: no append, no rewrite; the file keeps its bytes.
    faults.writes = 0;
    HmNode *t = nullptr;
    EXPECT_EQ(add("iqn.2026-01.emu:after", &t), 1u);
    delete_node(t);
    EXPECT_EQ(set_digest(), 1u);
    EXPECT_EQ(faults.writes, 0);
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), torn);
    EXPECT_FALSE(file_exists(ORSA_TEMP_TGT_FILE));

    // The rename allowed again: the rewrite puts the whole lines back
    // through the staging file, then rewrites.
    faults.rename_err = 0;
    ASSERT_EQ(set_digest(), 0u);
    std::string now = read_file(ORSA_SAVETGT_FILE);
    EXPECT_EQ(now.size(), before.size() + strlen("CRC32C") - strlen("None"));
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 2);
    EXPECT_NE(now.find(",CRC32C,"), std::string::npos);

    // The cut-back allowed again: the append cuts the end off, then appends.
    const std::string mended = now;
    tear("iqn.2026-01.emu:torn2");
    faults.write_room = -1;
    faults.ftruncate_err = 0;
    ASSERT_EQ(add("iqn.2026-01.emu:after"), 0u);
    now = read_file(ORSA_SAVETGT_FILE);
    EXPECT_EQ(now.substr(0, mended.size()), mended);
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 3);
    EXPECT_NE(now.find("iqn.2026-01.emu:after,"), std::string::npos);
    faults = FileFaults{};

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_NE(target("iqn.2026-01.emu:kept1"), nullptr);
    EXPECT_NE(target("iqn.2026-01.emu:kept2"), nullptr);
    EXPECT_NE(target("iqn.2026-01.emu:after"), nullptr);
    EXPECT_EQ(target("iqn.2026-01.emu:torn1"), nullptr);
    EXPECT_EQ(target("iqn.2026-01.emu:torn2"), nullptr);
    EXPECT_EQ(read_file(ORSA_SAVETGT_FILE), now);
}

// AddTarget with each of its allocations failing in turn, in both modes of
// the countdown (that allocation alone, or every one from it on): at every
// point the action answers 0 with its Target group and its line in
// savetgt.txt, or 1 with status 16 and neither, so that the next start
// shows what the action answered.
TEST_F(AppendHost, AddTargetUnderEachFailedAllocationKeepsTreeAndFileTogether)
{
    const char *name = "iqn.2026-01.emu:sweep";
    for (const bool persistent : {false, true}) {
        const char *mode = persistent ? "persistent" : "one-shot";
        SCOPED_TRACE(mode);
        int points = 0, sound = 0;
        for (int k = 0;; k++) {
            SCOPED_TRACE(k);
            const int failures_before =
                ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            const u32 failures = orsa_dmalloc_failures;
            orsa_dmalloc_fail_persistent = persistent ? 1 : 0;
            orsa_dmalloc_fail_countdown = k;
            const u32 rc = run(lhba(), "AddTarget", {name, kIp});
            const bool reached = persistent ? orsa_dmalloc_fail_countdown == 0 && orsa_dmalloc_failures != failures
                                            : orsa_dmalloc_fail_countdown < 0;
            orsa_dmalloc_fail_countdown = -1;
            orsa_dmalloc_fail_persistent = 0;
            u32 code = 0;
            char text[ORSA_STATUS_TEXT_SIZE] = "";
            ORSA_get_last_status(&code, text);
            HmNode *t = target(name);
            bool line = read_file(ORSA_SAVETGT_FILE).find(name) != std::string::npos;
            if (rc == 0) {
                EXPECT_NE(t, nullptr) << "answered 0 without the Target group";
                EXPECT_TRUE(line) << "answered 0 without the line";
            } else {
                EXPECT_EQ(rc, 1u) << text;
                EXPECT_EQ(code, (u32)ORSA_STATUS_NO_MEMORY) << "answered " << rc << ": " << text;
                EXPECT_EQ(t, nullptr) << "answered " << rc << " but made the Target group";
                EXPECT_FALSE(line) << "answered " << rc << " but wrote the line";
            }
            if (t != nullptr)
                delete_node(t);
            unlink(ORSA_SAVETGT_FILE);
            if (!reached) {
                EXPECT_EQ(rc, 0u) << "the run with no failed allocation adds the target";
                break;
            }
            points++;
            if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() ==
                failures_before)
                sound++;
            ASSERT_LT(k, 10000);
        }
        printf("AddTarget, %s: %d points, %d sound\n", mode, points, sound);
        EXPECT_GT(points, 0);
    }
}

} // namespace
