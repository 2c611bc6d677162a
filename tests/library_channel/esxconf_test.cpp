// The index of esx.conf's interface names against the look-up it replaces
// (one read of the file per function, vmkname_reference.h), and its cache:
// kept while the file's bytes are the same, built again when any byte
// changes, even with the size and the time stamp unchanged.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backend/orsa_esxconf.h"
#include "vmkname_reference.h"

namespace {

// Every test in this file writes this one path, so each write replaces the last file.
// IndexKeptWhileTheBytesAreTheSame also unlinks it and writes it back.
const char kPath[] = "/tmp/esxconf_test.conf";

// Mode "w" truncates, so the file holds exactly these bytes. An ASSERT_ inside a void helper
// returns only from the helper: a failed open skips the write, but the calling test goes on.
void writeFile(const std::string &bytes)
{
    FILE *fp = fopen(kPath, "w");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), fp), bytes.size());
    ASSERT_EQ(fclose(fp), 0);
}

// A literal's bytes, NULs inside included.
template <size_t N> std::string bytesOf(const char (&text)[N])
{
    // N counts the literal's closing NUL, so N - 1 drops only that byte. The length constructor
    // keeps NULs inside the text, where a const char* constructor would stop at the first one. For
    // example, "a\0b" has N = 4 and gives 3 bytes.
    return std::string(text, N - 1);
}

// Kept as unsigned so the wider values can be written and printed as numbers; they are narrowed to
// u8 only when the index is asked.
struct Bdf {
    unsigned bus, device, function;
};

// Every function asked about gets what the line-by-line look-up gives it.
void expectSameAsReference(const std::string &bytes, const std::vector<Bdf> &asked, const std::string &what)
{
    // The reference look-up reads the file at kPath, while the index is built from the same bytes
    // in memory, so both see identical input.
    writeFile(bytes);
    OrsaVmknameIndex index;
    // A fresh index for each call, built directly from bytes, so the path cache plays no part
    // here.
    orsa_index_vmknames(bytes.data(), bytes.size(), &index);
    for (const Bdf &f : asked) {
        std::string want;
        bool found = vmkname_reference::lookUp(kPath, f.bus, f.device, f.function, &want);
        const OrsaVmkname *got = index.find((u8)f.bus, (u8)f.device, (u8)f.function);
        // Presence must agree before names are compared. The ASSERT ends this helper, and so the
        // rest of the list, at the first function found by only one side.
        ASSERT_EQ(got != nullptr, found) << what << ": " << f.bus << ":" << f.device << "." << f.function;
        if (got != nullptr) {
            EXPECT_EQ(std::string(got->name), want) << what << ": " << f.bus << ":" << f.device << "." << f.function;
        }
    }
}

TEST(EsxConfNames, AgreeWithTheLineByLineLookUp)
{
    // 90 filler bytes and no "/device/" prefix make the key start at byte 90, so its 20 characters
    // straddle the 100-character piece named in the case below.
    const std::string pad(90, 'x');
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"plain lines", "/adv/Misc/HostName = \"emulated\"\n/device/000:003:00.0/vmkname = \"vmnic0\"\n"
                        "/device/000:003:00.1/vmkname = \"vmnic1\"\n"},
        {"first line wins", "/device/000:003:00.0/vmkname = \"first\"\n/device/000:003:00.0/vmkname = \"second\"\n"},
        {"first line has no value", "/device/000:003:00.0/vmkname\n/device/000:003:00.0/vmkname = \"late\"\n"},
        {"no quotes, empty quotes, no closing quote",
         "/device/000:003:00.0/vmkname = vmnic0\n/device/000:003:00.1/vmkname = \"\"\n"
         "/device/000:003:00.2/vmkname = \"open-ended-name\n"},
        {"a decoy function 10 before function 1",
         "/device/000:003:00.10/vmkname = \"decoy\"\n/device/000:003:00.1/vmkname = \"vmnic1\"\n"},
        {"wide numbers", "/device/000:200:12.3/vmkname = \"vmnic12345678\"\n"
                         "/device/000:255:255.255/vmkname = \"max\"\n/device/000:003:100.7/vmkname = \"wide\"\n"},
        {"numbers not as the key writes them",
         "/device/000:3:00.0/vmkname = \"short\"\n/device/000:003:0.0/vmkname = \"nodev\"\n"
         "/device/000:003:00.00/vmkname = \"zero\"\n/device/000:003:000.1/vmkname = \"pad\"\n"
         "/device/000:256:00.0/vmkname = \"big\"\n/device/000:003:00.-1/vmkname = \"neg\"\n"},
        {"a longer bus keeps its last three digits", "/system/000:1003:00.0/vmkname = \"deep\"\n"},
        {"the key twice in a line, or a later one", "/a/000:003:00.0/vmkname/b/000:003:00.1/vmkname = \"both\"\n"},
        {"the value's quotes before the key", "x = \"quoted\" /device/000:003:00.0/vmkname\n"},
        {"a key split by the 100-character line limit", pad + "000:003:00.0/vmkname = \"split\"\n"},
        {"a key that ends a 100-character piece, its value in the next",
         std::string(79, 'y') + "/000:003:00.1/vmkname=\"next\"\n"},
        {"a NUL ends a line's text",
         bytesOf("/device/000:003:00.0/vm\0kname = \"nul\"\n") + bytesOf("/device/000:003:00.1\0/vmkname = \"x\"\n") +
             bytesOf("/device/000:003:00.2/vmkname = \"v\0al\"\n") + "/device/000:003:00.0/vmkname = \"after\"\n"},
        {"no final newline, CR line ends",
         "/device/000:003:00.0/vmkname = \"crlf\"\r\n/device/000:003:00.1/vmkname = \"last\""},
        {"an empty file", ""},
    };
    // Bus 3, device 0, functions 0, 1, 2, 7 and 10 cover the decoy and first-wins cases. Function
    // 7 is named by no case.
    std::vector<Bdf> asked;
    for (unsigned fn : {0u, 1u, 2u, 7u, 10u})
        asked.push_back({3, 0, fn});
    // These match the wide-number lines. 0:0.0 and 3:1.0 are named by no case and must be absent
    // from both sides.
    for (Bdf f : {Bdf{200, 12, 3}, Bdf{255, 255, 255}, Bdf{3, 100, 7}, Bdf{0, 0, 0}, Bdf{3, 1, 0}})
        asked.push_back(f);
    // Every case is checked against the same list, so functions a case does not name are tested
    // for absence.
    for (const Case &c : cases)
        expectSameAsReference(c.bytes, asked, c.what);
}

// Many functions: every one is found through the hash table, none invented.
TEST(EsxConfNames, ManyFunctionsEachFound)
{
    // Buses 0, 3, ..., 255 give 86 buses; with 8 functions each that is 688 named lines. The
    // unnamed neighbours add 85 × 8 more queries.
    std::string bytes;
    std::vector<Bdf> asked;
    for (unsigned bus = 0; bus < 256; bus += 3)
        for (unsigned fn = 0; fn < 8; fn++) {
            char line[80];
            // For example, bus 6 and fn 2 give "/device/000:006:06.2/vmkname = \"n6_2\"". The
            // device is fn × 3, so it runs up to 21 and always fits %02u.
            snprintf(line, sizeof line, "/device/000:%03u:%02u.%u/vmkname = \"n%u_%u\"\n", bus, fn * 3, fn, bus, fn);
            bytes += line;
            asked.push_back({bus, fn * 3, fn});
            // bus + 1 is never a multiple of 3, so it is never named. It is skipped at 255 because
            // 256 would wrap to bus 0 in the u8 cast, and bus 0 is named.
            if (bus + 1 < 256)
                asked.push_back({bus + 1, fn * 3, fn}); // never named
        }
    expectSameAsReference(bytes, asked, "many functions");
}

TEST(EsxConfNames, IndexKeptWhileTheBytesAreTheSame)
{
    const std::string a = "/device/000:003:00.0/vmkname = \"vmnicA\"\n";
    std::string b = a;
    // Only the byte's value changes, so the size stays the same and a cache check on size alone
    // could not see the change.
    b[b.find('A')] = 'B'; // same size
    writeFile(a);
    // Unlike orsa_index_vmknames, this reads the file at the path itself and may hand back a
    // cached index.
    const OrsaVmknameIndex *first = orsa_vmkname_index(kPath);
    ASSERT_NE(first, nullptr);
    // The generation tells a rebuilt index from a kept one, whatever the returned pointers are.
    u32 generation = first->generation;
    ASSERT_NE(first->find(3, 0, 0), nullptr);
    EXPECT_STREQ(first->find(3, 0, 0)->name, "vmnicA");

    writeFile(a); // written again, same bytes
    const OrsaVmknameIndex *again = orsa_vmkname_index(kPath);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->generation, generation) << "same bytes: not indexed again";

    writeFile(b); // one byte differs: size kept, and written within the same time stamp tick
    const OrsaVmknameIndex *changed = orsa_vmkname_index(kPath);
    ASSERT_NE(changed, nullptr);
    EXPECT_NE(changed->generation, generation);
    ASSERT_NE(changed->find(3, 0, 0), nullptr);
    EXPECT_STREQ(changed->find(3, 0, 0)->name, "vmnicB");

    ASSERT_EQ(unlink(kPath), 0);
    EXPECT_EQ(orsa_vmkname_index(kPath), nullptr) << "a file that cannot be opened names nothing";
    writeFile(b); // back with the bytes it had: indexed afresh after the gap
    const OrsaVmknameIndex *back = orsa_vmkname_index(kPath);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->find(3, 0, 0), nullptr);
    EXPECT_STREQ(back->find(3, 0, 0)->name, "vmnicB");
}

// A file larger than one read, with the function named at its very end.
TEST(EsxConfNames, LargeFileReadWhole)
{
    std::string bytes;
    // Each filler line is 35 bytes and holds no vmkname key. The loop stops at 5715 lines (200025
    // bytes), well past a single read.
    while (bytes.size() < 200000)
        bytes += "/adv/Net/Something/Long/Path = \"0\"\n";
    bytes += "/device/000:042:00.1/vmkname = \"vmnic42\"\n";
    writeFile(bytes);
    const OrsaVmknameIndex *index = orsa_vmkname_index(kPath);
    ASSERT_NE(index, nullptr);
    ASSERT_NE(index->find(42, 0, 1), nullptr);
    EXPECT_STREQ(index->find(42, 0, 1)->name, "vmnic42");
    // Exactly one name, so none of the filler lines was taken for a key.
    EXPECT_EQ(index->names.size(), 1u);
}

} // namespace
