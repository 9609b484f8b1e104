// The register entries of the extended math and conversions: generated code
// calls them with operands on the x87 register stack and finds the results
// there. Each entry pops its operands into its frame, saves the whole unit
// state (fnsave, which also leaves the unit empty with the default control
// word), runs the C++ form, merges the exception flags the computation raised
// into the saved status word, restores the state (frstor) and pushes the
// results. So an entry works whatever the depth of the caller's register
// stack, keeps the caller's registers and control word, and still reports
// its exceptions through the status word.
#include "extmath.h"
#include "mgmath.h"

// Entry frame, 16-byte aligned below the saved frame pointer:
//   0..15    outgoing call arguments
//   16..63   operands, first (top of stack) at 16, 12 bytes each
//   64..111  results, first (pushed last, so on top) at 64
//   112..219 the fnsave image; its status word is at 116
//   220      the core's int32 answer
asm(R"(
  .pushsection .text
  .macro KX_X87_SAVE
    push %ebp
    mov %esp, %ebp
    sub $240, %esp
    and $-16, %esp
  .endm
  .macro KX_X87_CALL core
    fnsave 112(%esp)
    call \core
    mov %eax, 220(%esp)
    fnstsw %ax
    and $0x3f, %eax
    or %ax, 116(%esp)
    frstor 112(%esp)
  .endm
  # An entry's symbol and frame, and its return.
  .macro KX_X87_BEGIN name
    .globl \name
    .type \name, @function
    .p2align 4
  \name:
    KX_X87_SAVE
  .endm
  .macro KX_X87_END name
    leave
    ret
    .size \name, .-\name
  .endm
  .macro KX_X87_ENTRY name, core, nin, nout
    KX_X87_BEGIN \name
    .if \nin >= 1
    fstpt 16(%esp)
    .endif
    .if \nin >= 2
    fstpt 28(%esp)
    .endif
    .if \nin >= 3
    fstpt 40(%esp)
    .endif
    .if \nin >= 4
    fstpt 52(%esp)
    .endif
    lea 16(%esp), %eax
    mov %eax, 0(%esp)
    lea 64(%esp), %eax
    mov %eax, 4(%esp)
    KX_X87_CALL \core
    .if \nout >= 4
    fldt 100(%esp)
    .endif
    .if \nout >= 3
    fldt 88(%esp)
    .endif
    .if \nout >= 2
    fldt 76(%esp)
    .endif
    fldt 64(%esp)
    KX_X87_END \name
  .endm

  KX_X87_ENTRY Sinh, kxX87Sinh, 1, 1
  KX_X87_ENTRY Cosh, kxX87Cosh, 1, 1
  KX_X87_ENTRY Tanh, kxX87Tanh, 1, 1
  KX_X87_ENTRY Asinh, kxX87Asinh, 1, 1
  KX_X87_ENTRY Acosh, kxX87Acosh, 1, 1
  KX_X87_ENTRY Atanh, kxX87Atanh, 1, 1
  KX_X87_ENTRY Lognp1, kxX87Lognp1, 1, 1
  KX_X87_ENTRY F2X, kxX87F2X, 1, 1
  KX_X87_ENTRY PowerX, kxX87PowerX, 2, 1
  KX_X87_ENTRY ComplexRToP, kxX87ComplexRToP, 2, 2
  KX_X87_ENTRY ComplexPToR, kxX87ComplexPToR, 2, 2
  KX_X87_ENTRY ComplexDivide, kxX87ComplexDivide, 4, 2
  KX_X87_ENTRY ComplexRecip, kxX87ComplexRecip, 2, 2
  KX_X87_ENTRY ComplexSin, kxX87ComplexSin, 2, 2
  KX_X87_ENTRY ComplexCos, kxX87ComplexCos, 2, 2
  KX_X87_ENTRY ComplexTan, kxX87ComplexTan, 2, 2
  KX_X87_ENTRY ComplexCot, kxX87ComplexCot, 2, 2
  KX_X87_ENTRY ComplexSinh, kxX87ComplexSinh, 2, 2
  KX_X87_ENTRY ComplexCosh, kxX87ComplexCosh, 2, 2
  KX_X87_ENTRY ComplexTanh, kxX87ComplexTanh, 2, 2
  KX_X87_ENTRY ComplexSincos, kxX87ComplexSincos, 2, 4
  KX_X87_ENTRY ComplexSinc, kxX87ComplexSinc, 2, 2
  KX_X87_ENTRY ComplexGetman, kxX87ComplexGetman, 2, 4
  KX_X87_ENTRY ComplexAsin, kxX87ComplexAsin, 2, 2
  KX_X87_ENTRY ComplexAcos, kxX87ComplexAcos, 2, 2
  KX_X87_ENTRY ComplexAsinh, kxX87ComplexAsinh, 2, 2
  KX_X87_ENTRY ComplexAcosh, kxX87ComplexAcosh, 2, 2
  KX_X87_ENTRY ComplexAtan, kxX87ComplexAtan, 2, 2
  KX_X87_ENTRY ComplexAtanh, kxX87ComplexAtanh, 2, 2

  # LoadNumAsExtended(type, address): pushes one value, or two for a
  # complex type (imaginary part first, real part on top).
  KX_X87_BEGIN LoadNumAsExtended
    mov 8(%ebp), %eax
    mov %eax, 0(%esp)
    mov 12(%ebp), %eax
    mov %eax, 4(%esp)
    lea 64(%esp), %eax
    mov %eax, 8(%esp)
    KX_X87_CALL kxX87Load
    cmpl $2, 220(%esp)
    jne 1f
    fldt 76(%esp)
  1:
    fldt 64(%esp)
    KX_X87_END LoadNumAsExtended

  # StoreExtendedAsNum(type, address): pops one value, or two for a complex
  # type (12 to 14); answers in eax.
  KX_X87_BEGIN StoreExtendedAsNum
    fstpt 16(%esp)
    fldz
    mov 8(%ebp), %eax
    cmp $12, %eax
    jl 1f
    cmp $14, %eax
    jg 1f
    fstp %st(0)
  1:
    fstpt 28(%esp)
    mov %eax, 0(%esp)
    mov 12(%ebp), %eax
    mov %eax, 4(%esp)
    lea 16(%esp), %eax
    mov %eax, 8(%esp)
    KX_X87_CALL kxX87Store
    mov 220(%esp), %eax
    KX_X87_END StoreExtendedAsNum

  # ExtendedToDecimal(count, record): pops the value.
  KX_X87_BEGIN ExtendedToDecimal
    fstpt 16(%esp)
    mov 8(%ebp), %eax
    mov %eax, 0(%esp)
    mov 12(%ebp), %eax
    mov %eax, 4(%esp)
    lea 16(%esp), %eax
    mov %eax, 8(%esp)
    KX_X87_CALL kxX87ToDecimal
    KX_X87_END ExtendedToDecimal

  # DecimalToExtended(record): pushes the value and answers 1.
  KX_X87_BEGIN DecimalToExtended
    mov 8(%ebp), %eax
    mov %eax, 0(%esp)
    lea 64(%esp), %eax
    mov %eax, 4(%esp)
    KX_X87_CALL kxX87FromDecimal
    fldt 64(%esp)
    mov 220(%esp), %eax
    KX_X87_END DecimalToExtended
  .popsection
)");

// The cores: plain C functions that the entries call with their operands and
// results in memory. Hidden, so that the entries reach them directly even
// when the engine is linked into a shared object.
#define KX_CORE extern "C" __attribute__((visibility("hidden"), used))

namespace {

using kx::ExtComplex;

ExtComplex Pair(const floatExt *in) { return {in[0], in[1]}; }
void Put(floatExt *out, ExtComplex z) {
  out[0] = z.re;
  out[1] = z.im;
}

}  // namespace

#define KX_REAL_CORE(name) \
  KX_CORE void kxX87##name(const floatExt *in, floatExt *out) { out[0] = kx::name(in[0]); }
#define KX_COMPLEX_CORE(name) \
  KX_CORE void kxX87##name(const floatExt *in, floatExt *out) { Put(out, kx::name(Pair(in))); }

KX_REAL_CORE(Sinh)
KX_REAL_CORE(Cosh)
KX_REAL_CORE(Tanh)
KX_REAL_CORE(Asinh)
KX_REAL_CORE(Acosh)
KX_REAL_CORE(Atanh)
KX_REAL_CORE(Lognp1)
KX_REAL_CORE(F2X)
KX_COMPLEX_CORE(ComplexRToP)
KX_COMPLEX_CORE(ComplexPToR)
KX_COMPLEX_CORE(ComplexRecip)
KX_COMPLEX_CORE(ComplexSin)
KX_COMPLEX_CORE(ComplexCos)
KX_COMPLEX_CORE(ComplexTan)
KX_COMPLEX_CORE(ComplexCot)
KX_COMPLEX_CORE(ComplexSinh)
KX_COMPLEX_CORE(ComplexCosh)
KX_COMPLEX_CORE(ComplexTanh)
KX_COMPLEX_CORE(ComplexSinc)
KX_COMPLEX_CORE(ComplexAsin)
KX_COMPLEX_CORE(ComplexAcos)
KX_COMPLEX_CORE(ComplexAsinh)
KX_COMPLEX_CORE(ComplexAcosh)
KX_COMPLEX_CORE(ComplexAtan)
KX_COMPLEX_CORE(ComplexAtanh)

KX_CORE void kxX87PowerX(const floatExt *in, floatExt *out) { out[0] = kx::PowerX(in[0], in[1]); }

// z is the top pair (in[0], in[1]), w the pair beneath it.
KX_CORE void kxX87ComplexDivide(const floatExt *in, floatExt *out) {
  Put(out, kx::ComplexDivide({in[2], in[3]}, {in[0], in[1]}));
}

KX_CORE void kxX87ComplexSincos(const floatExt *in, floatExt *out) {
  ExtComplex s, c;
  kx::ComplexSincos(Pair(in), &s, &c);
  Put(out, c);
  Put(out + 2, s);
}

KX_CORE void kxX87ComplexGetman(const floatExt *in, floatExt *out) {
  const kx::ExtManExp r = kx::ComplexGetman(Pair(in));
  out[0] = r.expX;
  out[1] = r.expY;
  out[2] = r.manX;
  out[3] = r.manY;
}

KX_CORE int32 kxX87Load(NumType type, const void *address, floatExt *out) {
  Put(out, kx::LoadNumAsExtended(type, address));
  return type >= kNumCF32 && type <= kNumCExt ? 2 : 1;
}

KX_CORE int32 kxX87Store(NumType type, void *address, const floatExt *in) {
  return kx::StoreExtendedAsNum(type, address, Pair(in));
}

KX_CORE void kxX87ToDecimal(int32 count, DecimalRecord *record, const floatExt *in) {
  kx::ExtendedToDecimal(in[0], count, record);
}

KX_CORE int32 kxX87FromDecimal(const DecimalRecord *record, floatExt *out) {
  out[0] = kx::DecimalToExtended(record);
  return 1;
}
