// The configuration keys by name: one enumerator per row of cfgkeys.def,
// whose value is the key's number (item n of string list 11400 names key
// n). Code addresses a key only through these names.
#pragma once

#include "mgtypes.h"

enum CfgKeyNumber : int32 {
#define CFGKEY(number, ident, name, kind, def) kCfg##ident = number,
#include "cfgkeys.def"
#undef CFGKEY
};
