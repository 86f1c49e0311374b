// A key reader over a byte source: raw mode while open (when the source is
// the console), one key at a time, each reported to a listener. It keeps
// an edit buffer only for the listener's sake and echoes nothing: the
// questions draw everything themselves.
//
//   TQ_ASSIGN_OR_RETURN(auto reader, term::Reader::Open(io));
//   auto line = reader->ReadLine(listener);  // ErrInterrupt, ErrEndOfInput
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "lib/base/result.h"
#include "lib/term/keys.h"
#include "lib/term/term.h"

namespace tq::term {

class RawMode;

struct ListenResult {
  std::u32string line;
  int pos = 0;
  bool ok = false;  // the listener replaced the line and position
};
// Called with the edit buffer (what the keys typed since the listener last
// replaced it), the position in it and the key.
using Listener = std::function<ListenResult(const std::u32string& line, int pos, char32_t key)>;

class Reader {
 public:
  // Milliseconds to wait for the rest of an escape sequence.
  static constexpr int kEscapeWaitMs = 50;

  // Fails with "standard input is not a terminal" when the console is the
  // source and standard input is no terminal: nobody could answer.
  static Result<std::unique_ptr<Reader>> Open(const Stdio& io);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reports key 0, then every key, until Enter (the buffer is returned),
  // Ctrl-C (ErrInterrupt) or Ctrl-D and the end of input (ErrEndOfInput).
  Result<std::u32string> ReadLine(const Listener& listener);
  // The next key; Ctrl-C and Ctrl-D are returned as keys, the end of input
  // as ErrEndOfInput.
  Result<char32_t> ReadKey();
  Output& Out() { return *out_; }
  // Restores the console; also done by the destructor.
  void Close();

 private:
  Reader(KeySource* in, Output* out, std::unique_ptr<RawMode> raw);
  KeySource* in_;
  Output* out_;
  std::unique_ptr<RawMode> raw_;
  KeyDecoder decoder_;
  std::deque<char32_t> keys_;
  bool ended_ = false;
};

}  // namespace tq::term
