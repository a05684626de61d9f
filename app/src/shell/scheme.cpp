/*
 * Serves the application's private URL scheme from the embedded asset table. register_app_scheme
 * passes the table to WebKit as callback data and marks the scheme secure and CORS-enabled, and
 * on_request answers each request. A request is answered with a not-found error when its URI is
 * not of the app origin or serve_asset cannot answer its path. Otherwise the asset body is moved
 * into a heap string owned by a GBytes and streamed back with status 200, its media type and, when
 * the asset has one, a Content-Security-Policy header.
 */
#include "shell/scheme.h"

#include <string>
#include <utility>

#include "shell/app_config.h"
#include "shell/asset_server.h"

namespace tarnwick::shell {

namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  // This is the user data given at registration, so the table must stay valid for as long as the
  // context can send requests.
  const auto& table = *static_cast<const EmbeddedAssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri == nullptr || !is_app_origin(uri)) {
    finish_not_found(request);
    return;
  }
  // A null path is passed on as the empty string, so serve_asset decides what an empty path
  // answers.
  auto served = serve_asset(table, path == nullptr ? "" : path);
  if (!served) {
    if (served.error() == AssetError::kCorrupt) {
      g_warning("asset for %s does not decompress", path);
    }
    finish_not_found(request);
    return;
  }

  // The bytes point straight into this string without copying; the free function deletes it when
  // the last reference to the GBytes goes.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  const std::string media_type(served->media_type);

  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  // Once any header is set, WebKit takes the content type only from these headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", media_type.c_str());
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);

  // These calls drop only the references this function created; the request was already finished
  // with the response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const EmbeddedAssetTable& table) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request,
                                         const_cast<EmbeddedAssetTable*>(&table), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tarnwick::shell
