// The undo methods of a graph's private data (graphundo.cpp).
#pragma once

// Slots 65-70 of Graph/Chart, and the graphs' backup hook sending slot 66.
void RegisterGraphUndoMethods();
