// The receive path: receive rings, buffer posting, completion parsing and
// hand-over to the stack, the flush drain and the release of posted buffers.
#include <cstring>

#include "tamsil_cmds.h"
#include "tamsil_cmds_os.h"
#include "tamsil_datapath.h"
#include "tamsil_gen.h"
#include "tamsil_statctr.h"

namespace {

constexpr vmk_uint32 kFlushWaitUs = 1000;
constexpr vmk_uint16 kVlanInvalid = 4095;
constexpr vmk_uint32 kTunnelCsumWord = 3;

// A ring found inconsistent: the firmware is asked for a dump where it
// keeps one, then the machine stops.
[[noreturn]] void rxRingStop(Adapter* a, const char* check, int line) {
  const tamsil_genOps* ops = tamsil_opsOf(a);
  if (ops->ringDump != nullptr) ops->ringDump(a);
  vmk_Panic("Unrecoverable error in tamsil at%s:%s - %d", "tamsil_main", check, line);
}

// A generation whose destroyed receive queue leaves no flush completion
// also wants the completion ring drained, and buffers posted, before the
// queue goes.
bool noFlushCompletion(const Adapter* a) { return tamsil_traitsOf(a)->rx_flush_polls == 0; }

vmk_PktHandle* entryPkt(const tamsil_fragInfo* fi) { return __atomic_load_n(&fi->pkt, __ATOMIC_ACQUIRE); }
void entryClear(tamsil_fragInfo* fi) {
  fi->bus_addr = 0;
  fi->length = 0;
  __atomic_store_n(&fi->pkt, nullptr, __ATOMIC_RELEASE);
}

// A completion as the device wrote it. The poll reads a handful of its
// fields for a good frame, so each field is decoded where it is read
// rather than all of them up front.
struct RxWords {
  vmk_uint32 d0, d1, d2, d3;
  bool advanced;  // the second layout (Adapter::cap_advanced_rx)

  vmk_uint16 vlanTag() const { return (vmk_uint16)(d0 & 0xFFFF); }
  vmk_uint16 pktSize() const { return (vmk_uint16)((d0 >> 16) & 0x3FFF); }
  bool err() const { return (d1 & 1) != 0; }
  bool tcp() const { return ((d1 >> 3) & 1) != 0; }
  bool udp() const { return ((d1 >> 4) & 1) != 0; }
  bool ipCsumOk() const { return ((d1 >> 5) & 1) != 0; }
  bool l4CsumOk() const { return ((d1 >> 6) & 1) != 0; }
  bool ipv6() const { return ((d1 >> 7) & 1) != 0; }
  vmk_uint16 fragIndex() const { return (vmk_uint16)((d1 >> 16) & 0x3FF); }
  vmk_uint8 numFrags() const { return (vmk_uint8)((d1 >> 29) & 7); }
  vmk_uint8 cast() const { return (vmk_uint8)((d2 >> 1) & 3); }
  bool vlanKeep() const { return ((d2 >> 3) & 1) != 0; }
  vmk_uint8 port() const { return advanced ? (vmk_uint8)((d2 >> 5) & 3) : (vmk_uint8)((d0 >> 30) & 1); }
  bool vlanBit() const { return advanced ? ((d0 >> 30) & 1) != 0 : ((d1 >> 14) & 1) != 0; }
  bool tunneled() const { return advanced && ((d2 >> 30) & 1) != 0; }
};

// Takes the completion at the consumer index; false when none is valid.
// `mask`: the completion ring's index mask (tamsil_ringMask).
inline bool takeCompletion(Adapter* a, tamsil_rxo* rxo, vmk_uint16 mask, RxWords* out) {
  QueueInfo* cq = &rxo->cq;
  vmk_uint32* w = reinterpret_cast<vmk_uint32*>((vmk_uint8*)cq->mem.va + (vmk_uint32)cq->tail * TAMSIL_RXCQ_ENTRY_SIZE);
  // The device writes dword 2 last: an acquire read of it orders the rest.
  const vmk_uint32 d2 = __atomic_load_n(&w[2], __ATOMIC_ACQUIRE);
  if (d2 == 0) return false;
  out->d0 = w[0];
  out->d1 = w[1];
  out->d2 = d2;
  out->d3 = w[3];
  out->advanced = a->cap_advanced_rx != 0;
  __atomic_store_n(&w[2], 0u, __ATOMIC_RELAXED);
  tamsil_statSet(cq->tail, static_cast<vmk_uint16>((cq->tail + 1) & mask));
  return true;
}

// The VLAN tag a frame keeps: false when it has none, or the function mode
// says the tag is not the frame's, or it is the port VLAN.
inline bool frameVlan(const Adapter* a, const RxWords& w, vmk_uint16* tag) {
  if (!w.vlanBit()) return false;
  vmk_uint16 t = w.vlanTag();
  if (tamsil_dpHas(a, TAMSIL_DP_RX_VLAN_SWAPPED)) t = (vmk_uint16)((t >> 8) | (t << 8));
  *tag = t;
  if (tamsil_dpHas(a, TAMSIL_DP_QNQ_MODE) && !w.vlanKeep()) return false;
  return (t & 0xFFF) != (a->pvid & 0xFFF);
}

// The buffer of ring entry `index` taken back: unmapped and no longer
// counted as posted. An entry holding no buffer is an inconsistent ring.
inline tamsil_fragInfo* takeBuffer(Adapter* a, tamsil_rxo* rxo, vmk_uint16 index) {
  QueueInfo* q = &rxo->rxq;
  tamsil_fragInfo* fi = &rxo->frag_info_table[index & (TAMSIL_RXQ_LEN - 1)];
  if (__builtin_expect(index >= TAMSIL_RXQ_LEN || entryPkt(fi) == nullptr, 0)) {
    TAMSIL_ERR(a, "curr_idx=%d prev_dix=%d rxq->head=%d used: %lu\n", (int)index, (int)rxo->last_consumed, (int)q->head,
               (unsigned long)vmk_AtomicRead64(&q->used));
    rxRingStop(a, "tamsil_getRxPfragInfo", 2682);
  }
  vmk_SgElem m = {fi->bus_addr, fi->length, 0};
  vmk_DMAUnmapElem(a->dma_engine, VMK_DMA_DIRECTION_TO_MEMORY, &m);
  rxo->last_consumed = index;
  vmk_AtomicDec64(&q->used);
  return fi;
}

// The netdump poll runs in the kernel's panic context, where only the
// panic-safe release may be used.
void pktDrop(vmk_PktHandle* pkt, bool inPanic) {
  if (inPanic)
    vmk_PktReleasePanic(pkt);
  else
    vmk_PktRelease(pkt);
}

void complDiscard(Adapter* a, tamsil_rxo* rxo, vmk_uint16 idx, vmk_uint32 numFrags, bool inPanic) {
  for (vmk_uint32 k = 0; k < numFrags; k++) {
    tamsil_fragInfo* fi = takeBuffer(a, rxo, idx);
    vmk_PktHandle* pkt = entryPkt(fi);
    entryClear(fi);
    pktDrop(pkt, inPanic);
    idx = tamsil_ringNext(a, idx, rxo->rxq.len);
  }
}

// Posts up to `n` buffers; the caller holds the ring's posting mark, so it
// is the only writer of the producer index and of the posting counters.
// The netdump poll refills too (its ring would run dry over a long dump): a
// buffer it cannot post goes back with the panic-safe release.
void postLocked(Adapter* a, tamsil_rxo* rxo, vmk_uint32 n, bool inPanic) {
  QueueInfo* q = &rxo->rxq;
  tamsil_fragInfo* const table = rxo->frag_info_table;
  vmk_uint8* const ring = static_cast<vmk_uint8*>(q->mem.va);
  const vmk_uint32 frame = a->max_frame;
  vmk_DMAEngine const engine = a->dma_engine;
  const vmk_uint16 mask = tamsil_ringMask(a, q->len);
  vmk_uint16 head = q->head;
  vmk_uint32 posted = 0;
  while (posted < n) {
    tamsil_fragInfo* fi = &table[head];
    if (entryPkt(fi) != nullptr) break;  // ring full
    vmk_PktHandle* pkt = nullptr;
    if (vmk_PktAllocForDMAEngine(frame, engine, &pkt) != VMK_OK) {
      tamsil_ownStatInc(rxo->rx_post_fail);
      break;
    }
    vmk_SgElem elem;
    if (vmk_PktSgElemGet(pkt, 0, &elem) != VMK_OK) {
      pktDrop(pkt, inPanic);
      break;
    }
    vmk_SgElem mapped;
    vmk_DMAMapErrorInfo err;
    if (vmk_DMAMapElem(engine, VMK_DMA_DIRECTION_TO_MEMORY, &elem, VMK_TRUE, &mapped, &err) != VMK_OK) {
      TAMSIL_ERR(a, "Failed to map %p size %d to IO address, %s.\n", (void*)pkt, (int)elem.length,
                 vmk_DMAMapErrorReasonToString(err.error));
      tamsil_ownStatInc(rxo->rx_post_fail);
      pktDrop(pkt, inPanic);
      break;
    }
    fi->bus_addr = mapped.addr;
    fi->length = frame;
    __atomic_store_n(&fi->pkt, pkt, __ATOMIC_RELEASE);
    vmk_uint32 d[2] = {(vmk_uint32)(mapped.addr >> 32), (vmk_uint32)mapped.addr};
    memcpy(ring + (vmk_uint32)head * TAMSIL_RXQ_ENTRY_SIZE, d, sizeof d);
    head = static_cast<vmk_uint16>((head + 1) & mask);
    posted++;
  }
  if (posted != 0) {
    tamsil_statSet(q->head, head);
    if (__atomic_load_n(&rxo->rx_post_starved, __ATOMIC_RELAXED) != 0)
      __atomic_store_n(&rxo->rx_post_starved, 0, __ATOMIC_RELAXED);
    vmk_AtomicAdd64(&q->used, posted);
    if (!tamsil_hwError(a)) {
      vmk_CPUMemFenceWrite();
      tamsil_dbWrite32(a, TAMSIL_DB_RQ, tamsil_rxqDoorbell(q->id, posted));
    }
    return;
  }
  if (vmk_AtomicRead64(&q->used) != 0) return;
  vmk_uint8 old = __atomic_exchange_n(&rxo->rx_post_starved, 1, __ATOMIC_RELAXED);
  TAMSIL_DBG(a, TAMSIL_DBG_RX, TAMSIL_LOG_LEVEL_INFO2, "rx_post_starved: 0x%x\n", old);
}

// What a poll counts per completion, summed over the poll and added to the
// ring's counters once at its end.
struct RxTally {
  vmk_uint32 compl_ = 0;
  vmk_uint64 bytes = 0;
  vmk_uint32 cast[4] = {};  // unicast, multicast, broadcast, reserved
  vmk_uint32 tunneled = 0;

  void addTo(tamsil_rxo* rxo) const {
    tamsil_ownStatAdd(rxo->rx_compl, compl_);
    tamsil_ownStatAdd(rxo->rx_pkts, compl_);
    tamsil_ownStatAdd(rxo->rx_bytes, bytes);
    tamsil_ownStatAdd(rxo->rx_ucast_pkts, cast[0]);
    tamsil_ownStatAdd(rxo->rx_mcast_pkts, cast[1]);
    tamsil_ownStatAdd(rxo->rx_bcast_pkts, cast[2]);
    tamsil_ownStatAdd(rxo->rx_rsvd_pkts, cast[3]);
    if (tunneled != 0) tamsil_ownStatAdd(rxo->vxlan_rx_pkts, tunneled);
  }
};

// One completion: counters, drop rules, checksum and VLAN marks, hand-over.
inline void rxComplProcess(Adapter* a, tamsil_rxo* rxo, const RxWords& w, RxTally* tally, vmk_Bool toList,
                           vmk_PktList* list) {
  const bool inPanic = toList != 0;
  const vmk_uint32 size = w.pktSize();
  const bool tunneled = w.tunneled();
  tally->compl_++;
  tally->bytes += size;
  tally->cast[w.cast()]++;
  tally->tunneled += tunneled;

  const vmk_uint32 frags = w.numFrags();
  if (__builtin_expect(frags != 1 || size == 0 || w.err(), 0)) {
    if (frags == 0) return;  // the flush completion
    if (frags > 1)
      tamsil_ownStatInc(rxo->rx_multi_frag_drops);
    else if (size != 0)
      tamsil_ownStatInc(rxo->rx_compl_err);
    complDiscard(a, rxo, w.fragIndex(), frags, inPanic);
    return;
  }
  if (tamsil_dpHas(a, TAMSIL_DP_RX_PORT_CHECK) && w.port() != a->port_num) {
    tamsil_ownStatInc(rxo->rx_replicated_pkts);
    complDiscard(a, rxo, w.fragIndex(), 1, inPanic);
    return;
  }

  // The frame's buffer back, a runt padded, the frame length set.
  tamsil_fragInfo* fi = takeBuffer(a, rxo, w.fragIndex());
  vmk_PktHandle* pkt = entryPkt(fi);
  entryClear(fi);
  if (__builtin_expect(size > a->max_frame, 0)) rxRingStop(a, "tamsil_pktFillRxData", 4178);
  vmk_uint32 len = size;
  if (len < TAMSIL_RX_MIN_FRAME) {
    // The buffer's bytes past the frame are left from its previous use.
    memset(vmk_PktFrameMappedPointerGet(pkt) + len, 0, TAMSIL_RX_MIN_FRAME - len);
    len = TAMSIL_RX_MIN_FRAME;
  }
  if (vmk_PktFrameLenSet(pkt, len) != VMK_OK) {
    tamsil_ownStatInc(rxo->rx_pkt_service_drops);
    pktDrop(pkt, inPanic);
    return;
  }

  if (a->dev_data_valid) {
    if (tunneled) {
      if (w.l4CsumOk()) {
        vmk_PktSetCsumVfd(pkt);
        // A descriptor word that cannot be had leaves the frame as a
        // shared descriptor does: verified, without the inner mark.
        vmk_uint32 word;
        if (vmk_PktIsBufDescWritable(pkt) && vmk_PktBufDescWordGet(pkt, kTunnelCsumWord, &word) == VMK_OK)
          vmk_PktBufDescWordSet(pkt, kTunnelCsumWord, word | VMK_PKT_BUFDESC_TUNNEL_CSUM_VFD);
      }
    } else if ((w.tcp() || w.udp()) && w.l4CsumOk() && (w.ipCsumOk() || w.ipv6())) {
      vmk_PktSetCsumVfd(pkt);
    }
  }

  vmk_uint16 tag;
  if (frameVlan(a, w, &tag)) {
    const vmk_uint16 id = tag & 0xFFF;
    const vmk_uint8 prio = (vmk_uint8)(tag >> 13);
    if (id == kVlanInvalid) {
      pktDrop(pkt, inPanic);
      TAMSIL_LOG_RATELIMITED("Invalid vtag %d, pkt dropped \n", (int)kVlanInvalid);
      return;
    }
    // A frame whose tag cannot be noted would reach the stack untagged,
    // in another VLAN than its own.
    if (vmk_PktVlanIDSet(pkt, id) != VMK_OK || vmk_PktPrioritySet(pkt, prio) != VMK_OK) {
      tamsil_ownStatInc(rxo->rx_pkt_service_drops);
      pktDrop(pkt, inPanic);
      return;
    }
    TAMSIL_DBG(a, TAMSIL_DBG_RX, TAMSIL_LOG_LEVEL_INFO2, "Recvd pkt with vlan tag %u, with priority %u\n",
               (unsigned)id, (unsigned)prio);
  }

  if (__atomic_load_n(&rxo->quiesced, __ATOMIC_RELAXED) != 0) {
    tamsil_ownStatInc(rxo->rx_pkts_on_quiesce);
    pktDrop(pkt, inPanic);
    return;
  }
  VMK_ReturnStatus st;
  if (toList) {
    st = vmk_PktListAppendPkt(list, pkt);
  } else if (__atomic_load_n(&a->io_started, __ATOMIC_ACQUIRE)) {
    const NetPollInfo* np = a->eqo[rxo->idx].netpoll;
    st = (np != nullptr && np->netpoll != nullptr) ? vmk_NetPollRxPktQueue(np->netpoll, pkt) : VMK_NOT_FOUND;
  } else {
    pktDrop(pkt, inPanic);
    return;
  }
  if (st != VMK_OK) {
    tamsil_ownStatInc(rxo->rx_pkt_service_drops);
    pktDrop(pkt, inPanic);
  }
}

}  // namespace

/* ------------------------------------------------------------------------ */
/* Rings                                                                     */
/* ------------------------------------------------------------------------ */

vmk_uint32 tamsil_rxQueuesCreate(Adapter* a) {
  const vmk_uint32 V = a->num_vectors < TAMSIL_MAX_VECTORS ? a->num_vectors : TAMSIL_MAX_VECTORS;
  const vmk_uint32 R = a->res.max_rss_qs, D = a->res.max_drss_qs;
  const vmk_uint32 N = V > R + D ? V - R - D : 0;
  const bool rssConfigured = tamsil_rssOn(a);
  for (vmk_uint32 i = 0; i < V; i++) {
    tamsil_rxo* rxo = &a->rxo[i];
    rxo->adapter = a;
    if (tamsil_queueAlloc(a, &rxo->rxq, TAMSIL_RXQ_LEN, TAMSIL_RXQ_ENTRY_SIZE) != 0) {
      tamsil_rxQueuesDestroy(a);
      return 0xFFFFFFFFu;
    }
    vmk_uint32 rss;
    if (tamsil_features(a) & TAMSIL_FEAT_RSS_IF_FLAG)
      rss = (i == 0 && a->drss != 0) || i >= N;
    else
      rss = rssConfigured ? i > N : i >= N;
    if (i >= N) rxo->ring_type = (rssConfigured && i < N + R) ? 1 : 2;
    if (tamsil_cmdRxqCreateUseMcc(a, &rxo->rxq, rxo->cq.id, (vmk_uint16)a->rx_frag_size, a->max_frame, rxo->if_id,
                                  rss, &rxo->rss_id) != 0) {
      TAMSIL_ERR(a, "tamsil_cmdRxqCreateUseMcc failed for rx %d\n", (int)i);
      tamsil_rxQueuesDestroy(a);
      return 0xFFFFFFFFu;
    }
    void* t = tamsil_mpoolAlloc((vmk_uint64)TAMSIL_RXQ_LEN * sizeof(tamsil_fragInfo), &rxo->frag_info_size);
    if (t == nullptr) {
      TAMSIL_ERR(a, "frag_info_table allocation failed for rx %d\n", (int)i);
      tamsil_rxQueuesDestroy(a);
      return 0xFFFFFFFFu;
    }
    memset(t, 0, (size_t)TAMSIL_RXQ_LEN * sizeof(tamsil_fragInfo));
    rxo->frag_info_table = static_cast<tamsil_fragInfo*>(t);
    __atomic_store_n(&rxo->rx_post_starved, 0, __ATOMIC_RELAXED);
    TAMSIL_DBG(a, TAMSIL_DBG_DRIVER, TAMSIL_LOG_LEVEL_INFO2, "Successfully setup Rx ring %d\n", (int)i);
    vmk_WorldYield();
  }
  return 0;
}

vmk_uint32 tamsil_rxQueuesDestroy(Adapter* a) {
  vmk_uint32 refused = 0;
  for (vmk_uint32 i = TAMSIL_MAX_VECTORS; i-- > 0;) {
    tamsil_rxo* rxo = &a->rxo[i];
    if (rxo->rxq.created) {
      if (noFlushCompletion(a) && rxo->frag_info_table != nullptr) {
        tamsil_rxCQClean(a, rxo);
        if (vmk_AtomicRead64(&rxo->rxq.used) == 0) tamsil_postRxFrags(rxo, TAMSIL_RX_POST_MAX);
      }
      if (tamsil_cmdRxqDestroy(a, &rxo->rxq) != 0) {
        TAMSIL_ERR(a, "tamsil_cmdRxqDestroy failed\n");
        refused++;
      }
      // The queue's memory goes below whatever the answer was: it is not
      // destroyed twice.
      rxo->rxq.created = 0;
      vmk_WorldSleep(kFlushWaitUs);
      if (rxo->frag_info_table != nullptr) {
        if (rxo->cq.created) tamsil_rxCQClean(a, rxo);
        tamsil_rxQClean(a, rxo);
      }
    }
    if (rxo->rxq.mem.va != nullptr) {
      tamsil_queueFree(a, &rxo->rxq);
      TAMSIL_DBG(a, TAMSIL_DBG_DRIVER, TAMSIL_LOG_LEVEL_INFO2, "releasing %d buffer\n", (int)i);
    }
    if (rxo->frag_info_table != nullptr) {
      tamsil_mpoolFree(rxo->frag_info_table, rxo->frag_info_size);
      rxo->frag_info_table = nullptr;
      rxo->frag_info_size = 0;
    }
  }
  return refused;
}

/* ------------------------------------------------------------------------ */
/* Posting                                                                   */
/* ------------------------------------------------------------------------ */

namespace {

void postRxFrags(tamsil_rxo* rxo, vmk_uint32 count, bool inPanic) {
  Adapter* a = rxo->adapter;
  if (a == nullptr || rxo->frag_info_table == nullptr || !rxo->rxq.created) return;
  // One poster at a time: the worker's retry of a starving ring may meet the
  // NetPoll's refill. The one that finds the ring taken leaves it to the
  // other, which posts (or marks the ring starving) itself.
  if (__atomic_exchange_n(&rxo->posting, 1u, __ATOMIC_ACQUIRE) != 0) return;
  postLocked(a, rxo, count < TAMSIL_RX_POST_MAX ? count : TAMSIL_RX_POST_MAX, inPanic);
  __atomic_store_n(&rxo->posting, 0u, __ATOMIC_RELEASE);
}

}  // namespace

void tamsil_postRxFrags(tamsil_rxo* rxo, vmk_uint32 count) { postRxFrags(rxo, count, false); }

void tamsil_rxRetryStarved(Adapter* a) {
  const vmk_uint32 V = a->num_vectors < TAMSIL_MAX_VECTORS ? a->num_vectors : TAMSIL_MAX_VECTORS;
  for (vmk_uint32 i = 0; i < V; i++) {
    tamsil_rxo* rxo = &a->rxo[i];
    const vmk_uint8 starved = __atomic_exchange_n(&rxo->rx_post_starved, 0, __ATOMIC_RELAXED);
    if (starved == 0) continue;
    TAMSIL_DBG(a, TAMSIL_DBG_WORKER, TAMSIL_LOG_LEVEL_INFO2, "tamsil workerThread rx_post_starved:0x%x\n", starved);
    tamsil_postRxFrags(rxo, TAMSIL_RX_POST_MAX);
  }
}

/* ------------------------------------------------------------------------ */
/* Completions                                                               */
/* ------------------------------------------------------------------------ */

RxCompletion* tamsil_rxComplGet(tamsil_rxo* rxo) {
  Adapter* a = rxo->adapter;
  if (rxo->cq.mem.va == nullptr) return nullptr;
  RxWords w;
  if (!takeCompletion(a, rxo, tamsil_ringMask(a, rxo->cq.len), &w)) return nullptr;
  RxCompletion* c = &rxo->rxcp;
  memset(c, 0, sizeof *c);
  c->vlan_tag = w.vlanTag();
  c->pkt_size = w.pktSize();
  c->err = w.err();
  c->tcp = w.tcp();
  c->udp = w.udp();
  c->ip_csum_ok = w.ipCsumOk();
  c->l4_csum_ok = w.l4CsumOk();
  c->ipv6 = w.ipv6();
  c->frag_index = w.fragIndex();
  c->num_frags = w.numFrags();
  c->cast = w.cast();
  c->vlan_keep = w.vlanKeep();
  c->rss_hash = (vmk_uint16)w.d3;
  c->port = w.port();
  c->tunneled = w.tunneled();
  vmk_uint16 tag = c->vlan_tag;
  c->vlan_present = frameVlan(a, w, &tag);
  if (w.vlanBit()) c->vlan_tag = tag;
  return c;
}

tamsil_fragInfo* tamsil_getRxPfragInfo(Adapter* a, tamsil_rxo* rxo, vmk_uint16 index) {
  return takeBuffer(a, rxo, index);
}

void tamsil_rxComplDiscard(Adapter* a, tamsil_rxo* rxo, RxCompletion* rxcp) {
  complDiscard(a, rxo, rxcp->frag_index, rxcp->num_frags, false);
}

vmk_uint32 tamsil_pollRx(Adapter* a, tamsil_rxo* rxo, vmk_uint32 budget, vmk_Bool toList, vmk_PktList* list) {
  if (budget == 0 || rxo->frag_info_table == nullptr || rxo->cq.mem.va == nullptr) return 0;
  vmk_uint32 n = 0;
  RxTally tally;
  RxWords w;
  const vmk_uint16 mask = tamsil_ringMask(a, rxo->cq.len);
  while (n < budget && takeCompletion(a, rxo, mask, &w)) {
    n++;
    rxComplProcess(a, rxo, w, &tally, toList, list);
  }
  if (n != 0) {
    tally.addTo(rxo);
    tamsil_cqNotify(a, rxo->cq.id, true, n);
    // The list form is the netdump poll's, in the panic context.
    if (vmk_AtomicRead64(&rxo->rxq.used) < TAMSIL_RX_REFILL_BELOW) postRxFrags(rxo, TAMSIL_RX_POST_MAX, toList != 0);
  }
  return n;
}

void tamsil_rxCQClean(Adapter* a, tamsil_rxo* rxo) {
  const vmk_uint32 polls = tamsil_traitsOf(a)->rx_flush_polls;
  vmk_uint32 empty = 0;
  for (;;) {
    RxCompletion* rxcp = tamsil_rxComplGet(rxo);
    if (rxcp == nullptr) {
      if (polls == 0) return;  // no flush completion comes
      if (++empty > polls || tamsil_hwError(a)) {
        TAMSIL_ERR(a, "rxcq-%d: did not receive flush compl\n", (int)rxo->idx);
        return;
      }
      tamsil_cqNotify(a, rxo->cq.id, true, 0);
      vmk_WorldSleep(kFlushWaitUs);
      continue;
    }
    complDiscard(a, rxo, rxcp->frag_index, rxcp->num_frags, false);
    tamsil_cqNotify(a, rxo->cq.id, false, 1);
    if (rxcp->num_frags == 0) return;
  }
}

void tamsil_rxQClean(Adapter* a, tamsil_rxo* rxo) {
  QueueInfo* q = &rxo->rxq;
  if (rxo->frag_info_table == nullptr || q->len == 0) return;
  vmk_uint16 idx = (vmk_uint16)((q->len + q->head - (vmk_uint32)vmk_AtomicRead64(&q->used)) & (q->len - 1));
  for (vmk_uint32 k = 0; k < q->len && vmk_AtomicRead64(&q->used) != 0; k++) {
    tamsil_fragInfo* fi = tamsil_getRxPfragInfo(a, rxo, idx);
    vmk_PktHandle* pkt = entryPkt(fi);
    entryClear(fi);
    vmk_PktRelease(pkt);
    idx = tamsil_ringNext(a, idx, q->len);
  }
  if (vmk_AtomicRead64(&q->used) != 0) rxRingStop(a, "tamsil_rxQClean", 2961);
}
