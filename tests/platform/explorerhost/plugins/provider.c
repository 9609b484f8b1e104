/* A provider plug-in for the host's tests: its exports answer fixed codes,
   and QVCEBindNode names no node. */
#include <stddef.h>
#include <stdint.h>

#define KX_EXPORT __attribute__((visibility("default")))

KX_EXPORT int32_t DllRegisterServer(void) { return 0; }
KX_EXPORT int32_t DllUnregisterServer(void) { return (int32_t)0x80004005u; }
KX_EXPORT int32_t DllCanUnloadNow(void) { return 1; }
KX_EXPORT int32_t DllGetClassObject(const void *classId, const void *iid, void **out) {
  (void)classId, (void)iid;
  if (!out) return (int32_t)0x80004003u;
  *out = NULL;
  return (int32_t)0x80040111u;
}
KX_EXPORT int32_t QVCEBindNode(const void *list, void **out) {
  (void)list;
  if (out) *out = NULL;
  return (int32_t)0x80004005u;
}
