// The check and the installation against a loopback feed with bundles signed
// by Debian's minisign.
#include "updater/fixture.hpp"

#include <sys/stat.h>

namespace nk::test {
namespace {

using nlohmann::json;

// Adds one call that offers a signed bundle, and a look at what an installation left beside the
// program.
class Updates : public UpdaterTest {
protected:
  // The bundle signed for signed_as (the offered version unless told).
  void offer(const std::string& version, const std::string& bytes, std::optional<std::string> signed_as = {}) {
    // Feed and bundle change together as the server sees them. The mutex is not recursive, so
    // nothing called below may take it; feed_url() would deadlock here.
    std::lock_guard lock(served_mu);
    bundle = bytes;
    // The version travels in the signature's trusted comment, such as "pelu-tv 1.9.0". Passing
    // another signed_as makes the feed and the signature disagree while the signature still
    // matches the bytes.
    feed = feed_for(version, sign(bytes, "pelu-tv " + signed_as.value_or(version)));
  }
  // The program starts out alone in its folder, so any other name found there was left by the
  // installation.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(program.parent_path()))
      if (e.path() != program) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(Updates, ASignedBundleReplacesTheProgramWithProgressInOrder) {
  const std::string bytes(600'000, 'n');
  offer("1.9.0", bytes);
  EXPECT_EQ(check(), json({{"version", "1.9.0"}, {"notes", "Faster guide"}, {"pubDate", "2026-12-01T10:00:00Z"}}));
  EXPECT_EQ(install(), nullptr);

  EXPECT_EQ(read_file(program), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the installed program's permissions";
  EXPECT_EQ(relaunched, std::vector<std::filesystem::path>{program});
  EXPECT_TRUE(leftovers().empty());

  const auto events = progress();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", 600'000}}}}));
  EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
  std::uint64_t reported = 0;
  // Skips the first and last events, Started and Finished; what lies between must all be Progress.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    // Progress comes in chunks of at least one step. A remainder smaller than that may go
    // unreported, so the sum is only bounded by the bundle's size below.
    EXPECT_GE(events[i]["data"]["chunkLength"].get<std::uint64_t>(), app_lib::updater::kProgressStep);
    reported += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_GT(reported, 0u);
  EXPECT_LE(reported, bytes.size());
  EXPECT_EQ(install_error(), "OTHER:no pending update; call updater_check first") << "installed: forgotten";
}

TEST_F(Updates, TheHandOffStartsTheNewProgramAndEndsThisOne) {
  const auto marker = dir / "new-program-ran";
  // The bundle is a shell script, so running it leaves a trace: the marker file, holding the
  // number of arguments it was given.
  offer("1.9.0", "#!/bin/sh\necho \"started with $#\" > '" + marker.string() + "'\n");
  // The plugin's own relaunch, with only the program file moved.
  state->adjust_builder = [this](nk::fw::updater::UpdaterBuilder& b) { b.install_path(program); };
  ASSERT_TRUE(check().is_object());
  EXPECT_EQ(install(), nullptr);
  // The script runs in its own time, after install() may have returned. The shell creates the
  // marker before echo fills it, so the file must also be non-empty.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker) && !read_file(marker).empty(); }));
  // This test program's own arguments are handed on.
  EXPECT_EQ(read_file(marker).rfind("started with ", 0), 0u);
  // The old program ends by asking the application to exit with code 0.
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

TEST_F(Updates, ATamperedBundleIsRefusedAndTheUpdateKept) {
  const std::string bytes = "the new program";
  offer("1.9.0", bytes);
  {
    std::lock_guard lock(served_mu);
    // Only the bytes change; the feed keeps the signature made for the original bundle.
    bundle = "the bad program";
  }
  ASSERT_TRUE(check().is_object());
  EXPECT_EQ(install_error(), "OTHER:the update's signature does not match its bytes");
  EXPECT_EQ(read_file(program), "the old program");
  EXPECT_TRUE(relaunched.empty());
  EXPECT_TRUE(leftovers().empty()) << "the staged download is removed";
  EXPECT_EQ(progress().back(), json({{"event", "Finished"}})) << "the check comes after the download";

  {
    std::lock_guard lock(served_mu);
    bundle = bytes;
  }
  // A refused installation keeps the pending update, so restoring the right bytes is enough for it
  // to succeed.
  EXPECT_EQ(install(), nullptr) << "the same update again, without a new check";
  EXPECT_EQ(read_file(program), bytes);
}

// A compromised feed offers an older bundle, genuinely signed for its own
// version, as a newer one: its signature names the other version.
TEST_F(Updates, AnOlderSignedBundleOfferedAsNewerIsRefused) {
  // The signature is valid for these bytes, so only comparing 1.8.0 in its comment with the
  // offered 1.9.0 can refuse it.
  offer("1.9.0", "the old 1.8.0 program", "1.8.0");
  ASSERT_TRUE(check().is_object());
  EXPECT_EQ(install_error(), "OTHER:the update's signature is for another version than 1.9.0");
  EXPECT_EQ(read_file(program), "the old program");
  EXPECT_TRUE(relaunched.empty());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Updates, NothingNewerForgetsAnEarlierOffer) {
  offer("1.9.0", "new");
  ASSERT_TRUE(check().is_object());
  // The application is at 1.8.0. The same version, an older one and a pre-release, which sorts
  // before its release, all count as nothing newer, and that answer drops the remembered 1.9.0.
  for (const char* version : {"1.8.0", "1.7.9", "1.8.0-rc.1"}) {
    offer(version, "old");
    EXPECT_EQ(check(), nullptr) << version;
  }
  EXPECT_EQ(install_error(), "OTHER:no pending update; call updater_check first");
  EXPECT_EQ(read_file(program), "the old program");
}

TEST_F(Updates, FeedMembersAreAnsweredAsTheyStand) {
  // The leading "v" is accepted and left out of the answer, which reads "2.0.0".
  offer("v2.0.0", "x");
  {
    std::lock_guard lock(served_mu);
    feed.erase("notes");
    // A number instead of a date string must come back unchanged, and a missing member as null.
    feed["pub_date"] = 1'764'583'200;
  }
  EXPECT_EQ(check(), json({{"version", "2.0.0"}, {"notes", nullptr}, {"pubDate", 1'764'583'200}}));
  {
    std::lock_guard lock(served_mu);
    feed.erase("pub_date");
  }
  EXPECT_EQ(check()["pubDate"], nullptr);
  {
    std::lock_guard lock(served_mu);
    // Leaves only the Windows entry, so the check finds no update although 2.0.0 is newer.
    feed["platforms"].erase(nk::fw::updater::platform_target());
  }
  EXPECT_EQ(check(), nullptr) << "nothing for this platform";
}

TEST_F(Updates, ADownloadWithoutALengthStartsWithNull) {
  offer("1.9.0", "small");
  bundle_length = false;
  ASSERT_TRUE(check().is_object());
  EXPECT_EQ(install(), nullptr);
  // Five bytes are too few for a progress step, so nothing comes between Started and Finished.
  EXPECT_EQ(progress(), (std::vector<json>{{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}},
                                           {{"event", "Finished"}}}));
}

// A check that fails differs from one that finds nothing newer: only the latter forgets the
// pending update.
TEST_F(Updates, FailedChecksLeaveTheRememberedUpdate) {
  offer("1.9.0", "new");
  ASSERT_TRUE(check().is_object());
  {
    std::lock_guard lock(served_mu);
    feed = json::array();
  }
  EXPECT_EQ(check_error(), "OTHER:the update feed is not a JSON object");
  {
    std::lock_guard lock(served_mu);
    feed = {{"version", "not a version"}};
  }
  EXPECT_EQ(check_error(), "OTHER:\"not a version\" is not a version");
  // The stored feed address outlives the server, so this check fails on the fetch and not on an
  // unusable address.
  server.reset();
  EXPECT_EQ(check_error().rfind("OTHER:the update feed could not be fetched: ", 0), 0u);
  serve();
  {
    std::lock_guard lock(served_mu);
    bundle = "new";
  }
  // The remembered update still names the first server's bundle, which is gone.
  EXPECT_EQ(install_error().rfind("OTHER:the update could not be downloaded: ", 0), 0u) << "still remembered";
}

TEST_F(Updates, AnUnusableFeedAddressOrKeyFailsTheCheck) {
  // A state of its own with another address source; an empty address and a relative one get the
  // same error.
  auto bad = std::make_shared<app_lib::PendingUpdateState>([] { return std::string(); });
  EXPECT_EQ(error_of(rt::Runtime::global(), app_lib::updater::updater_check(app, *bad)),
            "OTHER:the update feed address is not an absolute http(s) URL");
  auto relative = std::make_shared<app_lib::PendingUpdateState>([] { return std::string("/feed.json"); });
  EXPECT_EQ(error_of(rt::Runtime::global(), app_lib::updater::updater_check(app, *relative)),
            "OTHER:the update feed address is not an absolute http(s) URL");
  // Changed after SetUp and still noticed, so the key is read from the configuration no earlier
  // than the check. The space and "!" are outside the Base64 alphabet.
  app.ctx.plugin_config["updater"]["pubkey"] = "not base64!";
  EXPECT_EQ(check_error(), "OTHER:the configured update key is not Base64");
  // A failed check must not leave an update pending.
  EXPECT_EQ(install_error(), "OTHER:no pending update; call updater_check first");
}

}  // namespace
}  // namespace nk::test
