// iscsi_target_run: a real iSCSI target beside a program, in the test root.
//
//   iscsi_target_run [--target IQN[,LUN-SIZE...]]... [--chap USER:SECRET]
//                    [--mutual-chap USER:SECRET] -- PROGRAM [ARGS...]
//
// Starts tgt's daemon on 192.0.2.1:3260 in the root's network namespace
// (testroot::IscsiTarget, iscsi_target.h), makes each target with one disk
// LUN per size given (LUN 1, 2, ...; a size in bytes with an optional K, M
// or G, a multiple of 512 up to 16384G; none given: one LUN of 64M; sparse
// files, so a large LUN takes no room until written), runs PROGRAM, stops
// the daemon when PROGRAM ends and exits with PROGRAM's status. --chap makes
// the target named last demand one-way CHAP with that account (the
// initiator answers with USER and SECRET); --mutual-chap gives that target
// its own account, which a mutual-CHAP initiator checks. What was made is
// printed on standard error, so PROGRAM's output stays its own.
// scripts/emulated-host --iscsi-target ... starts it (and checks the sizes
// first, in its own words); a client of the emulated host reaches the
// target through the emulated adapter's iSCSI port once the port has an
// IPv4 address of 192.0.2.0/24.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "iscsi_target.h"

namespace {

struct Account {
  std::string user, secret;
  bool outgoing = false;
};

struct Target {
  std::string iqn;
  std::vector<uint64_t> lun_bytes;
  std::vector<Account> accounts;
};

[[noreturn]] void usage(const char* why) {
  if (why != nullptr) fprintf(stderr, "iscsi_target_run: %s\n", why);
  fprintf(stderr,
          "usage: iscsi_target_run [--target IQN[,LUN-SIZE...]]... [--chap USER:SECRET]\n"
          "                        [--mutual-chap USER:SECRET] -- PROGRAM [ARGS...]\n"
          "  runs PROGRAM beside tgtd serving the targets on %s:%u (in the test root)\n",
          testroot::IscsiTarget::kAddress, unsigned(testroot::IscsiTarget::kPort));
  exit(2);
}

// "64M" -> bytes; 0 when it is no size of whole 512-byte blocks.
uint64_t parseSize(const std::string& s) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || s[0] == '-') return 0;
  uint64_t mult = 1;
  if (*end == 'K' || *end == 'k')
    mult = 1ull << 10, end++;
  else if (*end == 'M' || *end == 'm')
    mult = 1ull << 20, end++;
  else if (*end == 'G' || *end == 'g')
    mult = 1ull << 30, end++;
  if (*end != '\0' || v == 0 || v > testroot::IscsiTarget::kMaxLunBlocks * 512 / mult) return 0;
  uint64_t bytes = v * mult;
  return bytes % 512 == 0 ? bytes : 0;
}

Target parseTarget(const std::string& arg) {
  Target t;
  size_t comma = arg.find(',');
  t.iqn = arg.substr(0, comma);
  if (t.iqn.empty()) usage("--target needs an IQN");
  while (comma != std::string::npos) {
    size_t next = arg.find(',', comma + 1);
    std::string size = arg.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    uint64_t bytes = parseSize(size);
    if (bytes == 0) usage(("not a LUN size (bytes, K, M or G; a multiple of 512, at most 16384G): " + size).c_str());
    t.lun_bytes.push_back(bytes);
    comma = next;
  }
  if (t.lun_bytes.empty()) t.lun_bytes.push_back(64ull << 20);
  return t;
}

Account parseAccount(const char* option, const std::string& arg, bool outgoing) {
  size_t colon = arg.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == arg.size())
    usage((std::string(option) + " needs USER:SECRET").c_str());
  return {arg.substr(0, colon), arg.substr(colon + 1), outgoing};
}

std::string sizeText(uint64_t bytes) {
  if (bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + "G";
  if (bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + "M";
  if (bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + "K";
  return std::to_string(bytes);
}

pid_t child = -1;
void forward(int sig) {
  if (child > 0) kill(child, sig);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Target> targets;
  int i = 1;
  for (; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--") {
      i++;
      break;
    }
    if (a == "-h" || a == "--help") usage(nullptr);
    if (i + 1 >= argc) usage(("missing value after " + a).c_str());
    if (a == "--target") {
      targets.push_back(parseTarget(argv[++i]));
    } else if (a == "--chap" || a == "--mutual-chap") {
      if (targets.empty()) usage((a + " comes after the --target it is for").c_str());
      targets.back().accounts.push_back(parseAccount(a.c_str(), argv[++i], a == "--mutual-chap"));
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  if (i >= argc) usage("no PROGRAM given");

  testroot::IscsiTarget tgt;
  std::string why;
  if (!tgt.start(&why)) {
    fprintf(stderr, "iscsi_target_run: cannot start the iSCSI target: %s\n", why.c_str());
    return 2;
  }
  for (const Target& t : targets) {
    int tid = tgt.addTarget(t.iqn);
    if (tid == 0) {
      fprintf(stderr, "iscsi_target_run: tgtd refused the target %s:\n%s", t.iqn.c_str(), tgt.log().c_str());
      return 2;
    }
    std::string what;
    for (size_t l = 0; l < t.lun_bytes.size(); l++) {
      testroot::IscsiTarget::LunSpec spec;
      spec.blocks = t.lun_bytes[l] / 512;
      std::string why;
      if (!tgt.addLun(tid, unsigned(l + 1), spec, &why)) {
        fprintf(stderr, "iscsi_target_run: LUN %zu of %s (%s) not served: %s\n", l + 1, t.iqn.c_str(),
                sizeText(t.lun_bytes[l]).c_str(), why.c_str());
        return 2;
      }
      what += ", LUN " + std::to_string(l + 1) + " " + sizeText(t.lun_bytes[l]);
    }
    for (const Account& a : t.accounts) {
      // An account may serve several targets: tgtd refuses it the second time.
      tgt.addAccount(a.user, a.secret);
      if (!tgt.bindAccount(tid, a.user, a.outgoing)) {
        fprintf(stderr, "iscsi_target_run: tgtd refused the account %s for %s\n", a.user.c_str(), t.iqn.c_str());
        return 2;
      }
      what += a.outgoing ? ", its own CHAP account " : ", demands CHAP of ";
      what += a.user;
    }
    fprintf(stderr, "iSCSI target %s at %s:%u%s\n", t.iqn.c_str(), testroot::IscsiTarget::kAddress,
            unsigned(tgt.port()), what.c_str());
  }

  // The program owns the terminal's signals; the target outlives it only
  // until it is reaped.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGTERM, forward);
  signal(SIGHUP, forward);
  // Started through bounded_spawn.h: a start the 32-bit emulator's fork
  // leaves hanging is made again.
  testroot::StartIo io;
  io.default_signals = true;
  std::string failed;
  child = testroot::startProgram(std::vector<std::string>(argv + i, argv + argc), io, &failed);
  if (child < 0) {
    fprintf(stderr, "iscsi_target_run: cannot run %s: %s\n", argv[i], failed.c_str());
    tgt.stop();
    return 127;
  }
  int st = 0;
  while (waitpid(child, &st, 0) < 0 && errno == EINTR) {}
  tgt.stop();
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}
