/*
 * Pulls byte chunks from a KeySource, decodes them into a queue of keys and builds a line that the
 * listener may rewrite after each key. ReadLine gets its keys from ReadKey, which reads the source
 * only while the queue is empty, so keys that follow Enter in a chunk wait for the next call.
 */
#include "lib/term/reader.h"

#include <vector>

#include "lib/term/raw.h"

namespace tq::term {

Reader::Reader(KeySource* in, Output* out, std::unique_ptr<RawMode> raw)
    : in_(in), out_(out), raw_(std::move(raw)) {}

Reader::~Reader() { Close(); }

void Reader::Close() { raw_.reset(); }

Result<std::unique_ptr<Reader>> Reader::Open(const Stdio& io) {
  KeySource& in = io.InOrConsole();
  std::unique_ptr<RawMode> raw;
  if (in.IsConsole()) {
    if (!StdinIsTerminal()) return Error("standard input is not a terminal");
    TQ_ASSIGN_OR_RETURN(raw, RawMode::Enable());
  }
  return std::unique_ptr<Reader>(new Reader(&in, &io.OutOrConsole(), std::move(raw)));
}

Result<char32_t> Reader::ReadKey() {
  while (keys_.empty()) {
    if (ended_) return Error(ErrEndOfInput);
    // With no sequence open the read may block for good; with one open, a short wait tells a lone
    // ESC from the start of an arrow key.
    int wait = decoder_.Pending() ? kEscapeWaitMs : -1;
    TQ_ASSIGN_OR_RETURN(auto chunk, in_->Read(wait));
    std::vector<char32_t> keys;
    if (!chunk.bytes.empty()) decoder_.Feed(chunk.bytes, keys);
    // A timeout with a sequence open means a lone ESC: drop it.
    if (chunk.end || (chunk.bytes.empty() && decoder_.Pending())) decoder_.Flush();
    // Keys from the last chunk are still handed out, as ended_ is tested only once the queue is
    // empty.
    if (chunk.end) ended_ = true;
    keys_.insert(keys_.end(), keys.begin(), keys.end());
  }
  char32_t k = keys_.front();
  keys_.pop_front();
  return k;
}

Result<std::u32string> Reader::ReadLine(const Listener& listener) {
  std::u32string line;
  int pos = 0;
  auto report = [&](char32_t key) {
    ListenResult r = listener(line, pos, key);
    if (r.ok) {
      line = std::move(r.line);
      pos = r.pos;
    }
  };
  report(kKeyNone);
  for (;;) {
    TQ_ASSIGN_OR_RETURN(char32_t key, ReadKey());
    if (key == kKeyInterrupt) return Error(ErrInterrupt);
    if (key == kKeyEnd) return Error(ErrEndOfInput);
    if (key == kKeyEnter) {
      // Reported before the return, so the listener can still replace the line that the caller
      // gets.
      report(key);
      return line;
    }
    if (key >= 0x20) {
      // The position may come from the listener; one outside the line means its end.
      if (pos < 0 || pos > static_cast<int>(line.size())) pos = static_cast<int>(line.size());
      line.insert(line.begin() + pos, key);
      ++pos;
    }
    report(key);
  }
}

}  // namespace tq::term
