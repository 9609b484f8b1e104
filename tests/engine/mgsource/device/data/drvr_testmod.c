/* A device driver module for the device manager's tests, built in several
   behaviours from this one source:
     DRVR_MODE 0  every request is done at once;
     DRVR_MODE 1  a request stays in progress for the number of service calls
                  its block asks for, and asks for service (message 1025)
                  while it is in progress;
     DRVR_MODE 2  a request is never done.
   DRVR_BAD_MAGIC gives the header another signature, DRVR_NO_TABLE makes the
   entry routine return no routine table. Unit 99 fails to open and unit 98
   to close; the driver sets each device's id to 100 plus its unit. A read
   answers the last value written to the unit. */
#include <stddef.h>
#include <stdint.h>

#ifndef DRVR_MODE
#define DRVR_MODE 0
#endif

typedef struct {
  int32_t words[2];
  char magic[4];
  int32_t version;
  void *mainEntry;
  int32_t callerNumber, cleared;
  void *moduleHandle;
  int32_t callerWord1;
  void *callerWord2;
  void *entryAddress;
  int32_t driverWord;
} ModuleHeader;

/* The manager's fields of a request block, then this driver's own. */
typedef struct Block {
  int32_t word0;
  int16_t unit, window;
  struct Block *next;
  int32_t occurrence, code;
  int16_t result, pad;
  int32_t services; /* mode 1: service calls until done */
  int32_t value;    /* written, or read back */
} Block;

typedef void (*Poster)(int32_t window, int32_t message, int32_t wParam, int32_t lParam);

enum { kUnits = 128, kSlots = 16 };

static struct {
  void *device;
  int32_t window, message;
  int32_t value;
  Block *running[kSlots];
  int32_t left[kSlots];
} gUnit[kUnits];
static int32_t gStats[6]; /* opens, closes, requests, services, aborts, entries */
static Poster gPost;

static int Slot(int16_t unit) { return unit >= 0 && unit < kUnits ? unit : 0; }

static void AskService(int16_t unit) {
  const int u = Slot(unit);
  if (gPost) gPost(gUnit[u].window, gUnit[u].message, 0, (int32_t)(intptr_t)gUnit[u].device);
}

static void Finish(Block *b, int u) {
  if (b->code == 2 || b->code == 4) gUnit[u].value = b->value;
  else b->value = gUnit[u].value;
  b->result = 0;
}

static int32_t Open(void *device, int32_t window, int32_t message, int16_t unit) {
  ++gStats[0];
  if (unit == 99) return 1;
  const int u = Slot(unit);
  gUnit[u].device = device;
  gUnit[u].window = window;
  gUnit[u].message = message;
  /* The device's id: the record's int16 at 258. */
  int16_t id = (int16_t)(100 + unit);
  char *record = *(char **)device;
  *(int16_t *)(record + 258) = id;
  return 0;
}

static void Request(Block *b) {
  const int u = Slot(b->unit);
  if (b->code == 0) {
    ++gStats[4];
    for (int i = 0; i < kSlots; ++i) gUnit[u].running[i] = NULL;
    b->result = 0;
    return;
  }
  ++gStats[2];
  if (DRVR_MODE == 0 || (DRVR_MODE == 1 && b->services <= 0)) {
    Finish(b, u);
    return;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (!gUnit[u].running[i]) {
      gUnit[u].running[i] = b;
      gUnit[u].left[i] = b->services;
      b->result = 1;
      if (DRVR_MODE == 1) AskService(b->unit);
      return;
    }
  }
  b->result = 2; /* no room */
}

static int32_t Service(int16_t unit) {
  ++gStats[3];
  const int u = Slot(unit);
  int32_t done = 0, still = 0;
  if (DRVR_MODE != 1) return 0;
  for (int i = 0; i < kSlots; ++i) {
    Block *b = gUnit[u].running[i];
    if (!b) continue;
    if (--gUnit[u].left[i] <= 0) {
      gUnit[u].running[i] = NULL;
      Finish(b, u);
      ++done;
    } else {
      ++still;
    }
  }
  if (still) AskService(unit);
  return done;
}

static int32_t Close(void *device, int16_t unit) {
  (void)device;
  ++gStats[1];
  /* Told to the poster as message 0, for tests that outlive the module. */
  if (gPost) gPost(0, 0, unit, 0);
  return unit == 98;
}

static void *gRoutines[4] = {(void *)Open, (void *)Request, (void *)Service, (void *)Close};

static void **Entry(void) {
  ++gStats[5];
#ifdef DRVR_NO_TABLE
  return NULL;
#else
  return gRoutines;
#endif
}

#ifdef DRVR_BAD_MAGIC
static ModuleHeader gHeader = {{0, 0}, {'C', 'I', 'N', ' '}, 4, (void *)Entry, 0, 0, 0, 0, 0, 0, 0};
#else
static ModuleHeader gHeader = {{0, 0}, {'D', 'R', 'V', 'R'}, 4, (void *)Entry, 0, 0, 0, 0, 0, 0, 0};
#endif

ModuleHeader *GetKXSBHeader(void) { return &gHeader; }

/* For the tests: the counters, and the poster of service requests (and of
   closes, as message 0). */
int32_t drvr_stat(int32_t which) { return which >= 0 && which < 6 ? gStats[which] : -1; }
void drvr_set_poster(Poster post) { gPost = post; }
