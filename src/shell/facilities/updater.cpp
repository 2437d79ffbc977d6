#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "shell/facilities/facilities.hpp"
#include "shell/guarded.hpp"
#include "shell/main_thread.hpp"

namespace pulsaran::shell {

namespace {

// Releases found by "check", by the resource id the page hands back to download them.
class ReleaseTable {
 public:
  std::uint32_t add(updater::Release release) {
    std::lock_guard lock(mutex_);
    releases_.emplace(++last_id_, std::move(release));
    return last_id_;
  }
  std::optional<updater::Release> find(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    const auto it = releases_.find(rid);
    if (it == releases_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t last_id_ = 0;
  std::map<std::uint64_t, updater::Release> releases_;
};

struct UpdaterState {
  updater::Updater updater;
  std::string current_version;
  ReleaseTable releases;
};

// Progress for the page's channel. A download hands over pieces far faster than the page can
// draw them, so the byte counts pile up here and go out as one "Progress" per main-loop turn;
// the page only ever sums them.
class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
 public:
  ProgressRelay(std::shared_ptr<PageLink> page, std::uint32_t channel) : page_(std::move(page)), channel_(channel) {}

  void started(std::optional<std::uint64_t> length) {
    json::JsonValue content_length = length ? json::JsonValue(*length) : json::JsonValue();
    page_->send_to_channel(channel_, json::JsonObject{{"event", "Started"},
                                                      {"data", json::JsonObject{{"contentLength", content_length}}}});
  }

  void progress(std::size_t length) {
    pending_.fetch_add(length);
    if (flush_posted_.exchange(true)) return;
    post_to_main_thread([self = shared_from_this()] { self->flush(); });
  }

  // Posted after every earlier flush, so the page sees all progress before "Finished".
  void finished() { page_->send_to_channel(channel_, json::JsonObject{{"event", "Finished"}}); }

 private:
  void flush() {
    // Cleared before taking the count: bytes added after this point post a flush of their own.
    flush_posted_.store(false);
    const std::uint64_t bytes = pending_.exchange(0);
    if (bytes == 0) return;
    page_->send_to_channel_here(channel_, json::JsonObject{{"event", "Progress"},
                                                           {"data", json::JsonObject{{"chunkLength", bytes}}}});
  }

  std::shared_ptr<PageLink> page_;
  std::uint32_t channel_;
  std::atomic<std::uint64_t> pending_{0};
  std::atomic<bool> flush_posted_{false};
};

std::optional<std::uint64_t> unsigned_argument(const json::JsonValue& args, std::string_view key) {
  const json::JsonValue* value = args.find(key);
  if (value == nullptr || !value->is_number() || !value->as_number().is_u64()) return std::nullopt;
  return value->as_number().u64();
}

json::JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? json::JsonValue(*text) : json::JsonValue();
}

}  // namespace

void add_updater_facility(FacilityTable& table, updater::UpdaterConfig config, std::string current_version,
                          std::shared_ptr<PageLink> page) {
  auto state = std::make_shared<UpdaterState>(updater::Updater(std::move(config)), std::move(current_version));

  table.add("plugin:updater|check", [state](FacilityCall call) {
    // Network work stays off the GTK thread; the answer finds its own way back.
    // An exception that left a thread's body would end the process: it fails this call instead.
    std::thread([state, responder = std::move(call.responder)] {
      guarded("the update check", [&] {
        auto found = state->updater.check();
        if (!found) return responder->reject(std::move(found.error()));
        if (!*found) return responder->resolve(nullptr);
        const updater::Release& release = **found;
        json::JsonObject metadata{{"version", release.version_text},
                                  {"currentVersion", state->current_version},
                                  {"date", optional_text(release.pub_date)},
                                  {"body", optional_text(release.notes)}};
        metadata.insert_or_assign("rid", state->releases.add(release));
        responder->resolve(std::move(metadata));
      }, [&](const char* error) { responder->reject(error); });
    }).detach();
  });

  table.add("plugin:updater|download_and_install", [state, page](FacilityCall call) {
    const auto rid = unsigned_argument(call.args, "rid");
    const auto channel = unsigned_argument(call.args, "onEvent");
    if (!rid || !channel || *channel > UINT32_MAX) {
      return call.responder->reject(
          std::string("invalid args for command `download_and_install`: expected `rid` and `onEvent` ids"));
    }
    auto release = state->releases.find(*rid);
    if (!release) return call.responder->reject("resource id " + std::to_string(*rid) + " is invalid");
    auto relay = std::make_shared<ProgressRelay>(page, static_cast<std::uint32_t>(*channel));
    std::thread([state, relay, release = std::move(*release), responder = std::move(call.responder)] {
      guarded("the update download", [&] {
        updater::DownloadEvents events{
            [&](std::optional<std::uint64_t> length) { relay->started(length); },
            [&](std::size_t length) { relay->progress(length); },
            [&] { relay->finished(); },
        };
        auto installed = state->updater.download_and_install(release, events);
        if (!installed) return responder->reject(std::move(installed.error()));
        responder->resolve(nullptr);
      }, [&](const char* error) { responder->reject(error); });
    }).detach();
  });
}

}  // namespace pulsaran::shell
