// The test root's iSCSI target lives exactly as long as the test that started
// it: the daemon survives the end of the thread that called start() (the
// kernel's parent-death signal belongs to the forking thread), and dies with
// the test process when that is killed (target_dies_with_program.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "iscsi_target.h"

namespace {

using testroot::IscsiTarget;

constexpr auto kLimit = std::chrono::seconds(60);

TEST(IscsiTargetLifetime, ATargetStartedByAThreadThatEndsKeepsServing) {
  IscsiTarget tgt;
  std::string why;
  bool started = false;
  pid_t starter = 0;
  std::thread t([&] {
    starter = gettid();
    started = tgt.start(&why);
  });
  t.join();
  ASSERT_TRUE(started) << why;
  // The starting thread is gone for the kernel as well: its task leaves
  // /proc only after its exit has sent any parent-death signal.
  std::string task = "/proc/self/task/" + std::to_string(starter);
  auto until = std::chrono::steady_clock::now() + kLimit;
  while (access(task.c_str(), F_OK) == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << task << " is still there";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(tgt.admin({"--op", "show", "--mode", "sys"}), 0) << tgt.log();
  EXPECT_GT(tgt.addTarget("iqn.2026-01.emu.tgt:after-thread"), 0) << tgt.log();
  int st = 0;
  pid_t pid = tgt.pid();
  EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "tgtd ended, status " << st;
  tgt.stop();
  EXPECT_FALSE(tgt.running());
  EXPECT_NE(kill(pid, 0), 0);  // stopped and reaped
}

// Run only by target_dies_with_program.sh, which kills this program (SIGKILL)
// while its target runs, and then waits for the daemon to be gone.
TEST(IscsiTargetLifetime, DISABLED_HoldsItsTargetUntilKilled) {
  IscsiTarget tgt;
  std::string why;
  ASSERT_TRUE(tgt.start(&why)) << why;
  ASSERT_GT(tgt.addTarget("iqn.2026-01.emu.tgt:held"), 0) << tgt.log();
  std::printf("tgtd pid %d\n", static_cast<int>(tgt.pid()));
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace
