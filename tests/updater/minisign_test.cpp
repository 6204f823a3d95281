// minisign's files checked with OpenSSL, against keys and signatures that
// Debian's minisign makes; and the versions' precedence.
#include "updater/fixture.hpp"

namespace nk::test {
namespace {

namespace fwu = nk::fw::updater;

// The fixture's key pair signs a bundle, and then one input at a time is spoiled: the bytes, the
// trusted comment, the signature's form, the key. Each refusal is matched by its full text, so a
// failure for a different reason does not pass as the expected one.
TEST_F(UpdaterTest, MinisignSignaturesVerifyAndTamperingIsFound) {
  // 16 + 100,000 bytes, which the loop below hands over as fourteen pieces of 7,000 and a last one
  // of 2,016, so the hash has to carry over between updates.
  const std::string bundle = "the new program\n" + std::string(100'000, 'x');
  const std::string sig = sign(bundle, "timestamp:1 file:pelu-tv");
  const fwu::PublicKey key = fwu::parse_public_key(read_file(dir / "key.pub"));

  // Construction, updates and the final check all run inside the caught call, so a failure at
  // whichever stage comes back as its text; an empty text means that nothing failed.
  auto check = [&](const std::string& bytes, const std::string& signature) {
    return failure_text([&] {
      fwu::SignatureCheck c(key, signature);
      // In pieces, as a download delivers it.
      for (std::size_t i = 0; i < bytes.size(); i += 7'000) c.update(std::string_view(bytes).substr(i, 7'000));
      c.verify();
    });
  };
  EXPECT_EQ(check(bundle, sig), "");
  std::string tampered = bundle;
  // Byte 50,000 lies in the eighth piece (49,000 to 55,999), away from both ends of the stream.
  tampered[50'000] ^= 1;
  EXPECT_EQ(check(tampered, sig), "the update's signature does not match its bytes");
  std::string comment = sig;
  // The replacement has the same 11 characters' length. The signature over the bundle still holds,
  // so what refuses this is the second signature, which covers the trusted comment.
  comment.replace(comment.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_EQ(check(bundle, comment), "the update's trusted comment does not match its signature");
  EXPECT_EQ(check(bundle, "untrusted comment: x\nnot a signature\n"), "the update's signature is not a minisign signature");

  // Another key, and minisign's legacy form, are refused.
  ASSERT_EQ(run_command("minisign -G -W -f -p '" + (dir / "other.pub").string() + "' -s '" +
                        (dir / "other.key").string() + "' >/dev/null 2>&1"),
            0);
  const fwu::PublicKey other = fwu::parse_public_key(read_file(dir / "other.pub"));
  // No update follows: the constructor itself refuses a foreign key, before a byte of the bundle
  // is hashed.
  EXPECT_EQ(failure_text([&] { fwu::SignatureCheck c(other, sig); }), "the update was signed with another key");
  write_file(dir / "legacy.bin", bundle);
  ASSERT_EQ(run_command("minisign -S -l -s '" + (dir / "key.sec").string() + "' -m '" + (dir / "legacy.bin").string() +
                        "' >/dev/null 2>&1"),
            0);
  // Signed with the fixture's own secret key, so the legacy form is the one thing left to refuse.
  EXPECT_EQ(failure_text([&] { fwu::SignatureCheck c(key, read_file(dir / "legacy.bin.minisig")); }),
            "the update's signature is not of the prehashed kind (minisign -H)");
}

TEST(UpdaterVersions, PrecedenceFollowsSemanticVersioning) {
  // Each pair sits where a plain text comparison or a half-done one goes wrong: 9 against 10, a
  // pre-release below its release, a number below a word (alpha.1, alpha.beta), and beta.2 below
  // beta.11.
  const std::pair<const char*, const char*> ascending[] = {
      {"1.8.0", "1.8.1"},         {"1.8.1", "1.9.0"},          {"1.9.0", "1.10.0"},      {"1.10.0", "2.0.0"},
      {"2.0.0-alpha", "2.0.0"},   {"2.0.0-alpha", "2.0.0-alpha.1"}, {"2.0.0-alpha.1", "2.0.0-alpha.beta"},
      {"2.0.0-beta.2", "2.0.0-beta.11"}, {"2.0.0-rc.1", "2.0.0"},
  };
  for (const auto& [lo, hi] : ascending) {
    EXPECT_LT(fwu::compare_versions(lo, hi), 0) << lo << " < " << hi;
    // Asked both ways round, since a comparison that answered "less" to everything would pass the
    // first check.
    EXPECT_GT(fwu::compare_versions(hi, lo), 0) << hi << " > " << lo;
  }
  // A leading v and the build part after + carry no precedence.
  EXPECT_EQ(fwu::compare_versions("v1.8.0", "1.8.0+build.5"), 0);
  // The other version is well formed, so the failure can come from the bad one alone.
  for (const char* bad : {"", "1.8", "1.8.0.1", "01.8.0", "1.8.x", "1.8.0-", "1.8.0-a..b", "latest"})
    EXPECT_NE(failure_text([&] { fwu::compare_versions(bad, "1.0.0"); }), "") << bad;
}

TEST(UpdaterVersions, TheTrustedCommentMustNameTheOfferedVersionAsAWholeWord) {
  struct Case {
    const char* comment;
    const char* version;
    bool named;
  } cases[] = {
      {"pelu-tv 1.9.0", "1.9.0", true},
      {"pelu-tv 1.9.0", "v1.9.0", true},
      {"timestamp:1 file:pelu-tv-v1.9.0.AppImage", "1.9.0", true},
      {"version=1.9.0\tfile:x", "1.9.0", true},
      {"1.9.0", "1.9.0", true},
      {"pelu-tv 1.8.0", "1.9.0", false},
      {"pelu-tv 1.9.00", "1.9.0", false},
      {"pelu-tv 11.9.0", "1.9.0", false},
      {"pelu-tv 1.9.0.1", "1.9.0", false},
      {"pelu-tv 1.9.0-rc.1", "1.9.0", false},
      {"pelu-tv 1.9.0+old", "1.9.0", false},
      {"pelu-tv dev1.9.0", "1.9.0", false},
      {"pelu-tv update", "1.9.0", false},
      {"", "1.9.0", false},
      {"pelu-tv 1.9.0", "", false},
      {"pelu-tv 2.0.0-rc.1", "2.0.0-rc.1", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fwu::trusted_comment_names_version(c.comment, c.version), c.named) << c.comment << " / " << c.version;
}

}  // namespace
}  // namespace nk::test
