#include "platform/log/log.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace pulsaran::log {
namespace {

struct Installed {
  std::shared_ptr<Sink> sink;
  Level min_level;
};

// The sink is swapped rarely and read on every event: an atomic shared_ptr keeps reads lock-free
// in the common case of no sink, where `active_level` alone answers.
std::atomic<int> active_level{-1};  // -1: no sink
std::mutex install_mutex;
std::shared_ptr<const Installed> installed;

std::shared_ptr<const Installed> current() {
  std::lock_guard lock(install_mutex);
  return installed;
}

class StderrSink final : public Sink {
 public:
  void write(const Record& r) override {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto secs = system_clock::to_time_t(now);
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1'000'000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    std::string line;
    line.reserve(128);
    line.append(stamp).append(" ").append(level_name(r.level)).append(" ");
    for (const auto& s : r.spans) line.append(s).append(":");
    if (!r.spans.empty()) line.append(" ");
    line.append(r.target).append(": ").append(r.message);
    for (const auto& [k, v] : r.fields) line.append(" ").append(k).append("=").append(v);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "?";
}

const std::string* Record::field(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (k == name) return &v;
  return nullptr;
}

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink, Level min_level) {
  std::lock_guard lock(install_mutex);
  auto previous = installed ? installed->sink : nullptr;
  if (sink) {
    installed = std::make_shared<const Installed>(Installed{std::move(sink), min_level});
    active_level.store(static_cast<int>(min_level), std::memory_order_release);
  } else {
    installed.reset();
    active_level.store(-1, std::memory_order_release);
  }
  return previous;
}

void init_from_env() {
  const char* value = std::getenv("PULSARAN_LOG");
  if (value == nullptr) return;
  const std::string_view v(value);
  Level level;
  if (v == "debug" || v == "trace") level = Level::Debug;
  else if (v == "info") level = Level::Info;
  else if (v == "warn") level = Level::Warn;
  else if (v == "error") level = Level::Error;
  else return;
  set_sink(std::make_shared<StderrSink>(), level);
}

bool enabled(Level level) {
  const int active = active_level.load(std::memory_order_acquire);
  return active >= 0 && static_cast<int>(level) >= active;
}

std::string render_value(const FieldValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const {
      char buf[32];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      return ec == std::errc{} ? std::string(buf, end) : std::string("NaN");
    }
    std::string operator()(std::string_view s) const { return std::string(s); }
  };
  return std::visit(Visitor{}, value);
}

void event(Level level, std::string_view target, std::string_view message, Fields fields, const Span* span) {
  if (!enabled(level)) return;
  const auto sink = current();
  if (!sink || level < sink->min_level) return;
  Record record{level, std::string(target), std::string(message), {}, {}};
  if (span != nullptr) {
    record.spans = span->path();
    record.fields = span->fields();
  }
  for (const auto& f : fields) record.fields.emplace_back(std::string(f.name), render_value(f.value));
  sink->sink->write(record);
}

Span::Span(std::string_view name, Fields fields, const Span* parent) {
  if (parent != nullptr) {
    path_ = parent->path_;
    fields_ = parent->fields_;
  }
  path_.emplace_back(name);
  // Fields are rendered only when somebody listens; spans are cheap otherwise.
  if (active_level.load(std::memory_order_acquire) >= 0)
    for (const auto& f : fields) fields_.emplace_back(std::string(f.name), render_value(f.value));
}

void CaptureSink::write(const Record& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<Record> CaptureSink::find(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> out;
  for (const auto& r : records_)
    if (r.message == message) out.push_back(r);
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()), previous_(set_sink(sink_)) {}

ScopedCapture::~ScopedCapture() { set_sink(previous_); }

}  // namespace pulsaran::log
