// OLE variant conversion: the bridge between engine data, described by type
// descriptors, and the VARIANTs and SAFEARRAYs of automation. Compiled VIs
// reach the exported routines through the run-time routine table; the
// automation client and server call them directly.
//
// Every conversion answers an HRESULT (negative on failure). A failed
// conversion into engine data leaves the destination's strings and arrays
// empty rather than half-written.
//
// Arrays: an engine array of n dimensions (outermost first, last fastest)
// is a SAFEARRAY whose dimension 1 is the engine's last; storage orders
// agree, so elements are taken in order.
#pragma once

#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxerrclust.h"
#include "kxkernel.h"
#include "mgtypes.h"
#include "oleaut.h"

using kxplat::VARIANT;
using kxplat::VARTYPE;

// The OLE variant datum: type code 0x84 with sub-code 1, one VARIANT.
constexpr int32 kOleVariantSubCode = 1;
constexpr int32 kOleVariantDataSize = 16;

// Routine numbers of the run-time routine table.
enum : int32 {
  kConvertToOLEVariantIndex = 1604,
  kConvertToKXDataIndex = 1605,
  kSetOLEVariantErrorIOClustIndex = 1606,
  kCopyOleVariantIndex = 1607,
  kSetUpOLEVariantCleanUpIndex = 1608,
  kNewArgVariantIndex = 1625,
  kClearArgVariantIndex = 1633,
  kProcessEmptyOptVariantParamIndex = 1699
};

// The VARIANT type of an engine type; VT_ERROR when it has no VARIANT form.
VARTYPE KXTypeToVarType(ConstTDPtr td);

extern "C" {
// Engine data into a VARIANT; the type comes from the second datum when
// one is given (a variant: its own type; a number: its value), else from
// the data's own type. Descriptors come as a table handle and an offset.
KX_CODE_ENTRY int32 ConvertToOLEVariant(const void *data, UHandle tdTable, int32 tdOffset, const void *vtData,
                                        UHandle vtTdTable, int32 vtTdOffset, VARIANT *dest);
// A VARIANT into engine data of the given type. VT_EMPTY leaves it alone.
KX_CODE_ENTRY int32 ConvertToKXData(const VARIANT *src, void *dest, UHandle tdTable, int32 tdOffset);
// An HRESULT into an error cluster: DISP_E_EXCEPTION keeps the server's
// text the cluster holds, 3000 to 3004 the automation manager's text,
// others the system's text or "Unknown System Error".
KX_CODE_ENTRY MgErr SetOLEVariantErrorIOClust(ErrorIOClust *clust, Bool32 status, int32 hresult, int32 ignored,
                                              DataSpace *caller);
// 0; 1 for a null argument or a failed copy; 2 when memory runs out.
KX_CODE_ENTRY int32 CopyOleVariant(int32 ignored, const VARIANT *src, VARIANT *dest);
// Clears the data space's variants when its top-level VI goes idle.
KX_CODE_ENTRY MgErr SetUpOLEVariantCleanUp(DataSpace *ds);
// A new zeroed VARIANT block (the caller's: DSDisposePtr) holding the data
// converted to vt. 0, 1 when the conversion failed, 2 without memory.
KX_CODE_ENTRY int32 NewArgVariant(const void *data, UHandle tdTable, int32 tdOffset, int32 vt, VARIANT **out);
// Clears an argument variant and frees what a by-reference one points to.
KX_CODE_ENTRY int32 ClearArgVariant(VARIANT *v);
// An empty (optional) argument becomes VT_ERROR DISP_E_PARAMNOTFOUND.
KX_CODE_ENTRY void ProcessEmptyOptVariantParam(VARIANT *v);
}

// The natural conversion of data of type td.
kxplat::HRESULT KXDataToVariant(const void *data, ConstTDPtr td, VARIANT *dest);
kxplat::HRESULT ConvertToVariantOfType(const void *data, ConstTDPtr td, VARTYPE vt, VARIANT *dest);
kxplat::HRESULT ConvertToKXDataTD(const VARIANT *src, void *dest, ConstTDPtr td);
kxplat::HRESULT MakeByRefVariant(VARIANT *dest, const VARIANT *src, VARTYPE vt);
// Bytes of by-reference storage for a base type (0: none).
int32 VarTypeSize(VARTYPE vt);
// An array variant into one whose elements are of type elemVt.
kxplat::HRESULT ConvertSafeArray(VARIANT *dest, const VARIANT *src, VARTYPE elemVt);
kxplat::HRESULT SafeArrayToKXArray(const VARIANT *src, void *dest, ConstTDPtr td);
kxplat::HRESULT SafeArrayToCluster(const VARIANT *src, void *dest, ConstTDPtr td);

// Texts: kinds 0x30 a long-string handle, 0x32 a path, 0x34 a zero-
// terminated string, 0x35 a length-prefixed string, 0x60 raw bytes (into
// engine text only).
enum : int32 { kTextLStr = 0x30, kTextPath = 0x32, kTextCStr = 0x34, kTextPStr = 0x35, kTextBytes = 0x60 };
// Null when memory runs out, for a path without text, or another kind.
kxplat::BSTR KXTextToBSTR(int32 kind, const void *text);
// length <= 0: the whole string; max > 0 limits it. 0, 2 without memory,
// mgArgErr for another kind, or the path manager's error.
MgErr BSTRToKXText(kxplat::BSTR bstr, int32 length, int32 kind, void *dest, int32 max);
// The variant as text (at most 255 bytes), or "Value cannot be displayed".
void VariantToDisplayText(const VARIANT *v, PStr out);
// Clears every variant of the data (not one holding exactly VT_DISPATCH).
// 0, or 2 when a variant cannot be cleared.
MgErr ClearVariantsInData(ConstTDPtr td, void *data);
