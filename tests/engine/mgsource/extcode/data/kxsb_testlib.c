/* A library for the external-code tests: a module header, functions bound
   by name and by ordinal, one exported only with a leading underscore, and
   the run-time table patch entry. */
#include <stdint.h>

typedef struct {
  int32_t words[2];
  uint32_t magic;
  int32_t version;
  void *mainEntry;
  int32_t callerNumber, cleared;
  void *moduleHandle;
  int32_t callerWord1;
  void *callerWord2;
  void *entryAddress;
  int32_t driverWord;
} ModuleHeader;

static int add_three(int a) { return a + 3; }

/* Version 0: a library module has no lower version bound. */
static ModuleHeader gHeader = {{11, 22}, 0x43494E20u, 0, (void *)add_three, 7, 99, 0, 0, 0, 0, 0};

ModuleHeader *GetKXSBHeader(void) { return &gHeader; }

int add_numbers(int a, int b) { return a + b; }
int _only_underscored(int a) { return a * 3; }

static void *gTable;
static int gPatches;
/* Exported undecorated; the engine asks for "_PatchKXRTGlobal@4". */
void PatchKXRTGlobal(void *table) {
  gTable = table;
  ++gPatches;
}
int patch_count(void) { return gPatches; }
void *patched_table(void) { return gTable; }

struct Ordinal {
  int32_t ordinal;
  const char *name;
};
const struct Ordinal kx_export_ordinals[] = {{12, "add_numbers"}, {3, "patch_count"}, {0, 0}};

/* The standard convention: the callee removes its arguments. */
__attribute__((stdcall)) int sub_std(int a, int b) { return a - b; }
