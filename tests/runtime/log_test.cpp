/*
 * Tests the logging front end, where free functions such as warn and info build a Record holding
 * level, target, message and fields turned into text, and hand it to the sink set with set_sink.
 * ScopedCapture puts a recording sink in its place for as long as it lives, then puts the previous
 * one back. A Span, which may name a parent Span, adds its chain of names and its fields to each
 * event logged through it. format_line renders a Record as one stderr line, and init_from_env
 * installs a stderr sink at the level named by PULSARAN_LOG. The sink is shared by the whole
 * process, so each test installs or captures one before it logs.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace pulsaran::log {
namespace {

TEST(Log, CaptureRecordsLevelTargetMessageAndTypedFields) {
  ScopedCapture capture;
  std::optional<int> battery;
  // An empty optional reads back as None. The unsigned and negative integers read back as plain
  // decimals. 10.0 keeps its one decimal place, and 0.46875 prints in full.
  warn("pulsaran_lib::lovense::client", "Toy discovered",
       {{"name", "Lush"}, {"online", true}, {"battery", battery}, {"skipped", std::uint64_t{3}},
        {"delta", -2}, {"pct", 10.0}, {"ratio", 0.46875}});
  const auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  const Record& r = records[0];
  EXPECT_EQ(r.level, Level::Warn);
  EXPECT_EQ(r.target, "pulsaran_lib::lovense::client");
  EXPECT_EQ(r.message, "Toy discovered");
  // Every value reads back as text, whatever type it was logged with.
  const std::pair<const char*, const char*> fields[] = {
      {"name", "Lush"}, {"online", "true"}, {"battery", "None"}, {"skipped", "3"},
      {"delta", "-2"},  {"pct", "10.0"},    {"ratio", "0.46875"}};
  for (auto [name, text] : fields) {
    ASSERT_NE(r.field(name), nullptr) << name;
    EXPECT_EQ(*r.field(name), text) << name;
  }
  // field returns a pointer, which is null for a name that was never logged.
  EXPECT_EQ(r.field("absent"), nullptr);
  battery = 80;
  info("t", "again", {{"battery", battery}});
  // find returns the records with that message. at(0) throws if there are none, which fails the
  // test instead of reading past the end.
  EXPECT_EQ(*capture.sink().find("again").at(0).field("battery"), "80");
}

TEST(Log, SpansCarryTheirPathAndFieldsIntoEveryEventInside) {
  ScopedCapture capture;
  const Span connect("connect", {{"uid", "pulsaran_1a2b3c4d"}});
  // With connect as its parent, events on authenticate list both span names, outermost first, and
  // carry the fields of both spans.
  const Span authenticate("authenticate", {{"attempt", 1}}, &connect);
  authenticate.info("pulsaran_lib::lovense::auth", "Authenticating");
  // An event on the parent gets the parent's path and fields plus its own, and nothing from the
  // child.
  connect.debug("pulsaran_lib::lovense::client", "Connected", {{"status", 200}});
  // The free function logs with no span path even while both Span objects are alive: spans apply
  // only to events logged through them.
  info("pulsaran_lib", "Outside");

  const auto inner = capture.sink().find("Authenticating").at(0);
  EXPECT_EQ(inner.spans, (std::vector<std::string>{"connect", "authenticate"}));
  EXPECT_EQ(*inner.field("uid"), "pulsaran_1a2b3c4d");
  EXPECT_EQ(*inner.field("attempt"), "1");
  const auto outer = capture.sink().find("Connected").at(0);
  EXPECT_EQ(outer.spans, (std::vector<std::string>{"connect"}));
  EXPECT_EQ(outer.field("attempt"), nullptr);
  EXPECT_EQ(*outer.field("status"), "200");
  EXPECT_TRUE(capture.sink().find("Outside").at(0).spans.empty());
}

// Counts records without keeping them, to show which events got past the level the sink was
// installed with.
class CountingSink final : public Sink {
 public:
  void write(const Record&) override { ++count; }
  int count = 0;
};

TEST(Log, SinkLevelFiltersAndCaptureRestoresThePreviousSink) {
  auto counting = std::make_shared<CountingSink>();
  // With Warn as the threshold, Warn and Error pass, and Info and Debug are dropped before they
  // reach the sink.
  set_sink(counting, Level::Warn);
  EXPECT_FALSE(enabled(Level::Info));
  EXPECT_TRUE(enabled(Level::Error));
  info("t", "dropped");
  error("t", "kept");
  EXPECT_EQ(counting->count, 1);
  {
    // While the capture lives, even debug events reach it, and none of them reach the counting
    // sink.
    ScopedCapture capture;
    debug("t", "captured");
    EXPECT_EQ(capture.sink().records().size(), 1u);
    EXPECT_EQ(counting->count, 1);
  }
  // Back to the counting sink, with its own level.
  debug("t", "dropped again");
  warn("t", "kept again");
  EXPECT_EQ(counting->count, 2);
  // With no sink, every level is disabled, so the error below is dropped.
  set_sink(nullptr);
  EXPECT_FALSE(enabled(Level::Error));
  error("t", "nobody listens");
  EXPECT_EQ(counting->count, 2);
}

// A line reads: level, target, span names joined by ':' with a trailing ':', message, then
// key=value pairs. A value is quoted when it holds a space, a newline or a quote, or is empty, and
// inside it newlines and quotes are escaped.
TEST(Log, StderrLinesStayOnOneLineAndReadAsKeyValues) {
  Record r{Level::Info, "pulsaran_lib::lol::watcher", "Champion changed", {"connect", "authenticate"},
           {{"name", "Kai'Sa"}, {"error", "error sending request for url (https://x/)"}, {"body", "a\nb \"q\""}, {"empty", ""}}};
  EXPECT_EQ(format_line(r),
            "INFO pulsaran_lib::lol::watcher connect:authenticate: Champion changed name=Kai'Sa "
            "error=\"error sending request for url (https://x/)\" body=\"a\\nb \\\"q\\\"\" empty=\"\"");
  r.spans.clear();
  r.fields.clear();
  r.message = "two\nlines";
  // A newline in the message is escaped, but the message itself is never quoted. With no spans and
  // no fields, the line ends at the message.
  EXPECT_EQ(format_line(r), "INFO pulsaran_lib::lol::watcher two\\nlines");
}

TEST(Log, EnvironmentSwitchesTheStderrSinkOn) {
  const struct {
    const char* value;
    bool debug_on, error_on;
  } cases[] = {{"debug", true, true}, {"WARN", false, true}, {"error", false, true}, {"bogus", false, false}};
  for (const auto& c : cases) {
    // Clears the sink first, so that a sink left by the previous case cannot make this case look
    // enabled.
    set_sink(nullptr);
    ::setenv("PULSARAN_LOG", c.value, 1);
    init_from_env();
    EXPECT_EQ(enabled(Level::Debug), c.debug_on) << c.value;
    EXPECT_EQ(enabled(Level::Error), c.error_on) << c.value;
  }
  ::unsetenv("PULSARAN_LOG");
  set_sink(nullptr);
  // With the variable unset, init_from_env installs nothing.
  init_from_env();
  EXPECT_FALSE(enabled(Level::Error));

  ::setenv("PULSARAN_LOG", "info", 1);
  init_from_env();
  ::testing::internal::CaptureStderr();
  info("pulsaran_lib", "Game state watcher started", {{"n", 1}});
  debug("pulsaran_lib", "hidden");
  const std::string out = ::testing::internal::GetCapturedStderr();
  // The sink is reset and the variable removed before the checks, so that later tests start with
  // logging off whatever the checks find.
  set_sink(nullptr);
  ::unsetenv("PULSARAN_LOG");
  // A timestamp ending in Z comes before the level. Matching from the Z avoids having to know the
  // time.
  EXPECT_NE(out.find("Z INFO pulsaran_lib Game state watcher started n=1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  // Exactly one newline: the info event was written, and the debug event below the info threshold
  // was not.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

}  // namespace
}  // namespace pulsaran::log
