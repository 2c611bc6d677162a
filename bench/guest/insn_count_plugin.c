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
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn* insn);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

#define EXPORT __attribute__((visibility("default")))

EXPORT int qemu_plugin_version = 1;

static uint64_t executed;

/* With "symbols=on", instructions are also counted per function of the
 * program (exclusive of its callees; code of shared libraries counts as
 * "(shared)"), as a flat profile written after the total. */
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
static char out_path[4096];
/* A child forked by the guest inherits the counter: only the process that
 * was started writes its total. */
static pid_t started_as;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  size_t n = qemu_plugin_tb_n_insns(tb);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
  if (by_symbol && n > 0)
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64,
                                             counter_of(qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0))), n);
}

static void on_exit(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  if (getpid() != started_as) return;
  FILE* fp = out_path[0] != '\0' ? fopen(out_path, "w") : NULL;
  FILE* to = fp != NULL ? fp : stderr;
  fprintf(to, "%llu\n", (unsigned long long)executed);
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
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit, NULL);
  return 0;
}
