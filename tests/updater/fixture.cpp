#include "updater/fixture.hpp"

#include "runtime/process.hpp"
#include "runtime/runtime.hpp"

#include <openssl/evp.h>

#include <sys/stat.h>

namespace nk::test {

void UpdaterTest::SetUp() {
  if (!nk::rt::find_on_path("minisign")) GTEST_SKIP() << "minisign is not installed";
  // -W makes a key without a password, so that neither this nor the later signing stops at a
  // prompt.
  ASSERT_EQ(run_command("minisign -G -W -p '" + (dir / "key.pub").string() + "' -s '" + (dir / "key.sec").string() +
                        "' >/dev/null 2>&1"),
            0);
  app.ctx.plugin_config["updater"] = {{"pubkey", base64(read_file(dir / "key.pub"))}};
  program = dir / "bin" / "pelu-tv";
  std::filesystem::create_directories(program.parent_path());
  write_file(program, "the old program");
  // These add up to 0755, the mode the install test expects on the replaced program.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
  serve();
  state = std::make_shared<app_lib::PendingUpdateState>([this] { return feed_url(); });
  state->adjust_builder = [this](nk::fw::updater::UpdaterBuilder& b) {
    b.install_path(program).relaunch([this](const std::filesystem::path& p) { relaunched.push_back(p); });
  };
}

std::string UpdaterTest::base64(const std::string& text) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // Four bytes give 4 * 2 + 1 = 9; the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string UpdaterTest::sign(const std::string& bytes, const std::string& trusted) {
  const auto file = dir / "to-sign.bin";
  write_file(file, bytes);
  // Without this, a failed signing could leave the previous call's signature to be read as the new
  // one.
  std::filesystem::remove(dir / "to-sign.bin.minisig");
  EXPECT_EQ(run_command("minisign -S -s '" + (dir / "key.sec").string() + "' -m '" + file.string() + "' -t '" +
                        trusted + "' >/dev/null 2>&1"),
            0);
  return read_file(dir / "to-sign.bin.minisig");
}

void UpdaterTest::serve() {
  server = std::make_unique<Upstream>([this](UpstreamConn& c, const UpstreamRequest& r) {
    // Held for the whole answer, so a request never sees a feed or bundle that a test is halfway
    // through replacing.
    std::lock_guard lock(served_mu);
    if (r.target == "/feed.json") {
      c.reply(200, feed.dump(), {{"Content-Type", "application/json"}});
    } else if (r.target == "/bundle") {
      if (bundle_length) {
        c.reply(200, bundle);
      } else if (c.send_head(200)) {
        // Delimited by the end of the connection: no length is known.
        c.send(bundle);
      }
    } else {
      c.reply(404, "");
    }
  });
  std::lock_guard lock(served_mu);
  feed_address = server->url("/feed.json");
}

// Takes no lock itself, so it can be called with served_mu held. It needs a running server, whose
// address is written into the feed. The Windows entry is there to be passed over when the platform
// is chosen.
nlohmann::json UpdaterTest::feed_for(const std::string& version, const std::string& signature) {
  return {{"version", version},
          {"notes", "Faster guide"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms",
           {{nk::fw::updater::platform_target(), {{"url", bundle_url()}, {"signature", base64(signature)}}},
            {"windows-x86_64", {{"url", "https://elsewhere/x.msi"}, {"signature", "x"}}}}}};
}

nlohmann::json UpdaterTest::check() { return run_sync(rt::Runtime::global(), app_lib::updater::updater_check(app, *state)); }
std::string UpdaterTest::check_error() { return error_of(rt::Runtime::global(), app_lib::updater::updater_check(app, *state)); }
nlohmann::json UpdaterTest::install() {
  return run_sync(rt::Runtime::global(), app_lib::updater::updater_install(app, *state));
}
std::string UpdaterTest::install_error() {
  return error_of(rt::Runtime::global(), app_lib::updater::updater_install(app, *state));
}

// Reads the events without the application's lock, so call it once the installation has returned.
std::vector<nlohmann::json> UpdaterTest::progress() const {
  std::vector<nlohmann::json> out;
  for (const auto& [name, payload] : app.events)
    if (name == app_lib::updater::kProgressEvent) out.push_back(payload);
  return out;
}

}  // namespace nk::test
