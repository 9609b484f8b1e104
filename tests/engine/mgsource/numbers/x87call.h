// Calls a register entry of the extended math the way generated code does:
// operands on the x87 register stack, results read back from it.
#pragma once

#include <vector>

#include "mgmath.h"

// Pushes the two int32 arguments on the processor stack (entries that take
// none ignore them), loads `below` (below[0] nearest the operands) and then
// the operands (in[0] on top), calls the entry, pops `nout` results into
// `out` and the values beneath into `belowOut`. Answers the entry's eax;
// *topDelta is the change of the register-stack top, 0 when everything
// pushed was popped again; *depthAfter is the number of registers in use
// (tag not empty) right after the entry returned, before anything is popped.
extern "C" int32 kxTestX87Call(X87Entry *entry, int32 arg0, int32 arg1, const floatExt *in,
                               int32 nin, floatExt *out, int32 nout, const floatExt *below,
                               int32 nbelow, floatExt *belowOut, int32 *topDelta,
                               int32 *depthAfter);

asm(R"(
  .pushsection .text
  .globl kxTestX87Call
  .type kxTestX87Call, @function
kxTestX87Call:
  push %ebp
  mov %esp, %ebp
  push %ebx
  push %esi
  push %edi
  fnstsw %ax
  shr $11, %eax
  and $7, %eax
  mov %eax, %ebx
  mov 36(%ebp), %esi
  mov 40(%ebp), %ecx
1:
  test %ecx, %ecx
  jz 2f
  dec %ecx
  imul $12, %ecx, %edx
  fldt (%esi,%edx)
  jmp 1b
2:
  mov 20(%ebp), %esi
  mov 24(%ebp), %ecx
3:
  test %ecx, %ecx
  jz 4f
  dec %ecx
  imul $12, %ecx, %edx
  fldt (%esi,%edx)
  jmp 3b
4:
  sub $8, %esp
  pushl 16(%ebp)
  pushl 12(%ebp)
  call *8(%ebp)
  add $16, %esp
  mov %eax, %esi
  # Count the registers in use from the tag word (two bits each, 3 empty).
  # fnstenv masks every exception, so the control word is loaded back.
  sub $28, %esp
  fnstenv (%esp)
  fldcw (%esp)
  movzwl 8(%esp), %edx
  add $28, %esp
  xor %ecx, %ecx
  mov $8, %edi
9:
  mov %edx, %eax
  and $3, %eax
  cmp $3, %eax
  je 10f
  inc %ecx
10:
  shr $2, %edx
  dec %edi
  jnz 9b
  mov 52(%ebp), %edi
  mov %ecx, (%edi)
  mov 28(%ebp), %edi
  mov 32(%ebp), %ecx
  xor %edx, %edx
5:
  cmp %ecx, %edx
  jge 6f
  imul $12, %edx, %eax
  fstpt (%edi,%eax)
  inc %edx
  jmp 5b
6:
  mov 44(%ebp), %edi
  mov 40(%ebp), %ecx
  xor %edx, %edx
7:
  cmp %ecx, %edx
  jge 8f
  imul $12, %edx, %eax
  fstpt (%edi,%eax)
  inc %edx
  jmp 7b
8:
  fnstsw %ax
  shr $11, %eax
  and $7, %eax
  sub %ebx, %eax
  mov 48(%ebp), %edi
  mov %eax, (%edi)
  mov %esi, %eax
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret
  .size kxTestX87Call, .-kxTestX87Call
  .popsection
)");

// Convenience: operands in, results out, nothing beneath; the entry must
// leave exactly its results on the register stack, and the stack must come
// back balanced.
inline std::vector<floatExt> X87Call(X87Entry *entry, std::vector<floatExt> in, int32 nout,
                                     int32 *eax = nullptr, int32 arg0 = 0, int32 arg1 = 0) {
  std::vector<floatExt> out(nout > 0 ? nout : 1);
  int32 delta = -99, depth = -99;
  const int32 r = kxTestX87Call(entry, arg0, arg1, in.data(), static_cast<int32>(in.size()),
                                out.data(), nout, nullptr, 0, nullptr, &delta, &depth);
  if (eax) *eax = r;
  out.resize(nout);
  if (delta != 0 || depth != nout) out.assign(nout, -12345.0L);  // wrong depth: fail loudly
  return out;
}
