// Bounded process starts (platform/testroot/bounded_spawn.h) in a 32-bit
// program: a child held before exec (or before its own code), as the
// emulator's fork leaves one now and then, is killed with one line and made
// again, and what it was to run runs once; a start held every time fails
// instead of hanging; a forked child that does not end fails its wait.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/orsa_cmdrun.h"
#include "bounded_spawn.h"

extern char** environ;

namespace {

const char* kRuns = "/tmp/bounded-spawn-runs";

// Lines a run appended to kRuns.
int runs() {
  std::ifstream in(kRuns);
  int n = 0;
  for (std::string line; std::getline(in, line);) n++;
  return n;
}

int lines_with(const std::string& text, const std::string& what) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
  return n;
}

class BoundedSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    unlink(kRuns);
    // Short, so that held children are let go soon; long beside a start.
    testroot::setStartBoundMs(4000);
  }
  void TearDown() override {
    testroot::holdNextStarts(0);
    testroot::setStartBoundMs(0);
    testroot::setChildEndBoundMs(0);
  }
};

// Each way a test-side program starts a process: the bounded helper's own
// calls, and libc's system and posix_spawnp, which the test root's programs
// route through it (the library's host commands use posix_spawnp).
struct Way {
  const char* what;
  const char* program;          // as the lines name it
  std::function<bool()> start;  // true: it ran and succeeded
};

std::vector<Way> ways() {
  static const std::string append = std::string("echo ran >>") + kRuns;
  return {
      {"runProgram", "sh",
       [] {
         return testroot::runProgram({"sh", "-c", append}) == 0;
       }},
      {"system", "sh", [] { return system(append.c_str()) == 0; }},
      {"the library's orsa_run_command (posix_spawnp)", "sh",
       [] {
         const char* argv[] = {"sh", "-c", append.c_str(), nullptr};
         return orsa_run_command(argv) == 0;
       }},
      {"forkChild", "appender",
       [] {
         pid_t kid = testroot::forkChild("appender");
         if (kid == 0) {
           FILE* f = fopen(kRuns, "a");
           _exit(f != nullptr && fputs("ran\n", f) >= 0 && fclose(f) == 0 ? 0 : 1);
         }
         int status = 0;
         return kid > 0 && testroot::waitChild(kid, &status, "appender") == kid && WIFEXITED(status) &&
                WEXITSTATUS(status) == 0;
       }},
  };
}

TEST_F(BoundedSpawn, AChildHeldBeforeExecIsKilledAndStartedAgainAndRunsOnce) {
  for (const Way& w : ways()) {
    SCOPED_TRACE(w.what);
    unlink(kRuns);
    int restarted = testroot::restartedStarts();
    testroot::holdNextStarts(2);
    testing::internal::CaptureStderr();
    bool ok = w.start();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok);
    EXPECT_EQ(runs(), 1) << "the held starts ran nothing; the third ran once";
    EXPECT_GE(testroot::restartedStarts() - restarted, 2);
    for (int attempt : {1, 2}) {
      std::string mark = std::string(w.program) + " (" + (std::string(w.what) == "forkChild" ? "fork " : "start ") +
                         std::to_string(attempt) + " of 3)";
      EXPECT_EQ(lines_with(err, mark), 1) << "one line for attempt " << attempt << ":\n" << err;
    }
    EXPECT_EQ(lines_with(err, "killed it"), 2) << err;
  }
}

TEST_F(BoundedSpawn, AStartHeldEveryTimeFailsInsteadOfHanging) {
  for (const Way& w : ways()) {
    SCOPED_TRACE(w.what);
    unlink(kRuns);
    testroot::holdNextStarts(testroot::kStartAttempts);
    testing::internal::CaptureStderr();
    bool ok = w.start();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(runs(), 0);
    EXPECT_EQ(lines_with(err, "killed it"), testroot::kStartAttempts) << err;
    EXPECT_EQ(lines_with(err, "fails"), 1) << err;
  }
  // Nothing held is left over: the next start runs at once.
  EXPECT_EQ(testroot::runProgram({"true"}), 0);
}

TEST_F(BoundedSpawn, StartsThatCannotRunAreNotStartedAgain) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(testroot::runProgram({"no-such-program-of-this-host"}), -1);
  EXPECT_EQ(system("exec /no/such/program"), 127 << 8);
  const char* argv[] = {"no-such-program-of-this-host", nullptr};
  EXPECT_EQ(orsa_run_command(argv), 127) << "as before: not found answers as a shell would";
  // An executable file that is no program: exec itself refuses it.
  const char* junk = "/tmp/bounded-spawn-junk";
  FILE* f = fopen(junk, "w");
  ASSERT_NE(f, nullptr);
  fputs("no program\n", f);
  fclose(f);
  ASSERT_EQ(chmod(junk, 0755), 0);
  std::string why;
  errno = 0;
  EXPECT_EQ(testroot::startProgram({junk}, {}, &why), -1);
  EXPECT_EQ(errno, ENOEXEC) << why;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_with(err, "bounded_spawn:"), 0) << err;
}

TEST_F(BoundedSpawn, AForkedChildThatDoesNotEndFailsItsWait) {
  testroot::setChildEndBoundMs(1000);
  pid_t kid = testroot::forkChild("sleeper");
  if (kid == 0) {
    for (;;) pause();
  }
  ASSERT_GT(kid, 0);
  testing::internal::CaptureStderr();
  int status = 0;
  EXPECT_EQ(testroot::waitChild(kid, &status, "sleeper"), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_with(err, "sleeper (pid " + std::to_string(kid) + ") did not end"), 1) << err;
  EXPECT_EQ(kill(kid, 0), -1) << "killed and reaped";
}

// TAMSIL_SPAWN_HOLD=N holds the next N starts of a program that has it in its
// environment (one way to hold a whole test program's), and its children do
// not inherit it. This program runs its own case again with the variable.
TEST_F(BoundedSpawn, TheEnvironmentHoldsTheFirstStartsOfAProgram) {
  if (getenv("TAMSIL_SPAWN_HOLD") != nullptr) {
    std::string env;
    EXPECT_EQ(testroot::runProgram({"env"}, &env), 0);
    EXPECT_EQ(testroot::restartedStarts(), 1);
    EXPECT_EQ(env.find("TAMSIL_SPAWN_HOLD"), std::string::npos) << "passed on to a child";
    return;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::vector<std::string> env = {"TAMSIL_SPAWN_HOLD=1"};
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  testroot::StartIo io;
  io.out = out[1];
  io.err = out[1];
  io.envp = envp.data();
  pid_t kid =
      testroot::startProgram({self, "--gtest_filter=BoundedSpawn.TheEnvironmentHoldsTheFirstStartsOfAProgram"}, io);
  close(out[1]);
  ASSERT_GT(kid, 0);
  std::string text;
  char buf[4096];
  for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, (size_t)got);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(testroot::waitChild(kid, &status, "the program again"), kid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_EQ(lines_with(text, "env (start 1 of 3) did not reach exec"), 1) << text;
  EXPECT_EQ(lines_with(text, "[  PASSED  ] 1 test"), 1) << text;
}

}  // namespace
