// AES-256-GCM as every seal and open of the vault uses it: a 12-byte nonce, no
// associated data, the 16-byte tag after the ciphertext.
#include "vault/internal.hpp"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace app_lib::vault {

namespace {

// One context per thread, reset by every init: chunk reads run on the
// blocking pool's threads, seals on the download's.
EVP_CIPHER_CTX* thread_context() {
  struct Holder {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Holder() { EVP_CIPHER_CTX_free(ctx); }
  };
  thread_local Holder holder;
  return holder.ctx;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool gcm_seal_into(const Key32& key, const Nonce12& nonce, std::string_view plain, std::string& out) {
  EVP_CIPHER_CTX* ctx = thread_context();
  if (!ctx || plain.size() > static_cast<std::size_t>(INT_MAX)) return false;
  out.resize(plain.size() + kTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, tail = 0;
  if (EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  if (EVP_EncryptUpdate(ctx, dst, &n, bytes(plain), static_cast<int>(plain.size())) != 1) return false;
  if (EVP_EncryptFinal_ex(ctx, dst + n, &tail) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), dst + plain.size()) == 1;
}

bool gcm_open_to(const Key32& key, const Nonce12& nonce, std::string_view sealed, char* out) {
  EVP_CIPHER_CTX* ctx = thread_context();
  if (!ctx || sealed.size() < kTagSize || sealed.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const std::size_t length = sealed.size() - kTagSize;
  auto* dst = reinterpret_cast<unsigned char*>(out);
  // Copied first: `out` may be the ciphertext's own buffer (GCM is a stream
  // mode, so opening in place is fine), and the tag sits behind it.
  unsigned char tag[kTagSize];
  std::memcpy(tag, sealed.data() + length, kTagSize);
  int n = 0, tail = 0;
  if (EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  if (EVP_DecryptUpdate(ctx, dst, &n, bytes(sealed), static_cast<int>(length)) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) return false;
  return EVP_DecryptFinal_ex(ctx, dst + n, &tail) == 1;
}

std::optional<std::string> gcm_seal(const Key32& key, const Nonce12& nonce, std::string_view plain) {
  std::string out;
  if (!gcm_seal_into(key, nonce, plain, out)) return std::nullopt;
  return out;
}

std::optional<std::string> gcm_open(const Key32& key, const Nonce12& nonce, std::string_view sealed) {
  if (sealed.size() < kTagSize) return std::nullopt;
  std::string out(sealed.size() - kTagSize, '\0');
  if (!gcm_open_to(key, nonce, sealed, out.data())) return std::nullopt;
  return out;
}

Nonce12 chunk_nonce(std::uint64_t index) {
  Nonce12 n{};
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(index >> (8 * i));
  return n;
}

}  // namespace app_lib::vault
