/* A device driver module for the tests of the device primitives' code: a
   byte store per unit, read and written through the request blocks the
   generated code fills (the characters' address at 28, the count at 32,
   the count done answered at 36). A write replaces the store; a read
   copies the store's first bytes out; a control answers the store's size
   as its result. With DRVR_WAIT a request stays in progress for that many
   service calls and asks for service (message 1025) meanwhile; DRVR_OVER
   answers a count done larger than asked. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifndef DRVR_WAIT
#define DRVR_WAIT 0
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

#pragma pack(push, 2)
typedef struct Block {
  int32_t word0;
  int16_t unit, window;
  struct Block *next;
  int32_t occurrence, code;
  int16_t result, pad;
  void *array;
  char *data;
  int32_t count, done;
  int16_t param16;
  int32_t param32;
} Block;
#pragma pack(pop)

typedef void (*Poster)(int32_t window, int32_t message, int32_t wParam, int32_t lParam);

enum { kStore = 4096 };

static struct {
  void *device;
  int32_t window, message;
} gDev;
static char gStore[kStore];
static int32_t gSize;
static Block *gRunning;
static int32_t gLeft;
static int32_t gStats[4]; /* requests, services, aborts, the last count asked */
static Poster gPost;

static void Finish(Block *b) {
  if (b->code == 2) {
    const int32_t n = b->count < 0 ? 0 : b->count > kStore ? kStore : b->count;
    if (n) memcpy(gStore, b->data, (size_t)n);
    gSize = n;
    b->done = n;
  } else if (b->code == 3) {
    const int32_t n = b->count < gSize ? (b->count < 0 ? 0 : b->count) : gSize;
    if (n) memcpy(b->data, gStore, (size_t)n);
    b->done = n;
#ifdef DRVR_OVER
    b->done = b->count + 1000;
#endif
  }
  b->result = b->code == 4 ? (int16_t)gSize : 0;
}

static int32_t Open(void *device, int32_t window, int32_t message, int16_t unit) {
  (void)unit;
  gDev.device = device;
  gDev.window = window;
  gDev.message = message;
  return 0;
}

static void AskService(void) {
  if (gPost) gPost(gDev.window, gDev.message, 0, (int32_t)(intptr_t)gDev.device);
}

static void Request(Block *b) {
  if (b->code == 0) {
    ++gStats[2];
    gRunning = NULL;
    b->result = 0;
    return;
  }
  ++gStats[0];
  gStats[3] = b->count;
  if (DRVR_WAIT == 0 || gRunning) {
    Finish(b);
    return;
  }
  gRunning = b;
  gLeft = DRVR_WAIT;
  b->result = 1;
  AskService();
}

static int32_t Service(int16_t unit) {
  (void)unit;
  ++gStats[1];
  if (!gRunning) return 0;
  if (--gLeft > 0) {
    AskService();
    return 0;
  }
  Block *b = gRunning;
  gRunning = NULL;
  Finish(b);
  return 1;
}

static int32_t Close(void *device, int16_t unit) {
  (void)device;
  (void)unit;
  return 0;
}

static void *gRoutines[4] = {(void *)Open, (void *)Request, (void *)Service, (void *)Close};

static void **Entry(void) { return gRoutines; }

static ModuleHeader gHeader = {{0, 0}, {'D', 'R', 'V', 'R'}, 4, (void *)Entry, 0, 0, 0, 0, 0, 0, 0};

ModuleHeader *GetKXSBHeader(void) { return &gHeader; }

/* For the tests: 0 requests, 1 services, 2 aborts, 3 the last count
   asked; the poster of service requests. */
int32_t drvr_stat(int32_t which) { return which >= 0 && which < 4 ? gStats[which] : -1; }
void drvr_set_poster(Poster post) { gPost = post; }
