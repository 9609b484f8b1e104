// Generated text camera files for the benchmarks: a valid file of a chosen
// number of attributes, drawn from a seed so that a run can be repeated.
// Every kind of section appears: digital interface sections with serial
// settings, taps, levels and interlacing, reset and pulse-generator
// programs, and attributes with integer (with display), list (with nested
// attributes) and integer-or-list values carrying clock, serial,
// pulse-generator and interface actions.
#pragma once

#include <cstdint>
#include <string>

namespace camgen {

// Builds camera file text in memory, with the random draws and the text growing side by side.
// CameraFile makes a Writer for one file; its File method walks the sections from the outermost
// block inwards, and each block is bracketed by Open and Close, which track the nesting depth for
// the indentation. Optional lines, numbers and kinds of attribute come from the single Random the
// Writer holds, so adding, dropping or reordering one draw changes everything after it for the
// same seed. Attribute and List call each other to nest attributes one level deep.
class Random {
 public:
  // The multiplier is odd, so different seeds start from different states, and seed 0 starts from
  // 1.
  explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t Next() {
    // Unsigned arithmetic wraps modulo 2^32, which is the modulus of this linear congruential
    // generator. Its low bits repeat after short periods, so the lowest 8 are dropped and 24 bits
    // are returned.
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  // 0 to n - 1.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
  // Chance(25) is true for the draws 0 to 24 out of 0 to 99; 0 is never true and 100 always is.
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  std::uint32_t state_;
};

// The parts one after the other (a "+" chain of strings trips a false
// warning of the compiler).
template <class... Parts>
std::string Cat(const Parts&... parts) {
  // The fold appends from left to right onto this string. The arguments themselves are evaluated
  // in an order the compiler chooses, so a call should hold at most one random draw.
  std::string text;
  (text += ... += parts);
  return text;
}

class Writer {
 public:
  // One Writer serves one file: the text is not cleared between calls of File.
  explicit Writer(std::uint32_t seed) : r_(seed) {}

  // One whole camera file with `attributes` top-level attributes.
  std::string File(int attributes) {
    Open("CameraFile (4.20)");
    Line("Type (Digital)");
    Line(Cat("Manufacturer (Generated Maker ", std::to_string(r_.Below(1000)), ")"));
    Line(Cat("Model (Model ", std::to_string(r_.Below(100000)), ")"));
    Line(Cat("CreationDate (20", Digits(12), ")"));
    Blank();
    Section("2872");
    Section("2874");
    Open("CameraReset");
    for (int i = 0; i < 3; ++i) SerialAction();
    Close();
    Open("Pattern");
    PGAction();
    Close();
    for (int i = 0; i < attributes; ++i) Attribute(0, i);
    Close();
    return out_;
  }

 private:
  void Line(const std::string& text) {
    // Three spaces for each open block; the line ends in CR LF whatever the platform.
    out_.append(3 * static_cast<std::size_t>(depth_), ' ');
    out_ += text;
    out_ += "\r\n";
  }
  void Blank() { out_ += "\r\n"; }
  void Open(const std::string& head) {
    Line(Cat(head, " {"));
    // Raised after the head is written, so the head stands at the outer level and the content one
    // step further in.
    ++depth_;
  }
  void Close() {
    // Lowered first, so that the brace lines up with the head that Open wrote.
    --depth_;
    Line("}");
    // Depth 1 here means that a direct child of CameraFile has just ended; two blank lines set it
    // off. The last brace of the file leaves depth 0 and gets none.
    if (depth_ == 1) {
      Blank();
      Blank();
    }
  }
  // Leading zeros are kept, so the text has exactly n characters, which std::to_string of one
  // number would not ensure.
  std::string Digits(int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + r_.Below(10));
    return d;
  }
  std::string Float() {
    // Kept as text so that each spelling reaches the file unchanged: long fractions, an exponent,
    // a negative number and whole numbers. The bound of the draw below must equal the number of
    // entries.
    static const char* const kFloats[] = {"0.5", "0.100000000000000005551115", "1e-3", "3.14159265358979311599796",
                                          "-2.5", "1000000", "0.0001220703125", "42"};
    return kFloats[r_.Below(8)];
  }
  std::string Polarity() {
    static const char* const kWords[] = {"Low", "High", "TriState"};
    return kWords[r_.Below(3)];
  }

  void Section(const std::string& type) {
    Open(Cat("InterfaceInfo (", type, ")"));
    Line("AcquisitionWindow (0, 0, 1024, 1024)");
    Line(Cat("BinaryThreshold (", std::to_string(r_.Below(100)), ", 4095)"));
    // Gives 8, 10 or 12.
    Line(Cat("BitDepth (", std::to_string(8 + 2 * r_.Below(3)), ")"));
    Line(Cat("FrameTimeout (", std::to_string(100 + r_.Below(5000)), ")"));
    Line("LUT (Inverse)");
    Line("LUTTransform (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)");
    Line("MaxImageSize (1024, 1024)");
    Line("ScanType (Area)");
    Line("Scaling (2)");
    Line("DetectPCLK (Yes)");
    Open("Enables");
    // A single decimal digit reads the same in hexadecimal, so the 0x prefix fits without
    // conversion.
    Line(Cat("Mode (0x", std::to_string(r_.Below(10)), ")"));
    Line("HEnable (0x1)");
    Line("VEnable (0x2)");
    Close();
    Line("HSyncBlanking (No)");
    Open("Interlaced (Yes)");
    Line("Current (Yes)");
    Line("Mode (Frame)");
    Line("Sequential (Odd)");
    Close();
    Line(Cat("OnBoardClock (", Float(), ")"));
    Open("Serial");
    Line("Baud (9600)");
    Line("Databits (8)");
    Line("Parity (N)");
    Line("Stopbits (1)");
    // The doubled backslashes put the escapes into the file as visible characters, not as a
    // carriage return and a line feed.
    Line("TermChars (\\r\\n)");
    Line("DTR (Low)");
    Close();
    Open("SignalLevels");
    Line("DataLines (RS422)");
    Line(Cat("EnableA (TTL, ", Polarity(), ")"));
    Line("MasterClock (TTL)");
    Line("PixelClock (RS422, High)");
    Close();
    Line("SynchronizeEnables (Yes)");
    for (int t = 0; t < 2; ++t) {
      Open(Cat("Tap (", std::to_string(t), ")"));
      Line("Position (HalfLeft)");
      Line("Start (Left, Top)");
      Close();
    }
    Close();
  }

  void SerialAction() {
    Open("Action (Serial)");
    Line(Cat("Command (:G", Digits(3), "\\r)"));
    Line("Response (OK\\x06)");
    // The value is drawn only when the line is written, so the number of draws varies with the
    // outcome, yet stays the same for a given seed. Timeouts run from 500 to 3499.
    if (r_.Chance(25)) Line(Cat("Timeout (", std::to_string(500 + r_.Below(3000)), ")"));
    if (r_.Chance(30)) Line(Cat("Delay (", std::to_string(r_.Below(100)), ")"));
    Close();
  }
  void ClockAction() {
    Open("Action (Clock)");
    if (r_.Chance(50))
      Line(Cat("Frequency (", Float(), ")"));
    else
      Line("ValueFrequency");
    Close();
  }
  void InterfaceAction() {
    Open(r_.Chance(50) ? "Action (Interface, 2874)" : "Action (Interface, Digital)");
    Line(Cat("BitDepth (", std::to_string(8 + 2 * r_.Below(3)), ")"));
    Line(Cat("AcquisitionWindow (", std::to_string(r_.Below(64)), ", 0, 512, 512)"));
    if (r_.Chance(30)) {
      Open("SignalLevels");
      Line("MasterClock (RS422)");
      Close();
    }
    Close();
  }
  void PGAction() {
    Open("Action (PG)");
    for (int n = 0; n < 3; ++n) {
      Open(Cat("Line (", std::to_string(n), ")"));
      Line(Cat("Start (", Polarity(), ")"));
      // Drawn one after the other, so the file does not depend on the
      // order a compiler evaluates arguments in.
      const int first = 10 + r_.Below(100);
      // With first 25 and last 7 the line reads "25, (Exposure) * 2, 7 + 4".
      const int last = r_.Below(50);
      Line(Cat(std::to_string(first), ", (Exposure) * 2, ", std::to_string(last), " + 4"));
      Close();
    }
    Line(Cat("RepeatSource (Fixed, ", std::to_string(1000 + r_.Below(1000)), ")"));
    Line(Cat("Clock (0x", std::to_string(r_.Below(9)), ")"));
    Line("Timebase (2)");
    Line("PulseMode (0x10)");
    Line("CaptureFollowsPG (Yes)");
    Close();
  }
  void Actions(int count) {
    for (int i = 0; i < count; ++i) {
      // The case labels are weights out of 20: 25% clock, 10% interface, 5% pulse generator and
      // 60% serial.
      switch (r_.Below(20)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
          ClockAction();
          break;
        case 5:
        case 6:
          InterfaceAction();
          break;
        case 7:
          PGAction();
          break;
        default:
          SerialAction();
          break;
      }
    }
  }
  void Display() {
    Open("Display");
    // Both orders of the two lines occur, so a reader cannot rely on either coming first.
    if (r_.Chance(50)) {
      Line(Cat("Offset (", Float(), ")"));
      Line(Cat("Multiplier (", Float(), ")"));
    } else {
      Line(Cat("Multiplier (", Float(), ")"));
      Line(Cat("Offset (", Float(), ")"));
    }
    Line(Cat("Precision (", std::to_string(r_.Below(4)), ")"));
    Line("Units (us)");
    Close();
  }
  void Integer(bool insideIntList) {
    const int increment = 1 + r_.Below(4);
    // Max is a multiple of the increment and at least ten times it. With an increment of 3 and a
    // draw of 40 it is 150, while Default and Current are at most 9 * 3 = 27, so they stay in
    // range and on a step.
    const int max = increment * (10 + r_.Below(1000));
    if (insideIntList) Open("Integer");
    Line("Min (0)");
    Line(Cat("Max (", std::to_string(max), ")"));
    Line(Cat("Increment (", std::to_string(increment), ")"));
    if (r_.Chance(40)) Display();
    // Inside an integer-or-list value the caller writes the default and current lines itself,
    // after the list names.
    if (!insideIntList) {
      Line(Cat("Default (", std::to_string(increment * r_.Below(10)), ")"));
      Line(Cat("Current (", std::to_string(increment * r_.Below(10)), ")"));
    }
    Actions(1);
    if (insideIntList) Close();
  }
  void List(int depth, int index) {
    const int entries = r_.Chance(20) ? 3 : 2;
    for (int e = 0; e < entries; ++e) {
      Open(Cat("Name (Entry ", std::to_string(e), ")"));
      Actions(1);
      // The depth test ends the recursion after one nested level and also skips the draw there.
      // Entry 2 of attribute 7 nests Attr1_72; with at most three entries per list, index * 10 + e
      // never gives the same number twice.
      if (depth < 1 && r_.Chance(10)) Attribute(depth + 1, index * 10 + e);
      Close();
    }
    Line("Default (Entry 0)");
    // Drawn below the number of entries, so it names an entry written above.
    Line(Cat("Current (Entry ", std::to_string(r_.Below(entries)), ")"));
  }
  void Attribute(int depth, int index) {
    Open(Cat("Attribute (Attr", std::to_string(depth), "_", std::to_string(index), ")"));
    // Half of the attributes are integers, 40% lists and 10% integer-or-list.
    switch (r_.Below(10)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        Open("Value (Integer)");
        Integer(false);
        Close();
        break;
      case 5:
      case 6:
      case 7:
      case 8:
        Open("Value (List)");
        List(depth, index);
        Close();
        break;
      default:
        Open("Value (IntList)");
        Integer(true);
        Open("Name");
        for (int e = 0; e < 2; ++e) {
          Open(Cat("Name (Choice ", std::to_string(e), ")"));
          SerialAction();
          Close();
        }
        Close();
        Line("DefaultInt (0)");
        Line("DefaultList (Choice 0)");
        // Only one of the two current lines is written, which selects the list side or the integer
        // side, whereas both defaults are present.
        Line(r_.Chance(50) ? "CurrentList (Choice 1)" : "CurrentInt (0)");
        Close();
        break;
    }
    Close();
  }

  Random r_;
  std::string out_;
  // Number of blocks open; each Open needs its Close for this to return to 0 at the end of the
  // file.
  int depth_ = 0;
};

// A valid camera file of `attributes` top-level attributes.
inline std::string CameraFile(std::uint32_t seed, int attributes) { return Writer(seed).File(attributes); }

}  // namespace camgen
