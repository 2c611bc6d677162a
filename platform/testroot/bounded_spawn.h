// Bounded process starts: every process a test-side program starts goes
// through here.
//
// Why: where the kernel runs no 32-bit programs, each of them runs under
// qemu's user-mode emulation, whose fork is not sound against the emulator's
// own threads: now and then a forked child hangs for ever inside the
// emulator (on a futex of the emulator's own data) before it reaches exec or
// runs any code of the program. The emulator cannot be mended here; a
// program must not hang on it. So a start is watched:
//   - a program's child reports through a close-on-exec pipe: the pipe
//     closes when the child has reached exec (or says why exec failed);
//   - a forked child that runs code of its own (forkChild) writes one byte
//     before it returns to that code;
// and a child that has not done so within the start bound (startBoundMs) is
// killed (SIGKILL: the emulator ignores every other signal while it hangs),
// one line on stderr says so, naming the program and the attempt, and it is
// started again, at most kStartAttempts times in all, before the start
// fails. Restarting is safe then: nothing of the program, or of the child's
// own code, has run. A forked child that has started its own code is never
// started again (that code may have done part of its work); waitChild bounds
// its end instead: past childEndBoundMs it is killed, one line says so, and
// the wait fails, so the step that waited fails instead of hanging.
//
// Programs in the test root also get libc's system, posix_spawn and
// posix_spawnp routed here (testroot_guard.cpp), so the library's own host
// commands and the tests' shell lines are bounded the same way.
//
// A hang can be injected for tests: TAMSIL_SPAWN_HOLD=N in the environment
// (read at the first start; not passed on to children) or holdNextStarts(N)
// makes the next N children of this process wait before exec (or before
// their own code) with every signal blocked, as the emulator's hung child
// does.
//
// Usage:
//   std::string out;
//   int rc = testroot::runProgram({"ip", "link", "show"}, &out);  // exit status, -1: did not run
//   pid_t kid = testroot::forkChild("locker");                     // like fork()
//   if (kid == 0) { ...; _exit(0); }
//   int status;
//   ASSERT_EQ(testroot::waitChild(kid, &status, "locker"), kid);
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testroot {

constexpr int kStartAttempts = 3;

// How a started program's standard streams are set: -1 keeps the caller's.
struct StartIo {
  int in = -1;
  int out = -1;
  int err = -1;
  // SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG).
  bool kill_with_thread = false;
  // SIGINT, SIGQUIT, SIGTERM and SIGHUP back to their default action (the
  // caller ignores or forwards them).
  bool default_signals = false;
  // The environment (null: this process's, less TAMSIL_SPAWN_HOLD).
  char* const* envp = nullptr;
};

// Starts argv (argv[0] looked up in PATH when it holds no '/') and returns
// its pid once it has reached exec; -1 with the reason in *why (not found,
// exec failed, or no attempt reached exec within the bound). The caller
// reaps it.
pid_t startProgram(const std::vector<std::string>& argv, const StartIo& io = {}, std::string* why = nullptr);

// Runs a program and waits for it; its exit status (-1 when it could not run
// or did not exit by itself); its standard output and error in *out when
// given.
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

// Runs a shell command line (/bin/sh -c) and answers as system() does: the
// wait status, -1 when no shell could be started.
int runShell(const char* command);

// fork() for a child that runs code of its own: returns 0 in the child and
// the child's pid in the parent once the child runs (-1 when no attempt did
// within the bound). `what` names it in the lines.
pid_t forkChild(const char* what);

// waitpid() for a child of forkChild or startProgram, bounded by
// childEndBoundMs: the pid, or -1 after killing and reaping a child that had
// not ended (with one line saying so).
pid_t waitChild(pid_t pid, int* status, const char* what);

// The bounds in force, and test knobs. A bound of 0 restores the default.
int startBoundMs();
int childEndBoundMs();
void setStartBoundMs(int ms);
void setChildEndBoundMs(int ms);
// The next n children of this process are held before exec / their code.
void holdNextStarts(int n);
// Children killed and started again in this process so far.
int restartedStarts();

namespace detail {
// startProgram with the path apart from argv (posix_spawn's way): `file` is
// looked up in PATH when `search` and it holds no '/'. On failure errno says
// why: ENOENT, exec's own error, or ETIMEDOUT (no attempt reached exec).
pid_t start(const std::string& file, bool search, char* const* argv, const StartIo& io, std::string* why);
}  // namespace detail

}  // namespace testroot
