#pragma once
// Drives the plugins the way the page bridge does, through the shared fake
// application and page calls: one command in, its one reply out.
#include "support/fake_app.hpp"
#include "support/fake_invocation.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>

namespace nk::test {

namespace fs = std::filesystem;

// Calls one command of a plugin and waits for its reply.
inline Reply call(fw::Plugin& plugin, fw::App& app, const std::string& cmd, fw::Json args = fw::Json::object(),
                  std::vector<std::uint64_t> scopes = {}, std::string window = "main") {
  auto c = std::make_shared<FakeInvocation>(app, "plugin:" + plugin.name + "|" + cmd, std::move(args),
                                            std::move(scopes), std::move(window));
  if (!plugin.on_command || !plugin.on_command(cmd, c)) return Reply{false, nullptr, "Command not found"};
  auto r = c->wait();
  if (!r) return Reply{false, nullptr, "no reply in time"};
  return *r;
}

// The scopes of the program's access list, by id.
inline std::map<std::uint64_t, fw::AccessScope> program_scopes() {
  auto url = [](std::initializer_list<const char*> ps) {
    fw::AccessScope s;
    for (const char* p : ps) s.allow.push_back(fw::Json{{"url", p}});
    return s;
  };
  auto path = [](std::initializer_list<const char*> ps) {
    fw::AccessScope s;
    for (const char* p : ps) s.allow.push_back(fw::Json{{"path", p}});
    return s;
  };
  std::map<std::uint64_t, fw::AccessScope> m;
  for (std::uint64_t id = 1; id <= 5; ++id) m[id] = url({"http://**:*/*", "https://**:*/*"});
  m[6] = url({"https://**/*", "http://**/*", "ms-windows-store://**"});
  m[7] = path({"$APPLOG", "$APPDATA"});
  m[8] = path({"$APPLOCALDATA/*"});
  return m;
}

}  // namespace nk::test
