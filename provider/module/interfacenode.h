// CQvceVyraInterface: the explorer item of one installed board. It owns the
// board's interface-file object, shows the board's model, serial number and
// description, lets the user choose or make another interface file of the
// board's type, saves it, and opens the board's interface property sheet on
// a thread of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "infonodes.h"
#include "vyranode.h"

namespace qvvyra {

class CCFMinterface;

constexpr UINT kFirstInterfaceFileCommand = 4496, kLastInterfaceFileCommand = 4596, kNewInterfaceCommand = 4796;
constexpr char kInterfaceTypeText[] = "VYRA Interface";
constexpr char kCreateFailed[] = "Error creating new interface";

class CQvceVyraInterface : public CVyraQvceNode {
 public:
  CQvceVyraInterface();
  ~CQvceVyraInterface() override;

  // Gives the node the board's interface file and its texts and item id:
  // 0, or E_OUTOFMEMORY.
  HRESULT InitInterface(std::uint32_t serial, std::uint32_t kind, const std::string &name);
  // Takes another interface file for the board; false (nothing changed)
  // when the new file object cannot be made.
  bool SwitchInterfaceFile(const std::string &name);

  HRESULT CreateView(const kxplat::RECT &rect, kxplat::HWND parent, kxplat::IUnknown *browser,
                     kxplat::IUnknown *second, kxplat::IUnknown *third, kxplat::HWND *out) override;
  HRESULT AddContextMenuItems(kxhost::HMENU menu, UINT firstId) override;
  HRESULT InitCommands() override;
  HRESULT OnInsert() override;
  HRESULT OnProperties() override;
  HRESULT OnSaveAs() override;
  HRESULT OnSave() override;
  HRESULT OnUnSelected(kxplat::HWND view) override;
  PCI_VYRA_INTERFACE *GetInterfaceRecord() override;
  CameraInfo *GetCameraInfo() override;
  HRESULT RestoreCamera() override { return kxplat::S_OK; }
  HRESULT SaveTabParam(PCI_VYRA_INTERFACE *record) override;
  std::uint32_t GetChannel() override;
  HRESULT ReloadCamera() override;
  CQvceVyraInterface *AsInterfaceNode() override { return this; }
  bool ReplaceCameraFile(const std::string &name) override;

  virtual HRESULT OnChooseInterfaceFile(UINT id);
  virtual HRESULT CreateNewInterface();
  virtual HRESULT ReplaceProperties(kxplat::HWND frame);

  CCFMinterface *FileObject() const { return file_; }
  const std::vector<kxnodes::CQvceVyraAttribute *> &AttributeNodes() const { return attributes_; }
  std::uint32_t SerialNumber() const { return serial_; }
  std::uint32_t BoardKind() const { return kind_; }
  std::uint32_t NodeId() const { return nodeId_; }
  kxplat::HWND RightView() const { return rightView_; }
  // The interface-file stem the texts show.
  std::string FileStem() const;

 private:
  HRESULT IdCommand(UINT id) { return OnChooseInterfaceFile(id); }
  void FillSheetBlock(kxplat::HWND frame, std::uint32_t show) override;
  void ShowTexts(kxplat::BOOL notifyPanes);
  std::uint32_t InterfaceTypeOfBoard() const;

  CCFMinterface *file_ = nullptr;
  std::vector<kxnodes::CQvceVyraAttribute *> attributes_;
  kxnodes::CQvceVyraAttribute *descriptionNode_ = nullptr, *serialNode_ = nullptr, *nameNode_ = nullptr;
  std::uint32_t kind_ = 0, serial_ = 0;
  kxplat::HWND rightView_ = 0;
  std::uint32_t nodeId_ = 0xFFFFFFFFu;
  std::string caption_;
};

}  // namespace qvvyra
