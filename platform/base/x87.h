// Doubles as memory holds them. The 32-bit x86 target computes on the x87
// unit, whose registers keep 64 significant bits: a double the compiler
// keeps in a register is wider than the same double stored, so one value can
// compare differently at two places, or differ between an optimised and an
// unoptimised build. A value that must be exactly a double (a step that is
// multiplied again, a result compared or handed out twice, a threshold)
// goes through Stored.
#pragma once

namespace kxplat::x87 {

// x rounded to a double: the compiler must put it in memory and load it back.
inline double Stored(double x) {
  asm("" : "+m"(x));
  return x;
}

}  // namespace kxplat::x87
