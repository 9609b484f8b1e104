/* The C peers of compiled_bench, compiled as C with the build's -O2 -m32:
 * the same programs the VIs run. */
#include <stdio.h>
#include <stdlib.h>

#include "compiled_peers.h"

/* The numeric loop: n turns of i * i + i, each result kept. */
void PeerNumericLoop(int n, volatile int *sink) {
  for (int i = 0; i < n; ++i) *sink = i * i + i;
}

/* An array of float64 built element by element (grown by doubling as it
 * fills), then summed. */
double PeerArraySum(int n) {
  int cap = 0, count = 0;
  double *a = NULL;
  for (int i = 0; i < n; ++i) {
    if (count == cap) {
      cap = cap ? 2 * cap : 16;
      double *grown = (double *)realloc(a, (size_t)cap * sizeof *a);
      if (!grown) {
        free(a);
        return -1;
      }
      a = grown;
    }
    a[count++] = i * 1.0;
  }
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += a[i];
  free(a);
  return sum;
}

/* A text built by formatting the numbers 0 .. n - 1 in decimal, one after
 * the other, into a buffer grown by doubling: its length, and the sum of
 * its bytes in *check. */
long PeerFormatText(int n, unsigned long *check) {
  size_t cap = 0, len = 0;
  char *t = NULL;
  for (int i = 0; i < n; ++i) {
    if (cap - len < 16) {
      cap = cap ? 2 * cap : 64;
      char *grown = (char *)realloc(t, cap);
      if (!grown) {
        free(t);
        return -1;
      }
      t = grown;
    }
    len += (size_t)snprintf(t + len, cap - len, "%d", i);
  }
  unsigned long sum = 0;
  for (size_t i = 0; i < len; ++i) sum += (unsigned char)t[i];
  *check = sum;
  free(t);
  return (long)len;
}
