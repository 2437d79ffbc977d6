#include "shell/updater/download.hpp"

#include <curl/curl.h>

#include <memory>

namespace pulsaran::shell::updater {

namespace {

struct Receiver {
  const FetchOptions& options;
  const FetchProgress& progress;
  CURL* easy;
  std::vector<std::uint8_t> body;
  bool started = false;
  long status = 0;
  bool too_large = false;

  void start() {
    started = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 != 2) return;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    if (announced && *announced <= options.max_bytes) body.reserve(static_cast<std::size_t>(*announced));
    if (progress.started) progress.started(announced);
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto& self = *static_cast<Receiver*>(self_ptr);
    const std::size_t length = size * count;
    if (!self.started) self.start();
    if (self.status / 100 != 2) return 0;  // the error is the status; the body is not wanted
    if (self.body.size() + length > self.options.max_bytes) {
      self.too_large = true;
      return 0;
    }
    self.body.insert(self.body.end(), data, data + length);
    if (self.progress.chunk) self.progress.chunk(length);
    return length;
  }
};

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> https_get(const std::string& url, const FetchOptions& options,
                                                                const FetchProgress& progress) {
  if (!url.starts_with("https://")) return std::unexpected("refusing to fetch " + url + " over a channel other than https");
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("cannot set up an HTTP transfer"));
  Receiver receiver{options, progress, easy.get(), {}};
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

  const CURLcode result = curl_easy_perform(e);
  if (!receiver.started) receiver.start();  // an empty body never reached the callback
  if (receiver.status != 0 && receiver.status / 100 != 2) {
    return std::unexpected("the server answered status " + std::to_string(receiver.status) + " for " + url);
  }
  if (receiver.too_large) return std::unexpected("the download from " + url + " is larger than allowed");
  if (result != CURLE_OK) {
    const std::string detail = message[0] != '\0' ? message : curl_easy_strerror(result);
    return std::unexpected("error sending request for url (" + url + "): " + detail);
  }
  return std::move(receiver.body);
}

}  // namespace pulsaran::shell::updater
