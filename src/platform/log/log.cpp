/*
 * Routes log events to one process-wide sink. set_sink swaps a shared Installed under
 * install_mutex and mirrors its level into active_level, which enabled reads without a lock. event
 * checks that level, takes a snapshot of the sink through current(), renders span and event fields
 * to text in a Record and hands it to the sink with no lock held. A Span copies its parent's path
 * and fields when built. format_line and append_text make the stderr sink's one-line text;
 * CaptureSink and ScopedCapture collect records for tests.
 */
#include "platform/log/log.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace pulsaran::log {
namespace {

// Without a sink `active_level` alone answers, with one relaxed-cost atomic load; the mutex is
// only taken for events that some sink wants.
std::atomic<int> active_level{-1};  // -1: no sink
// Guards installed; set_sink also stores active_level while holding it, so the pair changes
// together for concurrent set_sink calls.
std::mutex install_mutex;
std::shared_ptr<const Installed> installed;  // null: no sink

// Returns a copy of the shared_ptr, so the caller keeps the sink alive even if set_sink replaces
// it before write returns.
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
    // Sub-second part: microseconds since the epoch modulo 1,000,000, e.g. a count ending in
    // 1234567 gives 234567, printed as six digits.
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1'000'000;
    std::tm tm{};
    // Broken down in UTC, which is why the stamp ends in Z.
    gmtime_r(&secs, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    std::string line = stamp + format_line(r);
    line.push_back('\n');
    // One write per line, so that lines of concurrent events do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

// Appends `text` with control characters escaped so that an event stays on one line; a field
// value (`quote_spaces`) is also quoted when it is empty or holds a space, quote or backslash.
void append_text(std::string& out, std::string_view text, bool quote_spaces) {
  // plain is true when no byte needs escaping or quoting; a message (quote_spaces false) may keep
  // spaces, quotes and backslashes.
  const bool plain = std::none_of(text.begin(), text.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || (quote_spaces && (c == ' ' || c == '"' || c == '\\'));
  });
  // An empty field value is still written as "", so key= is never followed by nothing.
  if (plain && !(quote_spaces && text.empty())) {
    out.append(text);
    return;
  }
  if (quote_spaces) out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      // Inside quotes, quotes and backslashes are escaped so the value reads back unambiguously;
      // in a message they stay as they are.
      case '"': out.append(quote_spaces ? "\\\"" : "\""); break;
      case '\\': out.append(quote_spaces ? "\\\\" : "\\"); break;
      default:
        // Other control bytes and DEL become \xNN, e.g. 0x07 becomes \x07.
        if (const auto u = static_cast<unsigned char>(c); u < 0x20 || u == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", u);
          out.append(hex);
        } else {
          out.push_back(c);
        }
    }
  }
  if (quote_spaces) out.push_back('"');
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

const std::string* Record::field(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (k == name) return &v;
  return nullptr;
}

std::string format_line(const Record& r) {
  std::string line;
  line.reserve(128);
  // Target, span names and field keys are appended unescaped. Example: Info, target net, spans
  // conn and retry, message failed, field host "a b" gives INFO net conn:retry: failed host="a b".
  line.append(level_name(r.level)).append(" ").append(r.target).append(" ");
  for (const auto& s : r.spans) line.append(s).append(":");
  if (!r.spans.empty()) line.append(" ");
  append_text(line, r.message, false);
  for (const auto& [k, v] : r.fields) {
    line.append(" ").append(k).append("=");
    append_text(line, v, true);
  }
  return line;
}

Installed set_sink(std::shared_ptr<Sink> sink, Level min_level) {
  std::lock_guard lock(install_mutex);
  // The old pair, or an empty Installed (null sink, Debug) when none was set; ScopedCapture
  // restores from this.
  Installed previous = installed ? *installed : Installed{};
  if (sink) {
    installed = std::make_shared<const Installed>(Installed{std::move(sink), min_level});
    // Stores the enumerator index, Debug 0 to Error 3, so enabled compares numerically; -1 means
    // no sink.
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
  std::string v(value);
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Level level;
  // "trace" maps to Debug, the lowest level; any other unknown value installs nothing.
  if (v == "debug" || v == "trace") level = Level::Debug;
  else if (v == "info") level = Level::Info;
  else if (v == "warn") level = Level::Warn;
  else if (v == "error") level = Level::Error;
  else return;
  set_sink(std::make_shared<StderrSink>(), level);
}

bool enabled(Level level) {
  const int active = active_level.load(std::memory_order_acquire);
  // Example: a sink at Warn stores 2; Info (1) is refused, Error (3) passes.
  return active >= 0 && static_cast<int>(level) >= active;
}

std::string render_value(const FieldValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const {
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      char buf[32];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      std::string text(buf, end);
      // Shortest round-trip form, but a float reads as one: 10 is written 10.0.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return text;
    }
    std::string operator()(std::string_view s) const { return std::string(s); }
  };
  return std::visit(Visitor{}, value);
}

void event(Level level, std::string_view target, std::string_view message, Fields fields, const Span* span) {
  if (!enabled(level)) return;
  const auto sink = current();
  // The atomic and the snapshot are read separately, so a set_sink in between can change the
  // level; the snapshot's own min_level decides.
  if (!sink || level < sink->min_level) return;
  Record record{level, std::string(target), std::string(message), {}, {}};
  if (span != nullptr) {
    // Span fields come first, then the event's; a name used in both appears twice, and
    // Record::field returns the first one found.
    record.spans = span->path();
    record.fields = span->fields();
  }
  for (const auto& f : fields) record.fields.emplace_back(std::string(f.name), render_value(f.value));
  // write may run on several threads at once, which is why CaptureSink locks.
  sink->sink->write(record);
}

// Copies the parent's path and fields, so the child does not refer to the parent after
// construction. Own fields are rendered only if a sink was active at this moment; a span built
// earlier carries none.
Span::Span(std::string_view name, Fields fields, const Span* parent) {
  if (parent != nullptr) {
    path_ = parent->path_;
    fields_ = parent->fields_;
  }
  // The new name goes after the parent's, keeping the path outermost first.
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
  // Returns a copy, so callers can inspect it while other threads keep logging.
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

// sink_ is declared before previous_, so it is initialised before set_sink receives it; the
// capture installs at Debug and so sees every level.
ScopedCapture::ScopedCapture() : sink_(std::make_shared<CaptureSink>()), previous_(set_sink(sink_)) {}

// Puts back the previous sink and level; a null previous sink switches logging off again.
ScopedCapture::~ScopedCapture() { set_sink(previous_.sink, previous_.min_level); }

}  // namespace pulsaran::log
