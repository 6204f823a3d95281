// The container file byte for byte, checked against an independent reading of
// its layout (Python's cryptography module), and the writer's and reader's
// edge cases: chunk boundaries, partial chunks, resume, damaged headers and
// moved or changed chunks.
#include "vault/support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

using namespace app_lib::vault;
using namespace nk::test;

namespace {

// Two lower-case digits a byte, the high half first. The tests pass keys to the oracle's command
// line in this form and compare header fields with it.
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
// For the fixed arrays, such as keys and nonces, that know their own size.
template <class A>
std::string hex(const A& a) {
  return hex(a.data(), a.size());
}

std::string oracle() { return std::string(NK_TEST_SOURCE_DIR) + "/tests/vault/container_oracle.py"; }

// The oracle's reading of a container: its plaintext, or none when it refuses.
std::optional<std::string> oracle_open(const fs::path& file, const Key32& device_key) {
  // The output goes to a file in a folder of its own, so plaintext with zero bytes or line ends
  // comes back unchanged.
  TempDir t;
  const int rc = std::system(("python3 '" + oracle() + "' open '" + file.string() + "' " + hex(device_key) + " > '" +
                              (t / "out").string() + "' 2>/dev/null")
                                 .c_str());
  // A non-zero exit is the refusal; whatever was written to the output by then is dropped.
  if (rc != 0) return std::nullopt;
  return slurp(t / "out");
}

// Reads a container front to back through the reader under test. The header's length ends the
// loop, so an unfinished container, whose length is 0, gives an empty string; a chunk that fails
// its check throws out of here.
std::string read_plain(const fs::path& file, const Key32& device_key) {
  VaultFile f = VaultFile::open_read(file);
  const auto opened = open_vault_container(f, device_key);
  // The header has to be read first, because the file is moved into the shared container that the
  // chunk reads use.
  SharedContainer shared(std::move(f));
  std::string out;
  for (std::uint64_t n = 0; out.size() < opened.content_length; ++n) out += read_vault_chunk(shared, n, opened.content_key);
  return out;
}

// Each test gets its own empty folder, and the same device key, so a container written in one step
// can be opened in the next.
class Container : public ::testing::Test {
protected:
  TempDir tmp;
  const Key32 device = key_of(11);
};

// The content key and the key's nonce are given here instead of drawn, so the writer and the
// oracle must produce identical files. Two full chunks and a third of 1,234 bytes cover both kinds
// of chunk.
TEST_F(Container, GoldenFileMatchesTheLayoutByteForByte) {
  const Key32 content = key_of(99);
  const Nonce12 key_nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string plain = pattern(2 * kChunkPlain + 1234);
  const auto ours = tmp / "golden.pelu";
  {
    // The steps in their required order: header, whole chunks, the partial chunk, then the length.
    // The scope ends the writer before the file is read back.
    VaultFile f = VaultFile::open_update(ours);
    f.write_all(vault_header(device, content, key_nonce));
    std::uint64_t next = 0;
    std::string pending;
    // Returns the plain bytes sealed by this call, here 2,097,152, and leaves the other 1,234 in
    // pending. Sealing the last chunk does not empty pending, so its size can still be added for
    // the final length.
    const std::uint64_t sealed = seal_vault_chunks(f, content, next, pending, plain);
    seal_last_vault_chunk(f, content, next, pending);
    finish_vault_container(f, sealed + pending.size());
  }
  spit(tmp / "plain", plain);
  const std::string cmd = "python3 '" + oracle() + "' build '" + (tmp / "plain").string() + "' " + hex(device) + " " +
                          hex(content) + " " + hex(key_nonce) + " > '" + (tmp / "theirs").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string bytes = slurp(ours);
  EXPECT_TRUE(bytes == slurp(tmp / "theirs")) << "the file differs from the layout's own reading";

  // An 84-byte header, then each of the three chunks longer by its 16-byte tag.
  ASSERT_EQ(bytes.size(), 84 + plain.size() + 16 * 3);
  EXPECT_EQ(bytes.substr(0, 8), "PELUVLT1");
  // Little-endian fields after the magic: version 1, chunk size 0x100000 (1 MiB), and the plain
  // length as eight bytes, 0x2004d2 = 2,097,152 + 1,234.
  EXPECT_EQ(hex(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8, 16), "01000000" "00001000" "d2042000" "00000000");
  // The nonce fills bytes 24 to 35. The remaining 48 of the header hold the wrapped content key,
  // 32 bytes and a 16-byte tag.
  EXPECT_EQ(hex(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 24, 12), hex(key_nonce));
  EXPECT_EQ(read_plain(ours, device), plain);
}

TEST_F(Container, AnotherReaderOpensTheWriterAndRefusesChangedOrMovedChunks) {
  // Three chunks, the last one 7 bytes short of full.
  const std::string plain = pattern(3 * kChunkPlain - 7, 3);
  const auto file = tmp / "t.pelu";
  write_container(file, device, plain);
  // The undamaged file opens first, which shows that the oracle runs; its refusals below then mean
  // what they say.
  EXPECT_EQ(oracle_open(file, device), plain);
  EXPECT_EQ(oracle_open(file, key_of(12)), std::nullopt) << "another device key";

  const std::string good = slurp(file);
  // Each damage leaves the header alone, so the container still opens and the failure belongs to
  // the chunk named by bad_chunk.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::uint64_t bad_chunk;
  } cases[] = {
      {"one byte of chunk 1 changed", [](std::string& b) { b[84 + kChunkSealed + 5] ^= 1; }, 1},
      {"a tag byte of chunk 2 changed", [](std::string& b) { b[b.size() - 1] ^= 1; }, 2},
      {"chunks 0 and 1 swapped",
       [](std::string& b) {
         // Chunks 0 and 1 are both full and trade places exactly, each with its own valid tag.
         // They are still refused, since a chunk's nonce comes from its index: the bytes sealed as
         // chunk 1 are now checked as chunk 0.
         std::string c0 = b.substr(84, kChunkSealed);
         b.replace(84, kChunkSealed, b.substr(84 + kChunkSealed, kChunkSealed));
         b.replace(84 + kChunkSealed, kChunkSealed, c0);
       },
       0},
  };
  for (const auto& c : cases) {
    // Damage is done to a new copy each time, so the cases do not add up.
    std::string bytes = good;
    c.damage(bytes);
    spit(file, bytes);
    EXPECT_EQ(oracle_open(file, device), std::nullopt) << c.what;
    VaultFile f = VaultFile::open_read(file);
    const auto opened = open_vault_container(f, device);
    SharedContainer shared(std::move(f));
    try {
      read_vault_chunk(shared, c.bad_chunk, opened.content_key);
      ADD_FAILURE() << c.what << ": the chunk opened";
    } catch (const ChunkReadError& e) {
      // The flag is checked beside the text because it marks bad contents in a form that callers
      // can test.
      EXPECT_TRUE(e.invalid_data) << c.what;
      EXPECT_STREQ(e.what(), "chunk failed its integrity check") << c.what;
    }
  }
}

TEST_F(Container, FileSizesFollowTheChunkBoundaries) {
  // One byte takes 1 + 16 after the header. A full chunk gives 84 + 1,048,576 + 16 = 1,048,676
  // with no empty chunk behind it, and one byte more opens a second chunk for another 17.
  // 5,000,000 bytes need five chunks.
  struct Case {
    std::uint64_t plain;
    std::uint64_t file;
  } cases[] = {{1, 84 + 17}, {kChunkPlain, 1'048'676}, {kChunkPlain + 1, 1'048'693}, {5'000'000, 84 + 5'000'000 + 16 * 5}};
  for (const auto& c : cases) {
    const auto file = tmp / ("s" + std::to_string(c.plain) + ".pelu");
    const std::string plain = pattern(c.plain, 7);
    write_container(file, device, plain);
    EXPECT_EQ(fs::file_size(file), c.file) << c.plain;
    EXPECT_EQ(read_plain(file, device), plain) << c.plain;
  }
}

TEST_F(Container, HeaderChecksComeInTheirOrder) {
  const auto good_file = tmp / "good.pelu";
  {
    // Creating a container writes its header and nothing else, which gives the 84 good bytes that
    // the cases below alter.
    VaultFile f = VaultFile::open_update(good_file);
    create_vault_container(f, device, key_of(5));
  }
  const std::string good = slurp(good_file);
  ASSERT_EQ(good.size(), 84u);
  // Overwrites as many bytes as it is given, so the header keeps its length and the size check
  // cannot answer in place of the check meant.
  const auto with = [&](std::size_t at, std::string bytes) {
    std::string h = good;
    h.replace(at, bytes.size(), bytes);
    return h;
  };
  // A header with two faults shows the order: with both version and chunk size wrong, the version
  // is reported. The byte strings are given their length because they hold zero bytes. A changed
  // nonce, wrapped key or tag gives one and the same message, as the unwrapping can tell only that
  // its check failed.
  struct Case {
    const char* what;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"empty", "", "truncated container"},
      {"83 bytes", good.substr(0, 83), "truncated container"},
      {"other magic", with(0, "PELUVLT2"), "not a vault container"},
      {"version 2 and chunk size 2 MiB", with(8, std::string("\2\0\0\0\0\0\x20\0", 8)), "unsupported container version"},
      {"chunk size 2 MiB", with(12, std::string("\0\0\x20\0", 4)), "unsupported chunk size"},
      {"nonce byte changed", with(24, std::string(1, static_cast<char>(good[24] ^ 1))), "cannot unlock this download"},
      {"wrapped key byte changed", with(50, std::string(1, static_cast<char>(good[50] ^ 1))), "cannot unlock this download"},
      {"tag byte changed", with(83, std::string(1, static_cast<char>(good[83] ^ 1))), "cannot unlock this download"},
  };
  for (const auto& c : cases) {
    const auto file = tmp / "h.pelu";
    spit(file, c.bytes);
    VaultFile f = VaultFile::open_read(file);
    EXPECT_EQ(failure_of_call([&] { open_vault_container(f, device); }), c.expected) << c.what;
  }
  // One open file serves both attempts: after a failure with the wrong key, the right key still
  // opens it, so opening does not depend on where the last read stopped.
  VaultFile f = VaultFile::open_read(good_file);
  EXPECT_EQ(failure_of_call([&] { open_vault_container(f, key_of(6)); }), "cannot unlock this download");
  const auto opened = open_vault_container(f, device);
  // Length 0 is the mark of a container that was never finished, and it is no error; resuming
  // relies on being able to open such a file and get its key.
  EXPECT_EQ(opened.content_length, 0u) << "an unfinished container opens";
  EXPECT_EQ(opened.content_key, key_of(5));
}

// Data arrives in pieces of unrelated sizes, and a chunk is sealed as soon as it is full. What is
// left waits in pending, in memory, and must not reach the file before more data or the finish.
TEST_F(Container, AppendingSealsWholeChunksOnlyAndKeepsTheRest) {
  // The second field is what the last append alone sealed. For three appends of 700,000: the first
  // seals nothing, the second reaches 1,400,000, seals one chunk and keeps 351,424, and the third
  // makes that 1,051,424, seals another and keeps 2,848. One chunk by the last append, two in the
  // file.
  struct Case {
    std::vector<std::uint64_t> appends;
    std::uint64_t sealed_by_last;
    std::uint64_t pending;
    std::uint64_t chunks;
  } cases[] = {
      {{0}, 0, 0, 0},
      {{3'000'000}, 2'097'152, 902'848, 2},
      {{kChunkPlain}, kChunkPlain, 0, 1},
      {{kChunkPlain - 1, 1}, kChunkPlain, 0, 1},
      {{700'000, 700'000, 700'000}, kChunkPlain, 1'051'424 - kChunkPlain, 2},
  };
  for (const auto& c : cases) {
    const auto file = tmp / "a.pelu";
    // Opening for update keeps what a file already holds, so the case before has to be cleared
    // away.
    fs::remove(file);
    ContainerWriter w = new_vault_container(VaultFile::open_update(file), device);
    std::string all;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < c.appends.size(); ++i) {
      // Another seed for each append, so bytes taken from the wrong piece would show.
      const std::string bytes = pattern(c.appends[i], static_cast<unsigned>(i + 1));
      all += bytes;
      last = seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, bytes);
      // The sealing call advances the index and pending itself, but the count of sealed bytes is
      // the caller's to add up.
      w.bytes_sealed += last;
    }
    EXPECT_EQ(last, c.sealed_by_last);
    EXPECT_EQ(w.pending.size(), c.pending);
    EXPECT_EQ(w.next_index, c.chunks);
    EXPECT_EQ(fs::file_size(file), 84 + c.chunks * kChunkSealed);
    // Pending must be exactly the tail after the whole chunks, in order; a size check alone would
    // miss bytes kept twice or shifted.
    EXPECT_EQ(w.pending, all.substr(c.chunks * kChunkPlain));
    const std::uint64_t before = fs::file_size(file);
    // Data that ends on a chunk boundary leaves nothing for the last seal, and an empty chunk
    // there would add 16 bytes that the layout does not have.
    seal_last_vault_chunk(w.file, w.content_key, w.next_index, "");
    EXPECT_EQ(fs::file_size(file), before) << "nothing pending, nothing written";
    // The finish seals what is pending and records the length; without it the file would read back
    // as empty.
    w.finish();
    EXPECT_EQ(read_plain(file, device), all);
  }
}

TEST_F(Container, ResumeKeepsWholeChunksAndContinuesAfterThem) {
  const auto file = tmp / "r.pelu";
  const std::string plain = pattern(2 * kChunkPlain + 300'000, 9);
  Key32 content;
  {
    // A stop: whole chunks sealed, what was pending dropped unsealed.
    ContainerWriter w = new_vault_container(VaultFile::open_update(file), device);
    content = w.content_key;
    // 384 bytes beyond two chunks stay in pending and are lost with the writer, so the file ends
    // on a chunk boundary, the state that a resume can continue from.
    w.bytes_sealed +=
        seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, plain.substr(0, 2 * kChunkPlain + 384));
  }
  ASSERT_EQ(fs::file_size(file), 84 + 2 * kChunkSealed);
  VaultFile f = VaultFile::open_update(file);
  ASSERT_EQ(open_vault_container(f, device).content_length, 0u);
  // The key comes from the opened header, and the position is worked out from the file's size:
  // (2,097,268 - 84) / 1,048,592 = 2 whole chunks.
  ContainerWriter w = resume_vault_container(std::move(f), content, device);
  EXPECT_EQ(w.content_key, content);
  EXPECT_EQ(fs::file_size(file), 2'097'268u);
  EXPECT_EQ(w.next_index, 2u);
  EXPECT_EQ(w.bytes_sealed, 2'097'152u);
  // The plain offset from which the source has to be read again. It matches the bytes sealed, so
  // the 384 dropped bytes are fetched a second time.
  EXPECT_EQ(w.next_offset(), 2'097'152u);
  // Continues at chunk 2, so its nonce follows those already used under this key. The 300,000
  // bytes do not fill a chunk and are sealed by the finish.
  w.bytes_sealed += seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, plain.substr(2 * kChunkPlain));
  w.finish();
  EXPECT_EQ(read_plain(file, device), plain);
  EXPECT_EQ(oracle_open(file, device), plain);

  // With no whole chunk after the header there is nothing to keep: both sizes end as a bare
  // 84-byte header and start at chunk 0. The files hold filler in place of a header, so the resume
  // does not itself depend on a valid one; that check belongs to opening.
  for (std::uint64_t size : {84u, 84u + 1000u}) {
    const auto small = tmp / "small.pelu";
    spit(small, std::string(size, 'h'));
    ContainerWriter none = resume_vault_container(VaultFile::open_update(small), content, device);
    EXPECT_EQ(none.next_index, 0u) << size;
    EXPECT_EQ(fs::file_size(small), 84u) << size;
  }
}

// Chunk n is sealed under its content key with nonce n. A finish that
// sealed the last, partial chunk and then failed (or a torn write) leaves
// bytes sealed under the next chunk's nonce; resuming after the whole chunks
// under the same key would seal other bytes under that nonce again. The
// resume starts over under a new key, so no (key, nonce) is ever used twice.
TEST_F(Container, AResumeAfterAPartlySealedChunkStartsOverUnderANewKey) {
  const auto file = tmp / "f.pelu";
  const std::string first = pattern(2 * kChunkPlain + 5000, 3);
  const std::string second = pattern(2 * kChunkPlain + 90'000, 4);  // what a resume appends instead
  std::set<std::pair<std::string, std::uint64_t>> used;             // (content key, chunk nonce) sealed
  Key32 first_key;
  {
    ContainerWriter w = new_vault_container(VaultFile::open_update(file), device);
    first_key = w.content_key;
    w.file.seek(kHeaderSize);
    w.bytes_sealed += seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, first);
    // The bound is inclusive. After two whole chunks next_index is 2, and the partial chunk sealed
    // below takes nonce 2, so 0, 1 and 2 are all spent under this key.
    for (std::uint64_t n = 0; n <= w.next_index; ++n) used.insert({hex(w.content_key), n});
    // The finish seals the last chunk, then cannot write the length: the
    // file is read-only under the writer from there on.
    seal_last_vault_chunk(w.file, w.content_key, w.next_index, w.pending);
    const int ro = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ro, 0);
    // Puts the read-only descriptor under the writer's own number, so its next write fails with
    // EBADF while the bytes already written stay in the file.
    ASSERT_GE(::dup2(ro, w.file.fd()), 0);
    ::close(ro);
    EXPECT_EQ(failure_of_call([&] { finish_vault_container(w.file, w.bytes_sealed + w.pending.size()); }),
              "Bad file descriptor (os error 9)");
  }
  ASSERT_GT(fs::file_size(file), 84 + 2 * kChunkSealed) << "the seal was written before the failure";
  // The 5,000 bytes of the partial chunk and their tag, 5,016 in all, kept to be compared with
  // what later stands in their place.
  const std::string stale_tail = slurp(file).substr(84 + 2 * kChunkSealed);

  VaultFile f = VaultFile::open_update(file);
  // The failed finish left the length at 0, so the file looks like an ordinary interrupted one;
  // the odd bytes after the second chunk are the only sign of the extra seal.
  const OpenedContainer opened = open_vault_container(f, device);
  ASSERT_EQ(opened.content_length, 0u);
  ASSERT_EQ(opened.content_key, first_key);
  ContainerWriter w = resume_vault_container(std::move(f), opened.content_key, device);
  // Even the two whole chunks are given up, since keeping them would mean keeping their key, under
  // which nonce 2 is spent. The caller has to send the data again from its start.
  EXPECT_EQ(w.next_index, 0u);
  EXPECT_EQ(w.bytes_sealed, 0u);
  EXPECT_EQ(fs::file_size(file), 84u);
  // Taken before sealing, which moves next_index on. The last index is likewise read before the
  // finish, which seals the remaining 90,000 bytes under it, so the loop covers chunks 0 to 2.
  const std::uint64_t resumed_at = w.next_index;
  w.bytes_sealed += seal_vault_chunks(w.file, w.content_key, w.next_index, w.pending, second);
  const std::uint64_t last = w.next_index;
  w.finish();
  for (std::uint64_t n = resumed_at; n <= last; ++n)
    EXPECT_FALSE(used.contains({hex(w.content_key), n})) << "chunk " << n << " sealed twice under one key";
  EXPECT_EQ(read_plain(file, device), second);
  EXPECT_EQ(oracle_open(file, device), second);
  // The new third chunk is longer than the old tail and covers its place completely; equal bytes
  // there would mean that the old ones had survived.
  EXPECT_NE(slurp(file).substr(84 + 2 * kChunkSealed, stale_tail.size()), stale_tail);
}

TEST_F(Container, ChunkReadsBeyondTheEndFailTheirCheck) {
  const auto file = tmp / "e.pelu";
  write_container(file, device, pattern(100));
  VaultFile f = VaultFile::open_read(file);
  const auto opened = open_vault_container(f, device);
  SharedContainer shared(std::move(f));
  EXPECT_EQ(read_vault_chunk(shared, 0, opened.content_key), pattern(100));
  // One index just past the single chunk and one far past it. Both must throw like a damaged
  // chunk: an empty result would let a cut-off file pass for a shorter one.
  for (std::uint64_t n : {1u, 1000u}) {
    try {
      read_vault_chunk(shared, n, opened.content_key);
      ADD_FAILURE() << n;
    } catch (const ChunkReadError& e) {
      EXPECT_TRUE(e.invalid_data);
    }
  }
}

// A part of a chunk is deciphered alone, but only after the tag has been
// checked over the whole chunk: a change anywhere refuses the part, and
// nothing is written then.
TEST_F(Container, ChunkPartsOpenOnlyTheirBytesAfterTheWholeChunksCheck) {
  const Key32 key = key_of(41);
  const Nonce12 nonce = chunk_nonce(7);
  // A full chunk, a size that ends inside a block, one byte past a block, a single byte and none.
  for (const std::size_t size : {std::size_t{kChunkPlain}, std::size_t{100}, std::size_t{17}, std::size_t{1}, std::size_t{0}}) {
    const std::string plain = pattern(size, 9);
    // The ciphertext is as long as the plaintext and the 16-byte tag follows it, so sealed[size]
    // is the tag's first byte.
    const std::string sealed = *gcm_seal(key, nonce, plain);
    // The parts lie around the cipher's 16-byte blocks: 5+11 stops at a block's end, 15+2 crosses
    // one, 16+16 is exactly the second block.
    struct Part {
      std::size_t from, length;
    } parts[] = {{0, 0}, {0, 1}, {5, 11}, {15, 2}, {16, 16}, {size / 3, 65536}, {size - 1, 1}, {0, size}, {size, 0}};
    for (Part p : parts) {
      // For size 0, size - 1 wraps to a huge number and is skipped here. Long parts are then cut
      // to fit: of 100 bytes, 33+65536 becomes 33+67.
      if (p.from > size) continue;
      p.length = std::min(p.length, size - p.from);
      const std::string what = std::to_string(size) + " bytes, part " + std::to_string(p.from) + "+" + std::to_string(p.length);
      // One guard byte on either side of the chunk's place. The function is given the address for
      // the part's first byte, not the chunk's. For part 16+16 of 100 bytes, 17 marks must stay
      // before it and 69 after it.
      std::string out(size + 2, '#');
      ASSERT_TRUE(gcm_open_part(key, nonce, sealed, p.from, p.length, out.data() + 1 + p.from)) << what;
      EXPECT_TRUE(out.substr(1 + p.from, p.length) == plain.substr(p.from, p.length)) << what;
      EXPECT_EQ(out.substr(0, 1 + p.from), std::string(1 + p.from, '#')) << what << ": wrote before its part";
      EXPECT_EQ(out.substr(1 + p.from + p.length), std::string(size + 1 - p.from - p.length, '#')) << what << ": wrote after it";
      // In place, as the playback server opens it.
      std::string in_place = sealed;
      // Output and ciphertext share their memory here, so the tag has to be checked over the
      // intact chunk before the first byte is overwritten.
      ASSERT_TRUE(gcm_open_part(key, nonce, in_place, p.from, p.length, in_place.data() + p.from)) << what;
      EXPECT_TRUE(in_place.substr(p.from, p.length) == plain.substr(p.from, p.length)) << what;
    }
    // Refused even with length 0, whereas a part that starts exactly at the end, like {size, 0}
    // above, is accepted.
    EXPECT_FALSE(gcm_open_part(key, nonce, sealed, size + 1, 0, nullptr)) << "a part beyond the end";

    // Changes before, inside and after the part, and in the tag; another
    // chunk's nonce; another key.
    const std::size_t from = size / 2, length = size / 4;
    // The tag's last and first byte come first, so the empty chunk has something to change too.
    // The places inside the data are added only when there is data, as size - 1 would wrap.
    std::vector<std::size_t> flips = {sealed.size() - 1, size};
    if (size > 0) flips.insert(flips.end(), {0, from, size - 1});
    for (std::size_t at : flips) {
      std::string bad = sealed;
      bad[at] ^= 0x40;
      std::string out(size, '#');
      EXPECT_FALSE(gcm_open_part(key, nonce, bad, from, length, out.data() + from)) << size << " bytes, changed at " << at;
      // The output must be untouched after a refusal, or a caller could pass on bytes that were
      // never authenticated.
      EXPECT_EQ(out, std::string(size, '#')) << "deciphered before the check";
    }
    std::string out(size, '#');
    EXPECT_FALSE(gcm_open_part(key, chunk_nonce(8), sealed, from, length, out.data() + from)) << size;
    EXPECT_FALSE(gcm_open_part(key_of(42), nonce, sealed, from, length, out.data() + from)) << size;
  }

  // Through the container: the part at its own place, and a change outside
  // the part still refusing the chunk.
  const auto file = tmp / "p.pelu";
  const std::string plain = pattern(2 * kChunkPlain + 300, 4);
  write_container(file, device, plain);
  // Opens the file anew on each call, so the damage done further down is seen. The buffer has room
  // for a sealed chunk, tag included, though the result is the plain length; the end of the part
  // is cut to that length.
  const auto read_part = [&](std::uint64_t n, std::size_t from, std::size_t to) {
    VaultFile f = VaultFile::open_read(file);
    const auto opened = open_vault_container(f, device);
    SharedContainer shared(std::move(f));
    std::string buffer(kChunkSealed, '\0');
    const std::size_t got = read_vault_chunk_to(shared, n, opened.content_key, buffer.data(), from, to);
    to = std::min(to, got);
    return std::pair{got, buffer.substr(from, to - from)};
  };
  // Chunk 2 holds 300 bytes, so an end of kChunkPlain stands for "to the end": from 299 that
  // leaves one byte.
  struct Case {
    std::uint64_t chunk;
    std::size_t from, to, plain;
  } cases[] = {{0, 0, kChunkPlain, kChunkPlain},       {0, kChunkPlain / 3, kChunkPlain / 3 + 65536, kChunkPlain},
               {1, kChunkPlain - 1, kChunkPlain, kChunkPlain}, {1, 0, 1, kChunkPlain},
               {2, 0, kChunkPlain, 300},                 {2, 299, kChunkPlain, 300}};
  for (const auto& c : cases) {
    const auto [got, part] = read_part(c.chunk, c.from, c.to);
    EXPECT_EQ(got, c.plain) << c.chunk << " " << c.from;
    EXPECT_TRUE(part == plain.substr(c.chunk * kChunkPlain + c.from, std::min(c.to, c.plain) - c.from)) << c.chunk << " " << c.from;
  }
  std::string bytes = slurp(file);
  // Byte 10 of chunk 1 is changed, while the part asked for starts at 524,288. Checking just the
  // bytes served would miss it.
  bytes[84 + kChunkSealed + 10] ^= 1;
  spit(file, bytes);
  EXPECT_THROW(read_part(1, kChunkPlain / 2, kChunkPlain / 2 + 100), ChunkReadError);
}

// The check split into parts, each hashed on its own and joined: the same
// verdict as one hash over the whole, for any split whose parts (but the
// last) are whole blocks, and a refusal for a change in any part, for parts
// given out of order and for a split that cuts a block.
TEST_F(Container, ChunkChecksSplitIntoPartsGiveTheWholeChunksVerdict) {
  const Key32 key = key_of(43);
  const Nonce12 nonce = chunk_nonce(3);
  // Each part is hashed without knowing its place; the list of sizes gives that when the hashes
  // are joined. The defaults repeat the key and nonce because a default argument cannot use the
  // local variables above.
  const auto hashes_of = [&](std::string_view ciphertext, const std::vector<std::size_t>& sizes,
                             const Key32& k = key_of(43), const Nonce12& iv = chunk_nonce(3)) {
    std::vector<GcmPartHash> hashes(sizes.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_TRUE(gcm_part_hash(k, iv, ciphertext.substr(at, sizes[i]), hashes[i]));
      at += sizes[i];
    }
    return hashes;
  };
  // The parts of a split add up to the chunk's size, and those before the last are multiples of
  // 16, zero included: 96 + 96 + 96 + 12 = 300.
  struct Case {
    std::size_t size;
    std::vector<std::size_t> sizes;  // the split
  } cases[] = {
      {kChunkPlain, {kChunkPlain}},
      {kChunkPlain, {kChunkPlain / 4, kChunkPlain / 4, kChunkPlain / 4, kChunkPlain / 4}},
      {kChunkPlain, {16, kChunkPlain - 16}},
      {kChunkPlain, {kChunkPlain - 16, 16}},
      {kChunkPlain, {48, 0, 4096, kChunkPlain - 48 - 4096}},  // an empty part inside
      {kChunkPlain, {kChunkPlain, 0}},
      {300, {96, 96, 96, 12}},  // a last chunk: its last part ends inside a block
      {300, {0, 0, 0, 300}},
      {17, {16, 1}},
      {1, {1}},
      {0, {0}},
      {0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const std::string plain = pattern(c.size, 5);
    const std::string sealed = *gcm_seal(key, nonce, plain);
    const std::string_view ciphertext = std::string_view(sealed).substr(0, c.size);
    const char* tag = sealed.data() + c.size;
    std::string what = std::to_string(c.size) + " bytes in";
    for (std::size_t n : c.sizes) what += " " + std::to_string(n);
    const auto hashes = hashes_of(ciphertext, c.sizes);
    EXPECT_TRUE(gcm_parts_match(key, nonce, hashes, c.sizes, tag)) << what;
    // Read as another chunk (another nonce), or under another key.
    EXPECT_FALSE(gcm_parts_match(key, chunk_nonce(4), hashes_of(ciphertext, c.sizes, key, chunk_nonce(4)), c.sizes, tag))
        << what << ": another nonce";
    // The hashes are made again under the other key, so the two steps agree with each other and it
    // is the stored tag that refuses them.
    EXPECT_FALSE(gcm_parts_match(key_of(44), nonce, hashes_of(ciphertext, c.sizes, key_of(44), nonce), c.sizes, tag))
        << what << ": another key";
    std::string bad_tag(tag, kTagSize);
    bad_tag[kTagSize - 1] ^= 1;
    EXPECT_FALSE(gcm_parts_match(key, nonce, hashes, c.sizes, bad_tag.data())) << what << ": another tag";
    // A change in each part that has bytes, at its first and last byte.
    std::size_t at = 0;
    for (std::size_t n : c.sizes) {
      // For an empty part the second place wraps or falls in the part before, so the loop leaves
      // before using either.
      for (std::size_t flip : {at, at + n - 1}) {
        if (n == 0) break;
        std::string bad = sealed;
        bad[flip] ^= 0x20;
        const auto bad_hashes = hashes_of(std::string_view(bad).substr(0, c.size), c.sizes);
        EXPECT_FALSE(gcm_parts_match(key, nonce, bad_hashes, c.sizes, tag)) << what << ": changed at " << flip;
      }
      at += n;
    }
    // (An empty part hashes to nothing wherever it stands.)
    if (c.sizes.size() > 1 && c.sizes.front() != c.sizes.back() && c.sizes.front() > 0 && c.sizes.back() > 0) {
      auto swapped = hashes;
      auto swapped_sizes = c.sizes;
      // Hashes and sizes trade places together: each part still fits its size, and the order alone
      // is wrong.
      std::swap(swapped.front(), swapped.back());
      std::swap(swapped_sizes.front(), swapped_sizes.back());
      // A part that ends inside a block may stand only last. Moved to the front, as the 12 bytes
      // of the 300 would be, it would be refused for its size and prove nothing about order.
      if (swapped_sizes.front() % 16 == 0)
        EXPECT_FALSE(gcm_parts_match(key, nonce, swapped, swapped_sizes, tag)) << what << ": parts out of order";
    }
  }
  // A part that ends inside a block, anywhere but last, is no split of the
  // whole; nor is a list of hashes that does not match its sizes.
  const std::string sealed = *gcm_seal(key, nonce, pattern(100, 5));
  // 17 + 83 is the right total, so the cut inside the second block is the sole fault.
  const std::vector<std::size_t> cut = {17, 83};
  EXPECT_FALSE(gcm_parts_match(key, nonce, hashes_of(std::string_view(sealed).substr(0, 100), cut), cut,
                               sealed.data() + 100));
  const std::vector<std::size_t> whole = {100};
  EXPECT_FALSE(gcm_parts_match(key, nonce, {}, whole, sealed.data() + 100));
}

// A part of a chunk read in parts, by whoever takes them: the same bytes as
// one read whether the helpers run at once, on other threads, after the read
// has returned (they find nothing left), never, or cannot be handed the job;
// a change in any quarter of the chunk still refuses it, and a chunk beyond
// the end fails its check.
TEST_F(Container, ChunkReadsInPartsServeTheSameBytesWhoeverTakesThem) {
  const auto file = tmp / "s.pelu", tiny = tmp / "t.pelu";
  const std::string plain = pattern(2 * kChunkPlain + 300, 6), tiny_plain = pattern(10, 7);
  write_container(file, device, plain);
  write_container(tiny, device, tiny_plain);
  std::vector<std::function<void()>> later;
  std::vector<std::thread> threads;
  // Each entry stands for a way in which an executor may treat a helper job. The last two leave
  // the reading thread to do all the parts itself, and an exception from handing over a job must
  // not turn into a failed read.
  struct Spread {
    const char* name;
    SpreadJob spread;
  } spreads[] = {
      {"at once", [](std::function<void()> job) { job(); }},
      {"on threads", [&](std::function<void()> job) { threads.emplace_back(std::move(job)); }},
      {"after the read", [&](std::function<void()> job) { later.push_back(std::move(job)); }},
      {"never", [](std::function<void()>) {}},
      {"refused", [](std::function<void()>) { throw std::runtime_error("no room for a job"); }},
  };
  const auto read_part = [&](const SpreadJob& spread, std::uint64_t n, std::size_t from, std::size_t to,
                             const fs::path& from_file) {
    VaultFile f = VaultFile::open_read(from_file);
    const auto opened = open_vault_container(f, device);
    SharedContainer shared(std::move(f));
    std::string buffer(kChunkSealed, '\0');
    std::size_t got = 0;
    try {
      got = read_vault_chunk_to(shared, n, opened.content_key, buffer.data(), from, to, spread);
    } catch (...) {
      // A thread that is still joinable ends the process when it is destroyed, so the threads are
      // joined before the error travels on and the buffer goes away.
      for (auto& t : threads) t.join();
      threads.clear();
      throw;
    }
    for (auto& t : threads) t.join();
    threads.clear();
    // The late jobs run while the buffer still exists and before the part is copied out of it, so
    // a job that wrote where it should not would spoil the comparison.
    for (auto& job : later) job();
    later.clear();
    to = std::min(to, got);
    return std::pair{got, buffer.substr(from, to - from)};
  };
  // Beside the earlier kinds of part there is an empty one, from 300 in a chunk of 300 bytes, and
  // a chunk of 10 bytes, where a split has too little for a block in each part.
  struct Case {
    std::uint64_t chunk;
    std::size_t from, to, plain;
    bool tiny = false;  // of the file of one chunk of 10 bytes, fewer than a block per part
  } cases[] = {{0, kChunkPlain / 3, kChunkPlain / 3 + 65536, kChunkPlain},
               {0, 0, 10, 10, true},
               {0, 3, 4, 10, true},
               {1, kChunkPlain - 1, kChunkPlain, kChunkPlain},
               {1, 0, 1, kChunkPlain},
               {1, 5, kChunkPlain / 2, kChunkPlain},
               {2, 0, 17, 300},
               {2, 299, kChunkPlain, 300},
               {2, 300, kChunkPlain, 300}};
  for (const auto& s : spreads) {
    for (const auto& c : cases) {
      const auto [got, part] = read_part(s.spread, c.chunk, c.from, c.to, c.tiny ? tiny : file);
      const std::string what = std::string(s.name) + ": chunk " + std::to_string(c.chunk) + " from " +
                               std::to_string(c.from) + (c.tiny ? " of the tiny file" : "");
      EXPECT_EQ(got, c.plain) << what;
      EXPECT_TRUE(part == (c.tiny ? tiny_plain : plain).substr(c.chunk * kChunkPlain + c.from, std::min(c.to, c.plain) - c.from))
          << what;
    }
    try {
      // The file has chunks 0 to 2. The refusal has to be the same whichever thread finds that
      // there is nothing to read.
      read_part(s.spread, 3, 0, 10, file);
      ADD_FAILURE() << s.name << ": a chunk beyond the end";
    } catch (const ChunkReadError& e) {
      EXPECT_TRUE(e.invalid_data) << s.name;
    }
  }
  const std::string good = slurp(file);
  // One change in each quarter and one in the tag: bytes 0, 262,147, 524,289 and 1,048,575 of the
  // ciphertext, then the last byte of the chunk. The part read below is 524,288 to 524,387, so the
  // third change lies inside it and the others outside.
  for (std::size_t at : {std::size_t{0}, kChunkPlain / 4 + 3, kChunkPlain / 2 + 1, kChunkSealed - kTagSize - 1,
                         kChunkSealed - 1}) {
    std::string bytes = good;
    bytes[84 + kChunkSealed + at] ^= 1;
    spit(file, bytes);
    for (const auto& s : spreads) {
      try {
        // Whichever helper hashes the damaged quarter, its result has to reach the joined check; a
        // part lost between threads would show here as a chunk that opens.
        read_part(s.spread, 1, kChunkPlain / 2, kChunkPlain / 2 + 100, file);
        ADD_FAILURE() << s.name << ": changed at " << at;
      } catch (const ChunkReadError& e) {
        EXPECT_TRUE(e.invalid_data) << s.name << ": changed at " << at;
      }
    }
  }
}

// The old file starts out readable by others. Mode 0600 afterwards shows that the new contents do
// not inherit the old file's permissions.
TEST_F(Container, AtomicWritesReplaceWholeFilesPrivately) {
  const auto file = tmp / "k";
  spit(file, "old content");
  ::chmod(file.c_str(), 0644);
  write_file_atomically(file, "new");
  EXPECT_EQ(slurp(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder began empty, so a single entry means that the temporary file took the place of the
  // old one instead of staying beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1) << "no temporary file left";
  // The folder is not created on the way: a missing one is reported with the system's own error
  // text.
  EXPECT_EQ(failure_of_call([&] { write_file_atomically(tmp / "missing" / "k", "x"); }),
            "No such file or directory (os error 2)");
}

}  // namespace
