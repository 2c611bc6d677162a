/*
 * Builds, checks, reads and writes host descriptions. It provides a built-in default host, a
 * variant with KS3 profile reads off, the host file text that names each function, per-protocol
 * function counts, and a line-based text format. parseHostSpec reads "[adapter]" sections of "key
 * = value" lines into a fresh HostSpec, checking each value's range as it goes and the
 * cross-adapter rules at the end. It stores the result only on success, and hostSpecText writes
 * the same format back.
 */
#include "host_spec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace chardev {

// Two adapters: a KS3 at bus 3 with two NIC and two iSCSI functions, and a Veskarn at bus 5 with
// two NICs, the first with 4 VFs; fields not named keep their struct defaults.
HostSpec defaultHost() {
  HostSpec h;
  AdapterSpec a;
  a.gen = adapter::Gen::KS3;
  a.bus = 3;
  a.device = 0;
  a.serial = "KS3EMU000001";
  a.functions = {
      {.fn = 0, .proto = Proto::Nic, .vfs = 0, .mtu = 1500, .ifname = "vmnic0"},
      {.fn = 1, .proto = Proto::Nic, .vfs = 0, .mtu = 9000, .ifname = "vmnic1"},
      {.fn = 2, .proto = Proto::Iscsi, .vmhba = "vmhba33", .iscsi_device = 0},
      {.fn = 3, .proto = Proto::Iscsi, .vmhba = "vmhba34", .iscsi_device = 1},
  };
  h.adapters.push_back(a);
  AdapterSpec b;
  b.gen = adapter::Gen::Veskarn;
  b.bus = 5;
  b.device = 0;
  b.serial = "VSKEMU000002";
  b.functions = {
      {.fn = 0, .proto = Proto::Nic, .vfs = 4, .mtu = 1500, .ifname = "vmnic2"},
      {.fn = 1, .proto = Proto::Nic, .vfs = 0, .mtu = 1500, .ifname = "vmnic3"},
  };
  h.adapters.push_back(b);
  return h;
}

// Takes the description by value and returns the changed copy; other generations are left as they
// are.
HostSpec withOlderKs3Firmware(HostSpec spec) {
  for (AdapterSpec& a : spec.adapters)
    if (a.gen == adapter::Gen::KS3) a.profile_reads = false;
  return spec;
}

std::string esxConfText(const HostSpec& spec) {
  std::string out = "/adv/Misc/HostName = \"emulated\"\n";
  // Parser-checked names are at most 31 characters, well inside one line; snprintf truncates
  // anything longer.
  char line[160];
  for (const AdapterSpec& a : spec.adapters) {
    for (const FunctionSpec& f : a.functions) {
      const std::string& name = f.proto == Proto::Nic ? f.ifname : f.vmhba;
      if (name.empty()) continue;
      // Unnamed functions are skipped. Bus 3, device 0, function 1 named vmnic1 gives
      // /device/000:003:00.1/vmkname = "vmnic1".
      snprintf(line, sizeof line, "/device/000:%03d:%02d.%d/vmkname = \"%s\"\n", a.bus, a.device, f.fn,
               name.c_str());
      out += line;
    }
  }
  return out;
}

// Counts every function of the protocol in the description, whatever the host later hides.
unsigned nicFunctionCount(const HostSpec& spec) {
  unsigned n = 0;
  for (const AdapterSpec& a : spec.adapters)
    for (const FunctionSpec& f : a.functions) n += f.proto == Proto::Nic;
  return n;
}

unsigned iscsiFunctionCount(const HostSpec& spec) {
  unsigned n = 0;
  for (const AdapterSpec& a : spec.adapters)
    for (const FunctionSpec& f : a.functions) n += f.proto == Proto::Iscsi;
  return n;
}

namespace {

// Strips spaces, tabs and carriage returns at both ends; an all-blank string gives an empty one.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Splits on runs of spaces and tabs, so no word is ever empty.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// A decimal number 0..max, digits only.
bool number(const std::string& s, unsigned long max, unsigned long* out) {
  // Six digits at most keep strtoul far from overflow; the largest max used here is 9000.
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = strtoul(s.c_str(), nullptr, 10);
  return *out <= max;
}

// Names that reach host files and device paths: letters, digits, '-', '_'.
bool plainName(const std::string& s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Compared without regard to case against each generation's genName, so ks3 and KS3 both match.
bool genByName(const std::string& s, adapter::Gen* gen) {
  const adapter::Gen all[] = {adapter::Gen::KS2, adapter::Gen::KS3, adapter::Gen::Pivard, adapter::Gen::Veskarn};
  for (adapter::Gen g : all) {
    if (strcasecmp(s.c_str(), adapter::genName(g)) == 0) {
      *gen = g;
      return true;
    }
  }
  return false;
}

// The checks across a finished description.
bool checkHost(const HostSpec& h, std::string* why) {
  // Bus and device pairs, serials, names and iSCSI device numbers must be unique across all
  // adapters, and function numbers within an adapter. The first problem found is reported, naming
  // the adapter by its 1-based position.
  std::set<std::pair<unsigned, unsigned>> places;
  std::set<std::string> names;
  std::set<int> devices;
  std::set<std::string> serials;
  for (size_t i = 0; i < h.adapters.size(); ++i) {
    const AdapterSpec& a = h.adapters[i];
    std::string which = "adapter " + std::to_string(i + 1);
    if (a.functions.empty()) return *why = which + " has no function", false;
    if (!places.insert({a.bus, a.device}).second)
      return *why = which + ": another adapter has its bus and device", false;
    // The serial names the adapter's flash file.
    if (!serials.insert(a.serial).second) return *why = which + ": another adapter has its serial", false;
    std::set<unsigned> fns;
    for (const FunctionSpec& f : a.functions) {
      if (!fns.insert(f.fn).second) return *why = which + ": function " + std::to_string(f.fn) + " twice", false;
      // NIC interface names and vmhba names share one set, so a NIC and an iSCSI function cannot
      // share a name.
      const std::string& n = f.proto == Proto::Nic ? f.ifname : f.vmhba;
      if (!names.insert(n).second) return *why = which + ": the name " + n + " twice", false;
      if (f.proto == Proto::Iscsi && !devices.insert(f.iscsi_device).second)
        return *why = which + ": iSCSI device " + std::to_string(f.iscsi_device) + " twice", false;
    }
  }
  return true;
}

}  // namespace

// Each line loses everything from '#' on and its surrounding blanks, and blank lines are skipped.
// Errors found while reading carry the line number; the checks after the last line carry none.
bool parseHostSpec(const std::string& text, HostSpec* spec, std::string* error) {
  HostSpec h;
  // Starts with no adapters whatever HostSpec's default holds, and each new adapter starts with no
  // functions.
  h.adapters.clear();
  std::vector<bool> has_gen;
  // Where each adapter's profile_reads was given (0: not given).
  std::vector<size_t> profile_reads_line;
  size_t line_no = 0, at = 0;
  // error may be null; the result is still false.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = line_no != 0 ? "line " + std::to_string(line_no) + ": " + why : why;
    return false;
  };
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    ++line_no;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    if (line == "[adapter]") {
      // At most 16 adapters: a seventeenth [adapter] fails.
      if (h.adapters.size() >= 16) return fail("more than 16 adapters");
      h.adapters.emplace_back();
      h.adapters.back().functions.clear();
      has_gen.push_back(false);
      profile_reads_line.push_back(0);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("neither \"key = value\" nor [adapter]");
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key == "release") {
      // release must come before any [adapter]; a later release line replaces an earlier one.
      if (!h.adapters.empty()) return fail("release belongs before the first [adapter]");
      if (value.empty() || value.size() > 120) return fail("release must be 1-120 characters");
      h.release = value;
      continue;
    }
    if (h.adapters.empty()) return fail("\"" + key + "\" outside an [adapter]");
    AdapterSpec& a = h.adapters.back();
    unsigned long n = 0;
    if (key == "gen") {
      if (!genByName(value, &a.gen)) return fail("gen must be KS2, KS3, Pivard or Veskarn");
      has_gen.back() = true;
    } else if (key == "bus") {
      if (!number(value, 255, &n)) return fail("bus must be 0-255");
      a.bus = static_cast<uint8_t>(n);
    } else if (key == "device") {
      if (!number(value, 31, &n)) return fail("device must be 0-31");
      a.device = static_cast<uint8_t>(n);
    } else if (key == "serial") {
      if (!plainName(value, 32)) return fail("serial must be 1-32 letters, digits, '-' or '_'");
      a.serial = value;
    } else if (key == "profile_reads") {
      if (value != "yes" && value != "no") return fail("profile_reads must be yes or no");
      a.profile_reads = value == "yes";
      profile_reads_line.back() = line_no;
    } else if (key == "nic" || key == "iscsi") {
      std::vector<std::string> w = words(value);
      // nic needs a number and a name; iscsi also needs a device number, in exactly three words.
      if (w.size() < (key == "nic" ? 2u : 3u)) return fail(key + " needs a function number and a name");
      // The limit counts functions already listed, so a ninth nic or iscsi line fails.
      if (a.functions.size() >= 8) return fail("more than 8 functions in one adapter");
      FunctionSpec f;
      if (!number(w[0], 7, &n)) return fail("the function number must be 0-7");
      f.fn = static_cast<uint8_t>(n);
      if (!plainName(w[1], 31)) return fail("the name must be 1-31 letters, digits, '-' or '_'");
      if (key == "nic") {
        f.proto = Proto::Nic;
        f.ifname = w[1];
        for (size_t i = 2; i < w.size(); ++i) {
          // Options may repeat and the last wins: "nic = 0 vmnic0 vfs=2 vfs=4" leaves 4 VFs. An
          // mtu outside 576-9000 is refused.
          if (w[i].rfind("vfs=", 0) == 0 && number(w[i].substr(4), 64, &n)) {
            f.vfs = static_cast<uint16_t>(n);
          } else if (w[i].rfind("mtu=", 0) == 0 && number(w[i].substr(4), 9000, &n) && n >= 576) {
            f.mtu = static_cast<uint16_t>(n);
          } else {
            return fail("a nic option is vfs=0-64 or mtu=576-9000, not \"" + w[i] + "\"");
          }
        }
      } else {
        if (w.size() != 3 || !number(w[2], 127, &n))
          return fail("iscsi takes a function, a vmhba name and a device 0-127");
        f.proto = Proto::Iscsi;
        f.vmhba = w[1];
        f.iscsi_device = static_cast<int>(n);
      }
      a.functions.push_back(f);
    } else {
      return fail("unknown key \"" + key + "\"");
    }
  }
  // line_no 0 drops the line prefix from the errors below, except profile_reads, which points back
  // at its own line.
  line_no = 0;
  if (h.adapters.empty()) return fail("no [adapter]");
  for (size_t i = 0; i < has_gen.size(); ++i)
    if (!has_gen[i]) return fail("adapter " + std::to_string(i + 1) + " has no gen");
  // Only a KS3 comes with either firmware: the other generations answer
  // profile reads (Veskarn) or never do (KS2, Pivard).
  for (size_t i = 0; i < h.adapters.size(); ++i) {
    if (profile_reads_line[i] != 0 && h.adapters[i].gen != adapter::Gen::KS3) {
      line_no = profile_reads_line[i];
      return fail("profile_reads belongs to a KS3 only");
    }
  }
  std::string why;
  // spec is written only when every check passes.
  if (!checkHost(h, &why)) return fail(why);
  *spec = std::move(h);
  return true;
}

// Writes vfs and mtu for every NIC, and profile_reads only for a KS3 that has it off.
std::string hostSpecText(const HostSpec& spec) {
  std::string out = "release = " + spec.release + "\n";
  for (const AdapterSpec& a : spec.adapters) {
    out += "\n[adapter]\ngen = " + std::string(adapter::genName(a.gen)) + "\nbus = " + std::to_string(a.bus) +
           "\ndevice = " + std::to_string(a.device) + "\nserial = " + a.serial + "\n";
    if (a.gen == adapter::Gen::KS3 && !a.profile_reads) out += "profile_reads = no\n";
    for (const FunctionSpec& f : a.functions) {
      if (f.proto == Proto::Nic)
        out += "nic = " + std::to_string(f.fn) + " " + f.ifname + " vfs=" + std::to_string(f.vfs) +
               " mtu=" + std::to_string(f.mtu) + "\n";
      else
        out += "iscsi = " + std::to_string(f.fn) + " " + f.vmhba + " " + std::to_string(f.iscsi_device) + "\n";
    }
  }
  return out;
}

}  // namespace chardev
