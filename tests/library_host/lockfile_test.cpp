// Lock files under /tmp: taken, busy with the one timed re-check, released.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tree/orsa_lockfile.h"
#include "bounded_spawn.h"

namespace {

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The wait is replaced so no test sleeps; each records what happened in it.
int g_waits;
// g_waits counts the waits and g_wait_seconds keeps the last length asked for. A non-empty
// g_remove_during_wait names a lock file that the wait deletes, as if its holder released it
// meanwhile.
uint32_t g_wait_seconds;
std::string g_remove_during_wait;

void fake_wait(uint32_t seconds)
{
    g_waits++;
    g_wait_seconds = seconds;
    if (!g_remove_during_wait.empty())
        unlink(g_remove_during_wait.c_str());
}

class LockFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_waits = 0;
        g_wait_seconds = 0;
        g_remove_during_wait.clear();
        orsa_lockfile_set_wait(fake_wait);
        // A taken lock stays on disk as a file, so files left by earlier tests or runs are removed
        // first.
        unlink("/tmp/ORSA_ASIC_card0.txt");
        unlink("/tmp/orsa_lock_init.txt");
    }
    void TearDown() override { orsa_lockfile_set_wait(nullptr); }
};

TEST_F(LockFiles, TakeCreatesAnEmptyFileAndReleaseDeletesIt)
{
    ASSERT_EQ(orsa_acquire_lock("card0"), 0u);
    struct stat st{};
    ASSERT_EQ(stat("/tmp/ORSA_ASIC_card0.txt", &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(g_waits, 0);
    EXPECT_EQ(orsa_release_lock("card0"), 0u);
    EXPECT_FALSE(exists("/tmp/ORSA_ASIC_card0.txt"));
    // A release with no file to delete returns 1.
    EXPECT_EQ(orsa_release_lock("card0"), 1u);  // nothing to release
}

TEST_F(LockFiles, BusyLockWaitsThreeSecondsOnceThenFails)
{
    ASSERT_EQ(orsa_acquire_lock("card0"), 0u);
    // The second taker waits once for 3 s, finds the file still present, and fails without
    // touching the holder's file.
    EXPECT_EQ(orsa_acquire_lock("card0"), 1u);
    EXPECT_EQ(g_waits, 1);
    EXPECT_EQ(g_wait_seconds, 3u);
    EXPECT_TRUE(exists("/tmp/ORSA_ASIC_card0.txt"));
}

TEST_F(LockFiles, LockFreedDuringTheWaitIsTakenAndHeld)
{
    ASSERT_EQ(orsa_acquire_lock("card0"), 0u);
    g_remove_during_wait = "/tmp/ORSA_ASIC_card0.txt";
    EXPECT_EQ(orsa_acquire_lock("card0"), 0u);
    EXPECT_EQ(g_waits, 1);
    // The second holder owns the file: a third caller finds it busy.
    g_remove_during_wait.clear();
    EXPECT_TRUE(exists("/tmp/ORSA_ASIC_card0.txt"));
    // This time the wait removes nothing, so the file the second caller created keeps the third
    // one out.
    EXPECT_EQ(orsa_acquire_lock("card0"), 1u);
}

TEST_F(LockFiles, InitLockUsesItsOwnFile)
{
    ASSERT_EQ(orsa_init_acquire_lock(), 0u);
    EXPECT_TRUE(exists("/tmp/orsa_lock_init.txt"));
    EXPECT_EQ(orsa_init_acquire_lock(), 1u);
    EXPECT_EQ(g_waits, 1);
    EXPECT_EQ(orsa_init_release_lock(), 0u);
    EXPECT_EQ(orsa_init_release_lock(), 1u);
    EXPECT_EQ(orsa_lock_init(), 0u);
    EXPECT_EQ(orsa_lock_free(), 0u);
}

TEST_F(LockFiles, RefusedNames)
{
    // "/tmp/ORSA_ASIC_.txt" has 19 characters, so longest holds 236 'y' and its path is exactly
    // 255 characters, the longest accepted.
    std::string too_long(256, 'x');  // the path would exceed 255 characters
    std::string longest(255 - std::string("/tmp/ORSA_ASIC_.txt").size(), 'y');
    struct Case {
        const char *name;
    } refused[] = {{nullptr}, {""}, {too_long.c_str()}, {"../etc/x"}, {"a/b"}};
    for (const Case &c : refused) {
        EXPECT_EQ(orsa_acquire_lock(c.name), 1u) << (c.name ? c.name : "(null)");
        EXPECT_EQ(orsa_release_lock(c.name), 1u);
    }
    // Refused names fail before any wait.
    EXPECT_EQ(g_waits, 0);
    EXPECT_EQ(orsa_acquire_lock(longest.c_str()), 0u);
    EXPECT_EQ(orsa_release_lock(longest.c_str()), 0u);
}

TEST_F(LockFiles, TwoProcessesRacingGetOneLock)
{
    // Both children try at the same moment; exactly one may win because the
    // file is created in one step.
    int go[2];
    // The pipe starts both children together. Each blocks in read until the parent writes two
    // bytes, one for each child.
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (pid_t &k : kids) {
        k = testroot::forkChild("lock taker");
        ASSERT_GE(k, 0);
        if (k == 0) {
            char c;
            close(go[1]);
            if (read(go[0], &c, 1) != 1)
                _exit(3);
            // The exit status is the return of orsa_acquire_lock. The fake wait installed in SetUp
            // carries over through fork, so the loser fails at once without sleeping.
            _exit(static_cast<int>(orsa_acquire_lock("card0")));
        }
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    int won = 0;
    for (pid_t k : kids) {
        int status = 0;
        ASSERT_EQ(testroot::waitChild(k, &status, "lock taker"), k);
        ASSERT_TRUE(WIFEXITED(status));
        // Exactly one child may exit with 0.
        won += WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(won, 1);
}

}  // namespace
