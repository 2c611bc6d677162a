/*
 * Emulates the host's two driver character devices for the management library: openDevice hands
 * out real /dev/null descriptors tagged as the NIC device or one iSCSI device, and ioctl routes
 * each request on them to nicIoctl or iscsiIoctl once injected faults and a null argument have
 * been checked. Each adapter of the host description gets its own synchronous adapter model with
 * its firmware command handlers registered. Pass-through requests reach that firmware engine under
 * the card's lock. The constructor builds lookup tables once that map PCI address and iSCSI device
 * number to functions. One recursive mutex guards descriptors, faults, knobs and the ioctl log,
 * and install publishes the host to the interposer.
 */
#include "emulated_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "fw_cfg_boot.h"
#include "fw_cfg_mac.h"
#include "fw_discovery.h"
#include "fw_library.h"
#include "fw_library_dump.h"
#include "fw_library_lldp.h"
#include "fw_profile.h"
#include "iscsi/fw_iscsi.h"
#include "iscsi/fw_iscsi_net.h"
#include "nic_sub11.h"
#include "testroot.h"
#include "wire.h"

namespace chardev {

namespace {

using adapter::wire::get16;
using adapter::wire::get32;
using adapter::wire::put16;
using adapter::wire::put32;

// Request numbers and blocks of the two drivers.
constexpr unsigned long kNicDriverInfo = 4;
constexpr unsigned long kNicPassthru = 5;
constexpr unsigned long kNicChipInfo = 6;
constexpr unsigned long kNicVfTable = 7;
constexpr unsigned long kNicPciConf = 8;
constexpr unsigned long kIscsiVmhbaName = 1;
constexpr unsigned long kIscsiPassthru = 0x4580;

// Sizes of the caller's blocks: the chip information is copied whole; the driver-info and VF-table
// blocks are 980 bytes with a 4-byte address prefix; PCI configuration data starts after a 60-byte
// parameter area.
constexpr size_t kChipInfoSize = 89;
constexpr size_t kCharInfoSize = 980;
constexpr size_t kPciConfHeader = 60;
constexpr size_t kNicHeader = 21;  // signature, magic, bus, device, function, then the header
// Compared with the first 16 bytes of every NIC pass-through block, with kMagic in the next two
// bytes; a mismatch fails with EINVAL.
constexpr const char kSignature[16] = {'K', 'E', 'S', 'T', 'R', 'I', 'M', 'O',
                                       'N', 'D', 'A', 'L', 'E', ' ', 'C', 'O'};
constexpr uint16_t kMagic = 0x5052;
// What the NIC driver writes into the controller attributes it passes through.
constexpr const char* kDriverText = "sornic 11.2.1149.0";

// Atomic, so any thread can install or read the host without taking mu_.
std::atomic<EmulatedHost*> g_installed{nullptr};

// Of the caller's flags only O_CLOEXEC is kept; the descriptor is always opened read-write.
int realOpenNull(int flags) {
  // The interposer routes this path to libc: a plain descriptor to stand for the device.
  return ::open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
}

// Dev::Any in a fault matches either device.
bool matches(Dev want, Dev got) { return want == Dev::Any || want == got; }

}  // namespace

// The destructor clears this only if the dying host is still the installed one.
void install(EmulatedHost* host) { g_installed.store(host); }
EmulatedHost* installed() { return g_installed.load(); }

// Builds one adapter per description entry, then the lookup lists: nics_ in description order,
// iscsis_ sorted by device number, and the address and device maps that index into them.
EmulatedHost::EmulatedHost(const HostSpec& spec) : spec_(spec) {
  for (size_t i = 0; i < spec_.adapters.size(); ++i) {
    const AdapterSpec& a = spec_.adapters[i];
    adapter::AdapterConfig cfg;
    cfg.fw.gen = a.gen;
    unsigned fns = 1;
    // The adapter gets enough functions to cover the highest function number: functions 0 to 3
    // give 4, and an empty list still gives 1.
    for (const FunctionSpec& f : a.functions) fns = std::max<unsigned>(fns, f.fn + 1u);
    cfg.fw.functions = fns;
    cfg.fw.serial_number = a.serial;
    cfg.fw.flash_file = a.flash_file;
    // Every adapter of the host has addresses of its own.
    cfg.fw.base_mac[4] = static_cast<uint8_t>(i + 1);
    cfg.bus = a.bus;
    cfg.device = a.device;
    // The character devices reach the firmware engine directly and ring no
    // doorbell: a device thread would only sit idle in every library process.
    cfg.mode = adapter::Mode::Sync;
    cards_.push_back(std::make_unique<adapter::Adapter>(cfg));
    // This reference stays valid while cards_ grows because each adapter lives behind a
    // unique_ptr. The registrations below run in order, and a later one takes over commands an
    // earlier one registered, so reordering them changes which handler answers.
    adapter::Adapter& card = *cards_.back();

    // The library's commands: discovery's identity queries first, then the rest.
    adapter::registerDiscoveryHandlers(card.engine());
    adapter::registerLibraryHandlers(card.engine());
    // Factory and permanent MAC addresses and the NIC data regions take over
    // the host's forms of the commands registered above.
    adapter::registerMacHandlers(card.engine());
    // LLDP per port and the host's flow-control commands.
    adapter::registerLldpHandlers(card.engine());
    // The iSCSI functions' network ports take over their commands' plain
    // get/set forms registered above.
    adapter::registerIscsiNetHandlers(card.engine());
    // Core dumps, firmware logs, transceiver pages; the NIC driver's own
    // registers for its dump answers (nic_sub11.h).
    adapter::registerDumpHandlers(card.engine());
    // The iSCSI initiator: logins, sessions, persistent targets, the boot
    // regions' flash objects (in front of the object commands above).
    adapter::registerIscsiHandlers(card.engine());
    // A KS3 of the description's firmware: by default one that answers
    // profile reads, with the records of its functions.
    if (a.gen == adapter::Gen::KS3 && a.profile_reads) adapter::answerKs3ProfileReads(card.engine());
    // Done last for each card, after all of its firmware handlers exist.
    prepareNicDriverRegisters(card);
  }
  // FnRef keeps pointers into spec_.adapters[i].functions, so these lists hold only while those
  // vectors keep their elements; setVfCount changes fields in place and nothing else alters spec_.
  for (size_t i = 0; i < spec_.adapters.size(); ++i) {
    for (const FunctionSpec& f : spec_.adapters[i].functions) {
      if (f.proto == Proto::Nic) nics_.push_back({i, &f});
    }
  }
  // iSCSI functions in device order: the library opens sorblock_0, _1, ... in turn.
  for (int dev = 0; dev < 128; ++dev)
    for (size_t i = 0; i < spec_.adapters.size(); ++i)
      for (const FunctionSpec& f : spec_.adapters[i].functions)
        if (f.proto == Proto::Iscsi && f.iscsi_device == dev) iscsis_.push_back({i, &f});
  // The first function of each address and of each device number, as the
  // searches below find them.
  for (size_t k = 0; k < nics_.size(); ++k) {
    const AdapterSpec& a = spec_.adapters[nics_[k].adapter];
    // The key packs bus, device and function into one word: bus 3, device 0, function 1 gives
    // 0x030001. emplace keeps the first entry for a duplicated key.
    nic_by_bdf_.emplace(uint32_t(a.bus) << 16 | uint32_t(a.device) << 8 | nics_[k].fn->fn, k);
  }
  // -1 marks a device number with no iSCSI function.
  iscsi_by_device_.fill(-1);
  // Walking backwards leaves the earliest function in iscsis_ stored for each number, the one a
  // forward search would find.
  for (size_t k = iscsis_.size(); k-- > 0;) {
    int dev = iscsis_[k].fn->iscsi_device;
    if (dev >= 0 && dev < 128) iscsi_by_device_[dev] = int(k);
  }
}

// A host that is not the installed one leaves the current install alone.
EmulatedHost::~EmulatedHost() {
  if (installed() == this) install(nullptr);
  // The iSCSI firmware's sessions end with their adapters.
  for (auto& c : cards_) adapter::iscsiRelease(c->engine());
  // Descriptors never released are closed here; released slots hold fd -1 and are skipped.
  for (const OpenDev& od : open_)
    if (od.fd >= 0) ::close(od.fd);
}

// Writes the files in turn and stops at the first one that fails to open, write fully or close;
// files already written stay.
bool EmulatedHost::writeHostFiles() const {
  // Only ever inside the throw-away root: these are the machine's own paths.
  if (!testroot::inside()) return false;
  struct File {
    const char* path;
    std::string text;
  };
  const File files[] = {
      {"/etc/vmware/esx.conf", esxConfText(spec_)},
      {"/etc/vmware-release", spec_.release + "\n"},
      {"/etc/issue.net", spec_.release + " (ESXi)\n"},
      {"/etc/banner", "VMware ESXi\n"},
  };
  for (const File& f : files) {
    FILE* fp = fopen(f.path, "w");
    if (fp == nullptr) return false;
    bool ok = fwrite(f.text.data(), 1, f.text.size(), fp) == f.text.size();
    // fclose runs even after a short write so the stream is not left open; both steps must
    // succeed.
    ok = fclose(fp) == 0 && ok;
    if (!ok) return false;
  }
  return true;
}

// openDevice relies on this check: it treats every accepted path other than the NIC path as an
// iSCSI path whose number follows the prefix.
bool EmulatedHost::handlesPath(const char* path) const {
  if (path == nullptr) return false;
  if (strcmp(path, kNicDevicePath) == 0) return true;
  return strncmp(path, kIscsiDevicePrefix, strlen(kIscsiDevicePrefix)) == 0;
}

// An injected open fault for exactly this path wins before any parsing.
int EmulatedHost::openDevice(const char* path, int flags) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  for (const auto& f : open_faults_) {
    if (f.first == path) {
      errno = f.second;
      return -1;
    }
  }
  Dev dev;
  int number = -1;
  if (strcmp(path, kNicDevicePath) == 0) {
    dev = Dev::Nic;
  } else {
    const char* digits = path + strlen(kIscsiDevicePrefix);
    char* end = nullptr;
    long n = strtol(digits, &end, 10);
    // strtol must consume the whole rest of the path and give 0-127, and some iSCSI function must
    // have that number. On the default host sorblock_1 opens, while sorblock_, sorblock_1x and
    // sorblock_128 fail with ENOENT.
    bool known = *digits != '\0' && end != nullptr && *end == '\0' && n >= 0 && n < 128;
    bool present = false;
    if (known)
      for (const FnRef& f : iscsis_) present |= f.fn->iscsi_device == n;
    if (!present) {
      errno = ENOENT;
      return -1;
    }
    dev = Dev::Iscsi;
    number = static_cast<int>(n);
  }
  // libc hands out the descriptor, so its number is unique among the process's open files and can
  // index open_ directly.
  int fd = realOpenNull(flags);
  if (fd < 0) return -1;
  // open_ grows to the highest descriptor seen, and the gaps get fd -1 entries that findOpen
  // rejects.
  if (size_t(fd) >= open_.size()) open_.resize(size_t(fd) + 1, OpenDev{-1, Dev::Any, -1});
  open_[size_t(fd)] = {fd, dev, number};
  // open_count_ counts descriptors still open, while nic_opens_ and iscsi_opens_ count every
  // successful open and never go down.
  ++open_count_;
  (dev == Dev::Nic ? nic_opens_ : iscsi_opens_)++;
  return fd;
}

// A slot counts only if it holds this very fd, so released and never-used slots (fd -1) give null.
const EmulatedHost::OpenDev* EmulatedHost::findOpen(int fd) const {
  return fd >= 0 && size_t(fd) < open_.size() && open_[size_t(fd)].fd == fd ? &open_[size_t(fd)] : nullptr;
}

bool EmulatedHost::ownsDescriptor(int fd) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return findOpen(fd) != nullptr;
}

// Unknown descriptors are ignored. The slot is kept with fd -1 and is filled again when libc
// reuses the number.
void EmulatedHost::release(int fd) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (findOpen(fd) == nullptr) return;
  open_[size_t(fd)].fd = -1;
  --open_count_;
}

// Every call on an owned descriptor is logged, injected faults and null arguments included; the
// EBADF for an unknown descriptor is not.
int EmulatedHost::ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  const OpenDev* od = findOpen(fd);
  if (od == nullptr) {
    errno = EBADF;
    return -1;
  }
  LoggedIoctl entry{od->dev, od->iscsi_device, request, {}, 0, 0};
  // The first matching fault wins. times 0 means spent, a negative count never runs out, and a
  // positive one counts down: times 2 fails the next two matching calls. Request 0 in a fault
  // matches any request.
  for (IoctlFault& f : ioctl_faults_) {
    if (f.times != 0 && matches(f.dev, od->dev) && (f.request == 0 || f.request == request)) {
      if (f.times > 0) --f.times;
      entry.result = -1;
      entry.err = f.err;
      log_.push_back(entry);
      errno = f.err;
      return -1;
    }
  }
  // A null argument fails with EFAULT without reaching the device handlers.
  int rc = arg == nullptr ? (errno = EFAULT, -1) : ioctlLocked(*od, request, arg, &entry.bytes);
  entry.result = rc;
  entry.err = rc < 0 ? errno : 0;
  // errno is saved around the log push so the caller sees the handler's value.
  int saved = errno;
  log_.push_back(std::move(entry));
  errno = saved;
  return rc;
}

// Dispatches on the device the descriptor was opened on; iSCSI requests carry the device number
// taken from the path.
int EmulatedHost::ioctlLocked(const OpenDev& od, unsigned long request, void* arg, std::vector<uint8_t>* logged) {
  uint8_t* p = static_cast<uint8_t*>(arg);
  return od.dev == Dev::Nic ? nicIoctl(request, p, logged) : iscsiIoctl(od.iscsi_device, request, p, logged);
}

// True when setNicFunctionHidden has hidden this adapter's function.
bool EmulatedHost::hidden(size_t adapter_index, uint8_t fn) const {
  for (const auto& h : hidden_)
    if (h.first == adapter_index && h.second == fn) return true;
  return false;
}

const EmulatedHost::FnRef* EmulatedHost::nicByBdf(uint8_t bus, uint8_t device, uint8_t fn) const {
  // Every NIC request names its function: found at once unless hidden (or
  // another function has the same address).
  auto at = nic_by_bdf_.find(uint32_t(bus) << 16 | uint32_t(device) << 8 | fn);
  if (at == nic_by_bdf_.end()) return nullptr;
  // With nothing hidden the map's answer is final. Otherwise a scan skips hidden functions, so a
  // second function at the same address can answer in place of a hidden one.
  if (hidden_.empty()) return &nics_[at->second];
  for (const FnRef& f : nics_) {
    const AdapterSpec& a = spec_.adapters[f.adapter];
    if (a.bus == bus && a.device == device && f.fn->fn == fn && !hidden(f.adapter, fn)) return &f;
  }
  return nullptr;
}

const EmulatedHost::FnRef* EmulatedHost::iscsiByDevice(int device) const {
  // Numbers 0-127 use the table. Any other number falls to the scan, which finds nothing because
  // only 0-127 ever enter iscsis_.
  if (device >= 0 && device < 128) return iscsi_by_device_[device] >= 0 ? &iscsis_[iscsi_by_device_[device]] : nullptr;
  for (const FnRef& f : iscsis_)
    if (f.fn->iscsi_device == device) return &f;
  return nullptr;
}

// One firmware command (header + payload in place) for the function.
int EmulatedHost::passthrough(const FnRef& f, uint8_t* hdr) {
  // The block is a 16-byte header followed by the payload. The request length at byte 8 sets how
  // much of the buffer the engine may use, so 16 + req_len bytes of the caller's block must be
  // writable.
  adapter::Adapter& card = *cards_[f.adapter];
  uint32_t req_len = get32(hdr, 8);
  adapter::Request rq;
  rq.fn = f.fn->fn;
  rq.carrier = adapter::Carrier::Ioctl;
  rq.buf = hdr;
  rq.cap = 16 + size_t(req_len);
  adapter::Outcome out;
  {
    // The card lock spans both the command and the completion of its reply, so other threads using
    // the card cannot get between them.
    std::lock_guard<std::mutex> g(card.lock());
    out = card.engine().execute(rq);
    adapter::completeLibraryResponse(card.engine(), hdr);
  }
  // When the engine does not deliver an answer, the caller sees a driver timeout.
  if (!out.deliver) {
    errno = ETIMEDOUT;
    return -1;
  }
  // The test's rewrite sees only delivered replies, after completion.
  if (reply_rewrite_) reply_rewrite_(hdr, rq.cap);
  return 0;
}

int EmulatedHost::nicIoctl(unsigned long request, uint8_t* p, std::vector<uint8_t>* logged) {
  switch (request) {
    case kNicChipInfo: {
      // The override is copied up to 89 bytes. A shorter one leaves the rest of the caller's block
      // as it was, while the log still takes all 89 bytes.
      if (!chip_override_.empty()) {
        memcpy(p, chip_override_.data(), std::min(chip_override_.size(), kChipInfoSize));
        logged->assign(p, p + kChipInfoSize);
        return 0;
      }
      // Built once and cached until setNicFunctionHidden clears it. Byte 0 is the chip count,
      // followed by 11-byte records: bus, device, function count, then up to eight function
      // numbers. The default host gives 2 chips, the first record being 3, 0, 2, 0, 1.
      if (chip_block_.empty()) {
        chip_block_.assign(kChipInfoSize, 0);
        uint8_t* b = chip_block_.data();
        uint8_t chips = 0;
        for (size_t i = 0; i < spec_.adapters.size() && chips < 8; ++i) {
          const AdapterSpec& a = spec_.adapters[i];
          uint8_t* rec = b + 1 + 11 * chips;
          uint8_t n = 0;
          for (const FunctionSpec& f : a.functions)
            if (f.proto == Proto::Nic && !hidden(i, f.fn) && n < 8) rec[3 + n++] = f.fn;
          // An adapter with no visible NIC function gets no record and uses no chip slot.
          if (n == 0) continue;
          rec[0] = a.bus;
          rec[1] = a.device;
          rec[2] = n;
          ++chips;
        }
        b[0] = chips;
      }
      memcpy(p, chip_block_.data(), kChipInfoSize);
      logged->assign(p, p + kChipInfoSize);
      return 0;
    }
    // Both requests name a function by bytes 0-2 of the block, and bytes 4 onward are cleared
    // before the answer is written; the log keeps the block as it was sent.
    case kNicDriverInfo:
    case kNicVfTable: {
      logged->assign(p, p + kCharInfoSize);
      const FnRef* f = nicByBdf(p[0], p[1], p[2]);
      if (f == nullptr) {
        errno = ENODEV;
        return -1;
      }
      uint8_t* dinfo = p + 4;
      memset(dinfo, 0, kCharInfoSize - 4);
      adapter::Engine& fw = cards_[f->adapter]->engine();
      if (request == kNicDriverInfo) {
        // Driver info: byte 5 is the down reason of the function's port, and bytes 8-9 hold the
        // MTU.
        dinfo[5] = fw.port(fw.portOfFunction(f->fn->fn)).down_reason;
        put16(dinfo, 8, f->fn->mtu);
      } else {
        // The count as the driver reports it; the table holds what fits.
        put32(dinfo, 12, f->fn->vfs);
        // Each VF takes a 16-byte entry after a 16-byte head, so at most (976 - 16) / 16 = 60
        // entries fit, while a count of 64 is still reported as 64 at offset 12.
        for (uint16_t vf = 0; vf < f->fn->vfs && 16 + 16 * size_t(vf + 1) <= kCharInfoSize - 4; ++vf) {
          uint8_t* e = dinfo + 16 + 16 * vf;
          adapter::VfParams v = adapter::vfParams(fw, f->fn->fn, vf);
          memcpy(e, v.mac.data(), 6);
          put16(e, 6, v.vlan);
          put16(e, 8, v.rate);  // 10 Mb/s units
          e[10] = v.link;
        }
        // The rewrite runs on the built table every time, even when the function has no VFs.
        if (vf_table_rewrite_) vf_table_rewrite_(dinfo, kCharInfoSize - 4);
      }
      return 0;
    }
    case kNicPciConf: {
      // Offset (bytes 3-6) and length (bytes 7-10) are read before the address is checked.
      uint32_t off = get32(p, 3);
      uint32_t len = get32(p, 7);
      logged->assign(p, p + kPciConfHeader);
      const FnRef* f = nicByBdf(p[0], p[1], p[2]);
      if (f == nullptr) {
        errno = ENODEV;
        return -1;
      }
      // The data area follows the parameters in the caller's block; a read
      // past the configuration space is refused.
      if (off > 4096 || len > 4096 - off) {
        errno = EINVAL;
        return -1;
      }
      hostbus::Function* fn = cards_[f->adapter]->function(f->fn->fn);
      // Configuration space is read one byte at a time into the block after the 60-byte parameter
      // area.
      for (uint32_t i = 0; i < len; ++i) p[kPciConfHeader + i] = static_cast<uint8_t>(fn->configRead(off + i, 1));
      return 0;
    }
    case kNicPassthru: {
      // The block is the 21-byte driver head, then the firmware header and payload; the log takes
      // 16 + request length bytes after the head.
      uint32_t req_len = get32(p, kNicHeader + 8);
      logged->assign(p, p + kNicHeader + 16 + req_len);
      // Signature and magic are checked before the address in bytes 18-20 is looked up.
      if (memcmp(p, kSignature, sizeof kSignature) != 0 || get16(p, 16) != kMagic) {
        errno = EINVAL;
        return -1;
      }
      const FnRef* f = nicByBdf(p[18], p[19], p[20]);
      if (f == nullptr) {
        errno = ENODEV;
        return -1;
      }
      uint8_t* hdr = p + kNicHeader;
      // The NIC driver answers some requests itself (nic_sub11.h).
      adapter::Adapter& card = *cards_[f->adapter];
      int err = 0;
      int rc = 0;
      // The driver emulation may fail the request, answer it itself, or send it to the firmware
      // and then adjust the outcome; its own answers also pass through the reply rewrite.
      switch (nicDriverBefore(card, f->fn->fn, hdr, &err)) {
        case NicStep::Failed:
          errno = err;
          return -1;
        case NicStep::Answered:
          if (reply_rewrite_) reply_rewrite_(hdr, 16 + size_t(req_len));
          break;
        case NicStep::Send:
          rc = nicDriverAfter(card, f->fn->fn, hdr, req_len, passthrough(*f, hdr));
          break;
      }
      // Like the driver's own pass-through: the controller attributes carry
      // the function's PCI location and the NIC driver's version text.
      if (rc == 0 && hdr[0] == 32 && hdr[1] == 1 && hdr[4] == 0 && req_len >= 540) {
        hdr[16 + 508] = spec_.adapters[f->adapter].bus;
        hdr[16 + 509] = spec_.adapters[f->adapter].device;
        memset(hdr + 16 + 352, 0, 32);
        memcpy(hdr + 16 + 352, kDriverText, strlen(kDriverText));
      }
      return rc;
    }
    // ENOTTY is the usual answer for an ioctl the device does not know.
    default:
      errno = ENOTTY;
      return -1;
  }
}

// The device is looked up before the request, so an unknown request on a missing device gets
// ENODEV rather than ENOTTY.
int EmulatedHost::iscsiIoctl(int device, unsigned long request, uint8_t* p, std::vector<uint8_t>* logged) {
  const FnRef* f = iscsiByDevice(device);
  if (f == nullptr) {
    errno = ENODEV;
    return -1;
  }
  switch (request) {
    case kIscsiVmhbaName: {
      memset(p, 0, 32);
      // A raw answer set for this device wins, and of several for one device only the first is
      // ever used; a shorter one leaves the rest zero.
      for (const auto& raw : vmhba_raw_) {
        if (raw.first == device) {
          memcpy(p, raw.second.data(), std::min<size_t>(raw.second.size(), 32));
          logged->assign(p, p + 32);
          return 0;
        }
      }
      // snprintf cuts the name to 31 characters and the terminator.
      snprintf(reinterpret_cast<char*>(p), 32, "%s", f->fn->vmhba.c_str());
      logged->assign(p, p + 32);
      return 0;
    }
    case kIscsiPassthru: {
      // Same 16-byte header layout as the NIC pass-through, without the driver head.
      uint32_t req_len = get32(p, 8);
      logged->assign(p, p + 16 + req_len);
      return passthrough(*f, p);
    }
    default:
      errno = ENOTTY;
      return -1;
  }
}

// Faults are appended, so an earlier matching fault is used until its count runs out.
void EmulatedHost::failIoctl(Dev dev, unsigned long request, int err, int times) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  ioctl_faults_.push_back({dev, request, err, times});
}

// The path must match exactly, and the fault stays until clearFaults.
void EmulatedHost::failOpen(const std::string& path, int err) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  open_faults_.push_back({path, err});
}

// Also clears each engine's own faults, under that card's lock.
void EmulatedHost::clearFaults() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  ioctl_faults_.clear();
  open_faults_.clear();
  for (auto& c : cards_) {
    std::lock_guard<std::mutex> cg(c->lock());
    c->engine().clearFaults();
  }
}

// Takes mu_ and then the card lock, the same order ioctl follows through passthrough.
void EmulatedHost::rebootAdapter(size_t i) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  adapter::Adapter& c = *cards_.at(i);
  std::lock_guard<std::mutex> cg(c.lock());
  c.engine().profiles().reboot();
  adapter::applyRunningState(c.engine());
  // Sessions end with the reset; the persistent targets are logged in again.
  adapter::iscsiReboot(c.engine());
}

// Every call drops the cached chip block so the next chip query rebuilds it. Hiding twice, or
// showing a function that is not hidden, leaves hidden_ unchanged.
void EmulatedHost::setNicFunctionHidden(size_t adapter_index, uint8_t fn, bool hide) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  chip_block_.clear();
  for (size_t i = 0; i < hidden_.size(); ++i) {
    if (hidden_[i].first == adapter_index && hidden_[i].second == fn) {
      if (!hide) hidden_.erase(hidden_.begin() + static_cast<long>(i));
      return;
    }
  }
  if (hide) hidden_.push_back({adapter_index, fn});
}

// An empty block turns the override off.
void EmulatedHost::setChipInfoOverride(const std::vector<uint8_t>& block) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  chip_override_ = block;
}

// Entries are appended; only the first one for a device is used.
void EmulatedHost::setVmhbaNameRaw(int iscsi_device, const std::vector<uint8_t>& raw) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  vmhba_raw_.push_back({iscsi_device, raw});
}

// An empty function turns the rewrite off, since it is tested before each call.
void EmulatedHost::setReplyRewrite(ReplyRewrite rewrite) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  reply_rewrite_ = std::move(rewrite);
}

void EmulatedHost::setVfTableRewrite(ReplyRewrite rewrite) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  vf_table_rewrite_ = std::move(rewrite);
}

// Changes spec_ in place, so the next VF table and runIpLink see the new count. Every function
// with this number on the adapter changes, an unknown number changes nothing, and at() throws for
// a bad adapter index.
void EmulatedHost::setVfCount(size_t adapter_index, uint8_t fn, uint16_t vfs) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  for (FunctionSpec& f : spec_.adapters.at(adapter_index).functions)
    if (f.fn == fn) f.vfs = vfs;
}

namespace {

bool decimal(const std::string& s, unsigned long max, unsigned long* out) {
  // At most nine digits, so strtoul cannot overflow before the max check.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = strtoul(s.c_str(), nullptr, 10);
  return *out <= max;
}

bool macText(const std::string& s, std::array<uint8_t, 6>* mac) {
  unsigned b[6];
  char tail;
  // The string must be exactly 17 characters, and %c catches anything after the sixth field,
  // making the count 7, which is refused.
  if (s.size() != 17 || sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                               &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) (*mac)[i] = static_cast<uint8_t>(b[i]);
  return true;
}

}  // namespace

int EmulatedHost::runIpLink(const std::vector<std::string>& argv) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  // argv[0] is the program and is not checked. Key-value pairs start at argv[6], so "ip link set
  // vmnic2 vf 1 vlan 10" is eight words.
  if (argv.size() < 8 || argv[1] != "link" || argv[2] != "set" || argv[4] != "vf" || (argv.size() - 6) % 2 != 0)
    return 1;
  const FunctionSpec* fn = nullptr;
  size_t card = 0;
  // The search stops after the first adapter that has a NIC function with this interface name.
  for (size_t i = 0; i < spec_.adapters.size() && fn == nullptr; ++i)
    for (const FunctionSpec& f : spec_.adapters[i].functions)
      if (f.proto == Proto::Nic && f.ifname == argv[3]) {
        fn = &f;
        card = i;
      }
  unsigned long vf = 0;
  if (fn == nullptr || !decimal(argv[5], 0xFFFF, &vf)) return 1;
  // A VF at or past the function's count exits with 2: with vfs=4, vf 4 fails.
  if (vf >= fn->vfs) return 2;
  adapter::Engine& fw = cards_[card]->engine();
  // Starts from the VF's current settings, so keys not given keep their values, and nothing is
  // written unless every pair parses.
  adapter::VfParams v = adapter::vfParams(fw, fn->fn, static_cast<unsigned>(vf));
  for (size_t i = 6; i + 1 < argv.size(); i += 2) {
    const std::string& key = argv[i];
    const std::string& value = argv[i + 1];
    unsigned long n = 0;
    if (key == "mac") {
      if (!macText(value, &v.mac)) return 1;
    } else if (key == "vlan") {
      if (!decimal(value, 4095, &n)) return 1;
      v.vlan = static_cast<uint16_t>(n);
    } else if (key == "rate") {
      if (!decimal(value, 100000, &n)) return 1;
      // Rate is given in Mb/s and stored in 10 Mb/s units, truncated: rate 1005 stores 100.
      v.rate = static_cast<uint16_t>(n / 10);
    } else {
      return 1;
    }
  }
  adapter::setVfParams(fw, fn->fn, static_cast<unsigned>(vf), v);
  return 0;
}

// A copy taken under the lock.
std::vector<LoggedIoctl> EmulatedHost::log() const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return log_;
}

// f runs with mu_ held; the mutex is recursive, so f may call back into this host on the same
// thread.
void EmulatedHost::forEachLogged(const std::function<void(const LoggedIoctl&)>& f) const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  for (const LoggedIoctl& l : log_) f(l);
}

void EmulatedHost::clearLog() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  log_.clear();
}

size_t EmulatedHost::openDescriptors() const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return open_count_;
}

// Dev::Any gives the sum of both counts.
unsigned EmulatedHost::opens(Dev dev) const {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (dev == Dev::Nic) return nic_opens_;
  if (dev == Dev::Iscsi) return iscsi_opens_;
  return nic_opens_ + iscsi_opens_;
}

}  // namespace chardev
