/* The explorer's root plug-in qvRoot: its functions by ordinal, and the table
 * through which the host behind it answers them. The library itself keeps no
 * state: each ordinal goes to the host that connected (the explorer host of
 * host.h), so that task-allocated memory and the nodes it hands around live
 * in one module. Without a host every call fails (E_FAIL, or nothing). */
#ifndef KX_EXPLORERHOST_QVROOT_H
#define KX_EXPLORERHOST_QVROOT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvRootHost {
  int32_t (*about)(void *node);                                                                   /* 5 */
  int32_t (*chooseFiles)(uint32_t titleId, uint32_t kind, uint32_t *count, void ***items);        /* 7 */
  int32_t (*registerNode)(const void *category, void *node);                                      /* 8 */
  void (*changeNotify)(int32_t event, uint32_t flags, const void *first, const void *second);     /* 9 */
  int32_t (*browser)(void **out);                                                                 /* 13 */
  void (*beforeThread)(void);                                                                     /* 14 */
  void (*afterThread)(uint32_t thread);                                                           /* 15 */
} QvRootHost;

/* The library's file name, and its one export by name. */
#define QVROOT_LIBRARY "qvRoot.dll"
typedef void (*QvRootConnectFn)(const QvRootHost *host);
#define QVROOT_CONNECT "qvRootConnect"

/* The ordinals' function types. */
typedef int32_t (*QvRootAboutFn)(void *node);
typedef int32_t (*QvRootChooseFilesFn)(uint32_t titleId, uint32_t kind, uint32_t *count, void ***items);
typedef int32_t (*QvRootRegisterNodeFn)(const void *category, void *node);
typedef void (*QvRootChangeNotifyFn)(int32_t event, uint32_t flags, const void *first, const void *second);
typedef int32_t (*QvRootBrowserFn)(void **out);
typedef void (*QvRootBeforeThreadFn)(void);
typedef void (*QvRootAfterThreadFn)(uint32_t thread);

#ifdef __cplusplus
}
#endif

#endif
