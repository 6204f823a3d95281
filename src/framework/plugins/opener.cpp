// The link and folder opener: hands an address or one of the application's
// folders to the desktop (launch_uri).
#include "framework/plugins/errors.hpp"
#include "framework/plugins/internal.hpp"
#include "framework/plugins/plugins.hpp"

#include "runtime/url.hpp"

#include <gio/gio.h>

namespace nk::fw::plugins {

namespace {

using detail::Refusal;

// Links that should leave the program: a primary click the page did not
// cancel, without Alt or Meta, on a link meant for a new window (or made with
// Ctrl or Shift), to a web, mail or telephone address.
constexpr const char* kLinkScript = R"JS((function () {
  "use strict";
  if (!window.__NK_BRIDGE__) return;
  var schemes = { "http:": 1, "https:": 1, "mailto:": 1, "tel:": 1 };
  function linkOf(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (!el || el.nodeType !== 1) continue;
      var name = (el.localName || "").toLowerCase();
      if (name === "a" || name === "area") return el;
    }
    return null;
  }
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    var link = linkOf(event);
    if (!link) return;
    var href = link.href;
    if (href && typeof href === "object" && "baseVal" in href) href = href.baseVal;
    if (!href) return;
    var target = link.target;
    if (target && typeof target === "object" && "baseVal" in target) target = target.baseVal;
    if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try { url = new URL(String(href), document.baseURI); } catch (e) { return; }
    if (!schemes[url.protocol]) return;
    event.preventDefault();
    window.__NK_BRIDGE__.invoke("plugin:opener|open_url", { url: url.href }).catch(function (e) {
      console.error("[opener] could not open the link:", e && e.message ? e.message : e);
    });
  });
})();)JS";

// Answers the call once the desktop has taken the address.
void launch(const InvocationPtr& inv, const std::string& uri, const std::optional<std::string>& with) {
  launch_uri(uri, with, [inv, uri, with](const LaunchOutcome& outcome) {
    switch (outcome.kind) {
      case LaunchOutcome::Kind::Launched: inv->resolve(nullptr); break;
      case LaunchOutcome::Kind::NoApplication: inv->reject(errors::no_application(with.value_or(""), uri)); break;
      case LaunchOutcome::Kind::Failed: inv->reject(errors::cannot_open(uri, outcome.message)); break;
    }
  });
}

// The interface names no application: the desktop's default handler opens
// everything, so a page can never have a desktop entry of its choosing run (a
// planted one included).
void check_with(const std::optional<std::string>& with) {
  if (!with) return;
  if (with->empty() || with->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
      with->find("..") != std::string::npos)
    throw Refusal(errors::invalid_application(*with));
  throw Refusal(errors::application_not_allowed(*with));
}

}  // namespace

namespace detail {

// The address open_url would hand on, or the scope's refusal.
std::string opener_checked_url(const Invocation& inv, const std::string& url, const std::optional<std::string>& with) {
  auto parsed = rt::Url::parse(url);
  if (!parsed || !url_in_scopes(call_scopes(inv), *parsed))
    throw Refusal(errors::url_not_allowed(url, with));
  return parsed->href();
}

// The folder open_path would hand on, or the scope's refusal.
std::filesystem::path opener_checked_path(const Invocation& inv, const std::string& path,
                                          const std::optional<std::string>& with) {
  auto settled = settle_path(path);
  if (path.find('\0') != std::string::npos || !settled ||
      !path_in_scopes(call_scopes(inv), path, inv.app().dirs()))
    throw Refusal(errors::path_not_allowed(path, with));
  return *settled;
}

}  // namespace detail

Plugin opener() {
  Plugin p;
  p.name = "opener";
  p.init_scripts.emplace_back(std::string_view(kLinkScript));
  auto table = std::make_shared<detail::CommandTable>();
  (*table)["open_url"] = [](const InvocationPtr& inv) {
    std::string url = detail::require_string(inv->args(), "url");
    auto with = detail::opt_string(inv->args(), "with");
    std::string href = detail::opener_checked_url(*inv, url, with);
    check_with(with);
    detail::on_main(inv, [inv, href, with] {
      launch(inv, href, with);
    });
  };
  (*table)["open_path"] = [](const InvocationPtr& inv) {
    std::string path = detail::require_string(inv->args(), "path");
    auto with = detail::opt_string(inv->args(), "with");
    auto settled = detail::opener_checked_path(*inv, path, with);
    check_with(with);
    detail::on_main(inv, [inv, settled, with] {
      GFile* file = g_file_new_for_path(settled.c_str());
      char* uri = g_file_get_uri(file);
      std::string text = uri;
      g_free(uri);
      g_object_unref(file);
      launch(inv, text, with);
    });
  };
  p.on_command = [table](const std::string& cmd, InvocationPtr inv) { return detail::run_command(*table, cmd, inv); };
  return p;
}

}  // namespace nk::fw::plugins
