#include "framework/errors.hpp"
#include "framework/internal.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nk::fw::detail {

namespace {

std::string js_text(std::string_view s) { return Json(std::string(s)).dump(); }

void substitute(std::string& s, std::string_view key, const std::string& value) {
  for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
    s.replace(at, key.size(), value);
}

// The page's bridge object. Calls and answers are messages the window posts to
// itself; the relay in the isolated world picks the calls up. A value the
// browser cannot clone (a function, a symbol) makes postMessage throw, which
// rejects the call at once.
constexpr const char* kBridgeTemplate = R"JS((function () {
  "use strict";
  if (window.__NK_BRIDGE__) return;
  var post = window.postMessage.bind(window);
  var unserialisable = @UNSERIALISABLE@;
  var calls = new Map();
  var nextCall = 1;
  var listeners = new Map();
  var nextId = 1;
  function text(e) { return e && e.message !== undefined ? String(e.message) : String(e); }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (h) {
      try { h(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  window.addEventListener("message", function (event) {
    if (event.source !== window) return;
    var d = event.data;
    if (!d || (d.nk !== "reply" && d.nk !== "event")) return;
    event.stopImmediatePropagation();
    if (d.nk === "event") { dispatch(d.e, d.p); return; }
    var call = calls.get(d.id);
    if (!call) return;
    calls.delete(d.id);
    if (d.ok) call.resolve(d.v === undefined ? null : d.v);
    else call.reject(new Error(String(d.v)));
  }, true);
  function invoke(cmd, args) {
    var id = nextCall++;
    var msg = { nk: "call", id: id, c: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) msg.b = true;
    else msg.a = args === undefined ? {} : args;
    return new Promise(function (resolve, reject) {
      calls.set(id, { resolve: resolve, reject: reject });
      try { post(msg, "/"); } catch (e) {
        calls.delete(id);
        reject(new Error(unserialisable + text(e)));
      }
    });
  }
  function listen(event, handler) {
    var id = nextId++;
    var set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    set.set(id, handler);
    return Promise.resolve(function () { set.delete(id); });
  }
  Object.defineProperty(window, "__NK_BRIDGE__", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

// The relay, in the isolated world: the only script that can reach the
// backend's handler. It takes calls from its own document only and never reads
// what another sender posted, so a frame's message costs nothing here and
// reaches nobody. The call goes on as JSON text, which the backend checks for
// size and depth before parsing it.
constexpr const char* kRelayTemplate = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.nk;
  var origin = @ORIGIN@;
  if (!port || location.origin !== origin || window.__nkRelayEvent) return;
  var maxLength = @MAX_BYTES@;
  var tooLarge = @TOO_LARGE@, unserialisable = @UNSERIALISABLE@, notJson = @NOT_JSON@;
  function text(e) { return e && e.message !== undefined ? String(e.message) : String(e); }
  function answer(id, ok, value) { window.postMessage({ nk: "reply", id: id, ok: ok, v: value }, "/"); }
  window.addEventListener("message", function (event) {
    if (event.source !== window || event.origin !== origin) return;
    var d = event.data;
    if (!d || d.nk !== "call") return;
    event.stopImmediatePropagation();
    var body;
    try {
      var args = d.b ? "" : JSON.stringify(d.a === undefined ? {} : d.a);
      if (args === undefined) throw new TypeError("not a JSON value");
      body = "{\"c\":" + JSON.stringify(String(d.c)) + (d.b ? ",\"b\":true}" : ",\"a\":" + args + "}");
    } catch (e) {
      answer(d.id, false, unserialisable + text(e));
      return;
    }
    if (body.length > maxLength) { answer(d.id, false, tooLarge); return; }
    port.postMessage(body).then(function (reply) {
      var value;
      try { value = JSON.parse(reply); } catch (e) { answer(d.id, false, notJson); return; }
      answer(d.id, true, value);
    }, function (e) { answer(d.id, false, text(e)); });
  }, true);
  Object.defineProperty(window, "__nkRelayEvent", {
    value: function (name, payload) { window.postMessage({ nk: "event", e: name, p: payload }, "/"); }
  });
})();)JS";

// With compositing off, WebKitGTK 2.50 crashes on a cross-document view
// transition, which the pages' style sheets ask for: the rules go as each
// sheet arrives (a link's load, the document's) and once more as the page is
// left, so no navigation ever starts one.
constexpr const char* kNoViewTransitions = R"JS((function () {
  "use strict";
  var Rule = window.CSSViewTransitionRule;
  if (typeof Rule !== "function") return;
  function sweep(owner) {
    var rules;
    try { rules = owner.cssRules; } catch (e) { return; }
    if (!rules) return;
    for (var i = rules.length - 1; i >= 0; i--) {
      var rule = rules[i];
      if (rule instanceof Rule) owner.deleteRule(i);
      else if (rule.styleSheet) sweep(rule.styleSheet);
      else if (rule.cssRules) sweep(rule);
    }
  }
  function sweepAll() {
    var sheets = document.styleSheets;
    for (var i = 0; i < sheets.length; i++) sweep(sheets[i]);
  }
  document.addEventListener("load", sweepAll, true);
  document.addEventListener("DOMContentLoaded", sweepAll, true);
  window.addEventListener("load", sweepAll, true);
  window.addEventListener("pageswap", sweepAll, true);
})();)JS";

// WebKitGTK reads the same variable, with the same meaning of "0".
bool compositing_off() {
  static const bool off = [] {
    const char* v = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    return v && std::string_view(v) != "0";
  }();
  return off;
}

class BridgeInvocation final : public Invocation, public std::enable_shared_from_this<BridgeInvocation> {
public:
  BridgeInvocation(AppImpl& app, BridgeMessage msg, PageId page, Origin origin, WebKitScriptMessageReply* reply,
                   JSCContext* js)
      : app_(app),
        command_(std::move(msg.command)),
        args_(std::move(msg.args)),
        bytes_(msg.bytes),
        window_(page.window),
        page_(std::move(page)),
        origin_(std::move(origin)),
        reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))) {}

  ~BridgeInvocation() override {
    // The reply and the JS context belong to the GTK thread.
    auto* reply = reply_;
    auto* js = js_;
    app_.run_on_main([reply, js] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  const std::string& command() const override { return command_; }
  const Json& args() const override { return args_; }
  bool bytes_body() const override { return bytes_; }
  const std::string& window_label() const override { return window_; }
  PageId page() const override { return page_; }
  const Origin& origin() const override { return origin_; }
  const std::vector<std::uint64_t>& scope_ids() const override { return scopes_; }
  App& app() const override { return app_; }
  void set_scopes(std::vector<std::uint64_t> s) { scopes_ = std::move(s); }

  void resolve(Json value) override {
    std::string text;
    try {
      text = value.dump();
    } catch (const std::exception& e) {
      reject(e.what());
      return;
    }
    resolve_json_text(std::move(text));
  }

  // The text goes to the relay as it is; the relay parses it in the page's
  // process, not on the GTK thread.
  void resolve_json_text(std::string json_text) override {
    if (answered_.exchange(true)) return;
    // The reply is delivered on the GTK thread; the invocation lives until then
    // even if its last owner drops it right after replying.
    auto self = shared_from_this();
    app_.run_on_main([this, self, text = std::move(json_text)] {
      JSCValue* v = jsc_value_new_string(js_, text.c_str());
      webkit_script_message_reply_return_value(reply_, v);
      g_object_unref(v);
    });
  }

  void reject(std::string text) override {
    if (answered_.exchange(true)) return;
    auto self = shared_from_this();
    app_.run_on_main([this, self, text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
    });
  }

private:
  AppImpl& app_;
  std::string command_;
  Json args_;
  bool bytes_;
  std::string window_;
  PageId page_;
  Origin origin_;
  std::vector<std::uint64_t> scopes_;
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> answered_{false};
};

struct BridgeData {
  AppImpl* app;
  WindowImpl* window;
};

// The deepest nesting of arrays and objects in a JSON text, counted without
// parsing it; stops counting once `limit` is passed.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// A text's length in UTF-16 units, read without copying the text: each unit
// is at least one byte of the UTF-8 copy, so a text longer than the cap is
// refused before it is converted.
double utf16_length(JSCValue* text) {
  JSCContext* js = jsc_value_get_context(text);
  JSCValue* length_of = jsc_context_evaluate(js, "(function (s) { return s.length; })", -1);
  JSCValue* length = jsc_value_function_call(length_of, JSC_TYPE_VALUE, text, G_TYPE_NONE);
  const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  if (length) g_object_unref(length);
  g_object_unref(length_of);
  return units;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* d = static_cast<BridgeData*>(data);
  guarded(d->app, "bridge", [&] {
    // The handler lives in the relay's world (or a window's isolated world),
    // so the sender is a script of ours in a top document, and its message is
    // a text: nothing else is converted. The page's address is taken now, not
    // when the message was posted; the access list judges the call by it.
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, std::string(errors::kMalformedMessage).c_str());
      return;
    }
    if (utf16_length(value) > errors::kMaxMessageBytes) {
      webkit_script_message_reply_return_error_message(reply, std::string(errors::kMessageTooLarge).c_str());
      return;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    auto decoded = decode_message(std::string_view(text ? text : "", size));
    g_bytes_unref(bytes);
    if (auto* refusal = std::get_if<std::string>(&decoded)) {
      webkit_script_message_reply_return_error_message(reply, refusal->c_str());
      return;
    }
    Origin origin;
    origin.url = d->window->current_url();
    origin.local = is_own_page(origin.url);
    auto inv = std::make_shared<BridgeInvocation>(*d->app, std::move(std::get<BridgeMessage>(decoded)),
                                                  d->window->page(), std::move(origin), reply,
                                                  jsc_value_get_context(value));
    d->app->dispatch(std::move(inv));
  });
  return TRUE;
}

}  // namespace

bool is_own_page(std::string_view uri) {
  std::string_view prefix = kLocalOrigin;
  return uri.size() > prefix.size() && uri.substr(0, prefix.size()) == prefix && uri[prefix.size()] == '/';
}

std::variant<BridgeMessage, std::string> decode_message(std::string_view text) {
  if (text.size() > errors::kMaxMessageBytes) return std::string(errors::kMessageTooLarge);
  if (nesting_depth(text, errors::kMaxMessageDepth) > errors::kMaxMessageDepth)
    return std::string(errors::kMessageTooDeep);
  Json msg = Json::parse(text, nullptr, false);
  if (!msg.is_object()) return std::string(errors::kMalformedMessage);
  auto c = msg.find("c");
  if (c == msg.end() || !c->is_string()) return std::string(errors::kMalformedMessage);
  BridgeMessage out;
  out.command = c->get<std::string>();
  auto b = msg.find("b");
  out.bytes = b != msg.end() && *b == true;
  if (!out.bytes) {
    auto a = msg.find("a");
    out.args = a == msg.end() ? Json::object() : std::move(*a);
  }
  return out;
}

std::string bridge_script() {
  std::string s = kBridgeTemplate;
  substitute(s, "@UNSERIALISABLE@", js_text(errors::kUnserialisable));
  return s;
}

std::string relay_script() {
  std::string s = kRelayTemplate;
  substitute(s, "@ORIGIN@", js_text(kLocalOrigin));
  substitute(s, "@MAX_BYTES@", std::to_string(errors::kMaxMessageBytes));
  substitute(s, "@TOO_LARGE@", js_text(errors::kMessageTooLarge));
  substitute(s, "@UNSERIALISABLE@", js_text(errors::kUnserialisable));
  substitute(s, "@NOT_JSON@", js_text(errors::kReplyNotJson));
  return s;
}

std::string event_script(std::string_view event, const Json& payload) {
  return event_script_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string event_script_text(std::string_view event, std::string_view json_text) {
  return "window.__nkRelayEvent&&window.__nkRelayEvent(" + js_text(event) + "," + std::string(json_text) + ");";
}

void attach_bridge(AppImpl& app, WindowImpl& window, WebKitUserContentManager* content, const WindowConfig& cfg) {
  // Top documents of the program's own origin only: a remote page the window
  // was sent to, and every frame, get none of the program's scripts.
  const std::string own = std::string(kLocalOrigin) + "/*";
  const char* const own_only[] = {own.c_str(), nullptr};
  auto add = [&](const std::string& source, const char* world, const char* const* allow) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  const char* handler_world = kBridgeWorld;
  if (cfg.isolated_script) {
    // Every top document, whatever its origin: the window exists to show
    // pages from elsewhere, and the script's world keeps it from them.
    handler_world = cfg.isolated_script->world.c_str();
    if (const auto& test = test_switches().page_init) add(*test, nullptr, nullptr);
    if (!cfg.isolated_script->page_source.empty()) add(cfg.isolated_script->page_source, nullptr, nullptr);
    add(cfg.isolated_script->source, handler_world, nullptr);
    if (const auto& test = test_switches().isolated_init) add(*test, handler_world, nullptr);
  } else {
    add(relay_script(), kBridgeWorld, own_only);
    add(bridge_script(), nullptr, own_only);
    if (compositing_off()) add(kNoViewTransitions, nullptr, own_only);
    for (const auto& p : app.plugins()) {
      for (const auto& s : p.init_scripts) add(s, nullptr, own_only);
    }
    if (app.hooks().init_script) add(*app.hooks().init_script, nullptr, own_only);
  }

  auto* data = new BridgeData{&app, &window};
  g_signal_connect_data(content, "script-message-with-reply-received::nk", G_CALLBACK(on_message), data,
                        +[](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "nk", handler_world);
}

void AppImpl::dispatch(InvocationPtr inv) {
  const std::string& cmd = inv->command();
  if (ctx_.access) {
    AccessDecision d = ctx_.access(AccessRequest{cmd, inv->window_label(), inv->window_label(), inv->origin()});
    if (!d.allowed) {
      inv->reject(d.refusal.empty() ? errors::not_allowed(cmd) : d.refusal);
      return;
    }
    static_cast<BridgeInvocation&>(*inv).set_scopes(std::move(d.scope_ids));
  } else if (!inv->origin().local) {
    inv->reject(errors::not_allowed(cmd));
    return;
  }
  if (cmd.rfind("plugin:", 0) == 0) {
    auto bar = cmd.find('|');
    if (bar != std::string::npos) {
      std::string name = cmd.substr(7, bar - 7);
      std::string sub = cmd.substr(bar + 1);
      for (auto& p : plugins_) {
        if (p.name == name && p.on_command) {
          if (p.on_command(sub, inv)) return;
          break;
        }
      }
    }
    inv->reject(errors::not_found(cmd));
    return;
  }
  if (!invoke_ || !invoke_(inv)) inv->reject(errors::not_found(cmd));
}

}  // namespace nk::fw::detail
