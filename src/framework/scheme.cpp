#include "framework/errors.hpp"
#include "framework/internal.hpp"

#include "framework/assets.hpp"

#include <libsoup/soup.h>

#include <algorithm>

namespace nk::fw::detail {

namespace {

// The status becomes the code of a GError, not an HTTP status: the load fails rather than showing
// an error body. WebKit keeps its own copy of the error, so it is freed here.
void finish_error(WebKitURISchemeRequest* req, int status, std::string_view text) {
  GError* err = g_error_new_literal(g_quark_from_static_string("nk-app-scheme"), status, std::string(text).c_str());
  webkit_uri_scheme_request_finish_error(req, err);
  g_error_free(err);
}

// The client router runs the inline scripts of the page it swaps in inside the
// document it started from, under that document's policy: every page allows
// the inline scripts of all pages (the build lists their digests).
const std::string& every_page_scripts(const AssetSource& assets) {
  // Built on the first call and kept for the life of the process; a source that is not embedded
  // leaves it empty.
  static const std::string all = [&assets] {
    std::vector<std::string> seen;
    std::string out;
    const auto* embedded = dynamic_cast<const EmbeddedAssets*>(&assets);
    if (!embedded) return out;
    for (const auto& file : embedded->table().files) {
      if (!file.key.ends_with(".html")) continue;
      auto html = embedded->lookup(file.key);
      if (!html) continue;
      for (auto& source : inline_script_sources(*html)) {
        // A script shared by several pages is listed once: pages with A, then A and B, give "A B".
        if (std::find(seen.begin(), seen.end(), source) != seen.end()) continue;
        out += out.empty() ? "" : " ";
        out += source;
        seen.push_back(std::move(source));
      }
    }
    return out;
  }();
  return all;
}

std::string policy_for(const AssetSource& assets, const ServedFile& page) {
  const std::string& test = test_switches().page_script_sources;
  const std::string& frames = test_switches().page_frame_sources;
  const std::string& all = every_page_scripts(assets);
  // A browser ignores 'unsafe-inline' as soon as the same list holds a digest, so the digests are
  // left out when a test asks for it.
  if (all.empty() || test.find("'unsafe-inline'") != std::string::npos)
    return page_policy(page.key, page.bytes, {test, frames});
  const std::string scripts = test.empty() ? all : test + " " + all;
  return page_policy(page.key, page.bytes, {scripts, frames});
}

void serve(WebKitURISchemeRequest* req, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  guarded(app, "app scheme", [&] {
    const auto& assets = app->context().assets;
    const char* path = webkit_uri_scheme_request_get_path(req);
    if (!assets) {
      finish_error(req, 404, errors::kNoEmbeddedFiles);
      return;
    }
    auto file = serve_asset(*assets, path ? path : "/");
    if (!file) {
      finish_error(req, 404, errors::kAssetNotFound);
      return;
    }
    // g_bytes_new copies the data, so the stream can still be read after this handler returns and
    // the file is gone. Each unref below drops only this function's reference, as the next object
    // holds its own.
    gsize size = file->bytes.size();
    GBytes* bytes = g_bytes_new(file->bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    webkit_uri_scheme_response_set_content_type(resp, file->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // A prefix match, so that a type with parameters, such as "text/html; charset=utf-8", gets the
    // policy too.
    if (file->content_type.rfind("text/html", 0) == 0)
      soup_message_headers_append(headers, "Content-Security-Policy", policy_for(*assets, *file).c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
  });
}

}  // namespace

void register_app_scheme(AppImpl& app, WebKitWebContext* ctx) {
  // The handler gets a bare pointer to the app, with no destroy notify, so the app must outlive
  // every request made through this context.
  webkit_web_context_register_uri_scheme(ctx, "app", serve, &app, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  // Secure: the pages get a secure context (crypto, storage). CORS-enabled:
  // the pages may fetch their own files and loopback servers that allow it.
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
}

}  // namespace nk::fw::detail
