/*
 * Makes random texts, passwords, UUIDs and identifiers, and derives object names from user names.
 * Random bytes come from OpenSSL through Fill, whose failure is returned as an error by the
 * functions that give a Result. GeneratePassword and GenerateName build on RandomWithCharset,
 * while RandomUUID takes its bytes directly. GenerateIdentifier works from process-wide state set
 * up on its first call, and UserObjectName uses no randomness, so a user name always gives the
 * same object name.
 */
#include "pkg/utils/random/random.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>

#include "lib/base/strings.h"
#include "lib/os/system.h"

namespace tq::utils::random {
namespace {

constexpr std::string_view kLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kSymbols = "-=[];'\\`,./!@#$%^&*()_+{}:\"|~<>?";

Error RandError() {
  unsigned long code = ERR_get_error();
  // This text stands when OpenSSL has no error queued.
  char buf[256] = "random source failed";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return Errorf("{}", buf);
}

Result<void> Fill(unsigned char* p, size_t n) {
  // RAND_bytes reports success with exactly 1; other results count as failure.
  if (n > 0 && RAND_bytes(p, static_cast<int>(n)) != 1) return RandError();
  return Ok();
}

bool Contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

}  // namespace

Result<std::string> RandomWithCharset(size_t length, std::string_view charset) {
  if (charset.empty() || charset.size() > 256) {
    return Errorf("character set must hold 1 to 256 characters, not {}", charset.size());
  }
  // Bytes at or above the largest multiple of the set size are drawn again,
  // so every character is equally likely.
  const size_t limit = 256 - (256 % charset.size());
  std::string out;
  out.reserve(length);
  unsigned char buf[64];
  // A length of 0 skips the loop and gives an empty text without drawing any bytes.
  while (out.size() < length) {
    TQ_TRY(Fill(buf, sizeof buf));
    for (unsigned char b : buf) {
      if (b >= limit) continue;
      out += charset[b % charset.size()];
      if (out.size() == length) break;
    }
  }
  return out;
}

Result<std::string> GeneratePassword(size_t length, bool symbols) {
  const size_t classes = symbols ? 4 : 3;
  if (length < classes) {
    return Errorf("a password of length {} cannot hold the {} required character classes", length,
                  classes);
  }
  std::string alphabet(kLetters);
  if (symbols) alphabet += kSymbols;
  // A text that lacks a class is thrown away whole and drawn anew. Patching in the missing
  // character would make some passwords likelier than others. At length 3 without symbols about 17
  // in 100 draws pass, and longer ones pass sooner.
  for (;;) {
    TQ_ASSIGN_OR_RETURN(std::string p, RandomWithCharset(length, alphabet));
    // With symbols off, that class counts as met from the start.
    bool lower = false, upper = false, digit = false, symbol = !symbols;
    for (char c : p) {
      lower |= c >= 'a' && c <= 'z';
      upper |= c >= 'A' && c <= 'Z';
      digit |= c >= '0' && c <= '9';
      symbol |= Contains(kSymbols, c);
    }
    if (lower && upper && digit && symbol) return p;
  }
}

Result<std::string> GenerateName(std::string_view base) {
  // 58 and the five-character suffix make 63, the longest DNS label Kubernetes accepts.
  constexpr size_t kMaxBase = 58;
  TQ_ASSIGN_OR_RETURN(std::string suffix, RandomWithCharset(5, "bcdfghjklmnpqrstvwxz2456789"));
  return std::string(base.substr(0, kMaxBase)) + suffix;
}

Result<std::string> RandomUUID() {
  unsigned char b[16];
  TQ_TRY(Fill(b, sizeof b));
  // The high four bits become the version, 4: 0xAB turns into 0x4B.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits become the variant, binary 10, so this byte prints as 8, 9, a or b first.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

namespace {

struct IdentifierState {
  std::array<unsigned char, 3> machine{};
  std::atomic<uint32_t> counter{0};
};

// Three bytes of the MD5 of the machine id (or host name): stable for the
// host, as the identifier format asks.
IdentifierState& State() {
  // Built once, even when threads race to the first call, and never freed, so it stays usable
  // during shutdown.
  static IdentifierState* state = [] {
    auto* s = new IdentifierState;
    std::string id;
    std::ifstream("/etc/machine-id") >> id;
    if (id.empty()) id = ::tq::os::Hostname();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!id.empty() && EVP_Digest(id.data(), id.size(), digest, &len, EVP_md5(), nullptr) == 1) {
      std::copy(digest, digest + 3, s->machine.begin());
    } else {
      (void)Fill(s->machine.data(), s->machine.size());
    }
    unsigned char c[3] = {};
    (void)Fill(c, sizeof c);
    // A random 24-bit start, matching the three counter bytes an identifier holds.
    s->counter = (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
    return s;
  }();
  return *state;
}

}  // namespace

std::string GenerateIdentifier() {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuv";
  IdentifierState& s = State();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  uint32_t t = static_cast<uint32_t>(secs);
  uint32_t pid = static_cast<uint32_t>(::tq::os::ProcessId());
  // The atomic step gives concurrent callers different numbers.
  uint32_t n = s.counter.fetch_add(1) + 1;
  // Time comes first and high byte first, and kDigits rises in ASCII order, so comparing two
  // identifiers as text compares their seconds before anything else.
  std::array<unsigned char, 12> id = {static_cast<unsigned char>(t >> 24),
                                      static_cast<unsigned char>(t >> 16),
                                      static_cast<unsigned char>(t >> 8),
                                      static_cast<unsigned char>(t),
                                      s.machine[0],
                                      s.machine[1],
                                      s.machine[2],
                                      static_cast<unsigned char>(pid >> 8),
                                      static_cast<unsigned char>(pid),
                                      static_cast<unsigned char>(n >> 16),
                                      static_cast<unsigned char>(n >> 8),
                                      static_cast<unsigned char>(n)};
  // 96 bits, big-endian, in groups of five (the last group padded with zeros).
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : id) {
    // Used bits are not cleared; the 0x1F mask hides them and later shifts push them out.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kDigits[(acc >> (bits - 5)) & 0x1F];
      bits -= 5;
    }
  }
  // 96 bits make 19 full groups with one bit left, which becomes the 20th character.
  if (bits > 0) out += kDigits[(acc << (5 - bits)) & 0x1F];
  return out;
}

// "@" first becomes "-at-" and then gets padded to "u-at-u"; an empty name gives "uu". A two-byte
// "ü" yields one "-", from its lead byte.
std::string UserObjectName(std::string_view user_name) {
  std::string s;
  for (char c : user_name) {
    // A multi-byte character is replaced as one.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    c = strings::AsciiLower(c);
    if (c == '@') {
      s += "-at-";
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      s += c;
    } else {
      s += '-';
    }
  }
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // Both ends are judged on the text before either is padded.
  bool pad_front = s.empty() || !alnum(s.front());
  bool pad_back = s.empty() || !alnum(s.back());
  if (pad_front) s.insert(s.begin(), 'u');
  if (pad_back) s += 'u';
  return s;
}

}  // namespace tq::utils::random
