// The download index: its JSON written byte for byte and read leniently, the
// sealed file, the packaging fingerprint's vectors, the resume trim and where
// appended pieces are recorded.
#include "vault/support.hpp"

using namespace app_lib::vault;
using namespace nk::test;

namespace {

// The first index checks the defaults: no entries, estimate 0, not complete and an empty package,
// all written out. The second inserts "v/index.m3u8" first yet expects "master.m3u8" ahead of it,
// because the paths are written in sorted order. Its estimate is the largest 64-bit value, which
// would lose digits if either direction went through a double.
TEST(VaultIndexJson, WritesTheFixedFormAndReadsTheLenientOne) {
  EXPECT_EQ(hls_index_json(HlsIndex{}), R"({"entries":{},"estimate":0,"complete":false,"package":""})");
  HlsIndex index;
  index.entries["v/index.m3u8"] = {100, 20};
  index.entries["master.m3u8"] = {0, 100};
  index.estimate = 18446744073709551615ull;
  index.complete = true;
  index.package = "0d2c7efb353b3c68";
  const std::string text = hls_index_json(index);
  EXPECT_EQ(text, R"({"entries":{"master.m3u8":[0,100],"v/index.m3u8":[100,20]},"estimate":18446744073709551615,)"
                  R"("complete":true,"package":"0d2c7efb353b3c68"})");
  EXPECT_EQ(read_hls_index_json(text), index);

  // Every accepted spelling with an entry must give exactly this value, so a missing package has
  // to read as the empty one.
  HlsIndex bare;
  bare.entries["a"] = {1, 2};
  // Repetition is treated differently by level: a path repeated inside "entries" takes the later
  // pair, while a repeated top-level key refuses the whole text. Numbers must be unsigned 64-bit
  // integers as written, so 2.0 is refused although its value is whole, and 18446744073709551616
  // is refused for being one too large.
  struct Case {
    const char* what;
    const char* json;
    std::optional<HlsIndex> expected;
  } cases[] = {
      {"keys in another order, extra key", R"( {"package":"","x":[1],"complete":false,"estimate":0,"entries":{"a":[1,2]}} )", bare},
      {"without package", R"({"entries":{"a":[1,2]},"estimate":0,"complete":false})", bare},
      {"array form", R"([{"a":[1,2]},0,false])", bare},
      {"array form with package", R"([{"a":[1,2]},0,false,""])", bare},
      {"empty array form", R"([{},0,false])", HlsIndex{}},
      {"later path wins", R"({"entries":{"a":[5,5],"a":[1,2]},"estimate":0,"complete":false})", bare},
      {"without estimate", R"({"entries":{},"complete":false})", std::nullopt},
      {"without entries", R"({"estimate":0,"complete":false})", std::nullopt},
      {"without complete", R"({"entries":{},"estimate":0})", std::nullopt},
      {"key given twice", R"({"entries":{},"estimate":0,"estimate":0,"complete":false})", std::nullopt},
      {"text after it", R"({"entries":{},"estimate":0,"complete":false} x)", std::nullopt},
      {"five elements", R"([{},0,false,"",1])", std::nullopt},
      {"two elements", R"([{},0])", std::nullopt},
      {"negative offset", R"({"entries":{"a":[-1,2]},"estimate":0,"complete":false})", std::nullopt},
      {"fractional length", R"({"entries":{"a":[1,2.0]},"estimate":0,"complete":false})", std::nullopt},
      {"three numbers", R"({"entries":{"a":[1,2,3]},"estimate":0,"complete":false})", std::nullopt},
      {"offset past 64 bits", R"({"entries":{"a":[18446744073709551616,2]},"estimate":0,"complete":false})", std::nullopt},
      {"complete as a number", R"({"entries":{},"estimate":0,"complete":0})", std::nullopt},
      {"not JSON", "entries", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_hls_index_json(c.json), c.expected) << c.what;
}

TEST(VaultIndexFile, IsSealedUnderTheDeviceKeyWithAFreshNonce) {
  TempDir tmp;
  const Key32 key = key_of(1);
  HlsIndex index;
  index.entries["master.m3u8"] = {0, 51};
  index.complete = true;
  const auto a = tmp / "a.idx", b = tmp / "b.idx";
  store_hls_index(a, key, index);
  store_hls_index(b, key, index);
  // Key and index are the same for both files, so only a nonce chosen anew for each store can make
  // the bytes differ.
  EXPECT_NE(slurp(a), slurp(b));
  EXPECT_EQ(load_hls_index(a, key), index);
  EXPECT_EQ(load_hls_index(b, key), index);
  // The sealed file is 28 bytes longer than its JSON. Here the JSON has 76 bytes, so the file has
  // 104.
  EXPECT_EQ(slurp(a).size(), 12 + hls_index_json(index).size() + 16);

  EXPECT_EQ(load_hls_index(a, key_of(2)), std::nullopt) << "another device key";
  EXPECT_EQ(load_hls_index(tmp / "missing.idx", key), std::nullopt);
  const std::string good = slurp(a);
  // One bit is flipped at a time, at offsets 0, 12 and 103, each in a new copy of the good bytes
  // so that damage does not add up. Each change must make the load return nothing rather than
  // throw or give a partial index.
  for (std::size_t at : {std::size_t{0}, std::size_t{12}, good.size() - 1}) {
    std::string bad = good;
    bad[at] ^= 1;
    spit(a, bad);
    EXPECT_EQ(load_hls_index(a, key), std::nullopt) << at;
  }
  // The cut files include one of 0 bytes and one of just 12, so the reader has to check the length
  // before it splits the file into its parts.
  for (std::size_t n : {std::size_t{0}, std::size_t{12}, good.size() - 1}) {
    spit(a, good.substr(0, n));
    EXPECT_EQ(load_hls_index(a, key), std::nullopt) << n;
  }
}

TEST(VaultIndexFingerprint, HashesThePathsOnly) {
  const auto fp = [](std::vector<std::string> urls) {
    std::vector<VaultPiece> pieces;
    // The first field is the same for each piece, so differing results can come only from the
    // URLs.
    for (auto& u : urls) pieces.push_back({"x", u});
    return package_fingerprint(pieces);
  };
  EXPECT_EQ(fp({}), "cbf29ce484222325");
  EXPECT_EQ(fp({"https://cdn.example/a.ts"}), "77ca697a08192db2");
  EXPECT_EQ(fp({"https://cdn.example/a.ts", "http://other:8080/b.ts?token=9#f"}), "0d2c7efb353b3c68");
  // A text that is not a URL still counts as a piece: its value differs from that of the empty
  // list.
  EXPECT_EQ(fp({"not a url"}), "af63c74c8601c8dd");
  EXPECT_EQ(fp({"https://new.example/a.ts?auth=2"}), fp({"https://cdn.example/a.ts?auth=1"})) << "new tokens, same title";
  // The order of the pieces is part of the fingerprint, so the same two paths swapped give another
  // value.
  EXPECT_NE(fp({"https://cdn.example/b.ts", "https://cdn.example/a.ts"}),
            fp({"https://cdn.example/a.ts", "https://cdn.example/b.ts"}));
  EXPECT_EQ(fp({"https://cdn.example/./x/../a.ts"}), fp({"https://cdn.example/a.ts"})) << "the normalised path";
}

TEST(VaultIndexEntries, RecordWhereEachPieceBeginsAndTrimWhatAResumeCutOff) {
  TempDir tmp;
  ContainerWriter w = new_vault_container(VaultFile::open_update(tmp / "c.pelu"), key_of(3));
  HlsIndex index;
  append_vault_piece(w, index, "master.m3u8", std::string(51, 'm'));
  append_vault_piece(w, index, "v/00000.ts", pattern(kChunkPlain));
  append_vault_piece(w, index, "v/00001.ts", pattern(10));
  append_vault_piece(w, index, "master.m3u8", std::string(5, 'n'));  // replaces its pair
  EXPECT_EQ(index.entries.at("v/00000.ts"), (std::pair<std::uint64_t, std::uint64_t>{51, kChunkPlain}));
  EXPECT_EQ(index.entries.at("v/00001.ts"), (std::pair<std::uint64_t, std::uint64_t>{51 + kChunkPlain, 10}));
  EXPECT_EQ(index.entries.at("master.m3u8"), (std::pair<std::uint64_t, std::uint64_t>{61 + kChunkPlain, 5}));
  // The four pieces come to 51 + kChunkPlain + 10 + 5 bytes. That fills one chunk, which is sealed
  // at once, and leaves 66 bytes pending; next_offset counts both. The second "master.m3u8" does
  // not reuse the space of the first, it only moves the recorded pair.
  EXPECT_EQ(w.bytes_sealed, kChunkPlain);
  EXPECT_EQ(w.next_offset(), 66 + kChunkPlain);

  // Only whole chunks survive a resume: pieces reaching past them go.
  drop_entries_beyond(index.entries, whole_chunks(fs::file_size(tmp / "c.pelu")) * kChunkPlain);
  EXPECT_EQ(index.entries.size(), 0u) << "the first piece itself ends past the first chunk";
  // An entry stays when its end is at or before the limit: "a" ends at 10 and stays, "b" is empty
  // at 10 and stays, "c" ends at 11 and goes. For "huge", offset plus length wraps round to 1, so
  // a plain sum compared with 10 would wrongly keep it.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> e{
      {"a", {0, 10}}, {"b", {10, 0}}, {"c", {5, 6}}, {"huge", {~std::uint64_t{0}, 2}}};
  drop_entries_beyond(e, 10);
  EXPECT_EQ(e.size(), 2u);
  EXPECT_TRUE(e.count("a") && e.count("b"));
}

}  // namespace
