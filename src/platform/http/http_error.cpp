/*
 * Builds the two common error shapes: a send failure whose text names the normalized URL, and a
 * Decode failure with fixed text. The transport's report goes into the detail.
 */
#include "platform/http/http_error.hpp"

namespace pulsaran::http {

HttpError HttpError::sending(HttpErrorKind kind, const std::string& normalized_url, std::string detail) {
  return HttpError(kind, "error sending request for url (" + normalized_url + ")", std::move(detail));
}

HttpError HttpError::decoding(std::string detail) {
  return HttpError(HttpErrorKind::Decode, "error decoding response body", std::move(detail));
}

}  // namespace pulsaran::http
