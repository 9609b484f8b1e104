/*
 * Loads a whole camera file into memory, upgrades it to the newest version, writes it back and
 * applies attribute settings to the interface sections. The constructor resolves the path, and
 * Parse checks the header and version before the keyword handlers read the sections; the same
 * handlers write them in WriteObject. A partial load keeps only part of the content, so it can
 * never be saved. The UOFA methods walk the attributes and their current sub-attributes, copying
 * the settings of interface actions into the matching sections held by interfaceInfo_.
 */
#include "camerainfo.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include "action.h"
#include "actionlist.h"
#include "clock.h"
#include "datapath.h"
#include "interfaceinfo.h"
#include "keywordio.h"
#include "stream.h"
#include "value.h"

namespace {

struct PathParts {
  std::string drive, folder, base, extension;
};

// Drive ("X:"), folder (up to the last separator of either kind), base name
// and extension (from the last dot of the name).
PathParts SplitPath(const std::string& path) {
  // With "C:/cams/a.b.txt" the parts are "C:", "/cams/", "a.b" and ".txt". The separators and the
  // dot stay in the parts, so joining the four again gives the path back, apart from an extension
  // added below.
  PathParts parts;
  std::size_t pos = 0;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = path.substr(0, 2);
    pos = 2;
  }
  const std::size_t separator = path.find_last_of("/\\");
  // In a path such as "/:x" the only separator lies inside the drive part; without the second test
  // the length separator + 1 - pos would wrap around.
  if (separator != std::string::npos && separator >= pos) {
    parts.folder = path.substr(pos, separator + 1 - pos);
    pos = separator + 1;
  }
  const std::string name = path.substr(pos);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) {
    parts.base = name;
  } else {
    parts.base = name.substr(0, dot);
    parts.extension = name.substr(dot);
  }
  // A name without extension is an interface file's.
  if (parts.extension.empty()) parts.extension = ".iid";
  return parts;
}

const char* VersionText(CameraFileVersionEnum version) {
  switch (version) {
    case CameraFileVersion400:
      return "4.00";
    case CameraFileVersion410:
      return "4.10";
    case CameraFileVersion420:
      return "4.20";
    default:
      // Null tells WriteObject that the version has no text and the object can't be written.
      return nullptr;
  }
}

// The platform clock's time of day, so that a test clock fixes the stamp.
std::string NowAsCreationDate() {
  const std::time_t now = static_cast<std::time_t>(kxplat::WallClockUs() / 1000000);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0. Four digits for the year and two for each of the
  // other five fields make the 14 characters that Keyword_CreationDate demands on reading.
  std::snprintf(text, sizeof text, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

CameraInfo::CameraInfo() : errorText_("CameraInfo: default constructor.") {}

CameraInfo::CameraInfo(std::string path, bool partial) : partial_(partial) {
  const PathParts parts = SplitPath(path);
  // A bare name is looked up in the camera data folder; a path with a drive or a folder is used as
  // given.
  if (parts.drive.empty() && parts.folder.empty())
    path_ = CameraDataFolder() + parts.base + parts.extension;
  else
    path_ = parts.drive + parts.folder + parts.base + parts.extension;
  fileName_ = parts.base + parts.extension;

  CameraFileStream stream(path_, CameraFileStream::Read);
  if (!stream.IsOpen()) {
    errorText_ = stream.IsError() ? stream.ErrorString() : "There was an unknown error opening the camera file.";
    return;
  }
  valid_ = Parse(stream);
  // Returning here keeps the upgrades away from an object that was read only in part because of an
  // error.
  if (!valid_) return;
  errorText_.clear();
  // A loaded file is brought to the current version in memory.
  if (version_ == CameraFileVersion400) UpgradeFrom400();
  // A separate test and not an else: UpgradeFrom400 leaves version_ at 4.10, so a 4.00 file passes
  // through both upgrades in order.
  if (version_ == CameraFileVersion410) UpgradeFrom410();
}

CameraInfo::CameraInfo(const CameraInfo& other) = default;
CameraInfo::CameraInfo(CameraInfo&& other) noexcept = default;
CameraInfo& CameraInfo::operator=(const CameraInfo& other) = default;
CameraInfo& CameraInfo::operator=(CameraInfo&& other) noexcept = default;
CameraInfo::~CameraInfo() = default;

void CameraInfo::FillKeywords(KeywordTable<CameraInfo>& table) {
  table["TYPE"] = &CameraInfo::Keyword_Type;
  table["MANUFACTURER"] = &CameraInfo::Keyword_Manufacturer;
  table["MODEL"] = &CameraInfo::Keyword_Model;
  table["CREATIONDATE"] = &CameraInfo::Keyword_CreationDate;
  table["INTERFACEINFO"] = &CameraInfo::Keyword_InterfaceInfo;
  table["CAMERARESET"] = &CameraInfo::Keyword_CameraReset;
  table["PATTERN"] = &CameraInfo::Keyword_Pattern;
  table["ATTRIBUTE"] = &CameraInfo::Keyword_Attribute;
}

bool CameraInfo::Parse(CameraFileStream& stream) {
  if (stream.IsEOF()) {
    errorText_ = "Parse error: The camera file is empty.";
    return false;
  }
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  std::string upper;
  std::string token = stream.GetNextToken(upper);
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  if (upper != "CAMERAFILE") {
    errorText_ = LinePrefix(stream) + "The 1st keyword in the camera file must be 'CameraFile', not '" + token +
                 "'.";
    return false;
  }
  const std::string version = stream.GetParenString();
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  // The version has to be settled before the block is parsed, because the handlers pass version_
  // to the readers of sections, attributes and actions.
  if (version == "4.00") {
    version_ = CameraFileVersion400;
  } else if (version == "4.10" || version == "4.1") {
    version_ = CameraFileVersion410;
  } else if (version == "4.20" || version == "4.2") {
    version_ = CameraFileVersion420;
  } else {
    errorText_ = LinePrefix(stream) + "The camera file version is  '" + version + "'.  This is an unknown version.";
    return false;
  }
  if (!ParseKeywordBlock(*this, "CameraFile", stream, errorText_)) return false;
  // Only blanks and empty lines may follow the closing brace.
  token = stream.GetNextToken();
  // The stream reports the end of the file as an error too, so this test must come before the
  // general one or every good file would be refused.
  if (stream.IsEOF() && stream.ErrorString() == "End of file.") return true;
  if (stream.IsError()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  errorText_ = LinePrefix(stream) +
               "The CameraFile object has been defined and the closing brace found, but we are not at the end "
               "of the file.  The token '" +
               token + "' appears.";
  return false;
}

bool CameraInfo::Keyword_Type(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) {
    if (cameraType_ != CameraTypeAnalog && cameraType_ != CameraTypeDigital) {
      error = "Unable to write the CameraInfo object, unknown camera type.";
      return false;
    }
    return WriteParenString(stream, "Type", cameraType_ == CameraTypeAnalog ? "Analog" : "Digital", error);
  }
  std::string parameter;
  if (!ReadParenString(stream, error, parameter)) return false;
  const std::string upper = UpperCase(parameter);
  if (upper == "ANALOG") {
    cameraType_ = CameraTypeAnalog;
  } else if (upper == "DIGITAL") {
    cameraType_ = CameraTypeDigital;
  } else {
    error = LinePrefix(stream) + "The keyword 'Type' is followed by an unknown parameter, '" + parameter +
            "'. The parameter should be Analog or Digital.";
    return false;
  }
  return true;
}

bool CameraInfo::Keyword_Manufacturer(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) return WriteParenString(stream, "Manufacturer", manufacturer_, error);
  return ReadParenString(stream, error, manufacturer_);
}

bool CameraInfo::Keyword_Model(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) return WriteParenString(stream, "Model", model_, error);
  return ReadParenString(stream, error, model_);
}

bool CameraInfo::Keyword_CreationDate(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) {
    // The stamp is stored in the object, so a later save of the same object repeats it, and a date
    // read from a file is kept.
    if (creationDate_.empty()) creationDate_ = NowAsCreationDate();
    return WriteParenString(stream, "CreationDate", creationDate_, error);
  }
  std::string text;
  if (!ReadParenString(stream, error, text)) return false;
  if (text.size() != 14) {
    error = LinePrefix(stream) + "The keyword 'CreationDate' must be in the format 'yyyymmddhhmmss'.";
    return false;
  }
  creationDate_ = text;
  return true;
}

bool CameraInfo::Keyword_InterfaceInfo(const std::string&, CameraFileStream& stream, std::string& error,
                                       bool write) {
  if (write) {
    if (!interfaceInfo_) return true;
    std::vector<VyraInterfaceInfo*>& list = interfaceInfo_->Items();
    // This sorts the object's own list, so the order in memory changes with the first write. Only
    // pointers move, and sections that compare equal keep their order.
    std::stable_sort(list.begin(), list.end(), VyraInterfaceInfo_LESS);
    for (VyraInterfaceInfo* info : list)
      if (!info->WriteObject(stream, error, false)) return false;
    return true;
  }
  // Sections of 4.00 files are read whole even in a header-only load: the
  // upgrade to 4.10 looks at their taps.
  const bool partial = version_ == CameraFileVersion400 ? false : partial_;
  VyraInterfaceInfo* info = VyraInterfaceInfo::CreateFromStream(stream, error, version_, nullptr, partial);
  if (!info) return false;
  // Holds the section until the list takes it over, so the duplicate error below frees it.
  std::unique_ptr<VyraInterfaceInfo> read(info);
  std::vector<VyraInterfaceInfo*>& list = interfaceInfo_.Make().Items();
  // The search by interface type gives the end pointer when there is no such section; anything
  // else is a second section for the same board.
  if (find(list.data(), list.data() + list.size(), info->GetInterfaceType()) != list.data() + list.size()) {
    error = LinePrefix(stream) +
            "The InterfaceInfo defined here is a duplicate.  Only one InterfaceInfo section per board can be "
            "defined.";
    return false;
  }
  interfaceInfo_->Append(read.release());
  return true;
}

bool CameraInfo::ReadActionSection(const char* spelled, bool intoReset, CameraFileStream& stream,
                                   std::string& error) {
  // A header-only load steps over the braces without reading any action, so neither the reset list
  // nor the default program is made.
  if (partial_) {
    if (stream.SkipMatchingBraces()) return true;
    error = stream.ErrorString();
    return false;
  }
  std::string upper;
  std::string token = stream.GetNextToken();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  if (token != "{") {
    error = LinePrefix(stream) + "The keyword '" + spelled + "' must be followed by an open brace, not '" + token +
            "'.";
    return false;
  }
  // Made before the first action, so an empty CameraReset section still exists and is written back
  // as an empty block. An empty Pattern leaves no program and isn't written.
  if (intoReset) resetActions_.Make();
  token = stream.GetNextToken(upper);
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  // Each pass starts on the token after the previous action. The closing brace is compared in
  // token, the keyword in upper, so the spelling of Action may vary in case.
  while (token != "}") {
    if (upper != "ACTION") {
      error = LinePrefix(stream) + "While parsing the '" + spelled + "' section, The keyword '" + token +
              "' was found and is unknown.";
      return false;
    }
    CameraAction* action = CameraAction::CreateFromStream(stream, error, version_);
    if (!action) return false;
    if (intoReset) {
      // The list takes ownership here, as defaultPGAction_ does in the other branch.
      resetActions_->Append(action);
    } else {
      // The last program of the section is the one kept.
      defaultPGAction_.reset(action);
    }
    token = stream.GetNextToken(upper);
    if (stream.IsError()) {
      // Running out of input inside the braces gets its own message with the line; other stream
      // errors are passed on as they are.
      if (stream.ErrorString() == "End of file.") {
        // The reset section's message names no keyword.
        error = "Unexpected EOF at line " + stream.CurrentLineStr() + " while parsing the '" +
                (intoReset ? "" : spelled) + "' keyword.";
      } else {
        error = stream.ErrorString();
      }
      return false;
    }
  }
  return true;
}

bool CameraInfo::Keyword_CameraReset(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (!write) return ReadActionSection("CameraReset", true, stream, error);
  // No section was read, so none is written.
  if (!resetActions_) return true;
  return WriteBlockBegin(stream, "CameraReset", nullptr, error) &&
         WriteActionList(GetResetActions(), stream, error) &&
         WriteBlockEnd(stream, error);
}

bool CameraInfo::Keyword_Pattern(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (!write) return ReadActionSection("Pattern", false, stream, error);
  if (!defaultPGAction_) return true;
  return WriteBlockBegin(stream, "Pattern", nullptr, error) && defaultPGAction_->WriteObject(stream, error) &&
         WriteBlockEnd(stream, error);
}

bool CameraInfo::Keyword_Attribute(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) {
    for (CameraAttribute& attribute : attributes_)
      if (!attribute.WriteObject(stream, error)) return false;
    return true;
  }
  // The attribute is built as a local and moved into the list only when valid, so a failed read
  // leaves no half-filled entry behind.
  CameraAttribute attribute(stream, version_, partial_);
  if (!attribute.IsValid()) {
    error = attribute.GetErrorMessage();
    return false;
  }
  // A header-only load still has to read past the section, but then drops it.
  if (!partial_) attributes_.push_back(std::move(attribute));
  return true;
}

void CameraInfo::UpgradeFrom400() {
  // A 4.00 file knew one digital section for both boards. Where its taps and
  // bit depth suit the 2872 as well, the 2872 gets a copy of its own.
  if (interfaceInfo_) {
    std::vector<VyraInterfaceInfo*>& list = interfaceInfo_->Items();
    // These pointers lead into the list's storage, which Append may move, so they must not be used
    // after the copy is appended.
    VyraInterfaceInfo** first = list.data();
    VyraInterfaceInfo** last = first + list.size();
    VyraInterfaceInfo** section2874 = find(first, last, kItype2874);
    // A file that already has a 2872 section keeps it, and without a 2874 section there is nothing
    // to copy.
    if (find(first, last, kItype2872) == last && section2874 != last) {
      if (const auto* digital = dynamic_cast<const Vyra287xInterfaceInfo*>(*section2874)) {
        const std::uint32_t taps = digital->GetActiveTapMask();
        const std::uint32_t depth = digital->GetBitDepth();
        // The masks have one bit per tap: 0x1 and 0x2 are single taps, 0x3 and 0x5 are pairs. Mask
        // 0x3 at depth 8 gives a copy, at depth 10 it doesn't; mask 0x2 passes up to depth 16.
        const bool oneTap = (taps == 0x1 || taps == 0x2) && depth <= 16;
        const bool twoTaps = (taps == 0x3 || taps == 0x5) && depth <= 8;
        if (oneTap || twoTaps) {
          if (VyraInterfaceInfo* copy = digital->clone()) {
            // The type is changed before the copy joins the list, so the list doesn't hold two
            // sections of the 2874 type.
            copy->ChangeType(kItype2872);
            interfaceInfo_->Append(copy);
          }
        }
      }
    }
  }
  // Set whether or not a copy was made, since the constructor's next test relies on it.
  version_ = CameraFileVersion410;
}

void CameraInfo::UpgradeFrom410() {
  // 4.10 files gave the upper binary threshold on an 8-bit scale; it becomes
  // the largest pixel value of the bit depth.
  if (interfaceInfo_) {
    for (VyraInterfaceInfo* info : interfaceInfo_->Items()) {
      // The new limit is derived from the bit depth, so a section that doesn't give both settings
      // is left alone.
      if (!info->UseBinaryThreshold() || !info->UseBitDepth()) continue;
      std::uint32_t low, high;
      // Both thresholds are fetched because they can only be set together; low goes back
      // unchanged.
      info->GetBinaryThreshold(low, high);
      const std::uint32_t depth = info->GetBitDepth();
      // 2^depth - 1 in 32 bits: every depth from 32 on gives all ones.
      high = depth >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << depth) - 1;
      info->SetBinaryThreshold(low, high);
    }
  }
  version_ = CameraFileVersion420;
}

bool CameraInfo::WriteObject(CameraFileStream& stream, std::string& error) {
  if (partial_) {
    error = "Cannot save a partial object.";
    return false;
  }
  const char* version = VersionText(version_);
  if (!version) {
    error = "Unable to write CameraInfo object; version unknown.";
    return false;
  }
  // Keyword_Type makes the same check, but here it comes before any output.
  if (cameraType_ != CameraTypeAnalog && cameraType_ != CameraTypeDigital) {
    error = "Unable to write the CameraInfo object, unknown camera type.";
    return false;
  }
  const std::string versionText = version;
  if (!WriteBlockBegin(stream, "CameraFile", &versionText, error)) return false;
  // The handlers are called one by one instead of through the keyword table, which fixes the order
  // of the sections in the file.
  if (!Keyword_Type("Type", stream, error, true) || !Keyword_Manufacturer("Manufacturer", stream, error, true) ||
      !Keyword_Model("Model", stream, error, true) || !Keyword_CreationDate("CreationDate", stream, error, true))
    return false;
  if (!stream.PutEndOfLine(true)) {
    error = stream.ErrorString();
    return false;
  }
  if (!Keyword_InterfaceInfo("InterfaceInfo", stream, error, true) ||
      !Keyword_CameraReset("CameraReset", stream, error, true) || !Keyword_Pattern("Pattern", stream, error, true) ||
      !Keyword_Attribute("Attribute", stream, error, true))
    return false;
  return WriteBlockEnd(stream, error);
}

// The file is replaced whole through the stream: the old file stays as it
// was until the new contents take its place in one step, so a failure or a
// kill never leaves a missing, empty or mixed file, two saves at once give
// one of the two whole, and the target is never removed first.
bool CameraInfo::WriteFile(std::string name) {
  if (partial_) {
    errorText_ = "Cannot save a partial object.";
    return false;
  }
  // Without a name the object goes back to the path it was loaded from. A given name keeps only
  // its base and extension: "sub/cam" becomes "cam.iid" in the camera data folder. path_ itself
  // doesn't change.
  std::string target = path_;
  if (!name.empty()) {
    const PathParts parts = SplitPath(name);
    target = CameraDataFolder() + parts.base + parts.extension;
  }
  CameraFileStream stream(target, CameraFileStream::Write);
  if (!stream.IsOpen()) {
    // A read-only file is refused, as its removal would be.
    errorText_ = stream.TargetReadOnly() ? "Error removing the old camera file."
                 : stream.IsError()      ? stream.ErrorString()
                                         : "There was an unknown error opening the camera file for output.";
    return false;
  }
  if (!WriteObject(stream, errorText_)) {
    // Drops the incomplete text, so that it doesn't take the place of the old file.
    stream.Abandon();
    return false;
  }
  // Writing can still fail at this last step, so the save counts as done only when Close succeeds.
  if (!stream.Close()) {
    errorText_ = stream.ErrorString();
    return false;
  }
  return true;
}

bool CameraInfo::UpdateObjectFromAttributes() { return UOFA_UpdateObjectFromAttributes(&attributes_); }

// A missing list counts as success. The method and UOFA_ProcessActions call each other, one level
// of sub-attributes at a time.
bool CameraInfo::UOFA_UpdateObjectFromAttributes(std::vector<CameraAttribute>* attributes) {
  if (!attributes) return true;
  for (CameraAttribute& attribute : *attributes)
    if (CameraValue* value = attribute.Value()) UOFA_ProcessActions(value);
  return true;
}

void CameraInfo::UOFA_ProcessActions(CameraValue* value) {
  // Only interface actions are applied; other kinds are passed over. The value's own actions run
  // before those of its sub-attributes, so where both give the same setting the deeper one is
  // applied last.
  if (std::vector<CameraAction*>* actions = value->CurrentActions())
    for (CameraAction* action : *actions)
      if (action && action->GetActionType() == CameraActionInterfaceType) UOFA_ProcessActionInterface(action);
  // Then the attributes that exist only under the current value, depth first.
  if (std::vector<CameraAttribute>* sub = value->GetSubAttributes()) UOFA_UpdateObjectFromAttributes(sub);
}

void CameraInfo::UOFA_ProcessActionInterface(CameraAction* action) {
  const auto* interfaceAction = dynamic_cast<const CameraActionInterface*>(action);
  // Without any interface section there is nothing to update.
  if (!interfaceAction || !interfaceInfo_) return;
  // The action is offered to every section, and the result is ignored because false can simply
  // mean that the board types share no bit.
  for (VyraInterfaceInfo* info : interfaceInfo_->Items()) interfaceAction->UpdateInterfaceObject(info);
}
