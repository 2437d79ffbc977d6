#pragma once
// What can go wrong with a request, as a value. Callers branch on the kind; users read text().

#include <string>

namespace pulsaran::http {

enum class HttpErrorKind {
  Connect,  // no connection: refused, reset while connecting, name resolution, TLS handshake
  Timeout,  // the client's time limit ran out before the response head arrived
  Decode,   // the body could not be read to its end, or is not what the caller expected
  Other,    // anything else: the connection dropped after the request went out, a bad URL, ...
};

class HttpError {
 public:
  HttpError(HttpErrorKind kind, std::string text, std::string detail = {})
      : kind_(kind), text_(std::move(text)), detail_(std::move(detail)) {}

  // "error sending request for url (<url>)" for a failed send.
  static HttpError sending(HttpErrorKind kind, const std::string& normalized_url, std::string detail);
  // "error decoding response body": a body that did not arrive whole or does not fit the record.
  static HttpError decoding(std::string detail = {});

  HttpErrorKind kind() const { return kind_; }
  bool is_connect() const { return kind_ == HttpErrorKind::Connect; }
  bool is_timeout() const { return kind_ == HttpErrorKind::Timeout; }
  bool is_decode() const { return kind_ == HttpErrorKind::Decode; }

  // The display text; the only part meant for users.
  const std::string& text() const { return text_; }
  // What the transport reported (e.g. "Connection refused"), for logs and debugging.
  const std::string& detail() const { return detail_; }

 private:
  HttpErrorKind kind_;
  std::string text_;
  std::string detail_;
};

}  // namespace pulsaran::http
