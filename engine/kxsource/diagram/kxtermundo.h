// The undo methods of the diagram's terminals (termundo.cpp).
#pragma once

// RestoreLinks of Terminal and Front Panel Terminal: the flash callback
// registered or removed to match the restored flashing flag.
void RegisterTerminalUndoMethods();
