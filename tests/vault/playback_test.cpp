// The playback server through curl and ffprobe: what vault_play grants, the
// Host check, tokens, byte ranges (the single-range rule, suffix ranges,
// "Bytes="), 416, HEAD, CORS for the program's own pages only, HLS downloads
// served piece by piece, and a dead server replaced at the next play.
#include "vault/support.hpp"

#include "m3u8/m3u8.hpp"
#include "vault/range_invariants.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <cstdio>

using namespace app_lib::vault;
using namespace nk::test;
using nlohmann::json;

namespace {

std::string source(const std::string& rel) { return std::string(NK_TEST_SOURCE_DIR) + "/" + rel; }

struct Played {
  std::string url;
  std::uint16_t port = 0;
  std::string base;  // "http://127.0.0.1:{port}/{token}/"
};

Played parse_url(const std::string& url) {
  Played p;
  p.url = url;
  const auto colon = url.find(':', 7);
  const auto slash = url.find('/', colon);
  p.port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1)));
  p.base = url.substr(0, url.find('/', slash + 1) + 1);
  return p;
}

// Stores an HLS title the way the download job does: the chosen variant and
// the renditions of its groups, renamed, in one container with its index.
// The "server" is the folder made by make_hls.sh, named by its address.
void store_hls(const fs::path& src, const fs::path& container, const Key32& device_key, bool complete = true) {
  using namespace app_lib::m3u8;
  const std::string origin = "https://cdn.example/show/";
  const auto fetch = [&](const std::string& url) {
    EXPECT_EQ(url.rfind(origin, 0), 0u) << url;
    return slurp(src / url.substr(origin.size()));
  };
  const std::string master_url = origin + "master.m3u8";
  const std::string master_text = fetch(master_url);
  ASSERT_TRUE(is_master_playlist(master_text));
  const auto master = parse_master_playlist(master_text);
  const HlsVariant* chosen = choose_variant(master.variants, 720);
  ASSERT_NE(chosen, nullptr);
  std::map<std::string, std::string> renditions;
  std::vector<std::pair<std::string, std::string>> playlists{{"v", *resolve_url(master_url, chosen->uri)}};
  int audio = 0;
  for (const auto& r : master.renditions) {
    if (!r.uri || r.kind != HlsRenditionType::Audio || r.group_id != chosen->audio) continue;
    const std::string dir = "a" + std::to_string(audio++);
    renditions[*r.uri] = dir + "/index.m3u8";
    playlists.emplace_back(dir, *resolve_url(master_url, *r.uri));
  }
  ASSERT_EQ(audio, 1);

  ContainerWriter w = new_vault_container(VaultFile::open_update(container), device_key);
  HlsIndex index;
  append_vault_piece(w, index, "master.m3u8", rewrite_master_playlist(master_text, chosen->uri, "v/index.m3u8", renditions));
  for (const auto& [dir, url] : playlists) {
    const std::string text = fetch(url);
    const auto media = parse_media_playlist(text);
    ASSERT_TRUE(media.map_uri);
    ASSERT_EQ(media.keys.size(), 1u) << "the METHOD=NONE line names no key";
    std::vector<std::string> segs, keys;
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%05zu.m4s", i);
      segs.push_back(name);
    }
    keys.push_back("k0.key");
    append_vault_piece(w, index, dir + "/index.m3u8", rewrite_media_playlist(text, segs, std::string("init.mp4"), keys));
    append_vault_piece(w, index, dir + "/init.mp4", fetch(*resolve_url(url, *media.map_uri)));
    append_vault_piece(w, index, dir + "/k0.key", fetch(*resolve_url(url, media.keys[0])));
    for (std::size_t i = 0; i < segs.size(); ++i)
      append_vault_piece(w, index, dir + "/" + segs[i], fetch(*resolve_url(url, media.segments[i])));
  }
  index.complete = complete;
  store_hls_index(side_file(container, "idx"), device_key, index);
  if (complete) w.finish();
}

class Playback : public VaultTest {
protected:
  Played play(const std::string& id, const std::string& extension = "mp4") {
    auto r = run_sync(rt, vault_play(*vault, data(), id, extension));
    return parse_url(r["url"].get<std::string>());
  }
  std::string play_failure(const std::string& id) { return failure_of(rt, vault_play(*vault, data(), id, "mp4")); }
  fs::path container(const std::string& id) { return dir() / (id + ".pelu"); }
  void put_file(const std::string& id, std::string_view plain) {
    device_key();
    write_container(container(id), device_key(), plain);
  }
};

TEST_F(Playback, RangesAsTheTableSays) {
  put_file("ten", "0123456789");
  const Played p = play("ten");
  EXPECT_EQ(p.url.substr(p.url.size() - 11), "/stream.mp4");
  struct Case {
    const char* range;  // the curl header argument, or nullptr for none
    int status;
    const char* content_range;
    const char* body;
  } cases[] = {
      {nullptr, 200, "bytes 0-9/10", "0123456789"},
      {"Range: bytes=0-", 200, "bytes 0-9/10", "0123456789"},
      {"Range: bytes=2-", 206, "bytes 2-9/10", "23456789"},
      {"Range: bytes=2-100", 206, "bytes 2-9/10", "23456789"},
      {"Range: bytes=9-9", 206, "bytes 9-9/10", "9"},
      {"Range: bytes=10-", 416, "bytes */10", ""},
      {"Range: bytes=-3", 206, "bytes 7-9/10", "789"},
      {"Range: bytes=-30", 200, "bytes 0-9/10", "0123456789"},
      {"Range: bytes=-0", 416, "bytes */10", ""},
      {"Range: Bytes=0-1", 206, "bytes 0-1/10", "01"},
      {"Range: BYTES=3-3", 206, "bytes 3-3/10", "3"},
      {"Range: bytes=5-2", 416, "bytes */10", ""},
      {"Range: bytes=0-1,4-5", 416, "bytes */10", ""},
      {"Range: bytes=a-", 416, "bytes */10", ""},
      {"Range;", 416, "bytes */10", ""},
      {"Range: items=0-1", 416, "bytes */10", ""},
      {"Range: bytes= 2 - 3", 206, "bytes 2-3/10", "23"},
      {"Range: bytes=+2-3", 206, "bytes 2-3/10", "23"},
      {"Range: bytes=0-1\xc3\xa9", 200, "bytes 0-9/10", "0123456789"},
  };
  for (const auto& c : cases) {
    const std::string args = c.range ? "-H '" + std::string(c.range) + "'" : "";
    const CurlReply r = curl(args, p.url);
    const std::string what = c.range ? c.range : "no Range";
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.header("content-range"), c.content_range) << what;
    EXPECT_EQ(r.body, c.body) << what;
    EXPECT_EQ(r.header("vary"), "Origin") << what;
    if (c.status != 416) {
      EXPECT_EQ(r.header("content-length"), std::to_string(std::strlen(c.body))) << what;
      EXPECT_EQ(r.header("accept-ranges"), "bytes") << what;
      EXPECT_EQ(r.header("content-type"), "video/mp4") << what;
    }
  }
  // HEAD: the same head, and nothing after it (curl, told to expect the
  // body, finds the connection closed without one).
  const CurlReply head = curl("-X HEAD -H 'Range: bytes=2-'", p.url);
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("content-length"), "8");
  EXPECT_EQ(head.header("content-range"), "bytes 2-9/10");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.exit_code, 18);
}

TEST_F(Playback, RangesAcrossChunksDecryptFromTheRightPlace) {
  const std::string plain = pattern(2 * kChunkPlain + 500'000, 5);
  put_file("big", plain);
  const Played p = play("big");
  struct Case {
    std::uint64_t first, last;
  } cases[] = {{kChunkPlain - 10, kChunkPlain + 9},
               {100, 200},
               {2 * kChunkPlain + 499'990, 2 * kChunkPlain + 499'999},
               {0, plain.size() - 1},
               // Parts of chunks, each deciphered alone: one byte either side
               // of an edge, a whole chunk, parts at both ends of three
               // chunks, bytes off the cipher's 16-byte blocks, the short
               // last chunk.
               {kChunkPlain - 1, kChunkPlain},
               {kChunkPlain, 2 * kChunkPlain - 1},
               {kChunkPlain / 3, kChunkPlain / 3 + 65'535},
               {1, kChunkPlain - 2},
               {17, 17},
               {kChunkPlain - 3, 2 * kChunkPlain + 5},
               {2 * kChunkPlain, plain.size() - 1},
               {plain.size() - 1, plain.size() - 1}};
  for (const auto& c : cases) {
    const CurlReply r = curl("-H 'Range: bytes=" + std::to_string(c.first) + "-" + std::to_string(c.last) + "'", p.url);
    EXPECT_EQ(r.body.size(), c.last - c.first + 1) << c.first;
    EXPECT_TRUE(r.body == plain.substr(c.first, c.last - c.first + 1)) << c.first;
  }

  // Ranges over more chunks than are read ahead at once, from inside a chunk.
  const std::string longer = pattern(9 * kChunkPlain + 77, 6);
  put_file("longer", longer);
  const Played q = play("longer");
  for (const auto& c : {Case{kChunkPlain + 5, 8 * kChunkPlain + 3}, Case{0, longer.size() - 1}}) {
    const CurlReply r = curl("-H 'Range: bytes=" + std::to_string(c.first) + "-" + std::to_string(c.last) + "'", q.url);
    EXPECT_EQ(r.body.size(), c.last - c.first + 1) << c.first;
    EXPECT_TRUE(r.body == longer.substr(c.first, c.last - c.first + 1)) << c.first;
  }

  // A chunk that fails its check breaks the answer off: fewer bytes than
  // promised, and the next request tries again.
  std::string bytes = slurp(container("big"));
  bytes[84 + kChunkSealed + 100] ^= 1;
  spit(container("big"), bytes);
  const CurlReply cut = curl("", p.url);
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.header("content-length"), std::to_string(plain.size()));
  EXPECT_EQ(cut.body.size(), kChunkPlain);
  EXPECT_EQ(cut.exit_code, 18) << "curl's partial transfer";
  EXPECT_EQ(curl("-H 'Range: bytes=0-9'", p.url).body, plain.substr(0, 10));
  // The same where the damaged chunk is the answer's first: the head, and
  // not one byte of the chunk, though the damage lies before or after the
  // part asked for.
  for (const auto& [from, to] : {std::pair{kChunkPlain + 10, kChunkPlain + 20}, std::pair{kChunkPlain + 200, kChunkPlain + 300}}) {
    const CurlReply none = curl("-H 'Range: bytes=" + std::to_string(from) + "-" + std::to_string(to) + "'", p.url);
    EXPECT_EQ(none.status, 206) << from;
    EXPECT_EQ(none.header("content-length"), std::to_string(to - from + 1)) << from;
    EXPECT_EQ(none.body, "") << from;
    EXPECT_EQ(none.exit_code, 18) << from;
  }
}

TEST_F(Playback, OnlyRequestsNamingThisServerAndAKnownTokenAreServed) {
  put_file("m", "movie bytes");
  const Played p = play("m", "MKV");
  EXPECT_EQ(p.url.substr(p.url.size() - 11), "/stream.MKV");
  const std::string port = std::to_string(p.port);
  const std::string token_less = "http://127.0.0.1:" + port + "/";

  struct Case {
    const char* what;
    std::string args;
    std::string url;
    int status;
    const char* body;
  } cases[] = {
      {"localhost as host", "-H 'Host: localhost:" + port + "'", p.url, 403, "forbidden"},
      {"no host", "-H 'Host:'", p.url, 403, "forbidden"},
      {"another port", "-H 'Host: 127.0.0.1:1'", p.url, 403, "forbidden"},
      {"unknown token", "", token_less + "0123456789abcdef0123456789abcdef/stream.mp4", 404, "unknown session"},
      {"any path of a single file", "", p.base + "deep/er/name.webm", 200, "movie bytes"},
      {"no path after the token", "", p.base, 404, ""},
      {"a method not served", "-X POST", p.url, 405, ""},
  };
  for (const auto& c : cases) {
    const CurlReply r = curl(c.args, c.url);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    EXPECT_EQ(r.header("access-control-allow-origin"), std::nullopt) << c.what;
  }
  EXPECT_EQ(curl("", p.base + "x.MKV").header("content-type"), "video/x-matroska");
  EXPECT_EQ(curl("", p.base + "a.m3u").header("content-type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(curl("", p.base + "a.Ts").header("content-type"), "video/mp2t");
  EXPECT_EQ(curl("", p.base + "a.vtt").header("content-type"), "text/vtt");
  EXPECT_EQ(curl("", p.base + "a%20b.webm").header("content-type"), "video/webm");

  // Each play is a grant of its own; both work.
  const Played again = play("m");
  EXPECT_NE(again.base, p.base);
  EXPECT_EQ(again.port, p.port);
  EXPECT_EQ(curl("", again.url).body, "movie bytes");
  EXPECT_EQ(curl("", p.url).body, "movie bytes");
}

TEST_F(Playback, CorsIsForTheProgramsOwnPagesOnly) {
  put_file("m", "movie bytes");
  const Played p = play("m");
  const CurlReply ours = curl("-H 'Origin: app://localhost' -H 'Range: bytes=0-4'", p.url);
  EXPECT_EQ(ours.status, 206);
  EXPECT_EQ(ours.header("access-control-allow-origin"), "app://localhost");
  EXPECT_EQ(ours.header("access-control-allow-methods"), "GET, HEAD");
  EXPECT_EQ(ours.header("access-control-allow-headers"), "Range");
  EXPECT_EQ(ours.header("access-control-expose-headers"), "Content-Length, Content-Range, Accept-Ranges");
  EXPECT_EQ(ours.header("vary"), "Origin");
  EXPECT_EQ(ours.header("access-control-allow-credentials"), std::nullopt);

  for (const char* other : {"http://evil.example", "null", "app://localhost.evil", "APP://LOCALHOST", "http://localhost"}) {
    const CurlReply r = curl("-H 'Origin: " + std::string(other) + "'", p.url);
    EXPECT_EQ(r.status, 200) << other;
    EXPECT_EQ(r.header("access-control-allow-origin"), std::nullopt) << other;
    EXPECT_EQ(r.header("vary"), "Origin") << other;
  }

  // Preflights are answered on any path, without a Host check.
  const CurlReply pre = curl("-X OPTIONS -H 'Host: evil.example' -H 'Origin: app://localhost'", p.base + "../nothing");
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("access-control-allow-origin"), "app://localhost");
  EXPECT_EQ(pre.header("access-control-allow-methods"), "GET, HEAD");
  const CurlReply bare = curl("-X OPTIONS -H 'Origin: http://evil.example'", p.url);
  EXPECT_EQ(bare.status, 204);
  EXPECT_EQ(bare.header("access-control-allow-origin"), std::nullopt);
  EXPECT_EQ(bare.header("vary"), "Origin");
  // The refusal of a wrong Host still varies by origin, and still serves ours.
  const CurlReply refused = curl("-H 'Host: localhost' -H 'Origin: app://localhost'", p.url);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.header("access-control-allow-origin"), "app://localhost");
}

TEST_F(Playback, WhatPlayRefuses) {
  EXPECT_EQ(play_failure("a.b"), "invalid download id");
  EXPECT_EQ(play_failure("absent"), "this download is not on the device");
  device_key();
  write_container(container("foreign"), key_of(3), "x");
  EXPECT_EQ(play_failure("foreign"), "cannot unlock this download");
  fs::create_directories(container("folder"));
  EXPECT_EQ(play_failure("folder"), "truncated container");

  put_file("m", "x");
  for (const char* ext : {"", "m.kv", "m kv", "\xc3\xa9t", "a/b"}) {
    auto url = run_sync(rt, vault_play(*vault, data(), "m", ext))["url"].get<std::string>();
    EXPECT_EQ(url.substr(url.size() - 11), "/stream.mp4") << ext;
  }
}

TEST_F(Playback, AnUnfinishedOrRemovedDownloadSaysSo) {
  device_key();
  {
    ContainerWriter w = new_vault_container(VaultFile::open_update(container("part")), device_key());
    w.bytes_sealed += seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, pattern(kChunkPlain + 5));
  }
  const Played p = play("part");
  const CurlReply r = curl("", p.url);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "still downloading");

  put_file("gone", "bytes");
  const Played g = play("gone");
  fs::remove(container("gone"));
  EXPECT_EQ(curl("", g.url).body, "gone");
}

// A title that is there but cannot be opened for want of a descriptor is
// "busy", to be asked again, not "gone"; once descriptors are free it plays.
TEST_F(Playback, ADescriptorStarvedServerAnswers503ThenServes) {
  const std::string plain = pattern(70'000, 5);
  put_file("t", plain);
  const Played p = play("t");
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  const auto before = open_descriptors();
  ASSERT_EQ(curl("", p.url).status, 200);
  // The server closes its side of that answer on its own thread: a descriptor it
  // frees after the filling below would let the starved request through.
  ASSERT_TRUE(eventually([&] { return open_descriptors() <= before; }));

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
  // One descriptor is left for the server to accept the request with. The
  // runtime's own threads may take that one first (then the server cannot
  // accept or answer, and the request gets no answer at all), or free one of
  // theirs while the round runs (then the server can open the title and plays
  // it): such a round is tried again. A server that never says "busy" fails
  // every round.
  CurlReply starved;
  for (int round = 0; round < 10 && starved.status != 503; ++round) {
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      filler.push_back(fd);
    }
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    filler.pop_back();
    starved = curl("", p.url);
    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
  }
  EXPECT_EQ(starved.status, 503);
  EXPECT_EQ(starved.body, "busy");
  EXPECT_EQ(starved.header("retry-after"), "1");

  const CurlReply again = curl("", p.url);
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.body == plain);
}

TEST_F(Playback, HlsDownloadsAreServedPieceByPieceAndPlayWithFfprobe) {
  TempDir src;
  ASSERT_EQ(std::system(("bash '" + source("tests/vault/make_hls.sh") + "' '" + src.path().string() + "'").c_str()), 0);
  device_key();
  store_hls(src.path(), container("show"), device_key());

  const Played p = play("show", "mkv");
  EXPECT_EQ(p.url.substr(p.url.size() - 12), "/master.m3u8");
  const CurlReply master = curl("-H 'Origin: app://localhost'", p.url);
  EXPECT_EQ(master.status, 200);
  EXPECT_EQ(master.header("content-type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(master.header("access-control-allow-origin"), "app://localhost");
  EXPECT_NE(master.body.find("\nv/index.m3u8\n"), std::string::npos) << master.body;
  EXPECT_NE(master.body.find("URI=\"a0/index.m3u8\""), std::string::npos) << master.body;
  EXPECT_EQ(master.body.find("stream_1"), std::string::npos) << "the other variant is left out";
  const CurlReply media = curl("", p.base + "v/index.m3u8");
  EXPECT_NE(media.body.find("#EXT-X-KEY:METHOD=AES-128,URI=\"k0.key\""), std::string::npos) << media.body;
  EXPECT_NE(media.body.find("#EXT-X-MAP:URI=\"init.mp4\""), std::string::npos) << media.body;
  EXPECT_EQ(curl("", p.base + "v/k0.key").body, slurp(src.path() / "enc.key"));
  EXPECT_EQ(curl("", p.base + "v/00001.m4s").body, slurp(src.path() / "stream_0/seg1.m4s"));
  EXPECT_EQ(curl("-H 'Range: bytes=-16'", p.base + "v/00001.m4s").body,
            slurp(src.path() / "stream_0/seg1.m4s").substr(fs::file_size(src.path() / "stream_0/seg1.m4s") - 16));
  const CurlReply missing = curl("", p.base + "stream.mkv");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not in this download");

  // ffmpeg reads it as a player would: the playlists, the key, and every
  // segment, decrypted with that key.
  TempDir t;
  const std::string probe = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" + p.url + "' > '" +
                            (t / "out").string() + "' 2>&1";
  ASSERT_EQ(std::system(probe.c_str()), 0);
  // (The stream is printed once per program and once on its own.)
  EXPECT_EQ(slurp(t / "out").substr(0, 17), "h264,640,360,100\n");
  const std::string audio = "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 '" +
                            p.url + "' > '" + (t / "audio").string() + "' 2>&1";
  ASSERT_EQ(std::system(audio.c_str()), 0);
  EXPECT_EQ(slurp(t / "audio").substr(0, 4), "aac\n");
}

TEST_F(Playback, AnHlsDownloadWithoutItsWholeIndexIsNotPlayed) {
  TempDir src;
  ASSERT_EQ(std::system(("bash '" + source("tests/vault/make_hls.sh") + "' '" + src.path().string() + "'").c_str()), 0);
  device_key();
  store_hls(src.path(), container("unfinished"), device_key(), /*complete=*/false);
  EXPECT_EQ(play_failure("unfinished"), "this download is not finished");

  store_hls(src.path(), container("show"), device_key());
  const auto idx = side_file(container("show"), "idx");
  const std::string good = slurp(idx);
  std::string damaged = good;
  damaged[20] ^= 1;
  spit(idx, damaged);
  EXPECT_EQ(play_failure("show"), "the index of this download is missing or damaged");
  fs::remove(idx);
  EXPECT_EQ(play_failure("show"), "the index of this download is missing or damaged");
  spit(idx, good);
  EXPECT_EQ(curl("", play("show").url).status, 200);

  // An entry of no bytes is an empty answer.
  HlsIndex index = *load_hls_index(idx, device_key());
  index.entries["empty.vtt"] = {10, 0};
  store_hls_index(idx, device_key(), index);
  const CurlReply empty = curl("", play("show").base + "empty.vtt");
  EXPECT_EQ(empty.status, 204);
  EXPECT_EQ(empty.body, "");
}

TEST_F(Playback, ADeadServerIsReplacedAtTheNextPlay) {
  put_file("m", "movie bytes");
  const Played first = play("m");
  stop_playback_server(*vault);
  ASSERT_TRUE(eventually([&] { return curl("", first.url).exit_code == 7; })) << "connection refused";
  const Played second = play("m");
  EXPECT_NE(second.port, first.port);
  EXPECT_EQ(curl("", second.url).body, "movie bytes");
  EXPECT_EQ(curl("", first.url).exit_code, 7) << "earlier addresses no longer answer";
  EXPECT_EQ(play("m").port, second.port) << "a live server is kept";
}

class PlaybackIdle : public Playback {
protected:
  void SetUp() override { rt.set_clock(clock); }
  std::shared_ptr<nk::rt::ManualClock> clock = std::make_shared<nk::rt::ManualClock>();
};

TEST_F(PlaybackIdle, ASessionIdleForMoreThanSixHoursIsForgotten) {
  put_file("m", "movie bytes");
  const Played p = play("m");
  clock->advance(std::chrono::milliseconds(21'600'000));
  EXPECT_EQ(curl("", p.url).status, 200) << "exactly six hours: still there, and used again now";
  clock->advance(std::chrono::milliseconds(21'600'001));
  const CurlReply r = curl("", p.url);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "unknown session");
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(curl("", p.url).body, "unknown session") << "removed, not only refused";

  // A later play sweeps the sessions nobody asked for.
  const Played a = play("m");
  clock->advance(std::chrono::milliseconds(21'600'001));
  const Played b = play("m");
  EXPECT_EQ(curl("", a.url).body, "unknown session");
  EXPECT_EQ(curl("", b.url).body, "movie bytes");
}

// The fuzz target's properties over its seed corpus.
TEST(RangeFuzzSeeds, PropertiesHold) {
  const auto dir = fs::path(NK_TEST_SOURCE_DIR) / "tests/vault/range_corpus";
  std::size_t seeds = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(range_invariant_failure(data), "") << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 10u);
}

}  // namespace
