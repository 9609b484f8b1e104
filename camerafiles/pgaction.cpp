/*
 * Parses, evaluates and writes the PG action: numbered lines, each with a start level and a list
 * of transition times, beside some optional settings. The stream constructor sends the block's
 * keywords to handlers that store a setting, or write it when their write flag is true. A
 * transition time is kept as a row of terms and not as a number, because an attribute term gets
 * its value only when GetTransitionTime is called with the attributes. Writing puts the terms back
 * out, so the expressions are kept and not their results.
 */
#include "pgaction.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "attribute.h"
#include "attrlookup.h"
#include "keywordio.h"
#include "stream.h"

namespace {

// Ends without a space or full stop; the message pieces added to it begin with " of the camera
// file."
std::string Prefix(const CameraFileStream& stream) { return "Parse error on line " + stream.CurrentLineStr(); }

// A value outside the enumeration gives an empty text, so nothing would separate the terms around
// it.
const char* OperatorText(CFActionPGMathEnum op) {
  switch (op) {
    case CFActionPGAdd:
      return " + ";
    case CFActionPGSubtract:
      return " - ";
    case CFActionPGMultiply:
      return " * ";
    case CFActionPGDivide:
      return " / ";
  }
  return "";
}

// "0x%x" for a number that is not negative. A negative one is written with
// its sign, "-0x" and the magnitude: the unsigned form would read back as an
// overflow, this form reads back as the same number.
std::string SignedHex(std::int32_t value) {
  // The value is widened before it is negated because the magnitude of INT32_MIN does not fit in
  // 32 bits. 255 gives 0xff, -1 gives -0x1 and INT32_MIN gives -0x80000000.
  char buffer[32];
  if (value < 0)
    std::snprintf(buffer, sizeof buffer, "-0x%llx", static_cast<unsigned long long>(-static_cast<long long>(value)));
  else
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(value));
  return buffer;
}

}  // namespace

CameraActionPG::CameraActionPG() { errorText_ = "CameraActionPG::CameraActionPG default constructor."; }

CameraActionPG::CameraActionPG(CameraFileStream& stream, CameraFileVersionEnum version) : version_(version) {
  actionType_ = CameraActionPGType;
  // The result of the parse becomes the validity of the object; on failure errorText_ holds the
  // reason.
  valid_ = Parse(stream);
}

// CopyOf calls this through a CameraAction, so a copied action list holds a CameraActionPG again
// and not a bare base object.
CameraAction* CameraActionPG::clone() const { return new (std::nothrow) CameraActionPG(*this); }

// This table serves reading. WriteObject has its own ordered list of the same handlers, so a new
// keyword needs an entry in both, or it would be read and then lost on writing.
void CameraActionPG::FillKeywords(KeywordTable<CameraActionPG>& table) {
  table["TIMEBASE"] = &CameraActionPG::Keyword_Timebase;
  table["CLOCK"] = &CameraActionPG::Keyword_Clock;
  table["LINE"] = &CameraActionPG::Keyword_Line;
  table["REPEATSOURCE"] = &CameraActionPG::Keyword_RepeatSource;
  table["SOURCESKIP"] = &CameraActionPG::Keyword_SourceSkip;
  table["PULSEMODE"] = &CameraActionPG::Keyword_PulseMode;
  table["CAPTUREFOLLOWSPG"] = &CameraActionPG::Keyword_CaptureFollowsPG;
}

bool CameraActionPG::Parse(CameraFileStream& stream) {
  return ParseKeywordBlock(*this, "Action", stream, errorText_);
}

// ---- line accessors and evaluation ------------------------------------------

bool CameraActionPG::IsDefined(int line) const {
  // The range is tested before lines_ is indexed. The accessors below depend on this to take any
  // int as a line number.
  return line >= 0 && line < kLines && lines_[line].defined;
}

SignalPolarityEnum CameraActionPG::GetInitialLineState(int line) const {
  return IsDefined(line) ? lines_[line].initialState : SignalPolarityNone;
}

// Zero stands for an undefined line as well as for a defined one without transitions; IsDefined
// tells them apart.
int CameraActionPG::GetNumberOfTransitions(int line) const {
  return IsDefined(line) ? lines_[line].numberOfTransitions : 0;
}

// Applies one operator. A result outside 32 bits sets *overflow and returns 0; the flag is never
// cleared here, so the caller must start it at false. A zero divisor or an unknown operator
// returns -1 and leaves the flag alone.
int CameraActionPG::DoMath(int a, CFActionPGMathEnum op, int b, bool* overflow) const {
  // 64 bits hold the sum, difference or product of two 32-bit numbers, so the range test below
  // sees the true result. INT32_MIN / -1 becomes 2147483648 and is reported as an overflow; in 32
  // bits that division would be undefined.
  std::int64_t result;
  switch (op) {
    case CFActionPGAdd:
      result = static_cast<std::int64_t>(a) + b;
      break;
    case CFActionPGSubtract:
      result = static_cast<std::int64_t>(a) - b;
      break;
    case CFActionPGMultiply:
      result = static_cast<std::int64_t>(a) * b;
      break;
    case CFActionPGDivide:
      if (b == 0) return -1;
      result = static_cast<std::int64_t>(a) / b;  // truncates towards zero
      break;
    default:
      return -1;
  }
  if (result < INT32_MIN || result > INT32_MAX) {
    *overflow = true;
    return 0;
  }
  return static_cast<int>(result);
}

// Evaluates the terms strictly from left to right, without operator precedence. kFailure covers an
// undefined line, an index out of range, an attribute that is not found or not numeric, and an
// overflow.
std::uint32_t CameraActionPG::GetTransitionTime(int line, int index, std::vector<CameraAttribute>* attributes) const {
  if (!IsDefined(line)) return kFailure;
  const CFActionPGLine& l = lines_[line];
  if (index < 0 || index >= l.numberOfTransitions) return kFailure;

  // Starting from 0 with addition lets the first term go through the same step as the others. The
  // terms 2 + 3 * 4 run as 0 + 2 = 2, 2 + 3 = 5, 5 * 4 = 20, not 14.
  int running = 0;
  CFActionPGMathEnum op = CFActionPGAdd;
  bool overflow = false;
  for (const CFActionPGTerm& term : l.transitions[index]) {
    switch (term.kind) {
      case CFActionPGTermNumber:
        running = DoMath(running, op, term.number, &overflow);
        break;
      case CFActionPGTermAttribute: {
        // The name is looked up in upper case. The value arrives as text and has to be reported as
        // numeric before it is converted.
        char text[64] = {};
        bool isNumeric = false;
        if (FindAttributeText(UpperCase(term.attributeName), attributes, text, sizeof text, &isNumeric, true) !=
                kVyraSuccess ||
            !isNumeric)
          return kFailure;
        char* end = nullptr;
        // strtoll sets errno on a range error but does not clear it on success, so an older ERANGE
        // would be taken for a failure of this call.
        errno = 0;
        const long long number = std::strtoll(text, &end, 10);
        // The two extreme 32-bit numbers stand for a conversion overflow.
        if (errno == ERANGE || end == text || number >= INT32_MAX || number <= INT32_MIN) return kFailure;
        running = DoMath(running, op, static_cast<int>(number), &overflow);
        break;
      }
      case CFActionPGTermOperator:
        // The operator stays in force until another one replaces it. A number that directly
        // follows a number therefore repeats it: 2 * 3 4 gives 24.
        op = term.op;
        break;
    }
    // Tested after each term, because DoMath returned 0 on overflow and going on from there would
    // give a believable but wrong time.
    if (overflow) return kFailure;
  }
  // A negative time counts as 0. 5 - 8 returns 0, where a bare conversion to unsigned would return
  // 4294967293.
  return running < 0 ? 0u : static_cast<std::uint32_t>(running);
}

// ---- keywords ----------------------------------------------------------------

bool CameraActionPG::ReadDefinedInt(CameraFileStream& stream, std::string& error, bool& defined,
                                    std::int32_t& target) {
  // Cleared first, so that a failed read leaves the setting undefined and WriteDefinedInt skips
  // it.
  defined = false;
  if (!ReadParenInt(stream, error, target)) return false;
  defined = true;
  return true;
}

bool CameraActionPG::WriteDefinedInt(const char* spelled, bool defined, std::int32_t value, bool hexadecimal,
                                     CameraFileStream& stream, std::string& error) {
  // An undefined setting is left out, which is a success: the file read back then lacks it as
  // well.
  if (!defined) return true;
  const bool ok = hexadecimal ? stream.PutString(spelled, false) && stream.PutParenString(SignedHex(value), true)
                              : stream.PutString(spelled, false) && stream.PutParenInt(value, false, true);
  if (!ok) error = stream.ErrorString();
  return ok;
}

bool CameraActionPG::Keyword_Timebase(const std::string&, CameraFileStream& stream, std::string& error,
                                      bool write) {
  return write ? WriteDefinedInt("Timebase", timebaseDefined_, timebase_, false, stream, error)
               : ReadDefinedInt(stream, error, timebaseDefined_, timebase_);
}

bool CameraActionPG::Keyword_Clock(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  return write ? WriteDefinedInt("Clock", clockDefined_, clock_, true, stream, error)
               : ReadDefinedInt(stream, error, clockDefined_, clock_);
}

bool CameraActionPG::Keyword_SourceSkip(const std::string&, CameraFileStream& stream, std::string& error,
                                        bool write) {
  if (write) return WriteDefinedInt("SourceSkip", sourceSkipDefined_, sourceSkip_, false, stream, error);
  if (ReadDefinedInt(stream, error, sourceSkipDefined_, sourceSkip_)) return true;
  // A failed read also resets the number, besides leaving the setting undefined.
  sourceSkip_ = 0;
  return false;
}

bool CameraActionPG::Keyword_PulseMode(const std::string&, CameraFileStream& stream, std::string& error,
                                       bool write) {
  // The shared helpers take a signed number, so the bits pass through int32_t both ways.
  // 0xFFFFFFFF is written as -0x1, and -1 converts back to the same 32 bits.
  std::int32_t bits = static_cast<std::int32_t>(pulseMode_);
  if (write) return WriteDefinedInt("PulseMode", pulseModeDefined_, bits, true, stream, error);
  if (!ReadDefinedInt(stream, error, pulseModeDefined_, bits)) return false;
  pulseMode_ = static_cast<std::uint32_t>(bits);
  return true;
}

bool CameraActionPG::Keyword_CaptureFollowsPG(const std::string&, CameraFileStream& stream, std::string& error,
                                              bool write) {
  if (write) {
    if (!captureFollowsPGDefined_) return true;
    if (stream.PutString("CaptureFollowsPG", false) && stream.PutParenString(captureFollowsPG_ ? "Yes" : "No", true))
      return true;
    error = stream.ErrorString();
    return false;
  }
  // As in ReadDefinedInt, the setting stays undefined unless the whole read succeeds.
  captureFollowsPGDefined_ = false;
  const std::string text = stream.GetParenString();
  if (stream.IsError()) {
    error = stream.ErrorString();
    return false;
  }
  // Letter case is ignored in the comparison, while the error message quotes the text as it stands
  // in the file.
  const std::string upper = UpperCase(text);
  if (upper != "YES" && upper != "NO") {
    error = Prefix(stream) + " of the camera file.  The keyword 'CaptureFollowsPG' is followed" + " by the text '" +
            text + "' not Yes/No.";
    return false;
  }
  captureFollowsPG_ = upper == "YES";
  captureFollowsPGDefined_ = true;
  return true;
}

bool CameraActionPG::Keyword_RepeatSource(const std::string&, CameraFileStream& stream, std::string& error,
                                          bool write) {
  if (write) {
    bool ok = true;
    switch (repeatSource_) {
      case CFActionPGRepeatNone:
        // No repeat source was set, so the keyword is left out.
        return true;
      case CFActionPGRepeatFixed:
        ok = stream.PutString("RepeatSource (Fixed, ", false) && stream.PutInt(fixedRate_, false) &&
             stream.PutString(")", true);
        break;
      case CFActionPGRepeatTrig:
      case CFActionPGRepeatKLIX:
        // The punctuation has to match the reader below: Fixed is followed by a comma and the
        // rate, Trig and KLIX directly by the line number, then a comma and the polarity.
        ok = stream.PutString(repeatSource_ == CFActionPGRepeatTrig ? "RepeatSource (Trig " : "RepeatSource (KLIX ",
                              false) &&
             stream.PutInt(repeatLine_, false) && stream.PutString(", ", false);
        // A polarity can be refused without a stream error. The separate message keeps the caller
        // from getting a failure with the stream's empty or unrelated text.
        if (ok && !stream.PutSignalPolarity(repeatPolarity_)) {
          error = stream.IsError() ? stream.ErrorString()
                                   : "Can't save the PG information. Unknown repeat source polarity.";
          return false;
        }
        ok = ok && stream.PutString(")", true);
        break;
      default:
        error = "Can't save the PG information. Unknown repeat source.";
        return false;
    }
    if (!ok) error = stream.ErrorString();
    return ok;
  }

  // Reads one token and, when asked, its upper-case form. On a stream failure it has already
  // stored the stream's message, so the tests below return false at once in that case and call
  // fail only for a token that was read but is the wrong one.
  const auto token = [&stream, &error](std::string* upper) {
    std::string t = upper ? stream.GetNextToken(*upper) : stream.GetNextToken();
    if (stream.IsError()) error = stream.ErrorString();
    return t;
  };
  const auto fail = [&stream, &error](const char* piece) {
    error = Prefix(stream) + piece;
    return false;
  };
  if (token(nullptr) != "(") return stream.IsError() ? false : fail(" of the camera file.  RepeatSource must be followed by an open paren.");
  std::string kind;
  token(&kind);
  if (stream.IsError()) return false;
  if (kind == "FIXED") {
    repeatSource_ = CFActionPGRepeatFixed;
    if (token(nullptr) != ",")
      return stream.IsError() ? false
                              : fail(" of the camera file.  RepeatSource Fixed must be followed by a comma.");
    // The number goes to fixedRate_ only after the stream has been checked, so a failed read does
    // not overwrite the old rate.
    const int rate = stream.GetInt();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return false;
    }
    fixedRate_ = rate;
    if (token(nullptr) != ")")
      return stream.IsError() ? false
                              : fail(" of the camera file.  RepeatSource Fixed must be followed by a close paren.");
    return true;
  }
  // Both words share one layout, such as (Trig 2, polarity), and differ only in the source that is
  // stored.
  if (kind == "TRIG" || kind == "KLIX") {
    repeatSource_ = kind == "TRIG" ? CFActionPGRepeatTrig : CFActionPGRepeatKLIX;
    const int line = stream.GetInt();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return false;
    }
    repeatLine_ = line;
    if (token(nullptr) != ",")
      return stream.IsError()
                 ? false
                 : fail(" of the camera file.  RepeatSource Trig/KLIX is missing a comma after the line number.");
    const SignalPolarityEnum polarity = stream.GetSignalPolarity();
    if (stream.IsError()) {
      error = stream.ErrorString();
      return false;
    }
    repeatPolarity_ = polarity;
    if (token(nullptr) != ")")
      return stream.IsError() ? false : fail(" of the camera file.  RepeatSource Trig/KLIX is missing the close paren.");
    return true;
  }
  return fail(" of the camera file.  RepeatSource keyword must be followed by the word Fixed, Trig, or KLIX.");
}

bool CameraActionPG::Keyword_Line(const std::string&, CameraFileStream& stream, std::string& error, bool write) {
  if (write) return OutputLineData(stream, error);

  // Must follow each read from the stream. It moves the stream's message into error and returns
  // true on failure, so a token is not judged when none was read.
  const auto streamFailed = [&stream, &error] {
    if (!stream.IsError()) return false;
    error = stream.ErrorString();
    return true;
  };
  const auto fail = [&stream, &error](const std::string& piece) {
    error = Prefix(stream) + piece;
    return false;
  };

  const int number = stream.GetParenInt();
  if (streamFailed()) return false;
  // Checked before the number is used as an index into lines_.
  if (number < 0 || number >= kLines)
    return fail(" of the camera file.  Line #" + std::to_string(number) + " is not a valid line number.");
  CFActionPGLine& line = lines_[number];
  if (line.defined)
    return fail(" of the camera file.  Repeated definition!  Line #" + std::to_string(number) +
                " has already been defined.");

  std::string upper;
  // The body of a line is no keyword block, so it is read token by token: an open brace, then
  // Start with a polarity in parentheses, then the transition list.
  std::string token = stream.GetNextToken();
  if (streamFailed()) return false;
  if (token != "{") return fail(" of the camera file.  Line Start must be followed by an open brace.");
  stream.GetNextToken(upper);
  if (streamFailed()) return false;
  if (upper != "START") return fail(" of the camera file.  Start must be the first keyword defined in a Line definition.");
  token = stream.GetNextToken();
  if (streamFailed()) return false;
  if (token != "(") return fail(" of the camera file.  Start must be followed by a polarity. (no open paren)");
  line.initialState = stream.GetSignalPolarity();
  if (streamFailed()) return false;
  token = stream.GetNextToken();
  if (streamFailed()) return false;
  if (token != ")") return fail(" of the camera file.  Start must be followed by a polarity. (no close paren)");

  // Set once the start level is in. From here on the repeat check above refuses a second
  // definition of this line.
  line.defined = true;
  line.numberOfTransitions = 0;
  bool lastWasValue = false;
  token = stream.GetNextToken(upper);
  if (streamFailed()) return false;
  // A line with only a start level is complete and has no transitions.
  if (token == "}") return true;

  // Each turn handles one token and fetches the next. For "10, (A) * 2 }" the number 10 goes into
  // transitions[0], the comma moves on to transitions[1], which takes the attribute, the operator
  // and the number, and the brace brings the count to 2.
  for (;;) {
    // While the list is being read, numberOfTransitions is the index of the transition being
    // filled, not yet a count that includes it.
    std::vector<CFActionPGTerm>& terms = line.transitions[line.numberOfTransitions];
    // A time is a few terms; room for them at once.
    if (terms.capacity() == 0) terms.reserve(8);
    CFActionPGTerm term;
    if (token == "(") {
      if (lastWasValue)
        return fail(" of the camera file.  Expecting an arithmetic operator, not a string (open paren).");
      // GetParenString reads the opening parenthesis itself, so the token has to go back first.
      stream.PutBackLastToken();
      term.kind = CFActionPGTermAttribute;
      term.attributeName = stream.GetParenString();
      if (streamFailed()) return false;
      terms.push_back(term);
      lastWasValue = true;
    } else if (token == ",") {
      // The comma ends one transition. Clearing lastWasValue means that the next one cannot begin
      // with an operator.
      ++line.numberOfTransitions;
      lastWasValue = false;
    } else if (token.empty() || (token[0] != '+' && token[0] != '-' && token[0] != '*' && token[0] != '/')) {
      // Whatever is not a parenthesis, comma or operator is taken to be a number and left to
      // GetInt to accept or refuse. The empty test in the condition comes first because token[0]
      // is examined after it. Unlike a parenthesis, a number may directly follow another value.
      stream.PutBackLastToken();
      term.kind = CFActionPGTermNumber;
      term.number = stream.GetInt();
      if (streamFailed()) return false;
      terms.push_back(term);
      lastWasValue = true;
    } else {
      // An operator needs a value before it in the same transition, so a list that starts with an
      // operator is refused, as are two operators in a row.
      if (!lastWasValue) return fail(" of the camera file.  Not expecting an arithmetic operator at this time.");
      // The branch was chosen by the first character alone; a longer token that merely begins with
      // an operator character is refused here.
      if (token.size() != 1) return fail(" of the camera file.  The arithmetic operator is unknown.");
      term.kind = CFActionPGTermOperator;
      term.op = token[0] == '+'   ? CFActionPGAdd
                : token[0] == '-' ? CFActionPGSubtract
                : token[0] == '*' ? CFActionPGMultiply
                                  : CFActionPGDivide;
      terms.push_back(term);
      lastWasValue = false;
    }
    // This must come before the next turn, which indexes transitions with the new number. A full
    // list still passes: its last transition has index kMaxTransitions - 1, and the closing brace
    // then raises the count to kMaxTransitions.
    if (line.numberOfTransitions >= CFActionPGLine::kMaxTransitions) {
      error = "Error on line " + stream.CurrentLineStr() + " while parsing the PG transion times list." +
              " Too many transitions have been defined.";
      return false;
    }
    token = stream.GetNextToken(upper);
    if (stream.IsError()) {
      // The end of the file is recognised by the stream's exact message text, so a change of that
      // wording would bring back the plain message.
      error = stream.ErrorString() == "End of file."
                  ? "Unexpected EOF at line " + stream.CurrentLineStr() + " while parsing the PG transion times list."
                  : stream.ErrorString();
      return false;
    }
    if (token == "}") {
      // No comma follows the last transition, so the brace has to count it. This turns the index
      // into the final count.
      ++line.numberOfTransitions;
      return true;
    }
  }
}

// Each defined line: ‘Line (n) {’, its start level, the transitions on as
// few lines as the weight rule allows, and the closing brace.
bool CameraActionPG::OutputLineData(CameraFileStream& stream, std::string& error) {
  for (int n = 0; n < kLines; ++n) {
    if (!IsDefined(n)) continue;
    const CFActionPGLine& line = lines_[n];
    bool ok = stream.PutString("Line", false) && stream.PutParenInt(n, false, false) && stream.PutBlockBegin() &&
              stream.PutString("Start (", false);
    // As with the repeat source, a refused polarity may come without a stream error and then needs
    // a message of its own.
    if (ok && !stream.PutSignalPolarity(line.initialState)) {
      error = stream.IsError() ? stream.ErrorString() : "Can't save the PG information. Unknown start level.";
      return false;
    }
    ok = ok && stream.PutString(")", true);
    // Measures how full the current text line is: a number adds 1, an attribute 2, an operator
    // nothing. It runs on across transitions and returns to 0 only at a line break.
    int weight = 0;
    for (int t = 0; ok && t < line.numberOfTransitions; ++t) {
      // Both flags describe the previous term of this transition only, so they start afresh for
      // each one.
      bool endedWithOperator = false;
      bool lastWasNumber = false;
      for (const CFActionPGTerm& term : line.transitions[t]) {
        if (!ok) break;
        endedWithOperator = false;
        switch (term.kind) {
          case CFActionPGTermNumber:
            // Two numbers in a row are read as two terms only when apart.
            if (lastWasNumber) ok = stream.PutString(" ", false);
            ok = ok && stream.PutInt(term.number, false);
            weight += 1;
            lastWasNumber = true;
            break;
          case CFActionPGTermAttribute:
            ok = stream.PutParenString(term.attributeName, false);
            weight += 2;
            lastWasNumber = false;
            break;
          case CFActionPGTermOperator:
            ok = stream.PutString(OperatorText(term.op), false);
            endedWithOperator = true;
            lastWasNumber = false;
            break;
        }
      }
      if (!ok) break;
      // The last transition gets no comma, since the reader would take one as the start of a
      // further transition.
      if (t == line.numberOfTransitions - 1) {
        // A break comes once the weight exceeds 6. With eight transitions of one number each, the
        // seventh brings it to 7, so seven stand on the first line and the eighth on the next. A
        // transition that ends with an operator puts the break off.
        ok = stream.PutEndOfLine(false);
      } else if (weight <= 6 || endedWithOperator) {
        ok = stream.PutString(", ", false);
      } else {
        ok = stream.PutString(",", true);
        weight = 0;
      }
    }
    ok = ok && stream.PutBlockEnd();
    // A failure in any step above ends up here through ok, and the stream still holds its message.
    if (!ok) {
      error = stream.ErrorString();
      return false;
    }
  }
  return true;
}

bool CameraActionPG::WriteObject(CameraFileStream& stream, std::string& error) {
  using Self = CameraActionPG;
  // Fixes the order of the keywords in the written file. Handlers of settings that were not given
  // write nothing, so the whole list can be run each time.
  const KeywordHandler<Self> order[] = {&Self::Keyword_Line,       &Self::Keyword_RepeatSource,
                                        &Self::Keyword_Clock,      &Self::Keyword_Timebase,
                                        &Self::Keyword_SourceSkip, &Self::Keyword_PulseMode,
                                        &Self::Keyword_CaptureFollowsPG};
  const std::string kind = "PG";
  // The chain stops at the first failure, whose message is then in error; the block is closed only
  // when all keywords have been written.
  return WriteBlockBegin(stream, "Action", &kind, error) && WriteKeywords(*this, order, stream, error) &&
         WriteBlockEnd(stream, error);
}
