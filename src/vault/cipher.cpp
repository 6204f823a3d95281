// AES-256-GCM as every seal and open of the vault uses it: a 12-byte nonce, no
// associated data, the 16-byte tag after the ciphertext.
#include "vault/internal.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace app_lib::vault {

namespace {

// One context per thread and mode, reset by every init: chunk reads run on
// the blocking pool's threads, seals on the download's. A context that moved
// to another cipher would set itself up anew at every switch.
enum class Mode { Gcm, Ecb, Ctr };

EVP_CIPHER_CTX* thread_context(Mode mode = Mode::Gcm) {
  struct Holder {
    EVP_CIPHER_CTX* ctx[3] = {EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_new()};
    ~Holder() {
      for (auto* c : ctx) EVP_CIPHER_CTX_free(c);
    }
  };
  thread_local Holder holder;
  return holder.ctx[static_cast<int>(mode)];
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A block of GF(2^128) in GCM's order: bit 0 is the top bit of the first byte.
struct Block128 {
  std::uint64_t hi = 0, lo = 0;
};

Block128 load_block(const unsigned char* p) {
  Block128 b;
  for (int i = 0; i < 8; ++i) b.hi = (b.hi << 8) | p[i];
  for (int i = 8; i < 16; ++i) b.lo = (b.lo << 8) | p[i];
  return b;
}

void store_block(Block128 b, unsigned char* p) {
  for (int i = 7; i >= 0; --i, b.hi >>= 8) p[i] = static_cast<unsigned char>(b.hi);
  for (int i = 15; i >= 8; --i, b.lo >>= 8) p[i] = static_cast<unsigned char>(b.lo);
}

// The field's product as GCM defines it (NIST SP 800-38D, algorithm 1). One
// per chunk check, so the plain bit loop costs nothing worth a table.
Block128 gf128_multiply(Block128 x, Block128 y) {
  Block128 z, v = y;
  for (int i = 0; i < 128; ++i) {
    const std::uint64_t bit = i < 64 ? (x.hi >> (63 - i)) & 1 : (x.lo >> (127 - i)) & 1;
    if (bit) {
      z.hi ^= v.hi;
      z.lo ^= v.lo;
    }
    const bool carry = v.lo & 1;
    v.lo = (v.lo >> 1) | (v.hi << 63);
    v.hi >>= 1;
    if (carry) v.hi ^= 0xE100000000000000ull;
  }
  return z;
}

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

bool gcm_open_part(const Key32& key, const Nonce12& nonce, std::string_view sealed, std::size_t from, std::size_t length,
                   char* out) {
  EVP_CIPHER_CTX* ctx = thread_context();
  if (!ctx || sealed.size() < kTagSize || sealed.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const std::size_t size = sealed.size() - kTagSize;
  if (from > size || length > size - from) return false;
  const auto* ct = bytes(sealed);

  // The tag is E(K, J0) xor GHASH(C, lengths). GMAC over the ciphertext as
  // associated data hashes the same blocks and differs only in the closing
  // length block, which names the bytes as associated data rather than as
  // ciphertext: GHASH is linear, so the two tags differ by (that block's
  // change) times H. The whole chunk is checked, at the cost of hashing alone.
  unsigned char gmac[kTagSize];
  int n = 0;
  if (EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  if (size > 0 && EVP_EncryptUpdate(ctx, nullptr, &n, ct, static_cast<int>(size)) != 1) return false;
  if (EVP_EncryptFinal_ex(ctx, gmac, &n) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), gmac) != 1) return false;
  // H = E(K, 0^128).
  unsigned char zero[16] = {}, h[16];
  ctx = thread_context(Mode::Ecb);
  if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  if (EVP_EncryptUpdate(ctx, h, &n, zero, sizeof zero) != 1 || n != 16) return false;
  const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
  const Block128 fix = gf128_multiply(Block128{bits, bits}, load_block(h));
  Block128 tag = load_block(gmac);
  tag.hi ^= fix.hi;
  tag.lo ^= fix.lo;
  unsigned char expected[kTagSize];
  store_block(tag, expected);
  if (CRYPTO_memcmp(expected, ct + size, kTagSize) != 0) return false;
  if (length == 0) return true;

  // Only now, the part: GCM's counter mode, whose first block of ciphertext
  // takes the counter 2 after the nonce. A chunk's counter never reaches
  // the 32 bits GCM counts in, so OpenSSL's 128-bit counter agrees.
  const std::size_t block = from / 16;
  unsigned char counter[16];
  std::memcpy(counter, nonce.data(), nonce.size());
  const std::uint32_t start = static_cast<std::uint32_t>(block + 2);
  for (int i = 0; i < 4; ++i) counter[12 + i] = static_cast<unsigned char>(start >> (24 - 8 * i));
  ctx = thread_context(Mode::Ctr);
  if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key.data(), counter) != 1) return false;
  unsigned char skipped[16];
  if (const std::size_t lead = from - block * 16; lead > 0)
    if (EVP_EncryptUpdate(ctx, skipped, &n, ct + block * 16, static_cast<int>(lead)) != 1) return false;
  return EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out), &n, ct + from, static_cast<int>(length)) == 1;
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
