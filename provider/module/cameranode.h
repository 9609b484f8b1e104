// CQvceVyraCamera: the explorer item of one channel of a board. It shows the
// channel's camera file, lets the user assign another camera file from the
// camera catalogue, make a new INI camera file of a standard type, and make
// the channel the board's default channel.
#pragma once

#include <cstdint>
#include <string>

#include "vyranode.h"

namespace qvvyra {

class CCFMcamera;
class CQvceVyraInterface;

constexpr UINT kFirstCameraFileCommand = 4196, kLastCameraFileCommand = 4396;
constexpr UINT kFirstNewCameraCommand = 4696, kLastNewCameraCommand = 4702, kCmdSetAsDefault = 4112;
constexpr char kCameraFullNameFormat[] = "Quorvan VYRA%s";
constexpr char kNewCameraFailed[] = "Error creating new camera";
constexpr std::uint32_t kCameraIcon = 228, kCameraOpenIcon = 257, kBadCameraIcon = 246, kBadCameraOpenIcon = 258;

// One entry of the New menu: its text, the interface types the new camera
// file suits, the camera type, and the types of a board that lists it.
struct NewCameraKind {
  const char *text;
  std::uint32_t interfaceTypes;
  std::uint32_t cameraType;
  std::uint32_t listedFor;
};
extern const NewCameraKind kNewCameraKinds[7];

class CQvceVyraCamera : public CVyraQvceNode {
 public:
  CQvceVyraCamera();

  // Gives the node its channel's camera object; the node id follows the
  // interface node's slot.
  void InitCamera(CQvceVyraInterface *owner, CCFMcamera *camera, std::uint32_t channel);
  void SetCameraObject(CCFMcamera *camera, kxplat::BOOL notify, kxplat::BOOL rename);
  // Puts the file on the channel unless its stem is the current one.
  void ChangeCameraFile(const std::string &name, kxplat::BOOL notify, kxplat::BOOL rename);
  // Lists a new INI camera file in the analog catalogue.
  void AddToCameraCatalogue(const std::string &name);

  HRESULT CreateView(const kxplat::RECT &rect, kxplat::HWND parent, kxplat::IUnknown *browser,
                     kxplat::IUnknown *second, kxplat::IUnknown *third, kxplat::HWND *out) override;
  HRESULT AddContextMenuItems(kxhost::HMENU menu, UINT firstId) override;
  HRESULT InitCommands() override;
  HRESULT OnInsert() override;
  PCI_VYRA_INTERFACE *GetInterfaceRecord() override;
  CameraInfo *GetCameraInfo() override;
  HRESULT RestoreCamera() override;
  HRESULT SaveTabParam(PCI_VYRA_INTERFACE *record) override;
  HRESULT OnSave() override;
  HRESULT OnSaveAs() override;
  HRESULT OnUnSelected(kxplat::HWND view) override;
  std::uint32_t GetChannel() override;
  HRESULT ReloadCamera() override;
  bool ReplaceCameraFile(const std::string &name) override;
  void TakeCameraFrom(CCFMinterface *file, kxplat::BOOL rename) override;
  CCFMcamera *AcquisitionCamera() override { return camera_; }

  virtual HRESULT OnChooseCameraFile(UINT id);
  virtual HRESULT CreateNewCamera(UINT id);
  virtual HRESULT OnSetAsDefault();
  virtual HRESULT ReplaceProperties(kxplat::HWND frame);
  HRESULT OnProperties() override;

  CCFMcamera *CameraObject() const { return camera_; }
  std::uint32_t NodeId() const { return nodeId_; }

 private:
  HRESULT ChooseCommand(UINT id) { return OnChooseCameraFile(id); }
  HRESULT NewCommand(UINT id) { return CreateNewCamera(id); }
  void ShowTexts(kxplat::BOOL notifyPanes);
  void FillSheetBlock(kxplat::HWND frame, std::uint32_t show) override;
  // Sends the sheet message with the record and then the camera, reading
  // the sheet's window under the sheet mutex.
  void SendToSheet(CVyraQvceNode *node, std::uint32_t recordBits, std::uint32_t cameraBits,
                   PCI_VYRA_INTERFACE *record, const char *waiter);
  bool IsIniCamera() const;
  // Takes the grab mutex, letting a worker that waits for a paint go on.
  bool TakeGrabMutex(const char *waiter);

  CCFMcamera *camera_ = nullptr;
  std::uint32_t channel_ = 0;
  std::uint32_t nodeId_ = 0;
  std::string caption_;
};

// The camera node of a channel, made by the binding code under its board.
CQvceNode *MakeCameraNode(CQvceVyraInterface *owner, CCFMcamera *camera, std::uint32_t channel);

}  // namespace qvvyra
