// The wide-text codec and the frame's helpers, white-box.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ima/ima_plugin.h"
#include "tree/hm_log.h"

namespace {

// One decoder case: the bytes fed in, the length the decoder must return, and the value it must
// store when that length is nonzero.
struct DecodeRow {
  const char* what;
  std::string bytes;
  u32 length;  // 0: invalid
  u32 value;
};

// One sequence at a time: the table's own cases and RFC 3629's boundaries.
TEST(ImaCodec, DecoderAcceptsExactlyTheScalarValues) {
  // The rows sit at the edges of each accepted range: overlong forms, the surrogates, values above
  // 0x10FFFF and bad or missing continuation bytes must all return length 0.
  const DecodeRow rows[] = {
      {"ASCII", "A", 1, 0x41},
      {"e acute", "\xC3\xA9", 2, 0xE9},
      {"overlong NUL", "\xC0\x80", 0, 0},
      {"overlong two-byte", "\xC1\xBF", 0, 0},
      {"lone continuation", "\x80", 0, 0},
      {"smallest two-byte", "\xC2\x80", 2, 0x80},
      {"largest two-byte", "\xDF\xBF", 2, 0x7FF},
      {"overlong three-byte", "\xE0\x9F\xBF", 0, 0},
      {"smallest three-byte", "\xE0\xA0\x80", 3, 0x800},
      {"before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"first surrogate", "\xED\xA0\x80", 0, 0},
      {"last surrogate", "\xED\xBF\xBF", 0, 0},
      {"after the surrogates", "\xEE\x80\x80", 3, 0xE000},
      {"largest three-byte", "\xEF\xBF\xBF", 3, 0xFFFF},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0},
      {"smallest four-byte", "\xF0\x90\x80\x80", 4, 0x10000},
      {"largest scalar", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"above the largest", "\xF4\x90\x80\x80", 0, 0},
      {"0x13FFFF", "\xF4\xBF\xBF\xBF", 0, 0},
      {"F5 first byte", "\xF5\x80\x80\x80", 0, 0},
      {"FF first byte", "\xFF", 0, 0},
      {"cut short", "\xE2\x82", 0, 0},
      {"bad continuation", "\xE2\x28\xA1", 0, 0},
  };
  for (const DecodeRow& r : rows) {
    const u8* p = (const u8*)r.bytes.data();
    // 0xDEAD marks the output as untouched; it is compared only when the row expects a nonzero
    // length, so what the decoder writes on refusal is never checked.
    u32 value = 0xDEAD;
    // The end pointer bounds the read, so for "cut short" a lead byte that promises three bytes
    // with only two present must be refused rather than read past.
    EXPECT_EQ(Iscsi_CodeSetOldGetUtf8(p, p + r.bytes.size(), &value), r.length) << r.what;
    if (r.length != 0) {
      EXPECT_EQ(value, r.value) << r.what;
    }
  }
}

TEST(ImaCodec, TextsConvertWholeOrNotAtAll) {
  // Counts code points, not bytes: the two-byte e acute makes "caf\xC3\xA9" four, and one invalid
  // byte makes the whole count -1.
  EXPECT_EQ(Iscsi_CodeSet_LengthInCodePoints(""), 0);
  EXPECT_EQ(Iscsi_CodeSet_LengthInCodePoints("caf\xC3\xA9"), 4);
  EXPECT_EQ(Iscsi_CodeSet_LengthInCodePoints("ab\x80"), -1);

  // A non-null sentinel, so the nullptr checks below prove the converter wrote the pointer instead
  // of leaving it.
  u32* wide = (u32*)1;
  // Success is 1 with a new zero-terminated array that the caller frees with orsa_dfree.
  ASSERT_EQ(Iscsi_CodeSet_UTF8ToUTF32("caf\xC3\xA9", &wide), 1u);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[3], 0xE9u);
  EXPECT_EQ(wide[4], 0u);
  orsa_dfree(wide);
  ASSERT_EQ(Iscsi_CodeSet_UTF8ToUTF32("", &wide), 1u);
  EXPECT_EQ(wide[0], 0u);
  orsa_dfree(wide);
  // A null text also succeeds but yields a null array, unlike the empty text, which yields an
  // array holding only the terminator.
  EXPECT_EQ(Iscsi_CodeSet_UTF8ToUTF32(nullptr, &wide), 1u);
  EXPECT_EQ(wide, nullptr);
  // A single surrogate fails the whole text: 0 is returned and no partial array is kept.
  EXPECT_EQ(Iscsi_CodeSet_UTF8ToUTF32("x\xED\xA0\x80", &wide), 0u);
  EXPECT_EQ(wide, nullptr);

  struct EncodeRow {
    std::vector<u32> wide;
    bool ok;
    std::string bytes;
  } rows[] = {
      {{0x41, 0}, true, "A"},
      {{0x7F, 0x80, 0}, true, "\x7F\xC2\x80"},
      {{0x7FF, 0x800, 0}, true, "\xDF\xBF\xE0\xA0\x80"},
      {{0xFFFF, 0x10000, 0}, true, "\xEF\xBF\xBF\xF0\x90\x80\x80"},
      {{0x10FFFF, 0}, true, "\xF4\x8F\xBF\xBF"},
      {{0x110000, 0}, false, ""},
      {{0xD800, 0}, false, ""},  // surrogates: refused both ways
      {{0x41, 0xDFFF, 0}, false, ""},
      {{0}, true, ""},
  };
  // Each wide vector ends in 0 because the encoder reads up to the terminator; text starts as a
  // non-null sentinel so a refusal must reset it to null.
  for (const EncodeRow& r : rows) {
    char* text = (char*)1;
    EXPECT_EQ(Iscsi_CodeSet_UTF32ToUTF8(r.wide.data(), &text), r.ok ? 1u : 0u) << r.bytes;
    if (r.ok) {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), r.bytes);
      orsa_dfree(text);
    } else {
      EXPECT_EQ(text, nullptr);
    }
  }
}

TEST(ImaCodec, FixedBuffersFitOrFailUnchanged) {
  // Filled with 7 so the slots the conversion writes, zeroes or leaves can be told apart.
  std::vector<IMA_WCHAR> buf(256, 7);
  std::string n255(255, 'a'), n256(256, 'a');
  // 255 characters plus the terminator exactly fill 256 slots; 256 characters leave no room for it
  // and fail.
  EXPECT_EQ(Sample_Iscsi_ToWide(buf.data(), n255.c_str(), 256), IMA_STATUS_SUCCESS);
  EXPECT_EQ(buf[254], (IMA_WCHAR)'a');
  EXPECT_EQ(buf[255], 0);
  std::vector<IMA_WCHAR> keep(256, 7);
  // The failure is checked against a fresh buffer of 7s to show nothing is written partially.
  EXPECT_EQ(Sample_Iscsi_ToWide(keep.data(), n256.c_str(), 256), IMA_ERROR_UNEXPECTED_OS_ERROR);
  EXPECT_EQ(keep[0], 7) << "unchanged on failure";
  // A lone lead byte is invalid UTF-8 and fails with the same status as an overflow.
  EXPECT_EQ(Sample_Iscsi_ToWide(keep.data(), "\xC3", 256), IMA_ERROR_UNEXPECTED_OS_ERROR);
  std::vector<IMA_WCHAR> small(8, 7);
  // A short text zeroes the rest of the buffer, not only the terminator slot, so small[7] is
  // checked as well.
  EXPECT_EQ(Sample_Iscsi_ToWide(small.data(), "ab", 8), IMA_STATUS_SUCCESS);
  EXPECT_EQ(small[2], 0);
  EXPECT_EQ(small[7], 0) << "the rest of the buffer is zeroed";

  // To UTF-8: the form and its terminator must fit; a non-ASCII name of 223
  // characters (the name length check's limit) takes 446 bytes and fails.
  char out[256];
  memset(out, 'x', sizeof out);
  // 0xE9 takes two UTF-8 bytes, so 223 of them need 446 bytes against the 255 usable ones.
  std::vector<IMA_WCHAR> w(223, 0xE9);
  w.push_back(0);
  EXPECT_EQ(Sample_Iscsi_ToUtf8(out, w.data(), sizeof out), IMA_ERROR_UNEXPECTED_OS_ERROR);
  EXPECT_EQ(out[0], 'x');
  std::vector<IMA_WCHAR> fits(127, 0xE9);  // 254 bytes and the terminator
  fits.push_back(0);
  EXPECT_EQ(Sample_Iscsi_ToUtf8(out, fits.data(), sizeof out), IMA_STATUS_SUCCESS);
  EXPECT_EQ(strlen(out), 254u);
  EXPECT_EQ(out[255], 0);
  std::vector<IMA_WCHAR> full(255, 'a'), over(256, 'a');
  full.push_back(0);
  over.push_back(0);
  // 255 ASCII characters and the terminator exactly fill 256 bytes; 256 characters do not.
  EXPECT_EQ(Sample_Iscsi_ToUtf8(out, full.data(), sizeof out), IMA_STATUS_SUCCESS);
  EXPECT_EQ(Sample_Iscsi_ToUtf8(out, over.data(), sizeof out), IMA_ERROR_UNEXPECTED_OS_ERROR);
  std::vector<IMA_WCHAR> cut(85, 0x4E2D);  // 255 bytes, then a three-byte one that would be cut
  cut.push_back(0x4E2D);
  cut.push_back(0);
  // 85 three-byte characters use 255 bytes; the 86th would need 258, so the call fails instead of
  // storing a truncated sequence.
  EXPECT_EQ(Sample_Iscsi_ToUtf8(out, cut.data(), sizeof out), IMA_ERROR_UNEXPECTED_OS_ERROR);
}

// The comparisons and the locale conversions: one row a call, with what it
// answers and, for the conversions, what the buffer then holds.
TEST(ImaCodec, ComparisonsAndLocaleConversions) {
  using W = std::vector<IMA_WCHAR>;
  // high holds a value above 0x10FFFF and surrogate a lone surrogate; neither has a UTF-8 form.
  const W cafe = {'c', 'a', 'f', 0xE9, 0}, cafx = {'c', 'a', 'f', 'x', 0}, empty = {0};
  const W high = {'a', 0x110000, 0}, surrogate = {0xD800, 0};
  const char* kTo = "Converting name to wide string failed.\n";
  const char* kFrom = "Converting name from wide string failed.\n";
  // Locale conversions follow the process locale: UTF-8 for these rows.
  const char* saved = setlocale(LC_CTYPE, nullptr);
  std::string keep_locale = saved != nullptr ? saved : "C";
  // The locale rows depend on C.UTF-8; under another encoding their expected buffers would differ.
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "the test root provides C.UTF-8";

  // call returns a status, length or comparison result widened to long long; printed is a
  // substring expected on stdout, and empty means nothing may be printed.
  struct Row {
    const char* what;
    std::function<long long()> call;
    long long want;
    std::string printed;
  };
  // Shared output buffers, refilled with 7 before each row so each row's checks see only its own
  // writes.
  IMA_WCHAR wbuf[8];
  char cbuf[8];
  // WideCmp compares at most 4n bytes of the UTF-8 forms: n = 0 compares nothing, so cafx equals
  // cafe; n = 1 reaches the fourth byte, where x differs from e acute's lead byte. Conversions
  // keep length - 1 characters plus a terminator: length 4 gives "abc", and 3 bytes give "ca".
  const Row rows[] = {
      {"length of caf e-acute", [&] { return Sample_Iscsi_WideLength(cafe.data()); }, 4, ""},
      {"length of the empty string", [&] { return Sample_Iscsi_WideLength(empty.data()); }, 0, ""},
      {"length of a value above 0x10FFFF", [&] { return Sample_Iscsi_WideLength(high.data()); }, -1, ""},
      {"equal strings", [&] { return Sample_Iscsi_WideCmp(cafe.data(), cafe.data(), 4); }, 0, ""},
      {"differ in the 4th character", [&] { return Sample_Iscsi_WideCmp(cafx.data(), cafe.data(), 4) < 0; }, 1, ""},
      {"differ past 4n bytes", [&] { return Sample_Iscsi_WideCmp(cafx.data(), cafe.data(), 0); }, 0, ""},
      {"n counts UTF-8 bytes: 4n = 4 reaches the difference",
       [&] { return Sample_Iscsi_WideCmp(cafx.data(), cafe.data(), 1) != 0; }, 1, ""},
      {"a string without a UTF-8 form equals nothing",
       [&] { return Sample_Iscsi_WideCmp(high.data(), high.data(), 4) != 0; }, 1, ""},
      {"wide and UTF-8 equal", [&] { return Sample_Iscsi_WideAndUtf8Cmp(cafe.data(), "caf\xC3\xA9", 4); }, 0, ""},
      {"wide and UTF-8 differ", [&] { return Sample_Iscsi_WideAndUtf8Cmp(cafe.data(), "cafe", 4); },
       IMA_ERROR_INVALID_PARAMETER, ""},
      {"wide without a UTF-8 form", [&] { return Sample_Iscsi_WideAndUtf8Cmp(surrogate.data(), "x", 4); },
       IMA_ERROR_UNEXPECTED_OS_ERROR, "Sample_Iscsi_WideAndUtf8Cmp"},
      {"to wide", [&] { return Iscsi_Mbsnrtowcs(wbuf, "caf\xC3\xA9", 16, 8); }, IMA_STATUS_SUCCESS, ""},
      {"to wide, cut at length - 1", [&] { return Iscsi_Mbsnrtowcs(wbuf, "abcdefghij", 16, 4); }, 0, ""},
      {"to wide, source length 2", [&] { return Iscsi_Mbsnrtowcs(wbuf, "abcdefghij", 2, 8); }, 0, ""},
      {"to wide, invalid text", [&] { return Iscsi_Mbsnrtowcs(wbuf, "a\xFF", 16, 8); }, IMA_ERROR_UNEXPECTED_OS_ERROR,
       kTo},
      {"to wide, no buffer", [&] { return Iscsi_Mbsnrtowcs(nullptr, "a", 16, 8); }, IMA_ERROR_UNEXPECTED_OS_ERROR, kTo},
      {"to wide, no text", [&] { return Iscsi_Mbsnrtowcs(wbuf, nullptr, 16, 8); }, IMA_ERROR_UNEXPECTED_OS_ERROR, kTo},
      {"from wide", [&] { return Iscsi_Wcsnrtombs(cbuf, cafe.data(), 16, 8); }, IMA_STATUS_SUCCESS, ""},
      {"from wide, cut at length - 1", [&] { return Iscsi_Wcsnrtombs(cbuf, cafx.data(), 16, 3); }, 0, ""},
      {"from wide, a surrogate", [&] { return Iscsi_Wcsnrtombs(cbuf, surrogate.data(), 16, 8); },
       IMA_ERROR_UNEXPECTED_OS_ERROR, kFrom},
      {"from wide, no buffer", [&] { return Iscsi_Wcsnrtombs(nullptr, cafe.data(), 16, 8); },
       IMA_ERROR_UNEXPECTED_OS_ERROR, kFrom},
  };
  // What the successful conversions leave, by row.
  const std::map<std::string, W> wide_after = {{"to wide", {'c', 'a', 'f', 0xE9, 0}},
                                               {"to wide, cut at length - 1", {'a', 'b', 'c', 0}},
                                               {"to wide, source length 2", {'a', 'b', 0}}};
  const std::map<std::string, std::string> bytes_after = {{"from wide", "caf\xC3\xA9"},
                                                          {"from wide, cut at length - 1", "ca"}};
  // Only rows named in wide_after or bytes_after have their buffers checked; failing rows' buffers
  // are not inspected.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    for (IMA_WCHAR& c : wbuf) c = 7;
    memset(cbuf, 7, sizeof cbuf);
    // Stdout is captured so failing conversions can be checked for their message and every other
    // row for silence.
    testing::internal::CaptureStdout();
    long long got = r.call();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, r.want);
    if (r.printed.empty()) {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_NE(printed.find(r.printed), std::string::npos) << printed;
    }
    auto w = wide_after.find(r.what);
    if (w != wide_after.end()) {
      EXPECT_EQ(W(wbuf, wbuf + w->second.size()), w->second);
    }
    auto b = bytes_after.find(r.what);
    if (b != bytes_after.end()) {
      EXPECT_STREQ(cbuf, b->second.c_str());
    }
  }
  // Restores the saved locale so later tests in the process run under the one they started with.
  setlocale(LC_CTYPE, keep_locale.c_str());
}

TEST(ImaFrame, HexPairsRatesAndAddresses) {
  u8 b[4] = {9, 9, 9, 9};
  // Five characters make the pairs "0a" and "1B"; the unpaired "f" is not written, so b[2] keeps
  // 9.
  EXPECT_EQ(Covert_Hex_To_Bin(b, "0a1Bf", 5, 4), 0u);
  EXPECT_EQ(b[0], 0x0A);
  EXPECT_EQ(b[1], 0x1B);
  EXPECT_EQ(b[2], 9) << "five characters are two bytes";
  memset(b, 9, sizeof b);
  // The last argument caps the bytes written: with 1, only b[0] is filled.
  EXPECT_EQ(Covert_Hex_To_Bin(b, "0a1Bf", 5, 1), 0u);
  EXPECT_EQ(b[1], 9);
  // A pair that starts with a non-hex character stores 0 rather than failing the call.
  EXPECT_EQ(Covert_Hex_To_Bin(b, "zz7f", 4, 4), 0u);
  EXPECT_EQ(b[0], 0) << "a pair that begins with no hex digit";
  EXPECT_EQ(b[1], 0x7F);
  // A single digit forms no pair, and the call still returns success.
  EXPECT_EQ(Covert_Hex_To_Bin(b, "a", 1, 4), 0u);
  // A null buffer or a null text is the refusal these cases show.
  EXPECT_EQ(Covert_Hex_To_Bin(nullptr, "aa", 2, 4), IMA_ERROR_UNKNOWN_ERROR);
  EXPECT_EQ(Covert_Hex_To_Bin(b, nullptr, 2, 4), IMA_ERROR_UNKNOWN_ERROR);

  struct {
    const char* text;
    u32 mbps;
  } rates[] = {{"10Gb", 10000}, {"1000Mb", 1000},     {"2.5Gb", 2500},      {"1gb", 1000}, {"100mb", 100},
               {"Unknown", 0},  {"less than 1Gb", 0}, {"less than 1Mb", 0}, {"", 0},       {"10", 0}};
  // Gb is scaled by 1000, fractions and lower-case units are accepted, and any text without a
  // number and a known unit gives 0.
  for (const auto& r : rates) EXPECT_EQ(ima_rate_mbps(r.text), r.mbps) << r.text;

  IMA_IP_ADDRESS a{};
  // Bytes 0xF0 to 0xFF make every digit distinct, so byte order, grouping and lower-case hex all
  // show in the text.
  for (int i = 0; i < 16; i++) a.ipAddress[i] = (u8)(0xF0 + i);
  char text[256];
  EXPECT_EQ(IMA_copy_ipv6_addr(text, &a), 0u);
  EXPECT_STREQ(text, "f0f1:f2f3:f4f5:f6f7:f8f9:fafb:fcfd:feff");

  // ErrorCheck maps 1 and 0xFFFFFFFF to IMA statuses and passes other values through unchanged,
  // including 0 and codes that already are IMA statuses.
  EXPECT_EQ(ErrorCheck(0), 0u);
  EXPECT_EQ(ErrorCheck(1), IMA_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ErrorCheck(0xFFFFFFFFu), IMA_ERROR_OBJECT_NOT_FOUND);
  EXPECT_EQ(ErrorCheck(259), 259u);
  EXPECT_EQ(ErrorCheck(IMA_ERROR_UNEXPECTED_OS_ERROR), IMA_ERROR_UNEXPECTED_OS_ERROR);
}

}  // namespace

namespace {

// Address records to the tree's texts and back: IPv4 dotted, IPv6 as eight
// groups of four hex digits; port 0 is 3260.
TEST(ImaFrame, AddressRecordsAndTexts) {
  struct ToText {
    u32 ipv4_flag;
    std::vector<u8> bytes;
    u16 port;
    const char* address;
    const char* port_text;
  } to_text[] = {
      {1, {192, 0, 2, 1}, 0, "192.0.2.1", "3260"},
      {1, {10, 0, 0, 255}, 3261, "10.0.0.255", "3261"},
      {0,
       {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1c, 0x4e, 0xff, 0xfe, 0, 0, 1},
       65535,
       "fe80:0000:0000:0000:021c:4eff:fe00:0001",
       "65535"},
      {2, {0x20, 0x01, 0x0d, 0xb8}, 1, "2001:0db8:0000:0000:0000:0000:0000:0000", "1"},  // any flag but 1: IPv6
  };
  // Only the listed bytes are copied; the rest of the zero-initialised record stays 0, which is
  // why the fourth row prints six zero groups.
  for (const ToText& row : to_text) {
    IMA_IP_ADDRESS a{};
    a.ipv4Address = row.ipv4_flag;
    memcpy(a.ipAddress, row.bytes.data(), row.bytes.size());
    char address[IMA_TEXT_SIZE], port[IMA_TEXT_SIZE];
    ima_address_texts(a, row.port, address, port);
    EXPECT_STREQ(address, row.address);
    EXPECT_STREQ(port, row.port_text);
  }

  struct ToRecord {
    const char* text;
    u32 flag;
    std::vector<u8> bytes;  // the 16 bytes; 0xA5 where the reader writes nothing
  } to_record[] = {
      {"192.0.2.1", 1, {192, 0, 2, 1, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}},
      {"fe80:0000:0000:0000:021c:4eff:fe00:0001",
       0,
       {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1c, 0x4e, 0xff, 0xfe, 0, 0, 1}},
      // Not eight groups of four: each group's first four characters, the
      // missing ones 0; the groups not given are left as they were.
      {"fe80::1", 0, {0xfe, 0x80, 0x01, 0, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}},
      {"1:2:3:4:5:6:7:8:9:a", 0, {0x01, 0, 0x02, 0, 0x03, 0, 0x04, 0, 0x05, 0, 0x06, 0, 0x07, 0, 0x08, 0}},
      {"abcdef01:zz", 0, {0xab, 0xcd, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}},
  };
  for (const ToRecord& row : to_record) {
    IMA_IP_ADDRESS a;
    // Filling with 0xA5 makes every byte the reader leaves alone visible in the expected rows.
    memset(&a, 0xA5, sizeof a);
    ima_text_to_address(row.text, &a);
    // A dotted text sets the flag to 1 and writes only the first four bytes; a text read as IPv6
    // sets it to 0.
    EXPECT_EQ(a.ipv4Address, row.flag) << row.text;
    EXPECT_EQ(std::vector<u8>(a.ipAddress, a.ipAddress + 16), row.bytes) << row.text;
  }
}

}  // namespace
