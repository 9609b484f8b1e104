// The readers of the section kinds that the generic camera-file code builds
// by name: value kinds after "Value (", action kinds after "Action (", and the
// interface-information sections. Each kind's class supplies its reader in
// RegisterBuiltInKinds (kinds.cpp), so that the object-model code that meets
// the keyword needs no knowledge of the class. Tests may register their own.
#pragma once

#include <string>

#include "camtypes.h"

class CameraAction;
class CameraFileStream;
class CameraValue;
class VyraInterfaceInfo;

class VYRACAM_API CameraFileKinds {
 public:
  // Build the object from the stream (which stands just after the kind); a
  // null result means no memory. The object reports its own validity.
  using ValueMaker = CameraValue* (*)(CameraFileStream& stream, CameraFileVersionEnum version);
  using ActionMaker = CameraAction* (*)(CameraFileStream& stream, CameraFileVersionEnum version);
  // The whole interface-information factory: type word (read from the stream
  // when null) to a valid section object, or null with the error set.
  using InterfaceInfoReader = VyraInterfaceInfo* (*)(CameraFileStream& stream, std::string& error,
                                                     CameraFileVersionEnum version, const std::string* typeWord,
                                                     bool partial);

  // upperKind is "INTEGER", "LIST" or "INTLIST"; a null maker removes one.
  static void SetValueMaker(const std::string& upperKind, ValueMaker maker, const std::string& noMemoryText);
  static ValueMaker FindValueMaker(const std::string& upperKind, std::string* noMemoryText);

  // upperKind is "CLOCK", "SERIAL" or "PG"; interface actions are built by
  // the action factory itself.
  static void SetActionMaker(const std::string& upperKind, ActionMaker maker);
  static ActionMaker FindActionMaker(const std::string& upperKind);

  static void SetInterfaceInfoReader(InterfaceInfoReader reader);
  static InterfaceInfoReader GetInterfaceInfoReader();
};

// The kinds compiled into the library; called once, before the first lookup.
void RegisterBuiltInKinds();
