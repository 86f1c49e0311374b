// Terminal bytes to key codes. Arrow keys in both cursor-key forms (ESC "["
// and ESC "O", with or without modifiers) become the codes of term.h; CR
// and LF are Enter; DEL and BS are Backspace; UTF-8 sequences become one
// rune. Escape sequences the questions have no use for, a lone ESC and a
// cut-off sequence are dropped, never typed; so are other control bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tq::term {

class KeyDecoder {
 public:
  // Decodes `bytes`, appending complete keys; an incomplete sequence at the
  // end is kept for the next call.
  void Feed(std::string_view bytes, std::vector<char32_t>& keys);
  // No more bytes are coming soon: a pending ESC or partial sequence is
  // dropped (a lone ESC key press ends here).
  void Flush();
  bool Pending() const { return state_ != State::kGround; }
  // Bytes taken by Feed so far, kept or not.
  std::size_t Consumed() const { return consumed_; }

 private:
  enum class State { kGround, kEsc, kCsi, kCsiSkip, kSs3, kUtf8 };
  void Step(unsigned char b, std::vector<char32_t>& keys);
  void Control(unsigned char b, std::vector<char32_t>& keys);
  void FinishCsi(unsigned char final, std::vector<char32_t>& keys);

  State state_ = State::kGround;
  std::string pending_;  // bytes of the unfinished sequence
  std::size_t consumed_ = 0;
};

// All keys of `bytes` as one complete input (Feed then Flush).
std::vector<char32_t> DecodeKeys(std::string_view bytes);

}  // namespace tq::term
