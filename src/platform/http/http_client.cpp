/*
 * Builds clients whose shared core holds the curl engine, a share pool for connections, TLS
 * sessions and DNS, extra trusted roots, the environment's proxy settings and the options. Each
 * request becomes a Transfer that runs on the engine thread. The awaiting task suspends until the
 * response head arrives or the transfer fails, and the response then owns that transfer. Reading
 * the body waits for the Finished phase and takes the body out of the transfer. A response that is
 * dropped or overwritten before its transfer finished cancels the transfer.
 */
#include "platform/http/http_client.hpp"

#include "platform/http/charset.hpp"
#include "platform/http/curl_engine.hpp"
#include "platform/http/transfer.hpp"

#include <boost/asio/this_coro.hpp>
#include <openssl/pem.h>

namespace pulsaran::http {

namespace {

// Reads certificates one after another until the PEM reader returns null. Empty text gives an
// empty list rather than an error, while non-empty text in which not even the first certificate
// can be read fails. The caller owns each returned X509.
std::expected<std::vector<X509*>, std::string> read_certificates(const std::string& pem) {
  std::vector<X509*> certificates;
  if (pem.empty()) return certificates;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return std::unexpected("out of memory");
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certificates.push_back(certificate);
  BIO_free(bio);
  if (certificates.empty()) return std::unexpected("no certificate in the PEM text");
  return certificates;
}

}  // namespace

std::expected<HttpClient, HttpError> HttpClient::create(HttpClientOptions options) {
  auto core = std::make_shared<detail::ClientCore>();
  // A null engine is reported as having no I/O thread.
  core->engine = detail::CurlEngine::shared();
  if (!core->engine) return std::unexpected(HttpError(HttpErrorKind::Other, "builder error", "no HTTP I/O thread"));
  auto roots = read_certificates(options.extra_root_certificates);
  if (!roots) return std::unexpected(HttpError(HttpErrorKind::Other, "builder error", roots.error()));
  // Once the certificates are in the core, its destructor frees them, so the pool failure below
  // leaks nothing.
  core->extra_roots = std::move(*roots);
  core->pool = curl_share_init();
  if (core->pool == nullptr) return std::unexpected(HttpError(HttpErrorKind::Other, "builder error", "out of memory"));
  // Every use of the pool happens on the engine thread, so it needs no lock callbacks.
  curl_share_setopt(core->pool, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  // Sharing connections, TLS sessions and DNS answers across every handle of this client is what
  // lets copies of the client reuse one handshake.
  curl_share_setopt(core->pool, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(core->pool, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // The environment is read once, here; later changes to it do not reach this client.
  core->proxies = ProxySettings::from_environment();
  core->options = std::move(options);
  // Copies of the client hold the same core through the shared pointer.
  return HttpClient(std::move(core));
}

Task<std::expected<HttpResponse, HttpError>> HttpClient::get(std::string url) const {
  return send("GET", std::move(url), std::nullopt);
}

// Passing a body is what makes the transfer send a POST with a JSON content type.
Task<std::expected<HttpResponse, HttpError>> HttpClient::post_json(std::string url, std::string json) const {
  return send("POST", std::move(url), std::move(json));
}

Task<std::expected<HttpResponse, HttpError>> HttpClient::send(std::string method, std::string url,
                                                              std::optional<std::string> body) const {
  auto parsed = parse_http_url(url);
  // The URL itself stays out of the text: what does not parse cannot be shown without its secrets.
  if (!parsed) co_return std::unexpected(HttpError(HttpErrorKind::Other, "builder error: invalid URL", parsed.error()));
  // The transfer takes the executor of the awaiting task, so its wake-ups are delivered there. It
  // is shared because the engine keeps it alive while the transfer runs.
  auto transfer = std::make_shared<detail::Transfer>(core_, co_await boost::asio::this_coro::executor,
                                                     std::move(method), std::move(*parsed), std::move(body));
  transfer->start();
  // Succeeds once the head has arrived, even if the body fails later. It fails on a transfer error
  // or when this task is cancelled, and that error is returned.
  if (!co_await transfer->wait_for(detail::Transfer::Phase::Receiving)) co_return std::unexpected(transfer->error());
  co_return HttpResponse(std::move(transfer));
}

HttpResponse::HttpResponse(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
// Overwriting a response cancels the unfinished transfer it held; a moved-from response holds null
// and cancels nothing.
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    if (transfer_ && !transfer_->finished()) transfer_->cancel();
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

HttpResponse::~HttpResponse() {
  if (transfer_ && !transfer_->finished()) transfer_->cancel();
}

std::uint16_t HttpResponse::status() const { return transfer_->status(); }
std::string HttpResponse::status_text() const { return http::status_text(transfer_->status()); }
const std::string& HttpResponse::url() const { return transfer_->final_url(); }
std::optional<std::string> HttpResponse::header(std::string_view name) const { return transfer_->header(name); }

Task<std::expected<std::string, HttpError>> HttpResponse::bytes() {
  // A second call finds Finished at once, but the body has already been taken, so it fails with
  // the message below.
  if (!co_await transfer_->wait_for(detail::Transfer::Phase::Finished)) co_return std::unexpected(transfer_->error());
  auto body = transfer_->take_body();
  if (!body) co_return std::unexpected(HttpError(HttpErrorKind::Other, "response body already read"));
  co_return std::move(*body);
}

Task<std::expected<std::string, HttpError>> HttpResponse::text() {
  auto body = co_await bytes();
  if (!body) co_return std::unexpected(body.error());
  // A response with no Content-Type hands an empty type to the decoder.
  co_return decode_body_text(*body, header("Content-Type").value_or(""));
}

}  // namespace pulsaran::http
