// The Azure CLI stood in for by a shell script.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "lib/azure/token.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::azure {
namespace {

// Drops any fraction of a second, so the result compares directly with what mktime returns.
int64_t EpochSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

TEST(AzureToken, CommandLineToolByArgv) {
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create());
  std::string args = dir.Path() + "/args";
  // The script writes one argument per line to the args file, then prints the JSON answer. An
  // argument that was split or joined on the way would change the lines compared below.
  TQ_ASSERT_OK_AND_ASSIGN(
      std::string ok_az,
      dir.Write("az", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + args +
                          "\necho '{\"accessToken\":\"cli-token\",\"expiresOn\":\"2030-01-02 "
                          "03:04:05.000000\",\"tokenType\":\"Bearer\"}'\n"));
  // The source runs this path as a program, so the file needs its execute bit.
  chmod(ok_az.c_str(), 0700);
  TQ_ASSERT_OK_AND_ASSIGN(Token t,
                          NewCLISource("https://graph.windows.net/", ok_az)->Fetch(Background()));
  EXPECT_EQ(t.access_token, "cli-token");
  std::tm tm{};
  // tm_year counts from 1900, so 130 is 2030; tm_mon counts from 0, so 0 is January.
  tm.tm_year = 130;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  // A negative value lets mktime work out whether daylight saving time applies.
  tm.tm_isdst = -1;
  EXPECT_EQ(EpochSeconds(t.expires_on), static_cast<int64_t>(std::mktime(&tm)));  // local time
  TQ_ASSERT_OK_AND_ASSIGN(std::string seen, dir.Read("args"));
  EXPECT_EQ(seen, "account\nget-access-token\n--resource\nhttps://graph.windows.net/\n-o\njson\n");

  // A non-zero exit turns stderr into the error text, without the newline that echo adds.
  TQ_ASSERT_OK_AND_ASSIGN(
      std::string bad_az,
      dir.Write(
          "az-bad",
          "#!/bin/sh\necho \"ERROR: Please run 'az login' to setup account.\" >&2\nexit 1\n"));
  chmod(bad_az.c_str(), 0700);
  auto r = NewCLISource("res", bad_az)->Fetch(Background());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "Invoking Azure CLI failed with the following error: ERROR: Please run 'az login' to "
            "setup account.");
}

}  // namespace
}  // namespace tq::azure
