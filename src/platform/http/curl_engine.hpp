#pragma once
// The one thread that drives every transfer of the process through one curl multi handle.
//
// Why a thread and not the runtime's reactor: curl expects level-triggered readiness (it may
// leave bytes in a socket and ask to be told again), while Asio's epoll reactor is edge-triggered
// and its async_wait can miss readiness that arrived before the wait was queued. curl's own poll
// loop has neither problem, costs one mostly sleeping thread for all clients together, and no
// request ever blocks a runtime worker. Work reaches the thread through a queue and
// curl_multi_wakeup; results go back to the waiting task through its executor.

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pulsaran::http::detail {

class Transfer;

class CurlEngine {
 public:
  // The process-wide engine, started on first use; nullptr when it cannot start.
  static std::shared_ptr<CurlEngine> shared();

  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  // Runs `job` on the engine thread, after the jobs posted before it. Once the thread has ended
  // (at exit), runs it on the caller's thread: the jobs left then only fail requests and free a
  // client's own handles, which nothing else touches any more.
  void post(std::function<void()> job);

  // Engine thread only.
  void start(const std::shared_ptr<Transfer>& transfer);
  void abort(const std::shared_ptr<Transfer>& transfer);

 private:
  CurlEngine() = default;
  bool launch();
  // Sets up curl on the engine thread; false when it cannot.
  bool set_up();
  // Ends the thread once it has run the jobs posted so far and failed the requests in flight.
  // Called at exit, before the runtime goes.
  void stop();
  void run();
  // Hands a transfer whose hop is set up to curl, or fails it; throws when memory runs out.
  void add(const std::shared_ptr<Transfer>& transfer);
  void collect_finished();
  void detach(CURL* easy);
  void abandon_all();

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::function<void()>> jobs_;
  bool stopping_ = false;
  bool stopped_ = false;  // the thread has ended; jobs run where they are posted
  std::thread thread_;
  // Engine thread only (and read-only once it has ended).
  bool closing_ = false;  // saw stopping_: requests fail instead of starting
  // Transfers in the multi handle, kept alive until curl is done with them.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
};

}  // namespace pulsaran::http::detail
