/*
 * Answers the interface's page requests from the asset table built into the program. Registration
 * hands WebKit the configuration as callback data; each request then looks up its path, inflates
 * the asset and sends it with the content security policy, while the index page also gets the
 * policy written into its HTML. The configuration is borrowed, so it must outlive the web context.
 */
#include "desktop/window/asset-scheme.h"

#include <webkit2/webkit2.h>

#include <cstdio>

#include "desktop/config/generated-context.h"

namespace corvanite::desktop {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             const std::string& type, const std::string& policy) {
  // g_bytes_new copies the body, so the stream does not depend on the local string, which is gone
  // before WebKit has necessarily read it all.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // The headers replace the response's own, so the type goes in them too.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes over the headers here, which is why they are not released below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void onRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto& config = *static_cast<const GeneratedContext*>(data);
  const char* rawPath = webkit_uri_scheme_request_get_path(request);
  std::string key = rawPath != nullptr ? rawPath : "";
  if (key.empty() || key == "/") key = "/index.html";
  const EmbeddedAsset* asset = findAsset(config.assets, key);
  // An asset that is missing and one that fails to inflate end the same way, as a 404.
  std::optional<std::string> content = asset ? inflateAsset(*asset) : std::nullopt;
  if (!content) {
    respond(request, 404, "Not Found", "not found", "text/plain",
            config.contentSecurityPolicy);
    return;
  }
  if (key == "/index.html") *content = withPolicyMeta(*content, config.contentSecurityPolicy);
  respond(request, 200, "OK", std::move(*content), contentTypeFor(key), config.contentSecurityPolicy);
}

}  // namespace

std::string withPolicyMeta(const std::string& html, const std::string& policy) {
  if (html.find("Content-Security-Policy") != std::string::npos) return html;
  const std::size_t head = html.find("<head>");
  if (head == std::string::npos) return html;
  std::string out = html;
  // The 6 is the length of "<head>": with the tag found at 15, the element goes in at 21, ahead of
  // whatever else the head holds. A head tag with attributes is not matched, and the page then
  // stays as it is.
  out.insert(head + 6, "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">");
  return out;
}

void registerAssetScheme(WebKitWebContext* context, const GeneratedContext& config) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // The cast only fits the callback's untyped pointer; `onRequest` reads it back as const. The
  // null at the end means that nothing frees the configuration with the context.
  webkit_web_context_register_uri_scheme(context, kScheme, onRequest,
                                         const_cast<GeneratedContext*>(&config), nullptr);
}

}  // namespace corvanite::desktop
