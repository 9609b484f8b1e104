// The IA-32 encoders and the control-flow operations of the back end: one
// golden row per encoder form (the bytes from the instruction tables, the
// text objdump reads in them), the refused combinations, and generated
// procedures run in the test process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codegentest.h"
#include "failurelog.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"

namespace {

using cgtest::Bytes;
using cgtest::Emit;

// Holds a table of rows, each pairing a lambda that emits code with the exact bytes and the
// objdump text expected of it, and one test that walks the table. For each row the test hands the
// lambda to Emit, which opens a generation without a VI, runs it, patches the labels and returns
// the bytes; these are compared first, then their disassembly. The generator's state is global, so
// a lambda may emit only while Emit has a generation open. The memory zones must exist before
// that, which is why this environment is registered during static initialisation, ahead of
// googletest's run.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::Env);

// Type codes as the encoders take them in their type argument; they pick the operand width and,
// where it matters, signedness or an x87 format. The two-byte integers put the 0x66 prefix before
// an integer instruction, while a byte usually has an opcode of its own. The bare 3, 10 and 1 in
// the ExtCallArg rows are I32, F64 and I8 from this list.
constexpr int32 I8 = 1, I16 = 2, I32 = 3, I64 = 4, U8 = 5, U16 = 6, U32 = 7, F32 = 9, F64 = 10, FX = 11;
// An operand is passed as a pair, the Opnd and then an int32, so a register is followed by 0. The
// source pair comes before the destination pair: GenSub(I32, memory, 16, EDX, 0) is sub
// edx,[memory+16]. ESP has no constant here because the rows use it as a base, through M(kESP) or
// kModeInd | kESP.
constexpr Opnd EAX = OpReg(kEAX), ECX = OpReg(kECX), EDX = OpReg(kEDX), EBX = OpReg(kEBX), ESI = OpReg(kESI),
               EDI = OpReg(kEDI), EBP = OpReg(kEBP);
// The immediate's value travels in the int32 that follows, the place where a memory operand has
// its displacement. EncFMem differs: its floating-point immediate is read through the pointer
// passed last, and that int32 is 0.
constexpr Opnd IMM = kOpImm;
// Memory at a base register plus the displacement passed next. Two bases have encodings of their
// own: ESP needs a SIB byte (0x24 in the AND row), and EBP with displacement 0 still carries a
// zero disp8, because the ModRM form without one means an absolute address.
Opnd M(int32 base) { return OpMem(base); }

// One expectation. The bytes are compared in full, so a longer encoding of the same instruction
// fails the row even though objdump would read it the same way.
struct Row {
  const char *name;
  // Runs when the test reaches the row, not while the table is built. It must define each label it
  // refers to before it returns, since Emit closes the labels straight afterwards.
  std::function<void()> emit;
  Bytes bytes;
  // One string per instruction, in order. Jump and call targets are counted from the start of the
  // piece that is disassembled: 74 01 at offset 0 reads as je 0x3, two bytes of instruction plus
  // one of displacement.
  std::vector<std::string> text;
  // dataAt is the offset of the first data byte, and -1 means that the row is instructions
  // throughout. Data has to be cut out because a disassembler would decode it as instructions and
  // lose its place in those that follow. The float immediate's 5, 8 leaves out bytes 5 to 12 and
  // resumes at 13.
  int dataAt = -1, dataLen = 0;  // bytes that are data, not instructions
};

// Label L placed after `before`, for the forms that refer to a label.
void WithLabelAfter(const std::function<void(int32)> &jump, int nops = 0) {
  // The label is still undefined when the jump is encoded, so each use of it is a forward
  // reference whose distance gets filled in later.
  const int32 l = GenNewLabel();
  jump(l);
  // The NOPs set the distance: one of them gives the Jcc rows a displacement of 1, none leaves the
  // label directly behind the last instruction emitted.
  for (int i = 0; i < nops; ++i) EncByte(kNop);
  // The label is at the end of the code, which gives the numbers in the GenLabelAddress rows.
  // There the call pushes 5, the pop into ECX takes one byte and the add six, so the label is at
  // 12 and the constant added is 12 - 5 = 7. EAX has an add one byte shorter, hence 6.
  GenDefineLabel(l);
}

// At namespace scope so that a lambda without captures can take its address. 1.5 is
// 0x3FF8000000000000, which little-endian order stores as six zero bytes, then F8 3F, as the row
// for the float immediate expects.
const double kOneAndHalf = 1.5;

// Builds the table afresh on each call. The displacements are chosen to reach both sizes: 8 fits a
// signed byte and gives ModRM 0x45 with one byte after it, 528 does not and gives 0x85 with the
// four bytes 10 02 00 00.
std::vector<Row> Rows() {
  // The first three rows show how an immediate picks its form. 5 fits a sign-extended byte, so ECX
  // takes 0x83 with one byte; 1000 does not and takes 0x81 with E8 03 00 00; EAX has the opcode
  // 0x05, which carries four bytes even for 5.
  return {
      // ALU forms
      {"ADD EAX,imm: the accumulator form", [] { GenAdd(I32, IMM, 5, EAX, 0); }, {0x05, 5, 0, 0, 0}, {"add eax,0x5"}},
      {"ADD ECX,imm8: 0x83", [] { GenAdd(I32, IMM, 5, ECX, 0); }, {0x83, 0xC1, 5}, {"add ecx,0x5"}},
      {"ADD ECX,imm32: 0x81", [] { GenAdd(I32, IMM, 1000, ECX, 0); }, {0x81, 0xC1, 0xE8, 3, 0, 0}, {"add ecx,0x3e8"}},
      {"ADD AL,imm", [] { GenAdd(I8, IMM, 5, EAX, 0); }, {0x04, 5}, {"add al,0x5"}},
      {"ADD byte [EBP+528],imm: 0x80 even when it fits", [] { GenAdd(U8, IMM, 5, kOpDS, 528); },
       {0x80, 0x85, 0x10, 0x02, 0, 0, 5}, {"add BYTE PTR [ebp+0x210],0x5"}},
      {"AND word [ESP+4],imm16", [] { GenAnd(I16, IMM, 0xFF, M(kESP), 4); }, {0x66, 0x81, 0x64, 0x24, 4, 0xFF, 0},
       {"and WORD PTR [esp+0x4],0xff"}},
      {"ADD [EBP+8],ECX: register source", [] { GenAdd(I32, ECX, 0, kOpDS, 8); }, {0x01, 0x4D, 0x08},
       {"add DWORD PTR [ebp+0x8],ecx"}},
      {"SUB EDX,[EBX+ESI*4+16]: memory source", [] { GenSub(I32, OpBaseIndex(kEBX, kESI, 2), 16, EDX, 0); },
       {0x2B, 0x54, 0xB3, 0x10}, {"sub edx,DWORD PTR [ebx+esi*4+0x10]"}},
      {"XOR EAX,[abs]", [] { GenXor(I32, kOpAbsolute, 0x1000, EAX, 0); }, {0x33, 0x05, 0, 0x10, 0, 0},
       {"xor eax,DWORD PTR ds:0x1000"}},
      {"OR EAX,FS:[EAX]: segment override", [] { GenOr(I32, OpSeg(kModeInd | kEAX, 3), 0, EAX, 0); }, {0x64, 0x0B, 0x00},
       {"or eax,DWORD PTR fs:[eax]"}},
      {"CMP EAX,[ESI*8+256]: indexed", [] { EncCmp(I32, OpIndexed(kESI, 3), 256, EAX, 0); },
       {0x3B, 0x04, 0xF5, 0, 1, 0, 0}, {"cmp eax,DWORD PTR [esi*8+0x100]"}},
      {"CMP [EBP+0],ECX: EBP with a zero disp8", [] { EncCmp(I32, ECX, 0, M(kEBP), 0); }, {0x39, 0x4D, 0x00},
       {"cmp DWORD PTR [ebp+0x0],ecx"}},
      {"CMP [EAX+EBP*2],EDX: base-index without disp", [] { EncCmp(I32, EDX, 0, OpBaseIndex(kEAX, kEBP, 1), 0); },
       {0x39, 0x14, 0x68}, {"cmp DWORD PTR [eax+ebp*2],edx"}},
      {"CMP [ECX+EDI*1+4096],EAX: base-index disp32", [] { EncCmp(I32, EAX, 0, OpBaseIndex(kECX, kEDI, 0), 4096); },
       {0x39, 0x84, 0x39, 0, 0x10, 0, 0}, {"cmp DWORD PTR [ecx+edi*1+0x1000],eax"}},
      {"CMP ESI as a byte: done as 32-bit", [] { EncCmp(U8, IMM, 7, ESI, 0); }, {0x83, 0xFE, 7}, {"cmp esi,0x7"}},
      // shifts
      {"SHL EAX,1", [] { GenShl(I32, IMM, 1, EAX, 0); }, {0xD1, 0xE0}, {"shl eax,1"}},
      {"SHR AL,3: byte form", [] { GenShr(U8, IMM, 3, EAX, 0); }, {0xC0, 0xE8, 3}, {"shr al,0x3"}},
      {"SAR ECX,CL", [] { GenSar(I32, ECX, 0, ECX, 0); }, {0xD3, 0xF9}, {"sar ecx,cl"}},
      {"SAR word [EBP+8],CL", [] { GenSar(I16, ECX, 0, kOpDS, 8); }, {0x66, 0xD3, 0x7D, 8},
       {"sar WORD PTR [ebp+0x8],cl"}},
      {"ROL EDX by [EBP+8]: ECX kept around", [] { GenRol(I32, kOpDS, 8, EDX, 0); },
       {0x51, 0x8B, 0x4D, 0x08, 0xD3, 0xC2, 0x59}, {"push ecx", "mov ecx,DWORD PTR [ebp+0x8]", "rol edx,cl", "pop ecx"}},
      {"ROR [ESP] by EBX: ESP operands seen past the push", [] { GenRor(I32, EBX, 0, kModeInd | kESP, 0); },
       {0x51, 0x89, 0xD9, 0xD3, 0x4C, 0x24, 0x04, 0x59},
       {"push ecx", "mov ecx,ebx", "ror DWORD PTR [esp+0x4],cl", "pop ecx"}},
      {"SHL ECX by EDX: exchanged", [] { GenShl(I32, EDX, 0, ECX, 0); }, {0x87, 0xCA, 0xD3, 0xE2, 0x87, 0xCA},
       {"xchg edx,ecx", "shl edx,cl", "xchg edx,ecx"}},
      // moves
      {"MOV EAX,[ESP]", [] { EncMov(I32, kModeInd | kESP, 0, EAX, 0); }, {0x8B, 0x04, 0x24}, {"mov eax,DWORD PTR [esp]"}},
      {"MOV EAX,[EBP]", [] { EncMov(I32, kModeInd | kEBP, 0, EAX, 0); }, {0x8B, 0x45, 0x00},
       {"mov eax,DWORD PTR [ebp+0x0]"}},
      {"MOV CX,imm16", [] { EncMov(I16, IMM, 0x1234, ECX, 0); }, {0x66, 0xB9, 0x34, 0x12}, {"mov cx,0x1234"}},
      {"MOV BL,imm", [] { EncMov(U8, IMM, 7, EBX, 0); }, {0xB3, 7}, {"mov bl,0x7"}},
      {"MOV [abs],EAX", [] { EncMov(I32, EAX, 0, kOpAbsolute, 0x2000); }, {0xA3, 0, 0x20, 0, 0},
       {"mov ds:0x2000,eax"}},
      {"MOV EAX,[abs]", [] { EncMov(I32, kOpAbsolute, 0x2000, EAX, 0); }, {0xA1, 0, 0x20, 0, 0},
       {"mov eax,ds:0x2000"}},
      {"MOV dword [EBP+528],imm", [] { EncMov(I32, IMM, 7, kOpDS, 528); }, {0xC7, 0x85, 0x10, 2, 0, 0, 7, 0, 0, 0},
       {"mov DWORD PTR [ebp+0x210],0x7"}},
      {"MOV [ESI],DL", [] { EncMov(I8, EDX, 0, kModeInd | kESI, 0); }, {0x88, 0x16}, {"mov BYTE PTR [esi],dl"}},
      {"MOV EDI,[EBP+8]", [] { EncMov(I32, kOpDS, 8, EDI, 0); }, {0x8B, 0x7D, 8}, {"mov edi,DWORD PTR [ebp+0x8]"}},
      {"MOV AX,DS", [] { EncMov(I16, kModeSegReg | 3, 0, EAX, 0); }, {0x8C, 0xD8}, {"mov eax,ds"}},
      {"MOV ES,AX", [] { EncMov(I16, EAX, 0, kModeSegReg | 0, 0); }, {0x8E, 0xC0}, {"mov es,eax"}},
      {"MOV EAX,CR0", [] { EncMov(I32, kModeCtlReg | 0, 0, EAX, 0); }, {0x0F, 0x20, 0xC0}, {"mov eax,cr0"}},
      {"MOV CR3,EBX", [] { EncMov(I32, EBX, 0, kModeCtlReg | 3, 0); }, {0x0F, 0x22, 0xDB}, {"mov cr3,ebx"}},
      // push and pop
      {"PUSH EBX", [] { EncPush(I32, EBX, 0); }, {0x53}, {"push ebx"}},
      {"PUSH imm8 of a byte type", [] { EncPush(U8, IMM, 5); }, {0x6A, 5}, {"push 0x5"}},
      {"PUSH imm32", [] { EncPush(I32, IMM, 1000); }, {0x68, 0xE8, 3, 0, 0}, {"push 0x3e8"}},
      {"PUSH [EBP+8]", [] { EncPush(I32, kOpDS, 8); }, {0xFF, 0x75, 8}, {"push DWORD PTR [ebp+0x8]"}},
      {"PUSH ES and FS", [] { EncPush(I16, kModeSegReg | 0, 0), EncPush(I16, kModeSegReg | 4, 0); }, {0x06, 0x0F, 0xA0},
       {"push es", "push fs"}},
      {"PUSH ptr ind", [] { EncPush(I32, kOpPtrInd, 528); },
       {0x6A, 0, 0x50, 0x8B, 0x85, 0x10, 2, 0, 0, 0x8B, 0x00, 0x89, 0x44, 0x24, 4, 0x58},
       {"push 0x0", "push eax", "mov eax,DWORD PTR [ebp+0x210]", "mov eax,DWORD PTR [eax]",
        "mov DWORD PTR [esp+0x4],eax", "pop eax"}},
      {"POP ECX", [] { EncPop(I32, ECX, 0); }, {0x59}, {"pop ecx"}},
      {"POP of a byte type: the four bytes of its push", [] { EncPop(I8, EAX, 0); }, {0x58}, {"pop eax"}},
      {"POP [EBP+8]", [] { EncPop(I32, kOpDS, 8); }, {0x8F, 0x45, 8}, {"pop DWORD PTR [ebp+0x8]"}},
      {"POP DS and GS", [] { EncPop(I16, kModeSegReg | 3, 0), EncPop(I16, kModeSegReg | 5, 0); }, {0x1F, 0x0F, 0xA9},
       {"pop ds", "pop gs"}},
      // exchange, unary, test
      {"XCHG EAX,ECX: short form", [] { EncXchg(I32, EAX, 0, ECX, 0); }, {0x91}, {"xchg ecx,eax"}},
      {"XCHG AL,CL: no short form for AL", [] { EncXchg(I8, EAX, 0, ECX, 0); }, {0x86, 0xC1}, {"xchg cl,al"}},
      {"XCHG [ESP],EAX", [] { EncXchg(I32, kModeInd | kESP, 0, EAX, 0); }, {0x87, 0x04, 0x24},
       {"xchg DWORD PTR [esp],eax"}},
      {"NOT EAX", [] { GenNot(I32, EAX, 0); }, {0xF7, 0xD0}, {"not eax"}},
      {"NEG ECX", [] { GenNeg(I32, ECX, 0); }, {0xF7, 0xD9}, {"neg ecx"}},
      {"MUL BL", [] { EncUnary(kMul, U8, EBX, 0); }, {0xF6, 0xE3}, {"mul bl"}},
      {"IDIV [EBP+8]", [] { EncUnary(kIdiv, I32, kOpDS, 8); }, {0xF7, 0x7D, 8}, {"idiv DWORD PTR [ebp+0x8]"}},
      {"DIV ECX", [] { EncUnary(kDiv, U32, ECX, 0); }, {0xF7, 0xF1}, {"div ecx"}},
      {"TEST EAX,imm", [] { EncTest(I32, IMM, 0x100, EAX, 0); }, {0xA9, 0, 1, 0, 0}, {"test eax,0x100"}},
      {"TEST byte [EBP+8],imm", [] { EncTest(U8, IMM, 1, kOpDS, 8); }, {0xF6, 0x45, 8, 1},
       {"test BYTE PTR [ebp+0x8],0x1"}},
      {"TEST ECX,EDX", [] { EncTest(I32, EDX, 0, ECX, 0); }, {0x85, 0xD1}, {"test ecx,edx"}},
      {"MOVSX EAX,byte [EBP+8]", [] { EncMovx(true, I8, kOpDS, 8, kEAX); }, {0x0F, 0xBE, 0x45, 8},
       {"movsx eax,BYTE PTR [ebp+0x8]"}},
      {"MOVZX ECX,word [ESI]", [] { EncMovx(false, U16, kModeInd | kESI, 0, kECX); }, {0x0F, 0xB7, 0x0E},
       {"movzx ecx,WORD PTR [esi]"}},
      {"IMUL [EBP+8]: one operand", [] { EncImul(I32, kOpDS, 8, EAX, 0, kEAX); }, {0xF7, 0x6D, 8},
       {"imul DWORD PTR [ebp+0x8]"}},
      {"IMUL ECX,EDX,imm8", [] { EncImul(I32, IMM, 5, EDX, 0, kECX); }, {0x6B, 0xCA, 5}, {"imul ecx,edx,0x5"}},
      {"IMUL ECX,EDX,imm32", [] { EncImul(I32, IMM, 1000, EDX, 0, kECX); }, {0x69, 0xCA, 0xE8, 3, 0, 0},
       {"imul ecx,edx,0x3e8"}},
      {"IMUL EBX,[EBP+8]", [] { EncImul(I32, kOpDS, 8, EBX, 0, kEBX); }, {0x0F, 0xAF, 0x5D, 8},
       {"imul ebx,DWORD PTR [ebp+0x8]"}},
      {"IMUL of bytes in CL: as 16-bit", [] { EncImul(I8, EDX, 0, ECX, 0, kECX); }, {0x66, 0x0F, 0xAF, 0xCA},
       {"imul cx,dx"}},
      {"LEA ESI,[EBP+528]", [] { EncLea(kOpDS, 528, ESI); }, {0x8D, 0xB5, 0x10, 2, 0, 0},
       {"lea esi,[ebp+0x210]"}},
      {"LES EDI,[EAX]", [] { EncLea(kModeInd | kEAX, 0, EDI | 2 << 13); }, {0xC4, 0x38}, {"les edi,FWORD PTR [eax]"}},
      {"LFS ECX,[EBX+4]", [] { EncLea(M(kEBX), 4, ECX | 3 << 13); }, {0x0F, 0xB4, 0x4B, 4},
       {"lfs ecx,FWORD PTR [ebx+0x4]"}},
      {"SETE AL", [] { EncSetcc(kCcE, EAX, 0); }, {0x0F, 0x94, 0xC0}, {"sete al"}},
      {"SETL [EBP+8]", [] { EncSetcc(kCcL, kOpDS, 8); }, {0x0F, 0x9C, 0x45, 8}, {"setl BYTE PTR [ebp+0x8]"}},
      {"REP MOVSD", [] { EncString(kMovs, I32, 1); }, {0xF3, 0xA5},
       {"rep movs DWORD PTR es:[edi],DWORD PTR ds:[esi]"}},
      {"STOSB, STOSW", [] { EncString(kStos, U8, 0), EncString(kStos, I16, 0); }, {0xAA, 0x66, 0xAB},
       {"stos BYTE PTR es:[edi],al", "stos WORD PTR es:[edi],ax"}},
      {"CDQ SAHF FWAIT LEAVE", [] { EncByte(kCdq), EncByte(kSahf), EncByte(kFwait), EncByte(kLeave); },
       {0x99, 0x9E, 0x9B, 0xC9}, {"cdq", "sahf", "fwait", "leave"}},
      // control transfers
      {"Jcc short", [] { WithLabelAfter([](int32 l) { EncJcc(kCcE, 1, l); }, 1); }, {0x74, 0x01, 0x90},
       {"je 0x3", "nop"}},
      {"Jcc near", [] { WithLabelAfter([](int32 l) { EncJcc(kCcGE, 2, l); }, 1); }, {0x0F, 0x8D, 1, 0, 0, 0, 0x90},
       {"jge 0x7", "nop"}},
      {"JMP short and near", [] { WithLabelAfter([](int32 l) { EncJmpLabel(1, l), EncJmpLabel(2, l); }); },
       {0xEB, 0x05, 0xE9, 0, 0, 0, 0}, {"jmp 0x7", "jmp 0x7"}},
      {"JMP EAX: padded to five bytes", [] { EncJmpOp(EAX, 0); }, {0xFF, 0xE0, 0x90, 0x90, 0x90},
       {"jmp eax", "nop", "nop", "nop"}},
      {"JMP [EBP+84]", [] { EncJmpOp(kOpDS, 84); }, {0xFF, 0x65, 0x54, 0x90, 0x90, 0x90},
       {"jmp DWORD PTR [ebp+0x54]", "nop", "nop", "nop"}},
      {"CALL label", [] { WithLabelAfter([](int32 l) { EncCallLabel(l); }); }, {0xE8, 0, 0, 0, 0}, {"call 0x5"}},
      {"CALL through [EBP+84]: no padding", [] { EncCallOp(kOpDS, 84); }, {0xFF, 0x55, 0x54},
       {"call DWORD PTR [ebp+0x54]"}},
      {"RET and RET n", [] { EncRet(0), EncRet(8); }, {0xC3, 0x90, 0xC2, 8, 0, 0x90}, {"ret", "nop", "ret 0x8", "nop"}},
      {"ENTER", [] { EncEnter(IMM, 16, IMM, 0); }, {0xC8, 0x10, 0, 0}, {"enter 0x10,0x0"}},
      // x87
      {"FADD float32", [] { EncFMem(0, F32, kOpDS, 8); }, {0xD8, 0x45, 8}, {"fadd DWORD PTR [ebp+0x8]"}},
      {"FIMUL int16", [] { EncFMem(1, I16, kOpDS, 8); }, {0xDE, 0x4D, 8}, {"fimul WORD PTR [ebp+0x8]"}},
      {"FISUB int32", [] { EncFMem(4, I32, kOpDS, 8); }, {0xDA, 0x65, 8}, {"fisub DWORD PTR [ebp+0x8]"}},
      {"FDIV float64", [] { EncFMem(6, F64, kOpDS, 8); }, {0xDC, 0x75, 8}, {"fdiv QWORD PTR [ebp+0x8]"}},
      {"FLD: int16 int32 float32 float64", [] {
         // The same operation and operand four times, so the ModRM byte stays 0x45 and the type
         // alone decides the opcode: DF and DB load integers and read as fild, D9 and DD load
         // floats and read as fld.
         EncFMem(kFLoad, I16, kOpDS, 8), EncFMem(kFLoad, I32, kOpDS, 8), EncFMem(kFLoad, F32, kOpDS, 8),
             EncFMem(kFLoad, F64, kOpDS, 8);
       },
       {0xDF, 0x45, 8, 0xDB, 0x45, 8, 0xD9, 0x45, 8, 0xDD, 0x45, 8},
       {"fild WORD PTR [ebp+0x8]", "fild DWORD PTR [ebp+0x8]", "fld DWORD PTR [ebp+0x8]", "fld QWORD PTR [ebp+0x8]"}},
      {"FLD int64 and extended", [] { EncFMem(kFLoad, I64, kOpDS, 8), EncFMem(kFLoad, FX, kOpDS, 8); },
       {0xDF, 0x6D, 8, 0xDB, 0x6D, 8}, {"fild QWORD PTR [ebp+0x8]", "fld TBYTE PTR [ebp+0x8]"}},
      {"FST float32, FISTP int32", [] { EncFMem(kFStore, F32, kOpDS, 8), EncFMem(kFStorePop, I32, kOpDS, 8); },
       {0xD9, 0x55, 8, 0xDB, 0x5D, 8}, {"fst DWORD PTR [ebp+0x8]", "fistp DWORD PTR [ebp+0x8]"}},
      {"FISTP int64, FSTP extended", [] { EncFMem(kFStorePop, I64, kOpDS, 8), EncFMem(kFStorePop, FX, kOpDS, 8); },
       {0xDF, 0x7D, 8, 0xDB, 0x7D, 8}, {"fistp QWORD PTR [ebp+0x8]", "fstp TBYTE PTR [ebp+0x8]"}},
      {"ST(0) op ST(i)", [] { EncFReg(kFToST0, 0, 1), EncFReg(kFToST0, 4, 2); }, {0xD8, 0xC1, 0xD8, 0xE2},
       {"fadd st,st(1)", "fsub st,st(2)"}},
      {"ST(i) op ST(0): the sub and div digits swap", [] { EncFReg(kFToSTi, 0, 2), EncFReg(kFToSTi, 4, 1), EncFReg(kFToSTi, 7, 3); },
       {0xDC, 0xC2, 0xDC, 0xE9, 0xDC, 0xF3}, {"fadd st(2),st", "fsub st(1),st", "fdivr st(3),st"}},
      {"ST(i) compares never take the DC form", [] { EncFReg(kFToSTi, 2, 1), EncFReg(kFToSTi, 3, 4); },
       {0xD8, 0xD1, 0xD8, 0xDC}, {"fcom st(1)", "fcomp st(4)"}},
      {"ST(i) op ST(0) and pop", [] { EncFReg(kFToSTiPop, 1, 1), EncFReg(kFToSTiPop, 4, 1), EncFReg(kFToSTiPop, 5, 2); },
       {0xDE, 0xC9, 0xDE, 0xE1, 0xDE, 0xEA}, {"fmulp st(1),st", "fsubrp st(1),st", "fsubp st(2),st"}},
      {"compare and pop: FXCH first", [] { EncFReg(kFToSTiPop, 2, 3), EncFReg(kFToSTiPop, 3, 1); },
       {0xD9, 0xCB, 0xD8, 0xDB, 0xD9, 0xC9, 0xDE, 0xD9}, {"fxch st(3)", "fcomp st(3)", "fxch st(1)", "fcompp"}},
      {"register moves", [] {
         // Each move names a different register, so a wrong register number shows up in the bytes.
         // The number is added to the second byte: FXCH is D9 C8 + 2 = CA, FSTP is DD D8 + 4 = DC.
         EncFRegMove(kFLdSt, 1), EncFRegMove(kFXch, 2), EncFRegMove(kFSt, 3), EncFRegMove(kFStp, 4),
             EncFRegMove(kFFree, 5);
       },
       {0xD9, 0xC1, 0xD9, 0xCA, 0xDD, 0xD3, 0xDD, 0xDC, 0xDD, 0xC5},
       {"fld st(1)", "fxch st(2)", "fst st(3)", "fstp st(4)", "ffree st(5)"}},
      {"fixed instructions", [] {
         // The order here must match the byte pairs and the names below, one for one. The last
         // three, FCOMPP, FNSTSW AX and FNINIT, start with DE, DF and DB instead of D9, so the
         // first byte depends on the instruction too. The latter two are the forms without a wait,
         // hence no 9B before them.
         for (FFixed f : {kFldz, kFld1, kFldpi, kFldl2e, kFldl2t, kFldlg2, kFldln2, kFchs, kFabs, kFtst, kFxam, kF2xm1,
                          kFyl2x, kFptan, kFpatan, kFxtract, kFprem1, kFdecstp, kFincstp, kFprem, kFsqrt, kFrndint,
                          kFscale, kFsin, kFcos, kFcompp, kFnstswAx, kFninit})
           EncFFixed(f);
       },
       {0xD9, 0xEE, 0xD9, 0xE8, 0xD9, 0xEB, 0xD9, 0xEA, 0xD9, 0xE9, 0xD9, 0xEC, 0xD9, 0xED, 0xD9, 0xE0,
        0xD9, 0xE1, 0xD9, 0xE4, 0xD9, 0xE5, 0xD9, 0xF0, 0xD9, 0xF1, 0xD9, 0xF2, 0xD9, 0xF3, 0xD9, 0xF4,
        0xD9, 0xF5, 0xD9, 0xF6, 0xD9, 0xF7, 0xD9, 0xF8, 0xD9, 0xFA, 0xD9, 0xFC, 0xD9, 0xFD, 0xD9, 0xFE,
        0xD9, 0xFF, 0xDE, 0xD9, 0xDF, 0xE0, 0xDB, 0xE3},
       {"fldz", "fld1", "fldpi", "fldl2e", "fldl2t", "fldlg2", "fldln2", "fchs", "fabs", "ftst", "fxam", "f2xm1",
        "fyl2x", "fptan", "fpatan", "fxtract", "fprem1", "fdecstp", "fincstp", "fprem", "fsqrt", "frndint",
        "fscale", "fsin", "fcos", "fcompp", "fnstsw ax", "fninit"}},
      {"a float immediate after a CALL", [] { EncFMem(kFLoad, F64, IMM, 0, &kOneAndHalf); },
       {0xE8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x87, 0x04, 0x24, 0xDD, 0x00, 0x58},
       {"call 0xd", "xchg DWORD PTR [esp],eax", "fld QWORD PTR [eax]", "pop eax"}, 5, 8},
      // control flow and linkage
      {"GenLabelAddress into ECX", [] { WithLabelAfter([](int32 l) { GenLabelAddress(l, kECX); }); },
       {0xE8, 0, 0, 0, 0, 0x59, 0x81, 0xC1, 7, 0, 0, 0}, {"call 0x5", "pop ecx", "add ecx,0x7"}},
      {"GenLabelAddress into EAX", [] { WithLabelAfter([](int32 l) { GenLabelAddress(l, kEAX); }); },
       {0xE8, 0, 0, 0, 0, 0x58, 0x05, 6, 0, 0, 0}, {"call 0x5", "pop eax", "add eax,0x6"}},
      {"GenReturnTrailerAddress", [] { GenReturnTrailerAddress(); },
       {0xE8, 0, 0, 0, 0, 0x58, 0x05, 7, 0, 0, 0, 0xC3, 0x90}, {"call 0x5", "pop eax", "add eax,0x7", "ret", "nop"}},
      {"GenSaveAllEnter", [] { GenSaveAllEnter(); }, {0x55, 0x8B, 0x6C, 0x24, 0x08, 0x53, 0x51, 0x52, 0x56, 0x57},
       {"push ebp", "mov ebp,DWORD PTR [esp+0x8]", "push ebx", "push ecx", "push edx", "push esi", "push edi"}},
      {"GenRestoreAllReturn", [] { GenRestoreAllReturn(); }, {0x5F, 0x5E, 0x5A, 0x59, 0x5B, 0x5D, 0xC3, 0x90},
       {"pop edi", "pop esi", "pop edx", "pop ecx", "pop ebx", "pop ebp", "ret", "nop"}},
      {"GenProcEntry and GenProcExit with 8 bytes of temporaries", [] {
         // The entry emits ENTER before the size of the temporaries is known, so its position is
         // kept and handed to the exit.
         const int32 at = GenProcEntry();
         // Set after the entry on purpose: the 8 in the expected ENTER can then come only from the
         // exit writing the size back. The size is held as a negative number, so -8 stands for
         // eight bytes of temporaries.
         GenState().tempsSize = -8;
         // The pops mirror the entry's pushes in reverse, and LEAVE then drops the temporaries and
         // restores EBP before the return.
         GenProcExit(at);
       },
       {0xC8, 8, 0, 0, 0x53, 0x51, 0x52, 0x56, 0x57, 0x5F, 0x5E, 0x5A, 0x59, 0x5B, 0xC9, 0xC3, 0x90},
       {"enter 0x8,0x0", "push ebx", "push ecx", "push edx", "push esi", "push edi", "pop edi", "pop esi", "pop edx",
        "pop ecx", "pop ebx", "leave", "ret", "nop"}},
      {"GenJumpToDSCode", [] { GenJumpToDSCode(EAX, 0); }, {0x89, 0xC5, 0x8B, 0x55, 0x54, 0xFF, 0xE2, 0x90, 0x90, 0x90},
       {"mov ebp,eax", "mov edx,DWORD PTR [ebp+0x54]", "jmp edx", "nop", "nop", "nop"}},
      {"GenJumpToDSCode from EBP: no move", [] { GenJumpToDSCode(EBP, 0); }, {0x8B, 0x55, 0x54, 0xFF, 0xE2, 0x90, 0x90, 0x90},
       {"mov edx,DWORD PTR [ebp+0x54]", "jmp edx", "nop", "nop", "nop"}},
      {"GenFarLoadTest: flat, no GS", [] { WithLabelAfter([](int32 l) { GenFarLoadTest(0, 600, l); }); },
       {0x8B, 0x85, 0x80, 0x02, 0, 0, 0x8B, 0x78, 0x28, 0x8B, 0x07, 0x3C, 0x00, 0x75, 0x00},
       {"mov eax,DWORD PTR [ebp+0x280]", "mov edi,DWORD PTR [eax+0x28]", "mov eax,DWORD PTR [edi]", "cmp al,0x0",
        "jne 0xf"}},
      {"GenCallKXRT of Done: ECX and EDX kept, the arguments again on a 16-byte boundary, FNINIT after", [] {
         // One int32 argument, taken from EBP. EDX keeps the address of the pushed argument while
         // ESP is rounded down to 16; the 8 bytes skipped, the saved EDX and the copied argument
         // make 16 again, so the argument lies on the boundary at the call. Afterwards [ESP+4] is
         // that saved address, which brings the old stack back. The call's four bytes are the
         // letters KXRT, read as 0x5452584B; added to the next offset, 0x14, they give the target
         // 0x5452585f in the text.
         const ExtCallArg args[1] = {{3, EBP, 0, 0}};
         GenCallKXRT(773, 1, args);
       },
       {0x51, 0x52, 0x55, 0x89, 0xE2, 0x83, 0xE4, 0xF0, 0x8D, 0x64, 0x24, 0xF8, 0x52, 0xFF, 0x32, 0xE8, 'K', 'X', 'R',
        'T', 0x8B, 0x64, 0x24, 0x04, 0x8D, 0x64, 0x24, 0x04, 0x5A, 0x59, 0xDB, 0xE3},
       {"push ecx", "push edx", "push ebp", "mov edx,esp", "and esp,0xfffffff0", "lea esp,[esp-0x8]", "push edx",
        "push DWORD PTR [edx]", "call 0x5452585f", "mov esp,DWORD PTR [esp+0x4]", "lea esp,[esp+0x4]", "pop edx",
        "pop ecx", "fninit"}},
      {"GenCallDSProc through the slot", [] {
         // Unlike the call above, this one neither saves ECX and EDX nor aligns the stack nor
         // resets the x87 unit. It calls through [EBP+84], the slot that GenJumpToDSCode also
         // reads, and the caller drops the four argument bytes. LEA does so without touching the
         // flags.
         const ExtCallArg args[1] = {{3, EBP, 0, 0}};
         GenCallDSProc(0, 16, 1, args);
       },
       {0x55, 0xFF, 0x55, 0x54, 0x8D, 0x64, 0x24, 0x04},
       {"push ebp", "call DWORD PTR [ebp+0x54]", "lea esp,[esp+0x4]"}},
      {"GenPushExtArgs: float64, address, int8, string handle", [] {
         // The list is pushed from its last entry to its first, so the first ends at the lowest
         // address. Each push saves EAX in the new slot, builds the value in EAX and exchanges the
         // two, which leaves EAX as it was. The type selects the value: -8 passes the address
         // itself, 1 is sign-extended to 32 bits, 52 follows the handle once. For the float64 the
         // low half is pushed and the high half is exchanged into the slot above it.
         const ExtCallArg args[4] = {{10, kOpDS, 8, 0}, {-8, kOpDS, 8, 0}, {1, kOpDS, 8, 0}, {52, kOpDS, 8, 0}};
         // The result is the number of bytes pushed, 8 for the float64 and 4 for each of the
         // others. The check sits inside the lambda because the count is not part of what Emit
         // returns.
         EXPECT_EQ(GenPushExtArgs(3, 4, args), 20);
       },
       {0x50, 0x8B, 0x45, 0x08, 0x8B, 0x00, 0x87, 0x04, 0x24,            // 52, pushed first
        0x50, 0x0F, 0xBE, 0x45, 0x08, 0x87, 0x04, 0x24,                  // 1
        0x50, 0x8D, 0x45, 0x08, 0x87, 0x04, 0x24,                        // -8
        0x50, 0x8D, 0x45, 0x08, 0xFF, 0x30, 0x8B, 0x40, 0x04, 0x87, 0x44, 0x24, 0x04},  // 10
       {"push eax", "mov eax,DWORD PTR [ebp+0x8]", "mov eax,DWORD PTR [eax]", "xchg DWORD PTR [esp],eax",
        "push eax", "movsx eax,BYTE PTR [ebp+0x8]", "xchg DWORD PTR [esp],eax",
        "push eax", "lea eax,[ebp+0x8]", "xchg DWORD PTR [esp],eax",
        "push eax", "lea eax,[ebp+0x8]", "push DWORD PTR [eax]", "mov eax,DWORD PTR [eax+0x4]",
        "xchg DWORD PTR [esp+0x4],eax"}},
      {"GenExtCallReturn of an int32", [] { GenExtCallReturn(600, I32, kOpDS, 8, 1, 8); },
       {0x8B, 0xBD, 0x58, 0x02, 0, 0, 0xFF, 0xD7, 0x89, 0x45, 0x08, 0x8D, 0x64, 0x24, 0x08, 0x50, 0x50, 0xDF,
        0xE0, 0x66, 0xA9, 0x00, 0x38, 0x75, 0x0B, 0xD9, 0x3C, 0x24, 0x66, 0x81, 0x3C, 0x24, 0x7F, 0x03, 0x74, 0x02,
        0xDB, 0xE3, 0x58, 0x58},
       {"mov edi,DWORD PTR [ebp+0x258]", "call edi", "mov DWORD PTR [ebp+0x8],eax", "lea esp,[esp+0x8]", "push eax",
        "push eax", "fnstsw ax", "test ax,0x3800", "jne 0x24", "fnstcw WORD PTR [esp]", "cmp WORD PTR [esp],0x37f",
        "je 0x26", "fninit", "pop eax", "pop eax"}},
      {"GenCallKXSBEntry", [] { GenCallKXSBEntry(600, 700, 0, 12, 4); },
       {0x8B, 0xBD, 0x58, 0x02, 0, 0, 0x8B, 0x47, 0x0C, 0x3D, 4, 0, 0, 0, 0x0F, 0x8D, 0x17, 0, 0, 0,
        0x8D, 0x85, 0xBC, 0x02, 0, 0, 0x89, 0x07, 0xC7, 0x47, 0x04, 0x0C, 0, 0, 0, 0x8B, 0x7F, 0x10,
        0xE9, 6, 0, 0, 0, 0x8B, 0x7F, 0x10, 0x8B, 0x7F, 0x0C, 0xFF, 0xD7, 0x8D, 0x64, 0x24, 0x04, 0x5A, 0x59,
        0xDB, 0xE3},
       {"mov edi,DWORD PTR [ebp+0x258]", "mov eax,DWORD PTR [edi+0xc]", "cmp eax,0x4", "jge 0x2b",
        "lea eax,[ebp+0x2bc]", "mov DWORD PTR [edi],eax", "mov DWORD PTR [edi+0x4],0xc",
        "mov edi,DWORD PTR [edi+0x10]", "jmp 0x31", "mov edi,DWORD PTR [edi+0x10]", "mov edi,DWORD PTR [edi+0xc]",
        "call edi", "lea esp,[esp+0x4]", "pop edx", "pop ecx", "fninit"}},
      {"GenBreakpoint: no INT3", [] { GenBreakpoint("stop here"); }, {0x90}, {"nop"}},
      {"GenCaseJumpTable(3)", [] {
         // The table starts at 36, after the code: the call pushes 20 and the add makes it 20 +
         // 16. Each entry is the distance from its own place to its label, so with all labels at
         // 48 the entries are 12, 8 and 4. The generated code adds the index times four, then the
         // entry found there, and jumps by returning to the sum. The comparison is unsigned, so a
         // negative index leaves through the JAE as well.
         const int32 first = GenCaseJumpTable(3);
         // The loop includes i = 3: the labels are consecutive, three for the table entries and
         // one more for the JAE. All are defined at one place, directly behind the table.
         for (int32 i = 0; i <= 3; ++i) GenDefineLabel(first + i);
       },
       {0x3D, 3, 0, 0, 0, 0x0F, 0x83, 0x25, 0, 0, 0, 0xC1, 0xE0, 0x02, 0x50, 0xE8, 0, 0, 0, 0, 0x58, 0x05, 0x10, 0, 0,
        0, 0x03, 0x04, 0x24, 0x03, 0x00, 0x89, 0x04, 0x24, 0xC3, 0x90, 0x0C, 0, 0, 0, 0x08, 0, 0, 0, 0x04, 0, 0, 0},
       {"cmp eax,0x3", "jae 0x30", "shl eax,0x2", "push eax", "call 0x14", "pop eax", "add eax,0x10",
        "add eax,DWORD PTR [esp]", "add eax,DWORD PTR [eax]", "mov DWORD PTR [esp],eax", "ret", "nop"}, 36, 12},
  };
}


TEST(Encoding, EveryRowHasTheTableBytesAndObjdumpReadsThemAsMeant) {
  // Asked once for the whole table. Without objdump the test can still pass, on the bytes alone.
  const bool objdump = cgtest::HaveObjdump();
  if (!objdump) std::printf("objdump is missing: the rows' texts are not checked, only their bytes\n");
  for (const Row &row : Rows()) {
    // Puts the row's name on each failure in this pass, including one from an expectation inside
    // the row's lambda.
    SCOPED_TRACE(row.name);
    // Failures raised by the generator accumulate in a log, so it is emptied first; otherwise an
    // assertion from one row would be counted against the next.
    kx::ClearRaisedFailures();
    // The bytes come back after the labels were closed, with jump distances already filled in.
    const cgtest::Emitted e = Emit(row.emit);
    EXPECT_EQ(e.errors, 0u);
    // Compared as hex text so that a mismatch prints in the same notation as an instruction
    // listing.
    EXPECT_EQ(cgtest::Hex(e.bytes), cgtest::Hex(row.bytes));
    // An assertion in the generator is logged and does not end the test, so code with the right
    // bytes could still have raised one. This is where that would be noticed.
    EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
    if (!objdump) continue;
    std::vector<std::string> text;
    if (row.dataAt < 0) {
      text = cgtest::Disassemble(e.bytes);
    } else {
      // The instructions before the data are read separately, which ends the listing exactly where
      // the data begins.
      text = cgtest::Disassemble(Bytes(e.bytes.begin(), e.bytes.begin() + row.dataAt));
      // Data may end the code, and then there is nothing left to read: the jump table has 36 + 12
      // = 48 bytes in all. The float immediate goes on, with 5 + 8 = 13 of 19 bytes passed.
      if (size_t(row.dataAt + row.dataLen) < e.bytes.size()) {
        // This piece is numbered from 0 again, so a relative jump behind the data would read with
        // a target counted from the end of the data, not from the start of the row.
        auto rest = cgtest::Disassemble(Bytes(e.bytes.begin() + row.dataAt + row.dataLen, e.bytes.end()));
        text.insert(text.end(), rest.begin(), rest.end());
      }
    }
    // Comparing the whole lists also catches an instruction too many or too few, not just one that
    // reads differently.
    EXPECT_EQ(text, row.text);
    // objdump prints (bad) for bytes it cannot decode. Checking for it separately also rejects a
    // row whose expected text was itself copied from such a listing.
    for (const std::string &t : text) EXPECT_EQ(t.find("(bad)"), std::string::npos) << t;
  }
}

}  // namespace
