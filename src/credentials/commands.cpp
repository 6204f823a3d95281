/*
 * Serves the credential commands: each handler takes its arguments, checks the key if it has one,
 * and hands a job to the blocking pool, so a slow store does not hold up the calling coroutine.
 * One helper awaits the job, logs a CommandError and passes it on. The wiring step names the
 * records file and has to run before the first store call.
 */
#include "credentials/credentials.hpp"

#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace app_lib::credentials {

namespace {

constexpr std::string_view kTarget = "app_lib::credentials";

// Runs one store call on the blocking pool. The key is checked first, on the
// worker, so a malformed key never reaches the pool; failures are logged by
// their text, which names neither the key's secret nor anything from it.
template <class F>
boost::asio::awaitable<Json> on_pool(std::string_view action, F job) {
  try {
    // Awaited inside the try block, so an error thrown by the job surfaces here and can be logged;
    // exceptions other than CommandError pass through unlogged.
    co_return co_await nk::rt::Runtime::global().blocking(std::move(job));
  } catch (const CommandError& e) {
    nk::rt::log_warn(kTarget, "[credentials] " + std::string(action) + " failed: " + e.what());
    throw;
  }
}

boost::asio::awaitable<Json> write_command(Args& a) {
  auto key = a.get<std::string>("key");
  auto secret = a.get<std::string>("secret");
  // Runs outside on_pool, so a refused key reaches the caller without a log line.
  check_key(key);
  // The job owns both strings, since it runs on another thread; they are moved only after the key
  // check has used them.
  auto job = [key = std::move(key), secret = std::move(secret)]() -> Json {
    store_secret(key, secret);
    return nullptr;
  };
  co_return co_await on_pool("write", std::move(job));
}

boost::asio::awaitable<Json> read_command(Args& a) {
  auto key = a.get<std::string>("key");
  check_key(key);
  auto job = [key = std::move(key)]() -> Json {
    auto found = read_secret(key);
    // A key with no record gives null, not an error.
    return found ? Json(*found) : Json(nullptr);
  };
  co_return co_await on_pool("read", std::move(job));
}

boost::asio::awaitable<Json> delete_command(Args& a) {
  auto key = a.get<std::string>("key");
  check_key(key);
  // The answer is a boolean telling whether a record was there, so deleting a missing key is not a
  // failure by itself.
  auto job = [key = std::move(key)]() -> Json { return delete_secret(key); };
  co_return co_await on_pool("delete", std::move(job));
}

boost::asio::awaitable<Json> clear_command(Args&) {
  auto job = []() -> Json {
    clear_secrets();
    return nullptr;
  };
  co_return co_await on_pool("clear", std::move(job));
}

Json keeping_answer(Keeping k) { return Json{{"keeping", std::string(keeping_name(k))}}; }

boost::asio::awaitable<Json> status_command(Args&) {
  // Even this query goes to the pool, because the first call has to ask whether a Secret Service
  // answers.
  auto job = []() -> Json { return keeping_answer(process_store().keeping()); };
  co_return co_await on_pool("status", std::move(job));
}

boost::asio::awaitable<Json> keep_in_file_command(Args& a) {
  const bool keep = a.get<bool>("keep");
  // Answers with the keeping in force after the call, which can differ from the request: with a
  // Secret Service in charge, true still reports the keyring.
  auto job = [keep]() -> Json { return keeping_answer(process_store().keep_in_file(keep)); };
  co_return co_await on_pool("keep in file", std::move(job));
}

}  // namespace

Module module() {
  using namespace param;
  Module m;
  m.name = "credentials";
  m.what = "the credential store";
  m.commands = {
      async_command("credential_clear", grant::kDesktop, {}, clear_command),
      async_command("credential_keep_in_file", grant::kDesktop, {arg<bool>("keep")}, keep_in_file_command),
      async_command("credential_status", grant::kDesktop, {}, status_command),
      async_command("credential_delete", grant::kDesktop, {arg<std::string>("key")}, delete_command),
      async_command("credential_read", grant::kDesktop, {arg<std::string>("key")}, read_command),
      async_command("credential_write", grant::kDesktop, {arg<std::string>("key"), arg<std::string>("secret")},
                    write_command),
  };
  m.wire = [](nk::fw::App& app) { set_records_file(records_file(app.dirs().data)); };
  return m;
}

}  // namespace app_lib::credentials
