// The drawing and text managers joined to the program: the window layer
// starts and stops the drawing manager with the window manager and opens its
// port on every window it selects; AppInit's colour step reads the
// application's colour tables from the main resource file and its font step
// starts the text manager, which the window manager's shut-down stops; object
// parts draw their labels, frames and ring text through both. The program
// installs this before WMain.
#pragma once

void InstallDrawWiring();
