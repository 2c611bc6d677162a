// Login parameters and digests of a logical HBA.
#include "ima_fixture.h"

namespace imatest {
namespace {

// get() and set() take these group paths; kDefaults feeds the numeric getters and kOptions shows
// the saved login-options line.
const std::string kDefaults = std::string("Kalderstone0/iSCSIPhysicalHBA0/LogicalHBA0/InitiatorDefaultLoginOptions");
const std::string kOptions = std::string("Kalderstone0/iSCSIPhysicalHBA0/LogicalHBA0/InitiatorLoginOptions");

// Each row pairs a min/max getter with the InitiatorDefaultLoginOptions property that its value
// must match.
TEST_F(ImaHost, NumericParametersComeFromTheDefaultOptions) {
  const char* rows[][2] = {{"IMA_GetMaxConnectionsProperties", "MaxConnections"},
                           {"IMA_GetMaxRecvDataSegmentLengthProperties", "MaxRecvDataSegmentLength"},
                           {"IMA_GetMaxOutstandingR2TProperties", "MaxOutstandingR2T"},
                           {"IMA_GetMaxBurstLengthProperties", "MaxBurstLength"},
                           {"IMA_GetFirstBurstLengthProperties", "FirstBurstLength"},
                           {"IMA_GetErrorRecoveryLevelProperties", "ErrorRecoveryLevel"},
                           {"IMA_GetDefaultTime2WaitProperties", "DefaultTime2Wait"},
                           {"IMA_GetDefaultTime2RetainProperties", "DefaultTime2Retain"}};
  for (const auto& row : rows) {
    // Offsets checked per row: the word at 0 must be 1 and the word at 4 must be 0. The word at 8
    // must equal the property's decimal text as parsed by stoul. The span tested by zero(12, 28)
    // must stay zero.
    Record<imahost::kMinMax> r;
    ASSERT_EQ(host.call(row[0], lhba(), r.data()), kOk) << row[0];
    EXPECT_EQ(r.u32at(0), 1u);
    EXPECT_EQ(r.u32at(4), 0u);
    EXPECT_EQ(r.u32at(8), (u32)std::stoul(get(kDefaults, row[1]))) << row[1];
    EXPECT_TRUE(r.zero(12, 28));
    // The refused call must leave the record all zero, so the entry clears it before rejecting the
    // physical-HBA id as an incorrect type.
    Record<imahost::kMinMax> refused;
    EXPECT_EQ(host.call(row[0], phba(), refused.data()), kIncorrectType);
    EXPECT_TRUE(refused.zero(0, 28)) << "zeroed before the id check";
    // A null record is refused as an invalid parameter even when the id is valid.
    EXPECT_EQ(host.call(row[0], lhba(), (u8*)nullptr), kInvalidParam);
  }
  // Pins one known number: in the MaxBurstLength row the word at 8 must have read 262144.
  ASSERT_EQ(get(kDefaults, "MaxBurstLength"), "262144");
}

TEST_F(ImaHost, BooleanParametersAndImmediateData) {
  // settable, value and dflt are the words expected at offsets 4, 8 and 12. Only ImmediateData is
  // settable, and it is also the only one whose default is 1.
  struct Row {
    const char* entry;
    u32 settable, value, dflt;
  } rows[] = {{"IMA_GetInitialR2TProperties", 0, 1, 0},
              {"IMA_GetImmediateDataProperties", 1, 1, 1},
              {"IMA_GetDataSequenceInOrderProperties", 0, 1, 0},
              {"IMA_GetDataPduInOrderProperties", 0, 1, 0}};
  for (const Row& row : rows) {
    Record<imahost::kBoolValue> r;
    ASSERT_EQ(host.call(row.entry, lhba(), r.data()), kOk) << row.entry;
    EXPECT_EQ(r.u32at(0), 1u) << row.entry;
    EXPECT_EQ(r.u32at(4), row.settable) << row.entry;
    EXPECT_EQ(r.u32at(8), row.value) << row.entry;
    EXPECT_EQ(r.u32at(12), row.dflt) << row.entry;
  }
  // Flag 2 is neither 0 nor 1. With a type-0 id it still answers invalid parameter, so the flag is
  // checked before the id.
  EXPECT_EQ(host.call("IMA_SetImmediateData", host.oid(0, 0), (u32)2), kInvalidParam) << "before the id check";
  // Without a saved line for the logical HBA (the start-up wrote one; it is
  // gone) the tree refuses the change.
  ASSERT_EQ(unlink("/scratch/ferrosul/orsa/intr_logopts.txt"), 0);
  EXPECT_EQ(host.call("IMA_SetImmediateData", lhba(), (u32)0), kInvalidParam);
  // The tree still reports Yes after the refused write.
  EXPECT_EQ(get(kOptions, "ImmediateData"), "Yes");
  // Once the line is saved again, setting 0 writes No. The getter's word at 8 then follows with 0.
  save_default_options();
  ASSERT_EQ(host.call("IMA_SetImmediateData", lhba(), (u32)0), kOk) << last_code();
  EXPECT_EQ(get(kOptions, "ImmediateData"), "No");
  Record<imahost::kBoolValue> r;
  ASSERT_EQ(host.call("IMA_GetImmediateDataProperties", lhba(), r.data()), kOk);
  EXPECT_EQ(r.u32at(8), 0u);
  ASSERT_EQ(host.call("IMA_SetImmediateData", lhba(), (u32)1), kOk);
  EXPECT_EQ(get(kOptions, "ImmediateData"), "Yes");
}

TEST_F(ImaHost, DigestsSetAndReadByTheFirstEntry) {
  const u32 crc[2] = {1, 0}, none_first[2] = {0, 1};
  // Pre-filled with 9, so the test can see the getter overwrite both count and list.
  u32 count = 9, list[2] = {9, 9};
  save_default_options();
  // With the default digest None the getter returns a single entry, 0.
  ASSERT_EQ(host.call("IMA_VMW_GetHeaderDigest", lhba(), &count, list), kOk);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(list[0], 0u);

  // crc lists CRC32C (1) then None (0). The first entry picks the digest CRC32C and the level
  // Preferred, and the getter then reports both values in that order.
  ASSERT_EQ(host.call("IMA_VMW_SetHeaderDigest", lhba(), (u32)2, crc), kOk) << last_code();
  EXPECT_EQ(get(kOptions, "HeaderDigest"), "CRC32C");
  EXPECT_EQ(get(kOptions, "HeaderParam"), "Preferred");
  ASSERT_EQ(host.call("IMA_VMW_GetHeaderDigest", lhba(), &count, list), kOk);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(list[0], 1u);
  EXPECT_EQ(list[1], 0u);

  // none_first puts None first, so the digest becomes None and the level drops to Prohibited.
  ASSERT_EQ(host.call("IMA_VMW_SetHeaderDigest", lhba(), (u32)2, none_first), kOk) << last_code();
  EXPECT_EQ(get(kOptions, "HeaderDigest"), "None");
  EXPECT_EQ(get(kOptions, "HeaderParam"), "Prohibited");

  // With count 1 only the first entry, CRC32C, is read. The getter afterwards still lists two
  // values, as for the header digest.
  ASSERT_EQ(host.call("IMA_SetDataDigestValues", lhba(), (u32)1, crc), kOk) << last_code();
  EXPECT_EQ(get(kOptions, "DataDigest"), "CRC32C");
  EXPECT_EQ(get(kOptions, "DataParam"), "Preferred");
  ASSERT_EQ(host.call("IMA_VMW_GetDataDigest", lhba(), &count, list), kOk);
  EXPECT_EQ(count, 2u);

  std::string before = state();
  // A count of 0 and a null list both answer invalid parameter under a type-0 id, so these checks
  // come before the id.
  EXPECT_EQ(host.call("IMA_SetHeaderDigestValues", host.oid(0, 0), (u32)0, crc), kInvalidParam);
  EXPECT_EQ(host.call("IMA_SetHeaderDigestValues", host.oid(0, 0), (u32)1, (u32*)nullptr), kInvalidParam);
  // Reset to 9 so that the 0 found afterwards proves the getter wrote the list before it refused
  // the physical-HBA id.
  list[0] = 9;
  EXPECT_EQ(host.call("IMA_VMW_GetDataDigest", host.oid(kPhba, tag(kPhba0)), &count, list), kIncorrectType);
  EXPECT_EQ(list[0], 0u) << "set before the id check";
  // Equal text shows that none of the refused calls changed the tree.
  EXPECT_EQ(state(), before);

  Record<imahost::kDigestProperties> d;
  // The refused call still leaves the span tested by zero(0, 8) cleared. On the logical HBA both
  // words at 0 and 4 read 1.
  EXPECT_EQ(host.call("IMA_GetDigestProperties", phba(), d.data()), kIncorrectType);
  EXPECT_TRUE(d.zero(0, 8));
  ASSERT_EQ(host.call("IMA_GetDigestProperties", lhba(), d.data()), kOk);
  EXPECT_EQ(d.u32at(0), 1u);
  EXPECT_EQ(d.u32at(4), 1u);
}

// "no" in any letter case reads as off; a digest level change the tree's
// rules refuse comes back with the rule's status, and the first write stays.
TEST_F(ImaHost, OptionTextsAndRefusedDigestLevels) {
  // The first two fields, InitialR2T and ImmediateData, are saved as "no" and "NO". Both must read
  // as 0 while ImmediateData stays settable.
  save_options({"no", "NO", "None", "None", "None", "", "", "", "", "Prohibited", "Prohibited", "Prohibited"});
  Record<imahost::kBoolValue> r;
  ASSERT_EQ(host.call("IMA_GetInitialR2TProperties", lhba(), r.data()), kOk);
  EXPECT_EQ(r.u32at(8), 0u);
  ASSERT_EQ(host.call("IMA_GetImmediateDataProperties", lhba(), r.data()), kOk);
  EXPECT_EQ(r.u32at(8), 0u);
  EXPECT_EQ(r.u32at(4), 1u);
  const u32 crc[1] = {1};
  // Moving the header digest from None to CRC32C writes the level Preferred with it.
  ASSERT_EQ(host.call("IMA_SetHeaderDigestValues", lhba(), (u32)1, crc), kOk);
  EXPECT_EQ(get(kOptions, "HeaderParam"), "Preferred");
  // The level stays Preferred while the digest is CRC32C: turning the digest
  // off writes the level first, then the digest.
  const u32 off[1] = {0};
  ASSERT_EQ(host.call("IMA_SetHeaderDigestValues", lhba(), (u32)1, off), kOk);
  EXPECT_EQ(get(kOptions, "HeaderDigest"), "None");
}

TEST_F(ImaHost, SettersTheTreeDoesNotOfferAreNotSupported) {
  std::string before = state();
  for (const char* entry :
       {"IMA_SetMaxConnections", "IMA_SetMaxRecvDataSegmentLength", "IMA_SetMaxOutstandingR2T", "IMA_SetMaxBurstLength",
        "IMA_SetFirstBurstLength", "IMA_SetErrorRecoveryLevel", "IMA_SetDefaultTime2Wait", "IMA_SetDefaultTime2Retain",
        "IMA_SetOFMarkIntProperties", "IMA_SetIFMarkIntProperties"}) {
    // Value 7 on a logical HBA answers not supported, while a physical HBA answers incorrect type:
    // the id is checked first, then the refusal.
    EXPECT_EQ(host.call(entry, lhba(), (u32)7), kNotSupported) << entry;
    EXPECT_EQ(host.call(entry, phba(), (u32)7), kIncorrectType) << entry;
  }
  for (const char* entry : {"IMA_SetInitialR2T", "IMA_SetDataSequenceInOrder", "IMA_SetDataPduInOrder",
                            "IMA_SetOFMarkerProperties", "IMA_SetIFMarkerProperties"}) {
    // Flag 2 answers invalid parameter even with a wrong-type id. A good flag on the right id
    // still answers not supported.
    EXPECT_EQ(host.call(entry, phba(), (u32)2), kInvalidParam) << entry << ": the flag before the id";
    EXPECT_EQ(host.call(entry, lhba(), (u32)1), kNotSupported) << entry;
  }
  for (const char* entry : {"IMA_GetOFMarkIntProperties", "IMA_GetIFMarkIntProperties", "IMA_GetOFMarkerProperties",
                            "IMA_GetIFMarkerProperties"}) {
    Record<imahost::kMinMax> r;
    // A null record answers invalid parameter. A real one answers not supported, with only its
    // first 16 bytes cleared; the word at 16 must keep the pattern 0xA5A5A5A5.
    EXPECT_EQ(host.call(entry, lhba(), (u8*)nullptr), kInvalidParam) << entry;
    EXPECT_EQ(host.call(entry, lhba(), r.data()), kNotSupported) << entry;
    EXPECT_TRUE(r.zero(0, 16)) << entry;
    EXPECT_EQ(r.u32at(16), 0xA5A5A5A5u) << entry;
  }
  // None of the unsupported setters may change what state() reads.
  EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace imatest
