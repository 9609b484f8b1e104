// A system for the sheets' tests: a fresh window server on the test clock,
// the library started, an installation folder of our own whose DATA folder
// holds the interface and camera files the tests write through the camera
// file library, and a recording frame window. Helpers choose in a combo or
// type in an edit as a user would (the control's own notification follows).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imgr.h"
#include "interfacefile.h"
#include "msgbox.h"
#include "recordingframe.h"
#include "sheets.h"
#include "winserver.h"

namespace panelstest {

using namespace vyrapanels;

class PanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kxplat::ResetWindowServer();
    kxplat::SetMessageBoxEcho(false);
    kxplat::StartTestClock(1000);
    std::string tmpl = (std::filesystem::temp_directory_path() / "panels-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
    setenv("KX_REGISTRY_ROOT", (folder_ + "/registry").c_str(), 1);
    setenv("KX_IPC_DIR", (folder_ + "/ipc").c_str(), 1);
    std::string root = "C:" + folder_;
    std::replace(root.begin(), root.end(), '/', '\\');
    setenv("QVVYRAPATH", root.c_str(), 1);
    std::filesystem::create_directory(folder_ + "/DATA");
    ImgrProcessDetach();
    ASSERT_TRUE(AttachVyraPanels());
    initVyraPanelsDll();
    frame_ = std::make_unique<RecordingFrame>();
  }
  void TearDown() override {
    frame_.reset();
    for (IMGR_OBJECT *h : handles_) imgrDispose(h);
    handles_.clear();
    ImgrProcessDetach();
    unsetenv("QVVYRAPATH");
    unsetenv("KX_REGISTRY_ROOT");
    unsetenv("KX_IPC_DIR");
    std::filesystem::remove_all(folder_);
    kxplat::SetMessageBoxAnswer(nullptr);
    kxplat::ResetWindowServer();
  }

  // An interface file "name.iid" of a type and serial number, with analog
  // camera files on the channels named.
  void MakeInterface(const std::string &name, std::uint32_t type, std::uint32_t serial,
                     const std::vector<std::string> &cameras = {}) {
    for (const std::string &c : cameras)
      if (!c.empty() && !std::filesystem::exists(folder_ + "/DATA/" + c)) MakeAnalogCamera(c, type);
    WriteInterfaceFile(name, type, serial, cameras);
  }
  void MakeAnalogCamera(const std::string &file, std::uint32_t type) {
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewCamera(&h, type, 0), 0u);
    ASSERT_EQ(imgrSaveCamera(h, file.c_str()), 0u);
    ASSERT_EQ(imgrDispose(h), 0u);
  }
  // The record of an interface file, read as a caller reads it (kept open
  // until the test ends).
  PCI_VYRA_INTERFACE *Open(const std::string &name) {
    IMGR_OBJECT *h = nullptr;
    EXPECT_EQ(imgrOpenInterfaceName(&h, name.c_str()), 0u) << name;
    if (!h) return nullptr;
    handles_.push_back(h);
    return static_cast<PCI_VYRA_INTERFACE *>(h->Data);
  }

  // A popup sheet made as the sheet thread makes it, on this thread, filled.
  template <class Sheet>
  std::unique_ptr<Sheet> Popup(PCI_VYRA_INTERFACE *record, imgItypeEnum type, std::uint32_t channel = 0) {
    auto sheet = std::make_unique<Sheet>("Sheet", nullptr, 0, type, nullptr, 1);
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    EXPECT_TRUE(sheet->Create(nullptr, kPopupSheetStyle, 0));
    sheet->SetFrameHandle(frame_->Window());
    sheet->SetNodeId(kNode);
    sheet->InitSheet(record, static_cast<int>(channel));
    return sheet;
  }
  // The notices the frame has taken so far, then forgotten.
  std::vector<std::uint32_t> Notices() {
    frame_->Sync();
    const auto codes = frame_->Codes();
    frame_->Clear();
    return codes;
  }

  static HWND Item(const kxmfc::CWnd &page, int id) { return kxplat::GetDlgItem(page.m_hWnd, id); }
  static int Sel(const kxmfc::CWnd &page, int id) { return kxplat::SendMessageA(Item(page, id), kxmfc::CB_GETCURSEL, 0, 0); }
  static int Count(const kxmfc::CWnd &page, int id) { return kxplat::SendMessageA(Item(page, id), kxmfc::CB_GETCOUNT, 0, 0); }
  static bool Enabled(const kxmfc::CWnd &page, int id) { return kxplat::IsWindowEnabled(Item(page, id)) != 0; }
  static std::string Text(const kxmfc::CWnd &page, int id) {
    char text[128] = {};
    kxplat::GetWindowTextA(Item(page, id), text, sizeof text);
    return text;
  }
  // A user's choice: the selection moves, then the combo tells its page.
  static void Choose(const kxmfc::CWnd &page, int id, int index) {
    const HWND combo = Item(page, id);
    kxplat::SendMessageA(combo, kxmfc::CB_SETCURSEL, static_cast<kxmfc::WPARAM>(index), 0);
    kxplat::SendMessageA(page.m_hWnd, kxplat::WM_COMMAND, kxmfc::MakeWParam(id, kxmfc::CBN_SELCHANGE),
                         static_cast<kxmfc::LPARAM>(combo));
  }
  // A user's typing: the edit's text changes and it says so (EN_CHANGE).
  static void Type(const kxmfc::CWnd &page, int id, const char *text) { kxplat::SetWindowTextA(Item(page, id), text); }

  static constexpr std::uint32_t kNode = 77;
  std::string folder_;
  std::unique_ptr<RecordingFrame> frame_;
  std::vector<IMGR_OBJECT *> handles_;
};

}  // namespace panelstest
