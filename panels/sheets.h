// The interface sheets of the analog boards: C2852PropSheet (boards 2852 and
// 2851, told apart by the operating-mode page) and C2861PropSheet.
#pragma once

#include <memory>
#include <string>

#include "digitalpages.h"
#include "pages.h"

namespace vyrapanels {

class C2852PropSheet : public CVyraSheet {
 public:
  C2852PropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, PCI_VYRA_INTERFACE *record,
                 int popup);
  C2852PropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, PCI_VYRA_INTERFACE *record,
                 int popup);
  ~C2852PropSheet() override;

  long InitSheet(PCI_VYRA_INTERFACE *record, int channel) override;
  long SaveSheet(PCI_VYRA_INTERFACE *record) override;
  long SetRunMode(std::uint32_t mode) override;
  BOOL OnInitDialog() override;

  COpMode2851 *m_pOpMode2851 = nullptr;  // type 2
  COpMode2852 *m_pOpMode2852 = nullptr;  // every other type
  CLUT2852 *m_pLUT = nullptr;
  CDesc2852 *m_pDesc = nullptr;
  PCI_VYRA_INTERFACE *m_pRecord;

 private:
  void MakePages();
};

class C2861PropSheet : public CVyraSheet {
 public:
  // The record is accepted and not used: the sheet is filled by InitSheet.
  C2861PropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, PCI_VYRA_INTERFACE *record,
                 int popup);
  C2861PropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, PCI_VYRA_INTERFACE *record,
                 int popup);
  ~C2861PropSheet() override;

  long InitSheet(PCI_VYRA_INTERFACE *record, int channel) override;
  long SaveSheet(PCI_VYRA_INTERFACE *record) override;
  long SetRunMode(std::uint32_t) override { return 0; }

  C2861DescPage *m_pDesc = nullptr;
  C2861LUT *m_pLUT = nullptr;
  C2861OperMode *m_pOpMode = nullptr;

 private:
  void MakePages();
};

// The interface sheet of the digital boards (types 32 and 64): the board
// from its interface record, the operating mode from a camera object.
class C2874PropSheet : public CVyraSheet {
 public:
  // The record is accepted and not kept.
  C2874PropSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, PCI_VYRA_INTERFACE *record,
                 int popup);
  C2874PropSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, PCI_VYRA_INTERFACE *record,
                 int popup);
  ~C2874PropSheet() override;

  long InitSheet(PCI_VYRA_INTERFACE *record, int channel) override;
  long SaveSheet(PCI_VYRA_INTERFACE *) override { return 0; }
  long SetRunMode(std::uint32_t) override { return 0; }
  bool HasCameraOperations() const override { return true; }
  long InitSheet(CameraInfo *camera) override;
  long SaveSheet(CameraInfo *camera) override;

  CDesc2874 *m_pDesc = nullptr;
  COpMode2874 *m_pOpMode = nullptr;

 private:
  void MakePages();
};

// The interface sheet of an interface type (1 and 2 the 2852 sheet, 8 the
// 2861 sheet, 32 and 64 the digital boards' sheet); null with the reason
// for a type without one: 4 and 16 have no sheets of their own.
std::unique_ptr<CVyraSheet> MakeInterfaceSheet(imgItypeEnum type, const char *caption, PCI_VYRA_INTERFACE *record,
                                               int popup, std::string *why);
// The camera sheet of an interface type (1 the analog camera sheet of the
// 2852, 2 the 2851's, 8 the 2861's, 32 and 64 the digital camera sheet);
// null with the reason for the types that have none.
std::unique_ptr<CVyraSheet> MakeCameraSheet(imgItypeEnum type, const char *caption, int popup, std::string *why);

}  // namespace vyrapanels
