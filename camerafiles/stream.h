// The lexical layer of text camera files: tokens with one token of put-back,
// parenthesised values, numbers and polarities with errors that name the
// line, brace skipping, and the writer's indentation and blank-line layout.
// The stream knows no keywords; the object-model classes do.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "camtypes.h"

namespace kxplat {
class FileReplacement;
}

// Upper-case copy; every keyword, enumeration word and name is compared so.
VYRACAM_API std::string UpperCase(const std::string& text);

// Escape coding of serial command, response and termination texts: encode
// when the flag is true, decode back to raw bytes when it is false.
VYRACAM_API void ConvertEscapeCodes(std::string& text, bool encode);

// The escape-coded form of a raw serial text as it is put in parentheses:
// ConvertEscapeCodes, and blanks at either end coded as "\x20", because the
// reader drops blanks at both ends of a parenthesised text.
VYRACAM_API std::string EscapeParenText(const std::string& raw);

class VYRACAM_API CameraFileStream {
 public:
  enum Mode { Read = 1, Write = 2 };

  // Longest input line, line end not counted.
  static constexpr std::size_t kMaxLineLength = 255;

  // The path is in the platform's forms (drive letter, or a host path that
  // may use "\\" between names); the stream maps it to the host itself.
  //
  // A writing stream replaces the file whole: what is written goes to a
  // temporary of its own beside the file, and Close (or the destructor, when
  // nothing failed) puts it in the file's place in one step. Until then the
  // old file stays as it was; a failed or abandoned write leaves it so, and
  // a kill at any moment leaves either the whole old or the whole new file.
  // A target that exists and is not a plain file (a folder, a device) does
  // not open.
  CameraFileStream(std::string path, Mode mode);
  virtual ~CameraFileStream();
  CameraFileStream(const CameraFileStream&) = delete;
  CameraFileStream& operator=(const CameraFileStream&) = delete;

  // Attributes nest through list entries. A read deeper than kMaxNesting
  // levels is refused with a parse error rather than followed until the
  // stack runs out: EnterNested is false (the error set) at the bound, and
  // every true answer is paired with a LeaveNested.
  static constexpr int kMaxNesting = 256;
  bool EnterNested();
  void LeaveNested() { --nesting_; }

  bool IsOpen() const { return open_; }
  // A writing stream that did not open because the file is there and this
  // user may not write to it (read-only): the old file could not be
  // replaced, as it could not be removed.
  bool TargetReadOnly() const { return targetReadOnly_; }
  bool IsEOF() const { return stopped_; }
  bool IsError() const { return error_; }
  std::string ErrorString() const { return errorText_; }
  std::string CurrentLineStr() const;
  int CurrentLineInt() const { return lineNumber_; }

  // Reading. Every call leaves the error state set on failure.
  std::string GetNextToken();
  std::string GetNextToken(std::string& upper);
  // The same for the object-model readers, without copies: the token and
  // (when upper is not null) its upper-case copy stay valid until the next
  // read.
  void NextToken(std::string_view* token, std::string_view* upper);
  // The upper-case conversion of every byte, as UpperCase does it, for
  // readers that compare a token with upper-case words without a copy.
  const char* UpperTable() { return upperTableMade_ ? upperTable_ : MakeUpperTable(); }
  void PutBackLastToken();
  std::string GetParenString();
  // As GetParenString, for a text written escape-coded (serial commands,
  // responses and termination characters): a ")" coded as backslash and ")"
  // stays in the text when a later ")" on the line can close it, and a coded
  // backslash never escapes the ")" after it. The text is returned still
  // coded.
  std::string GetParenEscapedString();
  int GetInt();
  int GetParenInt();
  double GetParenFloat();
  SignalPolarityEnum GetSignalPolarity();
  bool SkipMatchingBraces();

  // Writing. Each returns false and sets the error state when the file fails,
  // or when a line would grow beyond kMaxLineLength characters ("Line N is
  // too long to be written."), since no reader could take the file back.
  bool PutString(const std::string& text, bool endOfLine);
  bool PutParenString(const std::string& text, bool endOfLine);
  // The same for literal texts, without making a string of each.
  bool PutString(const char* text, bool endOfLine);
  bool PutParenString(const char* text, bool endOfLine);
  bool PutInt(int value, bool hexadecimal);
  bool PutParenInt(int value, bool hexadecimal, bool endOfLine);
  bool PutParenFloat(double value, bool endOfLine);
  bool PutSignalPolarity(SignalPolarityEnum polarity);
  bool PutEndOfLine(bool force);
  bool PutBlockBegin();
  bool PutBlockEnd();
  // ‘Keyword (value)’ and the line end, as PutString, PutParenString with
  // the line end would write them, in one call.
  bool PutKeywordValue(std::string_view keyword, std::string_view value);

  // Writing streams: puts what was written in the file's place. False, with
  // the error set ("Error writing to the file." when the data could not be
  // written, "Error renaming the temporary file!" when it could not take the
  // file's place), when the old file stays as it was. Reading streams close
  // their file.
  bool Close();
  // Writing streams: drops what was written; the file stays as it was.
  void Abandon();

 private:
  // The tokenizer proper: the next token where it lies in the current line
  // (valid until the next line is read); false when the stream has stopped.
  bool ScanToken(std::string_view* token);
  bool NextLineWithToken();
  // The next token for a typed read: a put-back one, or the next of the line.
  bool TypedToken(std::string_view* token);
  std::string_view LastTokenUpper();
  const char* MakeUpperTable();
  bool IsSeparator(char c) const;
  bool FillInput();
  bool ReadLine();
  void Fail(const std::string& text, bool stop);
  // "(", the text up to ")", and ")"; false with the error set on failure.
  // The text stays valid until the next read.
  bool ReadParenText(std::string_view* text);
  int ConvertInt(std::string_view token);
  std::string ParseErrorPrefix() const;
  bool WriteRaw(const char* text, std::size_t size);
  bool FlushOutput();
  bool PutText(std::string_view text, bool endOfLine);
  bool PutParenText(std::string_view text, bool endOfLine);

  std::string path_;
  Mode mode_;
  bool open_ = false;
  std::FILE* file_ = nullptr;                            // reading
  static constexpr std::size_t kInputPiece = 64 * 1024;
  std::unique_ptr<char[]> input_;                        // a piece of the file
  std::size_t inputPos_ = 0;
  std::size_t inputEnd_ = 0;
  bool inputDone_ = false;
  std::unique_ptr<kxplat::FileReplacement> replacement_;  // writing
  bool targetReadOnly_ = false;
  std::unique_ptr<char[]> output_;  // written, not yet handed to the file
  std::size_t outputLength_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
  const char* lineText_ = nullptr;  // the current line, without its line end
  std::size_t lineLength_ = 0;
  std::string lineCopy_;  // a line that ran over the end of a piece
  std::int32_t lineNumber_ = 0;
  std::uint32_t position_ = 0;
  std::string_view lastToken_;          // in the line, or in lastTokenStore_
  bool lastTokenInLine_ = false;
  char lastTokenStore_[kMaxLineLength + 1];  // a line holds at most 255 characters
  char lastTokenUpper_[kMaxLineLength + 1];  // made on demand
  char parenText_[kMaxLineLength + 1];       // a parenthesised text closed on a later line
  bool lastTokenUpperMade_ = false;
  bool upperTableMade_ = false;
  char upperTable_[256];
  bool putBackPending_ = false;
  bool lastReadPlain_ = false;
  bool atLineStart_ = true;
  std::size_t lineColumn_ = 0;     // characters written on the current line
  std::uint32_t linesWritten_ = 0;  // line ends written
  bool blockEndPending_ = false;
  std::int32_t indentLevel_ = 0;
  bool error_ = false;
  std::string errorText_;
  int nesting_ = 0;
  bool inParentheses_ = false;
  bool escapedParentheses_ = false;
};
