/*
 * Records each message box in one process-wide list and answers it at once, from a queue of
 * scripted answers or, when that is empty, with the default button. ShowMessageBox picks the
 * answer under the sink's lock, then releases the lock and either appends the box to the log file
 * or echoes it to standard error. The script, the list and the echo switch are reached only
 * through that lock. Escape and AppendToLog write the format that Unescape and ReadMessageBoxLog
 * read, so the two sides must change together.
 */
#include "msgbox.h"
#include "sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>

namespace kxplat {

namespace {

struct Sink {
  kxplat::PlainMutex lock;
  std::vector<MessageBoxEntry> log KX_GUARDED_BY(lock);
  std::deque<int> answers KX_GUARDED_BY(lock);
  // Stays true once a script was set, so the environment's answers are not read even after that
  // script has run out.
  bool scriptSet KX_GUARDED_BY(lock) = false;
  bool environmentRead KX_GUARDED_BY(lock) = false;
  bool echo KX_GUARDED_BY(lock) = true;
};

Sink &S() {
  // Allocated once and never deleted, so a box shown while static objects are being destroyed
  // still finds it.
  static Sink *sink = new Sink;
  return *sink;
}

struct AnswerName {
  const char *name;
  int id;
};
// The names are in lower case because ParseMessageBoxAnswers lowers each word before comparing.
constexpr AnswerName kAnswerNames[] = {{"ok", kIdOk},         {"cancel", kIdCancel}, {"abort", kIdAbort},
                                       {"retry", kIdRetry},   {"ignore", kIdIgnore}, {"yes", kIdYes},
                                       {"no", kIdNo}};

// The buttons of each button set, in order.
struct ButtonSet {
  int buttons[3];
  int count;
};
// Indexed by the low four bits of the style, so the order must follow the values 0 to 5 of kMbOk
// to kMbRetryCancel.
constexpr ButtonSet kButtonSets[] = {
    {{kIdOk}, 1},                          // kMbOk
    {{kIdOk, kIdCancel}, 2},               // kMbOkCancel
    {{kIdAbort, kIdRetry, kIdIgnore}, 3},  // kMbAbortRetryIgnore
    {{kIdYes, kIdNo, kIdCancel}, 3},       // kMbYesNoCancel
    {{kIdYes, kIdNo}, 2},                  // kMbYesNo
    {{kIdRetry, kIdCancel}, 2},            // kMbRetryCancel
};

// The backslash is escaped too; otherwise a backslash followed by "t" in a text would be read back
// as a tab.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

bool Unescape(std::string_view text, std::string *out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    // A backslash at the very end has no partner, so the field is refused.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': *out += '\\'; break;
      case 't': *out += '\t'; break;
      case 'n': *out += '\n'; break;
      default: return false;
    }
  }
  return true;
}

// Appends one record with a single write on a file opened for appending, so
// that boxes of several processes never interleave within a line.
void AppendToLog(const char *path, const MessageBoxEntry &entry) {
  const std::string line =
      std::to_string(entry.style) + "\t" + Escape(entry.caption) + "\t" + Escape(entry.text) + "\n";
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // A log that cannot be opened is passed over; the box still gets its answer.
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

int DefaultMessageBoxAnswer(std::uint32_t style) {
  const std::uint32_t set = style & 0xF;
  if (set >= std::size(kButtonSets)) return kIdOk;
  const ButtonSet &buttons = kButtonSets[set];
  int index = (style & kMbDefButton3) ? 2 : (style & kMbDefButton2) ? 1 : 0;
  // A default beyond the set falls back to the first button: kMbYesNo with kMbDefButton3 gives
  // index 2 of 2 buttons, so the answer is kIdYes.
  if (index >= buttons.count) index = 0;
  return buttons.buttons[index];
}

bool ParseMessageBoxAnswers(std::string_view text, std::vector<int> *answers) {
  answers->clear();
  std::size_t start = 0;
  // Empty words are skipped, so "ok,,no" gives 1 and 7. The last word ends at text.size(), which
  // moves start past the end and stops the loop.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string word(text.substr(start, comma - start));
    while (!word.empty() && word.back() == ' ') word.pop_back();
    while (!word.empty() && word.front() == ' ') word.erase(0, 1);
    if (!word.empty()) {
      for (char &c : word)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      int id = 0;
      for (const AnswerName &n : kAnswerNames)
        if (word == n.name) id = n.id;
      if (!id) {
        char *end = nullptr;
        const long number = std::strtol(word.c_str(), &end, 10);
        // Numbers must fill the whole word and lie in 1 to 65535. On failure the answers parsed so
        // far stay in the vector, so callers must check the result.
        if (*end || number <= 0 || number > 0xFFFF) return false;
        id = static_cast<int>(number);
      }
      answers->push_back(id);
    }
    start = comma + 1;
  }
  return true;
}

int ShowMessageBox(std::uint32_t owner, const char *text, const char *caption, std::uint32_t style) {
  MessageBoxEntry entry{owner, text ? text : "", caption ? caption : "", style};
  const char *logPath = std::getenv("KX_MSGBOX_LOG");
  int answer;
  {
    Sink &s = S();
    kxplat::PlainLock guard(s.lock);
    if (!s.scriptSet && !s.environmentRead) {
      // Set before parsing, so a malformed list is tried once and not again for each box.
      s.environmentRead = true;
      std::vector<int> answers;
      if (const char *env = std::getenv("KX_MSGBOX_ANSWERS"); env && ParseMessageBoxAnswers(env, &answers))
        s.answers.assign(answers.begin(), answers.end());
    }
    // Recording and taking the answer share one lock, so answers are used up in the order of the
    // log.
    s.log.push_back(entry);
    if (!s.answers.empty()) {
      answer = s.answers.front();
      s.answers.pop_front();
    } else {
      answer = DefaultMessageBoxAnswer(style);
    }
  }
  // The lock must be released by here, because EchoMessageBox takes it itself.
  if (logPath && *logPath) {
    AppendToLog(logPath, entry);
  } else {
    EchoMessageBox(entry.caption, entry.text);
  }
  return answer;
}

void EchoMessageBox(std::string_view caption, std::string_view text) {
  {
    Sink &s = S();
    kxplat::PlainLock guard(s.lock);
    if (!s.echo) return;
  }
  const std::string line = "[" + std::string(caption) + "] " + std::string(text) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// An empty vector counts as a script too: the boxes then get their default buttons and the
// environment is ignored.
void SetMessageBoxAnswers(std::vector<int> answers) {
  Sink &s = S();
  kxplat::PlainLock guard(s.lock);
  s.answers.assign(answers.begin(), answers.end());
  s.scriptSet = true;
}

std::vector<MessageBoxEntry> MessageBoxLog() {
  Sink &s = S();
  kxplat::PlainLock guard(s.lock);
  return s.log;
}

void ClearMessageBoxLog() {
  Sink &s = S();
  kxplat::PlainLock guard(s.lock);
  s.log.clear();
}

void SetMessageBoxEcho(bool on) {
  Sink &s = S();
  kxplat::PlainLock guard(s.lock);
  s.echo = on;
}

// The owner is not part of the file format, so entries read back have owner 0.
bool ReadMessageBoxLog(const std::string &path, std::vector<MessageBoxEntry> *entries) {
  entries->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab1 = line.find('\t');
    if (tab1 == std::string::npos) continue;
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    MessageBoxEntry entry;
    char *end = nullptr;
    const std::string style = line.substr(0, tab1);
    const unsigned long value = std::strtoul(style.c_str(), &end, 10);
    if (style.empty() || *end || value > 0xFFFFFFFFul) continue;
    entry.style = static_cast<std::uint32_t>(value);
    if (!Unescape(std::string_view(line).substr(tab1 + 1, tab2 - tab1 - 1), &entry.caption) ||
        !Unescape(std::string_view(line).substr(tab2 + 1), &entry.text))
      continue;
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace kxplat
