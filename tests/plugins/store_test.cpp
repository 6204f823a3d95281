// The key-value store: the file it writes, what survives a restart, and the
// names and files it refuses.
#include "plugins/plugin_call.hpp"

#include "framework/plugins/plugins.hpp"

#include <sys/stat.h>

namespace nk::test {
namespace {

using fw::Json;

// Drives the store plugin by its commands against a fake application and checks both the replies
// and the files left in the data folder. A test first loads a file name to get a resource id, then
// passes that id as rid in the commands that follow. A set changes the loaded store at once, while
// the file is written by save or by the exit event. GoogleTest builds a new fixture for each test,
// so the app and plugin objects are not shared between tests.
class StoreTest : public ::testing::Test {
protected:
  // Returns the resource id of the loaded store, or 0 after noting a failure. It uses EXPECT
  // because a fatal ASSERT cannot stand in a function that returns a value, so the test goes on
  // after a refused load.
  std::uint64_t load(fw::Plugin& p, const std::string& name, Json options = Json::object()) {
    auto r = call(p, app, "load", {{"path", name}, {"options", options}});
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok ? r.value.get<std::uint64_t>() : 0;
  }
  Reply op(fw::Plugin& p, const std::string& cmd, Json args) { return call(p, app, cmd, std::move(args)); }
  fs::path file(const std::string& name) { return app.dirs().data / name; }

  FakeApp app;
  fw::Plugin store = fw::plugins::store();
};

TEST_F(StoreTest, SavedFileIsTwoSpaceJsonAndSurvivesARestart) {
  auto rid = load(store, ".xtream.creds.json");
  ASSERT_TRUE(op(store, "set", {{"rid", rid}, {"key", "nk_playlists"}, {"value", {{"entries", Json::array({1, 2})}}}}).ok);
  ASSERT_TRUE(op(store, "set", {{"rid", rid}, {"key", "nk_prefs"}, {"value", "x"}}).ok);
  ASSERT_TRUE(op(store, "save", {{"rid", rid}}).ok);

  // The comparison is byte for byte: two spaces for each level, and no newline after the last
  // brace.
  EXPECT_EQ(slurp(file(".xtream.creds.json")),
            "{\n"
            "  \"nk_playlists\": {\n"
            "    \"entries\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  },\n"
            "  \"nk_prefs\": \"x\"\n"
            "}");
  // The word struct is needed here, because the function stat hides the type of the same name.
  struct stat st{};
  ASSERT_EQ(stat(file(".xtream.creds.json").c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps the permission bits alone: read and write
  // for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new process: a fresh plugin reads the file back.
  fw::Plugin again = fw::plugins::store();
  auto rid2 = load(again, ".xtream.creds.json");
  auto got = op(again, "get", {{"rid", rid2}, {"key", "nk_prefs"}});
  ASSERT_TRUE(got.ok) << got.error;
  // get answers with a pair: the value, then whether the key was there.
  EXPECT_EQ(got.value, Json::array({"x", true}));
  EXPECT_EQ(op(again, "keys", {{"rid", rid2}}).value, Json::array({"nk_playlists", "nk_prefs"}));
  EXPECT_EQ(op(again, "length", {{"rid", rid2}}).value, 2);
}

TEST_F(StoreTest, MissingKeyAndStoredNullAreDistinct) {
  auto rid = load(store, "s.json");
  ASSERT_TRUE(op(store, "set", {{"rid", rid}, {"key", "n"}, {"value", nullptr}}).ok);
  EXPECT_EQ(op(store, "get", {{"rid", rid}, {"key", "n"}}).value, Json::array({nullptr, true}));
  // Both replies carry null as the value, so only the second element tells a stored null from a
  // missing key.
  EXPECT_EQ(op(store, "get", {{"rid", rid}, {"key", "absent"}}).value, Json::array({nullptr, false}));
  EXPECT_EQ(op(store, "has", {{"rid", rid}, {"key", "n"}}).value, true);
  EXPECT_EQ(op(store, "delete", {{"rid", rid}, {"key", "n"}}).value, true);
  // delete reports whether it removed something, so the same call gives true once and then false.
  EXPECT_EQ(op(store, "delete", {{"rid", rid}, {"key", "n"}}).value, false);
}

TEST_F(StoreTest, ListingsClearResetAndDefaults) {
  // No file of this name has been written, so the store starts from the defaults alone.
  auto rid = load(store, "d.json", {{"defaults", {{"a", 1}}}});
  EXPECT_EQ(op(store, "get", {{"rid", rid}, {"key", "a"}}).value, Json::array({1, true}));
  ASSERT_TRUE(op(store, "set", {{"rid", rid}, {"key", "b"}, {"value", 2}}).ok);
  EXPECT_EQ(op(store, "entries", {{"rid", rid}}).value, Json::parse(R"([["a",1],["b",2]])"));
  EXPECT_EQ(op(store, "values", {{"rid", rid}}).value, Json::array({1, 2}));
  ASSERT_TRUE(op(store, "clear", {{"rid", rid}}).ok);
  EXPECT_EQ(op(store, "length", {{"rid", rid}}).value, 0);
  // clear removes the defaults too, hence the length 0 above. reset goes back to them: "a"
  // returns, while "b", which was set later, does not.
  ASSERT_TRUE(op(store, "reset", {{"rid", rid}}).ok);
  EXPECT_EQ(op(store, "keys", {{"rid", rid}}).value, Json::array({"a"}));
}

TEST_F(StoreTest, PagesShareOneStorePerFile) {
  auto a = load(store, "shared.json");
  auto b = load(store, "shared.json");
  // Each load hands out its own id, yet a value set through one is seen through the other without
  // a save between them.
  EXPECT_NE(a, b);
  ASSERT_TRUE(op(store, "set", {{"rid", a}, {"key", "k"}, {"value", 1}}).ok);
  EXPECT_EQ(op(store, "get", {{"rid", b}, {"key", "k"}}).value, Json::array({1, true}));
  auto found = op(store, "get_store", {{"path", "shared.json"}});
  ASSERT_TRUE(found.ok);
  EXPECT_TRUE(found.value.is_number_unsigned());
  EXPECT_TRUE(op(store, "get_store", {{"path", "never-loaded.json"}}).value.is_null());
}

TEST_F(StoreTest, ReloadReadsTheFileAgain) {
  auto rid = load(store, "r.json");
  // The text is put on disk after the load, so "from" can only turn up if reload reads the file
  // again.
  spit(file("r.json"), R"({"from":"disk"})");
  ASSERT_TRUE(op(store, "reload", {{"rid", rid}}).ok);
  EXPECT_EQ(op(store, "get", {{"rid", rid}, {"key", "from"}}).value, Json::array({"disk", true}));
}

TEST_F(StoreTest, UnsavedChangesAreWrittenAtExit) {
  auto rid = load(store, "exit.json");
  ASSERT_TRUE(op(store, "set", {{"rid", rid}, {"key", "k"}, {"value", true}}).ok);
  // Shows that set alone writes nothing, so the file read below must come from the exit event.
  EXPECT_FALSE(fs::exists(file("exit.json")));
  fw::RunEvent ev{fw::RunEventKind::Exit, 0};
  store.on_run_event(app, ev);
  EXPECT_EQ(Json::parse(slurp(file("exit.json"))), Json({{"k", true}}));
}

TEST_F(StoreTest, RefusesNamesOutsideTheDataFolder) {
  // "a..b" is refused though it holds no separator, and so is a backslash, though Linux allows it
  // in a file name.
  for (const char* name : {"../escape.json", "sub/x.json", "/etc/passwd", "..", ".", "a..b", "back\\slash", ""}) {
    auto r = call(store, app, "load", {{"path", name}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error, std::string("store path must be a plain file name inside the application data folder: ") + name);
  }
  // This is where the first name would lead, one level above the data folder.
  EXPECT_FALSE(fs::exists(app.dirs().data.parent_path() / "escape.json"));
}

TEST_F(StoreTest, RefusesFilesThatAreNotAJsonObjectAndLeavesThemAlone) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"broken.json", "{\"a\": ", "store file broken.json is not valid JSON"},
      {"list.json", "[1,2]", "store file list.json does not hold a JSON object"},
  };
  for (const auto& c : cases) {
    spit(file(c.name), c.text);
    auto r = call(store, app, "load", {{"path", c.name}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    // A refused load must not put an empty store in place of the text it could not use.
    EXPECT_EQ(slurp(file(c.name)), c.text);
  }
}

// A link planted in a store's place, to a readable file or to nowhere, is
// refused as the writes refuse it; its target is never read.
TEST_F(StoreTest, AStoreFileThatIsALinkIsNotFollowed) {
  // create_symlink does not make missing parent folders, so the data folder has to exist first.
  fs::create_directories(app.dirs().data);
  const fs::path elsewhere = app.dirs().data.parent_path() / "elsewhere.json";
  spit(elsewhere, R"({"nk_playlists": "planted"})");
  // The first link leads to a valid JSON object, so only the link itself can be the reason for the
  // refusal. The second leads to nothing, which a check that follows links would take for a store
  // not yet saved.
  const std::pair<const char*, fs::path> links[] = {{"linked.json", elsewhere},
                                                     {"dangling.json", app.dirs().data / "nothing.json"}};
  for (const auto& [name, target] : links) {
    fs::create_symlink(target, file(name));
    auto r = call(store, app, "load", {{"path", name}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error, std::string("cannot read store file ") + name) << name;
  }
  EXPECT_EQ(slurp(elsewhere), R"({"nk_playlists": "planted"})");
}

TEST_F(StoreTest, UnknownIdsAndMissingKeysAreRefused) {
  // Nothing has been loaded in this test yet, so no id is valid.
  EXPECT_EQ(call(store, app, "get", {{"rid", 999}, {"key", "k"}}).error, "store not loaded (unknown resource id)");
  auto rid = load(store, "k.json");
  // The last word of the message is the name of the absent argument, which here is "key" itself.
  EXPECT_EQ(call(store, app, "get", {{"rid", rid}}).error, "missing required key key");
}

}  // namespace
}  // namespace nk::test
