// The adapter's event log in the tree: read at start-up, refreshed and
// cleared on request, each entry's texts, and replies that claim more than
// they hold.
#include <stdio.h>

#include "alloc_sweep.h"
#include "diag_fixture.h"

namespace {

// Tests the EventLog group under a controller by loading events into an emulated adapter and
// reading back the EventLogEntry instances the library builds from them.
class EventLog : public DiagHost {
protected:
    // The five cached texts of one entry, all compared by operator== so that whole vectors can be
    // checked with EXPECT_EQ.
    struct Shown {
        std::string code, severity, description, sequence, timestamp;
        bool operator==(const Shown &o) const
        {
            return code == o.code && severity == o.severity && description == o.description &&
                   sequence == o.sequence && timestamp == o.timestamp;
        }
    };
    // Reads the entries in instance order from the controller's EventLog group, giving an empty
    // vector when the group has no EventLogEntry.
    static std::vector<Shown> entries(Card c)
    {
        std::vector<Shown> out;
        for (HmNode *e = get_first_instance(group(ks(c), "EventLog"), "EventLogEntry"); e != nullptr;
             e = hm_next_instance(e))
            out.push_back({cached(e, "ErrorCode"), cached(e, "Severity"), cached(e, "Description"),
                           cached(e, "SequenceNumber"), cached(e, "TimeStamp")});
        return out;
    }
    // Six events that reach each kind of text: a parameter in decimal, five parameters in hex, a
    // free text, a text that fills its field, an out-of-range severity and two parameters in
    // zero-padded hex.
    static void fill(adapter::Engine &e)
    {
        adapter::addEvent(e, {.code = 41, .timestamp = 100, .sequence = 1, .severity = 0, .params = {1}});
        adapter::addEvent(e, {.code = 7, .timestamp = 200, .sequence = 2, .severity = 2,
                              .params = {0x1e, 1, 0xabc, 2, 0x4d}});
        adapter::addEvent(e, {.code = 95, .timestamp = 300, .sequence = 3, .severity = 1, .text = "fan slow"});
        adapter::addEvent(e, {.code = 200, .timestamp = 400, .sequence = 4, .severity = 3,
                              .text = std::string(48, 'x')});
        // Severity 7 is outside the four known levels, and the test expects both this entry's
        // severity and its description to come back as the invalid texts.
        adapter::addEvent(e, {.code = 41, .timestamp = 500, .sequence = 5, .severity = 7, .params = {1}});
        adapter::addEvent(e, {.code = 66, .timestamp = 600, .sequence = 6, .severity = 0,
                              .params = {0xdeadbeef, 0x42}});
    }
};

TEST_F(EventLog, StartUpShowsEachEntryWithItsTexts)
{
    // Events go in before start-up, so the read made while the tree is built is the one that finds
    // them.
    boot([](chardev::EmulatedHost &h) { fill(h.engine(kKs3)); });
    std::vector<Shown> want = {
        {"41", "Informational", "Ethernet link is up on Port :1", "1", "100"},
        {"7", "Error", "Ioctl failed: page code:1e, subsystem:1, IRB:abc, status:2, addnl status:4d", "2", "200"},
        {"95", "Warning", "fan slow", "3", "300"},
        // A text that fills its 48 bytes ends there.
        {"200", "Fatal", std::string(48, 'x'), "4", "400"},
        {"41", "INVALID SEVERITY LEVEL!", "INVALID Description!!", "5", "500"},
        {"66", "Informational", "Tessguard: ESP inbound [deadbeef] | outbound [00000042]", "6", "600"},
    };
    EXPECT_EQ(entries(kKs3), want);
    // The read's request size is the reply buffer: 8 header bytes plus 64 bytes an entry, which
    // fits (65480 - 8) / 64 = 1023 entries.
    const std::vector<u8> *req = lastPayload(fw(kKs3), 2, 63);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->size(), 65480u);
    // The Pivard is never sent command 2/63, so its EventLog group stays without entries.
    EXPECT_TRUE(entries(kPivard).empty()) << "Pivard's log is not read";
    EXPECT_EQ(fw(kPivard).commandsSeen(2, 63), 0u);
}

TEST_F(EventLog, RefreshAndClear)
{
    HmNode *log = group(ks(kKs3), "EventLog");
    EXPECT_TRUE(entries(kKs3).empty());
    fill(fw(kKs3));
    ASSERT_EQ(run(log, "RefreshEventLog", {}).rc, 0u);
    EXPECT_EQ(entries(kKs3).size(), 6u);
    // Code 0 with no parameters shows the text held in ks_event_desc[0].
    adapter::addEvent(fw(kKs3), {.code = 0, .sequence = 7});
    ASSERT_EQ(run(log, "RefreshEventLog", {}).rc, 0u);
    // Seven rather than thirteen: a refresh replaces the shown entries instead of appending the
    // adapter's log to them.
    ASSERT_EQ(entries(kKs3).size(), 7u) << "made afresh, not added to";
    EXPECT_EQ(entries(kKs3).back().description, "Management firmware load successful");
    ASSERT_EQ(run(log, "ClearEventLog", {}).rc, 0u);
    EXPECT_TRUE(entries(kKs3).empty());
    // Clearing empties the adapter's own log as well as the tree.
    EXPECT_TRUE(adapter::libraryEventLog(fw(kKs3)).empty());

    struct Case {
        const char *what;
        Card card;
        const char *action;
        u32 status;
        const char *text;
    } cases[] = {
        {"Pivard refresh", kPivard, "RefreshEventLog", 259, "This operation is not supported on this controller."},
        {"Pivard clear", kPivard, "ClearEventLog", 259, "This operation is not supported on this controller."},
    };
    // Each Pivard action fails with rc 1, status 259 and that status's text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run(group(ks(c.card), "EventLog"), c.action, {});
        EXPECT_EQ(o.rc, 1u);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.text, c.text);
    }
    // One failure of command 2/62 (the clear) answers 113, and one failure of 2/63 (the read)
    // answers 112.
    fw(kVeskarn).setFault(2, 62, {.status = 1, .times = 1});
    Outcome o = run(group(ks(kVeskarn), "EventLog"), "ClearEventLog", {});
    EXPECT_NE(o.rc, 0u);
    EXPECT_EQ(o.status, 113u);
    fw(kVeskarn).setFault(2, 63, {.status = 3, .times = 1});
    o = run(group(ks(kVeskarn), "EventLog"), "RefreshEventLog", {});
    EXPECT_EQ(o.status, 112u);
    // With vm_flag set, a refresh answers 256; the flag goes back to 0 before the check so that
    // later runs do not see it.
    vm_flag = 1;
    o = run(log, "RefreshEventLog", {});
    vm_flag = 0;
    EXPECT_EQ(o.status, 256u);
}

// A failed read at start-up is logged; start-up goes on.
TEST_F(EventLog, StartUpGoesOnWithoutTheLog)
{
    boot([](chardev::EmulatedHost &h) {
        fill(h.engine(kKs3));
        // The armed fault fails only the start-up read, which leaves the log empty while the rest
        // of the diag group is still filled.
        h.engine(kKs3).setFault(2, 63, {.status = 3, .times = 1});
    });
    EXPECT_TRUE(entries(kKs3).empty());
    EXPECT_NE(diag(kKs3), nullptr);
    EXPECT_EQ(cached(diag(kKs3), "IsLoopbackSupported"), "True") << "the fillers after it ran";
}

// mend: the count of a reply that claims more entries than its 65480 bytes
// hold shows the entries it holds.
TEST_F(EventLog, CountIsBoundedByTheReply)
{
    fill(fw(kKs3));
    // On a 2/63 reply, the little-endian count at bytes 20-23 is rewritten to 0x1388 = 136 + 19 *
    // 256 = 5000 entries.
    host_->setReplyRewrite([](uint8_t *r, size_t n) {
        if (n >= 24 && r[0] == 63 && r[1] == 2) {
            r[20] = 0x88;   // 5000
            r[21] = 0x13;
            r[22] = 0;
            r[23] = 0;
        }
    });
    Outcome o = run(group(ks(kKs3), "EventLog"), "RefreshEventLog", {});
    // The rewrite is removed before any check, so that later replies keep the count the adapter
    // gave.
    host_->setReplyRewrite({});
    EXPECT_EQ(o.rc, 0u) << o.text;
    std::vector<Shown> shown = entries(kKs3);
    // 5000 is cut to the 1023 entries that fit. The first six are the filled events; the rest are
    // zero bytes, which show as code 0.
    ASSERT_EQ(shown.size(), (65480u - 8u) / 64u);
    EXPECT_EQ(shown[0].description, "Ethernet link is up on Port :1");
    EXPECT_EQ(shown.back().description, "Management firmware load successful") << "the reply's zeros";
}

TEST(EventTexts, NinetyFiveFormatsAndFourSeverities)
{
    const char *spot[][2] = {{"0", "Management firmware load successful"},
                             {"5", "Ioctl with page code:%x timed out, IRB:%x"},
                             {"43", "DHCP Renew request was NAK'd; But, continue to use current IP"},
                             {"61", "Tessguard: Diffie-Hellman group %u (%u bits)"},
                             {"94", "Tessguard: Could not start certificate request operation"}};
    for (auto &s : spot)
        EXPECT_STREQ(ks_event_desc[atoi(s[0])], s[1]);
    // Every one of the ORSA_EVENT_FORMATS descriptions must exist. Each '%' in it must be followed
    // by fewer than three digits and then x, d or u.
    for (u32 i = 0; i < ORSA_EVENT_FORMATS; ++i) {
        ASSERT_NE(ks_event_desc[i], nullptr) << i;
        // Every conversion takes one of the five u32 parameters.
        for (const char *p = strchr(ks_event_desc[i], '%'); p != nullptr; p = strchr(p + 1, '%'))
            EXPECT_TRUE(strspn(p + 1, "0123456789") < 3 && strchr("xdu", p[1 + strspn(p + 1, "0123456789")]) != nullptr)
                << i;
    }
    const char *sev[] = {"Informational", "Warning", "Error", "Fatal"};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_STREQ(event_severity_to_str(i), sev[i]);
    // Severity 4 is past the four names and gives nullptr.
    EXPECT_EQ(event_severity_to_str(4), nullptr);
}

// A refresh that runs out of memory at any allocation keeps the entries
// the tree showed, answers 16 and leaves no block behind; the refresh
// after it shows the adapter's log.
TEST_F(EventLog, RefreshOutOfMemoryKeepsTheEntries) {
  HmNode* log = group(ks(kKs3), "EventLog");
  fill(fw(kKs3));
  ASSERT_EQ(run(log, "RefreshEventLog", {}).rc, 0u);
  const std::string shown_five = subtreeText(log);
  adapter::addEvent(fw(kKs3), {.code = 0, .sequence = 7});
  // Adding the seventh event changes only the adapter, so this text is what every failed point
  // must leave the tree as.
  const std::string before = subtreeText(log);
  ASSERT_EQ(entries(kKs3).size(), 6u);
  // The five entries shown, the adapter holding six: a marked tree's
  // entries are shown again from the five.
  auto setup = [&] {
      // Brings the tree and the adapter back to the same start: six entries shown and seven held.
      // The stale mark is cleared first so the refresh can run on a settled tree.
      orsa_hierarchy_stale = 0;
      ASSERT_EQ(run(log, "ClearEventLog", {}).rc, 0u);
      fill(fw(kKs3));
      ASSERT_EQ(run(log, "RefreshEventLog", {}).rc, 0u);
      ASSERT_EQ(subtreeText(log), shown_five);
      adapter::addEvent(fw(kKs3), {.code = 0, .sequence = 7});
  };
  for (AllocFail mode : kAllocFailModes) {
      SCOPED_TRACE(allocFailName(mode));
      // An ASSERT inside setup returns only from the lambda, so a failure there is caught here.
      ASSERT_NO_FATAL_FAILURE(setup());
      Outcome o{};
      int marked = 0;
      // A failed point must answer ORSA_STATUS_NO_MEMORY in both rc and status and leave the text
      // unchanged. The sweep ends on the run in which no allocation failed, so o holds that run's
      // answer.
      int points = sweepRefreshOutOfMemory(
          mode, setup, [&] { o = run(log, "RefreshEventLog", {}); },
          [&](int k) {
              EXPECT_EQ(o.rc, (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
              EXPECT_EQ(o.status, (u32)ORSA_STATUS_NO_MEMORY) << "point " << k;
          },
          [&](int k) { EXPECT_EQ(subtreeText(log), before) << "point " << k; }, marked);
      EXPECT_GT(points, 20);
      EXPECT_EQ(o.rc, 0u);
      // The clean run that ends the sweep shows all seven of the adapter's entries.
      EXPECT_EQ(entries(kKs3).size(), 7u);
      printf("RefreshEventLog, %s: %d points, %d marked for a rebuild\n", allocFailName(mode), points, marked);
  }
  // The mark is cleared here so that a mark left by the sweep does not carry over into the tests
  // that follow.
  orsa_hierarchy_stale = 0;
}

}  // namespace
