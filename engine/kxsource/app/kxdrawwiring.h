// The drawing manager joined to the program: the window layer starts and
// stops it with the window manager and opens its port on every window it
// selects, and AppInit's colour step reads the application's colour tables
// from the main resource file. The program installs this before WMain.
#pragma once

void InstallDrawWiring();
