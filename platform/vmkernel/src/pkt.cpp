// Packets: frames in machine memory, their marks, lists, header look-ups,
// copies and software TCP segmentation.
//
// A packet is owned by one thread at a time, so its own fields need no lock;
// only the buffer a clone shares is counted atomically. Buffers and packet
// handles are kept in per-thread caches, so the receive and transmit paths
// allocate and release without a lock and mostly without host allocation.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "net_internal.h"
#include "vmk_pkt_testing.h"

namespace {

// The most scatter-gather elements a packet can be given; pktSetSgLayout refuses longer layouts.
constexpr uint32_t kMaxSg = 64;
// The parser stops adding entries at this count, and the chain ends there.
constexpr uint32_t kMaxHeaders = 16;
constexpr uint32_t kCachedPages = 4;    // buffers of up to this many pages are cached
// Per thread and size: a receive ring's worth and more, so that a driver
// refilling its ring while the stack releases a burst of received packets
// stays on cached buffers.
constexpr size_t kCacheDepth = 2048;

// Whole pages of machine memory plus their host mapping. The buffer is shared by clones and
// counted by refs; while cached, it is chained through nextFree.
struct PktBuffer {
  vmk_MA ma = 0;
  uint8_t* host = nullptr;
  uint32_t pages = 0;
  bool below4GB = false;
  // Set to 1 when the buffer is taken, raised by one for each clone, and brought to 0 by
  // dropBuffer before the buffer is cached or freed.
  std::atomic<uint32_t> refs{0};
  // Zeroed when a cached buffer is reused; the frame bytes are not cleared.
  vmk_uint32 desc[VMK_PKT_BUFDESC_WORDS]{};
  PktBuffer* nextFree = nullptr;  // in a thread's cache
  uint32_t capacity() const { return pages * VMK_PAGE_SIZE; }
};

// Layers of the header chain, in frame order.
enum Layer : uint8_t { kL2, kL3, kL4, kEncap, kInL2, kInL3, kInL4, kNoLayer };

// Counts buffers whose pages could not be given back. pktFaults reads it and resetPackets clears
// it.
std::atomic<unsigned> releasedWhileMapped{0};

}  // namespace

// A frame of frameLen bytes at buf->host + start. `end` bounds the default scatter-gather element,
// so the data area can be larger than the frame.
struct vmk_PktHandle {
  PktBuffer* buf = nullptr;
  uint32_t start = 0;     // frame start in the buffer
  uint32_t end = 0;       // end of the data area (the default element's end)
  uint32_t frameLen = 0;
  uint32_t sgLen[kMaxSg]{};
  uint32_t numSg = 0;     // 0: one element from the frame start to `end`
  // True while the handle is handed out. release checks it to refuse a second release; a handle
  // waiting in a cache has it false.
  bool live = false;
  bool csumVfd = false, mustVlanTag = false, mustCsum = false, tso = false;
  uint32_t mss = 0;
  uint16_t vlanID = 0;
  uint8_t priority = 0;
  uint32_t queueID = 0;
  // The list the packet is on, or the mark of a packet stack. While it is set, appends return
  // VMK_EXISTS and releases are refused.
  vmk_PktList* list = nullptr;
  vmk_PktHandle* next = nullptr;
  // The parsed header chain, kept until invalidated.
  bool parsed = false;
  uint32_t numHdr = 0;
  vmk_PktHeaderEntry hdr[kMaxHeaders]{};
  Layer layer[kMaxHeaders]{};
  // For example, after a plain Ethernet/IPv4/TCP parse, firstOf[kL2] is 1, firstOf[kL3] is 2 and
  // firstOf[kL4] is 3.
  uint8_t firstOf[kNoLayer]{};  // 1 + the index of each layer's first header (0: none)
  Layer cutAt = kNoLayer;       // the chain ends inside a header of this layer
};

namespace vmkint {
// Raised by one for each handle taken and lowered by one for each handle dropped.
PerThreadCount livePackets;
std::atomic<bool> panicContext{false};
void resetPackets() {
  panicContext.store(false);
  releasedWhileMapped.store(0);
}
}  // namespace vmkint

using namespace vmkint;

/* ---- Per-thread caches ---------------------------------------------------- */

namespace {

// The calling thread's caches: free lists through the buffers and handles
// themselves, in plain thread-local words (no initialisation check on use).
// The first buffer or handle kept registers the release of the caches at
// thread exit; after that nothing more is kept.
constexpr unsigned kBufferLists = kCachedPages * 2;  // by pages and range
// Zero-initialised as a __thread object. The buffer lists are indexed by bufferList, and each
// count bounds its list at kCacheDepth.
struct ThreadCache {
  PktBuffer* buffers[kBufferLists];
  uint32_t bufferCount[kBufferLists];
  vmk_PktHandle* handles;
  uint32_t handleCount;
  bool armed;  // its release at thread exit is registered
  bool gone;   // the thread is exiting
};
__thread ThreadCache cache __attribute__((tls_model("initial-exec")));

// When machineFree refuses, the pages stay allocated and the buffer is counted in
// releasedWhileMapped; the PktBuffer struct itself is deleted either way.
void freeBuffer(PktBuffer* b) {
  if (!machineFree(b->ma)) releasedWhileMapped++;  // pages kept
  delete b;
}

struct CacheRelease {
  ~CacheRelease() {
    // Set first, so that releases made later during this thread's exit are freed rather than put
    // in the caches that have just been emptied.
    cache.gone = true;
    for (unsigned i = 0; i < kBufferLists; i++) {
      while (PktBuffer* b = cache.buffers[i]) {
        cache.buffers[i] = b->nextFree;
        freeBuffer(b);
      }
      cache.bufferCount[i] = 0;
    }
    while (vmk_PktHandle* h = cache.handles) {
      cache.handles = h->next;
      delete h;
    }
    cache.handleCount = 0;
  }
};
// Taking its address in cacheOpen makes the thread construct it, which registers its destructor
// for the thread's exit.
thread_local CacheRelease cacheRelease;

// May the thread keep what it releases?
inline bool cacheOpen() {
  // After the first arming, this is a single thread-local load. Once the thread is exiting,
  // nothing is cached.
  if (cache.armed) [[likely]]
    return true;
  if (cache.gone) return false;
  (void)&cacheRelease;  // its destructor empties the caches at thread exit
  cache.armed = true;
  return true;
}

// There are two lists per page count, one for each address range. For example, 3 pages below 4 GB
// give (3-1)*2+1 = 5; the indexes run from 0 to 7.
inline unsigned bufferList(uint32_t pages, bool below4GB) { return (pages - 1) * 2 + (below4GB ? 1 : 0); }

PktBuffer* takeBuffer(uint32_t bytes, bool below4GB) {
  // Rounded up to whole pages, with at least one. With 4096-byte pages, 5000 bytes need 2 pages
  // and 0 bytes need 1 page.
  uint32_t pages = std::max<uint32_t>(1, (bytes + VMK_PAGE_SIZE - 1) / VMK_PAGE_SIZE);
  if (pages <= kCachedPages) [[likely]] {
    const unsigned l = bufferList(pages, below4GB);
    if (PktBuffer* b = cache.buffers[l]) [[likely]] {
      cache.buffers[l] = b->nextFree;
      cache.bufferCount[l]--;
      b->nextFree = nullptr;
      // A reused buffer starts with a single holder and cleared descriptor words, but it keeps its
      // earlier frame bytes.
      b->refs.store(1, std::memory_order_relaxed);
      memset(b->desc, 0, sizeof(b->desc));
      return b;
    }
  }
  auto* b = new PktBuffer();
  // On allocation failure, the struct is deleted and the caller gets nullptr.
  if (!machineAlloc(pages, below4GB, &b->ma, &b->host)) {
    delete b;
    return nullptr;
  }
  b->pages = pages;
  b->below4GB = below4GB;
  b->refs.store(1, std::memory_order_relaxed);
  return b;
}

// Any page of the buffer still mapped for DMA.
inline bool anyPageMapped(const PktBuffer* b) {
  // Checks each page's DMA mapping count through the page table.
  for (uint32_t i = 0; i < b->pages; i++) {
    const PageEntry* e = pageEntry(VMK_MA_2_MPN(b->ma) + i);
    if (e != nullptr && liveMappings(e) > 0) return true;
  }
  return false;
}

void dropBuffer(PktBuffer* b) {
  // The only holder needs no read-modify-write: no one else can change the
  // count under it.
  if (b->refs.load(std::memory_order_acquire) != 1 && b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Covers the path that skipped the fetch_sub, so a cached buffer always holds 0.
  b->refs.store(0, std::memory_order_relaxed);
  // A buffer still mapped for DMA is a driver fault: the device could still
  // write into it. Its pages are kept out of reuse.
  if (anyPageMapped(b)) [[unlikely]] {
    releasedWhileMapped++;
    delete b;  // the machine pages stay allocated
    return;
  }
  if (b->pages <= kCachedPages) [[likely]] {
    const unsigned l = bufferList(b->pages, b->below4GB);
    // Buffers of up to kCachedPages pages are kept in their list until it holds kCacheDepth; past
    // that, or once the thread is exiting, they are freed.
    if (cache.bufferCount[l] < kCacheDepth && cacheOpen()) [[likely]] {
      b->nextFree = cache.buffers[l];
      cache.buffers[l] = b;
      cache.bufferCount[l]++;
      return;
    }
  }
  freeBuffer(b);
}

// A reused handle gets back the value of every field read before it is
// written: the marks, the lengths and the list links. The element lengths
// (read only below `numSg`) and the header chain (read only once `parsed`)
// keep what they held, which is the bulk of the handle.
inline void resetHandle(vmk_PktHandle* h) {
  // Fields that are read before they are written are reset here, while sgLen and the header chain
  // are left as they are.
  h->buf = nullptr;
  h->start = h->end = h->frameLen = 0;
  h->numSg = 0;
  h->csumVfd = h->mustVlanTag = h->mustCsum = h->tso = false;
  h->mss = 0;
  h->vlanID = 0;
  h->priority = 0;
  h->queueID = 0;
  h->list = nullptr;
  h->next = nullptr;
  h->parsed = false;
}

// Reuses a cached handle when there is one and allocates a new one otherwise. Either way, the
// handle is marked live and counted.
vmk_PktHandle* takeHandle(CallBlock* blk) {
  vmk_PktHandle* h = cache.handles;
  if (h != nullptr) [[likely]] {
    cache.handles = h->next;
    cache.handleCount--;
    resetHandle(h);
  } else {
    h = new vmk_PktHandle();
  }
  h->live = true;
  livePackets.add(blk, 1);
  return h;
}
inline vmk_PktHandle* takeHandle() { return takeHandle(threadBlock()); }

void dropHandle(vmk_PktHandle* h, CallBlock* blk) {
  // Clearing `live` before caching makes a second release of the same handle fail the check in
  // release.
  h->live = false;
  livePackets.add(blk, -1);
  if (cache.handleCount < kCacheDepth && cacheOpen()) [[likely]] {
    h->next = cache.handles;  // kept: a second release is still recognised
    cache.handles = h;
    cache.handleCount++;
  } else {
    delete h;
  }
}

// A new packet over a fresh buffer of `headroom + room` bytes.
inline vmk_PktHandle* newPacket(uint32_t headroom, uint32_t room, bool below4GB, CallBlock* blk) {
  // The frame starts after `headroom`, with frameLen 0. When the buffer cannot be had, no handle
  // is taken.
  PktBuffer* b = takeBuffer(headroom + room, below4GB);
  if (b == nullptr) [[unlikely]]
    return nullptr;
  vmk_PktHandle* p = takeHandle(blk);
  p->buf = b;
  p->start = headroom;
  p->end = headroom + room;
  return p;
}
vmk_PktHandle* newPacket(uint32_t headroom, uint32_t room, bool below4GB) {
  return newPacket(headroom, room, below4GB, threadBlock());
}

// Copies only the offload marks and the queue. The list links, buffer, lengths and header chain
// stay those of `to`.
void copyMarks(vmk_PktHandle* to, const vmk_PktHandle* from) {
  to->csumVfd = from->csumVfd;
  to->mustVlanTag = from->mustVlanTag;
  to->mustCsum = from->mustCsum;
  to->tso = from->tso;
  to->mss = from->mss;
  to->vlanID = from->vlanID;
  to->priority = from->priority;
  to->queueID = from->queueID;
}

uint8_t* frame(vmk_PktHandle* p) { return p->buf->host + p->start; }

// Reports the breach and leaves the packet as it is. A packet that is still on a list is neither
// unlinked nor released.
__attribute__((noinline)) void releaseRefused(vmk_PktHandle* pkt, const char* service) {
  if (!pkt->live) {
    kernelRuleBroken(std::string(service) + ": packet released twice");
    return;
  }
  if (pkt->list != nullptr) {
    kernelRuleBroken(std::string(service) + ": packet released while on a list");
  }
}

inline void release(vmk_PktHandle* pkt, const char* service, CallBlock* blk) {
  // A null packet is ignored. The buffer is dropped before the handle goes back to the cache.
  if (pkt == nullptr) return;
  if (!pkt->live || pkt->list != nullptr) [[unlikely]]
    return releaseRefused(pkt, service);
  dropBuffer(pkt->buf);
  pkt->buf = nullptr;
  dropHandle(pkt, blk);
}
void release(vmk_PktHandle* pkt, const char* service) { release(pkt, service, threadBlock()); }

}  // namespace


/* ---- Allocation and release ----------------------------------------------- */

namespace {
inline __attribute__((always_inline)) VMK_ReturnStatus allocForEngine(vmk_ByteCount size, vmk_DMAEngine engine,
                                                                      vmk_PktHandle** pkt, CallBlock* blk) {
  // Sizes run from 1 byte to 1 MiB. An engine whose address mask is narrower than 64 bits gets a
  // buffer below 4 GB.
  if (engine == nullptr || pkt == nullptr || size == 0 || size > (1u << 20)) [[unlikely]]
    return VMK_BAD_PARAM;
  // There is no headroom, and frameLen stays 0 until it is set.
  vmk_PktHandle* p = newPacket(0, (uint32_t)size, dmaEngineMask(engine) < VMK_ADDRESS_MASK_64BIT, blk);
  if (p == nullptr) [[unlikely]]
    return VMK_NO_MEMORY;
  *pkt = p;
  return VMK_OK;
}
__attribute__((noinline)) VMK_ReturnStatus allocForEngineChecked(vmk_ByteCount size, vmk_DMAEngine engine,
                                                                 vmk_PktHandle** pkt) {
  VMK_FAULT_POINT_IN_BLOCK("vmk_PktAllocForDMAEngine");
  if (vmk_faultStatus_ != VMK_OK) return vmk_faultStatus_;
  return allocForEngine(size, engine, pkt, vmk_block_);
}
__attribute__((noinline)) void releaseChecked(vmk_PktHandle* pkt) {
  VMK_FAULT_POINT_IN_BLOCK("vmk_PktRelease");
  (void)vmk_faultStatus_;
  // In a panic context, this release is refused and the packet stays with its caller;
  // vmk_PktReleasePanic is not refused there.
  if (panicContext.load(std::memory_order_relaxed)) {
    panicRuleBroken("vmk_PktRelease in a panic context: use the panic-safe release");
    return;  // the packet stays with its owner
  }
  release(pkt, "vmk_PktRelease", vmk_block_);
}
VMK_HOT_SITE(allocForEngineSite, "vmk_PktAllocForDMAEngine");
VMK_HOT_SITE(releaseSite, "vmk_PktRelease");
}  // namespace

VMK_ReturnStatus vmk_PktAllocForDMAEngine(vmk_ByteCount size, vmk_DMAEngine engine, vmk_PktHandle** pkt) {
  CallBlock* blk = tlsCallBlock;
  if (!faultQuiet(allocForEngineSite, blk)) [[unlikely]]
    return allocForEngineChecked(size, engine, pkt);
  return allocForEngine(size, engine, pkt, blk);
}

void vmk_PktRelease(vmk_PktHandle* pkt) {
  CallBlock* blk = tlsCallBlock;
  // Any release in a panic context goes through the checked path, where it is refused.
  if (panicContext.load(std::memory_order_relaxed) || !faultQuiet(releaseSite, blk)) [[unlikely]]
    return releaseChecked(pkt);
  release(pkt, "vmk_PktRelease", blk);
}

void vmk_PktReleasePanic(vmk_PktHandle* pkt) {
  VMK_FAULT_POINT("vmk_PktReleasePanic");
  (void)vmk_faultStatus_;
  // This goes through the same double-release and on-list checks, but with no panic refusal.
  release(pkt, "vmk_PktReleasePanic");
}

/* ---- Frame ----------------------------------------------------------------- */

vmk_uint32 vmk_PktFrameLenGet(const vmk_PktHandle* pkt) { return pkt->frameLen; }

namespace {
inline __attribute__((always_inline)) VMK_ReturnStatus frameLenSet(vmk_PktHandle* pkt, vmk_uint32 len) {
  // The frame must fit the buffer from `start`. For example, with start 128 in a 4096-byte buffer,
  // lengths up to 3968 are accepted.
  if (pkt == nullptr || (uint64_t)pkt->start + len > pkt->buf->capacity()) [[unlikely]]
    return VMK_BAD_PARAM;
  pkt->frameLen = len;
  // A longer frame widens the data area so the default element covers it.
  if (pkt->start + len > pkt->end) pkt->end = pkt->start + len;
  if (pkt->numSg != 0) [[unlikely]] {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < pkt->numSg; i++) sum += pkt->sgLen[i];
    // With a layout, the last element grows to cover the frame. For example, for sgLen {100, 200}
    // and len 500, the last element becomes 400. A shorter length leaves the elements as they
    // were.
    if (sum < len) pkt->sgLen[pkt->numSg - 1] += len - sum;
  }
  return VMK_OK;
}
__attribute__((noinline)) VMK_ReturnStatus frameLenSetChecked(vmk_PktHandle* pkt, vmk_uint32 len) {
  VMK_FAULT_RETURN("vmk_PktFrameLenSet");
  return frameLenSet(pkt, len);
}
VMK_HOT_SITE(frameLenSetSite, "vmk_PktFrameLenSet");
}  // namespace

VMK_ReturnStatus vmk_PktFrameLenSet(vmk_PktHandle* pkt, vmk_uint32 len) {
  if (!faultQuiet(frameLenSetSite, tlsCallBlock)) [[unlikely]]
    return frameLenSetChecked(pkt, len);
  return frameLenSet(pkt, len);
}

vmk_uint8* vmk_PktFrameMappedPointerGet(vmk_PktHandle* pkt) { return frame(pkt); }
vmk_uint32 vmk_PktHeadroomLenGet(const vmk_PktHandle* pkt) { return pkt->start; }

// Without a layout, the packet is one element.
vmk_uint32 vmk_PktSgElemCount(const vmk_PktHandle* pkt) { return pkt->numSg == 0 ? 1 : pkt->numSg; }

namespace {
inline __attribute__((always_inline)) VMK_ReturnStatus sgElemGet(const vmk_PktHandle* pkt, vmk_uint32 index,
                                                                 vmk_SgElem* elem) {
  if (pkt == nullptr || elem == nullptr) [[unlikely]]
    return VMK_BAD_PARAM;
  if (pkt->numSg == 0) [[likely]] {
    if (index != 0) return VMK_NOT_FOUND;
    *elem = vmk_SgElem{pkt->buf->ma + pkt->start, pkt->end - pkt->start, 0};
    return VMK_OK;
  }
  if (index >= pkt->numSg) return VMK_NOT_FOUND;
  uint32_t off = 0;
  // The offset is the sum of the earlier elements. For example, for sgLen {100, 200}, index 1
  // starts at ma + start + 100 with length 200.
  for (uint32_t i = 0; i < index; i++) off += pkt->sgLen[i];
  *elem = vmk_SgElem{pkt->buf->ma + pkt->start + off, pkt->sgLen[index], 0};
  return VMK_OK;
}
__attribute__((noinline)) VMK_ReturnStatus sgElemGetChecked(const vmk_PktHandle* pkt, vmk_uint32 index,
                                                            vmk_SgElem* elem) {
  VMK_FAULT_RETURN("vmk_PktSgElemGet");
  return sgElemGet(pkt, index, elem);
}
VMK_HOT_SITE(sgElemGetSite, "vmk_PktSgElemGet");
}  // namespace

VMK_ReturnStatus vmk_PktSgElemGet(const vmk_PktHandle* pkt, vmk_uint32 index, vmk_SgElem* elem) {
  if (!faultQuiet(sgElemGetSite, tlsCallBlock)) [[unlikely]]
    return sgElemGetChecked(pkt, index, elem);
  return sgElemGet(pkt, index, elem);
}

/* ---- Buffer descriptor and marks ------------------------------------------ */

vmk_Bool vmk_PktIsBufDescWritable(const vmk_PktHandle* pkt) {
  // Only the sole holder of a buffer may write its descriptor; a clone shares it.
  return pkt->buf->refs.load(std::memory_order_acquire) == 1;
}

VMK_ReturnStatus vmk_PktBufDescWordGet(const vmk_PktHandle* pkt, vmk_uint32 index, vmk_uint32* word) {
  VMK_FAULT_RETURN("vmk_PktBufDescWordGet");
  if (pkt == nullptr || word == nullptr || index >= VMK_PKT_BUFDESC_WORDS) return VMK_BAD_PARAM;
  *word = pkt->buf->desc[index];
  return VMK_OK;
}

VMK_ReturnStatus vmk_PktBufDescWordSet(vmk_PktHandle* pkt, vmk_uint32 index, vmk_uint32 word) {
  VMK_FAULT_RETURN("vmk_PktBufDescWordSet");
  if (pkt == nullptr || index >= VMK_PKT_BUFDESC_WORDS) return VMK_BAD_PARAM;
  // Refused with VMK_FAILURE while a clone shares the buffer.
  if (!vmk_PktIsBufDescWritable(pkt)) return VMK_FAILURE;
  pkt->buf->desc[index] = word;
  return VMK_OK;
}

VMK_ReturnStatus vmk_PktVlanIDSet(vmk_PktHandle* pkt, vmk_uint16 vlanID) {
  VMK_FAULT_RETURN("vmk_PktVlanIDSet");
  // The VLAN ID must fit 12 bits.
  if (pkt == nullptr || vlanID > 4095) return VMK_BAD_PARAM;
  pkt->vlanID = vlanID;
  return VMK_OK;
}
vmk_uint16 vmk_PktVlanIDGet(const vmk_PktHandle* pkt) { return pkt->vlanID; }

VMK_ReturnStatus vmk_PktPrioritySet(vmk_PktHandle* pkt, vmk_uint8 priority) {
  VMK_FAULT_RETURN("vmk_PktPrioritySet");
  // The priority must fit 3 bits.
  if (pkt == nullptr || priority > 7) return VMK_BAD_PARAM;
  pkt->priority = priority;
  return VMK_OK;
}
vmk_uint8 vmk_PktPriorityGet(const vmk_PktHandle* pkt) { return pkt->priority; }

vmk_Bool vmk_PktMustVlanTag(const vmk_PktHandle* pkt) { return pkt->mustVlanTag; }
vmk_Bool vmk_PktIsMustCsum(const vmk_PktHandle* pkt) { return pkt->mustCsum; }
void vmk_PktSetCsumVfd(vmk_PktHandle* pkt) { pkt->csumVfd = true; }
vmk_Bool vmk_PktIsCsumVfd(const vmk_PktHandle* pkt) { return pkt->csumVfd; }

vmk_Bool vmk_PktIsLargeTcpPacket(const vmk_PktHandle* pkt) { return pkt->tso; }
VMK_ReturnStatus vmk_PktSetLargeTcpPacket(vmk_PktHandle* pkt, vmk_uint32 mss) {
  VMK_FAULT_RETURN("vmk_PktSetLargeTcpPacket");
  if (pkt == nullptr) return VMK_BAD_PARAM;
  pkt->tso = true;
  // The MSS is not checked. With 0, vmk_PktTcpSegmentation requires an explicit maxPayload.
  pkt->mss = mss;
  return VMK_OK;
}
vmk_uint32 vmk_PktGetLargeTcpPacketMss(const vmk_PktHandle* pkt) { return pkt->mss; }

vmk_uint32 vmk_PktQueueIDGet(const vmk_PktHandle* pkt) { return pkt->queueID; }
void vmk_PktQueueIDSet(vmk_PktHandle* pkt, vmk_uint32 queueID) { pkt->queueID = queueID; }

/* ---- Copies ----------------------------------------------------------------- */

namespace {
// A packet of its own buffer holding the first `len` frame bytes of `pkt`,
// `headroom` before them and `tailroom` zero bytes after them.
VMK_ReturnStatus copyOf(vmk_PktHandle* pkt, uint32_t len, uint32_t headroom, uint32_t tailroom,
                        vmk_PktHandle** out) {
  // Headroom and tailroom are each limited to 64 KiB. The copy gets a new buffer in the same
  // address range and the same marks, but neither the layout nor the header chain.
  if (pkt == nullptr || out == nullptr || len > pkt->frameLen || headroom > 65536 || tailroom > 65536)
    return VMK_BAD_PARAM;
  vmk_PktHandle* c = newPacket(headroom, len + tailroom, pkt->buf->below4GB);
  if (c == nullptr) return VMK_NO_MEMORY;
  memcpy(frame(c), frame(pkt), len);
  // The tailroom is zeroed, since a reused buffer keeps earlier bytes.
  memset(frame(c) + len, 0, tailroom);
  c->frameLen = len;
  copyMarks(c, pkt);
  *out = c;
  return VMK_OK;
}
}  // namespace

VMK_ReturnStatus vmk_PktPartialCopy(vmk_PktHandle* pkt, vmk_uint32 numBytes, vmk_PktHandle** copy) {
  VMK_FAULT_RETURN("vmk_PktPartialCopy");
  if (pkt == nullptr || numBytes > pkt->frameLen) return VMK_BAD_PARAM;
  return copyOf(pkt, pkt->frameLen, 0, 0, copy);
}

VMK_ReturnStatus vmk_PktPartialCopyWithHeadroom(vmk_PktHandle* pkt, vmk_uint32 numBytes, vmk_uint32 headroom,
                                                vmk_PktHandle** copy) {
  VMK_FAULT_RETURN("vmk_PktPartialCopyWithHeadroom");
  if (pkt == nullptr || numBytes > pkt->frameLen) return VMK_BAD_PARAM;
  return copyOf(pkt, pkt->frameLen, headroom, 0, copy);
}

VMK_ReturnStatus vmk_PktDupLenWithHeadroomAndTailroom(vmk_PktHandle* pkt, vmk_uint32 len, vmk_uint32 headroom,
                                                      vmk_uint32 tailroom, vmk_PktHandle** dup) {
  VMK_FAULT_RETURN("vmk_PktDupLenWithHeadroomAndTailroom");
  return copyOf(pkt, len, headroom, tailroom, dup);
}

// The clone shares the buffer under one more count. It copies the lengths and the layout, and it
// parses its own header chain when first asked.
VMK_ReturnStatus vmk_PktClone(vmk_PktHandle* pkt, vmk_PktHandle** clone) {
  VMK_FAULT_RETURN("vmk_PktClone");
  if (pkt == nullptr || clone == nullptr) return VMK_BAD_PARAM;
  vmk_PktHandle* c = takeHandle();
  pkt->buf->refs.fetch_add(1, std::memory_order_acq_rel);
  c->buf = pkt->buf;
  c->start = pkt->start;
  c->end = pkt->end;
  c->frameLen = pkt->frameLen;
  c->numSg = pkt->numSg;
  memcpy(c->sgLen, pkt->sgLen, pkt->numSg * sizeof(c->sgLen[0]));
  copyMarks(c, pkt);
  *clone = c;
  return VMK_OK;
}

VMK_ReturnStatus vmk_PktPullHeadroom(vmk_PktHandle* pkt, vmk_uint32 len) {
  VMK_FAULT_RETURN("vmk_PktPullHeadroom");
  if (pkt == nullptr) return VMK_BAD_PARAM;
  // Growing the frame into the headroom is refused unless the packet is the buffer's sole holder.
  if (len > pkt->start || !vmk_PktIsBufDescWritable(pkt)) return VMK_FAILURE;
  pkt->start -= len;
  pkt->frameLen += len;
  // With a layout, the first element grows by the same amount.
  if (pkt->numSg != 0) pkt->sgLen[0] += len;
  return VMK_OK;
}

/* ---- Lists ------------------------------------------------------------------ */

void vmk_PktListInit(vmk_PktList* list) { *list = vmk_PktList{nullptr, nullptr, 0}; }
vmk_uint32 vmk_PktListGetCount(const vmk_PktList* list) { return list->count; }
vmk_Bool vmk_PktListIsEmpty(const vmk_PktList* list) { return list->count == 0; }
vmk_PktHandle* vmk_PktListGetFirstPkt(const vmk_PktList* list) { return list->first; }

vmk_PktHandle* vmk_PktListGetNextPkt(const vmk_PktList* list, const vmk_PktHandle* pkt) {
  // A packet that is not on `list` yields nullptr rather than its own next link.
  return pkt != nullptr && pkt->list == list ? pkt->next : nullptr;
}

vmk_PktHandle* vmk_PktListPopFirstPkt(vmk_PktList* list) {
  vmk_PktHandle* p = list->first;
  if (p == nullptr) return nullptr;
  list->first = p->next;
  if (list->first == nullptr) list->last = nullptr;
  list->count--;
  // Clearing the links lets the packet be listed again or released.
  p->next = nullptr;
  p->list = nullptr;
  return p;
}

VMK_ReturnStatus vmk_PktListAppendPkt(vmk_PktList* list, vmk_PktHandle* pkt) {
  VMK_FAULT_RETURN("vmk_PktListAppendPkt");
  if (list == nullptr || pkt == nullptr) return VMK_BAD_PARAM;
  // A packet on any list, or a packet stack's mark, is refused.
  if (pkt->list != nullptr) return VMK_EXISTS;
  pkt->next = nullptr;
  pkt->list = list;
  if (list->last) list->last->next = pkt;
  else list->first = pkt;
  list->last = pkt;
  list->count++;
  return VMK_OK;
}

VMK_ReturnStatus vmk_PktListPrependPkt(vmk_PktList* list, vmk_PktHandle* pkt) {
  VMK_FAULT_RETURN("vmk_PktListPrependPkt");
  if (list == nullptr || pkt == nullptr) return VMK_BAD_PARAM;
  if (pkt->list != nullptr) return VMK_EXISTS;
  pkt->list = list;
  pkt->next = list->first;
  list->first = pkt;
  if (list->last == nullptr) list->last = pkt;
  list->count++;
  return VMK_OK;
}

VMK_ReturnStatus vmk_PktListInsertPktAfter(vmk_PktList* list, vmk_PktHandle* after, vmk_PktHandle* pkt) {
  VMK_FAULT_RETURN("vmk_PktListInsertPktAfter");
  if (list == nullptr || after == nullptr || pkt == nullptr) return VMK_BAD_PARAM;
  // `after` must be on this very list.
  if (after->list != list) return VMK_NOT_FOUND;
  if (pkt->list != nullptr) return VMK_EXISTS;
  pkt->list = list;
  pkt->next = after->next;
  after->next = pkt;
  if (list->last == after) list->last = pkt;
  list->count++;
  return VMK_OK;
}

void vmk_PktListAppendList(vmk_PktList* dst, vmk_PktList* src) {
  if (dst == src || src->count == 0) return;
  // Each moved packet is retagged, so the cost grows with src's length. Afterwards src is empty.
  for (vmk_PktHandle* p = src->first; p != nullptr; p = p->next) p->list = dst;
  if (dst->last) dst->last->next = src->first;
  else dst->first = src->first;
  dst->last = src->last;
  dst->count += src->count;
  vmk_PktListInit(src);
}

void vmk_PktListReleaseAllPkts(vmk_PktList* list) {
  while (vmk_PktHandle* p = vmk_PktListPopFirstPkt(list)) vmk_PktRelease(p);
}

void vmk_PktListReleaseAllPktsPanic(vmk_PktList* list) {
  while (vmk_PktHandle* p = vmk_PktListPopFirstPkt(list)) vmk_PktReleasePanic(p);
}

/* ---- Header chain ----------------------------------------------------------- */

namespace {

uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, (uint16_t)(v >> 16));
  put16(p + 2, (uint16_t)v);
}

constexpr uint16_t kEtherIPv4 = 0x0800, kEtherIPv6 = 0x86DD, kEtherVlan = 0x8100, kEtherQinQ = 0x88A8;
constexpr uint16_t kDefaultVxlanPort = 4789;

struct Parser {
  vmk_PktHandle* p;
  const uint8_t* f;
  uint32_t len;
  // Returns false when the chain is full, which ends the parse. firstOf keeps the first entry per
  // layer, counted from 1.
  bool add(Layer layer, uint16_t type, uint32_t off, uint32_t hlen, uint16_t next) {
    if (p->numHdr == kMaxHeaders) return false;
    p->hdr[p->numHdr] = vmk_PktHeaderEntry{type, next, off, hlen};
    p->layer[p->numHdr] = layer;
    p->numHdr++;
    if (p->firstOf[layer] == 0) p->firstOf[layer] = (uint8_t)p->numHdr;
    return true;
  }
  bool fits(uint32_t off, uint32_t n, Layer layer) {
    // When the bytes run past the frame, the layer is recorded in cutAt so later look-ups report
    // the limit.
    if (off + n <= len) return true;
    p->cutAt = layer;
    return false;
  }

  // A link header at `off`; returns the L3 type that follows.
  bool l2(uint32_t off, Layer layer, uint16_t* next, uint32_t* l3off) {
    if (!fits(off, 14, layer)) return false;
    // Skips the two addresses. Each VLAN or QinQ tag adds 4 bytes, so with one 802.1Q tag the type
    // is read at 16 and the header is 18 bytes.
    uint32_t h = 12;
    uint16_t et = be16(f + off + h);
    bool tagged = false;
    while (et == kEtherVlan || et == kEtherQinQ) {
      if (!fits(off, h + 6, layer)) return false;
      tagged = true;
      h += 4;
      et = be16(f + off + h);
    }
    h += 2;
    uint16_t type = tagged ? VMK_PKT_HEADER_L2_ETHERNET_VLAN : VMK_PKT_HEADER_L2_ETHERNET;
    // An 802.3 length field. Its 3-byte LLC can be followed by a SNAP header whose type sits at
    // LLC+6, making 8 bytes in all.
    if (et < 0x600) {  // a length: LLC, maybe with a SNAP header naming the type
      type = tagged ? VMK_PKT_HEADER_L2_ETHERNET_802_3_VLAN : VMK_PKT_HEADER_L2_ETHERNET_802_3;
      if (!fits(off, h + 3, layer)) return false;
      const uint8_t* llc = f + off + h;
      if (llc[0] == 0xAA && llc[1] == 0xAA && llc[2] == 0x03) {
        if (!fits(off, h + 8, layer)) return false;
        et = be16(llc + 6);
        h += 8;
      } else {
        et = 0;
        h += 3;
      }
    }
    *next = et == kEtherIPv4 ? VMK_PKT_HEADER_L3_IPv4 : et == kEtherIPv6 ? VMK_PKT_HEADER_L3_IPv6 : VMK_PKT_HEADER_NONE;
    *l3off = off + h;
    return add(layer, type, off, h, *next);
  }

  // An L3 header and the IPv6 extension headers behind it; the L4 protocol
  // and offset when there is one to parse.
  bool l3(uint32_t off, uint16_t type, Layer layer, uint8_t* proto, uint32_t* l4off) {
    if (type == VMK_PKT_HEADER_L3_IPv4) {
      if (!fits(off, 20, layer)) return false;
      // The header length is the low nibble times 4; for example, 0x45 gives 20 bytes.
      uint32_t ihl = (f[off] & 0xF) * 4u;
      if ((f[off] >> 4) != 4 || ihl < 20) return false;
      if (!fits(off, ihl, layer)) return false;
      *proto = f[off + 9];
      if (!add(layer, type, off, ihl, *proto)) return false;
      *l4off = off + ihl;
      // A nonzero fragment offset means the header is listed but parsing stops before L4.
      return (be16(f + off + 6) & 0x1FFF) == 0;  // later fragments carry no L4 header
    }
    if (type != VMK_PKT_HEADER_L3_IPv6) return false;
    if (!fits(off, 40, layer)) return false;
    if ((f[off] >> 4) != 6) return false;
    uint8_t next = f[off + 6];
    if (!add(layer, type, off, 40, next)) return false;
    off += 40;
    for (;;) {
      uint32_t h;
      // Hop-by-hop (0), routing (43), destination options (60) and mobility (135) headers have a
      // length of (n+1)*8 bytes; fragment (44) headers are fixed at 8 bytes; AH (51) headers have
      // a length of (n+2)*4 bytes. For example, n = 0 gives 8.
      if (next == 0 || next == 43 || next == 60 || next == 135) {
        if (!fits(off, 2, layer)) return false;
        h = (f[off + 1] + 1u) * 8;
      } else if (next == 44) {
        h = 8;
      } else if (next == 51) {
        if (!fits(off, 2, layer)) return false;
        h = (f[off + 1] + 2u) * 4;
      } else {
        break;
      }
      if (!fits(off, h, layer)) return false;
      uint8_t after = f[off];
      if (!add(layer, next, off, h, after)) return false;
      // A nonzero fragment offset in an IPv6 fragment header stops the parse there.
      if (next == 44 && (be16(f + off + 2) & 0xFFF8) != 0) return false;  // a later fragment
      next = after;
      off += h;
    }
    *proto = next;
    *l4off = off;
    return true;
  }

  // An L4 header; true with the inner link header's offset when it is the
  // UDP header of a VXLAN frame.
  bool l4(uint32_t off, uint8_t proto, Layer layer, bool outer, uint32_t* innerOff) {
    // The header length is the data offset times 4. TCP always ends the chain, so this returns
    // false.
    if (proto == VMK_PKT_HEADER_L4_TCP) {
      if (!fits(off, 20, layer)) return false;
      uint32_t h = (f[off + 12] >> 4) * 4u;
      if (h < 20 || !fits(off, h, layer)) return false;
      add(layer, proto, off, h, VMK_PKT_HEADER_NONE);
      return false;
    }
    if (proto == VMK_PKT_HEADER_L4_UDP) {
      if (!fits(off, 8, layer)) return false;
      uint16_t port = vmk_UplinkVXLANPortNBOGet();
      // The uplink port is in network byte order and is swapped here. A zero port falls back to
      // 4789. Only an outer UDP header is checked for VXLAN.
      port = (uint16_t)(port >> 8 | port << 8);
      if (port == 0) port = kDefaultVxlanPort;
      bool vxlan = outer && be16(f + off + 2) == port;
      if (!add(layer, proto, off, 8, vxlan ? VMK_PKT_HEADER_ENCAP_VXLAN : VMK_PKT_HEADER_NONE)) return false;
      if (!vxlan) return false;
      if (!fits(off + 8, 8, kEncap)) return false;
      if (!add(kEncap, VMK_PKT_HEADER_ENCAP_VXLAN, off + 8, 8, VMK_PKT_HEADER_L2_ETHERNET)) return false;
      *innerOff = off + 16;
      return true;
    }
    if (proto == 1 || proto == VMK_PKT_HEADER_L4_ICMPv6) {
      // ICMP (1) and ICMPv6 get a 4-byte entry when it fits.
      if (fits(off, 4, layer)) add(layer, proto, off, 4, VMK_PKT_HEADER_NONE);
    }
    return false;
  }

  // Clears the chain, then makes at most two passes; the second, inner pass runs only when the
  // outer UDP carried VXLAN.
  void run() {
    p->numHdr = 0;
    memset(p->firstOf, 0, sizeof(p->firstOf));
    p->cutAt = kNoLayer;
    uint32_t off = 0;
    for (int pass = 0; pass < 2; pass++) {
      bool outer = pass == 0;
      uint16_t l3type;
      uint32_t l3off, l4off, inner;
      uint8_t proto;
      if (!l2(off, outer ? kL2 : kInL2, &l3type, &l3off)) return;
      if (l3type == VMK_PKT_HEADER_NONE) return;
      if (!l3(l3off, l3type, outer ? kL3 : kInL3, &proto, &l4off)) return;
      if (!l4(l4off, proto, outer ? kL4 : kInL4, outer, &inner)) return;
      off = inner;
    }
  }
};

// The chain most frames have, Ethernet without tags, IPv4 (not a later
// fragment) and TCP, written out directly: the entries the parser makes.
inline bool parsePlainTcp(vmk_PktHandle* p, const uint8_t* f, uint32_t len) {
  // 54 bytes is the minimum of 14 + 20 + 20. An untagged type 0x0800 with version 4 is required.
  if (len < 54 || f[12] != 0x08 || f[13] != 0x00 || (f[14] >> 4) != 4) return false;
  const uint32_t ihl = (f[14] & 0xF) * 4u;
  // Requires protocol TCP and a zero fragment offset in the flags and fragment field at frame
  // offset 20.
  if (ihl < 20 || f[23] != VMK_PKT_HEADER_L4_TCP || (be16(f + 20) & 0x1FFF) != 0) return false;
  const uint32_t l4 = 14 + ihl;
  if (l4 + 20 > len) return false;
  const uint32_t h = (f[l4 + 12] >> 4) * 4u;
  if (h < 20 || l4 + h > len) return false;
  p->hdr[0] = vmk_PktHeaderEntry{VMK_PKT_HEADER_L2_ETHERNET, VMK_PKT_HEADER_L3_IPv4, 0, 14};
  p->hdr[1] = vmk_PktHeaderEntry{VMK_PKT_HEADER_L3_IPv4, VMK_PKT_HEADER_L4_TCP, 14, ihl};
  p->hdr[2] = vmk_PktHeaderEntry{VMK_PKT_HEADER_L4_TCP, VMK_PKT_HEADER_NONE, l4, h};
  p->layer[0] = kL2;
  p->layer[1] = kL3;
  p->layer[2] = kL4;
  p->numHdr = 3;
  memset(p->firstOf, 0, sizeof(p->firstOf));
  p->firstOf[kL2] = 1;
  p->firstOf[kL3] = 2;
  p->firstOf[kL4] = 3;
  p->cutAt = kNoLayer;
  return true;
}

__attribute__((noinline)) void parseChain(vmk_PktHandle* pkt) {
  // Frames the fast path does not match go through the full parser, which gives the same entries.
  if (!parsePlainTcp(pkt, frame(pkt), pkt->frameLen)) Parser{pkt, frame(pkt), pkt->frameLen}.run();
  pkt->parsed = true;
}
inline void parse(vmk_PktHandle* pkt) {
  if (!pkt->parsed) [[unlikely]] parseChain(pkt);
}

// A look-up on a parsed chain.
inline __attribute__((always_inline)) VMK_ReturnStatus findParsed(vmk_PktHandle* pkt, Layer layer, uint32_t maxOffset,
                                                                  vmk_PktHeaderEntry* entry, vmk_uint32* index) {
  if (uint32_t at = pkt->firstOf[layer]; at != 0) {
    const vmk_PktHeaderEntry& e = pkt->hdr[at - 1];
    // A maxOffset of 0 means no limit. Otherwise the header must end within it.
    if (maxOffset != 0 && e.offset + e.length > maxOffset) return VMK_HEADER_BEYOND_LIMIT;
    *entry = e;
    if (index) *index = at - 1;
    return VMK_OK;
  }
  // A chain cut off by the frame end says nothing about the layers after it.
  return pkt->cutAt <= layer ? VMK_HEADER_BEYOND_LIMIT : VMK_NOT_FOUND;
}

VMK_ReturnStatus find(vmk_PktHandle* pkt, Layer layer, uint32_t maxOffset, vmk_PktHeaderEntry* entry,
                      vmk_uint32* index) {
  // This is the checked look-up that the segmentation and the slow paths use.
  if (pkt == nullptr || entry == nullptr) return VMK_BAD_PARAM;
  parse(pkt);
  return findParsed(pkt, layer, maxOffset, entry, index);
}

}  // namespace

// One look-up per layer, each its own service (and fault point). A look-up
// on a chain already parsed, which most are, takes no call.
#define VMK_PKT_HEADER_FIND(service, layer)                                                                          \
  namespace {                                                                                                        \
  __attribute__((noinline)) VMK_ReturnStatus service##Checked(vmk_PktHandle* pkt, vmk_uint32 maxOffset,              \
                                                              vmk_PktHeaderEntry* entry, vmk_uint32* index) {        \
    VMK_FAULT_RETURN(#service);                                                                                      \
    return find(pkt, layer, maxOffset, entry, index);                                                                \
  }                                                                                                                  \
  VMK_HOT_SITE(service##Site, #service);                                                                             \
  }                                                                                                                  \
  VMK_ReturnStatus service(vmk_PktHandle* pkt, vmk_uint32 maxOffset, vmk_PktHeaderEntry* entry, vmk_uint32* index) { \
    if (pkt == nullptr || entry == nullptr || !faultQuiet(service##Site, tlsCallBlock)) [[unlikely]]     \
      return service##Checked(pkt, maxOffset, entry, index);                                                 \
    parse(pkt);                                                                                              \
    return findParsed(pkt, layer, maxOffset, entry, index);                                                          \
  }
// Each line defines a public look-up together with its checked path and its site.
VMK_PKT_HEADER_FIND(vmk_PktHeaderL2Find, kL2)
VMK_PKT_HEADER_FIND(vmk_PktHeaderL3Find, kL3)
VMK_PKT_HEADER_FIND(vmk_PktHeaderL4Find, kL4)
VMK_PKT_HEADER_FIND(vmk_PktHeaderEncapFind, kEncap)
VMK_PKT_HEADER_FIND(vmk_PktHeaderEncapL3Find, kInL3)
VMK_PKT_HEADER_FIND(vmk_PktHeaderEncapL4Find, kInL4)
#undef VMK_PKT_HEADER_FIND

VMK_ReturnStatus vmk_PktHeaderEntryGet(vmk_PktHandle* pkt, vmk_uint32 index, vmk_PktHeaderEntry* entry) {
  VMK_FAULT_RETURN("vmk_PktHeaderEntryGet");
  if (pkt == nullptr || entry == nullptr) return VMK_BAD_PARAM;
  parse(pkt);
  // Indexes count from 0 in frame order. An index past the chain gives VMK_NOT_FOUND.
  if (index >= pkt->numHdr) return VMK_NOT_FOUND;
  *entry = pkt->hdr[index];
  return VMK_OK;
}

vmk_uint32 vmk_PktHeaderCountGet(vmk_PktHandle* pkt) {
  // Parses on first use, so counting can cost a parse.
  parse(pkt);
  return pkt->numHdr;
}

VMK_ReturnStatus vmk_PktHeaderDataGet(vmk_PktHandle* pkt, const vmk_PktHeaderEntry* entry, void** data) {
  VMK_FAULT_RETURN("vmk_PktHeaderDataGet");
  if (pkt == nullptr || entry == nullptr || data == nullptr) return VMK_BAD_PARAM;
  // The entry is checked only against the current frame length, so an entry from an older chain
  // can still pass.
  if ((uint64_t)entry->offset + entry->length > pkt->frameLen) return VMK_HEADER_BEYOND_LIMIT;
  *data = frame(pkt) + entry->offset;
  return VMK_OK;
}

void vmk_PktHeaderInvalidate(vmk_PktHandle* pkt, vmk_uint32 index) {
  // The whole chain is parsed again: the headers before `index` come out the
  // same, as the caller promised they did not change.
  (void)index;
  // Only the flag is cleared; the next look-up parses the whole frame again.
  pkt->parsed = false;
}

/* ---- Software TCP segmentation ---------------------------------------------- */

namespace {

// One's complement sum of 16-bit big-endian words (an odd last byte is padded).
uint32_t sum16(const uint8_t* p, size_t n, uint32_t acc = 0) {
  // For example, bytes 01 02 03 give 0x0102 + 0x0300 = 0x0402.
  for (size_t i = 0; i + 1 < n; i += 2) acc += be16(p + i);
  if (n & 1) acc += (uint32_t)p[n - 1] << 8;
  return acc;
}
uint16_t fold(uint32_t acc) {
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  return (uint16_t)~acc;
}

}  // namespace

VMK_ReturnStatus vmk_PktTcpSegmentation(vmk_PktHandle* pkt, vmk_uint32 maxPayload, vmk_PktList* out) {
  VMK_FAULT_RETURN("vmk_PktTcpSegmentation");
  if (pkt == nullptr || out == nullptr) return VMK_BAD_PARAM;
  // A maxPayload of 0 falls back to the packet's MSS; if both are 0, the call is refused.
  if (maxPayload == 0) maxPayload = pkt->mss;
  if (maxPayload == 0) return VMK_BAD_PARAM;
  vmk_PktHeaderEntry l3, l4, encap;
  // Encapsulated frames are not segmented.
  if (find(pkt, kEncap, 0, &encap, nullptr) == VMK_OK) return VMK_NOT_SUPPORTED;
  if (find(pkt, kL3, 0, &l3, nullptr) != VMK_OK || find(pkt, kL4, 0, &l4, nullptr) != VMK_OK ||
      l4.type != VMK_PKT_HEADER_L4_TCP)
    return VMK_BAD_PARAM;
  bool v4 = l3.type == VMK_PKT_HEADER_L3_IPv4;
  // IPv6 whose next header is not TCP directly, meaning extension headers are present, is refused.
  if (!v4 && l3.nextHdrType != VMK_PKT_HEADER_L4_TCP) return VMK_NOT_SUPPORTED;  // extension headers
  const uint8_t* f = frame(pkt);
  uint32_t hdrLen = l4.offset + l4.length;
  // The payload ends where L3 says (a frame may carry trailing pad), unless
  // the packet is too large for the L3 length field: then at the frame end.
  uint32_t l3End = pkt->frameLen;
  // For example, an IPv4 total length of 1500 at offset 14 ends the payload at 1514, even in a
  // frame padded beyond it.
  if (pkt->frameLen - l3.offset <= 0xFFFF)
    l3End = v4 ? l3.offset + be16(f + l3.offset + 2) : l3.offset + 40 + be16(f + l3.offset + 4);
  if (l3End > pkt->frameLen || l3End < hdrLen) return VMK_BAD_PARAM;
  uint32_t payload = l3End - hdrLen;
  // For example, a 3000-byte payload with maxPayload 1448 gives 3 pieces of 1448, 1448 and 104
  // bytes. An empty payload gives one piece of headers only.
  uint32_t pieces = payload == 0 ? 1 : (payload + maxPayload - 1) / maxPayload;
  // Each IPv4 piece takes the original ID plus its index.
  uint16_t ipID = v4 ? be16(f + l3.offset + 4) : 0;
  uint32_t seq = be32(f + l4.offset + 4);
  uint8_t flags = f[l4.offset + 13];

  vmk_PktList made;
  vmk_PktListInit(&made);
  for (uint32_t i = 0; i < pieces; i++) {
    uint32_t at = i * maxPayload;
    uint32_t n = std::min(maxPayload, payload - at);
    vmk_PktHandle* s = newPacket(0, hdrLen + n, pkt->buf->below4GB);
    // On failure, the pieces already made are released and `out` is left untouched.
    if (s == nullptr) {
      vmk_PktListReleaseAllPkts(&made);
      return VMK_NO_MEMORY;
    }
    uint8_t* d = frame(s);
    // Every piece starts with a copy of all headers, which are then patched per piece.
    memcpy(d, f, hdrLen);
    memcpy(d + hdrLen, f + hdrLen + at, n);
    s->frameLen = hdrLen + n;
    copyMarks(s, pkt);
    s->tso = false;
    s->mss = 0;
    s->mustCsum = false;  // the checksums are filled in here
    uint8_t* ip = d + l3.offset;
    uint8_t* tcp = d + l4.offset;
    uint32_t tcpLen = l4.length + n;
    uint32_t pseudo;
    if (v4) {
      // The total length is the IPv4 header plus the TCP header and this piece's payload.
      put16(ip + 2, (uint16_t)(l3.length + tcpLen));
      put16(ip + 4, (uint16_t)(ipID + i));
      put16(ip + 10, 0);
      // The checksum field is zeroed before the header is summed.
      put16(ip + 10, fold(sum16(ip, l3.length)));
      // The pseudo-header is the 8 address bytes, the protocol number and the TCP length.
      pseudo = sum16(ip + 12, 8) + VMK_PKT_HEADER_L4_TCP + tcpLen;
    } else {
      put16(ip + 4, (uint16_t)tcpLen);
      // The IPv6 pseudo-header covers the 32 bytes of source and destination addresses.
      pseudo = sum16(ip + 8, 32) + VMK_PKT_HEADER_L4_TCP + tcpLen;
    }
    // Each piece's sequence number advances by its payload offset.
    put32(tcp + 4, seq + at);
    uint8_t fl = flags;
    // 0x09 is FIN (0x01) plus PSH (0x08); 0x80 is CWR.
    if (i + 1 < pieces) fl &= (uint8_t)~0x09;  // FIN and PSH only on the last piece
    if (i > 0) fl &= (uint8_t)~0x80;           // CWR only on the first
    tcp[13] = fl;
    put16(tcp + 16, 0);
    put16(tcp + 16, fold(sum16(tcp, tcpLen, pseudo)));
    vmk_PktListAppendPkt(&made, s);
  }
  // All pieces reach `out` at once and in order. The original packet is not released here.
  vmk_PktListAppendList(out, &made);
  return VMK_OK;
}

/* ---- Lists several threads append to ---------------------------------------- */

namespace vmkint {

VMK_ReturnStatus pktStackPush(PktStack* stack, vmk_PktList* mark, vmk_PktHandle* pkt) {
  if (pkt->list != nullptr) return VMK_EXISTS;
  // The mark is set before the packet is published, so a racing second push of it sees it as
  // listed.
  pkt->list = mark;
  vmk_PktHandle* top = stack->top.load(std::memory_order_relaxed);
  do {
    pkt->next = top;
  } while (!stack->top.compare_exchange_weak(top, pkt, std::memory_order_release, std::memory_order_relaxed));
  return VMK_OK;
}

void pktStackTake(PktStack* stack, vmk_PktList* to) {
  // Takes the whole stack in one exchange, so pushes that come later start a new stack.
  vmk_PktHandle* p = stack->top.exchange(nullptr, std::memory_order_acquire);
  if (p == nullptr) return;
  // Newest first on the stack: reversed into the order of pushing.
  vmk_PktHandle* first = nullptr;
  vmk_PktHandle* last = p;
  uint32_t n = 0;
  while (p != nullptr) {
    vmk_PktHandle* next = p->next;
    p->next = first;
    p->list = to;
    first = p;
    p = next;
    n++;
  }
  if (to->last != nullptr)
    to->last->next = first;
  else
    to->first = first;
  to->last = last;
  to->count += n;
}

}  // namespace vmkint

/* ---- Test controls ------------------------------------------------------------ */

namespace vmktest {

vmk_PktHandle* pktMake(const std::vector<uint8_t>& bytes, uint32_t headroom, bool below4GB) {
  // At least one byte is allocated, so an empty vector still gets a buffer.
  vmk_PktHandle* p = newPacket(headroom, (uint32_t)std::max<size_t>(bytes.size(), 1), below4GB);
  if (p == nullptr) return nullptr;
  memcpy(frame(p), bytes.data(), bytes.size());
  p->frameLen = (uint32_t)bytes.size();
  return p;
}

std::vector<uint8_t> pktBytes(vmk_PktHandle* pkt) {
  return std::vector<uint8_t>(frame(pkt), frame(pkt) + pkt->frameLen);
}

void pktSetMustVlanTag(vmk_PktHandle* pkt, bool must) { pkt->mustVlanTag = must; }
void pktSetMustCsum(vmk_PktHandle* pkt, bool must) { pkt->mustCsum = must; }

bool pktSetSgLayout(vmk_PktHandle* pkt, const std::vector<uint32_t>& lengths) {
  if (lengths.empty() || lengths.size() > kMaxSg) return false;
  uint64_t sum = 0;
  for (uint32_t l : lengths) {
    if (l == 0) return false;
    sum += l;
  }
  // The elements must be nonzero and must fit the buffer from the frame start. frameLen is not
  // changed.
  if (pkt->start + sum > pkt->buf->capacity()) return false;
  std::copy(lengths.begin(), lengths.end(), pkt->sgLen);
  pkt->numSg = (uint32_t)lengths.size();
  return true;
}

PktFaults pktFaults() { return PktFaults{releasedWhileMapped.load()}; }

// Sets or clears the flag that the services check before refusing a call in a panic context.
void setPanicContext(bool on) { vmkint::setPanicContextRuled(on); }

}  // namespace vmktest
