// VLAN tags the driver writes into transmitted frames itself, and the choice
// of frames the management controller gets a copy of.
#include "tamsil_txvlan.h"

#include <cstring>

#include "tamsil_gen.h"

namespace {

// The added tags go right after these 12 address bytes, and only these bytes are moved to make
// room for them.
constexpr vmk_uint32 kMacBytes = 12;   // destination and source address
constexpr vmk_uint32 kTagBytes = 4;
constexpr vmk_uint32 kMaxTags = 2;
constexpr vmk_uint16 kTpidVlan = 0x8100;
constexpr vmk_uint16 kEtherArp = 0x0806;

// Reads a 16-bit field stored high byte first, as Ethernet and IP headers store them.
inline vmk_uint16 be16(const vmk_uint8* p) { return (vmk_uint16)(p[0] << 8 | p[1]); }

// The management controller's filter mask.
enum : vmk_uint16 {
  // Bits of a->os2bmc_filter as tamsil_os2bmcSelect reads them. A clear multicast or broadcast bit
  // sends every frame of that kind to the controller. The other bits each pick one class of frame.
  kBmcArp = 1u << 0,
  kBmcDhcpClient = 1u << 1,
  kBmcDhcpServer = 1u << 2,
  kBmcNetbios = 1u << 3,
  kBmcBroadcast = 1u << 7,
  kBmcNeighborAdv = 1u << 8,
  kBmcRouterAdv = 1u << 9,
  kBmcDhcpv6 = 1u << 10,
  kBmcMulticast = 1u << 15,
};

}  // namespace

// Works out the tags, makes room for them in front of the frame, then writes them behind the
// addresses. If the buffer has no headroom, a partial copy with headroom takes the packet's place.
VMK_ReturnStatus tamsil_insertVlanInPkt(Adapter* a, vmk_PktHandle** pktp, vmk_Bool isCallerPkt,
                                        vmk_uint32 callerFrameLen, vmk_uint8* inserted) {
  vmk_PktHandle* pkt = *pktp;
  // With the QnQ trait in a multi-channel mode, nothing is tagged until the firmware has reported
  // QnQ (qnq_received is nonzero).
  if (tamsil_hasTrait(a, TAMSIL_GT_QNQ_TAGGING) && tamsil_isMultiChannel(a) && tamsil_evtLoad(a->qnq_received) == 0) {
    TAMSIL_LOG_RATELIMITED("%s: Tx pkt VLAN insertion is not possible since HW tagging is not enabled by FW\n",
                           tamsil_devName(a));
    return VMK_FAILURE;
  }
  // Outer tag first. Room is made for exactly the tags written: a QnQ frame
  // of its own untagged gets the outer tag alone, never an empty second slot.
  vmk_uint16 tags[kMaxTags];
  vmk_uint32 n = 0;
  // The outer QnQ tag carries only the 12-bit VLAN id, with priority and DEI bits zero.
  if (tamsil_isQnqMode(a)) tags[n++] = (vmk_uint16)(tamsil_evtLoad(a->qnq_vid) & 0xFFF);
  if (vmk_PktMustVlanTag(pkt)) {
    tags[n++] = tamsil_txVlanTag(a, pkt);
  } else if (tamsil_isPvidMode(a) && tamsil_evtLoad(a->pvid) != 0) {
    tags[n++] = tamsil_evtLoad(a->pvid);
  }
  if (n == 0) {
    TAMSIL_ERR(a, "vlanHdrLen = 0 which is Unexpected ..\n");
    return VMK_FAILURE;
  }
  // For example, a QnQ mode with a stack-tagged frame gives n = 2 and 8 bytes of room.
  const vmk_uint32 room = n * kTagBytes;

  if (vmk_PktPullHeadroom(pkt, room) != VMK_OK) {
    // No room in this buffer: a copy of the frame with room before it.
    vmk_uint32 shortened = 0;
    bool restore = false;
    // The copy must be taken at callerFrameLen. Its shorter current length is reapplied to the
    // copy afterwards.
    if (isCallerPkt && vmk_PktFrameLenGet(pkt) != callerFrameLen) {
      shortened = vmk_PktFrameLenGet(pkt);
      restore = true;
      vmk_PktFrameLenSet(pkt, callerFrameLen);
    }
    vmk_PktHandle* copy = nullptr;
    // The caller's packet keeps its own length from here on; the copy is
    // the one shortened.
    VMK_ReturnStatus st = vmk_PktPartialCopyWithHeadroom(pkt, kMacBytes, room, &copy);
    if (st != VMK_OK) {
      TAMSIL_ERR(a, "Tx pkt VLAN insertion is not possible since partial copy failed with 0x%x\n", st);
      return st;
    }
    if (restore && (st = vmk_PktFrameLenSet(copy, shortened)) != VMK_OK) {
      TAMSIL_ERR(a, "Failed to set frameLen 0x%x\n", st);
      tamsil_txPktRelease(a, copy);
      return st;
    }
    st = vmk_PktPullHeadroom(copy, room);
    if (st != VMK_OK) {
      TAMSIL_ERR(a, "Tx pkt VLAN insertion is not possible since headroom pull failed with 0x%x\n", st);
      tamsil_txPktRelease(a, copy);
      return st;
    }
    // A packet the driver made earlier is no longer referenced once the copy replaces it, so it is
    // released here. The caller's packet stays the caller's.
    if (!isCallerPkt) tamsil_txPktRelease(a, pkt);
    pkt = copy;
    *pktp = pkt;
  }
  vmk_uint8* f = vmk_PktFrameMappedPointerGet(pkt);
  // The regions overlap, so memmove is used. With room = 4, address bytes 4..15 move to 0..11.
  // Tags then fill 12..15 and the original EtherType stays at 16.
  memmove(f, f + room, kMacBytes);
  for (vmk_uint32 i = 0; i < n; i++) {
    vmk_uint8* t = f + kMacBytes + i * kTagBytes;
    t[0] = (vmk_uint8)(kTpidVlan >> 8);
    t[1] = (vmk_uint8)kTpidVlan;
    t[2] = (vmk_uint8)(tags[i] >> 8);
    t[3] = (vmk_uint8)tags[i];
  }
  // Offsets behind the addresses have moved, so any header data cached from before is invalid.
  vmk_PktHeaderInvalidate(pkt, 0);
  *inserted = 1;
  return VMK_OK;
}

VMK_ReturnStatus tamsil_pktParseL4HdrForOs2bmc(vmk_PktHandle* pkt, vmk_Bool* isUdp, vmk_Bool* isIcmpv6,
                                              vmk_uint16* udpDstPort, vmk_uint8* icmpv6Type) {
  *isUdp = VMK_FALSE;
  *isIcmpv6 = VMK_FALSE;
  *udpDstPort = 0;
  *icmpv6Type = 0;
  vmk_PktHeaderEntry l4;
  VMK_ReturnStatus st = vmk_PktHeaderL4Find(pkt, 0, &l4, nullptr);
  if (st != VMK_OK) return st;
  // Other L4 types are not an error. The call returns VMK_OK with both flags false.
  if (l4.type != VMK_PKT_HEADER_L4_UDP && l4.type != VMK_PKT_HEADER_L4_ICMPv6) return VMK_OK;
  void* data = nullptr;
  st = vmk_PktHeaderDataGet(pkt, &l4, &data);
  if (st != VMK_OK) return st;
  const vmk_uint8* h = static_cast<const vmk_uint8*>(data);
  if (l4.type == VMK_PKT_HEADER_L4_UDP) {
    *isUdp = VMK_TRUE;
    *udpDstPort = be16(h + 2);
  } else {
    *isIcmpv6 = VMK_TRUE;
    *icmpv6Type = h[0];
  }
  return VMK_OK;
}

// Is the frame behind its tags an ARP frame?
static bool isArp(vmk_PktHandle* pkt) {
  const vmk_uint8* f = vmk_PktFrameMappedPointerGet(pkt);
  const vmk_uint32 len = vmk_PktFrameLenGet(pkt);
  vmk_uint32 at = kMacBytes;
  while (at + 2 <= len) {
    vmk_uint16 et = be16(f + at);
    // Only 0x8100 tags are skipped. With one tag, 0x8100 sits at byte 12 and 0x0806 at byte 16,
    // which gives true. Any other EtherType ends the walk at once.
    if (et != kTpidVlan) return et == kEtherArp;
    at += kTagBytes;
  }
  return false;
}

bool tamsil_os2bmcSelect(Adapter* a, vmk_PktHandle* pkt) {
  if ((tamsil_features(a) & TAMSIL_FEAT_OS2BMC) == 0) return false;
  if (vmk_PktFrameLenGet(pkt) < 6) return false;
  const vmk_uint8* dst = vmk_PktFrameMappedPointerGet(pkt);
  // The group bit of the first destination byte is clear for unicast frames, and those never go to
  // the controller.
  if ((dst[0] & 1) == 0) return false;
  const vmk_uint16 m = tamsil_evtLoad(a->os2bmc_filter);
  bool bcast = true;
  for (int i = 0; i < 6; i++) bcast = bcast && dst[i] == 0xFF;
  // A multicast frame that is not broadcast goes whenever the multicast bit is clear, before any
  // finer class is checked.
  if (!bcast && (m & kBmcMulticast) == 0) return true;
  if (bcast && (m & kBmcBroadcast) == 0) return true;
  if (bcast && (m & kBmcArp) != 0) {
    // The ARP class applies only when the L2 header has no known next header and the EtherType
    // behind the tags is ARP.
    vmk_PktHeaderEntry l2;
    if (vmk_PktHeaderL2Find(pkt, 0, &l2, nullptr) == VMK_OK && l2.nextHdrType == VMK_PKT_HEADER_NONE &&
        isArp(pkt))
      return true;
  }
  vmk_Bool udp, icmp6;
  vmk_uint16 port;
  vmk_uint8 type;
  // A parse failure sends nothing to the controller.
  if (tamsil_pktParseL4HdrForOs2bmc(pkt, &udp, &icmp6, &port, &type) != VMK_OK) return false;
  if (icmp6) {
    // ICMPv6 type 134 is a router advertisement and 136 a neighbor advertisement. Every other
    // ICMPv6 type stays off the controller.
    if (type == 134) return (m & kBmcRouterAdv) != 0;
    if (type == 136) return (m & kBmcNeighborAdv) != 0;
    return false;
  }
  if (udp) {
    // Standard UDP ports: 67 DHCP server, 68 DHCP client, 137 and 138 NetBIOS, 547 DHCPv6 server.
    switch (port) {
      case 67: return (m & kBmcDhcpServer) != 0;
      case 68: return (m & kBmcDhcpClient) != 0;
      case 137:
      case 138: return (m & kBmcNetbios) != 0;
      case 547: return (m & kBmcDhcpv6) != 0;
      default: return false;
    }
  }
  return false;
}
