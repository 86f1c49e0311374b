// Test doubles of the console: scripted key bytes and a recording writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/term/term.h"

namespace tq::term {

// Hands out its chunks one per read, then reports the end of input.
class ScriptedKeys : public KeySource {
 public:
  ScriptedKeys() = default;
  explicit ScriptedKeys(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  void Add(std::string chunk) { chunks_.push_back(std::move(chunk)); }
  Result<Chunk> Read(int timeout_ms) override;
  std::size_t Reads() const { return next_; }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

// Keeps every write; can be told to fail.
class RecordingOutput : public Output {
 public:
  explicit RecordingOutput(int width = 80) : width_(width) {}
  Result<void> Write(std::string_view bytes) override;
  int Width() const override { return width_; }
  void SetWidth(int w) { width_ = w; }
  void SetFail(bool fail) { fail_ = fail; }
  // Everything written, in order.
  std::string Text() const;
  const std::vector<std::string>& Writes() const { return writes_; }
  void Clear() { writes_.clear(); }

 private:
  int width_;
  bool fail_ = false;
  std::vector<std::string> writes_;
};

}  // namespace tq::term
