// The device key's life on a scripted credential store: first use, the move
// from the file into the store and every way it can stop halfway, the
// marker, damage, and the cases where making a new key would lose what the
// old one sealed.
#include "vault/support.hpp"

#include <sys/stat.h>

using namespace app_lib::vault;
using namespace nk::test;

namespace {

class DeviceKey : public VaultTest {
protected:
  fs::path file() const { return dir() / "device.key"; }
  fs::path marker() const { return dir() / "device.key.in-store"; }
  // A later run of the program: nothing cached.
  void restart() { vault = std::make_unique<Vault>(rt, store); }
  std::string load_failure() { return failure_of_call([&] { device_key(); }); }
  unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  void put_in_store(const Key32& k) {
    store->entries[{std::string(kKeyService), dir().string()}] =
        std::string(reinterpret_cast<const char*>(k.data()), k.size());
  }
};

TEST_F(DeviceKey, FirstUseMovesANewKeyIntoTheStore) {
  // Straight into the store: no key file exists at any moment.
  std::vector<bool> file_when_stored;
  store->on_store = [&] { file_when_stored.push_back(fs::exists(file())); };
  const Key32 key = device_key();
  EXPECT_EQ(file_when_stored, std::vector<bool>{false});
  store->on_store = nullptr;
  EXPECT_EQ(store->secret(dir()), std::string(reinterpret_cast<const char*>(key.data()), 32));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_NE(key, Key32{});

  // Cached for the life of the process, whatever happens to the store.
  store->entries.clear();
  EXPECT_EQ(device_key(), key);
  restart();
  EXPECT_EQ(load_failure(), "the download key is gone from the password store");
  EXPECT_FALSE(fs::exists(file())) << "no new key is made";
}

// What a crash left of whole-file writes goes at the first key load; other
// files stay.
TEST_F(DeviceKey, TheFirstLoadSweepsTheTemporariesOfInterruptedWrites) {
  fs::create_directories(dir());
  const char* dead[] = {".device.key.0123456789abcdef.tmp", ".film.src.fedcba9876543210.tmp"};
  const char* kept[] = {".notes.tmp", ".device.key.0123456789abcdeg.tmp", "film.pelu"};
  for (const char* n : dead) spit(dir() / n, "x");
  for (const char* n : kept) spit(dir() / n, "x");
  (void)device_key();
  for (const char* n : dead) EXPECT_FALSE(fs::exists(dir() / n)) << n;
  for (const char* n : kept) EXPECT_TRUE(fs::exists(dir() / n)) << n;
}

TEST_F(DeviceKey, WithoutAStoreTheKeyStaysInAPrivateFileUntilOneRuns) {
  store->unreachable = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  const Key32 key = device_key();
  EXPECT_EQ(fs::file_size(file()), 32u);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_FALSE(fs::exists(marker()));
  restart();
  EXPECT_EQ(device_key(), key) << "read back from the file";

  store->unreachable.reset();
  restart();
  EXPECT_EQ(device_key(), key);
  EXPECT_TRUE(store->secret(dir()));
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DeviceKey, AStoreOutOfReachWhileTheMarkerSaysTheKeyIsThereMakesNoNewKey) {
  const Key32 key = device_key();
  store->unreachable = "The name org.freedesktop.secrets was not provided by any .service files";
  restart();
  EXPECT_EQ(load_failure(),
            "the password store is unavailable: The name org.freedesktop.secrets was not provided by any .service files");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::exists(marker()));
  store->unreachable.reset();
  EXPECT_EQ(device_key(), key) << "a failed load caches nothing; the key was never lost";
}

TEST_F(DeviceKey, MarkerPresentStoreAnswersBadly) {
  const Key32 key = device_key();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* expected;
  } cases[] = {
      {"stored secret of 31 bytes", [&] { store->entries.begin()->second.resize(31); },
       "the password store is unavailable: the stored key is damaged"},
      {"lookup failure", [&] { store->fail_lookup = "Cannot create an item in a locked collection"; },
       "the password store is unavailable: Cannot create an item in a locked collection"},
  };
  for (const auto& c : cases) {
    put_in_store(key);
    store->fail_lookup.reset();
    c.arrange();
    restart();
    EXPECT_EQ(load_failure(), c.expected) << c.what;
    EXPECT_FALSE(fs::exists(file())) << c.what;
  }
  store->fail_lookup.reset();
  put_in_store(key);
  spit(file(), "left over from an earlier run....");
  restart();
  EXPECT_EQ(device_key(), key);
  EXPECT_FALSE(fs::exists(file())) << "a left-over key file goes once the store answers";
}

TEST_F(DeviceKey, AMoveThatStopsHalfwayLeavesTheKeyInItsFile) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"the store refuses", [&] { store->refuse_store = "Cannot prompt without a display"; }},
      {"the read-back differs", [&] { store->garble_next_store = true; }},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    store->entries.clear();
    store->refuse_store.reset();
    store->garble_next_store = false;
    c.arrange();
    restart();
    const Key32 key = device_key();
    EXPECT_EQ(fs::file_size(file()), 32u) << c.what;
    EXPECT_FALSE(fs::exists(marker())) << c.what;
    // The next run offers it again.
    store->refuse_store.reset();
    store->garble_next_store = false;
    restart();
    EXPECT_EQ(device_key(), key) << c.what;
    EXPECT_TRUE(fs::exists(marker())) << c.what;
    EXPECT_FALSE(fs::exists(file())) << c.what;
  }
}

TEST_F(DeviceKey, ADamagedKeyFileIsKeptAndReportedNotReplacedUnseen) {
  store->unreachable = "no bus";
  fs::create_directories(dir());
  const auto container = dir() / "old.pelu";
  const Key32 old_key = key_of(42);
  write_container(container, old_key, "sealed under the old key");

  spit(file(), std::string(reinterpret_cast<const char*>(old_key.data()), 32) + "\n");  // edited by hand
  EXPECT_EQ(load_failure(),
            "the device key was damaged and has been kept as device.key.damaged; downloads made with it can no longer "
            "be opened");
  EXPECT_EQ(fs::file_size(dir() / "device.key.damaged"), 33u);
  EXPECT_FALSE(fs::exists(file()));

  // A second damaged file does not replace the first.
  spit(file(), "");
  EXPECT_NE(load_failure().find("kept as device.key.damaged-2"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir() / "device.key.damaged"), 33u);

  // The next load starts afresh; what the old key sealed stays sealed.
  const Key32 fresh = device_key();
  EXPECT_NE(fresh, old_key);
  VaultFile f = VaultFile::open_read(container);
  EXPECT_EQ(failure_of_call([&] { open_vault_container(f, fresh); }), "cannot unlock this download");
}

TEST_F(DeviceKey, AKeyInTheStoreWithoutMarkerOrFileIsAdoptedNotOverwritten) {
  const Key32 earlier = key_of(7);
  put_in_store(earlier);
  EXPECT_EQ(device_key(), earlier);
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(file()));

  // A store that cannot say whether it holds one: nothing is made.
  fs::remove(marker());
  store->fail_lookup = "Remote error";
  restart();
  EXPECT_EQ(load_failure(), "the password store is unavailable: Remote error");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(store->stores, 0);
}

}  // namespace
