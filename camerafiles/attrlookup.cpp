/*
 * Searches attributes by name and gives the current setting as text in the caller's buffer. Each
 * attribute is compared first; when the name differs, the search goes down into the sub-attributes
 * of its current value before moving to the next one, so the first match in that order wins.
 */
#include "attrlookup.h"

#include <cstdio>
#include <cstring>

#include "attribute.h"
#include "cnumbers.h"
#include "integer.h"
#include "list.h"
#include "stream.h"

namespace {

void CopyBounded(const std::string& text, char* buffer, std::uint32_t bufferSize) {
  if (!buffer || bufferSize == 0) return;
  // One byte is kept for the zero: "12345" in a buffer of 5 is cut to "1234", while a buffer of 6
  // takes it whole.
  const std::size_t length = text.size() < bufferSize ? text.size() : bufferSize - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// The user number with `precision` decimals in the "C" locale. A negative
// precision prints six decimals, as the formatter does; beyond 1100 decimals
// every double is exact, so the text is bounded there.
std::string UserNumberText(double value, int precision) {
  return CFormatFixed(value, precision > 1100 ? 1100 : precision);
}

}  // namespace

VyraStatusCode FindAttributeText(const std::string& upperName, std::vector<CameraAttribute>* attributes,
                                 char* buffer, std::uint32_t bufferSize, bool* isNumeric, bool raw) {
  if (!attributes) return kVyraBadArgument2;
  for (CameraAttribute& attribute : *attributes) {
    CameraValue* value = attribute.Value();
    // An attribute without a value is passed over even if its name matches.
    if (!value) continue;
    if (UpperCase(attribute.Name()) != upperName) {
      if (std::vector<CameraAttribute>* sub = value->GetSubAttributes())
        if (FindAttributeText(upperName, sub, buffer, bufferSize, isNumeric, raw) == kVyraSuccess)
          return kVyraSuccess;
      continue;
    }
    if (value->IsInteger()) {
      const auto* integer = static_cast<const CameraValueInteger*>(value);
      std::string text;
      if (raw) {
        int internal;
        integer->GetCurrentInternalValue(internal);
        text = std::to_string(internal);
      } else {
        double user;
        integer->GetCurrentValue(user);
        text = UserNumberText(user, integer->DisplayPrecision());
      }
      CopyBounded(text, buffer, bufferSize);
      if (isNumeric) *isNumeric = true;
    } else if (value->IsList()) {
      std::string name;
      static_cast<const CameraValueList*>(value)->GetCurrentValue(name);
      CopyBounded(name, buffer, bufferSize);
      if (isNumeric) *isNumeric = false;
    }
    // Also reached for a value that is neither plain integer nor list, which counts as found
    // though nothing was copied.
    return kVyraSuccess;
  }
  return kVyraBadArgument2;
}
