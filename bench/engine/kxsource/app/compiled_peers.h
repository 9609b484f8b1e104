/* The C peers of compiled_bench (compiled_peers.c). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
void PeerNumericLoop(int n, volatile int *sink);
double PeerArraySum(int n);
long PeerFormatText(int n, unsigned long *check);
#ifdef __cplusplus
}
#endif
