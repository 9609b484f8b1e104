// The framework's resources: the command and menu strings and the shared
// check-mark bitmap, registered under the provider module's name and joined
// to the class layer's resource search once per process.
#pragma once

#include "afxwin.h"

namespace kxnodefw {

constexpr const char *kModuleName = "qvVyra.oxt";
constexpr kxmfc::UINT kStrMenusKey = 16126, kStrNewConfiguration = 16151, kStrSaveConfiguration = 16152,
                      kStrOpenConfiguration = 16153, kStrWebMenu = 16175, kStrCommandFormat = 16176,
                      kStrHelpFile = 16177, kStrHomePage = 16183, kStrProductsPage = 16184, kStrSearchPage = 16185,
                      kStrSettingsMenu = 16186, kStrSaveConfigurationAs = 16189, kStrGettingStartedMenu = 16192,
                      kStrTroubleshootingMenu = 16193, kStrToolsMenu = 16197;
constexpr kxmfc::UINT kCheckBitmap = 16229;

// Registers the resources the first time; the module's handle.
kxmfc::HINSTANCE FrameworkModule();
// A framework string ("" when missing).
kxmfc::CString FrameworkString(kxmfc::UINT id);

// The Japanese titles of the File and Tools menus, in code page 932.
extern const char kJapaneseFileTitle[];
extern const char kJapaneseToolsTitle[];

}  // namespace kxnodefw
