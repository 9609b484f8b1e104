/* The explorer's root plug-in: each ordinal passes to the connected host. */
#include "../qvroot.h"

#include <stddef.h>

#define KX_EXPORT __attribute__((visibility("default")))
/* The value does not fit a positive int32_t, so it is written unsigned and cast, which makes it
   negative and thus a failure. */
#define E_FAIL_CODE ((int32_t)0x80004005u)

/* Points to the host's own table, which must outlive the connection. It is null until a host
   connects. */
static const QvRootHost *gHost;

/* Null disconnects: from then on the ordinals fail or do nothing. */
KX_EXPORT void qvRootConnect(const QvRootHost *host) { gHost = host; }

KX_EXPORT int32_t qvRootAbout(void *node) { return gHost && gHost->about ? gHost->about(node) : E_FAIL_CODE; }

/* Without a host, count and items are left as they were; they are cleared on the host's side. */
KX_EXPORT int32_t qvRootChooseFiles(uint32_t titleId, uint32_t kind, uint32_t *count, void ***items) {
  return gHost && gHost->chooseFiles ? gHost->chooseFiles(titleId, kind, count, items) : E_FAIL_CODE;
}

KX_EXPORT int32_t qvRootRegisterNode(const void *category, void *node) {
  return gHost && gHost->registerNode ? gHost->registerNode(category, node) : E_FAIL_CODE;
}

KX_EXPORT void qvRootChangeNotify(int32_t event, uint32_t flags, const void *first, const void *second) {
  if (gHost && gHost->changeNotify) gHost->changeNotify(event, flags, first, second);
}

KX_EXPORT int32_t qvRootBrowser(void **out) {
  /* Cleared before the host is looked for, so the caller sees null even when none is connected. */
  if (out) *out = NULL;
  return gHost && gHost->browser ? gHost->browser(out) : E_FAIL_CODE;
}

KX_EXPORT void qvRootBeforeThread(void) {
  if (gHost && gHost->beforeThread) gHost->beforeThread();
}

KX_EXPORT void qvRootAfterThread(uint32_t thread) {
  if (gHost && gHost->afterThread) gHost->afterThread(thread);
}

/* Ordinals as the module layer binds them (platform/module/module.h). */
KX_EXPORT const struct {
  /* The names must match the functions above exactly, and the row with 0 and NULL closes the
     table. */
  int32_t ordinal;
  const char *name;
} kx_export_ordinals[] = {
    {5, "qvRootAbout"},         {7, "qvRootChooseFiles"},   {8, "qvRootRegisterNode"}, {9, "qvRootChangeNotify"},
    {13, "qvRootBrowser"},      {14, "qvRootBeforeThread"}, {15, "qvRootAfterThread"}, {0, NULL},
};
