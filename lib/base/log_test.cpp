/*
 * Compares whole log lines, captured in memory, with the exact text expected. The fixture gives
 * each test its own output with a fixed clock and a writer that appends to a vector, so nothing
 * reaches standard error. Tests that are not about the time drop the clock to shorten their lines.
 * The last test uses the process-wide output instead and has to restore its level.
 */
#include "lib/base/log.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"

namespace tq {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::make_shared<LogOutput>();
    out_->SetClock(&clock_);
    out_->SetWriter([this](std::string_view l) { lines_.emplace_back(l); });
  }
  // This many seconds after 1970 is 2006-01-02T15:04:05Z, the time in the expected lines. Declared
  // before out_, which holds its address, and so destroyed after it.
  FakeClock clock_{TimePoint(std::chrono::seconds(1136214245))};
  std::shared_ptr<LogOutput> out_;
  std::vector<std::string> lines_;
};

TEST_F(LogTest, LevelsFilter) {
  Logger log(out_);
  log.Debug("hidden");
  log.Trace("hidden");
  log.Info("shown");
  log.Warn("warned");
  // The level lives in the shared output, so the change reaches the logger made earlier.
  out_->SetLevel(LogLevel::kTrace);
  log.Tracef("n={}", 3);
  out_->SetLevel(LogLevel::kError);
  log.Warning("hidden");
  log.Error("bad");
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        R"(time="2006-01-02T15:04:05Z" level=info msg=shown)",
                        R"(time="2006-01-02T15:04:05Z" level=warning msg=warned)",
                        R"(time="2006-01-02T15:04:05Z" level=trace msg="n=3")",
                        R"(time="2006-01-02T15:04:05Z" level=error msg=bad)",
                    }));
}

TEST_F(LogTest, FieldsAccumulateWithoutChangingTheParent) {
  out_->SetClock(nullptr);
  Logger base(out_);
  Logger entry = base.WithField("resource", "ns/name").WithField("count", 2);
  Logger more = entry.WithFields(std::map<std::string, std::string>{{"user", "a b"}})
                    .WithError(Error("boom"))
                    .WithField("count", 3);  // same key replaces
  entry.Info("one");
  more.Infoln("two", 2);
  // Sprint puts a space only between operands that are both not strings, hence plain1 2.
  base.Print("plain", 1, 2);
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "level=info msg=one resource=ns/name count=2",
                        R"(level=info msg="two 2" resource=ns/name count=3 user="a b" error=boom)",
                        R"(level=info msg="plain1 2")",
                    }));
}

TEST_F(LogTest, RedactorsMaskSecretsAndQuotingIsSafe) {
  out_->SetClock(nullptr);
  out_->AddRedactor([](std::string_view line) {
    std::string s(line);
    size_t at = s.find("Bearer ");
    if (at != std::string::npos) {
      // The 7 is the length of the prefix searched for. Redactors see the quoted line, so the
      // token ends at the closing quote of the header value, which stays in place.
      size_t end = s.find_first_of("\" ", at + 7);
      s.replace(at + 7, end - at - 7, "REDACTED");
    }
    return s;
  });
  Logger log(out_);
  log.WithField("header", "Bearer abc.def").Info("line\nbreak \"x\"");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], R"(level=info msg="line\nbreak \"x\"" header="Bearer REDACTED")");
}

TEST(BaseLoggerTest, LevelIsProcessWide) {
  // Other tests in this process share the base output, so its level is saved here and put back
  // below.
  LogLevel old = BaseLogOutput()->Level();
  SetLogLevel(LogLevel::kDebug);
  EXPECT_TRUE(BaseLogger().Enabled(LogLevel::kDebug));
  EXPECT_TRUE(Logger().WithField("a", 1).Enabled(LogLevel::kDebug));
  SetLogLevel(old);
  EXPECT_FALSE(Logger().Enabled(LogLevel::kTrace));
}

}  // namespace
}  // namespace tq
