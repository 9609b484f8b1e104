// The pages of the analog boards' interface sheets: Description and LUT
// (shared by the 2852 and 2861 sheets, by their control ids), the 2852 and
// 2851 operating-mode pages and the 2861's.
#pragma once

#include "resources.h"
#include "sheetbase.h"

namespace vyrapanels {

// --- Description ------------------------------------------------------------------------

struct DescriptionIds {
  UINT dialog;
  int name, type, revision, serial;
  bool know2861;  // the 2861 sheet's longer table of PCI ids
};

class CDescriptionPage : public CVyraPage {
 public:
  CDescriptionPage(const DescriptionIds &ids, CVyraSheet *sheet) : CVyraPage(ids.dialog, sheet), ids_(ids) {}
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  BOOL OnApply() override { return TRUE; }
  void OnReset() override { Post(kNoticeReset); }

 private:
  DescriptionIds ids_;
};

class CDesc2852 : public CDescriptionPage {
 public:
  explicit CDesc2852(CVyraSheet *sheet);
};

class C2861DescPage : public CDescriptionPage {
 public:
  explicit C2861DescPage(CVyraSheet *sheet);
};

// --- LUT ----------------------------------------------------------------------------------

struct LutIds {
  UINT dialog;
  int table, picture, high, low, lowSpin, highSpin;
  // The 2861 page writes the chosen table into the record at once and its
  // apply saves the sheet.
  bool writesAtOnce;
};

class CLutPage : public CVyraPage {
 public:
  static constexpr const char *kTables[6] = {"Normal", "Inverse", "Log", "Inverse Log", "Binary", "Inverse Binary"};

  CLutPage(const LutIds &ids, CVyraSheet *sheet) : CVyraPage(ids.dialog, sheet), ids_(ids) {}
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  BOOL OnApply() override;
  void OnReset() override { RefillReset(); }

  // The HueLock rules of the 2852 operating-mode page: the table held on
  // "Normal" with the combo and the picture disabled, or set free again.
  void HoldNormal(bool hold);
  // The bitmap shown now (its resource number; 0 when none).
  UINT ShownBitmap() const { return shown_; }

  CRingCtrlVal m_lowSpin, m_highSpin;

 private:
  void OnTableChoice();
  void ShowBitmap(int table);
  void OnThreshold(bool high);

  LutIds ids_;
  kxmfc::CBitmap bitmap_;
  UINT shown_ = 0;
};

class CLUT2852 : public CLutPage {
 public:
  explicit CLUT2852(CVyraSheet *sheet);
};

class C2861LUT : public CLutPage {
 public:
  explicit C2861LUT(CVyraSheet *sheet);
};

// --- Operating modes ----------------------------------------------------------------------

class COpMode2852 : public CVyraPage {
 public:
  COpMode2852(CVyraSheet *sheet, CLutPage *lut) : CVyraPage(IDD_OPMODE_2852, sheet), lut_(lut) {}
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  void SetRunMode(std::uint32_t mode) override;
  BOOL OnApply() override { return SaveSheetApply(); }
  void OnReset() override { RefillReset(); }

  CRingCtrlVal m_timeoutSpin;

 private:
  void SlaveModeRules();
  void HueLockRules();
  void Notify(std::uint32_t code) { UserChange(code); }

  CLutPage *lut_;
};

class COpMode2851 : public CVyraPage {
 public:
  explicit COpMode2851(CVyraSheet *sheet) : CVyraPage(IDD_OPMODE_2851, sheet) {}
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  void SetRunMode(std::uint32_t mode) override;
  BOOL OnApply() override { return SaveSheetApply(); }
  void OnReset() override { Post(kNoticeReset); }

  CRingCtrlVal m_timeoutSpin;

 private:
  void SlaveModeRules();
  void OnDirection();
};

class C2861OperMode : public CVyraPage {
 public:
  explicit C2861OperMode(CVyraSheet *sheet) : CVyraPage(IDD_OPMODE_2861, sheet) {}
  BOOL OnInitDialog() override;
  long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) override;
  void Save(PCI_VYRA_INTERFACE *record) override;
  BOOL OnApply() override { return m_pRecord ? TRUE : FALSE; }
  void OnReset() override { RefillReset(); }

  CRingCtrlVal m_timeoutSpin;
};

// The texts of the 2851 page's questions.
extern const char kCsyncOutputPrompt[];
extern const char kHueLockNeedsCamera[];

}  // namespace vyrapanels
