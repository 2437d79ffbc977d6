#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "shell/asset_server.hpp"
#include "shell/window.hpp"

namespace pulsaran::shell {

namespace {

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const config::AppContext*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = answer_asset_request(context.assets, context.security, path == nullptr ? "" : path);
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().to_string().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  // The body's bytes stay where they are; the stream frees them when WebKit has read them.
  auto* body = new std::vector<std::uint8_t>(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owner) { delete static_cast<std::vector<std::uint8_t>*>(owner); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);

  webkit_uri_scheme_response_set_status(reply, 200, nullptr);
  const std::string content_type(response->content_type);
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
