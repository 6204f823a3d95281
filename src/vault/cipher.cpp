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

// The field's product as GCM defines it (NIST SP 800-38D, algorithm 1), with
// masks instead of branches: H is secret, and a handful per chunk check
// costs well under a microsecond each, so a table is not worth its memory.
Block128 gf128_multiply(Block128 x, Block128 y) {
  Block128 z, v = y;
  for (int i = 0; i < 128; ++i) {
    const std::uint64_t bit = i < 64 ? (x.hi >> (63 - i)) & 1 : (x.lo >> (127 - i)) & 1;
    const std::uint64_t take = 0 - bit;
    z.hi ^= v.hi & take;
    z.lo ^= v.lo & take;
    const std::uint64_t carry = 0 - (v.lo & 1);
    v.lo = (v.lo >> 1) | (v.hi << 63);
    v.hi = (v.hi >> 1) ^ (0xE100000000000000ull & carry);
  }
  return z;
}

// x^k; the field's one is the top bit of the first byte.
Block128 gf128_power(Block128 x, std::uint64_t k) {
  Block128 out{0x8000000000000000ull, 0};
  for (; k > 0; k >>= 1) {
    if (k & 1) out = gf128_multiply(out, x);
    x = gf128_multiply(x, x);
  }
  return out;
}

Block128 operator^(Block128 a, Block128 b) { return {a.hi ^ b.hi, a.lo ^ b.lo}; }

// One block through the bare cipher: E(K, in).
bool aes_block(const Key32& key, const unsigned char* in, unsigned char* out) {
  EVP_CIPHER_CTX* ctx = thread_context(Mode::Ecb);
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return EVP_EncryptUpdate(ctx, out, &n, in, 16) == 1 && n == 16;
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

bool gcm_part_hash(const Key32& key, const Nonce12& nonce, std::string_view part, GcmPartHash& out) {
  EVP_CIPHER_CTX* ctx = thread_context();
  if (!ctx || part.size() > static_cast<std::size_t>(INT_MAX)) return false;
  int n = 0;
  if (EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  if (!part.empty() && EVP_EncryptUpdate(ctx, nullptr, &n, bytes(part), static_cast<int>(part.size())) != 1)
    return false;
  if (EVP_EncryptFinal_ex(ctx, out.data(), &n) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out.data()) == 1;
}

bool gcm_parts_match(const Key32& key, const Nonce12& nonce, std::span<const GcmPartHash> hashes,
                     std::span<const std::size_t> sizes, const char* tag) {
  if (hashes.empty() || hashes.size() != sizes.size()) return false;
  // Each part's hash is GMAC over it as associated data: E(K, J0) xor
  // (G(P) xor L(P)) * H, where G(P) is GHASH over the part's blocks and L(P)
  // the closing length block naming it as associated data. GHASH is linear,
  // so G of the whole ciphertext is G(P1) * H^(blocks after P1) xor ... xor
  // G(Pn), and the tag of the whole is E(K, J0) xor (G(C) xor L(C)) * H with
  // L(C) naming it as ciphertext. Only the last part may end inside a block:
  // GHASH pads a part's last block with zeros, which inside the whole it is not.
  unsigned char zero[16] = {}, raw[16];
  if (!aes_block(key, zero, raw)) return false;
  const Block128 h = load_block(raw);
  unsigned char j0[16] = {};
  std::memcpy(j0, nonce.data(), nonce.size());
  j0[15] = 1;
  if (!aes_block(key, j0, raw)) return false;
  const Block128 e0 = load_block(raw);
  Block128 sum;  // G(C) * H, built part by part
  std::uint64_t total = 0, last_blocks = 0;
  Block128 step{};
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (i + 1 < sizes.size() && sizes[i] % 16 != 0) return false;
    const std::uint64_t bits = static_cast<std::uint64_t>(sizes[i]) * 8;
    const Block128 w = load_block(hashes[i].data()) ^ e0 ^ gf128_multiply(Block128{bits, 0}, h);  // G(Pi) * H
    const std::uint64_t blocks = (sizes[i] + 15) / 16;
    if (i == 0) {
      sum = w;
    } else {
      if (i == 1 || blocks != last_blocks) step = gf128_power(h, blocks);
      sum = gf128_multiply(sum, step) ^ w;
    }
    last_blocks = blocks;
    total += sizes[i];
  }
  const Block128 expected = e0 ^ gf128_multiply(Block128{0, total * 8}, h) ^ sum;
  unsigned char out[16];
  store_block(expected, out);
  return CRYPTO_memcmp(out, tag, kTagSize) == 0;
}

bool gcm_decipher_part(const Key32& key, const Nonce12& nonce, std::string_view ciphertext, std::size_t from,
                       std::size_t length, char* out) {
  if (from > ciphertext.size() || length > ciphertext.size() - from || length > static_cast<std::size_t>(INT_MAX))
    return false;
  if (length == 0) return true;
  // GCM's counter mode, whose first block of ciphertext takes the counter 2
  // after the nonce. A chunk's counter never reaches the 32 bits GCM counts
  // in, so OpenSSL's 128-bit counter agrees.
  const auto* ct = bytes(ciphertext);
  const std::size_t block = from / 16;
  unsigned char counter[16];
  std::memcpy(counter, nonce.data(), nonce.size());
  const std::uint32_t start = static_cast<std::uint32_t>(block + 2);
  for (int i = 0; i < 4; ++i) counter[12 + i] = static_cast<unsigned char>(start >> (24 - 8 * i));
  EVP_CIPHER_CTX* ctx = thread_context(Mode::Ctr);
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key.data(), counter) != 1) return false;
  unsigned char skipped[16];
  if (const std::size_t lead = from - block * 16; lead > 0)
    if (EVP_EncryptUpdate(ctx, skipped, &n, ct + block * 16, static_cast<int>(lead)) != 1) return false;
  return EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out), &n, ct + from, static_cast<int>(length)) == 1;
}

bool gcm_open_part(const Key32& key, const Nonce12& nonce, std::string_view sealed, std::size_t from, std::size_t length,
                   char* out) {
  if (sealed.size() < kTagSize || sealed.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const std::size_t size = sealed.size() - kTagSize;
  if (from > size || length > size - from) return false;
  // The whole chunk is checked, at the cost of hashing alone, before any of
  // it is deciphered.
  const std::string_view ciphertext = sealed.substr(0, size);
  GcmPartHash hash;
  const std::size_t sizes[] = {size};
  if (!gcm_part_hash(key, nonce, ciphertext, hash)) return false;
  if (!gcm_parts_match(key, nonce, std::span<const GcmPartHash>(&hash, 1), sizes, sealed.data() + size)) return false;
  return gcm_decipher_part(key, nonce, ciphertext, from, length, out);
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
