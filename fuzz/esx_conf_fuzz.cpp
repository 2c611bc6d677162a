// /etc/vmware/esx.conf as a host may leave it: the interface names of the NIC
// functions, indexed from the file's bytes and kept while they stay the same.
// Every name the index gives, and every function the input names, is checked
// against the line-by-line look-up it replaces (tests/library_channel/
// vmkname_reference.h): same functions found, same names.
//
// Input: the whole file. The functions asked about are those the index found
// and, for every 3 bytes at the start of the input, the function with those
// bus, device and function numbers. The file is then read through the cache
// twice (the second read must keep the index) and once more with its last
// byte changed (it must be indexed again and agree anew).
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "backend/orsa_esxconf.h"
#include "testroot.h"
#include "vmkname_reference.h"

namespace {

const char kPath[] = "/tmp/esx_conf_fuzz.conf";

void writeFile(const std::string& bytes) {
  FILE* f = fopen(kPath, "w");
  if (f == nullptr) abort();
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  if (fclose(f) != 0) abort();
}

struct Bdf {
  unsigned bus, device, function;
};

// The index agrees with the line-by-line look-up for every function asked.
void check(const OrsaVmknameIndex& index, const std::vector<Bdf>& asked) {
  for (const Bdf& f : asked) {
    std::string want;
    bool found = vmkname_reference::lookUp(kPath, f.bus, f.device, f.function, &want);
    const OrsaVmkname* got = index.find(uint8_t(f.bus), uint8_t(f.device), uint8_t(f.function));
    if ((got != nullptr) != found) {
      fprintf(stderr, "%03u:%02u.%u: the index %s it, the file's lines %s\n", f.bus, f.device, f.function,
              got != nullptr ? "finds" : "misses", found ? "name it" : "do not");
      abort();
    }
    if (got != nullptr && want != got->name) {
      fprintf(stderr, "%03u:%02u.%u: \"%s\" where the file's lines give \"%s\"\n", f.bus, f.device, f.function,
              got->name, want.c_str());
      abort();
    }
  }
}

std::vector<Bdf> askedOf(const std::string& bytes, const OrsaVmknameIndex& index) {
  std::vector<Bdf> asked;
  for (const OrsaVmkname& e : index.names) asked.push_back({e.bdf >> 16, (e.bdf >> 8) & 0xFF, e.bdf & 0xFF});
  for (size_t i = 0; i + 3 <= bytes.size() && asked.size() < 64; i += 3)
    asked.push_back({uint8_t(bytes[i]), uint8_t(bytes[i + 1]), uint8_t(bytes[i + 2])});
  return asked;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  testroot::requireOrExit("the library's fuzz targets");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  writeFile(bytes);

  OrsaVmknameIndex direct;
  orsa_index_vmknames(bytes.data(), bytes.size(), &direct);
  for (size_t i = 1; i < direct.names.size(); i++)
    if (direct.names[i - 1].bdf >= direct.names[i].bdf) abort();  // in order, each function once
  check(direct, askedOf(bytes, direct));

  const OrsaVmknameIndex* cached = orsa_vmkname_index(kPath);
  if (cached == nullptr || cached->names.size() != direct.names.size()) abort();
  uint32_t generation = cached->generation;
  if (orsa_vmkname_index(kPath)->generation != generation) abort();  // same bytes: kept

  if (!bytes.empty()) {
    bytes.back() = char(bytes.back() ^ 0x5A);
    writeFile(bytes);
    const OrsaVmknameIndex* changed = orsa_vmkname_index(kPath);
    if (changed == nullptr || changed->generation == generation) abort();
    check(*changed, askedOf(bytes, *changed));
  }
  return 0;
}
