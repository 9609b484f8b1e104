// A small IA-32 assembler for tests: it writes code segments laid out as the
// code generator lays them out (header, procedures, relocation list) with
// the instructions hand-made VI code needs: data-space words, loops that
// yield when the slice counter runs out, calls of run-time routines by
// index through relocated fields, and procedures that fill a data space's
// procedure slots.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kxtest {

class Ia32Asm {
 public:
  enum Reg : uint8_t { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };
  struct Label {
    int id;
  };

  Ia32Asm() { code_.assign(32, 0); }

  Label NewLabel() {
    labels_.push_back(-1);
    return Label{int(labels_.size() - 1)};
  }
  void Bind(Label l) { labels_[size_t(l.id)] = Here(); }
  int32_t Here() const { return int32_t(code_.size()); }
  int32_t OffsetOf(Label l) const { return labels_[size_t(l.id)]; }

  // ---- Data-space words, addressed from EBP ----
  void AddDsImm(int32_t disp, int32_t imm) { Op({0x81, 0x85}); D32(disp); D32(imm); }
  void SubDsImm(int32_t disp, int32_t imm) { Op({0x81, 0xAD}); D32(disp); D32(imm); }
  void CmpDsImm(int32_t disp, int32_t imm) { Op({0x81, 0xBD}); D32(disp); D32(imm); }
  void CmpDsWordImm8(int32_t disp, int8_t imm) { Op({0x66, 0x83, 0xBD}); D32(disp); B(uint8_t(imm)); }
  void MovDsImm(int32_t disp, int32_t imm) { Op({0xC7, 0x85}); D32(disp); D32(imm); }
  void MovDsWordImm(int32_t disp, int16_t imm) { Op({0x66, 0xC7, 0x85}); D32(disp); D16(imm); }
  void MovDsFromReg(int32_t disp, Reg r) { Op({0x89, uint8_t(0x85 | (r << 3))}); D32(disp); }
  // reg = EBP + disp (an address inside the data space)
  void LeaRegDs(Reg r, int32_t disp) { Op({0x8D, uint8_t(0x85 | (r << 3))}); D32(disp); }
  void MovRegFromDs(Reg r, int32_t disp) { Op({0x8B, uint8_t(0x85 | (r << 3))}); D32(disp); }
  // reg = [base + disp8]
  void MovRegMem8(Reg r, Reg base, int8_t disp) { Op({0x8B, uint8_t(0x40 | (r << 3) | base)}); B(uint8_t(disp)); }
  // cmp dword [reg], imm8
  void CmpMemImm8(Reg base, int8_t imm) { Op({0x83, uint8_t(0x38 | base)}); B(uint8_t(imm)); }
  // [base + disp8] = reg (base is not ESP)
  void MovMem8FromReg(Reg base, int8_t disp, Reg r) { Op({0x89, uint8_t(0x40 | (r << 3) | base)}); B(uint8_t(disp)); }
  // reg = base + disp8
  void LeaRegMem8(Reg r, Reg base, int8_t disp) { Op({0x8D, uint8_t(0x40 | (r << 3) | base)}); B(uint8_t(disp)); }
  void MovRegReg(Reg dst, Reg src) { Op({0x89, uint8_t(0xC0 | (src << 3) | dst)}); }
  // push dword [EBP + disp]
  void PushDs(int32_t disp) { Op({0xFF, 0xB5}); D32(disp); }
  void TestEaxEax() { Op({0x85, 0xC0}); }
  void CmpEaxImm8(int8_t imm) { Op({0x83, 0xF8}); B(uint8_t(imm)); }

  // ---- Flow ----
  void Jmp(Label l) { Op({0xE9}); Rel(l); }
  void Je(Label l) { Op({0x0F, 0x84}); Rel(l); }
  void Jne(Label l) { Op({0x0F, 0x85}); Rel(l); }
  void Ret() { B(0xC3); }
  // jmp dword [base + disp8] (base is not ESP); jmp dword [EBP + disp]
  void JmpMem8(Reg base, int8_t disp) { Op({0xFF, uint8_t(0x60 | base)}); B(uint8_t(disp)); }
  void JmpDs(int32_t disp) { Op({0xFF, 0xA5}); D32(disp); }
  void XorEaxEax() { Op({0x31, 0xC0}); }
  void PushReg(Reg r) { B(uint8_t(0x50 + r)); }
  void PopReg(Reg r) { B(uint8_t(0x58 + r)); }
  void PushImm(int32_t imm) { B(0x68); D32(imm); }
  void AddEspImm8(int8_t imm) { Op({0x83, 0xC4}); B(uint8_t(imm)); }
  // EAX = the absolute address of a label, without relocation.
  void LeaEaxLabel(Label l) {
    Op({0xE8, 0, 0, 0, 0});  // call the next instruction
    const int32_t base = Here();
    PopReg(EAX);
    B(0x05);  // add eax, imm32
    fixups_.push_back({Here(), l.id, base, false});
    D32(0);
  }

  // ---- Run-time routines ----
  // CALL rel32 with the "KXRT" placeholder and a relocation record.
  void CallKXRT(int32_t index) {
    B(0xE8);
    relocs_.push_back({Here(), index});
    Op({'K', 'X', 'R', 'T'});
  }
  // MOV reg, imm32 with the "KXRA" placeholder: the routine's address.
  void LoadKXRTAddress(Reg r, int32_t index) {
    B(uint8_t(0xB8 + r));
    relocs_.push_back({Here(), index});
    Op({'K', 'X', 'R', 'A'});
  }
  // A relocation record as it stands (for tests of the patcher).
  void AddReloc(int32_t offset, int32_t index) { relocs_.push_back({offset, index}); }
  void Bytes(std::initializer_list<uint8_t> b) { Op(b); }

  // The slot-filling procedure lies at the label given; the list follows
  // the code, ended by one zero word.
  std::vector<uint8_t> Finish(Label initCodePtrs) {
    for (const Fixup &f : fixups_) {
      int32_t target = labels_[size_t(f.label)];
      int32_t v = f.relative ? target - (f.at + 4) : target - f.base;
      std::memcpy(&code_[size_t(f.at)], &v, 4);
    }
    std::vector<uint8_t> out = code_;
    Put(out, 0, OffsetOf(initCodePtrs));
    std::memcpy(&out[4], "i386", 4);
    std::memcpy(&out[20], "code", 4);
    while (out.size() % 4) out.push_back(0x90);
    const int32_t list = int32_t(out.size());
    Put(out, 8, relocs_.empty() ? 0 : list);
    if (!relocs_.empty()) {
      for (const Reloc &r : relocs_) {
        Append(out, r.offset);
        Append(out, r.index);
      }
      Append(out, 0);
    }
    return out;
  }

 private:
  struct Fixup {
    int32_t at;
    int label;
    int32_t base;
    bool relative;
  };
  struct Reloc {
    int32_t offset;
    int32_t index;
  };
  Ia32Asm &B(uint8_t b) {
    code_.push_back(b);
    return *this;
  }
  Ia32Asm &Op(std::initializer_list<uint8_t> b) {
    code_.insert(code_.end(), b);
    return *this;
  }
  Ia32Asm &D16(int16_t v) {
    uint8_t b[2];
    std::memcpy(b, &v, 2);
    code_.insert(code_.end(), b, b + 2);
    return *this;
  }
  Ia32Asm &D32(int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    code_.insert(code_.end(), b, b + 4);
    return *this;
  }
  Ia32Asm &Rel(Label l) {
    fixups_.push_back({Here(), l.id, 0, true});
    return D32(0);
  }
  static void Put(std::vector<uint8_t> &v, size_t at, int32_t x) { std::memcpy(&v[at], &x, 4); }
  static void Append(std::vector<uint8_t> &v, int32_t x) {
    uint8_t b[4];
    std::memcpy(b, &x, 4);
    v.insert(v.end(), b, b + 4);
  }
  std::vector<uint8_t> code_;
  std::vector<int32_t> labels_;
  std::vector<Fixup> fixups_;
  std::vector<Reloc> relocs_;
};

}  // namespace kxtest
