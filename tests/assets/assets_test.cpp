// The embedded-file table and the page server's rules: every file of the
// interface's output round-trips, request paths reach the right file, and the
// content type follows the bytes, then the extension.
#include "assets/support.hpp"
#include "framework/assets.hpp"
#include "lib/app_config.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <set>

namespace fs = std::filesystem;
using nk::fw::EmbeddedAssets;
using nk::fw::EmbeddedAssetTable;
using nk::fw::EmbeddedFile;

namespace {

std::string brotli(const std::string& in) {
  // size goes in as the room available and comes back as the length written, to which the string
  // is then cut.
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 64;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), reinterpret_cast<const std::uint8_t*>(in.data()),
                                    &size, reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string base64(const std::string& bytes) {
  // Three bytes become four characters, rounded up, and one more place is needed for the zero that
  // EVP_EncodeBlock writes at the end. A 32-byte digest gives 4 * 11 = 44 characters; the returned
  // length leaves out the zero.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Returns the 32 raw bytes, not hex digits, since base64() is applied to them next.
std::string sha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// A table built in the test, with its compressed bytes kept alive beside it.
struct OwnedTable {
  // The members build on each other in this order: the strings, the entries made from them, the
  // table made from the entries. After a change to storage, finish() must run again before table
  // is used.
  std::vector<std::pair<std::string, std::string>> storage;  // key, compressed
  std::vector<EmbeddedFile> files;
  EmbeddedAssetTable table;

  // The map gives its keys in ascending order, so the table is sorted by key in whatever order a
  // test writes them.
  explicit OwnedTable(const std::map<std::string, std::string>& plain) {
    for (const auto& [k, v] : plain) storage.emplace_back(k, brotli(v));
    finish();
  }
  void finish() {
    // Cleared first, so that a second call replaces the entries instead of adding to them.
    files.clear();
    for (const auto& [k, c] : storage) files.push_back({k, c});
    table = EmbeddedAssetTable{files, {}, {}};
  }
};

// Holds a page in each form a request can reach: a folder's index, a page named by its own file,
// and a nested folder. The empty file is there to tell "found but empty" from "not found".
const std::map<std::string, std::string> kSite = {
    {"/index.html", "<p>home</p>"},
    {"/livetv/index.html", "<p>live</p>"},
    {"/library/series/index.html", "<p>series</p>"},
    {"/about.html", "<p>about</p>"},
    {"/_astro/app.A1b2C3d4.js", "console.log(1)"},
    {"/empty.txt", ""},
};

}  // namespace

TEST(EmbeddedTable, EveryFileOfTheOutputFolderRoundTripsByteExact) {
  const fs::path dir = NK_EMBEDDED_DIR;
  if (dir.empty()) GTEST_SKIP() << "built without the interface: the table is empty";
  auto source = app_lib::embedded_asset_table();
  // The cast reaches the raw table behind the general interface. It throws, and so fails the test,
  // if the source is of another type.
  const auto& table = dynamic_cast<const EmbeddedAssets&>(*source).table();

  std::set<std::string> table_keys;
  // insert() reports false for a key it already has, which is how a repeated key shows up.
  for (const EmbeddedFile& f : table.files) EXPECT_TRUE(table_keys.insert(std::string(f.key)).second) << f.key;

  std::set<std::string> disk_keys;
  std::multiset<std::string> expected_digests;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // The key is the path below the output folder, with forward slashes on every platform and a
    // "/" in front: livetv/index.html becomes "/livetv/index.html".
    std::string key = "/" + entry.path().lexically_relative(dir).generic_string();
    disk_keys.insert(key);
    std::string bytes = nk::test::slurp(entry.path());
    auto got = source->lookup(key);
    ASSERT_TRUE(got.has_value()) << key;
    // Comparing inside EXPECT_TRUE keeps a failure to the two sizes, where EXPECT_EQ would print
    // both files.
    EXPECT_TRUE(*got == bytes) << key << ": " << got->size() << " bytes, file has " << bytes.size();
    // Scripts are hashed from the bytes on disk, so the table's digests are checked against the
    // files and not against its own content.
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0)
      expected_digests.insert("'sha256-" + base64(sha256(bytes)) + "'");
  }
  // The loop above proves that files on disk are in the table; this also catches table entries
  // that have no file.
  EXPECT_EQ(table_keys, disk_keys);
  ASSERT_TRUE(disk_keys.count("/index.html"));

  // Multisets, because two scripts with the same content give the same digest twice, and the order
  // does not matter.
  std::multiset<std::string> digests(table.script_digests.begin(), table.script_digests.end());
  EXPECT_EQ(digests, expected_digests);
  // Two quotes, the 7 characters of "sha256-" and 44 of Base64 make 53.
  for (const std::string& d : digests) EXPECT_EQ(d.size(), 53u) << d;
  EXPECT_TRUE(table.page_script_digests.empty());
}

TEST(EmbeddedTable, LookupIsExactAndCaseSensitive) {
  OwnedTable t(kSite);
  EmbeddedAssets assets(t.table);
  // Comparing the optional with a text also requires that a value is there, so the empty file
  // counts as found.
  EXPECT_EQ(assets.lookup("/livetv/index.html"), "<p>live</p>");
  EXPECT_EQ(assets.lookup("/empty.txt"), "");
  using namespace std::string_literals;
  // The "s" suffix keeps the zero byte inside the last key. As a plain C string it would end at
  // "/index.html" and be found. "/livetv" is missing too, because trying other forms of a path is
  // left to serve_asset().
  for (const std::string& missing : {"/LiveTV/index.html"s, "/INDEX.HTML"s, "livetv/index.html"s, "/livetv/index.html/"s,
                                     "/livetv"s, ""s, "/index.html\0x"s})
    EXPECT_FALSE(assets.lookup(missing).has_value()) << missing;
}

TEST(EmbeddedTable, DamagedContentGivesNothing) {
  // Comes to well over a megabyte of text, made of lines that repeat every 977.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i % 977) + "\n";
  OwnedTable t(std::map<std::string, std::string>{{"/big.txt", big}, {"/cut.txt", big}, {"/tail.txt", "abc"}, {"/junk.txt", "x"}});
  t.storage[1].second.resize(t.storage[1].second.size() / 2);  // a stream cut short
  t.storage[2].second += "trailing";                          // bytes after the stream's end
  t.storage[3].second = "not brotli at all";
  // The entries were made from the undamaged strings, so they have to be rebuilt before the assets
  // object is given the table.
  t.finish();
  EmbeddedAssets assets(t.table);
  // Highly compressible: the output buffer has to grow many times over.
  EXPECT_TRUE(assets.lookup("/big.txt") == big);
  // A stream that fails part of the way gives no value at all, not the text decoded up to that
  // point.
  EXPECT_FALSE(assets.lookup("/cut.txt").has_value());
  EXPECT_FALSE(assets.lookup("/tail.txt").has_value());
  EXPECT_FALSE(assets.lookup("/junk.txt").has_value());
}

TEST(PageServer, RequestPathsReachTheirFiles) {
  OwnedTable t(kSite);
  EmbeddedAssets assets(t.table);
  struct Case {
    const char* path;
    const char* key;
  };
  // For "/about" the exact key is missing and "/about.html" is found. For "/livetv/" the last "/"
  // is dropped, "/livetv" and "/livetv.html" are missing, and "/livetv/index.html" is found.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/livetv", "/livetv/index.html"},
      {"/livetv/", "/livetv/index.html"},
      {"/livetv/index.html", "/livetv/index.html"},
      {"/library/series", "/library/series/index.html"},
      {"/about", "/about.html"},
      {"/_astro/app.A1b2C3d4.js", "/_astro/app.A1b2C3d4.js"},
      {"/%6civetv", "/livetv/index.html"},                 // escapes are decoded
      {"/about%2Ehtml", "/about.html"},
      // Anything that names no file gets the home page, never an error.
      {"/nowhere", "/index.html"},
      {"/LIVETV", "/index.html"},                          // keys are case-sensitive
      {"/livetv//", "/index.html"},                        // only one trailing "/" goes
      {"/livetv%2F", "/index.html"},                       // an escaped "/" is decoded after that
      {"/a%zz", "/index.html"},                            // a broken escape stays as it is
      {"/../index.html", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},        // ".." is only a key that is not there
      {"/livetv/%00", "/index.html"},
  };
  for (const Case& c : cases) {
    auto file = nk::fw::serve_asset(assets, c.path);
    ASSERT_TRUE(file.has_value()) << c.path;
    // The key shows which candidate was taken, which the bytes alone would not prove if two files
    // were alike.
    EXPECT_EQ(file->key, c.key) << c.path;
    EXPECT_EQ(file->bytes, *assets.lookup(c.key)) << c.path;
  }
  // The order is the rule: the exact file comes before the ".html" form, that before the folder's
  // index, and the home page comes last, which is why a path that matches nothing ends there.
  EXPECT_EQ(nk::fw::candidate_keys("/x/"),
            (std::vector<std::string>{"/x", "/x.html", "/x/index.html", "/index.html"}));
}

TEST(PageServer, WithoutAHomePageNothingIsServed) {
  // Without "/index.html" the last candidate fails as well, so an unknown path gives nothing,
  // while pages that do exist are still served.
  OwnedTable t(std::map<std::string, std::string>{{"/livetv/index.html", "live"}});
  EmbeddedAssets assets(t.table);
  EXPECT_FALSE(nk::fw::serve_asset(assets, "/nowhere").has_value());
  EXPECT_EQ(nk::fw::serve_asset(assets, "/livetv")->key, "/livetv/index.html");
}

TEST(PageServer, ContentTypeFromBytesThenExtension) {
  using namespace std::string_literals;
  // The "s" suffix is needed here as well: these signatures contain zero bytes, at which a C
  // string would end.
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
  const std::string wav = "RIFF\x24\0\0\0WAVEfmt "s;
  struct Case {
    const char* key;
    std::string bytes;
    const char* type;
  };
  // The bytes are looked at first, so PNG data named ".bin" is an image. Where they say nothing,
  // as in broken.png, the extension decides, and an extension that is not known gives "text/html".
  const Case cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/_astro/a.js", "export {}", "text/javascript"},
      {"/_astro/a.css", "body{}", "text/css"},
      {"/locales/fr.json", "{}", "application/json"},
      {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"/odd.svg", png, "image/svg+xml"},  // SVG always goes by its extension
      {"/players/mpv.png", png, "image/png"},
      {"/players/broken.png", "not a png", "image/png"},
      {"/_astro/f.woff", "wOFF\0\1\0\0"s, "application/font-woff"},
      {"/_astro/f.woff2", "wOF2\0\1\0\0"s, "application/font-woff"},
      {"/_astro/f.ttf", "\0\1\0\0\0\x10\0\x80"s, "application/font-sfnt"},
      {"/sounds/a.mp3", "ID3\4\0\0\0\0\0\0"s, "audio/mpeg"},
      {"/sounds/a.wav", wav, "audio/x-wav"},
      {"/data.bin", png, "image/png"},          // the bytes win over the extension
      {"/sounds/ui-nav.txt", wav, "audio/x-wav"},
      {"/_astro/A.JS", "1", "text/javascript"},  // extensions match in any case
      {"/sounds/README.md", "# Sounds", "text/html"},  // any other extension is a page
      {"/no-extension", "plain", "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(nk::fw::content_type_for(c.key, c.bytes), c.type) << c.key;
}

// Real files from ffmpeg under names that say nothing of their format.
TEST(PageServer, RealMediaIsRecognisedByItsBytes) {
  if (!nk::test::program_on_path("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  nk::test::ScratchDir dir;
  struct Case {
    const char* file;
    std::vector<std::string> args;
    const char* type;
  };
  // The bare MP3 is written without an ID3 tag or a Xing header, so it starts directly with an
  // audio frame and has to be recognised from that.
  const Case cases[] = {
      {"tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.1"}, "audio/x-wav"},
      {"tone.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.1", "-c:a", "libmp3lame"}, "audio/mpeg"},
      {"tone-bare.mp3",
       {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.1", "-c:a", "libmp3lame", "-id3v2_version", "0",
        "-write_xing", "0"},
       "audio/mpeg"},
      {"frame.png", {"-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1"}, "image/png"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back((dir.path() / c.file).string());
    auto r = nk::test::run_program(argv, dir.path());
    // Passes over a case only if ffmpeg failed, the case is an MP3 and the message names the
    // encoder. Another failure still reaches the assertion below.
    if (r.exit_code != 0 && std::string(c.file).find("mp3") != std::string::npos &&
        r.output.find("libmp3lame") != std::string::npos)
      continue;  // an ffmpeg without the MP3 encoder
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string bytes = nk::test::slurp(dir.path() / c.file);
    // ".dat" would give "text/html" by extension, so the expected type can only come from the
    // bytes.
    EXPECT_EQ(nk::fw::content_type_for("/media/file.dat", bytes), c.type) << c.file;
  }
}
