#pragma once
// One request from its first byte to the end of its body, redirects included. The requesting
// task and the engine thread share it: the engine drives the curl handle, the task waits for the
// head and then for the body.

#include "platform/http/http_client.hpp"
#include "platform/http/proxy.hpp"
#include "platform/http/url.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <curl/curl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pulsaran::http::detail {

class CurlEngine;

// What the copies of one HttpClient share: settings, the engine and the connection pool.
struct ClientCore {
  HttpClientOptions options;
  ProxySettings proxies;
  std::vector<X509*> extra_roots;
  std::shared_ptr<CurlEngine> engine;
  CURLSH* pool = nullptr;  // connections, TLS sessions and DNS answers of this client
  // Handles of finished requests, kept for the next ones (engine thread only): setting up a
  // fresh handle costs more than the rest of a small request on a kept-alive connection.
  std::vector<CURL*> spare_handles;

  ~ClientCore();
};

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  enum class Phase { Sending, Receiving, Finished };
  enum class Next { Done, Again };

  Transfer(std::shared_ptr<ClientCore> client, boost::asio::any_io_executor executor, std::string method,
           HttpUrl url, std::optional<std::string> body);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Task side, any thread.
  void start();
  void cancel();
  // Waits until the transfer reached `phase` or failed; true when it did not fail.
  Task<bool> wait_for(Phase phase);
  HttpError error() const;
  std::uint16_t status() const { return status_; }
  const std::string& final_url() const { return final_url_; }
  std::optional<std::string> header(std::string_view name) const;
  // The body once Finished; empty on a second call.
  std::optional<std::string> take_body();
  bool finished() const;

  // Engine thread.
  CURL* easy() const { return easy_; }
  // Creates the curl handle on first use: handles that share a pool are only touched here.
  bool begin_hop();
  Next on_done(CURLcode result);
  // curl would not take the hop.
  void fail_to_start(std::string detail);
  // A job working on this transfer threw (memory ran out): the request fails with the error's
  // text rather than waiting for an answer that never comes, even when the error itself cannot
  // be built now.
  void fail_unexpectedly(const char* what) noexcept;
  void abandon();
  void release_handle() noexcept;
  // Tells the waiting task about a head that arrived, unless the body has followed already
  // (then one wake-up covers both). Called once the engine has handled all ready sockets.
  void announce_head();

 private:
  // curl's callbacks: nothing may be thrown through curl.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static int on_connected(void* self, char*, char*, int, int) noexcept;
  static CURLcode on_tls_context(CURL*, void* ssl_context, void* self) noexcept;

  // Why a hop or a job stopped, noted without allocating: inside curl's callbacks, or when memory
  // has run out. The error is built from it later, outside the callback.
  struct Refusal {
    enum class Reason : std::uint8_t { None, BodyTooLarge, Failed };
    Reason reason = Reason::None;
    char what[64] = {};  // Failed: the text of what was thrown, cut short if need be
  };

  bool take_handle();
  // Notes the first refusal of the hop; later ones add nothing.
  void refuse(Refusal::Reason reason, const char* what = "") noexcept;
  // The refusal as the request's error: a failed body once the head is out, else a failed send.
  HttpError refusal_error(Phase phase) const;
  bool failed() const { return error_.has_value() || unbuilt_failure_; }  // with `mutex_` held
  bool end_of_head();
  // Keeps one piece of the body, unless it would take the body past the client's limit.
  bool keep_body_piece(std::string_view piece);
  void fail(HttpError error);
  // False when the head announces a body larger than the limit.
  bool publish_head();
  void finish();
  void notify();
  HttpError send_failure(CURLcode result) const;

  std::shared_ptr<ClientCore> client_;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> changed_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;

  // Engine thread only.
  CURL* easy_ = nullptr;
  curl_slist* request_headers_ = nullptr;
  std::string method_;
  HttpUrl url_;
  std::optional<std::string> request_body_;
  int redirects_ = 0;
  bool connected_ = false;
  bool head_unannounced_ = false;  // the current hop got past connecting (TCP, proxy, TLS)
  std::optional<HttpUrl> redirect_to_;
  std::vector<std::pair<std::string, std::string>> hop_headers_;
  std::string received_;
  std::size_t hop_body_bytes_ = 0;  // received on this hop, a redirect's discarded body included
  // Why a callback stopped the hop; curl itself then reports only a write error.
  Refusal refusal_;
  char curl_message_[CURL_ERROR_SIZE] = {};

  // Shared; written by the engine before `phase_` moves on, read by the task after it did.
  mutable std::mutex mutex_;
  Phase phase_ = Phase::Sending;
  std::optional<HttpError> error_;
  // Failed when not even the error could be built: error() builds it from `refusal_`.
  bool unbuilt_failure_ = false;
  std::uint16_t status_ = 0;
  std::string final_url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::string> body_;
};

}  // namespace pulsaran::http::detail
