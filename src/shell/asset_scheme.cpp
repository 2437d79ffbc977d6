#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/asset_server.hpp"
#include "shell/guarded.hpp"
#include "shell/window.hpp"

namespace pulsaran::shell {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, const config::AppContext& context) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = answer_asset_request(context.assets, context.security, path == nullptr ? "" : path);
  if (!response) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, response.error().to_string().c_str());
  const std::string content_type(response->content_type);
  auto body = std::make_unique<std::vector<std::uint8_t>>(std::move(response->body));

  // From here on only C calls, which do not throw: the request is finished exactly once.
  // The body's bytes stay where they are; the stream frees them when WebKit has read them.
  std::vector<std::uint8_t>* owner = body.release();
  GBytes* bytes = g_bytes_new_with_free_func(
      owner->data(), owner->size(), [](gpointer data) noexcept { delete static_cast<std::vector<std::uint8_t>*>(data); },
      owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);

  webkit_uri_scheme_response_set_status(reply, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (response->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

void answer(WebKitURISchemeRequest* request, gpointer data) noexcept {
  // A request that fails on the way (a failed allocation included) is still finished, with an
  // error, so that the page does not wait for it forever.
  guarded("an asset request", [&] { serve(request, *static_cast<const config::AppContext*>(data)); },
          [request](const char* error) { finish_with_error(request, G_IO_ERROR_FAILED, error); });
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const config::AppContext& context) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), answer,
                                         const_cast<config::AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace pulsaran::shell
