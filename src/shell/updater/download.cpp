#include "shell/updater/download.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "platform/http/url.hpp"

namespace pulsaran::shell::updater {

namespace {

struct Receiver {
  const FetchOptions& options;
  const BodySink& sink;
  const FetchProgress& progress;
  CURL* easy;
  std::uint64_t received = 0;
  bool started = false;
  long status = 0;
  bool too_large = false;
  std::string sink_error{};
  // Thrown by the sink or a progress report: carried past curl, which is C, and rethrown after it.
  std::exception_ptr escaped{};

  void start() {
    started = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 != 2) return;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    if (announced && *announced > options.max_bytes) {
      too_large = true;  // refused before a byte of it is taken
      return;
    }
    if (progress.started) progress.started(announced);
  }

  // How much of `piece` was taken; less than all of it ends the transfer.
  std::size_t take(std::span<const std::uint8_t> piece) {
    if (!started) start();
    if (status / 100 != 2 || too_large) return 0;  // the error is the status or the size; the body is not wanted
    if (piece.size() > options.max_bytes - received) {
      too_large = true;
      return 0;
    }
    if (auto taken = sink(piece); !taken) {
      sink_error = std::move(taken.error());
      return 0;
    }
    received += piece.size();
    if (progress.chunk) progress.chunk(piece.size());
    return piece.size();
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Receiver*>(self_ptr);
    try {
      return self.take({reinterpret_cast<const std::uint8_t*>(data), size * count});
    } catch (...) {
      self.escaped = std::current_exception();
      return 0;
    }
  }
};

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

std::expected<void, std::string> https_stream(const std::string& url, const FetchOptions& options,
                                              const BodySink& sink, const FetchProgress& progress) {
  const std::string shown = http::without_credentials(url);
  if (!url.starts_with("https://")) return std::unexpected("refusing to fetch " + shown + " over a channel other than https");
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("cannot set up an HTTP transfer"));
  Receiver receiver{options, sink, progress, easy.get()};
  char message[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer ends instead of hanging the update dialog forever.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
  if (options.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(options.timeout->count()));
  if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "pulsaran-updater");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Receiver::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &receiver);

  // A body cut short of its announced length (or of its last chunk) is CURLE_PARTIAL_FILE or a
  // receive error here, never a success.
  const CURLcode result = curl_easy_perform(e);
  if (receiver.escaped) std::rethrow_exception(receiver.escaped);
  if (!receiver.started) receiver.start();  // an empty body never reached the callback
  if (receiver.status != 0 && receiver.status / 100 != 2) {
    return std::unexpected("the server answered status " + std::to_string(receiver.status) + " for " + shown);
  }
  if (receiver.too_large) return std::unexpected("the download from " + shown + " is larger than allowed");
  if (!receiver.sink_error.empty()) return std::unexpected(std::move(receiver.sink_error));
  if (result != CURLE_OK) {
    const std::string detail = message[0] != '\0' ? message : curl_easy_strerror(result);
    return std::unexpected("error sending request for url (" + shown + "): " + detail);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url, const FetchOptions& options,
                                                                const FetchProgress& progress) {
  std::vector<std::uint8_t> body;
  const BodySink keep = [&body](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
    body.insert(body.end(), piece.begin(), piece.end());
    return {};
  };
  if (auto fetched = https_stream(url, options, keep, progress); !fetched) return std::unexpected(fetched.error());
  return body;
}

}  // namespace pulsaran::shell::updater
