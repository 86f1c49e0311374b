/*
 * Turns a byte stream into key codes with a state machine that takes one byte at a time. Feed
 * passes each byte to Step, which emits a key, extends the sequence held in pending_ or abandons
 * it. The state outlives a Feed call, so a sequence may be split anywhere between calls. Every way
 * back to the ground state goes through Flush, which a caller must also use when no more bytes are
 * coming, as DecodeKeys does.
 */
#include "lib/term/keys.h"

#include <cstdint>

#include "lib/base/utf8.h"
#include "lib/term/term.h"

namespace tq::term {
namespace {

// Longer escape sequences are not keys anyone types; cut them off.
constexpr std::size_t kMaxSequence = 32;

// Total sequence length announced by a lead byte, or 0 for a byte that cannot lead: 0x80 to 0xBF
// only continue, 0xC0 and 0xC1 would start overlong forms, and above 0xF4 lies past U+10FFFF.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::vector<char32_t>& keys) {
  for (char c : bytes) {
    ++consumed_;
    Step(static_cast<unsigned char>(c), keys);
  }
}

void KeyDecoder::Flush() {
  pending_.clear();
  state_ = State::kGround;
}

void KeyDecoder::Control(unsigned char b, std::vector<char32_t>& keys) {
  switch (b) {
    case '\r':
    case '\n':
      keys.push_back(kKeyEnter);
      return;
    case 0x7f:
    case 0x08:
      keys.push_back(kKeyBackspace);
      return;
    // These codes equal the control bytes themselves (Ctrl-B is 2, as is kKeyLeft), so the byte is
    // pushed unchanged.
    case kKeyLeft:
    case kKeyInterrupt:
    case kKeyEnd:
    case kKeyRight:
    case kKeyDown:
    case kKeyUp:
      keys.push_back(b);
      return;
    default:
      return;  // other control bytes type nothing
  }
}

// Looks at the final byte alone and ignores the parameters in pending_. An unlisted final byte
// emits nothing, but the sequence is still closed.
void KeyDecoder::FinishCsi(unsigned char final, std::vector<char32_t>& keys) {
  switch (final) {
    case 'A':
      keys.push_back(kKeyUp);
      break;
    case 'B':
      keys.push_back(kKeyDown);
      break;
    case 'C':
      keys.push_back(kKeyRight);
      break;
    case 'D':
      keys.push_back(kKeyLeft);
      break;
    default:
      break;
  }
  Flush();
}

void KeyDecoder::Step(unsigned char b, std::vector<char32_t>& keys) {
  switch (state_) {
    case State::kGround:
      if (b == 0x1b) {
        state_ = State::kEsc;
        pending_.assign(1, static_cast<char>(b));
      } else if (b < 0x20 || b == 0x7f) {
        Control(b, keys);
      } else if (b < 0x80) {
        keys.push_back(b);
      } else if (Utf8Length(b) != 0) {
        state_ = State::kUtf8;
        pending_.assign(1, static_cast<char>(b));
      }
      return;
    case State::kEsc:
      if (b == '[') {
        state_ = State::kCsi;
        pending_ += static_cast<char>(b);
      } else if (b == 'O') {
        state_ = State::kSs3;
        pending_ += static_cast<char>(b);
      } else if (b == 0x1b) {
        pending_.assign(1, static_cast<char>(b));  // the first ESC was alone
      } else if (b < 0x20 || b == 0x7f) {
        // Flush has to come before Step: the byte is then handled in the ground state, which never
        // recurses.
        Flush();
        Step(b, keys);  // Ctrl-C and Enter still count after a stray ESC
      } else if (b >= 0x80 && Utf8Length(b) != 0) {
        state_ = State::kUtf8;  // Alt with a non-ASCII key: skip the rune
        pending_.assign(1, static_cast<char>(b));
        pending_.insert(pending_.begin(), '\x1b');
      } else {
        Flush();  // Alt-<key>: nothing is typed
      }
      return;
    case State::kSs3:
      if (b >= 0x40 && b <= 0x7e) {
        FinishCsi(b, keys);
      } else {
        Flush();
        Step(b, keys);
      }
      return;
    case State::kCsi:
      if (b >= 0x40 && b <= 0x7e) {
        FinishCsi(b, keys);
      } else if (b >= 0x20 && b <= 0x3f && pending_.size() < kMaxSequence) {
        pending_ += static_cast<char>(b);
      } else if (b >= 0x20 && b <= 0x3f) {
        // Reached with 32 bytes held, ESC and "[" plus 30 parameter bytes, when yet another
        // parameter byte arrives.
        pending_.clear();
        state_ = State::kCsiSkip;  // overlong: drop the rest of it too
      } else {
        Flush();
        Step(b, keys);
      }
      return;
    case State::kCsiSkip:
      if (b >= 0x20 && b <= 0x3f) return;
      Flush();
      // A final byte still belongs to the dropped sequence and is swallowed; any other byte
      // interrupted it and is decoded afresh.
      if (b < 0x40 || b > 0x7e) Step(b, keys);
      return;
    case State::kUtf8: {
      bool alt = pending_[0] == '\x1b';
      std::string_view seq(pending_);
      if (alt) seq.remove_prefix(1);
      if (b < 0x80 || b > 0xBF) {
        Flush();
        Step(b, keys);  // cut-off sequence: the new byte starts afresh
        return;
      }
      pending_ += static_cast<char>(b);
      // The append may have moved the buffer and did not lengthen the old view, so the view is
      // taken again.
      seq = pending_;
      if (alt) seq.remove_prefix(1);
      if (seq.size() < Utf8Length(static_cast<unsigned char>(seq[0]))) return;
      uint32_t r = 0;
      std::size_t n = utf8::DecodeRune(seq, 0, &r);
      // With Alt the bytes were gathered only so that they could be swallowed together.
      if (n == seq.size() && !alt) keys.push_back(r);
      Flush();
      return;
    }
  }
}

std::vector<char32_t> DecodeKeys(std::string_view bytes) {
  KeyDecoder d;
  std::vector<char32_t> keys;
  d.Feed(bytes, keys);
  d.Flush();
  return keys;
}

}  // namespace tq::term
