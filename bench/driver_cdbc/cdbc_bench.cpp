// Interpreter throughput: instructions per second of a register-free loop,
// and bytes per second of a read-and-dump loop, on a bus that only counts
// accesses and on an emulated adapter behind the kernel stand-in.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "adapter.h"
#include "tamsil.h"
#include "tamsil_cdbc.h"
#include "vmk_testing.h"

namespace {

constexpr uint32_t Ins(uint32_t op, uint32_t op1 = 0, uint32_t kind = 0, uint32_t space = 0, uint32_t op2 = 0) {
  return op | (op1 << 8) | (kind << 12) | (space << 14) | (op2 << 16);
}

struct CountingBus {
  uint64_t reads = 0;
  static uint64_t Size(void*, uint32_t) { return 0x20000; }
  static uint32_t Read(void* c, uint32_t, uint32_t off, uint32_t) {
    static_cast<CountingBus*>(c)->reads++;
    return off;
  }
  static void Write(void*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static uint32_t Cfg(void*, uint32_t, uint32_t* v) {
    *v = 0;
    return 0;
  }
  static uint32_t CfgW(void*, uint32_t, uint32_t) { return 0; }
  static void Delay(void*, uint32_t) {}
};
const tamsil_cdbcBus kBus = {CountingBus::Size, CountingBus::Read, CountingBus::Write, CountingBus::Cfg,
                             CountingBus::CfgW, CountingBus::Delay};

// What a run left: r0, the instructions executed, the broken bound (0: none)
// and the bytes of output (r9 past the area's base).
struct Result {
  uint32_t r0 = 0, steps = 0, fault = 0, length = 0;
};

Result RunOnce(std::vector<uint32_t>& image, const std::vector<uint32_t>& pristine, std::vector<uint8_t>& out,
               CountingBus& bus) {
  image = pristine;
  tamsil_cdbcRun run{};
  run.image = image.data();
  run.words = static_cast<uint32_t>(image.size());
  run.out_va = out.data();
  run.out_base = 0;
  run.out_len = static_cast<uint32_t>(out.size());
  run.bus = &kBus;
  run.bus_ctx = &bus;
  Result r;
  r.r0 = tamsil_cdbc_exec(&run);
  r.steps = run.steps;
  r.fault = run.fault;
  r.length = image[9];
  return r;
}

// 10000 iterations of: add, xor, mul, compare, conditional jump.
void BM_CdbcAluLoop(benchmark::State& state) {
  std::vector<uint32_t> img(64, 0);
  img[15] = 16;
  uint32_t p = 16;
  img[p++] = Ins(1, 2, 0, 0, 10000);  // r2 = 10000
  img[p++] = Ins(18, 3, 0, 0, 7);      // loop: r3 += 7
  img[p++] = Ins(26, 3, 1, 0, 2);      // r3 ^= r2
  img[p++] = Ins(20, 4, 1, 0, 3);      // r4 *= r3
  img[p++] = Ins(19, 2, 0, 0, 1);      // r2 -= 1
  img[p++] = Ins(27, 2, 0, 0, 0);      // compare r2, 0
  img[p++] = Ins(17, 6, 0, 0, 0xFFFB); // jump back while r2 != 0
  img[p++] = 30;
  std::vector<uint32_t> image;
  std::vector<uint8_t> out(16);
  CountingBus bus;
  // What the loop leaves in r3, worked out here; the loop's 6 instructions
  // 10000 times and the first one.
  uint32_t r3 = 0;
  for (uint32_t r2 = 10000; r2 != 0; r2--) r3 = (r3 + 7) ^ r2;
  const uint32_t steps = 1 + 6 * 10000;
  uint64_t total = 0;
  for (auto _ : state) {
    const Result r = RunOnce(image, img, out, bus);
    if (r.r0 != 0 || r.fault != 0 || r.steps != steps || image[3] != r3 || image[2] != 0) {
      state.SkipWithError("the program ended with a wrong result");
      break;
    }
    total += r.steps;
  }
  state.counters["insn/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CdbcAluLoop);

// A segment-shaped program: read a CSR, dump it, step the address; 64 KiB out.
void BM_CdbcReadDumpLoop(benchmark::State& state) {
  std::vector<uint32_t> img(64, 0);
  img[15] = 16;
  img[40] = 0x10000;  // bytes to dump
  uint32_t p = 16;
  img[p++] = Ins(10, 1, 1, 2, 2);      // loop: r1 = CSR[r2]
  img[p++] = Ins(16, 1, 0, 2, 0);      // dump r1 (4 bytes)
  img[p++] = Ins(18, 2, 0, 0, 4);      // r2 += 4
  img[p++] = Ins(23, 2, 0, 0, 0xFFFC); // r2 &= 0xFFFC (stay inside the BAR)
  img[p++] = Ins(27, 9, 2, 0, 40);     // compare r9, bytes
  img[p++] = Ins(17, 4, 0, 0, 0xFFFB); // jump back while r9 < bytes
  img[p++] = 30;
  std::vector<uint32_t> image;
  std::vector<uint8_t> out(0x10000);
  CountingBus bus;
  // Each word of the loop: 6 instructions and one read.
  const uint32_t words = 0x10000 / 4, steps = 6 * words;
  uint64_t total = 0, bytes = 0;
  for (auto _ : state) {
    const uint64_t reads = bus.reads;
    const Result r = RunOnce(image, img, out, bus);
    if (r.r0 != 0 || r.fault != 0 || r.steps != steps || r.length != out.size() || bus.reads - reads != words) {
      state.SkipWithError("the program ended with a wrong result");
      break;
    }
    total += r.steps;
    bytes += out.size();
  }
  // The dump of the last run: word i is the register read at 4 * i (the bus
  // answers a read with its offset).
  for (uint32_t i = 0; i < words && !state.error_occurred(); i++) {
    uint32_t w;
    std::memcpy(&w, out.data() + 4 * i, 4);
    if (w != 4 * i) state.SkipWithError("the dump holds a wrong word");
  }
  state.counters["insn/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CdbcReadDumpLoop);

// The same segment program through the pass-through entry point on an
// emulated adapter: every register read crosses the stand-in's MMIO path
// (KS3, CSR BAR) or the configuration window (Veskarn, family code 4).
void BM_CdbcEmulatedSegment(benchmark::State& state) {
  bool veskarn = state.range(0) != 0;
  vmktest::reset();
  if (vmktest::loadModule(init_module) != 0) {
    state.SkipWithError("module load failed");
    return;
  }
  adapter::AdapterConfig cfg;
  cfg.fw.gen = veskarn ? adapter::Gen::Veskarn : adapter::Gen::KS3;
  auto card = std::make_unique<adapter::Adapter>(cfg);
  vmk_Device dev = vmktest::plugPciFunction(card->function(0));
  auto a = std::make_unique<Adapter>();
  vmk_AddrCookie cookie;
  vmk_DeviceGetRegistrationData(dev, &cookie);
  a->pci_device = static_cast<vmk_PCIDevice>(cookie.ptr);
  a->csr_bar = {&a->csr_va, 2};
  vmk_VA va = 0;
  if (vmk_PCIMapIOResource(tamsilDriver.module_id, a->pci_device, 2, nullptr, &va) != VMK_OK) {
    state.SkipWithError("CSR BAR map");
    vmktest::unplugPciFunction(dev);
    vmktest::unloadModule(cleanup_module);
    return;
  }
  a->csr_va = reinterpret_cast<void*>(va);
  a->fw_chip_family = veskarn ? 4 : 3;

  const uint32_t bytes = 0x4000;
  std::vector<uint32_t> img(64, 0);
  img[15] = 16;
  img[40] = bytes;
  uint32_t p = 16;
  img[p++] = Ins(10, 1, 1, 2, 2);      // loop: r1 = CSR[r2]
  img[p++] = Ins(16, 1, 0, 2, 0);      // dump r1
  img[p++] = Ins(18, 2, 0, 0, 4);      // r2 += 4
  img[p++] = Ins(23, 2, 0, 0, 0xFFFC); // r2 &= 0xFFFC
  img[p++] = Ins(27, 9, 2, 0, 40);     // compare r9, bytes
  img[p++] = Ins(17, 4, 0, 0, 0xFFFB); // jump back while r9 < bytes
  img[p++] = 30;
  std::vector<uint32_t> image;
  std::vector<uint8_t> out(bytes);
  uint64_t total = 0;
  for (auto _ : state) {
    image = img;
    const uint32_t r0 = tamsil_cdbc_get_dump(reinterpret_cast<uintptr_t>(a.get()), 0, 0,
                                             static_cast<uint32_t>(image.size()), image.data(), out.data(), bytes);
    if (r0 != 0 || tamsil_cdbc_dumpLength(image.data(), static_cast<uint32_t>(image.size()), 0) != bytes) {
      state.SkipWithError("the segment ended with a status or short");
      break;
    }
    total += bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["reads/s"] = benchmark::Counter(static_cast<double>(total / 4), benchmark::Counter::kIsRate);
  vmk_PCIUnmapIOResource(tamsilDriver.module_id, a->pci_device, 2);
  vmktest::unplugPciFunction(dev);
  vmktest::unloadModule(cleanup_module);
}
BENCHMARK(BM_CdbcEmulatedSegment)->Arg(0)->Arg(1)->ArgName("window");

}  // namespace
