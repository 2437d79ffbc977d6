#include "platform/http/curl_engine.hpp"

#include "platform/http/transfer.hpp"
#include "platform/runtime/async_runtime.hpp"
#include "platform/util/exception_text.hpp"

#include <pthread.h>

#include <future>

namespace pulsaran::http::detail {
namespace {

// The thread serves every other request whatever escapes one job.
void run_guarded(const auto& job) noexcept {
  try {
    job();
  } catch (...) {
  }
}

// Work on one transfer: when it throws (memory ran out), that transfer fails with the error's
// text; nothing else would ever end it, as only curl enforces time limits.
void for_transfer(const std::shared_ptr<Transfer>& transfer, const auto& work) noexcept {
  try {
    work();
  } catch (...) {
    transfer->fail_unexpectedly(util::current_exception_text());
    transfer->release_handle();
  }
}

}  // namespace

std::shared_ptr<CurlEngine> CurlEngine::shared() {
  // The runtime is created first so that it outlives the engine at exit: the engine's last
  // completions are posted to its executor.
  static const bool runtime_first = (AsyncRuntime::instance(), true);
  (void)runtime_first;
  // Stopped at exit even if a client is still alive somewhere, so that no transfer runs while
  // the libraries it uses are torn down.
  struct Holder {
    std::shared_ptr<CurlEngine> engine;
    ~Holder() {
      if (engine) engine->stop();
    }
  };
  static const Holder holder{[] {
    std::shared_ptr<CurlEngine> created(new CurlEngine());
    return created->launch() ? created : nullptr;
  }()};
  return holder.engine;
}

bool CurlEngine::launch() {
  std::promise<bool> set_up_result;
  std::future<bool> ready = set_up_result.get_future();
  try {
    thread_ = std::thread([this, &set_up_result] {
      ::pthread_setname_np(::pthread_self(), "pulsaran-http");
      const bool ok = set_up();
      set_up_result.set_value(ok);
      if (ok) run();
    });
  } catch (const std::system_error&) {
    return false;
  }
  if (ready.get()) return true;
  thread_.join();
  return false;
}

bool CurlEngine::set_up() {
  // On this thread, not the caller's: the per-thread state OpenSSL keeps for the thread that
  // loads its configuration is freed when a thread ends, but only while OpenSSL is still set
  // up. This thread ends before the exit handler that curl_global_init registers tears OpenSSL
  // down; a runtime worker, which usually creates the first client, ends after it.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return false;
  multi_ = curl_multi_init();
  return multi_ != nullptr;
}

void CurlEngine::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (thread_.joinable()) {
    curl_multi_wakeup(multi_);
    thread_.join();
  }
}

CurlEngine::~CurlEngine() {
  stop();
  if (multi_) curl_multi_cleanup(multi_);
}

void CurlEngine::post(std::function<void()> job) {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      jobs_.push_back(std::move(job));
      queued = true;
    }
  }
  if (queued) curl_multi_wakeup(multi_);
  else job();
}

void CurlEngine::run() {
  std::vector<std::function<void()>> jobs;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // Ends only with nothing left behind: a client freed at the last moment still gets its
      // handles cleaned up, and no request is left waiting for an answer that never comes.
      if (stopping_ && jobs_.empty() && active_.empty()) {
        stopped_ = true;
        return;
      }
      closing_ = stopping_;
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) run_guarded(job);
    jobs.clear();  // may post again: a job can hold the last reference to a client
    if (closing_) {
      abandon_all();
      continue;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    run_guarded([this] { collect_finished(); });
    for (auto& [easy, transfer] : active_) transfer->announce_head();
    // Sleeps until a socket is ready, curl's next timer, or a wakeup from post().
    curl_multi_poll(multi_, nullptr, 0, 60'000, nullptr);
  }
}

void CurlEngine::start(const std::shared_ptr<Transfer>& transfer) {
  for_transfer(transfer, [&] {
    if (closing_) {
      transfer->abandon();
      return;
    }
    if (!transfer->begin_hop()) {  // failed before anything went out; already reported
      transfer->release_handle();
      return;
    }
    add(transfer);
  });
}

void CurlEngine::add(const std::shared_ptr<Transfer>& transfer) {
  CURL* easy = transfer->easy();
  active_[easy] = transfer;  // if this runs out of memory, the caller's for_transfer fails the request
  if (const CURLMcode added = curl_multi_add_handle(multi_, easy); added != CURLM_OK) {
    active_.erase(easy);
    transfer->fail_to_start(curl_multi_strerror(added));
    transfer->release_handle();
  }
}

void CurlEngine::abort(const std::shared_ptr<Transfer>& transfer) {
  CURL* easy = transfer->easy();
  if (easy == nullptr || !active_.contains(easy)) return;
  detach(easy);
  for_transfer(transfer, [&] {
    transfer->abandon();
    transfer->release_handle();
  });
}

void CurlEngine::abandon_all() {
  auto active = std::move(active_);
  active_.clear();
  for (auto& [easy, transfer] : active) {
    curl_multi_remove_handle(multi_, easy);
    transfer->abandon();
    transfer->release_handle();
  }
}

void CurlEngine::detach(CURL* easy) {
  curl_multi_remove_handle(multi_, easy);
  active_.erase(easy);
}

void CurlEngine::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    auto found = active_.find(easy);
    if (found == active_.end()) continue;
    std::shared_ptr<Transfer> transfer = found->second;
    detach(easy);
    for_transfer(transfer, [&] {
      // A followed redirect runs the next hop on the same handle.
      if (transfer->on_done(result) == Transfer::Next::Again) {
        add(transfer);
      } else {
        transfer->release_handle();
      }
    });
  }
}

}  // namespace pulsaran::http::detail
