// Sprig's bcrypt, htpasswd, encryptAES and decryptAES. bcrypt hashes are
// "$2a$" at cost 10, as Go's bcrypt writes them (sprig_bcrypt_*.cpp); AES
// is AES-256-CBC with PKCS #7 padding, the key being the password's bytes
// padded with zeros to 32, and the random IV in front of the base64 text,
// as Sprig does.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "lib/base/encoding.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {
namespace {

std::string AesKey(const std::string& password) {
  std::string key(32, '\0');
  std::memcpy(key.data(), password.data(), std::min<size_t>(32, password.size()));
  return key;
}

Result<std::string> EncryptAES(const std::string& password, const std::string& plain) {
  std::string key = AesKey(password);
  unsigned char iv[16];
  if (RAND_bytes(iv, sizeof iv) != 1) return Error("encryptAES: no random bytes");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  std::string out(reinterpret_cast<char*>(iv), sizeof iv);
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
    return Error("invalid padding");
  }
  out.resize(static_cast<size_t>(n + m));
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
    if (user.find(':') != std::string::npos) return Value("invalid username: " + user);
    auto h = Bcrypt(Str(a[1]));
    if (!h) return Value(h.error().Text());
    return Value(user + ":" + *h);
  });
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
