// Driver log lines: prefixes, device names and the repeat limiter.
#include <cstdio>
#include <cstring>
#include <string>

#include "tamsil.h"

const char* tamsil_devName(const Adapter* adapter) {
  if (adapter == nullptr) return "unknown";
  if (adapter->uplink_name.string[0] != '\0') return adapter->uplink_name.string;
  if (adapter->pci_name[0] != '\0') return adapter->pci_name;
  return "unknown";
}

namespace {

// The prefix keeps at most this many bytes, as it always has.
constexpr size_t kPrefixMax = 159;

// Appends up to the room left below `cap`; returns the new length.
inline size_t put(char* buf, size_t used, size_t cap, const char* s, size_t n) {
  if (used >= cap) return used;
  if (n > cap - used) n = cap - used;
  memcpy(buf + used, s, n);
  return used + n;
}

// Decimal or hexadecimal digits of `v`, written backwards ending at `end`;
// returns where they start.
inline char* decimal(char* end, unsigned long long v) {
  for (; v > 0xFFFFFFFFu; v /= 10) *--end = (char)('0' + v % 10);
  auto w = (uint32_t)v;  // the common case, in cheaper steps
  do {
    *--end = (char)('0' + w % 10);
    w /= 10;
  } while (w != 0);
  return end;
}
inline char* hex(char* end, unsigned long long v, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    *--end = set[v & 0xF];
    v >>= 4;
  } while (v != 0);
  return end;
}

// Most lines use plain conversions; this formats those without the C
// library's general machinery (a command writes its lines on every call).
// It handles %%, %c, %s, %d, %i, %u, %x, %X with an optional '0' flag, a
// width and an h, hh, l, ll or z length; width and length on %c and %s and
// everything else are left to vsnprintf.
//
// Formats `fmt` into buf[used, cap) from the caller's copy of the arguments.
// Returns the length of the message, or -1 when it does not fit or uses a
// conversion this does not handle; the caller then formats it again with
// vsnprintf from arguments not yet consumed.
long formatPlain(char* buf, size_t used, size_t cap, const char* fmt, va_list ap) {
  size_t n = used;
  const char* p = fmt;
  for (;;) {
    const char* pct = strchrnul(p, '%');
    size_t lit = (size_t)(pct - p);
    if (n + lit >= cap) return -1;
    memcpy(buf + n, p, lit);
    n += lit;
    if (*pct == '\0') break;
    p = pct + 1;
    if (*p == '%') {
      if (n + 1 >= cap) return -1;
      buf[n++] = '%';
      p++;
      continue;
    }
    bool zero = false;
    if (*p == '0') {
      zero = true;
      p++;
    }
    unsigned width = 0;
    while (*p >= '0' && *p <= '9') {
      width = width * 10 + (unsigned)(*p++ - '0');
      if (width >= cap) return -1;  // wider than the line can be
    }
    int len = 0;  // -2 hh, -1 h, 0 int, 1 long, 2 long long, 3 size_t
    if (*p == 'h') {
      p++;
      len = -1;
      if (*p == 'h') {
        p++;
        len = -2;
      }
    } else if (*p == 'l') {
      p++;
      len = 1;
      if (*p == 'l') {
        p++;
        len = 2;
      }
    } else if (*p == 'z') {
      p++;
      len = 3;
    }
    char conv = *p++;
    bool bare = p - pct == 2;  // no flag, width or length
    if (conv == 'c' && bare) {
      if (n + 1 >= cap) return -1;
      buf[n++] = (char)va_arg(ap, int);
      continue;
    }
    if (conv == 's' && bare) {
      const char* s = va_arg(ap, const char*);
      if (s == nullptr) s = "(null)";
      size_t sl = strlen(s);
      if (n + sl >= cap) return -1;
      memcpy(buf + n, s, sl);
      n += sl;
      continue;
    }
    bool isSigned = conv == 'd' || conv == 'i';
    bool isHex = conv == 'x' || conv == 'X';
    if (!isSigned && !isHex && conv != 'u') return -1;
    unsigned long long mag;
    bool neg = false;
    if (isSigned) {
      long long v;
      switch (len) {
        case 1: v = va_arg(ap, long); break;
        case 2: v = va_arg(ap, long long); break;
        case 3: v = (long long)va_arg(ap, ssize_t); break;
        case -1: v = (short)va_arg(ap, int); break;
        case -2: v = (signed char)va_arg(ap, int); break;
        default: v = va_arg(ap, int); break;
      }
      neg = v < 0;
      mag = neg ? 0ull - (unsigned long long)v : (unsigned long long)v;
    } else {
      switch (len) {
        case 1: mag = va_arg(ap, unsigned long); break;
        case 2: mag = va_arg(ap, unsigned long long); break;
        case 3: mag = va_arg(ap, size_t); break;
        case -1: mag = (unsigned short)va_arg(ap, unsigned); break;
        case -2: mag = (unsigned char)va_arg(ap, unsigned); break;
        default: mag = va_arg(ap, unsigned); break;
      }
    }
    char tmp[24];
    char* end = tmp + sizeof tmp;
    char* d = isHex ? hex(end, mag, conv == 'X') : decimal(end, mag);
    size_t dl = (size_t)(end - d);
    size_t body = dl + (neg ? 1 : 0);
    size_t pad = width > body ? width - body : 0;
    if (n + body + pad >= cap) return -1;
    if (!zero) {
      memset(buf + n, ' ', pad);
      n += pad;
    }
    if (neg) buf[n++] = '-';
    if (zero) {
      memset(buf + n, '0', pad);
      n += pad;
    }
    memcpy(buf + n, d, dl);
    n += dl;
  }
  buf[n] = '\0';
  return (long)(n - used);
}

// A line is formatted once, prefix and message into one buffer (on the stack
// unless the message is long), and handed to the kernel as it stands.
void logFormatted(vmk_LogUrgency urgency, vmk_int32 level, char* buf, size_t cap, size_t used, const char* fmt,
                  va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  long plain = formatPlain(buf, used, cap, fmt, copy);
  va_end(copy);
  if (plain >= 0) {
    vmk_LogLevel(urgency, tamsilDriverLog, level, "%s", buf);
    return;
  }
  va_copy(copy, ap);
  int n = vsnprintf(buf + used, cap - used, fmt, copy);
  va_end(copy);
  if (n < 0) n = 0;
  if ((size_t)n < cap - used) {
    vmk_LogLevel(urgency, tamsilDriverLog, level, "%s", buf);
    return;
  }
  std::string big(buf, used);
  big.resize(used + (size_t)n + 1);
  vsnprintf(big.data() + used, (size_t)n + 1, fmt, ap);
  big.resize(used + (size_t)n);
  vmk_LogLevel(urgency, tamsilDriverLog, level, "%s", big.c_str());
}

}  // namespace

void tamsil_logLine(vmk_LogUrgency urgency, vmk_int32 level, bool withDevice, const Adapter* adapter, const char* func,
                    int line, const char* fmt, ...) {
  // "<driver>: <func>:<line>: [<device>] ", cut to its first 159 bytes.
  char buf[512];
  size_t used = sizeof TAMSIL_DRIVER_NAME + 1;
  memcpy(buf, TAMSIL_DRIVER_NAME ": ", used);
  used = put(buf, used, kPrefixMax, func, strlen(func));
  char num[16];
  char* end = num + sizeof num;
  char* d = end;
  *--d = ' ';
  *--d = ':';
  unsigned mag = line < 0 ? 0u - (unsigned)line : (unsigned)line;
  d = decimal(d, mag);
  if (line < 0) *--d = '-';
  *--d = ':';
  used = put(buf, used, kPrefixMax, d, (size_t)(end - d));
  if (withDevice) {
    const char* dev = tamsil_devName(adapter);
    used = put(buf, used, kPrefixMax, "[", 1);
    used = put(buf, used, kPrefixMax, dev, strlen(dev));
    used = put(buf, used, kPrefixMax, "] ", 2);
  }
  buf[used] = '\0';
  va_list ap;
  va_start(ap, fmt);
  logFormatted(urgency, level, buf, sizeof buf, used, fmt, ap);
  va_end(ap);
}

bool tamsil_rateLimitPrints(vmk_uint32 c) {
  if (c < 100) return true;
  if (c < 12800) return c % 128 == 0;
  if (c < 1024000) return c % 1024 == 0;
  return (c & 0xEFFFFu) == 0;
}

void tamsil_logRepeated(vmk_uint32 count, const char* fmt, ...) {
  char buf[512];
  int used = snprintf(buf, sizeof buf, "This message has repeated %d times: ", (int)count);
  if (used < 0) used = 0;
  va_list ap;
  va_start(ap, fmt);
  logFormatted(VMK_LOG_URGENCY_NORMAL, TAMSIL_LOG_LEVEL_INFO, buf, sizeof buf, (size_t)used, fmt, ap);
  va_end(ap);
}
