#include "lib/run.hpp"

#include "lib/acl.hpp"
#include "lib/app_config.hpp"
#include "lib/endpoints.hpp"
#include "framework/plugins/plugins.hpp"
#include "lib/commands.hpp"
#include "lib/modules.hpp"
#include "lib/setup.hpp"
#include "runtime/log.hpp"
#include "runtime/panic.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

namespace app_lib {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::shared_ptr<const nk::fw::AssetSource> assets;
  std::optional<nk::fw::Context> result;
  bool panicked = false;
};

void* build_context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    if (test_seam() == "context-panic") throw std::runtime_error("context builder failed on purpose");
    job->result = build_app_context(job->assets);
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

// The context is built on a thread of its own with a large stack; the main
// thread only waits for it.
nk::fw::Context build_context_on_thread(std::shared_ptr<const nk::fw::AssetSource> assets) {
  ContextJob job{std::move(assets)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) nk::rt::panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (job.panicked || !job.result) {
    std::cerr << "the generated application context panicked while it was being created" << std::endl;
    std::_Exit(nk::rt::kPanicExitCode);
  }
  return std::move(*job.result);
}

std::string local_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

void run(int argc, char** argv) {
  // Everything the program and the webview write (profile, storage, caches,
  // logs) is the user's alone, whatever umask the session handed down.
  ::umask(077);
  nk::fw::read_test_switches(argc, argv);
  nk::rt::install_terminate_handler();

  // 1-3: the embedded files, then the context on its own thread.
  auto assets = embedded_asset_table();
  nk::fw::Context ctx = build_context_on_thread(std::move(assets));
  // The modules' command entries are checked before anything is shown: a
  // name exported twice or a command without its grant ends start-up.
  try {
    command_table();
    ctx.access = make_access_check();
    ctx.scopes = make_scopes();
  } catch (const std::exception& e) {
    std::cerr << "invalid command table: " << e.what() << std::endl;
    std::_Exit(nk::rt::kPanicExitCode);
  }

  // 4-8: plugins and states in their fixed order.
  nk::fw::Builder builder;
  builder.plugin(endpoints_plugin());
  builder.plugin(nk::fw::plugins::notification());
  builder.plugin(nk::fw::plugins::clipboard());
  builder.plugin(nk::fw::plugins::store());
  builder.plugin(nk::fw::plugins::http());
  builder.plugin(nk::fw::plugins::fs());
  builder.plugin(nk::fw::plugins::dialog());
  builder.plugin(nk::fw::plugins::opener());
  builder.plugin(nk::fw::plugins::log(nk::fw::plugins::LogSettings{ctx.identity.product_name, "app-" + local_date()}));
  builder.plugin(sandbox_plugin());
  builder.plugin(page_end_plugin());
  builder.plugin(nk::fw::plugins::window_state());
  builder.plugin(nk::fw::plugins::process());
  // The framework's own command families, reached by the pages like plugins.
  builder.plugin(nk::fw::plugins::core_window());
  builder.plugin(nk::fw::plugins::core_app());
  builder.plugin(nk::fw::plugins::core_event());
  builder.plugin(nk::fw::plugins::core_path());
  builder.plugin(nk::fw::plugins::core_webview());
  builder.plugin(nk::fw::plugins::core_resources());
  // The modules' states, in the list's order.
  for (const Module& m : linked_modules())
    if (m.manage) m.manage(builder.states());

  // 9: the command handler, then the set-up hook.
  builder.invoke_handler(invoke_handler());
  builder.setup(setup_app);
  builder.test_hooks(nk::fw::test_switches().hooks);

  // 10-11.
  std::unique_ptr<nk::fw::App> app;
  try {
    app = builder.build(std::move(ctx));
  } catch (const std::exception& e) {
    try {
      nk::rt::panic(std::string("error while running the application: ") + e.what());
    } catch (const nk::rt::PanicError&) {
    }
    std::_Exit(nk::rt::kPanicExitCode);
  }
  nk::fw::App& ref = *app;
  for (const Module& m : linked_modules())
    if (m.wire) m.wire(ref);
  app.release();  // lives until the process ends inside the loop
  ref.run(on_run_event);
}

}  // namespace app_lib
