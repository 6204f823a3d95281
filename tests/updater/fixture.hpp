#pragma once
// An application with the updater's key made by Debian's minisign, a
// loopback server for the feed and the bundle, and a program file standing
// for the installed one.
#include "updater/updater.hpp"

#include "audio_proxy/support.hpp"
#include "support/failure.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

namespace nk::test {

class UpdaterTest : public ::testing::Test {
protected:
  void SetUp() override;

  // The minisign signature file of bytes, with this trusted comment.
  std::string sign(const std::string& bytes, const std::string& trusted = "pelu-tv update");
  // Base64 of a whole file's text, as the feed and the configuration hold it.
  static std::string base64(const std::string& text);

  // Serves "/feed.json" and "/bundle" from the members below.
  void serve();
  std::string feed_url() const {
    std::lock_guard lock(served_mu);
    return feed_address;
  }
  std::string bundle_url() const { return server->url("/bundle"); }
  // A feed offering version with the bundle's signature.
  nlohmann::json feed_for(const std::string& version, const std::string& signature);

  nlohmann::json check();
  std::string check_error();
  nlohmann::json install();
  std::string install_error();
  std::vector<nlohmann::json> progress() const;

  TempDir dir;
  FakeApp app;
  std::shared_ptr<app_lib::PendingUpdateState> state;
  std::filesystem::path program;  // the "installed" program
  std::vector<std::filesystem::path> relaunched;

  mutable std::mutex served_mu;
  std::string feed_address;  // stays when the server goes
  nlohmann::json feed;
  std::string bundle;
  bool bundle_length = true;  // send Content-Length with the bundle
  std::unique_ptr<Upstream> server;
};

}  // namespace nk::test
