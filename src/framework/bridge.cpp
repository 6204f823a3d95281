#include "framework/internal.hpp"

#include "runtime/log.hpp"

#include <atomic>

namespace nk::fw::detail {

namespace {

// The bridge object of the pages. It is injected only into top frames, and
// every message carries this webview's nonce, so a frame of another origin
// (an embedded documentation page) cannot speak for the program's page even
// though it can reach the same message handler.
constexpr const char* kBridgeTemplate = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.nk;
  if (!port || window.__NK_BRIDGE__) return;
  var nonce = "@NONCE@";
  var listeners = new Map();
  var nextId = 1;
  function toError(e) {
    if (e instanceof Error) return e;
    return new Error(e && e.message !== undefined ? String(e.message) : String(e));
  }
  function invoke(cmd, args) {
    var msg = { n: nonce, c: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) msg.b = true;
    else msg.a = args === undefined ? {} : args;
    var sent;
    try { sent = port.postMessage(msg); } catch (e) { return Promise.reject(toError(e)); }
    return Promise.resolve(sent).then(function (v) { return v === undefined ? null : v; },
                                      function (e) { throw toError(e); });
  }
  function listen(event, handler) {
    var id = nextId++;
    var set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    set.set(id, handler);
    return Promise.resolve(function () { set.delete(id); });
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (h) {
      try { h(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  Object.defineProperty(window, "__NK_BRIDGE__", {
    value: Object.freeze({ invoke: invoke, listen: listen, __dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

class BridgeInvocation final : public Invocation, public std::enable_shared_from_this<BridgeInvocation> {
public:
  BridgeInvocation(AppImpl& app, std::string command, Json args, bool bytes, std::string window, Origin origin,
                   WebKitScriptMessageReply* reply, JSCContext* js)
      : app_(app),
        command_(std::move(command)),
        args_(std::move(args)),
        bytes_(bytes),
        window_(std::move(window)),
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

  void resolve_json_text(std::string json_text) override {
    if (answered_.exchange(true)) return;
    // The reply is delivered on the GTK thread; the invocation lives until then
    // even if its last owner drops it right after replying.
    auto self = shared_from_this();
    app_.run_on_main([this, self, text = std::move(json_text)] {
      JSCValue* v = jsc_value_new_from_json(js_, text.c_str());
      if (!v) {
        webkit_script_message_reply_return_error_message(reply_, "the reply is not valid JSON");
        return;
      }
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

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* d = static_cast<BridgeData*>(data);
  bool handled = true;
  guarded(d->app, "bridge", [&] {
    Json msg;
    char* json = jsc_value_to_json(value, 0);
    if (json) {
      msg = Json::parse(json, nullptr, false);
      g_free(json);
    }
    if (!msg.is_object() || !msg.contains("c") || !msg["c"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
      return;
    }
    std::string command = msg["c"].get<std::string>();
    Origin origin;
    origin.url = d->window->current_url();
    // Only the top frame that received our script knows the nonce; anything
    // else is treated as a foreign page.
    bool ours = msg.contains("n") && msg["n"].is_string() && msg["n"].get<std::string>() == d->window->nonce();
    origin.local = ours && origin.url.rfind(std::string(kLocalOrigin) + "/", 0) == 0;
    if (!ours) origin.url = "about:foreign-frame";
    bool bytes = msg.contains("b") && msg["b"] == true;
    Json args = bytes ? Json() : (msg.contains("a") ? msg["a"] : Json::object());

    auto inv = std::make_shared<BridgeInvocation>(*d->app, command, std::move(args), bytes, d->window->label(),
                                                  origin, reply, jsc_value_get_context(value));
    d->app->dispatch(std::move(inv));
  });
  return handled;
}

}  // namespace

std::string bridge_script(const std::string& nonce) {
  std::string s = kBridgeTemplate;
  s.replace(s.find("@NONCE@"), 7, nonce);
  return s;
}

void attach_bridge(AppImpl& app, WindowImpl& window, WebKitUserContentManager* content) {
  auto add = [content](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add(bridge_script(window.nonce()));
  for (const auto& p : app.plugins()) {
    for (const auto& s : p.init_scripts) add(s);
  }
  if (app.hooks().init_script) add(*app.hooks().init_script);

  auto* data = new BridgeData{&app, &window};
  g_signal_connect_data(content, "script-message-with-reply-received::nk", G_CALLBACK(on_message), data,
                        +[](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "nk", nullptr);
}

void AppImpl::dispatch(InvocationPtr inv) {
  const std::string& cmd = inv->command();
  if (ctx_.access) {
    AccessDecision d = ctx_.access(AccessRequest{cmd, inv->window_label(), inv->window_label(), inv->origin()});
    if (!d.allowed) {
      inv->reject(d.refusal.empty() ? "Command " + cmd + " not allowed by ACL" : d.refusal);
      return;
    }
    static_cast<BridgeInvocation&>(*inv).set_scopes(std::move(d.scope_ids));
  } else if (!inv->origin().local) {
    inv->reject("Command " + cmd + " not allowed by ACL");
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
    inv->reject("Command " + cmd + " not found");
    return;
  }
  if (!invoke_ || !invoke_(inv)) inv->reject("Command " + cmd + " not found");
}

}  // namespace nk::fw::detail
