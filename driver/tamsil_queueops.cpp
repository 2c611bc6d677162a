// The queue operations the driver itself uses: default queue allocation,
// receive queue activation, the bulk stop and start of the transmit queues,
// VLAN promiscuous mode, RSS and DRSS configuration, the Pivard interface
// filters and the MAC filter table's release and reset.
#include <cstring>

#include "tamsil_cmds.h"
#include "tamsil_datapath.h"
#include "tamsil_gen.h"

// Fixed hash key of the RSS configuration.
static const vmk_uint8 kRssKey[TAMSIL_RSS_KEY_LEN] = {
    0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67, 0x25, 0x3d, 0x43, 0xa3,
    0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb, 0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3,
    0x80, 0x30, 0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa,
};

// Returns the same static key that tamsil_configureRss sends with every RSS configuration command.
const vmk_uint8* tamsil_rssKey(void) { return kRssKey; }

// The leading ring is the vector count minus the RSS and DRSS rings. For example, 8 vectors with 4
// RSS and 2 DRSS rings gives 2. When those rings reach or pass the vector count, the result is 0
// instead of a wrapped unsigned difference.
vmk_uint32 tamsil_rssLeadingRing(const Adapter* a) {
  const vmk_uint32 v = a->num_vectors, rings = (vmk_uint32)a->res.max_rss_qs + a->res.max_drss_qs;
  return v > rings ? v - rings : 0;
}


/* ------------------------------------------------------------------------ */
/* Allocation and activation                                                 */
/* ------------------------------------------------------------------------ */

VMK_ReturnStatus tamsil_allocRxQueue(Adapter* a, vmk_uint32 features, vmk_uint64* qid, vmk_NetPoll* netpoll) {
  const vmk_uint32 L = tamsil_rssLeadingRing(a);
  const vmk_uint32 M = a->queue_info.maxRxQueues;
  vmk_uint32 idx;
  // A request with either bit of 0x24 takes only the leading queue L, which just one holder may
  // own. Any other request takes the lowest free queue below L. For example, with L=2 and queues 0
  // and 1 taken, the allocation fails.
  if (features & 0x24u) {
    if (L >= M) return VMK_FAILURE;
    if (a->uplink_qdata[L].flags & TAMSIL_QDATA_ALLOCATED) {
      TAMSIL_ERR(a, "RSS leading queue already allocated\n");
      return VMK_FAILURE;
    }
    idx = L;
  } else {
    // Queues 0..L-1, and never past the receive records.
    const vmk_uint32 n = L < M ? L : M;
    for (idx = 0; idx < n; idx++)
      if ((a->uplink_qdata[idx].flags & TAMSIL_QDATA_ALLOCATED) == 0) break;
    // Reaching n means every queue below L (or below M) is taken. With L equal to 0 the range is
    // empty, so no plain receive queue can be allocated.
    if (idx >= n) return VMK_FAILURE;
  }
  qData* q = &a->uplink_qdata[idx];
  // The id carries the queue type and the record index, which tamsil_activateRxQueue recovers
  // through tamsil_queueIdVal.
  const vmk_uint64 id = tamsil_mkQueueId(TAMSIL_QTYPE_UPLINK_RX, idx);
  if (netpoll != nullptr) *netpoll = q->netpoll;
  tamsil_sharedDataBegin(a);
  // Flags and qid change together inside the shared-data section, and index 0 is flagged as the
  // default receive queue.
  q->flags = TAMSIL_QDATA_ALLOCATED | (idx == 0 ? TAMSIL_QDATA_DEFAULT : 0u);
  q->qid = id;
  tamsil_sharedDataEnd(a);
  if (qid != nullptr) *qid = id;
  TAMSIL_DBG(a, TAMSIL_DBG_QUEUE, TAMSIL_LOG_LEVEL_INFO2, "tamsil_allocRxQueue %u alloced\n", idx);
  return VMK_OK;
}

VMK_ReturnStatus tamsil_allocTxQueue(Adapter* a, vmk_uint64* qid) {
  const vmk_uint32 M = a->queue_info.maxRxQueues, T = a->queue_info.maxTxQueues;
  // Transmit records follow the receive ones, at indices M to M+T-1, also bounded by
  // TAMSIL_MAX_UPLINK_QUEUES. For example, M=8 and T=4 searches 8 to 11, and index 8 becomes the
  // default transmit queue.
  vmk_uint32 j = M;
  for (; j < M + T && j < TAMSIL_MAX_UPLINK_QUEUES; j++)
    if ((a->uplink_qdata[j].flags & TAMSIL_QDATA_ALLOCATED) == 0) break;
  // T of 0 means the loop never ran. Otherwise, j at either bound means every transmit record is
  // allocated.
  if (T == 0 || j >= M + T || j >= TAMSIL_MAX_UPLINK_QUEUES) {
    TAMSIL_ERR(a, "No free tx queues\n");
    return VMK_FAILURE;
  }
  qData* q = &a->uplink_qdata[j];
  const vmk_uint64 id = tamsil_mkQueueId(TAMSIL_QTYPE_UPLINK_TX, j);
  tamsil_sharedDataBegin(a);
  q->flags = TAMSIL_QDATA_ALLOCATED | (j == M ? TAMSIL_QDATA_DEFAULT : 0u);
  q->qid = id;
  tamsil_sharedDataEnd(a);
  if (qid != nullptr) *qid = id;
  return VMK_OK;
}

// Marks `quiesced` of rings first..first+count-1.
static void ringsQuiesced(Adapter* a, vmk_uint32 first, vmk_uint32 count, vmk_uint64 v) {
  // The bound on TAMSIL_MAX_VECTORS keeps a count taken from resource limits from indexing past
  // rxo. The release store orders earlier writes before the flag changes.
  for (vmk_uint32 r = first; r < first + count && r < TAMSIL_MAX_VECTORS; r++)
    __atomic_store_n(&a->rxo[r].quiesced, v, __ATOMIC_RELEASE);
}

VMK_ReturnStatus tamsil_activateRxQueue(Adapter* a, vmk_uint64 qid) {
  const vmk_uint32 idx = tamsil_queueIdVal(qid);
  // The index also picks an rxo ring, so it must be below both the receive record count and the
  // vector array size.
  if (idx >= a->queue_info.maxRxQueues || idx >= TAMSIL_MAX_VECTORS) return VMK_BAD_PARAM;
  qData* q = &a->uplink_qdata[idx];
  const vmk_uint32 L = tamsil_rssLeadingRing(a);
  // Quiesce and the deferred link report both come here: the state is
  // looked at under the writer lock, so that one of them counts the queue.
  tamsil_sharedDataBegin(a);
  // A queue that is already started returns VMK_OK without touching activeRxQueues, so repeated
  // activation is counted once.
  if (q->state == TAMSIL_QDATA_STARTED) {
    tamsil_sharedDataEnd(a);
    return VMK_OK;
  }
  __atomic_store_n(&q->state, TAMSIL_QDATA_STARTED, __ATOMIC_RELEASE);
  ringsQuiesced(a, idx, 1, 0);
  // Activating queue 0 with DRSS also clears quiesce on the DRSS rings at the top of the vectors,
  // for example rings 6 and 7 of 8 with 2 DRSS rings. Activating L with RSS clears rings L to
  // L+max_rss_qs-1.
  if (idx == 0 && tamsil_drssOn(a)) ringsQuiesced(a, a->num_vectors - a->res.max_drss_qs, a->res.max_drss_qs, 0);
  if (idx == L && tamsil_rssOn(a)) ringsQuiesced(a, L, a->res.max_rss_qs, 0);
  a->queue_info.activeRxQueues++;
  tamsil_sharedDataEnd(a);
  return VMK_OK;
}

// A transmit queue with fewer free entries than one packet may need is not
// started: its completions start it once they drain it.
bool tamsil_txNearlyFull(const Adapter* a, vmk_uint32 txIndex) {
  const tamsil_txo* txo = &a->txo[txIndex];
  // A zero length falls back to TAMSIL_TXQ_LEN. The queue counts as nearly full once used plus
  // TAMSIL_TX_STOP_RESERVE reaches that length.
  const vmk_uint64 len = txo->q.len != 0 ? txo->q.len : TAMSIL_TXQ_LEN;
  return (vmk_uint64)vmk_AtomicRead64(&txo->q.used) + TAMSIL_TX_STOP_RESERVE >= len;
}

void tamsil_startStopTxQueues(Adapter* a, vmk_uint8 start) {
  const vmk_uint32 M = a->queue_info.maxRxQueues, T = a->queue_info.maxTxQueues;
  // j-M turns a transmit record index into its txo index. On stop, every allocated queue is
  // eligible. On start, nearly full ones are skipped.
  auto eligible = [&](vmk_uint32 j) {
    if ((a->uplink_qdata[j].flags & TAMSIL_QDATA_ALLOCATED) == 0) return false;
    return !(start && j - M < TAMSIL_MAX_VECTORS && tamsil_txNearlyFull(a, j - M));
  };
  TAMSIL_DBG(a, TAMSIL_DBG_UPLINK, TAMSIL_LOG_LEVEL_INFO2, "%s Tx queues\n", start ? "Start" : "Stop");
  tamsil_sharedDataBegin(a);
  // All state writes happen in one shared-data section, and the uplink start or stop calls are
  // made only after leaving it. The eligibility test is evaluated again in the second loop.
  for (vmk_uint32 j = M; j < M + T && j < TAMSIL_MAX_UPLINK_QUEUES; j++)
    if (eligible(j))
      __atomic_store_n(&a->uplink_qdata[j].state, start ? TAMSIL_QDATA_STARTED : TAMSIL_QDATA_STOPPED,
                       __ATOMIC_RELEASE);
  tamsil_sharedDataEnd(a);
  if (a->uplink != nullptr) {
    for (vmk_uint32 j = M; j < M + T && j < TAMSIL_MAX_UPLINK_QUEUES; j++) {
      if (!eligible(j)) continue;
      if (start)
        vmk_UplinkQueueStart(a->uplink, j);
      else
        vmk_UplinkQueueStop(a->uplink, j);
    }
  }
  // Ends by activating the default receive queue, which does nothing if that queue is already
  // started.
  tamsil_activateRxQueue(a, a->queue_info.defaultRxQueueID);
}

/* ------------------------------------------------------------------------ */
/* Receive filters, VLAN promiscuous mode, RSS                               */
/* ------------------------------------------------------------------------ */

VMK_ReturnStatus tamsil_vlanPromiscuousConfig(Adapter* a, vmk_uint8 on) {
  // Turning the mode on with the interface-filter trait also records bit 0x80 in if_caps, so
  // pivardFilters later includes it. Turning it off leaves if_caps as it was.
  if (on && tamsil_hasTrait(a, TAMSIL_GT_IF_FILTERS)) a->if_caps |= 0x80u;
  for (vmk_uint32 i = 0; i < a->num_vectors && i < TAMSIL_MAX_VECTORS; i++) {
    // Mask 0x80 with value 0x80 or 0 sets or clears only that bit on each ring's interface. The
    // first failing ring ends the loop, leaving earlier rings changed, and its command status is
    // returned.
    vmk_uint32 st = tamsil_cmdRxfFilterConfig(a, a->rxo[i].if_id, 0x80u, on ? 0x80u : 0u);
    if (st != 0) {
      TAMSIL_ERR(a, "tamsil_cmdRxfFilterConfig failed with 0x%x\n", st);
      return st;
    }
  }
  return VMK_OK;
}

VMK_ReturnStatus tamsil_configureRss(Adapter* a, vmk_uint16 first) {
  const vmk_uint32 V = a->num_vectors, nRss = a->res.max_rss_qs, nDrss = a->res.max_drss_qs;
  const bool ifFlag = (tamsil_features(a) & TAMSIL_FEAT_RSS_IF_FLAG) != 0;
  // first == 0 builds the DRSS table. Any other value builds the RSS table for the rings after
  // ring first, or from ring first itself when the interface flag is set.
  const bool drss = first == 0;
  vmk_uint32 n = drss ? nDrss + (ifFlag ? 1 : 0) : (ifFlag ? nRss : (nRss > 0 ? nRss - 1 : 0));
  // No ring to spread over (one RSS ring and no interface flag) is a
  // configuration that cannot be sent, not a division by zero.
  if ((tamsil_features(a) & (TAMSIL_FEAT_RSS | TAMSIL_FEAT_DRSS)) == 0 || n == 0) {
    TAMSIL_ERR(a, "Failed to configure RSS with error: 0x%x\n", VMK_FAILURE);
    return VMK_FAILURE;
  }
  vmk_uint8 table[TAMSIL_RSS_TABLE_LEN];
  // Entries cycle over the n rings. For RSS with first=2, nRss=4 and no flag, n=3 and the rings
  // are 3,4,5,3,4,5 and so on. For DRSS with V=8, nDrss=2 and the flag set, n=3 and the rings are
  // 0,6,7. Without the flag, they are 6,7.
  for (vmk_uint32 i = 0; i < TAMSIL_RSS_TABLE_LEN; i++) {
    const vmk_uint32 r = i % n;
    vmk_uint32 ring;
    if (!drss)
      ring = first + r + (ifFlag ? 0 : 1);
    else if (!ifFlag)
      ring = V - nDrss + r;
    else
      ring = r == 0 ? 0 : V - nDrss - 1 + r;
    // A ring at or past TAMSIL_MAX_VECTORS gets RSS id 0.
    table[i] = ring < TAMSIL_MAX_VECTORS ? a->rxo[ring].rss_id : 0;
  }
  // The command targets ring first's interface, which is ring 0 for DRSS.
  const vmk_uint32 ifId = first < TAMSIL_MAX_VECTORS ? a->rxo[first].if_id : 0;
  vmk_uint32 st = tamsil_cmdConfigRSS(a, ifId, tamsil_traitsOf(a)->rss_hash_flags, kRssKey, TAMSIL_RSS_KEY_LEN,
                                      table, TAMSIL_RSS_TABLE_LEN);
  if (st != 0) {
    // The command's own status is replaced by VMK_FAILURE, both in the log and in the return
    // value.
    TAMSIL_ERR(a, "Failed to configure RSS with error: 0x%x\n", VMK_FAILURE);
    return VMK_FAILURE;
  }
  return VMK_OK;
}

/* ------------------------------------------------------------------------ */
/* Pivard interface filters                                                  */
/* ------------------------------------------------------------------------ */

// The default interface and, with RSS, the RSS interface get their filter
// flags (value 0 takes them away).
static vmk_uint32 pivardFilters(Adapter* a, bool apply) {
  // if_caps serves as both mask and value. Removal sends value 0 under the same mask, clearing
  // exactly those bits.
  vmk_uint32 flags = a->if_caps;
  vmk_uint32 st = tamsil_cmdRxfFilterConfig(a, a->rxo[0].if_id, flags, apply ? flags : 0u);
  if (st != 0) {
    TAMSIL_ERR(a, apply ? "tamsil_driver: Failed to apply filters\n" : "tamsil_driver: Failed to remove filters\n");
    return st;
  }
  if (apply) TAMSIL_DBG(a, TAMSIL_DBG_UPLINK, TAMSIL_LOG_LEVEL_INFO2, "Filters applied succesfully\n\n");
  // A failure on the RSS interface is logged and returned, but the change to the default interface
  // has already been made.
  if (tamsil_rssOn(a)) {
    const vmk_uint32 L = tamsil_rssLeadingRing(a);
    st = tamsil_cmdRxfFilterConfig(a, a->rxo[L].if_id, 0x10A0u, apply ? 0x10A0u : 0u);
    if (st != 0)
      TAMSIL_ERR(a, apply ? "tamsil_driver: Failed to apply filter to RSS interface\n"
                          : "tamsil_driver: Failed to remove filters to RSS interface\n");
  }
  return st;
}

vmk_uint32 tamsil_applyPivardIfFilters(Adapter* a) {
  // Without the interface-filter trait, both wrappers send nothing and return 0.
  return tamsil_hasTrait(a, TAMSIL_GT_IF_FILTERS) ? pivardFilters(a, true) : 0;
}

vmk_uint32 tamsil_removePivardIfFilters(Adapter* a) {
  return tamsil_hasTrait(a, TAMSIL_GT_IF_FILTERS) ? pivardFilters(a, false) : 0;
}

// Under pmac_lock, each referenced entry loses one NIC reference and then gets its delete command.
// Entries on the leading RSS ring use the PMAC delete, and all others use the queue-filter delete.
// The first failing command ends the loop and is returned, and references already dropped stay
// dropped.
vmk_uint32 tamsil_forceRemoveRxFilter(Adapter* a) {
  if (!tamsil_hasTrait(a, TAMSIL_GT_IF_FILTERS)) return 0;
  const vmk_uint32 L = tamsil_rssLeadingRing(a);
  vmk_uint32 result = 0;
  vmk_SemaLock(&a->pmac_lock);
  for (vmk_uint32 i = 0; i < TAMSIL_PMAC_ENTRIES; i++) {
    if (a->pmac[i].nic_ref == 0) continue;
    vmk_uint8 nic = 0, rdma = 0;
    vmk_uint32 queue = 0;
    if (tamsil_pmacTableDel(a, i, &nic, &rdma, &queue) == 0) continue;
    const vmk_uint32 ifId = queue < TAMSIL_MAX_VECTORS ? a->rxo[queue].if_id : 0;
    vmk_uint32 st = queue == L ? tamsil_cmdPmacDel(a, ifId, i, 0) : tamsil_cmdDelIfQueueFilter(a, ifId, i, 0);
    if (st != 0) {
      result = st;
      break;
    }
    if (queue < TAMSIL_MAX_UPLINK_QUEUES) {
      qData* q = &a->uplink_qdata[queue];
      tamsil_sharedDataBegin(a);
      // The per-queue filter count only goes down inside the shared-data section and never wraps
      // below zero.
      if (q->activeFilters != 0) q->activeFilters--;
      tamsil_sharedDataEnd(a);
    }
  }
  vmk_SemaUnlock(&a->pmac_lock);
  return result;
}

/* ------------------------------------------------------------------------ */
/* MAC filter table                                                          */
/* ------------------------------------------------------------------------ */

vmk_uint32 tamsil_pmacTableDel(Adapter* a, vmk_uint32 index, vmk_uint8* nic, vmk_uint8* rdma, vmk_uint32* queue) {
  // Returns 0 for an out-of-range or unreferenced index. Returns 1 when references remain after
  // one NIC reference is dropped, and 2 when both counts reach zero. The outputs show the counts
  // after the decrement, so nic 1 and rdma 0 gives nic 0 and a result of 2.
  if (index >= TAMSIL_PMAC_ENTRIES) return 0;
  tamsil_pmacEntry* e = &a->pmac[index];
  if (e->nic_ref == 0) {
    TAMSIL_DBG(a, TAMSIL_DBG_QUEUE, TAMSIL_LOG_LEVEL_INFO2,
               "cannot delete PMAC, entry notfound, refCnt = %d (index %d), could be because of reset,Ignoring.\n",
               e->nic_ref, (int)index);
    return 0;
  }
  e->nic_ref--;
  if (nic != nullptr) *nic = e->nic_ref;
  if (rdma != nullptr) *rdma = e->rdma_ref;
  if (queue != nullptr) *queue = e->queue;
  return (e->nic_ref == 0 && e->rdma_ref == 0) ? 2 : 1;
}

// Clears every entry, including its reference counts, so later deletes of old indices take the
// nic_ref == 0 path and are ignored.
void tamsil_pmacTableReset(Adapter* a) { memset(a->pmac, 0, sizeof a->pmac); }
