// The example VIs the engine ships (examples/ of the source tree), made by
// VIMaker: each VI built in memory, compiled and given its panel values,
// so that kxexamples saves them and the tests run the same VIs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxvimaker.h"

struct ExampleVI {
  std::string file;  // "Celsius to Fahrenheit.vi"
  std::unique_ptr<VIMaker> maker;
};

// "Celsius to Fahrenheit.vi": a numeric control (Celsius, 100), x 1.8 + 32,
// a numeric indicator (Fahrenheit); runs when opened.
std::unique_ptr<VIMaker> MakeCelsiusToFahrenheit();
// "Greeting.vi": a text control (Name), "Hello, " + name + "!" by
// Format Into String under "Hello, %s!", a text indicator (Greeting);
// runs when opened.
std::unique_ptr<VIMaker> MakeGreeting();
// "Squares.vi": a For Loop of 10 collecting i * i into an array
// indicator (Squares) showing all ten cells; runs when opened.
std::unique_ptr<VIMaker> MakeSquares();
// "Square.vi": the sub-VI, x in slot 0, x * x out in slot 1, its error
// cluster from error in (slot 2) to error out (slot 3).
std::unique_ptr<VIMaker> MakeSquare();
// "Sum of Squares.vi": a and b through two calls of `square`, added; the
// error cluster through both calls into an error out indicator.
std::unique_ptr<VIMaker> MakeSumOfSquares(InstrHandle square);

// Every example made, compiled and saved into `folder` (a host path), with
// the library "Examples.llb" holding two of them as top-level members:
// the failures, each one line (empty when all was made).
std::vector<std::string> MakeExampleVIs(const std::string &folder, const std::function<void(const std::string &)> &say);
