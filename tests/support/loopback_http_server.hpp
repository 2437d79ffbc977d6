#pragma once
// An HTTP/1.1 (optionally TLS) server on 127.0.0.1 for tests, running on its own thread. Each
// request is answered by a script: status, headers, body, delays, a body dribbled out in pieces,
// or a connection dropped without an answer. Requests, accepted connections and TLS handshakes
// are recorded so that tests can check what a client sent and how it connected.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pulsaran::testkit {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string body;
  std::size_t connection = 0;  // 1-based number of the TCP connection it arrived on

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  enum class Framing { ContentLength, Chunked, UntilClose };

  int status = 200;
  std::string reason;  // empty: the standard phrase, or none for a code without one
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // ContentLength adds "Content-Length" unless the script set one itself (possibly a wrong one).
  Framing framing = Framing::ContentLength;
  std::chrono::milliseconds delay_before_head{0};
  // With piece_size > 0 the body goes out in pieces of that size, pausing before each later one.
  std::size_t piece_size = 0;
  std::chrono::milliseconds pause_between_pieces{0};
  bool close_without_answer = false;  // read the request, then drop the connection
  bool close_after = false;           // answer, then drop the connection

  static ScriptedReply json(std::string body, int status = 200);
  static ScriptedReply text(std::string body, std::string content_type = "text/plain; charset=utf-8",
                            int status = 200);
  static ScriptedReply redirect(int status, std::string location);
};

class LoopbackHttpServer {
 public:
  enum class Tls { Off, On };  // On serves the shared test certificate (see test_tls.hpp)
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // Without a handler every request gets "200 OK" with an empty body.
  explicit LoopbackHttpServer(Tls tls = Tls::Off, Handler handler = {});
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  void set_handler(Handler handler);
  void reply_always(ScriptedReply reply);

  std::uint16_t port() const;
  std::string base_url() const;                 // "http://127.0.0.1:<port>" or "https://..."
  std::string url(std::string_view target) const;  // base_url() + target

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t accepted_connections() const;
  std::size_t tls_handshakes() const;

  // CPU time the server's thread has used so far (for benchmarks that count the client alone).
  std::chrono::nanoseconds thread_cpu_time() const;

  // Drops every open connection (e.g. idle keep-alive ones) and waits until that is done.
  void close_all_connections();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pulsaran::testkit
