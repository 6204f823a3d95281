// The credential store against a real Secret Service (gnome-keyring on a
// private bus, see tests/fixtures/with-keyring.sh): secrets with any bytes round trip, and
// the device key ends up there, findable with secret-tool, with no key file
// left behind. Without that bus (a plain run of this binary) it is skipped.
#include "vault/support.hpp"

#include <cstdlib>

using namespace app_lib::vault;
using namespace nk::test;

namespace {

// Each test gets a fresh fixture and store handle, but the keyring behind them outlives both, so
// an entry one test leaves is still there for the next. The first test does leave "account two"
// behind. That is why the tests use different service names.
class SecretService : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip or a failed assertion here in SetUp also keeps the test body from running, so no test
    // writes to a keyring that did not answer.
    if (!std::getenv("NK_KEYRING_HOME"))
      GTEST_SKIP() << "runs inside tests/fixtures/with-keyring.sh (ctest vault_secret_service)";
    ASSERT_EQ(store->unavailable(), std::nullopt);
  }
  std::shared_ptr<nk::platform::CredentialStore> store = nk::platform::secret_service_store();
};

TEST_F(SecretService, StoresLooksUpAndRemovesBinarySecrets) {
  // The length is given because the first byte is NUL: built from the bare literal, the string
  // would be empty. The eight bytes are NUL, 0xff, a space, three letters, a line feed and 0x01.
  const std::string secret("\0\xff key\n\x01", 8);
  EXPECT_EQ(store->store("com.pelutv.test", "account one", secret, "test secret"), std::nullopt);
  EXPECT_EQ(store->store("com.pelutv.test", "account two", "other", "test secret"), std::nullopt);
  auto found = store->lookup("com.pelutv.test", "account one");
  ASSERT_EQ(found.status, nk::platform::SecretLookup::Status::found) << found.failure.message;
  EXPECT_EQ(found.secret, secret);
  // Storing under the same service and account must replace the value. The single remove further
  // down then has to leave nothing to find, so an older copy kept beside the new one would show.
  EXPECT_EQ(store->store("com.pelutv.test", "account one", "replaced", "test secret"), std::nullopt);
  EXPECT_EQ(store->lookup("com.pelutv.test", "account one").secret, "replaced");
  auto removed = store->remove("com.pelutv.test", "account one");
  EXPECT_EQ(removed.failure, std::nullopt);
  EXPECT_TRUE(removed.removed);
  EXPECT_EQ(store->lookup("com.pelutv.test", "account one").status, nk::platform::SecretLookup::Status::not_found);
  removed = store->remove("com.pelutv.test", "account one");
  EXPECT_EQ(removed.failure, std::nullopt) << "removing what is gone is fine";
  EXPECT_FALSE(removed.removed);
  EXPECT_EQ(store->lookup("com.pelutv.test", "account two").secret, "other");
}

TEST_F(SecretService, RemovingAllOfAServiceLeavesOtherServicesAlone) {
  for (const char* account : {"a", "b", "c"})
    ASSERT_EQ(store->store("com.pelutv.test.all", account, account, "test secret"), std::nullopt);
  // This service shares the account "a" and the start of its name with the other, so a removal
  // matching by account or by prefix would take it too.
  ASSERT_EQ(store->store("com.pelutv.test.kept", "a", "kept", "test secret"), std::nullopt);
  auto removed = store->remove_all("com.pelutv.test.all");
  EXPECT_EQ(removed.failure, std::nullopt);
  EXPECT_TRUE(removed.removed);
  for (const char* account : {"a", "b", "c"})
    EXPECT_EQ(store->lookup("com.pelutv.test.all", account).status, nk::platform::SecretLookup::Status::not_found);
  EXPECT_EQ(store->lookup("com.pelutv.test.kept", "a").secret, "kept");
  EXPECT_FALSE(store->remove_all("com.pelutv.test.all").removed);
}

TEST_F(SecretService, TheDeviceKeyLivesInTheStore) {
  TempDir tmp;
  nk::rt::Runtime rt{1, 1};
  const fs::path dir = tmp.path() / "data" / "vault";
  Key32 key;
  {
    // The first vault ends with this block, so the later one cannot get the key from its memory
    // and has to read it back from the keyring.
    Vault v(rt, store);
    key = load_device_key(v, tmp.path() / "data");
  }
  EXPECT_FALSE(fs::exists(dir / "device.key"));
  EXPECT_TRUE(fs::exists(dir / "device.key.in-store"));

  const auto out = tmp.path() / "secret";
  // The entry is found by its two attributes, the account being the vault folder's path. The
  // output goes to a file so that it can be compared byte for byte with the raw key.
  const std::string cmd = "secret-tool lookup service com.pelutv.app.vault account '" + dir.string() + "' > '" +
                          out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(out), std::string(reinterpret_cast<const char*>(key.data()), key.size()));

  // A later run finds it there.
  Vault later(rt, nk::platform::secret_service_store());
  EXPECT_EQ(load_device_key(later, tmp.path() / "data"), key);
  EXPECT_FALSE(fs::exists(dir / "device.key"));
}

}  // namespace
