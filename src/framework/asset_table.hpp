#pragma once
// The layout of the generated embedded-file table. Deliberately tiny: the
// generated source, megabytes of literals, includes only this, so rebuilding
// it after an interface change costs little more than reading the bytes.
#include <span>
#include <string_view>

namespace nk::fw {

// One file: its key ("/" + path relative to the output folder, "/"-separated)
// and its whole content as a single Brotli stream (22-bit window).
struct EmbeddedFile {
  std::string_view key;
  std::string_view brotli;
};

// The inline scripts of one page, as content-security-policy source
// expressions.
struct PageScriptDigests {
  std::string_view key;
  std::span<const std::string_view> digests;
};

// The constant table. The digest members exist for a content-security
// policy; this program defines none, so nothing reads them.
struct EmbeddedAssetTable {
  std::span<const EmbeddedFile> files;
  // "'sha256-<base64>'" of every ".js" file's decompressed bytes.
  std::span<const std::string_view> script_digests;
  std::span<const PageScriptDigests> page_script_digests;
};

}  // namespace nk::fw

namespace nk::generated {

// Defined by the generated source (library nk_embedded_assets).
const nk::fw::EmbeddedAssetTable& embedded_asset_data();

}  // namespace nk::generated
