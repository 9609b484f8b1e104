/*
 * Plays the camera's end of a serial line from a script of expected commands and answers. The
 * Expect calls queue steps; a write that matches the front step takes it and leaves its answer
 * pending for that session, and reads then draw on that answer. The script is one queue shared by
 * the sessions, so commands must come in the queued order overall. A session has to be added
 * before it can be used, and lock_ guards the shared state.
 */
#include "scriptedline.h"
#include "sync.h"

#include <algorithm>
#include <cstring>

namespace vyradll {

void ScriptedCameraLine::AddSession(std::uint32_t session, std::uint32_t board) {
  kxplat::PlainLock lock(lock_);
  sessions_[session] = board;
}

void ScriptedCameraLine::SetConfigWordD(std::uint32_t board, std::uint32_t word) {
  kxplat::PlainLock lock(lock_);
  wordD_[board] = word;
}

void ScriptedCameraLine::Expect(const std::string &command, const std::string &answer, std::uint32_t delayMs) {
  kxplat::PlainLock lock(lock_);
  script_.push_back({command, Answer::Text, answer, delayMs, kSuccess});
}

void ScriptedCameraLine::ExpectNoData(const std::string &command) {
  kxplat::PlainLock lock(lock_);
  script_.push_back({command, Answer::NoData, "", 0, kSuccess});
}

// The read gets the partial text together with a timeout status; whatever does not fit the
// reader's buffer is dropped.
void ScriptedCameraLine::ExpectTimeout(const std::string &command, const std::string &partial) {
  kxplat::PlainLock lock(lock_);
  script_.push_back({command, Answer::Timeout, partial, 0, kSuccess});
}

void ScriptedCameraLine::ExpectWriteFailure(const std::string &command, Status status) {
  kxplat::PlainLock lock(lock_);
  script_.push_back({command, Answer::WriteFails, "", 0, status});
}

std::vector<ScriptedCameraLine::Event> ScriptedCameraLine::Log() const {
  kxplat::PlainLock lock(lock_);
  return log_;
}

std::vector<std::string> ScriptedCameraLine::Written() const {
  kxplat::PlainLock lock(lock_);
  std::vector<std::string> written;
  for (const Event &e : log_)
    if (e.kind == Event::Write) written.push_back(e.data);
  return written;
}

std::vector<std::string> ScriptedCameraLine::Unexpected() const {
  kxplat::PlainLock lock(lock_);
  return unexpected_;
}

// Counts the steps no write has taken yet; an answer still waiting to be read is not included.
std::size_t ScriptedCameraLine::StepsLeft() const {
  kxplat::PlainLock lock(lock_);
  return script_.size();
}

Status ScriptedCameraLine::SerialFlush(std::uint32_t session) {
  kxplat::PlainLock lock(lock_);
  if (!sessions_.count(session)) return kBadArgument1;
  // Only the unread answer goes; the script keeps its steps.
  pending_.erase(session);
  log_.push_back({Event::Flush, session, "", 0, kSuccess});
  return kSuccess;
}

Status ScriptedCameraLine::SerialWrite(std::uint32_t session, const char *data, std::uint32_t *length,
                                       std::uint32_t timeoutMs) {
  kxplat::PlainLock lock(lock_);
  if (!sessions_.count(session)) return kBadArgument1;
  const std::string command(data, *length);
  // Tested before the general match so that a failing step reports no bytes written and leaves no
  // pending answer of its own.
  if (!script_.empty() && script_.front().answer == Answer::WriteFails && script_.front().command == command) {
    const Status status = script_.front().status;
    script_.pop_front();
    *length = 0;
    log_.push_back({Event::Write, session, command, timeoutMs, status});
    return status;
  }
  log_.push_back({Event::Write, session, command, timeoutMs, kSuccess});
  // A command the camera does not expect gets no answer.
  if (script_.empty() || script_.front().command != command) {
    // The front step stays in place on a mismatch, so the command it expects can still match
    // later.
    unexpected_.push_back(command);
    pending_.erase(session);
    return kSuccess;
  }
  const Step step = script_.front();
  script_.pop_front();
  // An answer left unread from an earlier command is replaced, not added to.
  Pending &p = pending_[session];
  p.answer = step.answer;
  p.text = step.text;
  p.delayMs = step.delayMs;
  return kSuccess;
}

Status ScriptedCameraLine::SerialRead(std::uint32_t session, char *buffer, std::uint32_t *length,
                                      std::uint32_t timeoutMs) {
  kxplat::PlainLock lock(lock_);
  if (!sessions_.count(session)) return kBadArgument1;
  const std::uint32_t room = *length;
  *length = 0;
  auto it = pending_.find(session);
  Status status = kSerialTimeout;
  std::string given;
  if (it != pending_.end()) {
    Pending &p = it->second;
    switch (p.answer) {
      case Answer::Text:
        // No time is spent waiting: the delay is only compared with the timeout. A 200 ms answer
        // read with 100 ms times out but stays pending, so a later read with 200 ms gets it.
        if (p.delayMs <= timeoutMs) {
          // A long answer comes out in pieces: HELLO with room for 2 gives HE, LL and O, and reads
          // after that time out until another answer is pending.
          given = p.text.substr(0, room);
          p.text.erase(0, given.size());
          if (p.text.empty()) pending_.erase(it);
          status = kSuccess;
        }
        break;
      case Answer::NoData:
        status = kSerialNoData;
        pending_.erase(it);
        break;
      case Answer::Timeout:
        given = p.text.substr(0, room);
        pending_.erase(it);
        break;
      case Answer::WriteFails:
        break;
    }
  }
  std::memcpy(buffer, given.data(), given.size());
  *length = static_cast<std::uint32_t>(given.size());
  log_.push_back({Event::Read, session, given, timeoutMs, status});
  return status;
}

Status ScriptedCameraLine::SessionBoard(std::uint32_t session, std::uint32_t *board) {
  kxplat::PlainLock lock(lock_);
  if (boardStatus_ != kSuccess) return boardStatus_;
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return kBadArgument1;
  *board = it->second;
  return kSuccess;
}

// Fills in just the board number and configuration word D, which is 0 unless set; the rest of the
// record is left as the caller had it. A board is known only through a session added for it.
Status ScriptedCameraLine::BoardData(std::uint32_t board, unsigned char *record) {
  kxplat::PlainLock lock(lock_);
  if (boardStatus_ != kSuccess) return boardStatus_;
  bool known = false;
  for (const auto &[session, b] : sessions_) known = known || b == board;
  if (!known) return kBadArgument1;
  std::memcpy(record + 4, &board, sizeof board);
  const auto word = wordD_.find(board);
  const std::uint32_t d = word == wordD_.end() ? 0 : word->second;
  std::memcpy(record + kBoardInfoConfigWordD, &d, sizeof d);
  return kSuccess;
}

}  // namespace vyradll
