// minisign's key and signature files, checked with OpenSSL: Ed25519 over the
// BLAKE2b-512 hash of the file, and over the signature with its trusted
// comment.
#include "framework/plugins/updater.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>

namespace nk::fw::updater {

namespace {

// Two bytes of algorithm tag, eight of key id, then the 32-byte key: 42 bytes, which is 56 base64
// characters without padding.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The views point into text, so it must outlive them. A final newline adds no empty line, and a
// carriage return before a newline is dropped: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Reads exactly 64 bytes at sig. Setup failures throw, while a mismatch returns false, as does an
// error inside the verification itself. No digest is named in the init call because Ed25519 does
// its own hashing.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) throw Error("the signature check could not be set up");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    throw Error("the signature check could not be set up");
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock tolerates whitespace around the text, so other characters are refused first;
  // the output length then follows from text.size() alone.
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The block decoder counts the padding as zero bytes.
  std::size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  // For "TQ==" the decoder reports 3 bytes and pad is 2, which leaves the single byte "M".
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

PublicKey parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0)
    throw Error("the update key is not a minisign public-key file");
  const auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != kKeyBytes || raw->compare(0, 2, "Ed") != 0)
    throw Error("the update key is not an Ed25519 minisign key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

struct SignatureCheck::Impl {
  PublicKey key;
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global{};
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> hash;
};

SignatureCheck::SignatureCheck(const PublicKey& key, std::string_view signature_file_text)
    : impl_(std::make_unique<Impl>()) {
  impl_->key = key;
  const auto lines = lines_of(signature_file_text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    throw Error("the update's signature is not a minisign signature");
  const auto sig = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != kSignatureBytes || !global || global->size() != 64)
    throw Error("the update's signature is not a minisign signature");
  // The tag "ED" marks a signature over the file's hash. The older "Ed" kind signs the file
  // itself, which the running hash kept here could not check.
  if (sig->compare(0, 2, "ED") != 0)
    throw Error("the update's signature is not of the prehashed kind (minisign -H)");
  // Comparing ids gives a wrong key its own error before any data is hashed. A matching id proves
  // nothing by itself; that is left to verify().
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    throw Error("the update was signed with another key");
  std::memcpy(impl_->signature.data(), sig->data() + 10, 64);
  std::memcpy(impl_->global.data(), global->data(), 64);
  // Copied without the prefix and still unproven: the text may be relied on only after verify()
  // has returned without throwing.
  impl_->trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  impl_->hash.reset(EVP_MD_CTX_new());
  if (!impl_->hash || EVP_DigestInit_ex(impl_->hash.get(), EVP_blake2b512(), nullptr) != 1)
    throw Error("the signature check could not be set up");
}

SignatureCheck::~SignatureCheck() = default;

// Feed the file's bytes in order, in pieces of any size, and all of them before verify().
void SignatureCheck::update(std::string_view bytes) {
  if (EVP_DigestUpdate(impl_->hash.get(), bytes.data(), bytes.size()) != 1) throw Error("hashing the update failed");
}

// Call once, after the last update(), since finalising ends the hash context. Returning normally
// means both signatures matched; every failure throws.
void SignatureCheck::verify() {
  std::array<std::uint8_t, 64> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->hash.get(), digest.data(), &len) != 1 || len != digest.size())
    throw Error("hashing the update failed");
  if (!ed25519_verify(impl_->key, impl_->signature.data(), digest.data(), digest.size()))
    throw Error("the update's signature does not match its bytes");
  // The second signature covers the 64 raw signature bytes followed directly by the comment,
  // without its "trusted comment: " prefix. This ties the comment to this one signature, so a
  // comment taken from another signature file fails.
  std::string signed_comment(reinterpret_cast<const char*>(impl_->signature.data()), impl_->signature.size());
  signed_comment += impl_->trusted_comment;
  if (!ed25519_verify(impl_->key, impl_->global.data(), reinterpret_cast<const std::uint8_t*>(signed_comment.data()),
                      signed_comment.size()))
    throw Error("the update's trusted comment does not match its signature");
}

const std::string& SignatureCheck::trusted_comment() const { return impl_->trusted_comment; }

}  // namespace nk::fw::updater
