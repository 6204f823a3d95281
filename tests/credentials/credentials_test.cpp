// The credential store against a real Secret Service (the keyring tests run
// under tests/fixtures/with-keyring.sh), and its refusal where none answers.
#include "credentials/credentials.hpp"
#include "lib/acl.hpp"
#include "lib/commands.hpp"
#include "support/fake_app.hpp"
#include "support/fake_invocation.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace cred = app_lib::credentials;
using nk::fw::Json;

namespace {

// Returns the text of the CommandError that fn throws, or "" when it returns normally. An
// exception of another type passes through and fails the test.
std::string error_of(auto&& fn) {
  try {
    fn();
  } catch (const app_lib::CommandError& e) {
    return e.what();
  }
  return "";
}

// A record of another program in the same keyring, under the same attribute
// names: a wipe of ours must leave it alone.
const SecretSchema kForeign = {"org.example.Other",
                               SECRET_SCHEMA_NONE,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A store that answers every call with one failure.
class FailingStore final : public nk::platform::CredentialStore {
public:
  // The failure is a text plus a flag that says whether the service is missing altogether. The
  // flag decides which wording the callers produce and whether a PageStore falls back to records
  // of its own.
  explicit FailingStore(nk::platform::StoreFailure f) : failure_(std::move(f)) {}
  nk::platform::StoreResult unavailable() override { return failure_; }
  nk::platform::StoreResult store(std::string_view, std::string_view, std::string_view, std::string_view) override {
    return failure_;
  }
  // A lookup has three outcomes, so a failure needs its own status; otherwise it would look like a
  // record that is not there.
  nk::platform::SecretLookup lookup(std::string_view, std::string_view) override {
    return {nk::platform::SecretLookup::Status::failed, {}, failure_};
  }
  nk::platform::SecretRemoval remove(std::string_view, std::string_view) override { return {false, failure_}; }
  nk::platform::SecretRemoval remove_all(std::string_view) override { return {false, failure_}; }

private:
  nk::platform::StoreFailure failure_;
};

// A Secret Service that answers, held in a map.
class MapStore final : public nk::platform::CredentialStore {
public:
  // No value means no failure, so a PageStore built on this store takes the keyring as present.
  nk::platform::StoreResult unavailable() override { return std::nullopt; }
  nk::platform::StoreResult store(std::string_view, std::string_view account, std::string_view secret,
                                  std::string_view) override {
    records[std::string(account)] = std::string(secret);
    return std::nullopt;
  }
  nk::platform::SecretLookup lookup(std::string_view, std::string_view account) override {
    auto it = records.find(std::string(account));
    // A default-made lookup stands for "no such record", which is not an error.
    if (it == records.end()) return {};
    return {nk::platform::SecretLookup::Status::found, it->second, {}};
  }
  nk::platform::SecretRemoval remove(std::string_view, std::string_view account) override {
    // erase returns the number of entries removed, so the flag says whether there was a record to
    // delete.
    return {records.erase(std::string(account)) > 0, std::nullopt};
  }
  nk::platform::SecretRemoval remove_all(std::string_view) override {
    const bool had = !records.empty();
    records.clear();
    return {had, std::nullopt};
  }
  // Public, so a test can look at what was handed over. Keyed by account alone: the service name
  // is ignored, as one service is used per store.
  std::map<std::string, std::string> records;
};

class Keyring : public ::testing::Test {
protected:
  void SetUp() override {
    // The skip returns from SetUp before the wipe below. Without the variable no keyring is
    // touched, so somebody's own sign-in records are not cleared by a test run.
    if (!std::getenv("NK_KEYRING_HOME")) GTEST_SKIP() << "needs tests/fixtures/with-keyring.sh";
    cred::clear_secrets();
  }
};

}  // namespace

TEST(CredentialKeys, OnlyPlainAsciiKeysOfBoundedLengthAreAccepted) {
  // Each key is paired with the expected error, "" meaning accepted. The length limit is tried on
  // both sides, 128 and 129. The accented letter is two bytes outside ASCII, and the key with a
  // NUL is built with its length of 8, since a plain literal would end at "nul" and be accepted.
  const std::pair<std::string, const char*> cases[] = {
      {"nk_panel_session", ""},
      {"nk_playlist:0f8e2b4c-1d3a-4b5c-9e7f-a1b2c3d4e5f6", ""},
      {"a.b-c_D:9", ""},
      {std::string(128, 'k'), ""},
      {"", "OTHER:credential key is empty"},
      {std::string(129, 'k'), "OTHER:credential key longer than 128 characters"},
      {"with space", "OTHER:credential key may hold only letters, digits and _ - . :"},
      {"slash/inside", "OTHER:credential key may hold only letters, digits and _ - . :"},
      {"caf\xc3\xa9", "OTHER:credential key may hold only letters, digits and _ - . :"},
      {std::string("nul\0byte", 8), "OTHER:credential key may hold only letters, digits and _ - . :"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(error_of([&] { cred::check_key(key); }), want) << key;
}

TEST_F(Keyring, ARecordIsStoredReadReplacedAndDeletedByItsKey) {
  // SetUp has cleared the store, so the key is absent; that reads as nullopt and not as an error.
  EXPECT_EQ(cred::read_secret("nk_panel_session"), std::nullopt);
  cred::store_secret("nk_panel_session", R"({"accessToken":"a.b.c","refreshToken":"r1"})");
  // Text outside ASCII has to come back byte for byte: only keys are limited to plain characters,
  // not secrets.
  cred::store_secret("nk_panel_playback", "token \xe2\x9c\x93 \xd8\xb3\xd8\xb1");
  EXPECT_EQ(cred::read_secret("nk_panel_session"), R"({"accessToken":"a.b.c","refreshToken":"r1"})");
  EXPECT_EQ(cred::read_secret("nk_panel_playback"), "token \xe2\x9c\x93 \xd8\xb3\xd8\xb1");

  // A second write replaces the record instead of adding one beside it.
  cred::store_secret("nk_panel_session", "second");
  EXPECT_EQ(cred::read_secret("nk_panel_session"), "second");
  EXPECT_TRUE(cred::delete_secret("nk_panel_session"));
  EXPECT_EQ(cred::read_secret("nk_panel_session"), std::nullopt);
  // The second delete finds nothing and says so with false instead of throwing.
  EXPECT_FALSE(cred::delete_secret("nk_panel_session"));
  EXPECT_EQ(cred::read_secret("nk_panel_playback"), "token \xe2\x9c\x93 \xd8\xb3\xd8\xb1");

  // An empty secret is a record, not an absent one.
  cred::store_secret("empty", "");
  EXPECT_EQ(cred::read_secret("empty"), "");
}

TEST_F(Keyring, TheSizeLimitIsExactAndARefusedWriteKeepsTheOldRecord) {
  // Exactly kMaxSecretBytes (65536) is accepted and one byte more is refused. The two writes use
  // different letters, so the 'x' read at the end proves that the first record survived the
  // refused write.
  cred::store_secret("big", std::string(cred::kMaxSecretBytes, 'x'));
  EXPECT_EQ(cred::read_secret("big")->size(), cred::kMaxSecretBytes);
  EXPECT_EQ(error_of([] { cred::store_secret("big", std::string(cred::kMaxSecretBytes + 1, 'y')); }),
            "TOO_LARGE:secret longer than 65536 bytes");
  EXPECT_EQ(cred::read_secret("big")->front(), 'x');
}

TEST_F(Keyring, ClearingWipesEveryRecordOfTheServiceAndNothingElse) {
  GError* error = nullptr;
  // libsecret takes the attributes as name and value pairs closed by a null pointer. This record
  // shares its account name with a key of ours but has another service.
  ASSERT_TRUE(secret_password_store_sync(&kForeign, SECRET_COLLECTION_DEFAULT, "other", "keep me", nullptr, &error,
                                         "service", "org.example.other", "account", "nk_panel_session", nullptr));
  // Same attribute names and values, another program's schema: still not ours.
  ASSERT_TRUE(secret_password_store_sync(&kForeign, SECRET_COLLECTION_DEFAULT, "same", "keep me too", nullptr, &error,
                                         "service", std::string(cred::kService).c_str(), "account", "x", nullptr));
  // Five records under different keys, so that a wipe which removed only the first match would be
  // noticed.
  for (int i = 0; i < 5; ++i) cred::store_secret("nk_playlist:" + std::to_string(i), "pw" + std::to_string(i));
  cred::clear_secrets();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cred::read_secret("nk_playlist:" + std::to_string(i)), std::nullopt);

  // The caller owns the string that a lookup returns and frees it with secret_password_free. A
  // null result would mean that the wipe had reached the foreign record.
  gchar* other = secret_password_lookup_sync(&kForeign, nullptr, &error, "service", "org.example.other", "account",
                                             "nk_panel_session", nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(other, "keep me");
  secret_password_free(other);
  gchar* same = secret_password_lookup_sync(&kForeign, nullptr, &error, "service",
                                            std::string(cred::kService).c_str(), "account", "x", nullptr);
  ASSERT_NE(same, nullptr);
  secret_password_free(same);
  // No attribute is given, so the schema's name alone selects the records. The cleanup is needed
  // because clear_secrets in the next test's SetUp leaves foreign records where they are.
  secret_password_clear_sync(&kForeign, nullptr, nullptr, nullptr);
}

// The pages' road: the commands through the dispatcher, and only from the
// program's own pages in the main window.
TEST_F(Keyring, TheCommandsAnswerThePagesOfTheMainWindowOnly) {
  nk::test::FakeApp app;
  // Sends one command through the dispatcher and waits up to 20 seconds for its reply. When none
  // comes, the expectation fails and an empty Reply is returned, so the checks that follow can
  // still run without reading an empty optional.
  auto call = [&](const std::string& name, Json args) {
    auto inv = std::make_shared<nk::test::FakeInvocation>(app, name, std::move(args));
    EXPECT_TRUE(app_lib::dispatch_command(inv)) << name;
    auto reply = inv->wait(std::chrono::seconds(20));
    EXPECT_TRUE(reply.has_value()) << name;
    return reply.value_or(nk::test::Reply{});
  };
  EXPECT_TRUE(call("credential_write", {{"key", "nk_panel_playback"}, {"secret", "t0k"}}).ok);
  auto read = call("credential_read", {{"key", "nk_panel_playback"}});
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.value, "t0k");
  // An absent record answers null with no error, so a page can tell it from a failed read.
  EXPECT_EQ(call("credential_read", {{"key", "absent"}}).value, nullptr);
  EXPECT_EQ(call("credential_delete", {{"key", "nk_panel_playback"}}).value, true);
  EXPECT_EQ(call("credential_delete", {{"key", "nk_panel_playback"}}).value, false);
  EXPECT_EQ(call("credential_read", {{"key", "bad key"}}).error,
            "OTHER:credential key may hold only letters, digits and _ - . :");
  // The missing argument is reported by name and without the "OTHER:" category that the credential
  // code puts before its own errors.
  EXPECT_EQ(call("credential_write", {{"key", "k"}}).error, "command credential_write missing required key secret");
  EXPECT_TRUE(call("credential_clear", Json::object()).ok);
  EXPECT_EQ(call("credential_status", Json::object()).value, Json({{"keeping", "keyring"}}));

  // Access depends on the window and on the origin of the page together. The last check in the
  // loop is the telling one: the main window itself is refused once it shows a remote page.
  const auto acl = app_lib::build_access_list();
  const nk::fw::Origin local{true, "app://localhost/login/index.html"};
  const nk::fw::Origin remote{false, "https://example.com/"};
  for (const char* c : {"credential_read", "credential_write", "credential_delete", "credential_clear",
                        "credential_status", "credential_keep_in_file"}) {
    EXPECT_TRUE(app_lib::check_command_access(acl, {c, "main", "main", local}).allowed) << c;
    EXPECT_FALSE(app_lib::check_command_access(acl, {c, "sniffer", "sniffer", remote}).allowed) << c;
    EXPECT_FALSE(app_lib::check_command_access(acl, {c, "main", "main", remote}).allowed) << c;
  }
  // There is no way to enumerate what is stored.
  for (const char* c : {"credential_list", "credential_keys", "credential_entries"})
    EXPECT_EQ(app_lib::command_table().find(c), nullptr) << c;
}

// A store that has no Secret Service behind it is named as such; one that
// answered with an error says which step failed, in the store's words.
TEST(CredentialFailures, EachCallSaysWhetherTheServiceIsMissingOrWhatFailed) {
  // The expected text of each call for one kind of failure. A missing service gives the same
  // sentence for all four calls, with the store's words in parentheses; any other failure names
  // the step and puts the store's words after a colon.
  struct Row {
    bool no_service;
    const char* store, *read, *remove, *clear;
  };
  const Row rows[] = {
      {true, "OTHER:credential store unavailable: no Secret Service is running (why)",
       "OTHER:credential store unavailable: no Secret Service is running (why)",
       "OTHER:credential store unavailable: no Secret Service is running (why)",
       "OTHER:credential store unavailable: no Secret Service is running (why)"},
      {false, "OTHER:credential store could not store the secret: why",
       "OTHER:credential store could not read the secret: why",
       "OTHER:credential store could not delete the secret: why",
       "OTHER:credential store could not delete the secrets: why"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.no_service);
    // "why" stands in for the platform's own words and has to appear in each message of the row.
    FailingStore store({"why", row.no_service});
    // These overloads take the store as an argument, so the test needs neither a keyring nor a
    // bus.
    EXPECT_EQ(error_of([&] { cred::store_secret(store, "k", "s"); }), row.store);
    EXPECT_EQ(error_of([&] { (void)cred::read_secret(store, "k"); }), row.read);
    EXPECT_EQ(error_of([&] { (void)cred::delete_secret(store, "k"); }), row.remove);
    EXPECT_EQ(error_of([&] { cred::clear_secrets(store); }), row.clear);
    // A bad key or an oversized secret is refused before the store is asked.
    EXPECT_EQ(error_of([&] { (void)cred::read_secret(store, "bad key"); }),
              "OTHER:credential key may hold only letters, digits and _ - . :");
    EXPECT_EQ(error_of([&] { cred::store_secret(store, "k", std::string(cred::kMaxSecretBytes + 1, 'x')); }),
              "TOO_LARGE:secret longer than 65536 bytes");
  }
}

// Run with no session bus at all, and with a bus on which no Secret Service
// can start; the platform store answers the one clear text instead of
// hanging, and the pages' store keeps the records of the run in memory.
TEST(NoSecretService, EveryCallNamesTheMissingServiceAndThePagesKeepTheirRecordsForTheRun) {
  // The variable marks a run whose environment has no Secret Service. In an ordinary run one might
  // answer, and the expectations below would not hold.
  const char* expect = std::getenv("NK_EXPECT_NO_SERVICE");
  if (!expect) GTEST_SKIP() << "run by the credentials_no_bus and credentials_no_service tests";
  const std::string prefix = "OTHER:credential store unavailable: no Secret Service is running (";
  // The platform store is asked directly first, without the fallback to memory that the pages'
  // store adds.
  auto service = nk::platform::secret_service_store();
  for (auto& text : {error_of([&] { cred::store_secret(*service, "nk_panel_session", "s"); }),
                     error_of([&] { (void)cred::read_secret(*service, "nk_panel_session"); }),
                     error_of([&] { (void)cred::delete_secret(*service, "nk_panel_session"); }),
                     error_of([&] { cred::clear_secrets(*service); })}) {
    // Only the start and the closing parenthesis are compared, because the reason between them
    // differs between having no bus and having a bus without the service.
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_EQ(text.back(), ')') << text;
  }
  EXPECT_EQ(cred::process_store().keeping(), cred::Keeping::memory);
  // The same calls without a store argument succeed here, although each of them has just failed on
  // the platform store.
  cred::store_secret("nk_panel_session", "s");
  EXPECT_EQ(cred::read_secret("nk_panel_session"), "s");
  EXPECT_TRUE(cred::delete_secret("nk_panel_session"));
  cred::clear_secrets();
}

// Without a Secret Service the records live for the run; the user's switch
// keeps them in a file of mode 0600 that the next run reads back, and a
// keyring that answers later takes them over and the file goes.
TEST(NoKeyringRecords, MemoryForTheRunThenTheFileOnlyWhenChosen) {
  // Each block below is one run of the program: the PageStore ends with its block, and only what
  // lies in this directory reaches the next one.
  nk::test::TempDir dir;
  const auto file = cred::records_file(dir.path());
  // The flag true means that there is no service at all, which is what makes a PageStore keep the
  // records itself.
  auto missing = std::make_shared<FailingStore>(nk::platform::StoreFailure{"no bus", true});
  {
    cred::PageStore run(missing, file);
    EXPECT_EQ(run.keeping(), cred::Keeping::memory);
    cred::store_secret(run, "nk_panel_session", "s1");
    EXPECT_EQ(cred::read_secret(run, "nk_panel_session"), "s1");
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  {
    cred::PageStore next_run(missing, file);
    // "s1" was held in memory only, so it went with the first run.
    EXPECT_EQ(cred::read_secret(next_run, "nk_panel_session"), std::nullopt);
    // Stored before the switch is turned on. The next run reads "s2" back, so turning it on has to
    // write out the records already held and not just later ones.
    cred::store_secret(next_run, "nk_panel_session", "s2");
    EXPECT_EQ(next_run.keep_in_file(true), cred::Keeping::file);
    cred::store_secret(next_run, "nk_panel_playback", "p2");
    struct stat st {};
    // lstat looks at the path itself and would not follow a link, so the mode is that of the file
    // the store made.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One file only: the temporary of the write does not stay beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
  {
    cred::PageStore after_restart(missing, file);
    EXPECT_EQ(after_restart.keeping(), cred::Keeping::file);
    EXPECT_EQ(cred::read_secret(after_restart, "nk_panel_session"), "s2");
    // Leaves a single record in the file, so the keyring in the next block must receive "s2" and
    // nothing else.
    EXPECT_TRUE(cred::delete_secret(after_restart, "nk_panel_playback"));
  }
  {
    auto keyring = std::make_shared<MapStore>();
    cred::PageStore run(keyring, file);
    EXPECT_EQ(run.keeping(), cred::Keeping::keyring);
    // The record from the file is now in the keyring. The file may go only once it has been taken
    // over, or a failure in between would lose the sign-in.
    EXPECT_EQ(keyring->records, (std::map<std::string, std::string>{{"nk_panel_session", "s2"}}));
    EXPECT_FALSE(std::filesystem::exists(file));
    // With a keyring in use the switch is refused with an error, so no second copy of the records
    // comes to lie on disk.
    EXPECT_EQ(error_of([&] { run.keep_in_file(true); }),
              "OTHER:a Secret Service keeps the sign-in; no file is needed");
  }
}

TEST(NoKeyringRecords, TheSwitchOffDeletesTheFileAndAPlantedLinkIsNotFollowed) {
  nk::test::TempDir dir;
  const auto file = cred::records_file(dir.path());
  auto missing = std::make_shared<FailingStore>(nk::platform::StoreFailure{"no bus", true});
  cred::PageStore run(missing, file);
  cred::store_secret(run, "k", "v");
  EXPECT_EQ(run.keep_in_file(true), cred::Keeping::file);
  // Switching off removes the file but not the records: "v" is still readable from memory for the
  // rest of this run.
  EXPECT_EQ(run.keep_in_file(false), cred::Keeping::memory);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(cred::read_secret(run, "k"), "v");

  // The link's target holds well-formed JSON with the same key, so following the link would yield
  // "planted" and no error.
  const auto target = dir.path() / "elsewhere.json";
  std::ofstream(target) << R"({"k":"planted"})";
  // Needs the path to be free, which the switch-off above has seen to; creating a link over an
  // existing file would throw.
  std::filesystem::create_symlink(target, file);
  cred::PageStore planted(missing, file);
  // If the read succeeded, error_of would return "" and the search would find nothing, so this
  // also fails when the link is followed.
  EXPECT_NE(error_of([&] { (void)cred::read_secret(planted, "k"); }).find("the sign-in file could not be read"),
            std::string::npos);
}

// A service that goes away during the run (its bus ended) hands over to the
// run's records instead of failing every later call.
TEST(NoKeyringRecords, AServiceFoundMissingLaterMakesTheRunLocal) {
  // Answers at first and fails with the "no service" flag on the first write. Lookups report an
  // absent record, so a value read back later cannot have come from this store.
  class GoesAway final : public nk::platform::CredentialStore {
  public:
    nk::platform::StoreResult unavailable() override { return std::nullopt; }
    nk::platform::StoreResult store(std::string_view, std::string_view, std::string_view, std::string_view) override {
      return nk::platform::StoreFailure{"gone", true};
    }
    nk::platform::SecretLookup lookup(std::string_view, std::string_view) override { return {}; }
    nk::platform::SecretRemoval remove(std::string_view, std::string_view) override { return {}; }
    nk::platform::SecretRemoval remove_all(std::string_view) override { return {}; }
  };
  // The empty path gives the store no file to read or write, so memory is the only place left for
  // the records.
  cred::PageStore run(std::make_shared<GoesAway>(), {});
  EXPECT_EQ(run.keeping(), cred::Keeping::keyring);
  // The write that discovers the loss must not throw or drop its record: it is the very value that
  // the last line reads back.
  cred::store_secret(run, "k", "v");
  EXPECT_EQ(run.keeping(), cred::Keeping::memory);
  EXPECT_EQ(cred::read_secret(run, "k"), "v");
}
