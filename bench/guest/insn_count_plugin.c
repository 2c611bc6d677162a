/* A QEMU user-mode plugin that counts the guest instructions a process
 * executes and writes the total to the file its "out" argument names.
 *
 * callgrind cannot run the 32-bit library on a 64-bit host that runs i386
 * programs through qemu-i386 (valgrind's own i386 tool is then emulated too,
 * and fails). QEMU counts what the guest executes instead: every translated
 * block adds its instruction count inline when it runs.
 *
 * Built by count_guest_instructions.py with the host's C compiler. The few
 * declarations of QEMU's plugin interface (version 1, QEMU 7) are repeated
 * here, as the interface's header is not packaged. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct {
  const char* target_name;
  struct {
    int min;
    int cur;
  } version;
  bool system_emulation;
  union {
    struct {
      int smp_vcpus;
      int max_vcpus;
    } system;
  };
} qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn* insn);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn* insn);
void* qemu_plugin_insn_haddr(const struct qemu_plugin_insn* insn);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

#define EXPORT __attribute__((visibility("default")))

EXPORT int qemu_plugin_version = 1;

static uint64_t executed;

/* With "symbols=on", instructions are also counted per function of the
 * program (exclusive of its callees), as a flat profile written after the
 * total. QEMU names only the program's own functions: code of shared
 * libraries is counted per translated block and written as
 * "@<library file>+0x<file offset>" for count_guest_instructions.py to
 * name from the library's symbols ("(shared)" when no mapping holds it). */
static bool by_symbol;
struct symbol_count {
  const char* name;
  uint64_t count;
};
#define MAX_SYMBOLS 65536
static struct symbol_count symbols[MAX_SYMBOLS];
static size_t symbol_used;

static uint64_t* counter_of(const char* name) {
  if (name == NULL) name = "(shared)";
  size_t h = ((uintptr_t)name >> 3) % MAX_SYMBOLS;
  for (size_t i = 0; i < MAX_SYMBOLS; i++) {
    struct symbol_count* s = &symbols[(h + i) % MAX_SYMBOLS];
    if (s->name == name || (s->name != NULL && strcmp(s->name, name) == 0)) return &s->count;
    if (s->name == NULL && symbol_used + 1 < MAX_SYMBOLS) {
      s->name = name;
      symbol_used++;
      return &s->count;
    }
  }
  return &executed; /* table full: counted in the total only */
}
/* Blocks of shared libraries, by guest address. */
struct block_count {
  uint64_t vaddr;
  uint64_t count;
  bool used;
};
static struct block_count blocks[MAX_SYMBOLS];
static size_t block_used;
/* Host address minus guest address: constant in user mode. */
static intptr_t guest_base;
static bool guest_base_known;

static uint64_t* block_counter(uint64_t vaddr) {
  size_t h = (size_t)((vaddr >> 2) % MAX_SYMBOLS);
  for (size_t i = 0; i < MAX_SYMBOLS; i++) {
    struct block_count* b = &blocks[(h + i) % MAX_SYMBOLS];
    if (b->used && b->vaddr == vaddr) return &b->count;
    if (!b->used && block_used + 1 < MAX_SYMBOLS) {
      b->used = true;
      b->vaddr = vaddr;
      block_used++;
      return &b->count;
    }
  }
  return counter_of(NULL);
}

static char out_path[4096];
/* A child forked by the guest inherits the counter: only the process that
 * was started writes its total. */
static pid_t started_as;

/* With "parts=<file>" (lines "<part> <symbol>", part 0 or 1, the program's
 * functions as QEMU names them), instructions are also counted by part with
 * the code of shared libraries and of the program's other functions
 * counted for the part whose function ran last before it (its caller,
 * mostly): part 0, 1, or 2 before either ran. Shared libraries whose path
 * holds "libiscsi" are part 1 themselves. Written after the total as
 * "<count> %caller:<part>", and per function of the file, its own
 * instructions with those counted for it, as "<count> %with:<function>". */
static bool by_caller;
static uint64_t part_count[3];
static unsigned current_part = 2;
#define MAX_PARTS 262144
static struct {
  char* name;
  unsigned part;
  uint64_t with;  // its instructions and those of the code counted for it
} parts[MAX_PARTS];
static size_t current_function = MAX_PARTS;  // none yet

static size_t name_hash(const char* s) {
  size_t h = 5381;
  while (*s != '\0') h = h * 33 + (unsigned char)*s++;
  return h % MAX_PARTS;
}

static void load_parts(const char* path) {
  FILE* f = fopen(path, "r");
  static char line[8192];
  size_t used = 0;
  while (f != NULL && fgets(line, sizeof line, f) != NULL && used + 1 < MAX_PARTS) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ') continue;
    for (size_t h = name_hash(line + 2);; h = (h + 1) % MAX_PARTS) {
      if (parts[h].name == NULL) {
        parts[h].name = strdup(line + 2);
        parts[h].part = (unsigned)(line[0] - '0');
        used++;
        break;
      }
      if (strcmp(parts[h].name, line + 2) == 0) break;
    }
  }
  if (f != NULL) fclose(f);
  by_caller = true;
}

/* The function's slot in the table; MAX_PARTS when it is not there. */
static size_t slot_of_name(const char* name) {
  for (size_t h = name_hash(name);; h = (h + 1) % MAX_PARTS) {
    if (parts[h].name == NULL) return MAX_PARTS;
    if (strcmp(parts[h].name, name) == 0) return h;
  }
}

static unsigned part_of_shared(uintptr_t host) {
  static struct {
    uintptr_t start, end;
    bool iscsi;
  } map[4096];
  static size_t nmap;
  for (int pass = 0; pass < 2; pass++) {
    for (size_t m = 0; m < nmap; m++)
      if (host >= map[m].start && host < map[m].end) return map[m].iscsi ? 1 : 3;
    if (pass == 1) break;
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    nmap = 0;
    while (maps != NULL && nmap < sizeof map / sizeof map[0] && fgets(line, sizeof line, maps) != NULL) {
      unsigned long start, end;
      char path[256] = "";
      if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %255s", &start, &end, path) >= 2) {
        map[nmap].start = start;
        map[nmap].end = end;
        map[nmap].iscsi = strstr(path, "libiscsi") != NULL;
        nmap++;
      }
    }
    if (maps != NULL) fclose(maps);
  }
  return 3;
}

/* userdata: instructions << 20 | the block's slot (MAX_PARTS: counted for
 * the function before; MAX_PARTS + 1: libiscsi). */
static void on_part_block(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  uintptr_t v = (uintptr_t)userdata;
  size_t slot = v & 0xFFFFF;
  uint64_t n = v >> 20;
  if (slot < MAX_PARTS) {
    current_function = slot;
    current_part = parts[slot].part;
  } else if (slot == MAX_PARTS + 1) {
    current_function = MAX_PARTS;
    current_part = 1;
  }
  part_count[current_part] += n;
  if (current_function < MAX_PARTS) parts[current_function].with += n;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  size_t n = qemu_plugin_tb_n_insns(tb);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
  if (!by_symbol || n == 0) return;
  struct qemu_plugin_insn* first = qemu_plugin_tb_get_insn(tb, 0);
  const char* name = qemu_plugin_insn_symbol(first);
  if (by_caller) {
    size_t slot = MAX_PARTS;
    if (name != NULL)
      slot = slot_of_name(name);
    else if (qemu_plugin_insn_haddr(first) != NULL &&
             part_of_shared((uintptr_t)qemu_plugin_insn_haddr(first)) == 1)
      slot = MAX_PARTS + 1;
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_part_block, QEMU_PLUGIN_CB_NO_REGS,
                                         (void*)(((uintptr_t)n << 20) | slot));
  }
  uint64_t* counter;
  if (name != NULL) {
    counter = counter_of(name);
  } else {
    uint64_t vaddr = qemu_plugin_insn_vaddr(first);
    void* haddr = qemu_plugin_insn_haddr(first);
    if (haddr != NULL && !guest_base_known) {
      guest_base = (intptr_t)haddr - (intptr_t)vaddr;
      guest_base_known = true;
    }
    counter = block_counter(vaddr);
  }
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, counter, n);
}

/* Writes the blocks of shared libraries as library and file offset, from
 * the host's mappings of the guest's files. */
static void write_blocks(FILE* to) {
  FILE* maps = fopen("/proc/self/maps", "r");
  static struct {
    uintptr_t start, end, offset;
    char path[256];
  } map[4096];
  size_t nmap = 0;
  char line[4096];
  while (maps != NULL && nmap < sizeof map / sizeof map[0] && fgets(line, sizeof line, maps) != NULL) {
    unsigned long start, end, offset;
    char perms[8], path[256] = "";
    if (sscanf(line, "%lx-%lx %7s %lx %*s %*s %255s", &start, &end, perms, &offset, path) >= 4 && path[0] == '/') {
      map[nmap].start = start;
      map[nmap].end = end;
      map[nmap].offset = offset;
      snprintf(map[nmap].path, sizeof map[nmap].path, "%s", path);
      nmap++;
    }
  }
  if (maps != NULL) fclose(maps);
  uint64_t unknown = 0;
  for (size_t i = 0; i < MAX_SYMBOLS; i++) {
    if (!blocks[i].used || blocks[i].count == 0) continue;
    uintptr_t host = (uintptr_t)(blocks[i].vaddr + guest_base);
    size_t m = 0;
    while (m < nmap && (host < map[m].start || host >= map[m].end)) m++;
    if (!guest_base_known || m == nmap)
      unknown += blocks[i].count;
    else
      fprintf(to, "%llu @%s+0x%lx\n", (unsigned long long)blocks[i].count, map[m].path,
              (unsigned long)(host - map[m].start + map[m].offset));
  }
  *counter_of(NULL) += unknown;
}

static void on_exit(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  if (getpid() != started_as) return;
  FILE* fp = out_path[0] != '\0' ? fopen(out_path, "w") : NULL;
  FILE* to = fp != NULL ? fp : stderr;
  fprintf(to, "%llu\n", (unsigned long long)executed);
  if (by_symbol) write_blocks(to);
  for (unsigned p = 0; by_caller && p < 3; p++)
    fprintf(to, "%llu %%caller:%u\n", (unsigned long long)part_count[p], p);
  for (size_t i = 0; by_caller && i < MAX_PARTS; i++)
    if (parts[i].name != NULL && parts[i].with > 0)
      fprintf(to, "%llu %%with:%s\n", (unsigned long long)parts[i].with, parts[i].name);
  for (size_t i = 0; by_symbol && i < MAX_SYMBOLS; i++)
    if (symbols[i].name != NULL && symbols[i].count > 0)
      fprintf(to, "%llu %s\n", (unsigned long long)symbols[i].count, symbols[i].name);
  if (fp != NULL) fclose(fp);
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
  (void)info;
  started_as = getpid();
  for (int i = 0; i < argc; i++)
    if (strncmp(argv[i], "out=", 4) == 0)
      snprintf(out_path, sizeof out_path, "%s", argv[i] + 4);
    else if (strcmp(argv[i], "symbols=on") == 0)
      by_symbol = true;
    else if (strncmp(argv[i], "parts=", 6) == 0)
      load_parts(argv[i] + 6);
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit, NULL);
  return 0;
}
