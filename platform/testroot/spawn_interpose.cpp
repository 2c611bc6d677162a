// libc's system, posix_spawn and posix_spawnp for the programs that run in
// the test root (linked into them with testroot_guard, and into the
// preloaded emulated host): these definitions come before libc's for the
// whole process (the library too, linked statically or as libdrelmo.so), so
// the library's host commands and the tests' shell lines start through
// bounded_spawn.h, and a start the 32-bit emulator's fork leaves hanging is
// killed and made again instead of hanging the program.
#include <errno.h>
#include <spawn.h>

#include "bounded_spawn.h"

namespace {

int spawnBounded(bool search, pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  if (file == nullptr || argv == nullptr) return EINVAL;
  if (actions != nullptr || attr != nullptr) {
    // File actions and attributes are libc's own to apply: nothing here
    // starts a program with them. Refused rather than started unbounded.
    return ENOTSUP;
  }
  testroot::StartIo io;
  io.envp = envp;
  pid_t p = testroot::detail::start(file, search, argv, io, nullptr);
  if (p < 0) return errno;
  if (pid != nullptr) *pid = p;
  return 0;
}

}  // namespace

extern "C" {

int system(const char* command) { return testroot::runShell(command); }

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                char* const argv[], char* const envp[]) {
  return spawnBounded(false, pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                 char* const argv[], char* const envp[]) {
  return spawnBounded(true, pid, file, actions, attr, argv, envp);
}

}  // extern "C"
