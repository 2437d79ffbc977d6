#include "platform/http/transfer.hpp"

#include "platform/http/curl_engine.hpp"
#include "platform/util/exception_text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace pulsaran::http::detail {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Failures that happen while a connection is being set up: before the request could go out.
bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PROXY:
    case CURLE_WEIRD_SERVER_REPLY:
      return true;
    default:
      return false;
  }
}

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
// What a declared length may make the client set aside before any of the body has arrived.
constexpr std::uint64_t kLargestReserve = 16 << 20;

HttpError body_too_large(std::size_t limit) {
  return HttpError::decoding("response body larger than " + std::to_string(limit) + " bytes");
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

ClientCore::~ClientCore() {
  // Handles go before the pool they use, both on the engine thread.
  if (pool && engine)
    engine->post([pool = pool, handles = std::move(spare_handles)] {
      for (CURL* handle : handles) curl_easy_cleanup(handle);
      curl_share_cleanup(pool);
    });
  for (X509* root : extra_roots) X509_free(root);
}

Transfer::Transfer(std::shared_ptr<ClientCore> client, boost::asio::any_io_executor executor, std::string method,
                   HttpUrl url, std::optional<std::string> body)
    : client_(std::move(client)),
      changed_(std::move(executor), 1),
      method_(std::move(method)),
      url_(std::move(url)),
      request_body_(std::move(body)) {
  if (client_->options.timeout) deadline_ = std::chrono::steady_clock::now() + *client_->options.timeout;
}

Transfer::~Transfer() {
  if (request_headers_) curl_slist_free_all(request_headers_);
}

void Transfer::start() {
  client_->engine->post([self = shared_from_this()] { self->client_->engine->start(self); });
}

void Transfer::cancel() {
  client_->engine->post([self = shared_from_this()] { self->client_->engine->abort(self); });
}

Task<bool> Transfer::wait_for(Phase phase) {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // Phase first: a head that arrived stays arrived even if the body fails afterwards.
      if (phase_ >= phase) co_return true;
      if (failed()) co_return false;
    }
    auto [ec] = co_await changed_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {  // the waiting task was cancelled: the request goes with it
      cancel();
      std::lock_guard lock(mutex_);
      if (!failed()) error_ = HttpError(HttpErrorKind::Other, "request cancelled");
      co_return false;
    }
  }
}

HttpError Transfer::error() const {
  std::lock_guard lock(mutex_);
  if (error_) return *error_;
  // The engine is done with a failed transfer, so what it noted may be read here.
  if (unbuilt_failure_) return refusal_error(phase_);
  return HttpError(HttpErrorKind::Other, "no error");
}

std::optional<std::string> Transfer::header(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& [n, v] : headers_)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::optional<std::string> Transfer::take_body() {
  std::lock_guard lock(mutex_);
  return std::exchange(body_, std::nullopt);
}

bool Transfer::finished() const {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::Finished || failed();
}

void Transfer::notify() {
  head_unannounced_ = false;
  // One pending wake-up is enough: the waiter re-reads the state after each.
  changed_.try_send(boost::system::error_code{});
}

void Transfer::fail(HttpError error) {
  {
    std::lock_guard lock(mutex_);
    if (failed() || phase_ == Phase::Finished) return;
    error_ = std::move(error);
  }
  notify();
}

void Transfer::refuse(Refusal::Reason reason, const char* what) noexcept {
  if (refusal_.reason != Refusal::Reason::None) return;
  refusal_.reason = reason;
  std::strncpy(refusal_.what, what, sizeof refusal_.what - 1);
}

HttpError Transfer::refusal_error(Phase phase) const {
  if (refusal_.reason == Refusal::Reason::BodyTooLarge)
    return body_too_large(client_->options.max_body_size.value_or(kUnlimited));
  if (phase == Phase::Sending) return HttpError::sending(HttpErrorKind::Other, url_.display(), refusal_.what);
  return HttpError::decoding(refusal_.what);
}

void Transfer::fail_unexpectedly(const char* what) noexcept {
  refuse(Refusal::Reason::Failed, what);
  Phase phase;
  {
    std::lock_guard lock(mutex_);
    if (failed() || phase_ == Phase::Finished) return;
    phase = phase_;
  }
  try {
    fail(refusal_error(phase));
    return;
  } catch (...) {
  }
  {
    std::lock_guard lock(mutex_);
    if (failed() || phase_ == Phase::Finished) return;
    unbuilt_failure_ = true;
  }
  try {
    notify();
  } catch (...) {
    // Waking the task takes memory too. Without it the task waits on: nothing more can be done.
  }
}

bool Transfer::begin_hop() {
  if (easy_ == nullptr && !take_handle()) {
    fail(HttpError::sending(HttpErrorKind::Other, url_.display(), "out of memory"));
    return false;
  }

  long timeout_ms = 0;
  if (deadline_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      fail(HttpError::sending(HttpErrorKind::Timeout, url_.display(), "time limit reached"));
      return false;
    }
    timeout_ms = static_cast<long>(left.count());
  }

  if (request_headers_) curl_slist_free_all(std::exchange(request_headers_, nullptr));
  request_headers_ = curl_slist_append(request_headers_, "Accept: */*");
  if (request_body_) {
    request_headers_ = curl_slist_append(request_headers_, "Content-Type: application/json");
    request_headers_ = curl_slist_append(request_headers_, "Expect:");  // no 100-continue round trip
  }
  curl_easy_setopt(easy_, CURLOPT_URL, url_.text.c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, request_headers_);
  if (request_body_) {
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_->size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_body_->data());
  } else {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  }
  if (method_ != "GET" && method_ != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
  else curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
  // Always set, so that curl never looks for a proxy in the environment on its own.
  std::string proxy = client_->proxies.proxy_for(url_);
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, timeout_ms);

  connected_ = false;
  redirect_to_.reset();
  hop_headers_.clear();
  received_.clear();
  hop_body_bytes_ = 0;
  refusal_ = {};
  curl_message_[0] = '\0';
  return true;
}

bool Transfer::take_handle() {
  auto& spares = client_->spare_handles;
  if (!spares.empty()) {
    easy_ = spares.back();
    spares.pop_back();
  } else {
    easy_ = curl_easy_init();
    if (easy_ == nullptr) return false;
    const auto& options = client_->options;
    curl_easy_setopt(easy_, CURLOPT_SHARE, client_->pool);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without a total limit nothing may end a request; curl's own default still gives up on a
    // connection (name, TCP and TLS) after five minutes.
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::numeric_limits<std::int32_t>::max()));
    // The proxy rules, no_proxy included, are ours alone (see proxy_for); curl reads no_proxy
    // from the environment unless told otherwise.
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, hop by hop
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certificates ? 0L : 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_certificates ? 0L : 2L);
    if (!client_->extra_roots.empty()) curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_tls_context);
  }
  // What points at this transfer is set for every transfer the handle serves.
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, curl_message_);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
  return true;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto* transfer = static_cast<Transfer*>(self);
  std::size_t total = size * count;
  std::string_view line(data, total);
  try {
    if (line.starts_with("HTTP/")) {
      transfer->hop_headers_.clear();
    } else if (line == "\r\n" || line == "\n") {
      if (!transfer->end_of_head()) return 0;  // refused: curl stops the hop
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !transfer->hop_headers_.empty()) {
      transfer->hop_headers_.back().second += " " + std::string(trim(line));  // folded continuation
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      transfer->hop_headers_.emplace_back(std::string(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
    }
  } catch (...) {  // memory ran out: this request fails, not the process
    transfer->refuse(Refusal::Reason::Failed, util::current_exception_text());
    return 0;
  }
  return total;
}

bool Transfer::end_of_head() {
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) {  // an interim response; the real one follows
    hop_headers_.clear();
    return true;
  }
  if (is_redirect(status)) {
    const std::string* location = nullptr;
    for (const auto& [name, value] : hop_headers_)
      if (iequals(name, "Location")) location = &value;
    if (location) {
      auto target = resolve_location(url_, *location);
      std::string refusal;
      if (!target) refusal = target.error();
      else if (redirects_ >= 10) refusal = "too many redirects";
      else if (client_->options.redirects == RedirectPolicy::SameOrigin && target->origin() != url_.origin())
        refusal = "redirect to another endpoint refused";
      if (!refusal.empty()) {
        fail(HttpError(HttpErrorKind::Other, "error following redirect for url (" + url_.display() + ")", refusal));
        return false;
      }
      redirect_to_ = std::move(*target);
      return true;
    }
  }
  return publish_head();
}

bool Transfer::publish_head() {
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const std::size_t limit = client_->options.max_body_size.value_or(kUnlimited);
  const bool too_large = length > 0 && static_cast<std::uint64_t>(length) > limit;
  // Room for a declared length up front (within reason: the header is the peer's word).
  if (length > 0 && !too_large)
    received_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length),
                                                                       std::min(limit, kLargestReserve))));
  {
    std::lock_guard lock(mutex_);
    status_ = static_cast<std::uint16_t>(status);
    headers_ = std::move(hop_headers_);
    final_url_ = url_.display();
    phase_ = Phase::Receiving;
  }
  hop_headers_.clear();
  head_unannounced_ = true;
  // The head stands; the body fails before a byte of it is read.
  if (too_large) refuse(Refusal::Reason::BodyTooLarge);
  return !too_large;
}

void Transfer::announce_head() {
  if (!std::exchange(head_unannounced_, false)) return;
  if (!finished()) notify();
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto* transfer = static_cast<Transfer*>(self);
  std::size_t total = size * count;
  try {
    return transfer->keep_body_piece(std::string_view(data, total)) ? total : 0;
  } catch (...) {  // memory ran out: this request fails, not the process
    transfer->refuse(Refusal::Reason::Failed, util::current_exception_text());
    return 0;
  }
}

bool Transfer::keep_body_piece(std::string_view piece) {
  const std::size_t limit = client_->options.max_body_size.value_or(kUnlimited);
  if (piece.size() > limit - hop_body_bytes_) {
    refuse(Refusal::Reason::BodyTooLarge);
    return false;
  }
  hop_body_bytes_ += piece.size();
  if (redirect_to_) return true;  // a redirect's body is counted, then dropped
  // Grown by doubling as usual, but never past the limit: a body that stops just short of it
  // must not cost twice the memory. A fresh string is reserved for exactly that, since the
  // string's own reserve rounds any request below twice its capacity up to twice it.
  if (const std::size_t needed = received_.size() + piece.size(); needed > received_.capacity()) {
    std::string grown;
    grown.reserve(std::min(limit, std::max(needed, 2 * received_.capacity())));
    grown.append(received_);
    received_.swap(grown);
  }
  received_.append(piece);
  return true;
}

int Transfer::on_connected(void* self, char*, char*, int, int) noexcept {
  static_cast<Transfer*>(self)->connected_ = true;
  return CURL_PREREQFUNC_OK;
}

CURLcode Transfer::on_tls_context(CURL*, void* ssl_context, void* self) noexcept {
  auto* transfer = static_cast<Transfer*>(self);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  for (X509* root : transfer->client_->extra_roots) X509_STORE_add_cert(store, root);
  return CURLE_OK;
}

HttpError Transfer::send_failure(CURLcode result) const {
  std::string detail = curl_message_[0] != '\0' ? curl_message_ : curl_easy_strerror(result);
  HttpErrorKind kind = HttpErrorKind::Other;
  if (result == CURLE_OPERATION_TIMEDOUT) kind = HttpErrorKind::Timeout;
  else if (!connected_ && is_connect_failure(result)) kind = HttpErrorKind::Connect;
  return HttpError::sending(kind, url_.display(), std::move(detail));
}

Transfer::Next Transfer::on_done(CURLcode result) {
  Phase phase;
  {
    std::lock_guard lock(mutex_);
    if (failed()) return Next::Done;
    phase = phase_;
  }
  if (refusal_.reason != Refusal::Reason::None) {
    fail(refusal_error(phase));
    return Next::Done;
  }
  if (phase == Phase::Receiving) {
    if (result != CURLE_OK) {
      fail(HttpError::decoding(curl_message_[0] != '\0' ? curl_message_ : curl_easy_strerror(result)));
      return Next::Done;
    }
    {
      std::lock_guard lock(mutex_);
      body_ = std::move(received_);
      phase_ = Phase::Finished;
    }
    received_.clear();
    notify();
    return Next::Done;
  }
  if (result == CURLE_OK && redirect_to_) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    // As browsers do: 301, 302 and 303 turn a request with a body into a GET without one.
    if ((status == 301 || status == 302 || status == 303) && method_ != "GET" && method_ != "HEAD") {
      method_ = "GET";
      request_body_.reset();
    }
    ++redirects_;
    url_ = std::move(*redirect_to_);
    return begin_hop() ? Next::Again : Next::Done;
  }
  fail(result == CURLE_OK ? HttpError::sending(HttpErrorKind::Other, url_.display(), "no response")
                          : send_failure(result));
  return Next::Done;
}

void Transfer::fail_to_start(std::string detail) {
  fail(HttpError::sending(HttpErrorKind::Other, url_.display(), std::move(detail)));
}

void Transfer::abandon() { fail(HttpError(HttpErrorKind::Other, "request cancelled")); }

void Transfer::release_handle() noexcept {
  if (easy_ == nullptr) return;
  // Two spares serve a client that polls while it fetches something else now and then.
  if (client_->spare_handles.size() < 2) {
    try {
      client_->spare_handles.push_back(easy_);
      easy_ = nullptr;
      return;
    } catch (const std::bad_alloc&) {  // no room to keep it: it goes
    }
  }
  curl_easy_cleanup(std::exchange(easy_, nullptr));
}

}  // namespace pulsaran::http::detail
