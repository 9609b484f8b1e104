// The provider module in a test: simulated boards on the driver, a DATA
// folder, the registry, the explorer host with qvRoot connected, and the
// module started once the test has plugged its boards.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boardlistfixture.h"
#include "com.h"
#include "host.h"
#include "msgbox.h"
#include "providermodule.h"
#include "vyranode.h"
#include "winserver.h"

namespace moduletest {

// The node's property-sheet window once it is there and not `other` (0
// when none came within a minute).
inline kxplat::HWND AwaitSheet(qvvyra::CVyraQvceNode *node, kxplat::HWND other) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    kxplat::WaitForSingleObject(qvvyra::PropertySheetMutex(), kxplat::INFINITE);
    const kxplat::HWND sheet = node->SheetBlock().sheetWindow;
    kxplat::ReleaseMutex(qvvyra::PropertySheetMutex());
    if (sheet && sheet != other) return sheet;
    std::this_thread::yield();
  }
  return 0;
}

class ModuleTest : public boardlisttest::BoardListTest {
 protected:
  void SetUp() override {
    BoardListTest::SetUp();
    kxplat::SetMessageBoxEcho(false);
    kxplat::ClearMessageBoxes();
    host_ = std::make_unique<kxhost::ExplorerHost>();
    ASSERT_TRUE(host_->Connected()) << host_->Problem();
  }
  void TearDown() override {
    qvvyra::DetachProvider();
    qvvyra::SetFileChooser(nullptr);
    host_.reset();
    BoardListTest::TearDown();
  }
  // The library of the explorer's process and the module's start.
  void StartModule() {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(qvvyra::AttachProvider());
  }
  // The top node of a category, bound through the module's export.
  kxhost::IQvceNode *BindTop(int index) {
    kxnodefw::CQvceNode *top = qvvyra::CategoryMap()[index].node;
    kxhost::IQvceNode *out = nullptr;
    EXPECT_EQ(QVCEBindNode(top->GetOwnItemId(), &out), kxplat::S_OK);
    return out;
  }
  static std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const kxplat::MessageBoxRecord &b : kxplat::MessageBoxes()) out.push_back(b.text);
    return out;
  }
  // The next file dialogs answer these paths in turn ("" cancels).
  void AnswerFileDialogs(std::vector<std::string> answers) {
    answers_ = std::move(answers);
    qvvyra::SetFileChooser([this](bool open, const vyraimaging::SaveDialogRequest &request, std::string *path) {
      requests_.push_back({open, request});
      if (answers_.empty()) return false;
      *path = answers_.front();
      answers_.erase(answers_.begin());
      return !path->empty();
    });
  }
  // A file of the DATA folder as the file dialogs name it.
  static std::string DataText(const std::string &name) {
    char folder[260] = {};
    imgrGetDataPath(folder);
    std::string text = folder;
    if (!text.empty() && text.back() != '\\') text += '\\';
    return text + name;
  }

  struct Request {
    bool open;
    vyraimaging::SaveDialogRequest request;
  };
  std::unique_ptr<kxhost::ExplorerHost> host_;
  std::vector<std::string> answers_;
  std::vector<Request> requests_;
};

}  // namespace moduletest
