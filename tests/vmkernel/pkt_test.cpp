// Packet services of the kernel stand-in: header look-ups, software TCP
// segmentation, copies, lists, NetPoll hand-over, queue notices, failure
// injection, accounting and the panic context.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "kernel_fixture.h"
#include "vmk_pkt_testing.h"
#include "vmk_uplink_testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes v in network byte order, high byte first: v = 0x1234 at 2 puts 0x12 in b[2] and 0x34 in
// b[3]. b must already hold at least at + 2 bytes, since operator[] does not grow the vector.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = (uint8_t)(v >> 8);
  b[at + 1] = (uint8_t)v;
}
// Reads two bytes back in network order; get32 below joins two such halves, high half first, so
// the bytes 12 34 56 78 read as 0x12345678.
uint16_t get16(const Bytes& b, size_t at) { return (uint16_t)(b[at] << 8 | b[at + 1]); }
uint32_t get32(const Bytes& b, size_t at) { return (uint32_t)get16(b, at) << 16 | get16(b, at + 2); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Frame pieces, written out byte by byte.
Bytes eth(const std::vector<uint16_t>& tags, uint16_t type) {
  // Two fixed six-byte addresses, then one four-byte tag per entry of tags (0x8100 and the tag
  // word), then the two-byte type. So eth({}, t) is 14 bytes, eth({5}, t) is 18 and eth({100, 5},
  // t) is 22, which is where the L3 offsets in frameCases come from.
  Bytes b = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2};
  for (uint16_t t : tags) append(b, {0x81, 0x00, (uint8_t)(t >> 8), (uint8_t)t});
  append(b, {(uint8_t)(type >> 8), (uint8_t)type});
  return b;
}
// A 20-byte header with no options: 0x45 is version 4 with a five-word header, totalLen counts
// this header and all that follows it, byte 8 is the TTL and byte 9 the protocol. The checksum
// stays zero, and nothing here computes it.
Bytes ipv4(uint8_t proto, uint16_t totalLen, uint16_t id = 0x1234) {
  Bytes b(20, 0);
  b[0] = 0x45;
  put16(b, 2, totalLen);
  put16(b, 4, id);
  b[8] = 64;
  b[9] = proto;
  b[12] = 10, b[15] = 1, b[16] = 10, b[19] = 2;
  return b;
}
// The 40-byte fixed header: 0x60 is version 6, payloadLen excludes these 40 bytes, and next names
// what follows (6, 17 and 0 in the cases below).
Bytes ipv6(uint8_t next, uint16_t payloadLen) {
  Bytes b(40, 0);
  b[0] = 0x60;
  put16(b, 4, payloadLen);
  b[6] = next;
  b[7] = 64;
  b[8] = 0xfd, b[23] = 1, b[24] = 0xfd, b[39] = 2;
  return b;
}
// Ports 40000 to 80, seq split into two 16-bit halves, and the header length in four-byte words in
// the top nibble of byte 12: 12 option bytes give 32 bytes, written as 8 << 4. optionBytes must be
// a multiple of 4, or the length truncates. Option bytes of 1 are no-ops, so the options stay
// parseable.
Bytes tcp(uint32_t seq, uint8_t flags, size_t optionBytes = 0) {
  Bytes b(20 + optionBytes, 0);
  put16(b, 0, 40000);
  put16(b, 2, 80);
  put16(b, 4, (uint16_t)(seq >> 16));
  put16(b, 6, (uint16_t)seq);
  b[12] = (uint8_t)(((20 + optionBytes) / 4) << 4);
  b[13] = flags;
  put16(b, 14, 65535);
  for (size_t i = 20; i < b.size(); i++) b[i] = 1;  // NOP options
  return b;
}
// len covers the 8-byte header plus its payload; the checksum stays zero.
Bytes udp(uint16_t dport, uint16_t len) {
  Bytes b(8, 0);
  put16(b, 0, 5555);
  put16(b, 2, dport);
  put16(b, 4, len);
  return b;
}
// Eight bytes; the inner Ethernet header of an encapsulated frame follows directly after them.
Bytes vxlan() { return {0x08, 0, 0, 0, 0, 0, 0x2A, 0}; }

// Ones'-complement sum of big-endian 16-bit words added onto acc. An odd last byte counts as a
// high byte with a zero low byte, and carries fold back until the sum fits 16 bits (0x1FFFE folds
// to 0xFFFF). A span whose checksum field is right sums to 0xFFFF.
uint16_t onesSum(const uint8_t* p, size_t n, uint32_t acc) {
  for (size_t i = 0; i + 1 < n; i += 2) acc += (uint32_t)(p[i] << 8 | p[i + 1]);
  if (n & 1) acc += (uint32_t)p[n - 1] << 8;
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  return (uint16_t)acc;
}

class PktTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    vmktest::netReset();
    vmk_DMAConstraints c{};
    c.addressMask = VMK_ADDRESS_MASK_64BIT;
    vmk_DMAEngineProps p{};
    vmk_NameInitialize(&p.name, "pkt64");
    p.constraints = &c;
    ASSERT_EQ(VMK_OK, vmk_DMAEngineCreate(&p, &engine64));
    // The same constraint and property structs serve the second engine; only the mask and the name
    // change.
    c.addressMask = VMK_ADDRESS_MASK_32BIT;
    vmk_NameInitialize(&p.name, "pkt32");
    ASSERT_EQ(VMK_OK, vmk_DMAEngineCreate(&p, &engine32));
  }
  void TearDown() override {
    vmk_DMAEngineDestroy(engine64);
    vmk_DMAEngineDestroy(engine32);
    vmktest::netReset();
    StandinTest::TearDown();
  }
  vmk_DMAEngine engine64 = nullptr, engine32 = nullptr;
};

/* ---- Header look-ups ------------------------------------------------------ */

struct Want {
  // The expected status of one finder, and for VMK_OK also the header type, its byte offset from
  // the frame start and the type of the header after it.
  VMK_ReturnStatus st;
  uint16_t type;
  uint32_t offset;
  uint16_t next;
};

// One Want per finder, in the order L2, L3, L4, encapsulation, inner L3, inner L4; the table test
// walks them in that order.
struct FrameCase {
  const char* name;
  Bytes frame;
  Want l2, l3, l4, encap, inL3, inL4;
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (auto& p : parts) append(b, p);
  return b;
}

// An IPv4 header with four bytes of options (no-ops).
Bytes ipv4opt(uint8_t proto, uint16_t totalLen) {
  // 0x46 makes the header six words (24 bytes), and the four appended bytes fill them, so TCP
  // starts at 14 + 24 = 38. The totalLen given must count those 4 bytes: 56 = 24 + 32.
  Bytes b = ipv4(proto, totalLen);
  b[0] = 0x46;
  append(b, {1, 1, 1, 0});
  return b;
}
// The same header as a later fragment (offset 185 x 8).
Bytes fragment(Bytes ip) {
  // A nonzero fragment offset (185 × 8 = 1480 bytes) makes this a later fragment. Its bytes after
  // the IP header are not a TCP header, so the L4 finder answers not found.
  put16(ip, 6, 185);
  return ip;
}

// Truncates to n bytes, so that a header runs past the end of the frame.
Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// kNone: the layer is absent. kCut: the header would end past the frame or past the limit; once
// one layer is cut, every layer after it is cut too.
const Want kNone{VMK_NOT_FOUND, 0, 0, 0};
const Want kCut{VMK_HEADER_BEYOND_LIMIT, 0, 0, 0};

std::vector<FrameCase> frameCases() {
  // A one-tag header whose type slot (offset 16, after 12 address bytes and 4 tag bytes) is
  // overwritten with 48, a length rather than a type. The LLC/SNAP bytes after it end with type
  // 0x0800, so IPv4 starts at 18 + 8 = 26 and TCP at 46; 48 is 8 + 20 + 20.
  Bytes snap = eth({5}, 0);
  put16(snap, 16, 48);  // a length, then LLC/SNAP naming IPv4
  append(snap, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00});
  // ARP is found at L2 with no next header, and every later layer is absent.
  Bytes arp = cat({eth({}, 0x0806), Bytes(28, 0)});
  // Worked offsets: for VXLAN over IPv4, UDP is at 14 + 20 = 34, VXLAN at 42, the inner Ethernet
  // at 50, inner IPv4 at 64 and TCP at 84. Over IPv6, UDP is at 54, VXLAN at 62 and the tagged
  // inner Ethernet at 70, so inner IPv6 is at 88 and UDP at 128. In the cut case TCP would end at
  // 34 + 32 = 66, past the 60 bytes kept. A runt of 10 bytes cannot hold even a 14-byte Ethernet
  // header.
  return {
      {"ipv4 tcp", cat({eth({}, 0x0800), ipv4(6, 40), tcp(1, 0x10)}),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET, 0, VMK_PKT_HEADER_L3_IPv4},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv4, 14, 6},
       {VMK_OK, VMK_PKT_HEADER_L4_TCP, 34, VMK_PKT_HEADER_NONE},
       kNone,
       kNone,
       kNone},
      {"ipv4 with options, tcp with options",
       cat({eth({}, 0x0800), ipv4opt(6, 56), tcp(1, 0x10, 12)}),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET, 0, VMK_PKT_HEADER_L3_IPv4},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv4, 14, 6},
       {VMK_OK, VMK_PKT_HEADER_L4_TCP, 38, VMK_PKT_HEADER_NONE},
       kNone,
       kNone,
       kNone},
      {"ipv4 later fragment of tcp",
       cat({eth({}, 0x0800), fragment(ipv4(6, 40)), tcp(1, 0x10)}),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET, 0, VMK_PKT_HEADER_L3_IPv4},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv4, 14, 6},
       kNone,
       kNone,
       kNone,
       kNone},
      {"ipv4 tcp cut inside its options",
       cut(cat({eth({}, 0x0800), ipv4(6, 52), tcp(1, 0x10, 12)}), 60),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET, 0, VMK_PKT_HEADER_L3_IPv4},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv4, 14, 6},
       kCut,
       kCut,
       kCut,
       kCut},
      {"vlan ipv4 udp",
       cat({eth({0x2005}, 0x0800), ipv4(17, 36), udp(53, 16), Bytes(8, 0)}),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET_VLAN, 0, VMK_PKT_HEADER_L3_IPv4},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv4, 18, 17},
       {VMK_OK, VMK_PKT_HEADER_L4_UDP, 38, VMK_PKT_HEADER_NONE}, kNone, kNone, kNone},
      {"ipv6 tcp", cat({eth({}, 0x86DD), ipv6(6, 20), tcp(1, 0x10)}),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET, 0, VMK_PKT_HEADER_L3_IPv6},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv6, 14, 6},
       {VMK_OK, VMK_PKT_HEADER_L4_TCP, 54, VMK_PKT_HEADER_NONE}, kNone, kNone, kNone},
      {"two tags ipv6 hop-by-hop udp",
       cat({eth({100, 5}, 0x86DD), ipv6(0, 16), Bytes{17, 0, 0, 0, 0, 0, 0, 0}, udp(9, 8)}),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET_VLAN, 0, VMK_PKT_HEADER_L3_IPv6},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv6, 22, 0},
       {VMK_OK, VMK_PKT_HEADER_L4_UDP, 70, VMK_PKT_HEADER_NONE}, kNone, kNone, kNone},
      {"arp", arp, {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET, 0, VMK_PKT_HEADER_NONE}, kNone, kNone, kNone, kNone, kNone},
      {"802.3 snap tagged ipv4", cat({snap, ipv4(6, 40), tcp(1, 0x10)}),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET_802_3_VLAN, 0, VMK_PKT_HEADER_L3_IPv4},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv4, 26, 6},
       {VMK_OK, VMK_PKT_HEADER_L4_TCP, 46, VMK_PKT_HEADER_NONE}, kNone, kNone, kNone},
      {"vxlan inner ipv4 tcp",
       cat({eth({}, 0x0800), ipv4(17, 20 + 8 + 8 + 14 + 20 + 20), udp(4789, 70), vxlan(), eth({}, 0x0800),
            ipv4(6, 40), tcp(7, 0x18)}),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET, 0, VMK_PKT_HEADER_L3_IPv4},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv4, 14, 17},
       {VMK_OK, VMK_PKT_HEADER_L4_UDP, 34, VMK_PKT_HEADER_ENCAP_VXLAN},
       {VMK_OK, VMK_PKT_HEADER_ENCAP_VXLAN, 42, VMK_PKT_HEADER_L2_ETHERNET},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv4, 64, 6},
       {VMK_OK, VMK_PKT_HEADER_L4_TCP, 84, VMK_PKT_HEADER_NONE}},
      {"vxlan over ipv6, inner tagged ipv6 udp",
       cat({eth({}, 0x86DD), ipv6(17, 8 + 8 + 18 + 40 + 8), udp(4789, 82), vxlan(), eth({7}, 0x86DD), ipv6(17, 8),
            udp(7, 8)}),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET, 0, VMK_PKT_HEADER_L3_IPv6},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv6, 14, 17},
       {VMK_OK, VMK_PKT_HEADER_L4_UDP, 54, VMK_PKT_HEADER_ENCAP_VXLAN},
       {VMK_OK, VMK_PKT_HEADER_ENCAP_VXLAN, 62, VMK_PKT_HEADER_L2_ETHERNET},
       {VMK_OK, VMK_PKT_HEADER_L3_IPv6, 88, 17},
       {VMK_OK, VMK_PKT_HEADER_L4_UDP, 128, VMK_PKT_HEADER_NONE}},
      {"ipv4 cut inside its header", cat({eth({}, 0x0800), cut(ipv4(6, 40), 12)}),
       {VMK_OK, VMK_PKT_HEADER_L2_ETHERNET, 0, VMK_PKT_HEADER_L3_IPv4}, kCut, kCut, kCut, kCut, kCut},
      {"runt", Bytes(10, 0xEE), kCut, kCut, kCut, kCut, kCut, kCut},
  };
}

// The limit 8192 lies past the end of every frame here, so only the frame itself bounds the
// search.
TEST_F(PktTest, HeaderLookUpsFindEachLayerOfATableOfFrames) {
  using Finder = VMK_ReturnStatus (*)(vmk_PktHandle*, vmk_uint32, vmk_PktHeaderEntry*, vmk_uint32*);
  // Same order as wants below: finders[i] is checked against wants[i].
  const std::pair<const char*, Finder> finders[] = {
      {"L2", vmk_PktHeaderL2Find},         {"L3", vmk_PktHeaderL3Find},
      {"L4", vmk_PktHeaderL4Find},         {"encap", vmk_PktHeaderEncapFind},
      {"inner L3", vmk_PktHeaderEncapL3Find}, {"inner L4", vmk_PktHeaderEncapL4Find}};
  for (const FrameCase& c : frameCases()) {
    vmk_PktHandle* p = vmktest::pktMake(c.frame);
    ASSERT_NE(nullptr, p);
    const Want* wants[] = {&c.l2, &c.l3, &c.l4, &c.encap, &c.inL3, &c.inL4};
    for (int i = 0; i < 6; i++) {
      SCOPED_TRACE(std::string(c.name) + ", " + finders[i].first);
      vmk_PktHeaderEntry e{};
      vmk_uint32 index = 99;
      // An unexpected status ends the whole test, because ASSERT returns from the test body, not
      // from this loop.
      ASSERT_EQ(wants[i]->st, finders[i].second(p, 8192, &e, &index));
      // For a refusal only the status is compared; the entry is not read.
      if (wants[i]->st != VMK_OK) continue;
      EXPECT_EQ(wants[i]->type, e.type);
      EXPECT_EQ(wants[i]->offset, e.offset);
      EXPECT_EQ(wants[i]->next, e.nextHdrType);
      vmk_PktHeaderEntry same{};
      // The index a finder reports must fetch an entry with the same offset.
      ASSERT_EQ(VMK_OK, vmk_PktHeaderEntryGet(p, index, &same));
      EXPECT_EQ(e.offset, same.offset);
      void* data = nullptr;
      ASSERT_EQ(VMK_OK, vmk_PktHeaderDataGet(p, &e, &data));
      // Header data must be the mapped frame pointer plus the entry's offset.
      EXPECT_EQ(vmk_PktFrameMappedPointerGet(p) + e.offset, data);
      // A limit that ends inside the header puts it out of reach.
      EXPECT_EQ(VMK_HEADER_BEYOND_LIMIT, finders[i].second(p, e.offset + e.length - 1, &e, nullptr));
    }
    vmk_PktRelease(p);
  }
}

// VXLAN is recognised only on the port given to setKernelVxlanPort. After it is set to 8472, a
// frame to 4789 shows no encapsulation, while one to 8472 does, and its inner layers are found. A
// limit of 0 is passed wherever no limit is wanted; these calls still find their headers.
TEST_F(PktTest, EncapsulationIsRecognisedOnTheKernelsVxlanPort) {
  auto frameTo = [](uint16_t port) {
    // Outer IPv4 total 78 = 20 + 8 + 8 + 14 + 20 + 8; UDP length 58 is the same without the IP
    // header.
    return cat({eth({}, 0x0800), ipv4(17, 20 + 8 + 8 + 14 + 20 + 8), udp(port, 58), vxlan(), eth({}, 0x0800),
                ipv4(17, 28), udp(9, 8)});
  };
  vmktest::setKernelVxlanPort(8472);
  vmk_PktHandle* std4789 = vmktest::pktMake(frameTo(4789));
  vmk_PktHandle* on8472 = vmktest::pktMake(frameTo(8472));
  vmk_PktHeaderEntry e;
  EXPECT_EQ(VMK_NOT_FOUND, vmk_PktHeaderEncapFind(std4789, 0, &e, nullptr));
  EXPECT_EQ(VMK_OK, vmk_PktHeaderEncapFind(on8472, 0, &e, nullptr));
  ASSERT_EQ(VMK_OK, vmk_PktHeaderEncapL4Find(on8472, 0, &e, nullptr));
  EXPECT_EQ(VMK_PKT_HEADER_L4_UDP, e.type);
  vmk_PktRelease(std4789);
  vmk_PktRelease(on8472);
}

TEST_F(PktTest, HeaderChainIsKeptUntilInvalidated) {
  // The second argument gives 4 bytes of headroom, which the pull below takes.
  vmk_PktHandle* p = vmktest::pktMake(cat({eth({}, 0x0800), ipv4(6, 40), tcp(1, 0x10)}), 4);
  vmk_PktHeaderEntry e;
  ASSERT_EQ(VMK_OK, vmk_PktHeaderL3Find(p, 0, &e, nullptr));
  EXPECT_EQ(14u, e.offset);
  // Insert a tag in front of the type field, as a driver does.
  ASSERT_EQ(VMK_OK, vmk_PktPullHeadroom(p, 4));
  // After the pull the frame starts 4 bytes earlier: the 12 address bytes move to the new front,
  // and the tag fills the gap before the type field.
  uint8_t* f = vmk_PktFrameMappedPointerGet(p);
  memmove(f, f + 4, 12);
  const uint8_t tag[] = {0x81, 0x00, 0x00, 0x05};
  memcpy(f + 12, tag, 4);
  ASSERT_EQ(VMK_OK, vmk_PktHeaderL3Find(p, 0, &e, nullptr));
  // The chain parsed before is cached, so the rewrite is not seen until vmk_PktHeaderInvalidate(p,
  // 0) drops it.
  EXPECT_EQ(14u, e.offset) << "the chain parsed before is kept";
  vmk_PktHeaderInvalidate(p, 0);
  ASSERT_EQ(VMK_OK, vmk_PktHeaderL3Find(p, 0, &e, nullptr));
  // Parsed again, the tag pushes IPv4 from 14 to 18 and L2 becomes the tagged kind.
  EXPECT_EQ(18u, e.offset);
  ASSERT_EQ(VMK_OK, vmk_PktHeaderL2Find(p, 0, &e, nullptr));
  EXPECT_EQ(VMK_PKT_HEADER_L2_ETHERNET_VLAN, e.type);
  vmk_PktRelease(p);
}

/* ---- Software segmentation ------------------------------------------------ */

struct SegCase {
  // The IP version, and the largest TCP payload each piece may carry.
  bool v6;
  uint32_t maxPayload;
};

// For 1448 there are ceil(100000 / 1448) = 70 pieces: 69 full ones (99912 bytes) and a last one of
// 88. For 49152 there are 3 pieces, the last of 1696 bytes.
TEST_F(PktTest, SegmentationOfAHundredThousandByteFrameReassemblesWithValidChecksums) {
  const uint32_t kPayload = 100000;
  for (SegCase sc : {SegCase{false, 1448}, SegCase{false, 49152}, SegCase{true, 1448}, SegCase{true, 49152}}) {
    SCOPED_TRACE(std::string(sc.v6 ? "ipv6 " : "ipv4 ") + std::to_string(sc.maxPayload));
    const uint8_t flags = 0x80 | 0x10 | 0x08 | 0x01;  // CWR ACK PSH FIN
    // One tag makes the link header 18 bytes, and 12 option bytes make TCP 32. The sequence starts
    // 4096 bytes below the 32-bit wrap and the IPv4 id at 0xFFFE, so both wrap within the run.
    Bytes hdr = sc.v6 ? cat({eth({0x6007}, 0x86DD), ipv6(6, 0), tcp(0xFFFFF000u, flags, 12)})
                      : cat({eth({0x6007}, 0x0800), ipv4(6, 0, 0xFFFE), tcp(0xFFFFF000u, flags, 12)});
    Bytes frame = hdr;
    // The byte depends on position, so a dropped, repeated or misplaced byte changes the
    // reassembled payload.
    for (uint32_t i = 0; i < kPayload; i++) frame.push_back((uint8_t)(i * 7 + i / 251));
    vmk_PktHandle* big = vmktest::pktMake(frame);
    // Marks the packet large with an MSS of 1448; the explicit maxPayload below sets the cut.
    ASSERT_EQ(VMK_OK, vmk_PktSetLargeTcpPacket(big, 1448));
    // Queue id 17 must carry over to every piece (checked per piece below).
    vmk_PktQueueIDSet(big, 17);
    vmk_PktList out;
    vmk_PktListInit(&out);
    ASSERT_EQ(VMK_OK, vmk_PktTcpSegmentation(big, sc.maxPayload, &out));
    // Rounds up: a partial last piece still counts.
    const uint32_t pieces = (kPayload + sc.maxPayload - 1) / sc.maxPayload;
    ASSERT_EQ(pieces, vmk_PktListGetCount(&out));
    EXPECT_EQ(frame, vmktest::pktBytes(big)) << "the packet itself is left as it was";

    // L3 follows the 18-byte tagged link header; L4 follows 20 bytes of IPv4 or 40 of IPv6; each
    // piece's headers end at l4 + 32.
    const size_t l3 = 18, l4 = sc.v6 ? 58 : 38, tcpLen = 32, hdrLen = l4 + tcpLen;
    Bytes payload;
    uint32_t i = 0;
    for (vmk_PktHandle* s = vmk_PktListGetFirstPkt(&out); s != nullptr; s = vmk_PktListGetNextPkt(&out, s), i++) {
      Bytes b = vmktest::pktBytes(s);
      ASSERT_GE(b.size(), hdrLen);
      size_t n = b.size() - hdrLen;
      // Every piece but the last carries maxPayload; the last carries the rest, e.g. 100000 − 69 ×
      // 1448 = 88.
      EXPECT_EQ(i + 1 < pieces ? sc.maxPayload : kPayload - (pieces - 1) * sc.maxPayload, n);
      EXPECT_TRUE(std::equal(b.begin(), b.begin() + 12 + 4, frame.begin())) << "link header and tag";
      uint32_t pseudo;
      if (sc.v6) {
        // The IPv6 payload length is TCP header plus this piece's payload. The pseudo-header sums
        // the 32 address bytes at l3 + 8, the protocol 6 and that TCP length.
        EXPECT_EQ(tcpLen + n, get16(b, l3 + 4));
        pseudo = onesSum(&b[l3 + 8], 32, 0) + 6 + (uint32_t)(tcpLen + n);
      } else {
        // The IPv4 total counts its 20-byte header. The ids run 0xFFFE, 0xFFFF, 0, … in 16 bits.
        // The pseudo-header uses the 8 address bytes at l3 + 12.
        EXPECT_EQ(20 + tcpLen + n, get16(b, l3 + 2));
        EXPECT_EQ((uint16_t)(0xFFFE + i), get16(b, l3 + 4)) << "IP ids count on, wrapping";
        EXPECT_EQ(0xFFFF, onesSum(&b[l3], 20, 0)) << "IP header checksum";
        pseudo = onesSum(&b[l3 + 12], 8, 0) + 6 + (uint32_t)(tcpLen + n);
      }
      // With the pseudo-header sum as the start value, a correct TCP checksum makes the segment
      // sum 0xFFFF; pseudo may pass 16 bits, and onesSum folds it.
      EXPECT_EQ(0xFFFF, onesSum(&b[l4], tcpLen + n, pseudo)) << "TCP checksum of piece " << i;
      // Each piece's sequence advances by maxPayload in 32-bit arithmetic, so it wraps past zero
      // like the original.
      EXPECT_EQ((uint32_t)(0xFFFFF000u + i * sc.maxPayload), get32(b, l4 + 4)) << "sequence number";
      uint8_t fl = b[l4 + 13];
      // 0x80 is CWR; 0x09 is PSH with FIN. ACK (0x10) stays on every piece.
      EXPECT_EQ(i == 0, (fl & 0x80) != 0) << "CWR on the first piece only";
      EXPECT_EQ(i + 1 == pieces, (fl & 0x09) == 0x09) << "FIN and PSH on the last piece only";
      EXPECT_EQ(0x10, fl & 0x10);
      // The 12 option bytes are copied into each piece unchanged.
      EXPECT_TRUE(std::equal(b.begin() + l4 + 20, b.begin() + hdrLen, frame.begin() + l4 + 20)) << "options";
      EXPECT_FALSE(vmk_PktIsLargeTcpPacket(s));
      EXPECT_EQ(17u, vmk_PktQueueIDGet(s));
      payload.insert(payload.end(), b.begin() + hdrLen, b.end());
    }
    // The pieces in list order rebuild exactly the original payload.
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), frame.begin() + hdrLen) && payload.size() == kPayload);
    vmk_PktListReleaseAllPkts(&out);
    vmk_PktRelease(big);
  }
}

// Every refusal leaves out empty: UDP, VXLAN-wrapped TCP, IPv6 with a hop-by-hop header, an IP
// length past the frame, and maxPayload 0 on a packet never given an MSS.
TEST_F(PktTest, SegmentationRefusesWhatItCannotCutAndLeavesNothingBehind) {
  vmk_PktList out;
  vmk_PktListInit(&out);
  // 54 header bytes (14 + 20 + 20) and 3000 payload bytes.
  Bytes tcpFrame = cat({eth({}, 0x0800), ipv4(6, 40 + 3000), tcp(1, 0x10), Bytes(3000, 1)});
  struct {
    const char* name;
    Bytes frame;
    uint32_t maxPayload;
    VMK_ReturnStatus st;
  } cases[] = {
      {"udp", cat({eth({}, 0x0800), ipv4(17, 28 + 3000), udp(9, 3008), Bytes(3000, 1)}), 1000, VMK_BAD_PARAM},
      {"encapsulated",
       cat({eth({}, 0x0800), ipv4(17, 20 + 8 + 8 + 54), udp(4789, 70), vxlan(), eth({}, 0x0800), ipv4(6, 40),
            tcp(1, 0x10)}),
       1000, VMK_NOT_SUPPORTED},
      {"ipv6 extension header", cat({eth({}, 0x86DD), ipv6(0, 28), Bytes{6, 0, 0, 0, 0, 0, 0, 0}, tcp(1, 0x10)}), 1000,
       VMK_NOT_SUPPORTED},
      {"IP length past the frame", cat({eth({}, 0x0800), ipv4(6, 9000), tcp(1, 0x10), Bytes(100, 1)}), 1000,
       VMK_BAD_PARAM},
      {"no MSS", tcpFrame, 0, VMK_BAD_PARAM},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vmk_PktHandle* p = vmktest::pktMake(c.frame);
    EXPECT_EQ(c.st, vmk_PktTcpSegmentation(p, c.maxPayload, &out));
    EXPECT_EQ(0u, vmk_PktListGetCount(&out));
    vmk_PktRelease(p);
  }
  vmk_PktHandle* p = vmktest::pktMake(tcpFrame);
  // The count picks which coming call fails, with 1 the next one; the later counting test shows 2
  // failing only the second.
  vmktest::failCall("vmk_PktTcpSegmentation", 1, VMK_NO_MEMORY);
  EXPECT_EQ(VMK_NO_MEMORY, vmk_PktTcpSegmentation(p, 1000, &out));
  EXPECT_EQ(0u, vmk_PktListGetCount(&out));
  // With no maximum given the packet's MSS cuts; trailing pad is not payload.
  vmk_PktRelease(p);
  Bytes padded = tcpFrame;
  // Six pad bytes past the IP total length: the cut follows the IP length, so 3000 / 1000 gives 3
  // pieces of 54 + 1000 bytes each, none with pad.
  padded.resize(padded.size() + 6, 0);
  p = vmktest::pktMake(padded);
  ASSERT_EQ(VMK_OK, vmk_PktSetLargeTcpPacket(p, 1000));
  ASSERT_EQ(VMK_OK, vmk_PktTcpSegmentation(p, 0, &out));
  EXPECT_EQ(3u, vmk_PktListGetCount(&out));
  for (vmk_PktHandle* s = vmk_PktListGetFirstPkt(&out); s; s = vmk_PktListGetNextPkt(&out, s))
    EXPECT_EQ(54u + 1000u, vmk_PktFrameLenGet(s));
  vmk_PktListReleaseAllPkts(&out);
  vmk_PktRelease(p);
}

/* ---- Buffers, copies, clones ---------------------------------------------- */

TEST_F(PktTest, AllocationMapsForTheEnginesDeviceAndElementsFollowTheFrame) {
  vmk_PktHandle* p32 = nullptr;
  // A new buffer for the 32-bit engine has frame length 0 and one element for the whole 1932
  // bytes, ending below 4 GB.
  ASSERT_EQ(VMK_OK, vmk_PktAllocForDMAEngine(1932, engine32, &p32));
  EXPECT_EQ(0u, vmk_PktFrameLenGet(p32));
  ASSERT_EQ(1u, vmk_PktSgElemCount(p32));
  vmk_SgElem e{};
  ASSERT_EQ(VMK_OK, vmk_PktSgElemGet(p32, 0, &e));
  EXPECT_EQ(1932u, e.length) << "a receive buffer's element covers the whole buffer";
  EXPECT_LT(e.addr + e.length, 0x100000000ull);
  EXPECT_EQ(VMK_NOT_FOUND, vmk_PktSgElemGet(p32, 1, &e));
  vmk_SgElem mapped{};
  ASSERT_EQ(VMK_OK, vmk_DMAMapElem(engine32, VMK_DMA_DIRECTION_TO_MEMORY, &e, VMK_TRUE, &mapped, nullptr));
  ASSERT_EQ(VMK_OK, vmk_DMAUnmapElem(engine32, VMK_DMA_DIRECTION_TO_MEMORY, &mapped));
  // The frame may grow to the buffer's size but not to 64 KB.
  EXPECT_EQ(VMK_OK, vmk_PktFrameLenSet(p32, 1932));
  EXPECT_EQ(VMK_BAD_PARAM, vmk_PktFrameLenSet(p32, 64 * 1024));
  vmk_PktRelease(p32);

  // Elements past the frame end stay listed: the transmit path skips them.
  vmk_PktHandle* p = vmktest::pktMake(Bytes(300, 3));
  // 100 + 200 + 50 = 350 bytes of elements over a 300-byte frame; each element starts where the
  // last one ended.
  ASSERT_TRUE(vmktest::pktSetSgLayout(p, {100, 200, 50}));
  ASSERT_EQ(3u, vmk_PktSgElemCount(p));
  vmk_SgElem a, b, c;
  ASSERT_EQ(VMK_OK, vmk_PktSgElemGet(p, 0, &a));
  ASSERT_EQ(VMK_OK, vmk_PktSgElemGet(p, 1, &b));
  ASSERT_EQ(VMK_OK, vmk_PktSgElemGet(p, 2, &c));
  EXPECT_EQ(a.addr + 100, b.addr);
  EXPECT_EQ(b.addr + 200, c.addr);
  EXPECT_GE(a.addr, 0x100000000ull) << "a 64-bit engine's packets may lie anywhere";
  vmk_PktRelease(p);
}

TEST_F(PktTest, CloneSharesTheBufferPartialCopyAndDuplicateOwnTheirs) {
  // 8 bytes of headroom, used later by the copy checks.
  vmk_PktHandle* p = vmktest::pktMake(Bytes(60, 0x11), 8);
  ASSERT_EQ(VMK_OK, vmk_PktVlanIDSet(p, 5));
  ASSERT_EQ(VMK_OK, vmk_PktPrioritySet(p, 3));
  // The VLAN id must fit 12 bits (0–4095) and the priority 3 bits (0–7), so 4096 and 8 are
  // refused.
  EXPECT_EQ(VMK_BAD_PARAM, vmk_PktVlanIDSet(p, 4096));
  EXPECT_EQ(VMK_BAD_PARAM, vmk_PktPrioritySet(p, 8));
  vmktest::pktSetMustVlanTag(p, true);
  ASSERT_TRUE(vmk_PktIsBufDescWritable(p));
  ASSERT_EQ(VMK_OK, vmk_PktBufDescWordSet(p, 3, VMK_PKT_BUFDESC_TUNNEL_CSUM_VFD));

  vmk_PktHandle* clone = nullptr;
  ASSERT_EQ(VMK_OK, vmk_PktClone(p, &clone));
  EXPECT_EQ(2, vmktest::live().packets);
  // While two handles share the buffer, neither may write the descriptor or pull headroom; the
  // clone still reads the descriptor word, VLAN id and tag flag set before cloning.
  EXPECT_FALSE(vmk_PktIsBufDescWritable(p));
  EXPECT_FALSE(vmk_PktIsBufDescWritable(clone));
  EXPECT_EQ(VMK_FAILURE, vmk_PktBufDescWordSet(clone, 3, 0));
  EXPECT_EQ(VMK_FAILURE, vmk_PktPullHeadroom(p, 4)) << "a shared buffer is not changed";
  vmk_PktFrameMappedPointerGet(p)[0] = 0x22;
  EXPECT_EQ(0x22, vmk_PktFrameMappedPointerGet(clone)[0]) << "one buffer";
  vmk_uint32 word = 0;
  ASSERT_EQ(VMK_OK, vmk_PktBufDescWordGet(clone, 3, &word));
  EXPECT_EQ(VMK_PKT_BUFDESC_TUNNEL_CSUM_VFD, word);
  EXPECT_EQ(5, vmk_PktVlanIDGet(clone));
  EXPECT_TRUE(vmk_PktMustVlanTag(clone));
  vmk_PktRelease(clone);
  // Once the clone is released, p is the only holder again and may write.
  EXPECT_TRUE(vmk_PktIsBufDescWritable(p)) << "alone again";

  vmk_PktHandle* copy = nullptr;
  // The copy reads the same bytes as p, has 8 bytes of headroom and a writable descriptor, and
  // keeps the priority.
  ASSERT_EQ(VMK_OK, vmk_PktPartialCopyWithHeadroom(p, 12, 8, &copy));
  EXPECT_EQ(vmktest::pktBytes(p), vmktest::pktBytes(copy));
  EXPECT_EQ(8u, vmk_PktHeadroomLenGet(copy));
  EXPECT_TRUE(vmk_PktIsBufDescWritable(copy));
  EXPECT_EQ(3, vmk_PktPriorityGet(copy));
  vmk_PktFrameMappedPointerGet(copy)[1] = 0x33;
  EXPECT_EQ(0x11, vmk_PktFrameMappedPointerGet(p)[1]) << "a copy has bytes of its own";
  ASSERT_EQ(VMK_OK, vmk_PktPullHeadroom(copy, 8));
  // Pulling all 8 bytes of headroom makes 60 + 8 = 68; a further pull fails.
  EXPECT_EQ(68u, vmk_PktFrameLenGet(copy));
  EXPECT_EQ(VMK_FAILURE, vmk_PktPullHeadroom(copy, 1)) << "no headroom left";
  // 61 is past the 60-byte frame.
  EXPECT_EQ(VMK_BAD_PARAM, vmk_PktPartialCopy(p, 61, &copy));
  vmk_PktRelease(copy);

  vmk_PktHandle* small = vmktest::pktMake(Bytes(30, 0x44));
  vmk_PktHandle* dup = nullptr;
  // No headroom and 6 bytes of tailroom; setting the length to 36 exposes the tailroom, which must
  // read as zeros.
  ASSERT_EQ(VMK_OK, vmk_PktDupLenWithHeadroomAndTailroom(small, 30, 0, 6, &dup));
  ASSERT_EQ(VMK_OK, vmk_PktFrameLenSet(dup, 36));
  Bytes want(30, 0x44);
  want.resize(36, 0);
  EXPECT_EQ(want, vmktest::pktBytes(dup)) << "the tailroom is zero-filled";
  vmk_PktRelease(dup);
  vmk_PktRelease(small);
  vmk_PktRelease(p);
}

/* ---- Lists ------------------------------------------------------------------ */

TEST_F(PktTest, ListOperationsKeepOrderCountAndMembership) {
  vmk_PktHandle* p[5];
  for (int i = 0; i < 5; i++) {
    p[i] = vmktest::pktMake(Bytes(60, (uint8_t)i));
    // The queue id holds each packet's index, so the order lambda can read the list back.
    vmk_PktQueueIDSet(p[i], i);
  }
  vmk_PktList a, b;
  vmk_PktListInit(&a);
  vmk_PktListInit(&b);
  // Popping from an empty list answers null, not a failure.
  EXPECT_EQ(nullptr, vmk_PktListPopFirstPkt(&a));
  ASSERT_EQ(VMK_OK, vmk_PktListAppendPkt(&a, p[1]));
  ASSERT_EQ(VMK_OK, vmk_PktListAppendPkt(&a, p[3]));
  // Appending 1 and 3, prepending 0 and inserting 2 after 1 builds 0, 1, 2, 3.
  ASSERT_EQ(VMK_OK, vmk_PktListPrependPkt(&a, p[0]));
  ASSERT_EQ(VMK_OK, vmk_PktListInsertPktAfter(&a, p[1], p[2]));
  // p[2] is already on a, so b refuses it. The insert into b finds no p[2] there to insert after.
  EXPECT_EQ(VMK_EXISTS, vmk_PktListAppendPkt(&b, p[2])) << "one list at a time";
  EXPECT_EQ(VMK_NOT_FOUND, vmk_PktListInsertPktAfter(&b, p[2], p[4]));
  ASSERT_EQ(VMK_OK, vmk_PktListInsertPktAfter(&a, p[3], p[4]));  // after the last: the new last
  auto order = [](const vmk_PktList* l) {
    std::vector<vmk_uint32> q;
    for (vmk_PktHandle* x = vmk_PktListGetFirstPkt(l); x; x = vmk_PktListGetNextPkt(l, x)) q.push_back(vmk_PktQueueIDGet(x));
    return q;
  };
  EXPECT_EQ((std::vector<vmk_uint32>{0, 1, 2, 3, 4}), order(&a));
  EXPECT_EQ(5u, vmk_PktListGetCount(&a));
  EXPECT_EQ(p[0], vmk_PktListPopFirstPkt(&a));
  ASSERT_EQ(VMK_OK, vmk_PktListAppendPkt(&b, p[0]));
  // Moves all of a's packets to the end of b and leaves a empty.
  vmk_PktListAppendList(&b, &a);
  EXPECT_TRUE(vmk_PktListIsEmpty(&a));
  EXPECT_EQ((std::vector<vmk_uint32>{0, 1, 2, 3, 4}), order(&b));
  // A popped packet is on no list, so it may go onto another.
  ASSERT_EQ(VMK_OK, vmk_PktListAppendPkt(&a, vmk_PktListPopFirstPkt(&b))) << "moved packets belong to b";
  EXPECT_EQ(1u, vmk_PktListGetCount(&a));
  vmk_PktListReleaseAllPkts(&a);
  vmk_PktListReleaseAllPkts(&b);
  EXPECT_EQ(0, vmktest::live().packets);
}

/* ---- Failure injection and accounting ------------------------------------- */

TEST_F(PktTest, EveryFallibleServiceFailsOnRequestWithoutLeaking) {
  // 14 + 20 + 20 + 2000 = 2054 bytes, the length that must survive every failed call; 8 bytes of
  // headroom.
  vmk_PktHandle* p = vmktest::pktMake(cat({eth({}, 0x0800), ipv4(6, 40 + 2000), tcp(1, 0x10), Bytes(2000, 1)}), 8);
  // Segmenting with maxPayload 0 below uses this MSS of 500.
  ASSERT_EQ(VMK_OK, vmk_PktSetLargeTcpPacket(p, 500));
  vmk_PktHandle* out = nullptr;
  vmk_PktList list;
  vmk_PktListInit(&list);
  vmk_PktHeaderEntry e;
  vmk_SgElem sg;
  std::pair<const char*, std::function<VMK_ReturnStatus()>> calls[] = {
      {"vmk_PktAllocForDMAEngine", [&] { return vmk_PktAllocForDMAEngine(100, engine64, &out); }},
      {"vmk_PktPartialCopy", [&] { return vmk_PktPartialCopy(p, 12, &out); }},
      {"vmk_PktPartialCopyWithHeadroom", [&] { return vmk_PktPartialCopyWithHeadroom(p, 12, 4, &out); }},
      {"vmk_PktClone", [&] { return vmk_PktClone(p, &out); }},
      {"vmk_PktDupLenWithHeadroomAndTailroom", [&] { return vmk_PktDupLenWithHeadroomAndTailroom(p, 30, 0, 6, &out); }},
      {"vmk_PktTcpSegmentation", [&] { return vmk_PktTcpSegmentation(p, 0, &list); }},
      {"vmk_PktPullHeadroom", [&] { return vmk_PktPullHeadroom(p, 4); }},
      {"vmk_PktFrameLenSet", [&] { return vmk_PktFrameLenSet(p, 100); }},
      {"vmk_PktSgElemGet", [&] { return vmk_PktSgElemGet(p, 0, &sg); }},
      {"vmk_PktHeaderL3Find", [&] { return vmk_PktHeaderL3Find(p, 0, &e, nullptr); }},
      {"vmk_PktHeaderL4Find", [&] { return vmk_PktHeaderL4Find(p, 0, &e, nullptr); }},
      {"vmk_PktHeaderEncapFind", [&] { return vmk_PktHeaderEncapFind(p, 0, &e, nullptr); }},
      {"vmk_PktBufDescWordSet", [&] { return vmk_PktBufDescWordSet(p, 3, 1); }},
      {"vmk_PktVlanIDSet", [&] { return vmk_PktVlanIDSet(p, 1); }},
      {"vmk_PktListAppendPkt", [&] { return vmk_PktListAppendPkt(&list, p); }},
  };
  for (auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // Cleared each time, so a failed call that still wrote a handle shows.
    out = nullptr;
    vmktest::failCall(name, 1, VMK_NO_RESOURCES);
    EXPECT_EQ(VMK_NO_RESOURCES, call());
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1u, vmktest::injectedCount(name));
    // Only p stays live: a failed call leaves no packet behind.
    EXPECT_EQ(1, vmktest::live().packets) << vmktest::live().describe();
    EXPECT_EQ(0u, vmk_PktListGetCount(&list));
    EXPECT_EQ(2054u, vmk_PktFrameLenGet(p)) << "the packet is unchanged";
  }
  vmk_PktRelease(p);
}

TEST_F(PktTest, LiveAccountingShowsALeakedPacketAndItsClone) {
  vmk_PktHandle* p = nullptr;
  ASSERT_EQ(VMK_OK, vmk_PktAllocForDMAEngine(2048, engine64, &p));
  vmk_PktHandle* clone = nullptr;
  ASSERT_EQ(VMK_OK, vmk_PktClone(p, &clone));
  // The fixture's two engines count too; the clone adds a second packet on the same buffer.
  EXPECT_EQ("dmaEngines=2 packets=2", vmktest::live().describe()) << "a leaked packet shows";
  vmk_PktRelease(p);
  EXPECT_EQ("dmaEngines=2 packets=1", vmktest::live().describe()) << "the clone alone keeps the buffer";
  vmk_PktRelease(clone);
  EXPECT_EQ(0, vmktest::live().packets);

  // A second release, a release of a listed packet and a release of a buffer
  // still mapped for DMA are the driver's faults.
  std::vector<std::string> broken;
  // Each reported rule break is kept as text, so the test can count them and match them.
  vmktest::setLockRuleHandler([&](const std::string& what) { broken.push_back(what); });
  vmk_PktRelease(clone);
  ASSERT_EQ(1u, broken.size());
  EXPECT_NE(std::string::npos, broken[0].find("released twice"));
  vmk_PktHandle* q = vmktest::pktMake(Bytes(60, 1));
  vmk_PktList l;
  vmk_PktListInit(&l);
  ASSERT_EQ(VMK_OK, vmk_PktListAppendPkt(&l, q));
  // Releasing a listed packet is reported and refused: it stays live until the list releases it.
  vmk_PktRelease(q);
  ASSERT_EQ(2u, broken.size());
  EXPECT_EQ(1, vmktest::live().packets);
  vmk_PktListReleaseAllPkts(&l);

  vmk_PktHandle* m = vmktest::pktMake(Bytes(60, 1));
  vmk_SgElem e, mapped;
  ASSERT_EQ(VMK_OK, vmk_PktSgElemGet(m, 0, &e));
  ASSERT_EQ(VMK_OK, vmk_DMAMapElem(engine64, VMK_DMA_DIRECTION_FROM_MEMORY, &e, VMK_TRUE, &mapped, nullptr));
  // The packet is released while its element is still mapped for DMA; the fault counter records
  // it, and the mapping is undone after.
  vmk_PktRelease(m);
  EXPECT_EQ(1u, vmktest::pktFaults().releasedWhileMapped);
  ASSERT_EQ(VMK_OK, vmk_DMAUnmapElem(engine64, VMK_DMA_DIRECTION_FROM_MEMORY, &mapped));
}

/* ---- Panic context ------------------------------------------------------------ */

TEST_F(PktTest, PanicContextRefusesBlockingAndNormalRelease) {
  std::vector<std::string> broken;
  vmktest::setLockRuleHandler([&](const std::string& what) { broken.push_back(what); });
  vmk_PktHandle* p = vmktest::pktMake(Bytes(60, 1));
  vmk_PktHandle* q = vmktest::pktMake(Bytes(60, 2));
  vmk_ServiceID net;
  ASSERT_EQ(VMK_OK, vmk_ServiceGetID("net", &net));
  // A poll callback that does nothing and answers VMK_FALSE.
  vmk_NetPollProperties props{[](void*, vmk_uint32) -> vmk_Bool { return VMK_FALSE; }, nullptr};
  vmk_NetPoll np = nullptr;
  ASSERT_EQ(VMK_OK, vmk_NetPollCreate(&props, net, 0, &np));

  // In panic context the normal release is refused, queueing for receive is refused, and sleeping
  // and interrupt sync are reported; four breaks in all, in call order.
  vmktest::setPanicContext(true);
  vmk_PktRelease(p);
  EXPECT_EQ(2, vmktest::live().packets) << "refused: the packet stays with its owner";
  EXPECT_EQ(VMK_NOT_SUPPORTED, vmk_NetPollRxPktQueue(np, q));
  vmk_WorldSleep(1);
  EXPECT_EQ(VMK_WOULD_BLOCK, vmk_IntrSync(0));
  ASSERT_EQ(4u, broken.size());
  EXPECT_NE(std::string::npos, broken[0].find("panic-safe"));
  EXPECT_NE(std::string::npos, broken[2].find("vmk_WorldSleep"));
  // The panic-safe release frees both packets even in panic context.
  vmk_PktReleasePanic(p);
  vmk_PktReleasePanic(q);
  EXPECT_EQ(0, vmktest::live().packets);
  vmktest::setPanicContext(false);
  // Leaving panic context reports nothing more.
  EXPECT_EQ(4u, broken.size());
  ASSERT_EQ(VMK_OK, vmk_NetPollDestroy(np));
}

/* ---- NetPoll hand-over and queue notices ---------------------------------- */

struct PollData {
  // Shared with the poll callback through its private pointer.
  vmk_NetPoll np = nullptr;
  std::vector<vmk_PktHandle*> toDeliver;
  std::vector<vmk_PktHandle*> toComplete;
};

TEST_F(PktTest, NetPollHandsReceivedPacketsUpAndReleasesCompletedOnes) {
  vmk_ServiceID net;
  ASSERT_EQ(VMK_OK, vmk_ServiceGetID("net", &net));
  PollData d;
  for (int i = 0; i < 3; i++) d.toDeliver.push_back(vmktest::pktMake(Bytes(60, (uint8_t)i)));
  d.toComplete.push_back(vmktest::pktMake(Bytes(60, 9)));
  // The callback queues its packets and clears both lists, so a later run of the poll hands over
  // nothing again.
  vmk_NetPollProperties props{[](void* priv, vmk_uint32) -> vmk_Bool {
                                auto* pd = static_cast<PollData*>(priv);
                                for (auto* p : pd->toDeliver) EXPECT_EQ(VMK_OK, vmk_NetPollRxPktQueue(pd->np, p));
                                for (auto* p : pd->toComplete) EXPECT_EQ(VMK_OK, vmk_NetPollQueueCompPkt(pd->np, p));
                                pd->toDeliver.clear();
                                pd->toComplete.clear();
                                return VMK_FALSE;
                              },
                              &d};
  ASSERT_EQ(VMK_OK, vmk_NetPollCreate(&props, net, 0, &d.np));
  ASSERT_EQ(VMK_OK, vmk_NetPollActivate(d.np));
  // Runs the activated poll; its three received packets come back in queuing order, and the
  // completed one is counted and released.
  vmktest::netPollDrain();
  std::vector<vmk_PktHandle*> got = vmktest::netPollTakeRx(d.np);
  ASSERT_EQ(3u, got.size());
  for (int i = 0; i < 3; i++) EXPECT_EQ(i, vmk_PktFrameMappedPointerGet(got[i])[0]) << "in queuing order";
  EXPECT_EQ(1u, vmktest::netPollCompleted(d.np));
  // Four made, one completed and released by the stack, leaves three.
  EXPECT_EQ(3, vmktest::live().packets) << "the completed packet was released by the stack";
  for (auto* p : got) vmk_PktRelease(p);

  // Queued outside a poll: handed up at the flush; what the stack did not
  // take goes with the NetPoll.
  vmk_PktHandle* late = vmktest::pktMake(Bytes(60, 7));
  // Queued outside a poll: nothing is taken until FlushRx, and the test never takes it, so Destroy
  // releases it.
  ASSERT_EQ(VMK_OK, vmk_NetPollRxPktQueue(d.np, late));
  EXPECT_TRUE(vmktest::netPollTakeRx(d.np).empty());
  ASSERT_EQ(VMK_OK, vmk_NetPollFlushRx(d.np));
  // Arms the next queue call to fail; with no status given, it answers VMK_FAILURE.
  vmktest::failCall("vmk_NetPollRxPktQueue", 1);
  vmk_PktHandle* refused = vmktest::pktMake(Bytes(60, 8));
  EXPECT_EQ(VMK_FAILURE, vmk_NetPollRxPktQueue(d.np, refused));
  vmk_PktRelease(refused);  // a refused packet stays the caller's
  ASSERT_EQ(VMK_OK, vmk_NetPollDestroy(d.np));
  EXPECT_EQ(0, vmktest::live().packets);
}

// The hand-over takes no lock per packet: threads queueing received packets
// and completing transmitted ones while another flushes lose none, count every
// completion, keep each thread's order, and a queued packet is still listed
// (not appendable elsewhere, not releasable).
TEST_F(PktTest, NetPollHandOverFromManyThreadsLosesNothing) {
  vmk_ServiceID net;
  ASSERT_EQ(VMK_OK, vmk_ServiceGetID("net", &net));
  vmk_NetPollProperties props{[](void*, vmk_uint32) -> vmk_Bool { return VMK_FALSE; }, nullptr};
  vmk_NetPoll np = nullptr;
  ASSERT_EQ(VMK_OK, vmk_NetPollCreate(&props, net, 0, &np));
  constexpr int kThreads = 4, kEach = 300;
  std::atomic<int> done{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        vmk_PktHandle* rx = vmktest::pktMake(Bytes(60, (uint8_t)t));
        // Byte 0 holds the thread and bytes 1–2 hold i big-endian, so the collector can check each
        // thread's order.
        vmk_PktFrameMappedPointerGet(rx)[1] = (uint8_t)(i >> 8);
        vmk_PktFrameMappedPointerGet(rx)[2] = (uint8_t)i;
        EXPECT_EQ(VMK_OK, vmk_NetPollRxPktQueue(np, rx));
        EXPECT_EQ(VMK_OK, vmk_NetPollQueueCompPkt(np, vmktest::pktMake(Bytes(60, 0xEE))));
      }
      done++;
    });
  std::vector<vmk_PktHandle*> got;
  // done is read before the flush, so the last flush runs after every thread has finished queueing
  // and nothing queued is missed.
  for (bool last = false; !last;) {
    last = done.load() == kThreads;
    ASSERT_EQ(VMK_OK, vmk_NetPollFlushRx(np));
    for (vmk_PktHandle* p : vmktest::netPollTakeRx(np)) got.push_back(p);
  }
  for (auto& th : ts) th.join();
  ASSERT_EQ((size_t)kThreads * kEach, got.size());
  EXPECT_EQ((unsigned)(kThreads * kEach), vmktest::netPollCompleted(np));
  std::vector<int> next(kThreads, 0);
  for (vmk_PktHandle* p : got) {
    const uint8_t* f = vmk_PktFrameMappedPointerGet(p);
    ASSERT_LT(f[0], kThreads);
    // Each thread's packets must arrive as 0, 1, 2, … with none skipped.
    EXPECT_EQ(next[f[0]]++, f[1] << 8 | f[2]) << "thread " << (int)f[0] << "'s packets in its order";
    vmk_PktRelease(p);
  }

  std::vector<std::string> broken;
  vmktest::setLockRuleHandler([&](const std::string& what) { broken.push_back(what); });
  vmk_PktHandle* q = vmktest::pktMake(Bytes(60, 1));
  ASSERT_EQ(VMK_OK, vmk_NetPollRxPktQueue(np, q));
  // Queued a second time gives EXISTS; a queued packet is listed, so appending it elsewhere fails
  // and releasing it is reported and refused.
  EXPECT_EQ(VMK_EXISTS, vmk_NetPollRxPktQueue(np, q)) << "queued once";
  vmk_PktList l;
  vmk_PktListInit(&l);
  EXPECT_EQ(VMK_EXISTS, vmk_PktListAppendPkt(&l, q));
  vmk_PktRelease(q);
  ASSERT_EQ(1u, broken.size());
  EXPECT_NE(std::string::npos, broken[0].find("released while on a list"));
  ASSERT_EQ(VMK_OK, vmk_NetPollDestroy(np));  // releases what the stack did not take
  EXPECT_EQ(0, vmktest::live().packets);
}

// The services of the packet path count every call and fail when told to,
// whether or not a rule is armed when the thread first calls them.
TEST_F(PktTest, PacketPathServicesCountEveryCallAndFailOnDemand) {
  vmk_PktHandle* p = nullptr;
  ASSERT_EQ(VMK_OK, vmk_PktAllocForDMAEngine(128, engine64, &p));
  vmk_SgElem e{}, mapped{};
  vmk_PktHeaderEntry h{};
  struct Case {
    const char* name;
    std::function<VMK_ReturnStatus()> call;
  };
  const Case cases[] = {
      {"vmk_PktAllocForDMAEngine",
       [&] {
         vmk_PktHandle* x = nullptr;
         VMK_ReturnStatus st = vmk_PktAllocForDMAEngine(64, engine64, &x);
         // Releases what it made, so the live packet count stays steady across the calls.
         if (st == VMK_OK) vmk_PktRelease(x);
         return st;
       }},
      {"vmk_PktSgElemGet", [&] { return vmk_PktSgElemGet(p, 0, &e); }},
      {"vmk_PktFrameLenSet", [&] { return vmk_PktFrameLenSet(p, 60); }},
      {"vmk_PktHeaderL2Find", [&] { return vmk_PktHeaderL2Find(p, 0, &h, nullptr); }},
      {"vmk_DMAMapElem",
       [&] {
         vmk_SgElem s{};
         EXPECT_EQ(VMK_OK, vmk_PktSgElemGet(p, 0, &s));
         VMK_ReturnStatus st = vmk_DMAMapElem(engine64, VMK_DMA_DIRECTION_FROM_MEMORY, &s, VMK_TRUE, &mapped, nullptr);
         if (st == VMK_OK) {
           EXPECT_EQ(VMK_OK, vmk_DMAUnmapElem(engine64, VMK_DMA_DIRECTION_FROM_MEMORY, &mapped));
         }
         return st;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned before = vmktest::callCount(c.name);
    // Three good calls count three; arming with 2 fails only the second of the next three, for six
    // calls and one injection.
    for (int i = 0; i < 3; i++) EXPECT_EQ(VMK_OK, c.call());
    EXPECT_EQ(before + 3, vmktest::callCount(c.name));
    vmktest::failCall(c.name, 2, VMK_NO_MEMORY);
    EXPECT_EQ(VMK_OK, c.call());
    EXPECT_EQ(VMK_NO_MEMORY, c.call());
    EXPECT_EQ(VMK_OK, c.call());
    EXPECT_EQ(before + 6, vmktest::callCount(c.name));
    EXPECT_EQ(1u, vmktest::injectedCount(c.name));
  }
  // A release counts too, on its own thread's count.
  const unsigned released = vmktest::callCount("vmk_PktRelease");
  std::thread([&] { vmk_PktRelease(p); }).join();
  EXPECT_EQ(released + 1, vmktest::callCount("vmk_PktRelease"));
  EXPECT_EQ(0, vmktest::live().packets);
}

TEST_F(PktTest, UplinkRecordsQueueNoticesAndWatchdog) {
  vmk_UplinkRegData reg{};
  reg.ops.uplinkAssociate = [](vmk_AddrCookie, vmk_Uplink) -> VMK_ReturnStatus { return VMK_OK; };
  reg.ops.uplinkDisassociate = [](vmk_AddrCookie) -> VMK_ReturnStatus { return VMK_OK; };
  vmk_Uplink up = nullptr;
  ASSERT_EQ(VMK_OK, vmktest::uplinkAssociate(&reg, "vmnic0", &up));
  // −1 before any notice for queue 9, 0 after a stop; two stops count 2 across start, stop and
  // stop.
  EXPECT_EQ(-1, vmktest::uplinkQueueState(up, 9));
  ASSERT_EQ(VMK_OK, vmk_UplinkQueueStop(up, 9));
  EXPECT_EQ(0, vmktest::uplinkQueueState(up, 9));
  ASSERT_EQ(VMK_OK, vmk_UplinkQueueStart(up, 9));
  ASSERT_EQ(VMK_OK, vmk_UplinkQueueStop(up, 9));
  EXPECT_EQ(2u, vmktest::uplinkQueueStops(up, 9));
  vmktest::failCall("vmk_UplinkQueueStart", 1);
  EXPECT_EQ(VMK_FAILURE, vmk_UplinkQueueStart(up, 9));
  // The failed start leaves the queue stopped.
  EXPECT_EQ(0, vmktest::uplinkQueueState(up, 9)) << "a failed notice changes nothing";
  ASSERT_EQ(VMK_OK, vmk_UplinkWatchdogTimeoutSet(up, 30000));
  EXPECT_EQ(30000u, vmktest::uplinkWatchdogMs(up));
  vmktest::failCall("vmk_UplinkWatchdogTimeoutSet", 1);
  EXPECT_EQ(VMK_FAILURE, vmk_UplinkWatchdogTimeoutSet(up, 5000));
  // A refused watchdog setting keeps the 30000 ms set before.
  EXPECT_EQ(30000u, vmktest::uplinkWatchdogMs(up));
  ASSERT_EQ(VMK_OK, vmktest::uplinkDisassociate(&reg, up));
}

/* ---- Threads ------------------------------------------------------------------ */

// Packets made on one thread are cloned, copied, cut and released on others
// (the receive path allocates in a NetPoll, the stack releases elsewhere).
TEST_F(PktTest, PacketsMoveBetweenThreadsWithoutRacesOrLeaks) {
  // handed is shared under m; done is set under m only after every producer has joined.
  std::mutex m;
  std::deque<vmk_PktHandle*> handed;
  bool done = false;
  const int kPerProducer = 300;
  auto producer = [&](int id) {
    for (int i = 0; i < kPerProducer; i++) {
      vmk_PktHandle* p = nullptr;
      // Odd producers use the 32-bit engine, even ones the 64-bit engine.
      ASSERT_EQ(VMK_OK, vmk_PktAllocForDMAEngine(1932, id % 2 ? engine32 : engine64, &p));
      Bytes f = cat({eth({}, 0x0800), ipv4(6, 40 + 1200), tcp(i, 0x10), Bytes(1200, (uint8_t)i)});
      // A new buffer's frame length is 0, so it is set before the bytes are copied in; 14 + 20 +
      // 20 + 1200 = 1254.
      ASSERT_EQ(VMK_OK, vmk_PktFrameLenSet(p, (vmk_uint32)f.size()));
      memcpy(vmk_PktFrameMappedPointerGet(p), f.data(), f.size());
      vmk_PktHandle* c = nullptr;
      // Both handles are handed on, so a buffer is held by two handles that different consumers
      // may release.
      ASSERT_EQ(VMK_OK, vmk_PktClone(p, &c));
      std::lock_guard<std::mutex> g(m);
      handed.push_back(p);
      handed.push_back(c);
    }
  };
  auto consumer = [&] {
    for (;;) {
      vmk_PktHandle* p = nullptr;
      {
        std::lock_guard<std::mutex> g(m);
        if (handed.empty()) {
          // A consumer returns only when the queue is empty and done is set, so no packet is left
          // unreleased.
          if (done) return;
        } else {
          p = handed.front();
          handed.pop_front();
        }
      }
      if (p == nullptr) {
        std::this_thread::yield();
        continue;
      }
      vmk_PktHeaderEntry e;
      EXPECT_EQ(VMK_OK, vmk_PktHeaderL4Find(p, 0, &e, nullptr));
      vmk_PktList out;
      vmk_PktListInit(&out);
      // 1200 payload bytes cut at 500 give 3 pieces: 500, 500 and 200.
      EXPECT_EQ(VMK_OK, vmk_PktTcpSegmentation(p, 500, &out));
      EXPECT_EQ(3u, vmk_PktListGetCount(&out));
      vmk_PktListReleaseAllPkts(&out);
      vmk_PktRelease(p);
    }
  };
  std::vector<std::thread> producers, consumers;
  for (int i = 0; i < 3; i++) producers.emplace_back(producer, i);
  for (int i = 0; i < 3; i++) consumers.emplace_back(consumer);
  for (auto& t : producers) t.join();
  {
    std::lock_guard<std::mutex> g(m);
    done = true;
  }
  for (auto& t : consumers) t.join();
  EXPECT_EQ(0, vmktest::live().packets);
}

}  // namespace
