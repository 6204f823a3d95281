// The vault's commands as the shell dispatches them: they reach the
// process's vault, with the application's data folder, and a started
// download reports through the application's events.
#include "vault/support.hpp"

#include "lib/commands.hpp"
#include "lib/modules.hpp"
#include "support/fake_app.hpp"
#include "support/fake_invocation.hpp"

using namespace app_lib::vault;
using namespace nk::test;

namespace {

class VaultCommands : public ::testing::Test {
protected:
  void SetUp() override {
    Vault::global().set_credential_store(store);
    for (const auto& m : app_lib::linked_modules())
      if (m.name == "vault" && m.wire) m.wire(app);
  }
  void TearDown() override { Vault::global().set_emitter({}); }

  Reply call(const std::string& name, nlohmann::json args) {
    auto inv = std::make_shared<FakeInvocation>(app, name, std::move(args));
    EXPECT_TRUE(app_lib::dispatch_command(inv)) << name;
    auto reply = inv->wait(std::chrono::seconds(20));
    return reply ? *reply : Reply{false, nullptr, "<no reply>", {}};
  }
  // What the page got, as text: the download's task emits from the
  // runtime's threads meanwhile, and the window changes on the main thread.
  std::vector<std::pair<std::string, std::string>> events_of(const std::string& id) {
    std::vector<std::pair<std::string, std::string>> out;
    app.run_on_main([&] {
      for (const auto& [name, text] : page.texts)
        if (nlohmann::json::parse(text).value("id", "") == id) out.emplace_back(name, text);
    });
    return out;
  }

  std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
  FakeApp app;
  FakeWindow& page = app.add_window("main");
};

TEST_F(VaultCommands, TheShellsCallsReachTheProcesssVault) {
  auto hold = call("vault_hold", {{"seconds", 30u}});
  ASSERT_TRUE(hold.ok) << hold.error;
  EXPECT_GT(Vault::global().hold_deadline.load(), Vault::global().now_ms() + 29'000);
  ASSERT_TRUE(call("vault_hold", {{"seconds", 0u}}).ok);
  EXPECT_EQ(Vault::global().hold_deadline.load(), 0u);

  auto empty = call("vault_list", nlohmann::json::object());
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, nlohmann::json::array());
  const Key32 key = load_device_key(Vault::global(), app.app_dirs.data);
  write_container(app.app_dirs.data / "vault" / "film.pelu", key, "the film");
  auto listed = call("vault_list", nlohmann::json::object());
  EXPECT_EQ(listed.value, (nlohmann::json::array({{{"id", "film"}, {"bytes", 8}, {"total", 8}, {"complete", true},
                                                   {"active", false}}})));
  // The page reads the answer's text: each entry's keys come in their record's order.
  EXPECT_EQ(listed.text, R"([{"id":"film","bytes":8,"total":8,"complete":true,"active":false}])");

  auto played = call("vault_play", {{"id", "film"}, {"extension", "mkv"}});
  ASSERT_TRUE(played.ok) << played.error;
  EXPECT_EQ(curl("", played.value["url"].get<std::string>()).body, "the film");
  EXPECT_EQ(call("vault_play", {{"id", "a b"}, {"extension", "mkv"}}).error, "invalid download id");

  // A user agent that would break its header line ends the download before
  // any request is made.
  ASSERT_TRUE(
      call("vault_start", {{"spec", {{"id", "new"}, {"url", "http://127.0.0.1:9/a.mkv"}, {"userAgent", "UA\r\nX: 1"}}}})
          .ok);
  ASSERT_TRUE(eventually([&] { return events_of("new").size() == 2; }));
  using Event = std::pair<std::string, std::string>;
  const auto ev = events_of("new");
  EXPECT_EQ(ev[0], (Event{"nk:vault-state", R"({"id":"new","state":"downloading"})"}));
  EXPECT_EQ(ev[1], (Event{"nk:vault-error", R"({"id":"new","message":"the user agent holds characters a header )"
                                            R"(cannot carry","reason":"other"})"}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(Vault::global().jobs_mu);
    return Vault::global().jobs.empty();
  }));
  EXPECT_FALSE(fs::exists(app.app_dirs.data / "vault" / "downloading"));

  ASSERT_TRUE(call("vault_remove", {{"id", "film"}}).ok);
  EXPECT_FALSE(fs::exists(app.app_dirs.data / "vault" / "film.pelu"));
  EXPECT_TRUE(call("vault_cancel", {{"id", "whatever"}}).ok);
}

}  // namespace
