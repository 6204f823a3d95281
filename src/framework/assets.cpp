#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace nk::fw {

EmbeddedAssets::EmbeddedAssets(const EmbeddedAssetTable& table) : table_(table) {
  index_.reserve(table.files.size());
  for (const EmbeddedFile& f : table.files) index_.emplace(f.key, f.brotli);
}

std::optional<std::string> EmbeddedAssets::lookup(std::string_view key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!dec) return std::nullopt;
  // Text compresses to about a third; starting at the compressed length and
  // doubling keeps the number of reallocations small for every kind of file.
  std::string out(std::max<std::size_t>(compressed.size(), 64), '\0');
  std::size_t avail_in = compressed.size();
  auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t written = 0;
  BrotliDecoderResult rc;
  for (;;) {
    std::size_t avail_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    rc = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(dec);
  // NEEDS_MORE_INPUT here means the stream was cut short: not a whole file.
  // Bytes after the end of the stream mean it is not one stream of one file.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool starts_with_bytes(std::string_view bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

using namespace std::string_view_literals;

// Binary formats recognised from their first bytes.
std::optional<std::string_view> sniff(std::string_view b) {
  struct Magic {
    std::size_t at;
    std::string_view bytes;
    std::string_view type;
  };
  static constexpr std::array<Magic, 13> kMagic{{
      {0, "\x89PNG\r\n\x1a\n"sv, "image/png"sv},
      {0, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
      {0, "GIF87a"sv, "image/gif"sv},
      {0, "GIF89a"sv, "image/gif"sv},
      {0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"sv},
      {0, "wOFF"sv, "application/font-woff"sv},
      {0, "wOF2"sv, "application/font-woff"sv},
      {0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"sv},
      {0, "OTTO"sv, "application/font-sfnt"sv},
      {0, "ID3"sv, "audio/mpeg"sv},
      {0, "OggS"sv, "audio/ogg"sv},
      {0, "fLaC"sv, "audio/x-flac"sv},
      {0, "%PDF-"sv, "application/pdf"sv},
  }};
  for (const Magic& m : kMagic)
    if (starts_with_bytes(b, m.at, m.bytes)) return m.type;
  if (starts_with_bytes(b, 0, "RIFF"sv)) {
    if (starts_with_bytes(b, 8, "WAVE"sv)) return "audio/x-wav"sv;
    if (starts_with_bytes(b, 8, "WEBP"sv)) return "image/webp"sv;
  }
  if (starts_with_bytes(b, 4, "ftyp"sv)) return "video/mp4"sv;
  if (starts_with_bytes(b, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm"sv;
  // An MPEG audio frame without an ID3 tag: 11 sync bits, a valid layer.
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0 &&
      (static_cast<unsigned char>(b[1]) & 0x06) != 0)
    return "audio/mpeg"sv;
  return std::nullopt;
}

std::string lower_extension(std::string_view key) {
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

std::string content_type_for(std::string_view key, std::string_view bytes) {
  std::string ext = lower_extension(key);
  if (ext == "svg") return "image/svg+xml";
  if (auto t = sniff(bytes)) return std::string(*t);
  static const std::array<std::pair<std::string_view, std::string_view>, 12> kByExtension{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"woff", "application/font-woff"},
      {"woff2", "application/font-woff"},
      {"ttf", "application/font-sfnt"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/x-wav"},
      {"ico", "image/vnd.microsoft.icon"},
  }};
  for (const auto& [e, type] : kByExtension)
    if (ext == e) return std::string(type);
  return "text/html";
}

std::vector<std::string> candidate_keys(std::string_view request_path) {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  // Decoding comes after the trailing "/" is dropped, so an escaped "%2F" at
  // the end stays part of the name. The result is only ever a map key: ".."
  // or "%2e%2e" name no entry, so no request reaches beyond the table.
  std::string path = percent_decode(raw);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);
  std::string key = "/" + path;
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::optional<ServedFile> serve_asset(const AssetSource& source, std::string_view request_path) {
  for (std::string& key : candidate_keys(request_path)) {
    if (auto bytes = source.lookup(key)) {
      std::string type = content_type_for(key, *bytes);
      return ServedFile{std::move(key), std::move(*bytes), std::move(type)};
    }
  }
  return std::nullopt;
}

}  // namespace nk::fw
