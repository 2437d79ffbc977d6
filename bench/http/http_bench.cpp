// 1,000 sequential GETs of a 50 KB JSON body over HTTPS on loopback with one client, the way the
// game watcher polls. Reports requests per second (wall clock), the client's CPU time per request
// (the process's CPU time minus the in-process server's thread) and the TLS handshakes the server
// saw (1: every request rides the first connection). BM_CurlEasyReference does the same work with
// a blocking libcurl easy handle on the benchmark's thread, as the floor for the client's cost.

#include "platform/http/http_client.hpp"
#include "support/block_on.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_tls.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <time.h>

namespace {

using namespace pulsaran;
using testkit::LoopbackHttpServer;
// Each benchmark iteration issues this many requests, and `report` multiplies the iteration count
// by it to get the total number of requests.
constexpr int requests_per_round = 1000;

// Builds a JSON body exactly `size` bytes long; events are added only while the body is still more
// than 120 bytes short of `size`, which leaves room for the closing text before the padding is
// added.
std::string json_body(std::size_t size) {
  std::string body = "{\"events\":[";
  for (int i = 0; body.size() + 120 < size; ++i) {
    if (i > 0) body += ",";
    body += "{\"EventID\":" + std::to_string(i) + ",\"EventName\":\"ChampionKill\",\"EventTime\":" +
            std::to_string(i * 1.25) + ",\"KillerName\":\"Summoner " + std::to_string(i % 10) + "\"}";
  }
  body += "],\"pad\":\"";
  // The 2 reserves room for the closing `"}`, so for a `size` of 51,200 the finished string is
  // exactly 51,200 bytes.
  body.append(size - body.size() - 2, 'x');
  body += "\"}";
  return body;
}

// CPU time of every thread in this process, so the in-process server's thread is included here and
// must be subtracted by the caller.
std::chrono::nanoseconds process_cpu_time() {
  timespec spent{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

struct Setup {
  LoopbackHttpServer server{LoopbackHttpServer::Tls::On};
  std::string url;
  Setup() {
    // Every request gets the same 51,200-byte body.
    server.reply_always(testkit::ScriptedReply::json(json_body(50 * 1024)));
    url = server.url("/liveclientdata/allgamedata");
  }
};

void report(benchmark::State& state, const Setup& setup, std::chrono::nanoseconds client_cpu, std::size_t bytes) {
  double requests = static_cast<double>(state.iterations()) * requests_per_round;
  // kIsRate divides by the run's elapsed real time, so with 3 iterations this is 3,000 requests
  // over the wall-clock duration.
  state.counters["requests_per_s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
  state.counters["client_cpu_us_per_request"] = std::chrono::duration<double, std::micro>(client_cpu).count() / requests;
  // Both server counts cover every iteration since setup, so 1 handshake means all 3,000 requests
  // shared one connection.
  state.counters["tls_handshakes"] = static_cast<double>(setup.server.tls_handshakes());
  state.counters["connections"] = static_cast<double>(setup.server.accepted_connections());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Any failed request or body read makes the whole round return 0, which the caller treats as an
// error; a clean round returns 1,000 × 51,200 bytes.
Task<std::size_t> poll(http::HttpClient client, std::string url) {
  std::size_t bytes = 0;
  for (int i = 0; i < requests_per_round; ++i) {
    auto response = co_await client.get(url);
    if (!response) co_return 0;
    auto body = co_await response->bytes();
    if (!body) co_return 0;
    bytes += body->size();
  }
  co_return bytes;
}

void BM_SequentialHttpsGets(benchmark::State& state) {
  Setup setup;
  auto client = http::HttpClient::create({.timeout = std::chrono::seconds(2),
                                          .extra_root_certificates = testkit::TestTls::shared().ca_cert_pem});
  std::chrono::nanoseconds client_cpu{};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Subtracting the server thread's CPU before and after leaves only the client's share of the
    // process time.
    auto before = process_cpu_time() - setup.server.thread_cpu_time();
    std::size_t round = testkit::block_on(poll(*client, setup.url));
    client_cpu += process_cpu_time() - setup.server.thread_cpu_time() - before;
    if (round == 0) state.SkipWithError("a request failed");
    bytes += round;
  }
  report(state, setup, client_cpu, bytes);
}
BENCHMARK(BM_SequentialHttpsGets)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// libcurl write callback: it appends each chunk to the string passed as WRITEDATA, and returning
// the full `size * count` tells libcurl that every byte was taken.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// Runs while libcurl sets up TLS, adding the test CA to the context's store so the loopback
// server's certificate verifies; the -1 length makes OpenSSL read the PEM up to its terminating
// NUL.
CURLcode add_test_ca(CURL*, void* ssl_context, void*) {
  BIO* bio = BIO_new_mem_buf(testkit::TestTls::shared().ca_cert_pem.data(), -1);
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context)), ca);
  X509_free(ca);
  BIO_free(bio);
  return CURLE_OK;
}

// One easy handle is reused for every request, which lets libcurl keep the connection open between
// them.
void BM_CurlEasyReference(benchmark::State& state) {
  Setup setup;
  CURL* easy = curl_easy_init();
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, setup.url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_test_ca);
  // An empty string turns off proxy use, including any proxy named in environment variables.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  std::chrono::nanoseconds client_cpu{};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto before = process_cpu_time() - setup.server.thread_cpu_time();
    for (int i = 0; i < requests_per_round; ++i) {
      // Cleared before each request so that `bytes` counts each response exactly once.
      body.clear();
      if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("a request failed");
      bytes += body.size();
    }
    client_cpu += process_cpu_time() - setup.server.thread_cpu_time() - before;
  }
  curl_easy_cleanup(easy);
  report(state, setup, client_cpu, bytes);
}
BENCHMARK(BM_CurlEasyReference)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
