// tree_reference: writes docs/tree-reference.md, the reference of the
// management tree a libdrelmo client walks, from the schema tables that the
// library builds its groups from (library/schema/kind_*.cpp): every group
// kind, its static subgroups, its properties (type, access, range, default,
// allowed values) and its actions with their parameters.
//
// ROOT's own properties are not a kind of the tables: they come from the
// tree ORSA_init builds on a host without adapters (ROOT alone), read
// through the public API. So the program runs in the test root, as every
// library program does:
//   platform/testroot/run-in-testroot build/i386/tools/tree-reference/tree_reference > docs/tree-reference.md
// (cmake --build build/i386 --target tree-reference does exactly that; the
// ctest test docs_tree_reference fails when the file in docs/ differs from
// what the tables give.) The notes beside the design's texts come from
// notes.h.
#include <stdio.h>
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include "drelmo.h"
#include "notes.h"
#include "schema/bootstrap.h"
#include "schema/kind_table.h"

namespace {

// How many rows each note of notes.h was written beside.
size_t note_uses[std::size(notes::kNotes)];

// The notes of a row (param nullptr) or of one of its action's parameters,
// each a line of the entry (the entry's text ends without its newline).
void printNotes(const char* kind, const char* row, const char* param, int indent) {
  for (size_t i = 0; i < std::size(notes::kNotes); i++) {
    const notes::Note& n = notes::kNotes[i];
    if ((strcmp(n.kind, "*") != 0 && strcmp(n.kind, kind) != 0) || strcmp(n.row, row) != 0) continue;
    if ((n.param == nullptr) != (param == nullptr) || (param != nullptr && strcmp(n.param, param) != 0)) continue;
    printf("\\\n%*s*Note:* %s", indent, "", n.text);
    note_uses[i]++;
  }
}

const char* typeName(uint8_t type) {
  switch (type) {
    case HM_TYPE_STRING: return "string";
    case HM_TYPE_INTEGER: return "integer";
    case HM_TYPE_IPADDR: return "IPv4 address";
    case HM_TYPE_SUBNETMASK: return "subnet mask";
    case HM_TYPE_LIST: return "list";
  }
  return "unknown type";
}

// Markdown text: no raw HTML, no table or emphasis surprises.
std::string text(const char* s) {
  std::string out;
  for (; s != nullptr && *s != '\0'; s++) {
    switch (*s) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '*':
      case '_':
      case '|':
      case '`':
      case '[':
      case ']':
        out += '\\';
        out += *s;
        break;
      case '\n': out += ' '; break;
      default: out += *s;
    }
  }
  // Trailing blanks would be line breaks.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// "a,b,c" as `a`, `b`, `c`.
std::string allowedList(const char* allowed) {
  std::string out, item;
  auto flush = [&]() {
    if (!out.empty()) out += ", ";
    out += "`" + item + "`";
    item.clear();
  };
  for (const char* p = allowed; *p != '\0'; p++) {
    if (*p == ',')
      flush();
    else
      item += *p;
  }
  flush();
  return out;
}

// What a value of this type must be: the length of a text, the value of a
// number, the values of a list.
std::string constraint(uint8_t type, int32_t min, int32_t max, const char* allowed) {
  char buf[64];
  std::string out;
  if (allowed != nullptr && allowed[0] != '\0')
    out = "values " + allowedList(allowed);
  else if (type == HM_TYPE_INTEGER && !(min == 0 && max == 0)) {
    snprintf(buf, sizeof buf, "%ld to %ld", (long)min, (long)max);
    out = buf;
  } else if (type == HM_TYPE_STRING && !(min == 0 && max == 0)) {
    if (min == max)
      snprintf(buf, sizeof buf, "%ld characters", (long)min);
    else
      snprintf(buf, sizeof buf, "%ld to %ld characters", (long)min, (long)max);
    out = buf;
  }
  return out;
}

void property(const char* kind, int depth, const char* name, uint8_t type, bool writable, int32_t min, int32_t max,
              const char* def, const char* allowed, const char* description) {
  std::string c = constraint(type, min, max, allowed);
  printf("%*s- property `%s`: %s, %s%s%s", depth * 2, "", name, typeName(type), writable ? "read-write" : "read-only",
         c.empty() ? "" : ", ", c.c_str());
  if (def != nullptr && def[0] != '\0') printf(", default `%s`", def);
  printf("\\\n%*s  %s", depth * 2, "", text(description).c_str());
  printNotes(kind, name, nullptr, depth * 2 + 2);
  printf("\n");
}

void action(const char* kind, int depth, const schema::SchemaRow& row) {
  const schema::SchemaActionSpec* a = row.action;
  printf("%*s- action `%s`", depth * 2, "", row.name);
  if (a->param_count == 0) printf(", no parameters");
  printf("\\\n%*s  %s", depth * 2, "", text(row.description).c_str());
  printNotes(kind, row.name, nullptr, depth * 2 + 2);
  printf("\n");
  for (uint32_t i = 0; i < a->param_count; i++) {
    const schema::SchemaParamSpec& p = a->params[i];
    std::string c = constraint(p.type, p.min, p.max, p.allowed);
    printf("%*s  - parameter %u `%s`: %s, %s%s%s\\\n%*s    %s", depth * 2, "", i + 1, p.name,
           p.required ? "required" : "optional", typeName(p.type), c.empty() ? "" : ", ", c.c_str(), depth * 2, "",
           text(p.description).c_str());
    printNotes(kind, row.name, p.name, depth * 2 + 4);
    printf("\n");
  }
}

// Where the kind's groups sit, from its actions' shared descriptors: they
// are named after the path of their group, ROOT_<Kind>_<Subgroup>..._<Action>_action.
std::string derivedPath(const schema::SchemaKind& kind) {
  std::vector<const char*> open;
  for (uint32_t i = 0; i < kind.row_count; i++) {
    const schema::SchemaRow& r = kind.rows[i];
    if (r.row == schema::Row::Group)
      open.push_back(r.name);
    else if (r.row == schema::Row::End && !open.empty())
      open.pop_back();
    else if (r.row == schema::Row::Action) {
      std::string suffix;
      for (const char* g : open) suffix += std::string("_") + g;
      suffix += std::string("_") + r.name + "_action";
      std::string d = r.action->descriptor_name;
      if (d.size() <= suffix.size() || d.compare(d.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      std::string path;
      for (char c : d.substr(0, d.size() - suffix.size())) path += c == '_' ? '/' : c;
      return path;
    }
  }
  return "";
}

// The kinds without actions are placed by the code that builds them (the
// discovery, a refresh or an action of their parent); their paths are kept
// here, and the program stops when a kind has neither, or when a step of a
// path is no group name of the tables (a renamed group).
const struct {
  const char* builder;
  const char* path;
} kPlacedByCode[] = {
    {"initialize_NICLogicalHBA", "ROOT/Kalderstone/NICPhysicalHBA/NICLogicalHBA"},
    {"initialize_EventLogEntry", "ROOT/Kalderstone/EventLog/EventLogEntry"},
    {"initialize_ExtFATModule", "ROOT/Kalderstone/ExtFATData/ExtFATModule"},
    {"initialize_ExtFATMode", "ROOT/Kalderstone/ExtFATData/ExtFATModule/ExtFATMode"},
    {"initialize_Session", "ROOT/Kalderstone/iSCSIPhysicalHBA/LogicalHBA/Target/Session"},
    {"initialize_Connection", "ROOT/Kalderstone/iSCSIPhysicalHBA/LogicalHBA/Target/Session/Connection"},
    {"initialize_TargetPortal", "ROOT/Kalderstone/iSCSIPhysicalHBA/LogicalHBA/Target/TargetPortal"},
    {"initialize_iSNSServer", "ROOT/Kalderstone/iSCSIPhysicalHBA/iSNS/iSNSServer"},
    {"initialize_ARPTableEntry", "ROOT/Kalderstone/iSCSIPhysicalHBA/Network/TCPIPConfiguration/ARPTable/ARPTableEntry"},
    {"initialize_RouteTableEntry",
     "ROOT/Kalderstone/iSCSIPhysicalHBA/Network/TCPIPConfiguration/RouteTable/RouteTableEntry"},
    {"initialize_OperationalTLVSettings_ApplicationTLV",
     "ROOT/Kalderstone/PortDiscoveryAndConfiguration/DCBX/ApplicationTLVGroups/OperationalTLVSettings/ApplicationTLV"},
    {"initialize_PeerTLVSetting_ApplicationTLV",
     "ROOT/Kalderstone/PortDiscoveryAndConfiguration/DCBX/ApplicationTLVGroups/PeerTLVSetting/ApplicationTLV"},
    {"initialize_AdministratorTLVSetting_ApplicationTLV",
     "ROOT/Kalderstone/PortDiscoveryAndConfiguration/DCBX/ApplicationTLVGroups/AdministratorTLVSetting/ApplicationTLV"},
    {"initialize_OperationalPGSettings_PG",
     "ROOT/Kalderstone/PortDiscoveryAndConfiguration/DCBX/PriorityGroups/OperationalPGSettings/PG"},
    {"initialize_PeerPGSetting_PG",
     "ROOT/Kalderstone/PortDiscoveryAndConfiguration/DCBX/PriorityGroups/PeerPGSetting/PG"},
    {"initialize_ConfiguredProfile_Port", "ROOT/Kalderstone/ProfileManagement/ConfiguredProfile/Port"},
    {"initialize_ConfiguredProfile_Port_Function",
     "ROOT/Kalderstone/ProfileManagement/ConfiguredProfile/Port/Function"},
    {"initialize_ActiveProfile_Port", "ROOT/Kalderstone/ProfileManagement/ActiveProfile/Port"},
    {"initialize_ActiveProfile_Port_Function", "ROOT/Kalderstone/ProfileManagement/ActiveProfile/Port/Function"},
    {"initialize_Profile", "ROOT/Kalderstone/ProfileManagement/Profile"},
    {"initialize_Profile_Protocol", "ROOT/Kalderstone/ProfileManagement/Profile/Protocol"},
    {"initialize_NCSIStaticConfiguration", "ROOT/Kalderstone/NCSI/NCSIStaticConfiguration"},
    {"initialize_NCSIDynamicConfiguration", "ROOT/Kalderstone/NCSI/NCSIDynamicConfiguration"},
    {"initialize_LinkConfig", "ROOT/Kalderstone/LinkReconfiguration/LinkConfig"},
};

bool isKindName(const std::string& name) {
  for (size_t i = 0; i < schema::schema_all_kind_count; i++)
    if (name == schema::schema_all_kinds[i]->group_name) return true;
  return false;
}

bool isStaticGroupName(const std::string& name) {
  for (size_t i = 0; i < schema::schema_all_kind_count; i++) {
    const schema::SchemaKind& k = *schema::schema_all_kinds[i];
    for (uint32_t r = 0; r < k.row_count; r++)
      if (k.rows[r].row == schema::Row::Group && name == k.rows[r].name) return true;
  }
  return false;
}

// The kind's path with an instance number on each kind's step
// (ROOT/Kalderstone<n>/EventLog/EventLogEntry<n>); "" and a reason on stderr
// when it has none or names a group the tables do not have.
std::string placement(const schema::SchemaKind& kind) {
  std::string path = derivedPath(kind);
  for (const auto& p : kPlacedByCode)
    if (strcmp(p.builder, kind.builder) == 0) {
      if (!path.empty() && path != p.path) {
        fprintf(stderr, "tree_reference: %s: its actions say %s, the list here %s\n", kind.builder, path.c_str(),
                p.path);
        return "";
      }
      path = p.path;
    }
  if (path.empty()) {
    fprintf(stderr, "tree_reference: %s: no path (add it to kPlacedByCode)\n", kind.builder);
    return "";
  }
  std::string out, step;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    step = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (step != "ROOT" && !isKindName(step) && !isStaticGroupName(step)) {
      fprintf(stderr, "tree_reference: %s: %s names no group of the tables\n", kind.builder, step.c_str());
      return "";
    }
    out += step;
    if (step != "ROOT" && isKindName(step) && !isStaticGroupName(step)) out += "<n>";
    if (slash == std::string::npos) break;
    out += "/";
    start = slash + 1;
  }
  return out;
}

bool kind(const schema::SchemaKind& k) {
  std::string where = placement(k);
  if (where.empty()) return false;
  printf("\n## `%s`\n\n", where.c_str());
  printf("%s\n\n", text(k.description).c_str());
  printf("Group kind `%s` (builder `%s`): at most %u below one parent.\n\n", k.group_name, k.builder,
         (unsigned)k.capacity);
  int depth = 0;
  for (uint32_t i = 0; i < k.row_count; i++) {
    const schema::SchemaRow& r = k.rows[i];
    switch (r.row) {
      case schema::Row::Property:
        property(k.group_name, depth, r.name, r.type, (r.access & HM_PROP_WRITABLE) != 0, r.min, r.max, r.def,
                 r.allowed, r.description);
        break;
      case schema::Row::Group:
        printf("%*s- group `%s`\\\n%*s  %s", depth * 2, "", r.name, depth * 2, "", text(r.description).c_str());
        printNotes(k.group_name, r.name, nullptr, depth * 2 + 2);
        printf("\n");
        depth++;
        break;
      case schema::Row::End:
        if (depth > 0) depth--;
        break;
      case schema::Row::Action: action(k.group_name, depth, r); break;
    }
  }
  return true;
}

// ROOT as the library builds it before any adapter is found.
bool root() {
  uint32_t rc = ORSA_init();
  if (rc != 0) {
    fprintf(stderr, "tree_reference: ORSA_init returned %u\n", (unsigned)rc);
    return false;
  }
  static uint32_t tags[ORSA_MAX_CHILD_TAGS];
  uint32_t n = 0;
  printf("\n## ROOT\n\nThe tree's root, tag 0. Its groups are the adapters (`ROOT/Kalderstone<n>`, below).\n\n");
  if (ORSA_get_child_tags(0, tags, &n, ORSA_FILTER_PROPERTIES) == 0) {
    for (uint32_t i = 0; i < n; i++) {
      char name[HM_NAME_SIZE] = "";
      static HmNodeDescription d;
      if (ORSA_get_node_name(tags[i], name, HM_KIND_PROPERTY) != 0 || ORSA_get_node_description(tags[i], &d) != 0)
        continue;
      // Writable: what the writable filter lists.
      static uint32_t w[ORSA_MAX_CHILD_TAGS];
      uint32_t wn = 0;
      bool writable = false;
      if (ORSA_get_child_tags(0, w, &wn, ORSA_FILTER_WRITABLE) == 0)
        for (uint32_t j = 0; j < wn; j++) writable = writable || w[j] == tags[i];
      // The allowed values from the node itself; the text it is built with
      // is its default only where a client sets it (the start-up writes the
      // read-only two, the versions).
      HmNode* node = internal_get_node(&ROOT, name, HM_KIND_PROPERTY);
      const HmProperty* body = node != nullptr && node->body != nullptr ? HM_PROPERTY(node) : nullptr;
      property("ROOT", 0, name, d.type, writable, d.min, d.max, writable && body != nullptr ? body->value : nullptr,
               body != nullptr ? body->list : nullptr, d.description);
    }
  }
  ORSA_exit();
  return true;
}

}  // namespace

int main() {
  printf("# The management tree: groups, properties and actions\n\n");
  printf(
      "Generated by `tools/tree-reference` from the schema tables the library builds its\n"
      "groups from (`library/schema/kind_*.cpp`); do not edit it by hand. After a change to\n"
      "the tables: `cmake --build build/i386 --target tree-reference` writes it again, and\n"
      "the ctest test `docs_tree_reference` fails while it differs.\n\n");
  printf(
      "How to read it. Each section is one group kind; its groups are named after it with\n"
      "their instance number (`Kalderstone0`, `Target3`): a client finds them with\n"
      "`ORSA_get_node_tag(parent, \"Target3\", &tag, HM_KIND_GROUP)` or lists them with\n"
      "`ORSA_get_child_tags(parent, tags, &n, ORSA_FILTER_GROUPS)`. Below a kind, in the order\n"
      "the library creates them, come its properties, its static subgroups (named without a\n"
      "number; their children indented) and its actions. Values and parameters are texts\n"
      "(`ORSA_get_property_val`, `ORSA_set_property_val`, `ORSA_do_action`): a string's range is\n"
      "its length, an integer's its value, a list takes one of the values named. A parameter\n"
      "left out is a slot whose first byte is `ORSA_PARAM_NOT_GIVEN`, in the order listed.\n"
      "Each section's title is the path of the kind's groups: `<n>` stands for the\n"
      "instance number of a kind's group; a step without it is a static subgroup.\n"
      "Which groups exist depends on the adapter: a NIC-only adapter has no\n"
      "`iSCSIPhysicalHBA<n>`, a port without DCBX peers no peer settings.\n\n");
  printf(
      "A property's type, range and values check what a client sets; what a read answers is\n"
      "the text its handler writes, which may be of another form: `LUNSize` reads `16.00 MB`,\n"
      "the PCI ids read in hex (`0x1c4e`), a model number (an integer here) reads\n"
      "`VIRTUAL-DISK`. Lines marked *Note* are not the design's texts: they tell where\n"
      "this library does what those texts do not lead a client to expect, or mark an\n"
      "oddity of the texts that is kept (`tools/tree-reference/notes.h`).\n");
  if (!root()) return 1;
  bool ok = true;
  for (size_t i = 0; i < schema::schema_all_kind_count; i++) ok = kind(*schema::schema_all_kinds[i]) && ok;
  for (size_t i = 0; i < std::size(notes::kNotes); i++) {
    if (note_uses[i] != 0) continue;
    const notes::Note& n = notes::kNotes[i];
    fprintf(stderr, "tree_reference: the note on %s %s%s%s names no row of the tables (notes.h)\n", n.kind, n.row,
            n.param != nullptr ? " parameter " : "", n.param != nullptr ? n.param : "");
    ok = false;
  }
  return fflush(stdout) == 0 && ok ? 0 : 1;
}
