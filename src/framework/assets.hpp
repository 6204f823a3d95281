#pragma once
// The embedded interface files: the table the build generates from the
// interface's output folder, the lookup over it, and how the page server maps a
// request path to a file and its content type.
#include "framework/asset_table.hpp"
#include "framework/framework.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nk::fw {

// Exact-match lookup over a table; each lookup decompresses only the one file
// asked for, anew (nothing is cached). The table must outlive this object.
class EmbeddedAssets final : public AssetSource {
public:
  explicit EmbeddedAssets(const EmbeddedAssetTable& table);

  // Case-sensitive, byte-for-byte key match. A content that fails to
  // decompress gives nothing, like a missing key.
  std::optional<std::string> lookup(std::string_view key) const override;

  const EmbeddedAssetTable& table() const { return table_; }

private:
  const EmbeddedAssetTable& table_;
  std::unordered_map<std::string_view, std::string_view> index_;
};

// Decompresses one Brotli stream; nothing when it is damaged or truncated.
std::optional<std::string> brotli_decompress(std::string_view compressed);

struct ServedFile {
  std::string key;  // the key that was found
  std::string bytes;
  std::string content_type;
};

// The path part of a request, turned into the candidate keys in the order the
// page server tries them: the key, key + ".html", key + "/index.html", and at
// last "/index.html".
std::vector<std::string> candidate_keys(std::string_view request_path);

// The file the page server answers a request path with. Only fails when not
// even "/index.html" is in the source.
std::optional<ServedFile> serve_asset(const AssetSource& source, std::string_view request_path);

// Content type of a served file: known binary formats are recognised from the
// bytes first (except for SVG, which always goes by its extension); otherwise
// the key's extension decides, and an unknown extension counts as a page.
std::string content_type_for(std::string_view key, std::string_view bytes);

}  // namespace nk::fw
