// The firmware trace log (FAT), its Pivard object and the firmware command
// line; the extended firmware log saved to a file; the extended log's
// configuration actions.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "backend/orsa_extlog.h"
#include "backend/orsa_propertyutil.h"
#include "dump_fixture.h"
#include "extfat_image.h"
#include "fw_discovery.h"
#include "maintenance/maint_startup.h"
#include "tree/hm_lookup.h"

namespace {

using adapter::Gen;

// Builds a repeatable byte pattern: byte i is the low 8 bits of i*7 + seed + (i >> 9). Since 512*7
// = 3584 = 14*256, the i >> 9 term makes each 512-byte block differ from the one before. With seed
// 3, byte 0 is 3 and byte 512 is 4. This lets a read at a wrong offset show up as a mismatch.
std::vector<uint8_t> bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(i * 7 + seed + (i >> 9));
    return v;
}

// Fixture helpers that locate tree nodes. ks3 is the KS3 controller. fat(g) is the "FATData" group
// under the controller of generation g. xd is the "ExtFATData" group under the KS3 controller.
class Logs : public DumpHost {
protected:
    HmNode *ks3() { return controllerOf(Gen::KS3); }
    HmNode *fat(Gen g) { return group(controllerOf(g), "FATData"); }
    HmNode *xd() { return group(ks3(), "ExtFATData"); }
    // The controller's commands go through its first iSCSI function.
    std::vector<std::vector<u8>> requests(u8 sub, u8 op) { return sent(sub, op); }
};

}  // namespace

// ---- FAT ----

TEST_F(Logs, FatLargerThanOneReadComesInChunksWithoutItsHeader)
{
    // 150000 bytes need two full 64000-byte reads and a last one of 22004 bytes.
    std::vector<uint8_t> log = bytes(150000, 3);
    fw(Gen::KS3).fatLog() = log;
    std::string p = path("fat.bin");
    host_->clearLog();
    // On failure the assertion prints the library's last status text.
    ASSERT_EQ(run(fat(Gen::KS3), "RetrieveFATData", {p.c_str()}), 0u) << last_text();
    EXPECT_EQ(dumptest::readAll(p), log);
    // The size, then reads of 64000 bytes and a short last one.
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    // Only requests whose first word is 0 are kept, so the size request is left out. Each kept
    // request gives its words at 4 and 8 as offset and length.
    for (const std::vector<u8> &r : requests(1, 68))
        if (dumptest::le32(&r[0]) == 0)
            reads.push_back({dumptest::le32(&r[4]), dumptest::le32(&r[8])});
    using Reads = std::vector<std::pair<uint32_t, uint32_t>>;
    // 64000 + 64000 + 22004 = 150000. The file equals the log alone, so the header the adapter
    // holds is not written.
    EXPECT_EQ(reads, (Reads{{0, 64000}, {64000, 64000}, {128000, 22004}}));
}

// An image of fewer than 4 bytes gives status 77 and no file. Four zero bytes give code 0 and an
// empty file. The run returns 0 in every case.
TEST_F(Logs, FatSizesWithoutALog)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> image;  // the FAT as the adapter keeps it
        bool file;
    } cases[] = {
        {"empty", {}, false},          {"one byte", {1}, false}, {"three bytes", {1, 2, 3}, false},
        {"header only", {0, 0, 0, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // fat_raw with fat sets the image the adapter keeps byte for byte. This lets a case hold
        // fewer bytes than a header.
        setup(Gen::KS3).fat_raw = true;
        setup(Gen::KS3).fat = c.image;
        std::string p = path("fat-small.bin");
        // Removing the file first means a file left by an earlier case cannot satisfy exists.
        unlink(p.c_str());
        // Resetting the status means last_code reflects only this run.
        orsa_reset_last_status();
        ASSERT_EQ(run(fat(Gen::KS3), "RetrieveFATData", {p.c_str()}), 0u);
        EXPECT_EQ(last_code(), c.file ? 0u : 77u);
        EXPECT_EQ(exists(p), c.file);
        if (c.file) {
            EXPECT_EQ(dumptest::readAll(p).size(), 0u);
        }
    }
    // This is checked once after the loop, so it covers only the last case, "header only".
    EXPECT_EQ(last_text(), "");
}

// The file already holds "before". A failed read (65) and a missing folder (66) must both leave it
// as it was.
TEST_F(Logs, FatFailuresLeaveTheOutputUntouched)
{
    fw(Gen::KS3).fatLog() = bytes(100000, 5);
    std::string p = path("fat-kept.bin");
    FILE *fp = fopen(p.c_str(), "wb");
    fputs("before", fp);
    fclose(fp);
    // The second read fails.
    host_->setReplyRewrite([](uint8_t *r, size_t n) {
        // The rule matches a reply of at least 36 bytes with bytes 0 and 1 equal to 68 and 1, a
        // word of 0 at 16 and an offset of 64000 at 20. That is the reply to the second read.
        // Setting its byte 4 to 3 makes that reply a failure.
        if (n >= 36 && r[0] == 68 && r[1] == 1 && dumptest::le32(r + 16) == 0 && dumptest::le32(r + 20) == 64000)
            r[4] = 3;
    });
    EXPECT_EQ(run(fat(Gen::KS3), "RetrieveFATData", {p.c_str()}), 1u);
    // Clearing the rewrite lets the next run get unaltered replies.
    host_->setReplyRewrite({});
    EXPECT_EQ(last_code(), 65u);
    EXPECT_EQ(dumptest::readAll(p), std::vector<uint8_t>({'b', 'e', 'f', 'o', 'r', 'e'}));

    // The folder does not exist, so the output cannot be opened and the status is 66.
    EXPECT_EQ(run(fat(Gen::KS3), "RetrieveFATData", {"/tmp/no/such/folder/fat.bin"}), 1u);
    EXPECT_EQ(last_code(), 66u);
}

// FATDataValid follows the log's contents. After a clear, a retrieval still returns 0 but sets 77
// and creates no file.
TEST_F(Logs, ClearFatEmptiesTheLog)
{
    fw(Gen::KS3).fatLog() = bytes(1000, 1);
    EXPECT_EQ(get(fat(Gen::KS3), "FATDataValid"), "Yes");
    ASSERT_EQ(run(fat(Gen::KS3), "ClearFATData", {}), 0u);
    EXPECT_TRUE(fw(Gen::KS3).fatLog().empty());
    EXPECT_EQ(get(fat(Gen::KS3), "FATDataValid"), "No");
    std::string p = path("none.bin");
    orsa_reset_last_status();
    EXPECT_EQ(run(fat(Gen::KS3), "RetrieveFATData", {p.c_str()}), 0u);
    EXPECT_EQ(last_code(), 77u);
    EXPECT_FALSE(exists(p));

    // A fault on sub 1, op 68 makes the clear fail with 65, so the clear and the FAT reads share
    // that command.
    fw(Gen::KS3).setFault(1, 68, {.status = 3});
    EXPECT_EQ(run(fat(Gen::KS3), "ClearFATData", {}), 1u);
    EXPECT_EQ(last_code(), 65u);
}

// A Pivard's FAT is the object /dbg/dump.bin, read with sub 1, op 171 and appended to the output
// file.
TEST_F(Logs, PivardFatIsTheDumpObjectAppended)
{
    std::vector<uint8_t> obj = bytes(70000, 9);
    fw(Gen::Pivard).putObject("/dbg/dump.bin", obj);
    std::string p = path("pivard-fat.bin");
    host_->clearLog();
    ASSERT_EQ(run(fat(Gen::Pivard), "RetrieveFATData", {p.c_str()}), 0u) << last_text();
    EXPECT_EQ(dumptest::readAll(p), obj);
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    // The low 24 bits of the first word are the length and the second word is the offset. 70000 =
    // 32768 + 32768 + 4464, read at offsets 0, 32768 and 65536. The two {0, 0} entries are the
    // length queries.
    for (const std::vector<u8> &r : requests(1, 171))
        reads.push_back({dumptest::le32(&r[0]) & 0xFFFFFF, dumptest::le32(&r[4])});
    using Reads = std::vector<std::pair<uint32_t, uint32_t>>;
    // FATDataValid's length query, the action's, then the reads.
    EXPECT_EQ(reads, (Reads{{0, 0}, {0, 0}, {32768, 0}, {32768, 32768}, {4464, 65536}}));

    // A second run adds to the file, so it now holds 140000 bytes.
    ASSERT_EQ(run(fat(Gen::Pivard), "RetrieveFATData", {p.c_str()}), 0u);
    std::vector<uint8_t> twice = obj;
    twice.insert(twice.end(), obj.begin(), obj.end());
    EXPECT_EQ(dumptest::readAll(p), twice) << "appended, not truncated";

    // The length the action asks answers 0: nothing to read.
    int queries = 0;
    // The counter lets only the second 171 reply through, which is the action's own length query.
    // FATDataValid's query keeps its real answer, and four zero bytes at 16 report a length of 0.
    host_->setReplyRewrite([&](uint8_t *r, size_t n) {
        if (n >= 24 && r[0] == 171 && r[1] == 1 && ++queries == 2)
            memset(r + 16, 0, 4);
    });
    std::string q = path("pivard-none.bin");
    EXPECT_EQ(run(fat(Gen::Pivard), "RetrieveFATData", {q.c_str()}), 1u);
    host_->setReplyRewrite({});
    // The text is compared exactly as the library spells it.
    EXPECT_EQ(last_code(), 271u);
    EXPECT_EQ(last_text(), "No data avaialable to read.");
    EXPECT_EQ(dumptest::readAll(q).size(), 0u);
}

// A read reply that reports more bytes than were asked for ends the retrieval with 65.
TEST_F(Logs, PivardObjectRepliesAreHeldToWhatWasAsked)
{
    fw(Gen::Pivard).putObject("/dbg/dump.bin", bytes(50000, 2));
    // A read claims more than it was asked for.
    host_->setReplyRewrite([](uint8_t *r, size_t n) {
        // The rule matches the reply whose 24-bit field at 16 is 32768. Filling those three bytes
        // with 0xFF makes the reply claim 0xFFFFFF bytes.
        if (n >= 24 && r[0] == 171 && r[1] == 1 && (dumptest::le32(r + 16) & 0xFFFFFF) == 32768)
            memset(r + 16, 0xFF, 3);
    });
    std::string p = path("pivard-claim.bin");
    EXPECT_EQ(run(fat(Gen::Pivard), "RetrieveFATData", {p.c_str()}), 1u);
    host_->setReplyRewrite({});
    EXPECT_EQ(last_code(), 65u);
}

// ---- firmware command line ----

TEST_F(Logs, FwCliOutputGoesToItsFile)
{
    // The cli map gives the output the adapter returns for each command text.
    setup(Gen::KS3).cli["show ports"] = "port 0 up\nport 1 down\n";
    std::string p = path("cli.txt");
    host_->clearLog();
    ASSERT_EQ(run(ks3(), "RetrieveFwCliData", {p.c_str(), "show ports"}), 0u) << last_text();
    std::vector<uint8_t> out = dumptest::readAll(p);
    EXPECT_EQ(std::string(out.begin(), out.end()), "port 0 up\nport 1 down\n");
    // The command goes out as exactly one request with sub 11, op 24.
    std::vector<std::vector<u8>> reqs = requests(11, 24);
    ASSERT_EQ(reqs.size(), 1u);
    const std::vector<u8> &r = reqs[0];
    // 65000 = a 24-byte header plus room for the text and a 64000-byte output.
    ASSERT_EQ(r.size(), 65000u);
    EXPECT_EQ(dumptest::le32(&r[0]), 3u);
    EXPECT_EQ(dumptest::le32(&r[4]), 0xFFFFFFFFu);
    EXPECT_EQ(dumptest::le32(&r[8]), 0u);
    EXPECT_EQ(dumptest::le32(&r[12]), 0u);
    EXPECT_EQ(dumptest::le32(&r[16]), 64000u);
    // The word at 20 is the command's length: "show ports" has 10 characters, placed at 24 through
    // 33.
    EXPECT_EQ(dumptest::le32(&r[20]), 10u);
    EXPECT_EQ(std::string(r.begin() + 24, r.begin() + 34), "show ports");
    EXPECT_EQ(r[34], 0) << "no terminator sent";
    // The last logged request went through the iSCSI device.
    EXPECT_EQ(host_->log().back().dev, chardev::Dev::Iscsi) << "the controller's first function";
}

TEST_F(Logs, FwCliRefusals)
{
    std::string p = path("cli-old.txt");
    FILE *fp = fopen(p.c_str(), "w");
    fputs("stale", fp);
    fclose(fp);
    // An unsupported command returns its status, 331, as the result itself rather than 1. It also
    // removes the stale output before anything else.
    EXPECT_EQ(run(ks3(), "RetrieveFwCliData", {p.c_str(), "no such command"}), 331u);
    EXPECT_EQ(last_code(), 331u);
    EXPECT_EQ(last_text(), "Given FWCliString not supported.");
    EXPECT_FALSE(exists(p)) << "the old output is deleted first";

    // An output longer than the reply holds is no answer.
    host_->setReplyRewrite([](uint8_t *r, size_t n) {
        // Four 0xFF bytes at 20 make the reply to op 24, sub 11 claim an output longer than the
        // reply. The run fails with 269 and writes no file.
        if (n >= 24 && r[0] == 24 && r[1] == 11)
            memset(r + 16 + 4, 0xFF, 4);
    });
    EXPECT_EQ(run(ks3(), "RetrieveFwCliData", {p.c_str(), "help"}), 1u);
    host_->setReplyRewrite({});
    EXPECT_EQ(last_code(), 269u);
    EXPECT_FALSE(exists(p));

    // An adapter status of 3 on the same command gives the same 269.
    fw(Gen::KS3).setFault(11, 24, {.status = 3});
    EXPECT_EQ(run(ks3(), "RetrieveFwCliData", {p.c_str(), "help"}), 1u);
    EXPECT_EQ(last_code(), 269u);
    fw(Gen::KS3).clearFault(11, 24);

    orsa_reset_last_status();
    // A Pivard controller is refused.
    EXPECT_EQ(run(controllerOf(Gen::Pivard), "RetrieveFwCliData", {p.c_str(), "help"}), 1u);
    // The handler sets no status of its own: the API gives its bare 1 the
    // generic code and text.
    EXPECT_EQ(last_code(), 1u) << "a Pivard refuses with the generic status";
    EXPECT_EQ(last_text(), "Operation failed.");
    // With vm_flag set, the KS3 is refused as well. Resetting it keeps later tests unaffected.
    vm_flag = 1;
    EXPECT_EQ(run(ks3(), "RetrieveFwCliData", {p.c_str(), "help"}), 1u);
    vm_flag = 0;
    // None of the refused runs left an output file.
    EXPECT_FALSE(exists(p));
}

// ---- extended log retrieval ----

namespace {

// The fixture gives the KS3 extended log a 100000-byte string table, a RAM snapshot of 2000
// entries and a flash copy of 2500, each entry 64 bytes. It changes into kDir and writes "mine" to
// kWork there. TearDown then shows the retrieval neither overwrote that file nor needed it.
class ArmLog : public Logs {
protected:
    void SetUp() override
    {
        Logs::SetUp();
        adapter::ExtLogSetup &e = setup(Gen::KS3).extlog;
        e.strings = bytes(100000, 11);
        e.ram = bytes(2000 * 64, 13);
        e.flash = bytes(2500 * 64, 17);
        // A file of that name in the working folder stays as it is, and no
        // other is made there.
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        // Everything the run writes by a relative name lands in kDir.
        ASSERT_EQ(chdir(kDir), 0);
        FILE *fp = fopen(kWork, "wb");
        ASSERT_NE(fp, nullptr);
        fputs("mine", fp);
        fclose(fp);
    }
    void TearDown() override
    {
        // This checks that kWork still holds "mine" before removing it.
        std::vector<uint8_t> mine = dumptest::readAll(kWork);
        EXPECT_EQ(std::string(mine.begin(), mine.end()), "mine");
        unlink(kWork);
        // The old working folder is restored before the base teardown, which may use relative
        // paths.
        EXPECT_EQ(chdir(cwd_), 0);
        Logs::TearDown();
    }
    char cwd_[4096] = "";
    // This returns the second word of each sub 1, op 128 request whose first word is source. The
    // tests use source 0 for RAM and DDR and source 1 for flash.
    std::vector<uint32_t> indexes(uint32_t source)
    {
        std::vector<uint32_t> v;
        for (const std::vector<u8> &r : requests(1, 128))
            if (dumptest::le32(&r[0]) == source)
                v.push_back(dumptest::le32(&r[4]));
        return v;
    }
    // The expected file is the whole string table followed by the first count entries of 64 bytes
    // each.
    std::vector<uint8_t> expected(const std::vector<uint8_t> &entries, size_t count)
    {
        std::vector<uint8_t> v = setup(Gen::KS3).extlog.strings;
        v.insert(v.end(), entries.begin(), entries.begin() + (long)(count * 64));
        return v;
    }
    static constexpr const char *kWork = "arm_string_table.bin";
};

}  // namespace

TEST_F(ArmLog, SnapshotOfRamOrDdr)
{
    // RAM and DDR give identical requests and output, so the mode text does not reach the
    // configure request.
    for (const char *mode : {"RAM", "DDR"}) {
        SCOPED_TRACE(mode);
        std::string p = path("arm.bin");
        host_->clearLog();
        ASSERT_EQ(run(xd(), "RetrieveARMLog", {p.c_str(), mode}), 0u) << last_text();
        EXPECT_EQ(dumptest::readAll(p), expected(setup(Gen::KS3).extlog.ram, 2000));
        // Each reply carries 998 entries, so the starts are 0, 998 and 1996, and the third reply
        // carries the last 4.
        EXPECT_EQ(indexes(0), (std::vector<uint32_t>{0, 998, 1996}));
        EXPECT_EQ(requests(1, 127).size(), 1u);
        EXPECT_EQ(requests(1, 127)[0], std::vector<u8>(4, 0)) << "the configure request carries no mode";
        std::vector<std::pair<uint32_t, uint32_t>> table;
        for (const std::vector<u8> &r : requests(1, 130))
            table.push_back({dumptest::le32(&r[0]), dumptest::le32(&r[4])});
        using Reads = std::vector<std::pair<uint32_t, uint32_t>>;
        // Two requests cover the 100000-byte table, since 2 × 62992 = 125984.
        EXPECT_EQ(table, (Reads{{0, 62992}, {62992, 62992}}));
    }
}

// The flash copy is read until a reply is empty. After 1996 + 504 = 2500 entries, the request at
// index 2500 gets nothing.
TEST_F(ArmLog, FlashCopyUntilAnEmptyReply)
{
    std::string p = path("arm-flash.bin");
    host_->clearLog();
    ASSERT_EQ(run(xd(), "RetrieveARMLog", {p.c_str(), "flash"}), 0u) << last_text();
    EXPECT_EQ(dumptest::readAll(p), expected(setup(Gen::KS3).extlog.flash, 2500));
    EXPECT_EQ(indexes(1), (std::vector<uint32_t>{0, 998, 1996, 2500}));

    // With a one-entry flash copy the run fails with 205, and the file keeps only the string
    // table. The upper-case "FLASH" is accepted as well.
    setup(Gen::KS3).extlog.flash = bytes(64, 1);
    EXPECT_EQ(run(xd(), "RetrieveARMLog", {p.c_str(), "FLASH"}), 1u);
    EXPECT_EQ(last_code(), 205u);
    EXPECT_EQ(dumptest::readAll(p), setup(Gen::KS3).extlog.strings) << "the table only";
}

// The adapter reports a total of 3 but delivers 5 entries, and all 5 reach the file.
TEST_F(ArmLog, AReplyOfMoreThanRemainIsWrittenWhole)
{
    adapter::ExtLogSetup &e = setup(Gen::KS3).extlog;
    e.ram = bytes(5 * 64, 3);
    e.reported_total = 3;
    std::string p = path("arm-more.bin");
    ASSERT_EQ(run(xd(), "RetrieveARMLog", {p.c_str(), "RAM"}), 0u);
    EXPECT_EQ(dumptest::readAll(p), expected(e.ram, 5));
}

// Each case either puts a fault on sub 1 with the listed op or reshapes the setup. It must return
// 1 with its own status. Flash and snapshot report a missing string table with different codes,
// 257 and 207.
TEST_F(ArmLog, Failures)
{
    std::string p = path("arm-fail.bin");
    adapter::Engine &f = fw(Gen::KS3);
    struct Case {
        const char *what;
        const char *mode;
        uint8_t op;                         // the command that fails (0: none)
        std::function<void(adapter::ExtLogSetup &)> shape;
        u32 status;
    } cases[] = {
        {"configure fails", "RAM", 127, nullptr, 204},
        {"nothing in the snapshot", "RAM", 0, [](adapter::ExtLogSetup &e) { e.ram.clear(); }, 205},
        {"retrieve fails", "RAM", 128, nullptr, 206},
        {"retrieve fails on flash", "FLASH", 128, nullptr, 206},
        {"no string table on flash", "FLASH", 130, nullptr, 257},
        {"no string table for a snapshot", "RAM", 130, nullptr, 207},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The setup is saved so a case's changes can be undone before the next case.
        adapter::ExtLogSetup saved = setup(Gen::KS3).extlog;
        if (c.op != 0)
            f.setFault(1, c.op, {.status = 3});
        if (c.shape)
            c.shape(setup(Gen::KS3).extlog);
        EXPECT_EQ(run(xd(), "RetrieveARMLog", {p.c_str(), c.mode}), 1u);
        EXPECT_EQ(last_code(), c.status);
        f.clearFaults();
        setup(Gen::KS3).extlog = saved;
    }
    // Counts and lengths beyond their reply are no answer.
    host_->setReplyRewrite([](uint8_t *r, size_t n) {
        // Filling the word at 16 of each op 128 reply with 0x7F gives a count beyond the reply,
        // which fails with 206. The op 130 rule then does the same for the string table in flash
        // mode, giving 257.
        if (n >= 20 && r[0] == 128 && r[1] == 1)
            memset(r + 16, 0x7F, 4);
    });
    EXPECT_EQ(run(xd(), "RetrieveARMLog", {p.c_str(), "RAM"}), 1u);
    EXPECT_EQ(last_code(), 206u);
    host_->setReplyRewrite([](uint8_t *r, size_t n) {
        if (n >= 20 && r[0] == 130 && r[1] == 1)
            memset(r + 16, 0x7F, 4);
    });
    EXPECT_EQ(run(xd(), "RetrieveARMLog", {p.c_str(), "FLASH"}), 1u);
    EXPECT_EQ(last_code(), 257u);
    host_->setReplyRewrite({});
}

// The snapshot's entry total is held to the bound of the flash copy (2^20
// entries): a larger claim fails the retrieval before any entry is asked.
TEST_F(ArmLog, SnapshotTotalIsBoundedLikeTheFlashCopy)
{
    adapter::ExtLogSetup &e = setup(Gen::KS3).extlog;
    e.ram = bytes(5 * 64, 3);
    std::string p = path("arm-total.bin");
    struct Case {
        int64_t total;
        u32 rc, status;
    } cases[] = {{1 << 20, 0, 0}, {(1 << 20) + 1, 1, 206}, {0xFFFFFFFFll, 1, 206}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        e.reported_total = c.total;
        host_->clearLog();
        orsa_reset_last_status();
        EXPECT_EQ(run(xd(), "RetrieveARMLog", {p.c_str(), "RAM"}), c.rc);
        EXPECT_EQ(last_code(), c.status);
        if (c.rc == 0) {
            EXPECT_EQ(dumptest::readAll(p), expected(e.ram, 5));
        } else {
            // A refused total sends no op 128 request and leaves no file.
            EXPECT_TRUE(indexes(0).empty()) << "no entry asked";
            EXPECT_FALSE(exists(p));
        }
    }
}

// read_extfat_string_table fills t with a buffer the caller frees with orsa_dfree.
TEST_F(ArmLog, StringTableInMemory)
{
    OrsaStringTable t;
    ASSERT_EQ(read_extfat_string_table(ks3(), &t), 0u);
    EXPECT_EQ(std::vector<uint8_t>(t.data, t.data + t.size), setup(Gen::KS3).extlog.strings);
    orsa_dfree(t.data);
    // One byte a reply is still read whole.
    setup(Gen::KS3).extlog.strings_per_reply = 1;
    setup(Gen::KS3).extlog.strings = bytes(300, 4);
    ASSERT_EQ(read_extfat_string_table(ks3(), &t), 0u);
    EXPECT_EQ(std::vector<uint8_t>(t.data, t.data + t.size), setup(Gen::KS3).extlog.strings);
    orsa_dfree(t.data);
}

// ---- extended log configuration ----

namespace {

// The fixture builds an image of modules A, B and C, pads it with 16 zero bytes, then appends
// module D. The tree's module groups are removed and enumerated again from that image.
class ExtConfig : public Logs {
protected:
    void SetUp() override
    {
        Logs::SetUp();
        // Module A: UART and RAM; B: NVRAM and TFTP; C: no modes (56 bytes);
        // D: UART only.
        image_ = extfat_image(3, 4,
                              {{"A", 0x10, 2, {{0, 0x1, 5, 0x3}, {1, 0x2, 5, 0x3}}},
                               {"B", 0x11, 2, {{2, 0x1, 5, 0x1}, {3, 0x1, 5, 0x1}}},
                               {"C", 0x12, 0, {}}},
                              8, 2);
        image_.resize(image_.size() + 16, 0);
        std::vector<uint8_t> d = extfat_image(3, 1, {{"D", 0x13, 1, {{0, 0x3, 5, 0x7}}}}, 8, 2);
        // D's image is built alone, and its first 20 bytes are skipped so only the module record
        // is appended.
        image_.insert(image_.end(), d.begin() + 20, d.end());
        adapter::setExtFatImage(fw(Gen::KS3), image_);
        HmNode *data = xd();
        // Removing every ExtFATModule node means the count below comes from this enumeration
        // alone.
        while (HmNode *m = get_first_instance(data, "ExtFATModule"))
            ASSERT_EQ(delete_node(m), 0u);
        ORSA_extfat_modules(ks3());
        ASSERT_EQ(instances(data, "ExtFATModule"), 3) << "enumeration stops after a module without modes";
    }
    // The trace levels of the image the adapter holds, mode by mode.
    std::vector<uint32_t> levels()
    {
        std::vector<uint8_t> img = adapter::extFatImage(fw(Gen::KS3));
        std::vector<uint32_t> v;
        // Modules start at 20. A module's first and second mode records sit at 40 and 56 within
        // it, and the level is the word 4 bytes into a record. A and B each take 72 bytes and C
        // takes 56. D's UART record therefore sits at 20 + 72 + 72 + 56 + 40 = 260, with its level
        // at 264.
        for (uint32_t at : {20u + 40, 20u + 56, 20u + 72 + 40, 20u + 72 + 56, 20u + 72 + 72 + 56 + 40})
            v.push_back(dumptest::le32(&img[at + 4]));
        return v;
    }
    std::vector<uint8_t> image_;
};

}  // namespace

// Enable takes a level followed by the UART and RAM choices; Disable takes only the UART and RAM
// choices. Disable writes level 255. Every case sends one set, even "UART no, RAM not given",
// which changes no level.
TEST_F(ExtConfig, ModesChosenByTheirParameters)
{
    struct Case {
        const char *what;
        const char *action;
        std::vector<const char *> params;
        std::vector<uint32_t> levels;  // A.UART A.RAM B.NVRAM B.TFTP D.UART
    } cases[] = {
        // D has no group in the tree (enumeration stopped at C): it never changes.
        {"UART only", "EnableLoggingOnAllModules", {"4", "Yes", "No"}, {4, 5, 5, 5, 5}},
        {"RAM only", "EnableLoggingOnAllModules", {"16", "No", "Yes"}, {5, 16, 5, 5, 5}},
        {"both yes", "EnableLoggingOnAllModules", {"32", "Yes", "Yes"}, {32, 32, 32, 32, 5}},
        {"none given", "EnableLoggingOnAllModules", {"8", nullptr, nullptr}, {8, 8, 8, 8, 5}},
        {"UART no, RAM not given", "EnableLoggingOnAllModules", {"8", "No", nullptr}, {5, 5, 5, 5, 5}},
        {"disable UART", "DisableLoggingOnAllModules", {"Yes", nullptr}, {255, 5, 5, 5, 5}},
        {"disable all", "DisableLoggingOnAllModules", {nullptr, nullptr}, {255, 255, 255, 255, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The image is reloaded before each case, so every level starts at 5.
        adapter::setExtFatImage(fw(Gen::KS3), image_);
        unsigned sets = fw(Gen::KS3).commandsSeen(1, 126);
        ASSERT_EQ(run(xd(), c.action, c.params), 0u) << last_text();
        EXPECT_EQ(fw(Gen::KS3).commandsSeen(1, 126), sets + 1);
        EXPECT_EQ(levels(), c.levels);
        const std::vector<uint8_t> *get = fw(Gen::KS3).lastRequest(1, 125);
        ASSERT_NE(get, nullptr);
        // The word at 16 of the get request is the selector.
        EXPECT_EQ(dumptest::le32(get->data() + 16), 1u) << "read-modify-write asks with selector 1";
    }
    // Both "No": nothing is sent.
    unsigned gets = fw(Gen::KS3).commandsSeen(1, 125), sets = fw(Gen::KS3).commandsSeen(1, 126);
    // Only Disable with both choices "No" sends neither a get nor a set.
    EXPECT_EQ(run(xd(), "DisableLoggingOnAllModules", {"No", "No"}), 0u);
    EXPECT_EQ(fw(Gen::KS3).commandsSeen(1, 125), gets);
    EXPECT_EQ(fw(Gen::KS3).commandsSeen(1, 126), sets);
}

// A failed set gives 211 for Enable, 212 for Disable and 203 for the default action. A failed get
// gives 201 for the default action, while Enable still reports 211.
TEST_F(ExtConfig, FailedCommandsNameTheAction)
{
    fw(Gen::KS3).setFault(1, 126, {.status = 3});
    EXPECT_EQ(run(xd(), "EnableLoggingOnAllModules", {"4", nullptr, nullptr}), 1u);
    EXPECT_EQ(last_code(), 211u);
    EXPECT_EQ(run(xd(), "DisableLoggingOnAllModules", {nullptr, nullptr}), 1u);
    EXPECT_EQ(last_code(), 212u);
    EXPECT_EQ(run(xd(), "SetDefaultLoggingConfiguration", {}), 1u);
    EXPECT_EQ(last_code(), 203u);
    // The fault on 126 stays in place alongside the new one.
    fw(Gen::KS3).setFault(1, 125, {.status = 3});
    EXPECT_EQ(run(xd(), "SetDefaultLoggingConfiguration", {}), 1u);
    EXPECT_EQ(last_code(), 201u);
    EXPECT_EQ(run(xd(), "EnableLoggingOnAllModules", {"4", nullptr, nullptr}), 1u);
    EXPECT_EQ(last_code(), 211u);
}

TEST_F(ExtConfig, DefaultConfigurationIsSetAndMirrored)
{
    std::vector<uint8_t> defaults = image_;
    defaults[20 + 40 + 4] = 1;          // A.UART level 1
    defaults[20 + 40 + 2] = 0x2;        // A.UART port mask
    defaults[20 + 40 + 8] = 0xAB;       // A.UART function mask
    // Byte 15 is the top byte of the 8-byte mask starting at byte 8. With 0xAB at byte 8, the mask
    // reads 80000000000000ab.
    defaults[20 + 40 + 15] = 0x80;
    adapter::setExtFatImage(fw(Gen::KS3), defaults);
    ASSERT_EQ(run(xd(), "SetDefaultLoggingConfiguration", {}), 0u) << last_text();
    const std::vector<uint8_t> *get = fw(Gen::KS3).lastRequest(1, 125);
    EXPECT_EQ(dumptest::le32(get->data() + 16), 0u) << "the defaults are asked with selector 0";
    const std::vector<uint8_t> *set = fw(Gen::KS3).lastRequest(1, 126);
    ASSERT_NE(set, nullptr);
    std::vector<uint8_t> padded = defaults;
    // The set carries the full capability size, zero-padded. It is compared from byte 16 of the
    // request onward.
    padded.resize(ORSA_EXTFAT_CAPS_SIZE, 0);
    EXPECT_TRUE(std::equal(padded.begin(), padded.end(), set->begin() + 16)) << "written back unchanged";
    HmNode *mode = group(xd(), "ExtFATModule0/ExtFATMode0");
    EXPECT_EQ(cached(mode, "TraceLevel"), "1");
    EXPECT_EQ(cached(mode, "PortMask"), "2");
    EXPECT_EQ(cached(mode, "PCIFunctionMask"), "80000000000000ab");
    EXPECT_EQ(cached(mode, "Mode"), "UART");
    EXPECT_EQ(cached(group(xd(), "ExtFATModule1/ExtFATMode1"), "Mode"), "TFTP");
    EXPECT_EQ(cached(xd(), "MaxLogEntries"), "512");
    EXPECT_EQ(cached(xd(), "LoggingType"), "asynchronous");
    EXPECT_EQ(cached(xd(), "SupportedModes"), "UART,RAM");
    EXPECT_EQ(cached(group(xd(), "ExtFATModule2"), "ModuleString"), "C");
}

// The check of a mask written to one mode is the library's own (bounded at
// 16 digits, always against MaxLogging*): see the differences file.
TEST_F(ExtConfig, FunctionMaskOfSixteenDigitsIsParsed)
{
    // Sixteen hex digits after 0x are accepted. The 64-bit mask goes out as a low word of 1 at
    // record offset 8 and a high word of 0 at 12.
    HmNode *mode = group(xd(), "ExtFATModule0/ExtFATMode0");
    EXPECT_EQ(set(mode, "PCIFunctionMask", "0x0000000000000001"), 0u) << last_text();
    const std::vector<uint8_t> *sent = fw(Gen::KS3).lastRequest(1, 126);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(dumptest::le32(sent->data() + 16 + 20 + 40 + 8), 1u);
    EXPECT_EQ(dumptest::le32(sent->data() + 16 + 20 + 40 + 12), 0u);
    EXPECT_NE(set(mode, "PCIFunctionMask", "0x000000000000100"), 0u) << "17 characters are bound-checked too";
    EXPECT_EQ(last_code(), 6u);
}

// A port mask is held to the 16 bits its record has before the check
// against MaxLoggingPorts: with more than 16 ports a wider mask is refused,
// not cut to its low 16 bits. The tree lets no PortMask text of more than
// 4 characters through, so only the handler's own callers can pass one.
TEST_F(ExtConfig, PortMaskWiderThanItsFieldIsRefused)
{
    // Byte 10 of the image and the tree property are both set to 20 ports.
    std::vector<uint8_t> wide = image_;
    wide[10] = 20;   // MaxLoggingPorts
    adapter::setExtFatImage(fw(Gen::KS3), wide);
    ASSERT_EQ(set_prop_val(xd(), "MaxLoggingPorts", "%d", 20), 0u);
    HmNode *mode = group(xd(), "ExtFATModule0/ExtFATMode0");
    // The tree refuses "0x10001" on length before the handler sees it.
    EXPECT_NE(set(mode, "PortMask", "0x10001"), 0u) << "the tree's own length bound";
    // Called directly, the handler accepts 0xffff and writes 0xFF into bytes 2 and 3 of A's UART
    // record.
    EXPECT_EQ(set_extfat_data(xd(), mode, "PortMask", "0xffff"), 0u) << last_text();
    const std::vector<uint8_t> *sent = fw(Gen::KS3).lastRequest(1, 126);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->at(16 + 20 + 40 + 2), 0xFF);
    EXPECT_EQ(sent->at(16 + 20 + 40 + 3), 0xFF);
    // Both masks exceed 16 bits and are refused with status 6 and the MaxLoggingPorts text, and no
    // set is sent.
    for (const char *mask : {"0x10001", "0xfffff"}) {
        SCOPED_TRACE(mask);
        unsigned sets = fw(Gen::KS3).commandsSeen(1, 126);
        orsa_reset_last_status();
        EXPECT_NE(set_extfat_data(xd(), mode, "PortMask", mask), 0u);
        EXPECT_EQ(last_code(), 6u);
        EXPECT_EQ(last_text(), "Invalid value. Please check MaxLoggingPorts property for valid PortMask.");
        EXPECT_EQ(fw(Gen::KS3).commandsSeen(1, 126), sets) << "nothing sent";
    }
}
