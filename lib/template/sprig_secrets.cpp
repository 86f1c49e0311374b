// Sprig's bcrypt, htpasswd, derivePassword, encryptAES and decryptAES.
// bcrypt hashes are
// "$2a$" at cost 10, as Go's bcrypt writes them (sprig_bcrypt_*.cpp); AES
// is AES-256-CBC with PKCS #7 padding, the key being the password's bytes
// padded with zeros to 32, and the random IV in front of the base64 text,
// as Sprig does.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <map>
#include <memory>

#include "lib/base/encoding.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {
namespace {

// A password longer than 32 bytes counts only by its first 32, and a shorter one is filled up with
// zero bytes: "abc" gives those three bytes and 29 zeros. EncryptAES and DecryptAES both take
// their key from here, so a change to this rule makes texts encrypted earlier unreadable.
std::string AesKey(const std::string& password) {
  std::string key(32, '\0');
  std::memcpy(key.data(), password.data(), std::min<size_t>(32, password.size()));
  return key;
}

Result<std::string> EncryptAES(const std::string& password, const std::string& plain) {
  std::string key = AesKey(password);
  unsigned char iv[16];
  // Each call draws a new IV, so encrypting the same text twice gives different results. The check
  // has to come before iv is copied into the output, as the array holds nothing defined until
  // RAND_bytes succeeds.
  if (RAND_bytes(iv, sizeof iv) != 1) return Error("encryptAES: no random bytes");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  std::string out(reinterpret_cast<char*>(iv), sizeof iv);
  // Room for the IV, the text and up to one block of padding. A plain text of 20 bytes reserves 16
  // + 20 + 16 = 52 bytes; its ciphertext takes 32, so the final resize cuts the string to 48.
  out.resize(sizeof iv + plain.size() + 16);
  int n = 0, m = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + sizeof iv;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n, &m) != 1) {
    return Error("encryptAES: encryption failed");
  }
  out.resize(sizeof iv + static_cast<size_t>(n + m));
  return encoding::Base64Encode(out);
}

Result<std::string> DecryptAES(const std::string& password, const std::string& text) {
  auto raw = encoding::Base64Decode(text);
  if (!raw) return raw.error();
  // The first 16 bytes are the IV and the rest must be whole blocks. Exactly 16 bytes pass this
  // test but fail in EVP_DecryptFinal_ex, because even an empty text encrypts to one full block of
  // padding.
  if (raw->size() < 16 || (raw->size() - 16) % 16 != 0)
    return Error("ciphertext is not a multiple of the block size");
  std::string key = AesKey(password);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  const auto* in = reinterpret_cast<const unsigned char*>(raw->data());
  std::string out(raw->size(), '\0');
  int n = 0, m = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), in) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &n, in + 16, static_cast<int>(raw->size() - 16)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + n, &m) != 1) {
    // A wrong password normally ends here too, since the last block then rarely decrypts to valid
    // padding.
    return Error("invalid padding");
  }
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Appends v as four bytes, highest first: 5 becomes 00 00 00 05. DerivePassword hashes these
// bytes, so their order is part of the result.
void PutUint32(std::string& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The site password of a master password (scrypt of the password salted
// with the user, HMAC-SHA-256 of the site and counter picking a template
// and its characters), as Sprig derives it. Like Sprig, failures are the
// returned text.
std::string DerivePassword(uint32_t counter, const std::string& type, const std::string& password,
                           const std::string& user, const std::string& site) {
  // A template is picked by its index, so reordering or extending a list changes the passwords
  // derived from it. Every letter used in a template needs an entry in kChars, because at() throws
  // on a missing key.
  static const std::map<std::string, std::vector<std::string>> kTemplates = {
      {"maximum", {"anoxxxxxxxxxxxxxxxxx", "axxxxxxxxxxxxxxxxxno"}},
      {"long",
       {"CvcvnoCvcvCvcv", "CvcvCvcvnoCvcv", "CvcvCvcvCvcvno", "CvccnoCvcvCvcv", "CvccCvcvnoCvcv",
        "CvccCvcvCvcvno", "CvcvnoCvccCvcv", "CvcvCvccnoCvcv", "CvcvCvccCvcvno", "CvcvnoCvcvCvcc",
        "CvcvCvcvnoCvcc", "CvcvCvcvCvccno", "CvccnoCvccCvcv", "CvccCvccnoCvcv", "CvccCvccCvcvno",
        "CvcvnoCvccCvcc", "CvcvCvccnoCvcc", "CvcvCvccCvccno", "CvccnoCvcvCvcc", "CvccCvcvnoCvcc",
        "CvccCvcvCvccno"}},
      {"medium", {"CvcnoCvc", "CvcCvcno"}},
      {"short", {"Cvcn"}},
      {"basic", {"aaanaaan", "aannaaan", "aaannaaa"}},
      {"pin", {"nnnn"}},
  };
  static const std::map<char, std::string> kChars = {
      {'V', "AEIOU"},
      {'C', "BCDFGHJKLMNPQRSTVWXYZ"},
      {'v', "aeiou"},
      {'c', "bcdfghjklmnpqrstvwxyz"},
      {'A', "AEIOUBCDFGHJKLMNPQRSTVWXYZ"},
      {'a', "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz"},
      {'n', "0123456789"},
      {'o', "@&%?,=[]_:-+*$#!'^~;()/."},
      {'x', "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz0123456789!@#$%^&*()"},
  };
  auto templates = kTemplates.find(type);
  if (templates == kTemplates.end()) return "cannot find password template " + type;
  const std::string seed_prefix = "com.lyndir.masterpassword";
  std::string salt = seed_prefix;
  // The length is in bytes, not characters, and stands before the user; the site below is framed
  // the same way.
  PutUint32(salt, static_cast<uint32_t>(user.size()));
  salt += user;
  unsigned char key[64];
  // N=32768, r=8 needs 32 MiB, OpenSSL's default ceiling: allow twice that.
  if (EVP_PBE_scrypt(password.data(), password.size(),
                     reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), 32768, 8, 2,
                     64 * 1024 * 1024, key, sizeof key) != 1) {
    return "failed to derive password: scrypt failed";
  }
  std::string msg = seed_prefix;
  PutUint32(msg, static_cast<uint32_t>(site.size()));
  msg += site;
  // The counter is the last part of the message, so raising it gives another password for the same
  // user and site.
  PutUint32(msg, counter);
  unsigned char seed[32];
  unsigned int seed_len = 0;
  HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), seed, &seed_len);
  // Byte 0 of the HMAC picks the template and byte i + 1 the character at position i. With 32
  // bytes in seed, a template may have at most 31 characters. For type "pin", a seed[1] of 137
  // gives 137 % 10 = 7, so the first digit is '7'.
  const std::string& tmpl = templates->second[seed[0] % templates->second.size()];
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const std::string& chars = kChars.at(tmpl[i]);
    out.push_back(chars[seed[i + 1] % chars.size()]);
  }
  return out;
}

}  // namespace

void AddSecretFuncs(const Registry& add) {
  add("bcrypt", "s", [](Args& a) -> Result<Value> {
    auto h = Bcrypt(Str(a[0]));
    if (!h) return Value(h.error().Text());  // Sprig returns the message as the text
    return Value(*h);
  });
  add("htpasswd", "ss", [](Args& a) -> Result<Value> {
    const std::string& user = Str(a[0]);
    // A colon separates the user from the hash in an htpasswd line, so a name holding one could
    // not be read back. The message is the function's text, not an error that stops the template.
    if (user.find(':') != std::string::npos) return Value("invalid username: " + user);
    auto h = Bcrypt(Str(a[1]));
    if (!h) return Value(h.error().Text());
    return Value(user + ":" + *h);
  });
  add("derivePassword", "issss", [](Args& a) -> Result<Value> {
    // The counter is taken modulo 2^32, so -1 becomes 4294967295.
    return Value(DerivePassword(static_cast<uint32_t>(Int(a[0])), Str(a[1]), Str(a[2]), Str(a[3]),
                                Str(a[4])));
  });
  // Unlike bcrypt and htpasswd, the two AES functions pass a failure on as an error instead of
  // returning its message as text.
  add("encryptAES", "ss", [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(std::string s, EncryptAES(Str(a[0]), Str(a[1])));
    return Value(s);
  });
  add("decryptAES", "ss", [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(std::string s, DecryptAES(Str(a[0]), Str(a[1])));
    return Value(s);
  });
}

}  // namespace tq::tmpl::sprig
