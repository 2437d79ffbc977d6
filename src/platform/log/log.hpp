#pragma once
// Structured log events: a level, a target naming the module, a fixed message and typed fields.
// With no sink installed an event costs one atomic load; fields are only formatted for a sink.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pulsaran::log {

enum class Level : std::uint8_t { Debug, Info, Warn, Error };

std::string_view level_name(Level level);

using FieldValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string_view>;

// A named value. Integers of any width are kept as 64-bit; an empty optional is written as "None".
struct Field {
  std::string_view name;
  FieldValue value;

  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  Field(std::string_view n, float v) : name(n), value(static_cast<double>(v)) {}
  Field(std::string_view n, std::monostate) : name(n), value(std::monostate{}) {}
  template <class T>
  Field(std::string_view n, const std::optional<T>& v) : Field(n, std::monostate{}) {
    if (v) value = Field(n, *v).value;
  }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Field(std::string_view n, I v) : name(n) {
    if constexpr (std::is_signed_v<I>) value = static_cast<std::int64_t>(v);
    else value = static_cast<std::uint64_t>(v);
  }
};

using Fields = std::initializer_list<Field>;

// What a sink receives: everything already rendered to text, safe to keep.
struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::string> spans;  // outermost first
  std::vector<std::pair<std::string, std::string>> fields;  // span fields first, then the event's

  // The rendered value of a field, or nullptr when the record has none of that name.
  const std::string* field(std::string_view name) const;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// A sink with the lowest level it receives.
struct Installed {
  std::shared_ptr<Sink> sink;
  Level min_level = Level::Debug;
};

// Installs `sink` for every later event (nullptr removes it) and returns what was installed.
Installed set_sink(std::shared_ptr<Sink> sink, Level min_level = Level::Debug);

// Installs the stderr sink when PULSARAN_LOG names a level ("debug", "info", "warn" or "error",
// in any letter case). One line per event: time, level, target, span path, message, fields.
void init_from_env();

// The stderr sink's line for `record` (without the time stamp and the line feed); strings that
// would break the line or the key=value reading are quoted with escapes.
std::string format_line(const Record& record);

bool enabled(Level level);

std::string render_value(const FieldValue& value);

class Span;

// Emits one event, inside `span` when one is given.
void event(Level level, std::string_view target, std::string_view message, Fields fields = {},
           const Span* span = nullptr);

inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Error, target, message, fields);
}

// A named scope with fields. Spans are passed explicitly rather than kept per thread, because a
// coroutine may resume on another worker thread halfway through its span.
class Span {
 public:
  explicit Span(std::string_view name, Fields fields = {}, const Span* parent = nullptr);

  void event(Level level, std::string_view target, std::string_view message, Fields fields = {}) const {
    log::event(level, target, message, fields, this);
  }
  void debug(std::string_view t, std::string_view m, Fields f = {}) const { event(Level::Debug, t, m, f); }
  void info(std::string_view t, std::string_view m, Fields f = {}) const { event(Level::Info, t, m, f); }
  void warn(std::string_view t, std::string_view m, Fields f = {}) const { event(Level::Warn, t, m, f); }
  void error(std::string_view t, std::string_view m, Fields f = {}) const { event(Level::Error, t, m, f); }

  const std::vector<std::string>& path() const { return path_; }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::string> path_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Keeps every record; for tests that assert the events a behaviour must log.
class CaptureSink final : public Sink {
 public:
  void write(const Record& record) override;
  std::vector<Record> records() const;
  // Records with this message, in order.
  std::vector<Record> find(std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Installs a CaptureSink for the lifetime of the guard and restores the previous sink after.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CaptureSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CaptureSink> sink_;
  Installed previous_;
};

}  // namespace pulsaran::log
