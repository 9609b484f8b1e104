#include "action.h"

#include <new>

#include "interfaceinfo.h"
#include "kinds.h"
#include "stream.h"

CameraAction::~CameraAction() = default;

CameraAction* CameraAction::CreateFromStream(CameraFileStream& stream, std::string& error,
                                             CameraFileVersionEnum version) {
  const auto prefix = [&stream] { return "Parse error on line " + stream.CurrentLineStr(); };

  if (stream.GetNextToken() != "(") {
    error = prefix() + " of the camera file.  The keyword 'Action' must be followed by an open paren.";
    return nullptr;
  }
  std::string upper;
  const std::string kind = stream.GetNextToken(upper);
  if (stream.IsError()) {
    error = stream.ErrorString();
    return nullptr;
  }

  CameraAction* action = nullptr;
  if (upper == "CLOCK" || upper == "SERIAL" || upper == "PG") {
    if (stream.GetNextToken() != ")") {
      const char* spelled = upper == "CLOCK" ? "Clock" : upper == "SERIAL" ? "Serial" : "PG";
      error = prefix() + " of the camera file.  The keyword 'Action(" + spelled + ")' must be" +
              " terminated by a close paren.";
      return nullptr;
    }
    CameraFileKinds::ActionMaker maker = CameraFileKinds::FindActionMaker(upper);
    if (!maker) {
      error = prefix() + " of the camera file.  Actions of the kind '" + kind + "' are not supported.";
      return nullptr;
    }
    action = maker(stream, version);
  } else if (upper == "INTERFACE") {
    if (stream.GetNextToken() != ",") {
      error = prefix() + " of the camera file.  The keyword 'Action(Interface' must be" +
              " followed by a comma and the name of an interface." + " .";
      return nullptr;
    }
    std::string name;
    stream.GetNextToken(name);
    if (stream.IsError()) {
      error = stream.ErrorString();
      return nullptr;
    }
    if (stream.GetNextToken() != ")") {
      error = prefix() + " of the camera file.  The keyword 'Action(Interface' must be" +
              " terminated by a close paren.";
      return nullptr;
    }
    // Files of version 4.00 name the section of both digital boards "2874".
    if (version == CameraFileVersion400 && name == "2874") name = "DIGITAL";
    action = new (std::nothrow) CameraActionInterface(stream, name, version);
  } else {
    error = prefix() + " of the camera file.  The keyword 'Action' is followed" + " by an unknown parameter, '" +
            kind + "'." + " The parameter should be Clock, Serial, PG, or Interface.";
    return nullptr;
  }

  if (!action) {
    error = "Couldn't allocate a CameraAction object.";
    return nullptr;
  }
  if (!action->IsValid()) {
    error = action->GetErrorMessage();
    delete action;
    return nullptr;
  }
  return action;
}

CameraActionInterface::CameraActionInterface() {
  errorText_ = "CameraActionInterface::CameraActionInterface default constructor.";
}

CameraActionInterface::CameraActionInterface(CameraFileStream& stream, std::string& interfaceName,
                                             CameraFileVersionEnum version)
    : version_(version) {
  actionType_ = CameraActionInterfaceType;
  valid_ = Parse(stream, interfaceName);
}

CameraActionInterface::CameraActionInterface(const CameraActionInterface& other)
    : CameraAction(other), version_(other.version_) {
  if (other.interfaceInfo_) interfaceInfo_ = other.interfaceInfo_->clone();
}

CameraActionInterface& CameraActionInterface::operator=(const CameraActionInterface& other) {
  if (this == &other) return *this;
  CameraAction::operator=(other);
  version_ = other.version_;
  VyraInterfaceInfo* copy = other.interfaceInfo_ ? other.interfaceInfo_->clone() : nullptr;
  delete interfaceInfo_;
  interfaceInfo_ = copy;
  return *this;
}

CameraActionInterface::~CameraActionInterface() { delete interfaceInfo_; }

CameraAction* CameraActionInterface::clone() const { return new (std::nothrow) CameraActionInterface(*this); }

bool CameraActionInterface::Parse(CameraFileStream& stream, std::string& interfaceName) {
  interfaceInfo_ = VyraInterfaceInfo::CreateFromStream(stream, errorText_, version_, &interfaceName, false);
  return interfaceInfo_ != nullptr;
}

bool CameraActionInterface::WriteObject(CameraFileStream& stream, std::string& error) {
  if (!interfaceInfo_) return true;
  if (!stream.PutString("Action", false) || !stream.PutString(" (Interface, ", false)) {
    error = stream.ErrorString();
    return false;
  }
  return interfaceInfo_->WriteObject(stream, error, true);
}

bool CameraActionInterface::UpdateInterfaceObject(VyraInterfaceInfo* target) const {
  if (!interfaceInfo_ || !target) return false;
  if ((interfaceInfo_->GetInterfaceType() & target->GetInterfaceType()) == 0) return false;
  return target->UpdateFromObject(interfaceInfo_);
}
