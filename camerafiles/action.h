// Camera actions: set-up steps that a camera file attaches to an attribute
// value or to the camera (reset program, default pulse-generator program).
// Here are the abstract action with its factory, the clock and serial
// actions, and the interface action, which applies a section of interface
// settings to the camera's sections. The pulse-generator action is in
// pgaction.h. The factory finds the clock, serial and pulse-generator
// readers through the kind registry (kinds.h).
#pragma once

#include <cstdint>
#include <string>

#include "camtypes.h"
#include "keywords.h"
#include "owned.h"

class CameraFileStream;
class VyraInterfaceInfo;

class VYRACAM_API CameraAction {
 public:
  virtual ~CameraAction();
  virtual CameraAction* clone() const = 0;
  virtual bool WriteObject(CameraFileStream& stream, std::string& error) = 0;

  // Reads the rest of an "Action" entry; a new valid action owned by the
  // caller, or null with the reason in error.
  static CameraAction* CreateFromStream(CameraFileStream& stream, std::string& error,
                                        CameraFileVersionEnum version);

  CameraActionType GetActionType() const { return actionType_; }
  bool IsValid() const { return valid_; }
  // The text of the last error. An object read from a file that has had no
  // error reports its class's starting text, which is not stored in every
  // object (making it for each object of a large file was a good part of
  // reading it).
  std::string GetErrorMessage() const { return errorText_.empty() ? "CameraValue: base class." : errorText_; }

 protected:
  CameraAction() = default;
  CameraAction(const CameraAction&) = default;
  CameraAction& operator=(const CameraAction&) = default;

  CameraActionType actionType_ = CameraActionNone;
  bool valid_ = false;
  std::string errorText_;
};

// Programs a clock: a fixed frequency, or the current internal number of the
// integer value that owns the action.
class VYRACAM_API CameraActionClock : public CameraAction {
 public:
  CameraActionClock();
  // Reads the body after ‘Action (Clock)’.
  CameraActionClock(CameraFileStream& stream, CameraFileVersionEnum version);

  CameraAction* clone() const override;
  bool WriteObject(CameraFileStream& stream, std::string& error) override;

  double GetFrequency() const { return frequency_; }
  bool UseValueFrequency() const { return useValueFrequency_; }

 private:
  bool Parse(CameraFileStream& stream);
  bool Keyword_Frequency(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_ValueFrequency(const std::string& keyword, CameraFileStream& stream, std::string& error,
                              bool write);
  static void FillKeywords(KeywordTable<CameraActionClock>& table);

  KeywordShare<CameraActionClock, &CameraActionClock::FillKeywords> keywords_;
  [[maybe_unused]] CameraFileVersionEnum version_ = CameraFileVersionNone;
  double frequency_ = 0.0;
  bool useValueFrequency_ = false;
};

// One exchange with the camera over its serial line. Command and response
// are held raw; only the file holds them escape-coded.
class VYRACAM_API CameraActionSerial : public CameraAction {
 public:
  static constexpr std::uint32_t kDefaultTimeout = 2000;

  CameraActionSerial();
  // Reads the body after ‘Action (Serial)’.
  CameraActionSerial(CameraFileStream& stream, CameraFileVersionEnum version);

  CameraAction* clone() const override;
  bool WriteObject(CameraFileStream& stream, std::string& error) override;

  std::string GetCommand() const { return command_; }
  std::string GetResponse() const { return response_; }
  // Milliseconds to wait for the response, and to wait after the exchange.
  std::uint32_t GetTimeout() const { return timeout_; }
  std::uint32_t GetDelay() const { return delay_; }

 private:
  bool Parse(CameraFileStream& stream);
  bool Keyword_Command(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Delay(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Response(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Timeout(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  static void FillKeywords(KeywordTable<CameraActionSerial>& table);

  KeywordShare<CameraActionSerial, &CameraActionSerial::FillKeywords> keywords_;
  [[maybe_unused]] CameraFileVersionEnum version_ = CameraFileVersionNone;
  std::string command_;
  std::string response_;
  std::uint32_t timeout_ = kDefaultTimeout;
  std::uint32_t delay_ = 0;
};

class VYRACAM_API CameraActionInterface : public CameraAction {
 public:
  CameraActionInterface();
  // The stream stands just after ‘Action (Interface, name)’; name is upper case.
  CameraActionInterface(CameraFileStream& stream, std::string& interfaceName, CameraFileVersionEnum version);
  CameraActionInterface(const CameraActionInterface& other);
  CameraActionInterface& operator=(const CameraActionInterface& other);
  ~CameraActionInterface() override;

  CameraAction* clone() const override;
  bool WriteObject(CameraFileStream& stream, std::string& error) override;

  // Copies the settings this action gives into target when their board
  // types share a bit; false and no change otherwise.
  bool UpdateInterfaceObject(VyraInterfaceInfo* target) const;

  const VyraInterfaceInfo* GetInterfaceInfo() const { return interfaceInfo_.get(); }

 private:
  bool Parse(CameraFileStream& stream, std::string& interfaceName);

  [[maybe_unused]] CameraFileVersionEnum version_ = CameraFileVersionNone;
  Owned<VyraInterfaceInfo> interfaceInfo_;
};
