// Type propagation of Format Into String and Scan From String: the node
// types its free arguments from the conversions of its format string and
// is broken (with a flag naming why) when the string does not fit the
// arguments; an argument takes the type wired to it.
#pragma once

// Fills slot 45 of the two nodes and of their argument controllers.
void RegisterFormatNodeTyping();
