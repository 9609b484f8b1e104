// A back end of the driver interface library that plays a camera on a
// serial line from a script: each step names the command the camera expects
// next and what it does about it (answers, answers late, answers in part,
// stays silent, or the write itself fails). Sessions are mapped to boards,
// and each board's information record carries a configuration word D that a
// test sets. The line keeps a log of everything that was done to it.
//
// Time: the line never waits. An answer that comes later than the reader's
// time-out gives the time-out at once; the time-outs the caller passed are
// logged so that a test can check them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sync.h"
#include "vyradll.h"

namespace vyradll {

class ScriptedCameraLine : public BackEnd {
 public:
  enum class Answer {
    Text,        // the text, after delayMs
    NoData,      // the read reports no data
    Timeout,     // the text arrives in part, then the read times out
    WriteFails,  // the write gives the step's status
  };
  struct Step {
    std::string command;
    Answer answer = Answer::Text;
    std::string text;
    std::uint32_t delayMs = 0;
    Status status = kSuccess;
  };
  // One call the line received.
  struct Event {
    enum Kind { Flush, Write, Read } kind;
    std::uint32_t session;
    std::string data;         // written, or handed to the reader
    std::uint32_t timeoutMs;  // write and read
    Status result;
  };

  // The board of a session; its record gives the serial number and word D.
  void AddSession(std::uint32_t session, std::uint32_t board);
  void SetConfigWordD(std::uint32_t board, std::uint32_t word);
  // A status that imgGetAttribute or imgGetBoardData give instead of data.
  void FailBoardLookups(Status status) {
    kxplat::PlainLock lock(lock_);
    boardStatus_ = status;
  }

  void Expect(const std::string &command, const std::string &answer, std::uint32_t delayMs = 0);
  void ExpectNoData(const std::string &command);
  void ExpectTimeout(const std::string &command, const std::string &partial);
  void ExpectWriteFailure(const std::string &command, Status status);

  std::vector<Event> Log() const;
  // The commands written, in order.
  std::vector<std::string> Written() const;
  // Commands that came when the script expected another one (or none).
  std::vector<std::string> Unexpected() const;
  std::size_t StepsLeft() const;

  Status SerialFlush(std::uint32_t session) override;
  Status SerialWrite(std::uint32_t session, const char *data, std::uint32_t *length,
                     std::uint32_t timeoutMs) override;
  Status SerialRead(std::uint32_t session, char *buffer, std::uint32_t *length,
                    std::uint32_t timeoutMs) override;
  Status SessionBoard(std::uint32_t session, std::uint32_t *board) override;
  Status BoardData(std::uint32_t board, unsigned char *record) override;

 private:
  struct Pending {
    Answer answer = Answer::Text;
    std::string text;
    std::uint32_t delayMs = 0;
  };

  mutable kxplat::PlainMutex lock_;
  std::map<std::uint32_t, std::uint32_t> sessions_ KX_GUARDED_BY(lock_);
  std::map<std::uint32_t, std::uint32_t> wordD_ KX_GUARDED_BY(lock_);
  Status boardStatus_ KX_GUARDED_BY(lock_) = kSuccess;
  std::deque<Step> script_ KX_GUARDED_BY(lock_);
  std::map<std::uint32_t, Pending> pending_ KX_GUARDED_BY(lock_);  // per session: what the camera has to say
  std::vector<Event> log_ KX_GUARDED_BY(lock_);
  std::vector<std::string> unexpected_ KX_GUARDED_BY(lock_);
};

}  // namespace vyradll
