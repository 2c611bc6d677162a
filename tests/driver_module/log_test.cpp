// Driver log lines: prefixes, debugMask gating, device names, repeat limits.
#include <climits>
#include <cstring>
#include <string>

#include "module_fixture.h"

namespace {

// Fixture for the driver's log macros on a loaded module. Each test starts with an empty captured
// log and a zeroed Adapter, so exact line counts and the "unknown" device name hold.
class LogTest : public LoadedModuleTest {
 protected:
  // The base SetUp runs first so the module is loaded. Clearing the log after it keeps lines
  // written while loading out of the counts the tests check.
  void SetUp() override {
    LoadedModuleTest::SetUp();
    vmktest::clearLog();
    // All zero: debug_mask is 0 and pci_name and uplink_name are empty, so device lines are gated
    // off and named "unknown" until a test sets a field.
    memset(&adapter, 0, sizeof adapter);
  }
  Adapter adapter;
};

// Each macro sits in its own named function because the line's prefix carries the calling
// function's name, e.g. "tamsil: emitModuleInfo:".
void emitModuleInfo() { TAMSIL_MOD_DBG(TAMSIL_DBG_MCC, TAMSIL_LOG_LEVEL_INFO2, "module info %d\n", 7); }
void emitDeviceInfo(const Adapter* a) { TAMSIL_DBG(a, TAMSIL_DBG_SRIOV, TAMSIL_LOG_LEVEL_INFO, "device info\n"); }
void emitDeviceError(const Adapter* a) { TAMSIL_ERR(a, "device error %s\n", "x"); }
void emitEntry(const Adapter* a) { TAMSIL_ENTRY(a, TAMSIL_DBG_MGMT); }
// All n iterations pass one call site, so they share one repeat counter. The counter is not reset
// between calls, so a second call continues the count.
void emitRepeated(int n) {
  for (int i = 0; i < n; i++) TAMSIL_LOG_RATELIMITED("hot path %s\n", "drop");
}

// Module lines are gated by the global debugMask alone: with 0 nothing is written, and with the
// MCC bit one line appears at INFO2, which the capture reports as level 2 with no bracketed device
// name.
TEST_F(LogTest, ModuleLinesFollowTheGlobalMask) {
  debugMask = 0;
  emitModuleInfo();
  EXPECT_EQ(0u, vmktest::logLines().size());
  debugMask = TAMSIL_DBG_MCC;
  emitModuleInfo();
  auto lines = vmktest::logLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("tamsil", lines[0].component);
  EXPECT_EQ(VMK_LOG_URGENCY_NORMAL, lines[0].urgency);
  EXPECT_EQ(2, lines[0].level);
  EXPECT_EQ(0u, lines[0].text.find("tamsil: emitModuleInfo:"));
  EXPECT_NE(std::string::npos, lines[0].text.find(": module info 7\n"));
  EXPECT_EQ(std::string::npos, lines[0].text.find('['));
}

// Given an Adapter, its debug_mask decides and the global mask is ignored. All ones globally with
// adapter mask 0 prints nothing; global 0 with the SRIOV bit in the adapter prints.
TEST_F(LogTest, DeviceLinesFollowTheAdaptersMaskNotTheGlobalOne) {
  debugMask = 0xFFFFFFFF;
  adapter.debug_mask = 0;
  emitDeviceInfo(&adapter);
  EXPECT_EQ(0u, vmktest::logLines().size());
  debugMask = 0;
  adapter.debug_mask = TAMSIL_DBG_SRIOV;
  snprintf(adapter.pci_name, sizeof adapter.pci_name, "0000:003:00.0");
  emitDeviceInfo(&adapter);
  EXPECT_EQ(1u, vmktest::logCount("[0000:003:00.0] device info\n"));
  // Without an Adapter the global mask decides.
  debugMask = TAMSIL_DBG_SRIOV;
  emitDeviceInfo(nullptr);
  EXPECT_EQ(1u, vmktest::logCount("[unknown] device info\n"));
  // debugMask is global and outlives the test, so it is put back to the default.
  debugMask = TAMSIL_DEBUG_MASK_DEFAULT;
}

// Errors print with both masks at 0, at ALERT urgency and at the log's current level. The zeroed
// adapter names itself "unknown".
TEST_F(LogTest, ErrorsAlwaysAppearAtAlertUrgency) {
  adapter.debug_mask = 0;
  debugMask = 0;
  emitDeviceError(&adapter);
  auto lines = vmktest::logLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(VMK_LOG_URGENCY_ALERT, lines[0].urgency);
  EXPECT_EQ(vmk_LogGetCurrentLogLevel(tamsilDriverLog), lines[0].level);
  EXPECT_NE(std::string::npos, lines[0].text.find("[unknown] device error x\n"));
  debugMask = TAMSIL_DEBUG_MASK_DEFAULT;
}

// tamsil_devName prefers the uplink name, then pci_name, and gives "unknown" for a null Adapter or
// when both are empty.
TEST_F(LogTest, DeviceNameIsUplinkThenPciNameThenUnknown) {
  EXPECT_STREQ("unknown", tamsil_devName(nullptr));
  EXPECT_STREQ("unknown", tamsil_devName(&adapter));
  snprintf(adapter.pci_name, sizeof adapter.pci_name, "0000:003:00.0");
  EXPECT_STREQ("0000:003:00.0", tamsil_devName(&adapter));
  vmk_NameInitialize(&adapter.uplink_name, "vmnic4");
  EXPECT_STREQ("vmnic4", tamsil_devName(&adapter));
  emitDeviceError(&adapter);
  EXPECT_EQ(1u, vmktest::logCount(": [vmnic4] device error x\n"));
}

// Entry tracing writes "Entry ..." with five trailing spaces when the adapter's mask has the given
// bit. With mask 0 the second call adds nothing, so the count stays at one line.
TEST_F(LogTest, EntryTracingFormat) {
  adapter.debug_mask = TAMSIL_DBG_MGMT;
  emitEntry(&adapter);
  EXPECT_EQ(1u, vmktest::logCount("[unknown] Entry ...     \n"));
  adapter.debug_mask = 0;
  emitEntry(&adapter);
  EXPECT_EQ(1u, vmktest::logLines().size());
}

// The line tamsil_logLine writes must be the very text the C library makes of
// the same prefix and message (readers match lines byte for byte).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... A>
std::string libraryLine(bool withDevice, const Adapter* a, const char* func, int line, const char* fmt, A... args) {
  // 160 bytes: snprintf cuts the prefix to 159 characters, the same cut the driver makes, so a
  // 200-character function name still matches.
  char prefix[160];
  if (withDevice)
    snprintf(prefix, sizeof prefix, "%s: %s:%d: [%s] ", "tamsil", func, line, tamsil_devName(a));
  else
    snprintf(prefix, sizeof prefix, "%s: %s:%d: ", "tamsil", func, line);
  // A null buffer makes snprintf return the full length; n + 1 bytes then hold every character and
  // the terminator.
  int n = snprintf(nullptr, 0, fmt, args...);
  std::string msg((size_t)n + 1, '\0');
  snprintf(msg.data(), msg.size(), fmt, args...);
  std::string text = std::string(prefix) + msg;
  return text.substr(0, text.find('\0'));  // a %c of 0 ends the line, as it always has
}

template <typename... A>
void expectLibraryText(bool withDevice, const Adapter* a, const char* func, int line, const char* fmt, A... args) {
  vmktest::clearLog();
  // The driver's formatter is called directly, with no mask macro in front, so exactly one line is
  // expected.
  tamsil_logLine(VMK_LOG_URGENCY_NORMAL, TAMSIL_LOG_LEVEL_INFO, withDevice, a, func, line, fmt, args...);
  auto lines = vmktest::logLines();
  ASSERT_EQ(1u, lines.size()) << fmt;
  EXPECT_EQ(libraryLine(withDevice, a, func, line, fmt, args...), lines[0].text) << fmt;
}
#pragma GCC diagnostic pop

TEST_F(LogTest, LinesAreTheCLibrarysTextByteForByte) {
  snprintf(adapter.pci_name, sizeof adapter.pci_name, "0000:003:00.0");
  const char* none = nullptr;
  const std::string longFunc(200, 'f');
  const std::string longText(700, 't');
  const std::string nearFull(480, 'n');
  // Plain text and the integer conversions, widths, flags and lengths.
  expectLibraryText(true, &adapter, "tamsil_mboxNotifyWait", 331, "Going to check Mbox ready\n");
  expectLibraryText(false, nullptr, "init_module", 0, "no newline");
  expectLibraryText(true, nullptr, "f", -3, "%d %i %u %x %X %% %d", -5, INT_MIN, UINT_MAX, 0xBEEFu, 0xBEEFu, 0);
  expectLibraryText(true, &adapter, "g", 12345, "[%05d][%5d][%08x][%2x][%02X][%0d]", -42, -42, 0x1Fu, 0x1234u, 0xABu,
                    7);
  expectLibraryText(true, &adapter, "h", 9, "%lu %llx %zu %ld %lld %hd %hhu %hx %zd", ULONG_MAX, 0x0123456789ABCDEFull,
                    (size_t)77, LONG_MIN, LLONG_MIN, (short)-2, (unsigned char)250, (unsigned short)0xFFFF,
                    (ssize_t)-9);
  // none is a null pointer for %s. The expected text is whatever the C library prints for it, and
  // the driver must print the same.
  expectLibraryText(true, &adapter, "i", 1, "%s|%c|%s|%s", "text", 'A', none, "");
  expectLibraryText(true, &adapter, "j", 2, "before %c after", 0);
  // Conversions left to the C library, also after plain ones consumed their arguments.
  expectLibraryText(true, &adapter, "k", 3, "%d %p %.3s %5s %-4d| %+d %#x %lc", 1, (void*)&adapter, "abcdef", "ab", 7,
                    8, 0x10u, (wint_t)'w');
  // The prefix is cut to 159 bytes; long messages leave the stack buffer.
  expectLibraryText(true, &adapter, longFunc.c_str(), 77, "cut %d\n", 1);
  expectLibraryText(false, nullptr, longFunc.c_str(), 77, "%s", longText.c_str());
  expectLibraryText(true, &adapter, "l", 4, "%s%s", nearFull.c_str(), "0123456789012345");
  // Around the buffer's end: the prefix is 29 bytes, the buffer 512.
  for (size_t len = 478; len <= 486; len++) {
    std::string fill(len, 'x');
    expectLibraryText(true, &adapter, "l", 4, "%s", fill.c_str());
    expectLibraryText(true, &adapter, "l", 4, "%s%d", fill.c_str(), 12);
  }
  expectLibraryText(true, &adapter, "m", 5, "%s", longText.c_str());
  expectLibraryText(true, &adapter, "n", 6, "[%400d][%600d]", 1, 2);
  // The largest 64-bit value has 20 digits, so a width of 20 adds no zeros.
  expectLibraryText(true, &adapter, "o", 7, "%020llu", 18446744073709551615ull);
}

// Each row is a repeat count and whether that occurrence prints. The rows pin the edges, e.g. 99
// prints, 100 through 127 do not, and 128 prints.
TEST(RateLimit, WhichCountsPrint) {
  struct {
    vmk_uint32 count;
    bool prints;
  } rows[] = {
      {1, true},        {99, true},        {100, false},     {127, false},     {128, true},
      {256, true},      {12672, true},     {12799, false},   {12800, false},   {13312, true},
      {1023999, false}, {1022976, true},   {1024000, false}, {1048576, true},  {1048577, false},
      {1114112, true},  {0x120000, false}, {0x200000, true}, {0x210000, true},
  };
  for (auto r : rows) EXPECT_EQ(r.prints, tamsil_rateLimitPrints(r.count)) << r.count;
}

// Counts 1 to 99 print and 100 does not, so 100 calls leave 99 lines. Each line starts with the
// repeat count and has no "tamsil:" prefix, at level 0.
TEST_F(LogTest, RepeatedMessageOneHundredTimesPrintsNinetyNineLines) {
  emitRepeated(100);
  auto lines = vmktest::logLines();
  ASSERT_EQ(99u, lines.size());
  EXPECT_EQ("This message has repeated 1 times: hot path drop\n", lines[0].text);
  EXPECT_EQ("This message has repeated 99 times: hot path drop\n", lines[98].text);
  EXPECT_EQ(VMK_LOG_URGENCY_NORMAL, lines[0].urgency);
  EXPECT_EQ(0, lines[0].level);
  // Clearing the captured log leaves the call site's counter where it was.
  vmktest::clearLog();
  emitRepeated(28);  // counts 101 to 128: only the 128th prints
  lines = vmktest::logLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("This message has repeated 128 times: hot path drop\n", lines[0].text);
}

// Each macro use has its own counter, so site a counts to 3 and site b to 2 rather than both
// sharing a count of 5.
TEST_F(LogTest, EachCallSiteCountsAlone) {
  for (int i = 0; i < 3; i++) TAMSIL_LOG_RATELIMITED("site a\n");
  for (int i = 0; i < 2; i++) TAMSIL_LOG_RATELIMITED("site b\n");
  EXPECT_EQ(1u, vmktest::logCount("repeated 3 times: site a"));
  EXPECT_EQ(1u, vmktest::logCount("repeated 2 times: site b"));
}

TEST(SystemStop, RingInconsistencyStopsTheMachine) {
  // The threadsafe style re-runs the test binary for the death test instead of forking the running
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stop message names the file, the function the macro expands in (gtest's TestBody) and a
  // number.
  EXPECT_DEATH(TAMSIL_SYSTEM_STOP(), "Unrecoverable error in tamsil at.*log_test.cpp:TestBody - [0-9]+");
}

}  // namespace
