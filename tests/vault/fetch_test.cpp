// How a download judges answers: busy accounts (also in UTF-16), the reason
// word of a final failure, the address and manifest tests, the source stamp
// in both field orders, piece extensions and the user agents a header takes.
#include "vault/support.hpp"

using namespace app_lib::vault;

namespace {

TEST(VaultJudging, BusyAccounts) {
  struct Case {
    int status;
    std::string text;
    bool busy;
  };
  const std::vector<Case> cases = {
      {429, "", true},
      {458, "whatever", true},
      {509, "", true},
      {403, "Too Many Connections", true},
      {403, "error: MAX CONNECTIONS reached", true},
      {403, "account connection limit", true},
      {403, "forbidden", false},
      {404, "too many connections", false},
      {503, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_account_busy(c.status, c.text), c.busy) << c.status << " " << c.text;
}

TEST(VaultJudging, ErrorBodiesAreDecodedByTheirMarkOrCharset) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::string("\xFF\xFEO\0K\0", 6), std::nullopt, "OK"},
      {std::string("\xFE\xFF\0O\0K", 6), "text/plain; charset=utf-8", "OK"},
      {"\xEF\xBB\xBFOK", std::nullopt, "OK"},
      {std::string("O\0K\0", 4), "text/plain; charset=\"UTF-16LE\"", "OK"},
      {"caf\xE9", "text/html; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"caf\xE9", "text/html", "caf\xEF\xBF\xBD"},
      {std::string("\xFF\xFE\x00\xD8", 4), std::nullopt, "\xEF\xBF\xBD"},  // a lone surrogate
      // Charsets of their own, not read as Latin-1 or UTF-8.
      {"#EXTINF:1,\x80 caf\xE9 \x93q\x94", "application/vnd.apple.mpegurl; charset=windows-1252",
       "#EXTINF:1,\xE2\x82\xAC caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"\xF0\xD2\xC9\xD7\xC5\xD4", "audio/mpegurl; charset=KOI8-R", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\xCF\xF0\xE8", "text/plain; charset=\"cp1251\"", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"\xA4", "text/plain; charset=iso-8859-15", "\xE2\x82\xAC"},
      {"\x82\xA0", "text/plain; charset=shift_jis", "\xE3\x81\x82"},
      // A byte the charset leaves undefined is one replacement; the rest goes on.
      {"a\x81" "b", "text/plain; charset=windows-1252", "a\xEF\xBF\xBD" "b"},
      // A name iconv does not know, or one asking it for more than a charset.
      {"caf\xE9", "text/plain; charset=x-no-such-charset", "caf\xEF\xBF\xBD"},
      {"caf\xE9", "text/plain; charset=\"latin1//TRANSLIT\"", "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_answer_text(c.bytes, c.type), c.text) << c.type.value_or("");
}

TEST(VaultJudging, ReasonOfAFinalFailure) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DISK_FULL", "disk"},
      {"write failed: No space left on device (os error 28)", "disk"},
      {"the server answered 503", "network"},
      {"the server answered 408", "network"},
      {"the server answered 404", "unavailable"},
      {"PLAYLIST_NOT_A_FILE", "unavailable"},
      {"cannot reach the server: Connection refused", "other"},
      {"ACCOUNT_BUSY", "other"},
      {"", "other"},
  };
  for (const auto& [m, reason] : cases) EXPECT_EQ(classify_failure(m), reason) << m;
}

TEST(VaultJudging, AddressAndManifestTests) {
  EXPECT_TRUE(looks_like_hls_url("http://h/a/INDEX.M3U8?token=1"));
  EXPECT_FALSE(looks_like_hls_url("http://h/a.mkv?x=.m3u8"));
  EXPECT_FALSE(looks_like_hls_url("http://h/m3u8"));
  nk::rt::http::ResponseHead head;
  head.status = 200;
  head.effective_url = "http://h/film.mkv";
  EXPECT_FALSE(is_manifest_response(head));
  head.headers = {{"content-type", "Application/X-MpegURL"}};
  EXPECT_TRUE(is_manifest_response(head));
  head.headers = {{"Content-Type", "application/octet-stream"}};
  head.effective_url = "http://h/list.M3U?x=1";
  EXPECT_TRUE(is_manifest_response(head));

  for (const char* ok : {"http://h/a", "https://user:pw@h:8443/a"}) EXPECT_TRUE(fetchable_address(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "ftp://h/a", "data:,x", "javascript:alert(1)"})
    EXPECT_FALSE(fetchable_address(no)) << no;
}

TEST(VaultJudging, SourceStamps) {
  nk::rt::http::ResponseHead partial;
  partial.status = 206;
  partial.headers = {{"Content-Range", "bytes 100-199/5000"}, {"ETag", "\"a\""}, {"Last-Modified", "Mon"}};
  EXPECT_EQ(source_stamp(partial), "5000|\"a\"|Mon");
  nk::rt::http::ResponseHead whole;
  whole.status = 200;
  whole.headers = {{"Content-Length", "5000"}, {"ETag", "bad\x01"}};
  EXPECT_EQ(source_stamp(whole), "5000||");

  struct Case {
    std::string stored, fresh;
    bool match;
  };
  const std::vector<Case> cases = {
      {"5000|\"a\"|Mon", "5000|\"a\"|Mon", true},
      {"5000|\"a\"|Mon", "5000|\"b\"|Mon", false},
      {"5000||Mon", "5000|\"b\"|Mon", true},  // empty on one side agrees
      {"4000|\"a\"|", "5000|\"a\"|", false},
      {"\"a\"|Mon|5000", "5000|\"a\"|Mon", true},  // stored with the size last
      {"\"a\"|Mon|4000", "5000|\"a\"|Mon", false},
      {"", "5000|\"a\"|Mon", true},
  };
  for (const auto& c : cases) EXPECT_EQ(source_stamps_match(c.stored, c.fresh), c.match) << c.stored;
}

TEST(VaultJudging, PieceExtensionsAndUserAgents) {
  const std::vector<std::pair<std::string, std::string>> ext = {
      {"http://h/seg.TS?x=1.mp4", "ts"}, {"http://h/chunk.mpegts", "ts"}, {"http://h/chunk", "ts"},
      {"http://h/part.m4s", "m4s"},      {"http://h/a.b/c", "ts"},        {"http://h/x.", ""},
      {"http://h/x.a-b", "ts"},
  };
  for (const auto& [url, e] : ext) EXPECT_EQ(segment_extension(url), e) << url;

  // A tab is white space inside a header value; every other control
  // character, DEL included, could end the line or start another.
  const std::vector<std::pair<std::string, bool>> agents = {
      {"Mozilla/5.0 (X11; Linux x86_64) VLC/3.0", true},
      {"", true},
      {"Lecteur/1.0 (caf\xC3\xA9)", true},
      {"a\tb", true},
      {"\tPlayer/2.0\t", true},
      {"a\rb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"\x1b[31m", false},
      {"a\x0b", false},
      {"a\x1f", false},
  };
  for (const auto& [ua, usable] : agents) EXPECT_EQ(usable_user_agent(ua), usable) << nlohmann::json(ua).dump();
}

// Pieces go out HTTP/1.1 only (the client's test shows the option reaching
// the TLS hello); playlists and single files keep the client's default.
TEST(VaultRequests, OnlyPieceRequestsAreLimitedToHttp11) {
  const std::optional<std::string> ua = "Lecteur/1.0";
  struct Case {
    const char* what;
    nk::rt::http::Request req;
    bool http1_only;
    std::optional<std::string> range;
  };
  const Case cases[] = {
      {"playlist or file", vault_request("https://h/v/index.m3u8", ua), false, std::nullopt},
      {"piece", piece_request({"v/0.ts", "https://h/v/0.ts", std::nullopt}, ua), true, std::nullopt},
      {"ranged piece", piece_request({"v/1.ts", "https://h/v/all.ts", std::pair<std::uint64_t, std::uint64_t>{10, 5}}, ua),
       true, "bytes=10-14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.req.http1_only, c.http1_only);
    // Redirects are followed by hand, each hop through the host guard.
    EXPECT_FALSE(c.req.follow_redirects);
    EXPECT_FALSE(c.req.decompress);
    std::optional<std::string> range, agent, coding;
    for (const auto& [name, value] : c.req.headers) {
      if (name == "Range") range = value;
      if (name == "User-Agent") agent = value;
      if (name == "Accept-Encoding") coding = value;
    }
    EXPECT_EQ(range, c.range);
    EXPECT_EQ(agent, ua);
    EXPECT_EQ(coding, "identity");
  }
}

}  // namespace
