// The whole utility started as the program starts it (application, main
// frame, tree and property views) over a temporary installation on a
// simulated machine, with helpers to read the tree.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "afxext.h"
#include "mainframe.h"
#include "propertyview.h"
#include "treeview.h"
#include "utilityfixture.h"
#include "vyraconfig.h"
#include "vyrapanels.h"

namespace utilitytest {

class UtilityProgramTest : public UtilityMachineTest {
 protected:
  // A frame whose board table the test may change before the tree is
  // built from it (boards the simulated driver cannot serve).
  class EditedFrame : public vyraconfig::CMainFrame {
   public:
    int OnCreate(kxmfc::CREATESTRUCTA *cs) override {
      const int result = CMainFrame::OnCreate(cs);
      if (result == 0 && BoardEdit()) BoardEdit()(&MutableBoards());
      return result;
    }
  };
  static std::function<void(vyraconfig::BoardTable *)> &BoardEdit() {
    static std::function<void(vyraconfig::BoardTable *)> edit;
    return edit;
  }

  void Start(const std::vector<kxmachine::BoardSetup> &boards,
             std::function<void(vyraconfig::BoardTable *)> edit = nullptr) {
    ASSERT_NO_FATAL_FAILURE(SetUpMachine(boards));
    Prepare();
    BoardEdit() = std::move(edit);
    kxmfc::AfxSetCommandLine({});
    vyraconfig::UtilityHooks().makeFrame = [] { return static_cast<kxmfc::CFrameWnd *>(new EditedFrame); };
    vyraconfig::UtilityHooks().makeView = [] { return static_cast<kxmfc::CView *>(new vyraconfig::CVyraTreeView); };
    app_ = std::make_unique<vyraconfig::CVyraTreeApp>();
    ASSERT_TRUE(vyraconfig::RegisterMainFrameResources(app_->m_hInstance));
    ASSERT_TRUE(app_->InitInstance());
    frame_ = dynamic_cast<vyraconfig::CMainFrame *>(app_->m_pMainWnd);
    ASSERT_NE(frame_, nullptr);
    tree_ = dynamic_cast<vyraconfig::CVyraTreeView *>(frame_->GetActiveView());
    ASSERT_NE(tree_, nullptr);
    view_ = frame_->PropertyView();
    ASSERT_NE(view_, nullptr);
  }
  // What the test puts into the installation before the program starts.
  virtual void Prepare() {}
  void TearDown() override {
    if (frame_) frame_->DestroyWindow();
    app_.reset();
    BoardEdit() = nullptr;
    kxmfc::AfxClearDocTemplates();
    vyrapanels::DetachVyraPanels();
    UtilityMachineTest::TearDown();
  }
  kxmfc::CTreeCtrl &Ctrl() { return tree_->GetTreeCtrl(); }
  std::vector<kxmfc::HTREEITEM> Children(kxmfc::HTREEITEM item) {
    std::vector<kxmfc::HTREEITEM> out;
    for (kxmfc::HTREEITEM c = Ctrl().GetChildItem(item); c; c = Ctrl().GetNextSiblingItem(c)) out.push_back(c);
    return out;
  }
  std::vector<std::string> Labels(kxmfc::HTREEITEM item) {
    std::vector<std::string> out;
    for (kxmfc::HTREEITEM c : Children(item)) out.push_back(Ctrl().GetItemText(c).str());
    return out;
  }
  std::uint32_t StateImage(kxmfc::HTREEITEM item) {
    return Ctrl().GetItemState(item, kxmfc::TVIS_STATEIMAGEMASK) >> 12;
  }

  std::unique_ptr<vyraconfig::CVyraTreeApp> app_;
  vyraconfig::CMainFrame *frame_ = nullptr;
  vyraconfig::CVyraTreeView *tree_ = nullptr;
  vyraconfig::CVyraPropertyView *view_ = nullptr;
};

}  // namespace utilitytest
