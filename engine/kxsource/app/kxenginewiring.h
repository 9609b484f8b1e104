// The wiring of a whole engine: every hook the application subsystems
// install in the tables of the layers below them. A program that runs the
// engine calls InstallManagerWiring before the managers start and
// InstallSubsystemWiring once they run, before WMain; AddMissingEngineHooks
// (kxhookcheck.h) then names any required slot still empty.
#pragma once

// The managers' services that the application provides: the engine strings
// of the file and external-code managers, and the drawing, image and text
// managers' hooks (which start with the window manager's managers).
void InstallManagerWiring();
// The subsystems' hooks: the class table with every area's methods, the
// run-time library's routines in the run-time routine table, launch window
// and start dialog, application menus, execution systems, the VI manager
// and linker, VI calls and the compiler.
void InstallSubsystemWiring();
// The application's own routines of the run-time routine table (part of
// InstallSubsystemWiring).
void InstallAppRoutines();
