// The linker and the VI manager joined to the application layer: AppInit
// starts the linker, WMain makes the holder VIs and disposes the clipboard VI
// at the end, and the application's lookups of loaded VIs (FindVIByName,
// VIRefIsValid) walk the VI manager's list. The program installs this before
// WMain.
#pragma once

void InstallVIManagerWiring();
