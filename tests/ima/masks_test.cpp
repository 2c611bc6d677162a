// The allowed-type mask of every entry point that takes an object id: each
// type the mask does not hold is refused as an incorrect type, types 0 and
// 17 as invalid, and an allowed type whose tag names no such object as not
// found - before anything in the tree is touched.
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "ima_fixture.h"

namespace imatest {
namespace {

// Each shape names the argument list after the object id, as call() passes it. P is a buffer
// pointer and U a u32, so OUP is a count of 1 then a buffer. OIP is an IP address, OADDR and
// OSTATIC are a record plus an out id, and OLUNS is the report-LUNs list.
enum Shape { O, OP, OU, OUP, OPP, OUPP, OUPU, OUU, OUUP, OIP, OADDR, OSTATIC, OLUNS };

struct Entry {
  // The entry point's name, looked up through host.call by text.
  const char* name;
  // Bit n allows object type n. For example, 0x208 holds bits 3 and 9, kLhba and kTarget. 0x1A08
  // adds bits 11 and 12, kDisc and kStatic.
  u32 mask;
  // Selects how call() builds the arguments after the id.
  Shape shape;
};

// The table every entry point's check follows.
const Entry kEntries[] = {
    {"IMA_AddLhbaMutualAuthParms", 0x8, OUP},
    {"IMA_GetInUseInitiatorAuthMethods", 0x8, OPP},
    {"IMA_GetLhbaMutualAuthParmsList", 0x8, OUP},
    {"IMA_GetLhbaProperties", 0x8, OP},
    {"IMA_GetSupportedAuthMethods", 0x8, OUPP},
    {"IMA_RemoveLhbaMutualAuthParms", 0x8, OUP},
    {"IMA_SetInitiatorAuthMethods", 0x8, OUP},
    {"IMA_SetInitiatorAuthParms", 0x8, OUP},
    {"IMA_VMW_GetLhbaProperties", 0x8, OP},
    {"IMA_GetPhbaProperties", 0x10, OP},
    {"IMA_GetPhbaStatus", 0x10, OP},
    {"IMA_PhbaDownload", 0x10, OUP},
    {"IMA_VMW_GetArpRedirectProperties", 0x10, OP},
    {"IMA_VMW_GetDiscoveryStatus", 0x10, OP},
    {"IMA_VMW_GetLhbaOidList", 0x10, OP},
    {"IMA_VMW_GetMtuProperties", 0x10, OP},
    {"IMA_VMW_GetPhbaProperties", 0x10, OP},
    {"IMA_VMW_SetArpRedirect", 0x10, OU},
    {"IMA_VMW_SetMtu", 0x10, OU},
    {"IMA_VMW_SetNetworkPortalIpAddress", 0x10, OP},
    {"IMA_VMW_GetNodeProperties", 0x18, OP},
    {"IMA_VMW_Rediscover", 0x18, O},
    {"IMA_VMW_SetNodeAlias", 0x18, OP},
    {"IMA_GetNetworkPortalProperties", 0x20, OP},
    {"IMA_SetNetworkPortalIpAddress", 0x20, OP},
    {"IMA_VMW_GetNetworkPortalProperties", 0x30, OP},
    {"IMA_GetDiscoveryProperties", 0x38, OP},
    {"IMA_SetIsnsDiscovery", 0x38, OUUP},
    {"IMA_SetSlpDiscovery", 0x38, OU},
    {"IMA_SetStaticDiscovery", 0x38, OU},
    {"IMA_GetLnpProperties", 0x80, OP},
    {"IMA_GetNetworkPortalOidList", 0x80, OP},
    {"IMA_VMW_GetLnpProperties", 0x80, OP},
    {"IMA_GetTargetOidList", 0x88, OP},
    {"IMA_VMW_GetNetworkPortalOidList", 0x88, OP},
    {"IMA_VMW_GetTargetOidList", 0x88, OP},
    {"IMA_GetPnpOidList", 0x90, OP},
    {"IMA_GetIpProperties", 0x100, OP},
    {"IMA_GetPnpProperties", 0x100, OP},
    {"IMA_SetIpConfigMethod", 0x100, OU},
    {"IMA_VMW_GetPnpProperties", 0x100, OP},
    {"IMA_AddDiscoveryAddress", 0x108, OADDR},
    {"IMA_AddStaticDiscoveryTarget", 0x108, OSTATIC},
    {"IMA_GetDiscoveryAddressOidList", 0x108, OP},
    {"IMA_GetStaticDiscoveryTargetOidList", 0x108, OP},
    {"IMA_VMW_GetStaticDiscoveryTargetOidList", 0x108, OP},
    {"IMA_VMW_GetIpProperties", 0x110, OP},
    {"IMA_GetNetworkPortStatus", 0x180, OP},
    {"IMA_SetDefaultGateway", 0x190, OIP},
    {"IMA_SetSubnetMask", 0x190, OIP},
    {"IMA_VMW_GetLnpOidList", 0x190, OP},
    {"IMA_VMW_SetDefaultGateway", 0x190, OIP},
    {"IMA_VMW_SetSubnetMask", 0x190, OIP},
    {"IMA_GetTargetProperties", 0x200, OP},
    {"IMA_GetIFMarkIntProperties", 0x208, OP},
    {"IMA_GetIFMarkerProperties", 0x208, OP},
    {"IMA_GetLuOidList", 0x208, OP},
    {"IMA_GetOFMarkIntProperties", 0x208, OP},
    {"IMA_GetOFMarkerProperties", 0x208, OP},
    {"IMA_GetSessionOidList", 0x208, OP},
    {"IMA_SetDataDigestValues", 0x208, OUP},
    {"IMA_SetDataPduInOrder", 0x208, OU},
    {"IMA_SetDataSequenceInOrder", 0x208, OU},
    {"IMA_SetDefaultTime2Retain", 0x208, OU},
    {"IMA_SetDefaultTime2Wait", 0x208, OU},
    {"IMA_SetErrorRecoveryLevel", 0x208, OU},
    {"IMA_SetFirstBurstLength", 0x208, OU},
    {"IMA_SetHeaderDigestValues", 0x208, OUP},
    {"IMA_SetIFMarkIntProperties", 0x208, OU},
    {"IMA_SetIFMarkerProperties", 0x208, OU},
    {"IMA_SetInitialR2T", 0x208, OU},
    {"IMA_SetMaxBurstLength", 0x208, OU},
    {"IMA_SetMaxConnections", 0x208, OU},
    {"IMA_SetMaxOutstandingR2T", 0x208, OU},
    {"IMA_SetMaxRecvDataSegmentLength", 0x208, OU},
    {"IMA_SetOFMarkIntProperties", 0x208, OU},
    {"IMA_SetOFMarkerProperties", 0x208, OU},
    {"IMA_GetLuProperties", 0x400, OP},
    {"IMA_LuReportLuns", 0x600, OLUNS},
    {"IMA_GetDiscoveryAddressProperties", 0x800, OP},
    {"IMA_RemoveDiscoveryAddress", 0x800, O},
    {"IMA_GetStaticDiscoveryTargetProperties", 0x1000, OP},
    {"IMA_RemoveStaticDiscoveryTarget", 0x1200, O},
    {"IMA_VMW_GetStaticDiscoveryTargetProperties", 0x1200, OP},
    {"IMA_GetAddressKeys", 0x1A00, OP},
    {"IMA_GetInitiatorLocalAuthParms", 0x1A00, OUPP},
    {"IMA_GetMutualLocalAuthParms", 0x1A00, OUP},
    {"IMA_SetInitiatorLocalAuthParms", 0x1A00, OUPU},
    {"IMA_SetMutualLocalAuth", 0x1A00, OUU},
    {"IMA_SetMutualLocalAuthParms", 0x1A00, OUPU},
    {"IMA_GetDataPduInOrderProperties", 0x1A08, OP},
    {"IMA_GetDataSequenceInOrderProperties", 0x1A08, OP},
    {"IMA_GetDefaultTime2RetainProperties", 0x1A08, OP},
    {"IMA_GetDefaultTime2WaitProperties", 0x1A08, OP},
    {"IMA_GetDigestProperties", 0x1A08, OP},
    {"IMA_GetErrorRecoveryLevelProperties", 0x1A08, OP},
    {"IMA_GetFirstBurstLengthProperties", 0x1A08, OP},
    {"IMA_GetImmediateDataProperties", 0x1A08, OP},
    {"IMA_GetInitialR2TProperties", 0x1A08, OP},
    {"IMA_GetInitiatorAuthParms", 0x1A08, OUP},
    {"IMA_GetMaxBurstLengthProperties", 0x1A08, OP},
    {"IMA_GetMaxConnectionsProperties", 0x1A08, OP},
    {"IMA_GetMaxOutstandingR2TProperties", 0x1A08, OP},
    {"IMA_GetMaxRecvDataSegmentLengthProperties", 0x1A08, OP},
    {"IMA_SetImmediateData", 0x1A08, OU},
    {"IMA_VMW_GetDataDigest", 0x1A08, OPP},
    {"IMA_VMW_GetHeaderDigest", 0x1A08, OPP},
    {"IMA_VMW_GetInUseInitiatorLocalAuthMethods", 0x1A08, OPP},
    {"IMA_VMW_GetMutualAuthParms", 0x1A08, OUP},
    {"IMA_VMW_GetSupportedAuthMethods", 0x1A08, OUPP},
    {"IMA_VMW_SetDataDigest", 0x1A08, OUP},
    {"IMA_VMW_SetHeaderDigest", 0x1A08, OUP},
    {"IMA_VMW_SetInitiatorAuthMethods", 0x1A08, OUP},
    {"IMA_VMW_SetInitiatorAuthParms", 0x1A08, OUP},
    {"IMA_VMW_SetMutualAuthParms", 0x1A08, OUP},
    {"IMA_GetConnectionProperties", 0x2000, OP},
    {"IMA_VMW_GetConnectionStatus", 0x2000, OP},
    {"IMA_GetConnectionOidList", 0x4000, OP},
    {"IMA_GetSessionProperties", 0x4000, OP},
    {"IMA_VMW_AddSession", 0x4208, O},
    {"IMA_VMW_RemoveSession", 0x4208, O},
};

// Both buffers serve as out pointers; alignas(8) keeps them 8-byte aligned for the records written
// into them.
class Masks : public ImaHost {
 protected:
  alignas(8) u8 buf[16384] = {};
  alignas(8) u8 buf2[16384] = {};

  // The arguments per shape are fixed, so between calls of one entry only the id changes, and the
  // expected status is read from the id alone.
  u32 call(const Entry& e, const Oid& oid) {
    // Both buffers are cleared on every call, so one entry's output cannot carry into the next.
    memset(buf, 0, sizeof buf);
    memset(buf2, 0, sizeof buf2);
    const char* n = e.name;
    switch (e.shape) {
      case O: return host.call(n, oid);
      case OP: return host.call(n, oid, buf);
      case OU: return host.call(n, oid, (u32)0);
      case OUP: return host.call(n, oid, (u32)1, buf);
      case OPP: return host.call(n, oid, buf, buf2);
      case OUPP: return host.call(n, oid, (u32)1, buf, buf2);
      case OUPU: return host.call(n, oid, (u32)1, buf, (u32)1);
      case OUU: return host.call(n, oid, (u32)1, (u32)1);
      case OUUP: return host.call(n, oid, (u32)0, (u32)0, buf);
      // An IPv4 address value with the bytes 10.0.0.1.
      case OIP: return host.call(n, oid, imahost::IpAddress{1, {10, 0, 0, 1}});
      // Default-constructed records; buf receives the out id.
      case OADDR: return host.call(n, oid, imahost::TargetAddress{}, (Oid*)buf);
      case OSTATIC: return host.call(n, oid, imahost::StaticTarget{}, (Oid*)buf);
      case OLUNS: {
        // A nonzero length and sense length. A length of 0 is refused as an invalid parameter
        // before the id.
        u32 length = 64, sense_length = 32;
        return host.call(n, oid, (u32)0, (u8)0, buf, &length, buf2, &sense_length);
      }
    }
    // Each Shape value returns inside the switch, so this line is reached by no entry in kEntries;
    // its 0 equals kOk and would not match any status the test expects.
    return 0;
  }
};

TEST_F(Masks, EveryEntryPointRefusesTheTypesItsMaskDoesNotHold) {
  {
    // A banner file is written for the run and removed at the end of the test.
    std::ofstream banner("/etc/banner");
    banner << "VMware ESXi 5.5.0\n";
  }
  // Compared at the end: refusing every type must leave the tree untouched.
  std::string before = state();
  for (const Entry& e : kEntries) {
    for (u32 type = 0; type <= 17; type++) {
      // Worked example with mask 0x8: type 3 is allowed, so tag 0 gives not found. Type 4 gives
      // incorrect type. Types 0 and 17 give invalid type whatever the mask.
      u32 want = type == 0 || type > 16 ? kInvalidType : (e.mask >> type & 1) ? kNotFound : kIncorrectType;
      // Tag 0 is ROOT: no object of any type.
      EXPECT_EQ(call(e, host.oid(type, 0)), want) << e.name << " type " << type;
    }
    // A right node of an allowed type, but another owner.
    for (u32 type = 0; type <= 16; type++) {
      // Only allowed types are tried, and only those with a node of the default host. Others, such
      // as targets or sessions, get no path and are skipped.
      if ((e.mask >> type & 1) == 0) continue;
      // kLnp shares the physical HBA's path, as lnp() does.
      const char* path = type == kLhba                   ? kLhba0
                         : type == kPhba || type == kLnp ? kPhba0
                         : type == kPortal               ? kTcpip0
                         : type == kPnp                  ? kNic0
                                                         : nullptr;
      if (path != nullptr) {
        // The node is right, but owner kOwner + 1 differs from the owner init() opened with, so it
        // must answer not found.
        EXPECT_EQ(call(e, host.oid(type, tag(path), kOwner + 1)), kNotFound) << e.name << " type " << type;
      }
    }
  }
  EXPECT_EQ(state(), before);
  unlink("/etc/banner");
}

// The discovery setters are refused once their checks pass, whatever the
// id; so is the LU pass-through (its valid-id road: the LU tests).
TEST_F(Masks, DiscoverySettersAnswerNotSupportedAfterTheirChecks) {
  struct Case {
    const char* name;
    u32 type;
    const char* path;
  } cases[] = {
      {"IMA_SetStaticDiscovery", kPortal, kTcpip0},
      {"IMA_SetSlpDiscovery", kLhba, kLhba0},
      {"IMA_SetIsnsDiscovery", kPhba, kPhba0},
  };
  std::string before = state();
  // Each case gives its setter an allowed type and a real node of the default host.
  for (const Case& c : cases) {
    // The entry is found by name so the same shape-based call() builds its arguments.
    const Entry* e = nullptr;
    for (const Entry& x : kEntries)
      if (strcmp(x.name, c.name) == 0) e = &x;
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(call(*e, host.oid(c.type, tag(c.path))), kNotSupported) << c.name;
  }
  // Nonzero values in place of the OUUP zeros still answer not supported on a logical HBA.
  EXPECT_EQ(host.call("IMA_SetIsnsDiscovery", lhba(), (u32)1, (u32)2, buf), kNotSupported);
  // Their own argument checks come first.
  EXPECT_EQ(host.call("IMA_SetIsnsDiscovery", host.oid(0, 0), (u32)1, (u32)3, buf), kInvalidParam);
  // Flag 2 is refused before the type-0 id is looked at.
  EXPECT_EQ(host.call("IMA_SetStaticDiscovery", host.oid(0, 0), (u32)2), kInvalidParam);
  // A null out id is refused even with a valid logical HBA.
  EXPECT_EQ(host.call("IMA_AddDiscoveryAddress", lhba(), imahost::TargetAddress{}, (Oid*)nullptr), kInvalidParam);
  u32 zero = 0, sense = 32;
  // A length of 0 is refused before the type-0 id.
  EXPECT_EQ(host.call("IMA_LuReportLuns", host.oid(0, 0), (u32)0, (u8)0, buf, &zero, buf2, &sense), kInvalidParam);
  EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace imatest

namespace imatest {
namespace {

// Which argument checks come before the id check: each entry point is
// called with one bad argument and an id of type 0. A check made first
// answers invalid parameter; one made after the id lets the id's invalid
// type answer.
TEST_F(Masks, ArgumentChecksComeBeforeOrAfterTheIdAsEachEntryPointSays) {
  {
    std::ofstream banner("/etc/banner");
    banner << "VMware ESXi 5.5.0\n";
  }
  // A real node's tag with type 0: any status decided by the id is invalid type, which tells it
  // apart from an argument check's invalid parameter.
  const Oid bad = host.oid(0, tag(kPhba0));
  void* null = nullptr;
  struct Case {
    const char* name;
    int how;  // 0 null out; 1 flag 2; 2 count 0; 3 method 5; 4 null second pointer
    // When true, the bad argument must be caught first (invalid parameter); when false, the id
    // answers first (invalid type).
    bool before;
  } cases[] = {
      {"IMA_GetPhbaProperties", 0, true},
      {"IMA_VMW_GetPhbaProperties", 0, true},
      {"IMA_GetPhbaStatus", 0, true},
      {"IMA_GetLhbaProperties", 0, true},
      {"IMA_VMW_GetLhbaProperties", 0, true},
      {"IMA_VMW_GetNodeProperties", 0, true},
      {"IMA_VMW_SetNodeName", 0, true},
      {"IMA_VMW_SetNodeAlias", 0, true},
      {"IMA_VMW_GetLhbaOidList", 0, true},
      {"IMA_GetPnpOidList", 0, true},
      {"IMA_GetNetworkPortalOidList", 0, true},
      {"IMA_VMW_GetNetworkPortalOidList", 0, true},
      {"IMA_VMW_GetLnpOidList", 0, true},
      {"IMA_GetNetworkPortalProperties", 0, true},
      {"IMA_VMW_GetNetworkPortalProperties", 0, true},
      {"IMA_GetLnpProperties", 0, true},
      {"IMA_VMW_GetLnpProperties", 0, true},
      {"IMA_GetPnpProperties", 0, true},
      {"IMA_VMW_GetPnpProperties", 0, true},
      {"IMA_GetIpProperties", 0, true},
      {"IMA_VMW_GetIpProperties", 0, true},
      {"IMA_GetNetworkPortStatus", 0, false},
      {"IMA_VMW_GetMtuProperties", 0, true},
      {"IMA_VMW_GetArpRedirectProperties", 0, true},
      {"IMA_SetNetworkPortalIpAddress", 0, true},
      {"IMA_VMW_SetNetworkPortalIpAddress", 0, true},
      {"IMA_SetIpConfigMethod", 1, false},
      {"IMA_GetMaxBurstLengthProperties", 0, true},
      {"IMA_GetDefaultTime2RetainProperties", 0, true},
      {"IMA_GetInitialR2TProperties", 0, true},
      {"IMA_GetDataPduInOrderProperties", 0, true},
      {"IMA_GetOFMarkerProperties", 0, true},
      {"IMA_GetIFMarkIntProperties", 0, true},
      {"IMA_GetDigestProperties", 0, true},
      {"IMA_SetImmediateData", 1, true},
      {"IMA_SetInitialR2T", 1, true},
      {"IMA_SetDataSequenceInOrder", 1, true},
      {"IMA_SetDataPduInOrder", 1, true},
      {"IMA_SetOFMarkerProperties", 1, true},
      {"IMA_SetIFMarkerProperties", 1, true},
      {"IMA_SetMaxBurstLength", 1, false},
      {"IMA_SetHeaderDigestValues", 2, true},
      {"IMA_SetDataDigestValues", 2, true},
      {"IMA_VMW_SetHeaderDigest", 2, true},
      {"IMA_VMW_SetDataDigest", 2, true},
      {"IMA_VMW_GetHeaderDigest", 4, true},
      {"IMA_VMW_GetDataDigest", 4, true},
      {"IMA_GetSupportedAuthMethods", 1, false},
      {"IMA_VMW_GetSupportedAuthMethods", 1, false},
      {"IMA_GetInUseInitiatorAuthMethods", 4, true},
      {"IMA_VMW_GetInUseInitiatorLocalAuthMethods", 4, true},
      {"IMA_SetInitiatorAuthMethods", 2, true},
      {"IMA_VMW_SetInitiatorAuthMethods", 2, true},
      {"IMA_SetInitiatorAuthParms", 3, true},
      {"IMA_VMW_SetInitiatorAuthParms", 3, true},
      {"IMA_AddLhbaMutualAuthParms", 3, true},
      {"IMA_VMW_SetMutualAuthParms", 3, true},
      {"IMA_RemoveLhbaMutualAuthParms", 3, true},
      {"IMA_GetInitiatorAuthParms", 3, true},
      {"IMA_VMW_GetMutualAuthParms", 3, true},
      {"IMA_GetMutualLocalAuthParms", 3, true},
      {"IMA_GetLhbaMutualAuthParmsList", 3, true},
      {"IMA_GetDiscoveryAddressOidList", 0, true},
      {"IMA_GetDiscoveryAddressProperties", 0, true},
      {"IMA_GetDiscoveryProperties", 0, true},
      {"IMA_VMW_GetDiscoveryStatus", 0, true},
      {"IMA_SetStaticDiscovery", 1, true},
      {"IMA_SetSlpDiscovery", 1, true},
      {"IMA_GetTargetOidList", 0, true},
      {"IMA_VMW_GetTargetOidList", 0, true},
      {"IMA_GetTargetProperties", 0, true},
      {"IMA_GetStaticDiscoveryTargetOidList", 0, true},
      {"IMA_VMW_GetStaticDiscoveryTargetOidList", 0, true},
      {"IMA_GetStaticDiscoveryTargetProperties", 0, true},
      {"IMA_VMW_GetStaticDiscoveryTargetProperties", 0, true},
      {"IMA_GetAddressKeys", 0, true},
      {"IMA_GetSessionOidList", 0, true},
      {"IMA_GetSessionProperties", 0, true},
      {"IMA_GetConnectionOidList", 0, true},
      {"IMA_GetConnectionProperties", 0, true},
      {"IMA_VMW_GetConnectionStatus", 0, true},
      {"IMA_GetLuOidList", 0, true},
      {"IMA_GetLuProperties", 0, true},
  };
  std::string before = state();
  // Count handed to the entries named Supported, whose flag is followed by a count pointer and a
  // buffer.
  u32 count = 2;
  for (const Case& c : cases) {
    u32 got = 0;
    memset(buf, 0, sizeof buf);
    switch (c.how) {
      case 0: got = host.call(c.name, bad, null); break;
      case 1:
        // Entries with "Supported" in the name take a count pointer and buffer after the flag; the
        // rest take the flag alone.
        got = strstr(c.name, "Supported") != nullptr ? host.call(c.name, bad, (u32)2, &count, buf)
                                                     : host.call(c.name, bad, (u32)2);
        break;
      case 2: got = host.call(c.name, bad, (u32)0, buf); break;
      case 3: got = host.call(c.name, bad, (u32)5, buf); break;
      case 4: got = host.call(c.name, bad, &count, null); break;
    }
    EXPECT_EQ(got, c.before ? kInvalidParam : kInvalidType) << c.name;
  }
  // The local-authentication entry points: the method is checked first.
  u32 method = 0;
  // Method 5 is refused before the id in every local-authentication entry point, setters and
  // getter alike.
  EXPECT_EQ(host.call("IMA_SetInitiatorLocalAuthParms", bad, (u32)5, buf, (u32)1), kInvalidParam);
  EXPECT_EQ(host.call("IMA_SetMutualLocalAuthParms", bad, (u32)5, buf, (u32)1), kInvalidParam);
  EXPECT_EQ(host.call("IMA_SetMutualLocalAuth", bad, (u32)5, (u32)1), kInvalidParam);
  EXPECT_EQ(host.call("IMA_GetInitiatorLocalAuthParms", bad, (u32)5, &method, buf), kInvalidParam);
  // A null image is refused before the id, but image type 9 with a buffer is left to the id.
  EXPECT_EQ(host.call("IMA_PhbaDownload", bad, (u32)0, null), kInvalidParam);
  EXPECT_EQ(host.call("IMA_PhbaDownload", bad, (u32)9, buf), kInvalidType) << "the image type after the id";
  // The adders' out ids, and the pass-through's arguments, before the id.
  EXPECT_EQ(host.call("IMA_AddDiscoveryAddress", bad, imahost::TargetAddress{}, (Oid*)nullptr), kInvalidParam);
  // A null out id is refused before the id for both adders.
  EXPECT_EQ(host.call("IMA_AddStaticDiscoveryTarget", bad, imahost::StaticTarget{}, (Oid*)nullptr), kInvalidParam);
  // The same ISNS call with a valid id answers not supported.
  EXPECT_EQ(host.call("IMA_SetIsnsDiscovery", bad, (u32)1, (u32)3, buf), kInvalidParam);
  // Each of the three report-LUNs calls breaks one argument: a zero length, a value of 2, then a
  // null sense buffer. With all arguments good, the type-0 id answers.
  u32 length = 0, sense_length = 32;
  EXPECT_EQ(host.call("IMA_LuReportLuns", bad, (u32)0, (u8)0, buf, &length, buf2, &sense_length), kInvalidParam);
  length = 64;
  EXPECT_EQ(host.call("IMA_LuReportLuns", bad, (u32)2, (u8)0, buf, &length, buf2, &sense_length), kInvalidParam);
  EXPECT_EQ(host.call("IMA_LuReportLuns", bad, (u32)0, (u8)0, buf, &length, null, &sense_length), kInvalidParam);
  EXPECT_EQ(host.call("IMA_LuReportLuns", bad, (u32)0, (u8)0, buf, &length, buf2, &sense_length), kInvalidType);
  // These take only the id, so the id's invalid type is all they can answer.
  EXPECT_EQ(host.call("IMA_RemoveStaticDiscoveryTarget", bad), kInvalidType);
  EXPECT_EQ(host.call("IMA_VMW_AddSession", bad), kInvalidType);
  // Records zeroed first are zeroed before the id check; the adder's out id too.
  const std::pair<const char*, size_t> zeroed[] = {
      {"IMA_GetSessionProperties", 92}, {"IMA_GetStaticDiscoveryTargetProperties", 1968}, {"IMA_GetLuProperties", 476}};
  // The record must be zero through size bytes and untouched after them. For example,
  // IMA_GetSessionProperties clears bytes 0 to 91 while byte 92 keeps 0xA5.
  for (auto [entry, size] : zeroed) {
    memset(buf, 0xA5, sizeof buf);
    EXPECT_EQ(host.call(entry, bad, buf), kInvalidType) << entry;
    EXPECT_TRUE(std::all_of(buf, buf + size, [](u8 b) { return b == 0; })) << entry;
    EXPECT_EQ(buf[size], 0xA5) << entry;
  }
  memset(buf, 0xA5, sizeof buf);
  // The adder clears 16 bytes of its out id before refusing the id.
  EXPECT_EQ(host.call("IMA_AddStaticDiscoveryTarget", bad, imahost::StaticTarget{}, (Oid*)buf), kInvalidType);
  EXPECT_TRUE(std::all_of(buf, buf + 16, [](u8 b) { return b == 0; }));
  // None of the refused calls above may change what state() reads.
  EXPECT_EQ(state(), before);
  unlink("/etc/banner");
}

}  // namespace
}  // namespace imatest
