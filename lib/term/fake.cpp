/*
 * Reads walk an index through the scripted chunks, so bytes and the end mark never arrive
 * together; writes are stored one by one and joined on request.
 */
#include "lib/term/fake.h"

namespace tq::term {

Result<KeySource::Chunk> ScriptedKeys::Read(int timeout_ms) {
  (void)timeout_ms;
  if (next_ >= chunks_.size()) return Chunk{"", true};
  return Chunk{chunks_[next_++], false};
}

Result<void> RecordingOutput::Write(std::string_view bytes) {
  if (fail_) return Error("write failed");
  writes_.emplace_back(bytes);
  return {};
}

std::string RecordingOutput::Text() const {
  std::string out;
  for (const auto& w : writes_) out += w;
  return out;
}

}  // namespace tq::term
