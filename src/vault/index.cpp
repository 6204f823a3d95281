// The index of an HLS download, "{id}.idx": where each stored piece lies in
// the container's plaintext, whether the download is complete, its expected
// size and the packaging the pieces belong to. A fresh 12-byte nonce, then
// the JSON sealed under the device key; the tag is the file's only check.
#include "vault/internal.hpp"

#include "runtime/url.hpp"
#include "shared/shared.hpp"

#include <fstream>
#include <iterator>
#include <set>

namespace app_lib::vault {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using Entries = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

bool read_entries(const json& v, Entries& out) {
  if (!v.is_object()) return false;
  for (const auto& [path, pair] : v.items()) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() || !pair[1].is_number_unsigned())
      return false;
    out[path] = {pair[0].get<std::uint64_t>(), pair[1].get<std::uint64_t>()};
  }
  return true;
}

}  // namespace

std::string hls_index_json(const HlsIndex& index) {
  // The map iterates in byte order of its keys: the order the file keeps.
  ordered_json entries = ordered_json::object();
  for (const auto& [path, pair] : index.entries) entries[path] = ordered_json::array({pair.first, pair.second});
  ordered_json doc = ordered_json::object();
  doc["entries"] = std::move(entries);
  doc["estimate"] = index.estimate;
  doc["complete"] = index.complete;
  doc["package"] = index.package;
  return doc.dump();
}

std::optional<HlsIndex> read_hls_index_json(std::string_view text) {
  // Duplicate top-level keys make the index unreadable, whichever value a
  // parser would keep; inside `entries` the later path wins.
  std::set<std::string> seen;
  bool duplicate = false;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  json doc = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || duplicate) return std::nullopt;

  HlsIndex out;
  if (doc.is_object()) {
    const auto e = doc.find("entries"), est = doc.find("estimate"), c = doc.find("complete");
    if (e == doc.end() || est == doc.end() || c == doc.end()) return std::nullopt;
    if (!read_entries(*e, out.entries) || !est->is_number_unsigned() || !c->is_boolean()) return std::nullopt;
    out.estimate = est->get<std::uint64_t>();
    out.complete = c->get<bool>();
    if (auto p = doc.find("package"); p != doc.end()) {
      if (!p->is_string()) return std::nullopt;
      out.package = p->get<std::string>();
    }
    return out;
  }
  if (doc.is_array()) {
    if (doc.size() < 3 || doc.size() > 4) return std::nullopt;
    if (!read_entries(doc[0], out.entries) || !doc[1].is_number_unsigned() || !doc[2].is_boolean()) return std::nullopt;
    out.estimate = doc[1].get<std::uint64_t>();
    out.complete = doc[2].get<bool>();
    if (doc.size() == 4) {
      if (!doc[3].is_string()) return std::nullopt;
      out.package = doc[3].get<std::string>();
    }
    return out;
  }
  return std::nullopt;
}

void store_hls_index(const fs::path& path, const Key32& device_key, const HlsIndex& index) {
  std::string text;
  try {
    text = hls_index_json(index);
  } catch (const std::exception& e) {
    throw VaultError(e.what());  // a path that is not UTF-8
  }
  Nonce12 nonce;
  fill_random(nonce);
  auto sealed = gcm_seal(device_key, nonce, text);
  if (!sealed) throw VaultError(errors::kCannotStoreIndex);
  std::string file(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  file += *sealed;
  write_file_atomically(path, file);
}

std::optional<HlsIndex> load_hls_index(const fs::path& path, const Key32& device_key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || file.size() <= 12) return std::nullopt;
  Nonce12 nonce;
  std::copy(file.begin(), file.begin() + 12, nonce.begin());
  auto text = gcm_open(device_key, nonce, std::string_view(file).substr(12));
  if (!text) return std::nullopt;
  return read_hls_index_json(*text);
}

std::string package_fingerprint(const std::vector<VaultPiece>& pieces) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto feed = [&](unsigned char b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  for (const auto& piece : pieces) {
    if (auto url = nk::rt::Url::parse(piece.url))
      for (unsigned char b : url->pathname()) feed(b);
    feed('\n');
  }
  std::string out;
  std::uint8_t be[8];
  for (int i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(h >> (56 - 8 * i));
  hex_lower(std::span<const std::uint8_t>(be, 8), out);
  return out;
}

void drop_entries_beyond(Entries& entries, std::uint64_t limit) {
  std::erase_if(entries, [limit](const auto& e) {
    const auto [offset, length] = e.second;
    // An end past 2^64 lies beyond any limit.
    return length > limit || offset > limit - length;
  });
}

void append_vault_piece(ContainerWriter& w, HlsIndex& index, const std::string& local_path, std::string_view bytes) {
  const std::uint64_t offset = w.next_offset();
  w.bytes_sealed += seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, bytes);
  index.entries[local_path] = {offset, bytes.size()};
}

}  // namespace app_lib::vault
