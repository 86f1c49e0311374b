/*
 * Pins the request paths of the pod commands and the line copying of the log command, without a
 * server.
 */
#include "cli/pkg/cmd/tq/logs/logs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "cli/pkg/cmd/tq/pods/pods.h"

namespace tq::cmd::logs {
namespace {

TEST(PodPaths, EachValueIsOneSegment) {
  EXPECT_EQ(PodLogPath("dev", "aks", "cert-manager", "p1"),
            "/workspaces/dev/resources/clusters/aks/namespaces/cert-manager/pods/p1/logs");
  EXPECT_EQ(PodLogPath("dev", "c", "ns", ""),
            "/workspaces/dev/resources/clusters/c/namespaces/ns/pods//logs")
      << "no pod: the platform decides";
  // "?", "#", "%" and "/" would otherwise cut or reshape the path.
  EXPECT_EQ(PodLogPath("dev", "a/b", "n?x", "p#1%zz"),
            "/workspaces/dev/resources/clusters/a%2Fb/namespaces/n%3Fx/pods/p%231%25zz/logs");
  EXPECT_EQ(pods::PodListPath("team1", "team2", "dev", "kube-system"),
            "/workspaces/team1/resources/clusters/team2.dev/namespaces/kube-system/pods");
  // The slash is escaped but the dots are not: "c/.." becomes "c%2F..", so ".." does not end up as
  // a segment of its own.
  EXPECT_EQ(pods::PodListPath("w", "o", "c/..", "n"),
            "/workspaces/w/resources/clusters/o.c%2F../namespaces/n/pods");
}

TEST(CopyLines, KeepsTheLastPartialLine) {
  // The bodies cover the loop's edges: nothing at all, a missing final newline, empty lines and a
  // very long line.
  for (std::string body : std::vector<std::string>{"", "a\n", "a\nb\n", "a\nb", "\n\n",
                                                   std::string(5000, 'x') + "\ny"}) {
    std::ostringstream out;
    auto r = CopyLines(body, out);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(out.str(), body);
  }
  std::ostringstream broken;
  // With badbit set beforehand the very first write fails, which the check after the flush must
  // report.
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(CopyLines("a\n", broken).ok()) << "a write error ends the copy";
}

}  // namespace
}  // namespace tq::cmd::logs
