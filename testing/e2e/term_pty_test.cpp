// Questions on a real pseudo-terminal: the prompt component, the question
// library and the pickers (against the local platform server), driven
// through the terminal test program with the keys a user would press.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "testing/platform/platform_server.h"
#include "testing/pty.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::PlatformServer;

// Both clusters and all three claims sit in the namespace ws-dev, which is the workspace "dev" to
// the pickers. claim-1 and claim-x carry the same spec name, team-a, but point at c1 and c2, so a
// claim list for c1 that shows claim-x has failed to filter by cluster.
constexpr std::string_view kTermPtySeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"},"spec":{"summary":"Development"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c1","namespace":"ws-dev"},"spec":{"kind":"EKS"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c3","namespace":"ws-dev"},"spec":{"kind":"EKS"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"claim-1","namespace":"ws-dev"},"spec":{"name":"team-a","cluster":{"name":"c1","kind":"Cluster"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"claim-2","namespace":"ws-dev"},"spec":{"name":"team-b","cluster":{"name":"c1","kind":"Cluster"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"claim-x","namespace":"ws-dev"},"spec":{"name":"team-a","cluster":{"name":"c2","kind":"Cluster"}}}
]})";

std::string Probe() { return TQ_BINARY_DIR "/tq-term-probe"; }

// A test calls Start, waits for text before sending keys, collects the exit status with Wait and
// then calls ExpectModeRestored. The last step compares against saved_mode_, which the next Start
// overwrites, so a second program must not be started before the first one's mode has been
// checked.
class TermPty : public ::testing::Test {
 protected:
  // The server has to run before the configuration is written, because the file contains its URL.
  // The token accepted by the server and the one in the file must stay the same string.
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-pty"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    platform::Options opts;
    opts.tokens = {"good-token"};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    TQ_ASSERT_OK(server_->Seed(kTermPtySeed));
    config_ = dir_->Path() + "/config";
    std::ofstream out(config_);
    out << "users:\n  local:\n    token: good-token\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << server_->Url() << "\nversion: v2.3.2\n";
  }

  // Returns null after recording the failure. It uses EXPECT because the ASSERT macros of
  // GoogleTest work only in functions returning void.
  std::unique_ptr<PtyProcess> Start(std::vector<std::string> args, int cols = 80) {
    PtyOptions o;
    o.argv = {Probe()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"HOME", dir_->Path()}, {"TESSARY_CONFIG", config_}, {"TERM", "xterm"}};
    o.cols = cols;
    auto p = PtyProcess::Start(std::move(o));
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Text());
    if (!p.ok()) return nullptr;
    // Taken per process, since it is the reference for the mode check after that process ends.
    saved_mode_ = (*p)->InitialMode();
    return std::move(*p);
  }

  // The terminal's mode after the program ended is the one it started with
  // (its size aside, which a test may change).
  void ExpectModeRestored(PtyProcess& p) {
    // A failed ASSERT leaves this helper only; the calling test goes on.
    auto now = p.SttyAll();
    ASSERT_TRUE(now.ok());
    // Cuts a piece such as "rows 24; columns 80; " out of both strings, so a resized terminal
    // still compares equal.
    static const std::regex size("rows [0-9]+; columns [0-9]+; ");
    EXPECT_EQ(std::regex_replace(*now, size, ""), std::regex_replace(saved_mode_, size, ""));
    // Cursor visibility is screen state and not part of the stty settings, so it needs its own
    // check.
    EXPECT_TRUE(p.Screen().CursorVisible());
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
  std::string config_;
  std::string saved_mode_;
};

TEST_F(TermPty, ArrowKeyChoice) {
  auto p = Start({"choice", "alpha", "beta", "gamma"});
  // gamma is the last option, so the list has been drawn when the key goes out.
  ASSERT_TRUE(p->WaitForText("gamma"));
  ASSERT_TRUE(p->Send(kDown).ok());
  ASSERT_TRUE(p->Send("\r").ok());
  EXPECT_EQ(p->Wait(), 0);
  // Compares the whole screen: one step down from alpha gives beta, and leftover option rows would
  // fail the test.
  EXPECT_EQ(p->Screen().Text(), "? Pick one beta\nanswer=beta");
  ExpectModeRestored(*p);
}

TEST_F(TermPty, SearchInVeskelSelect) {
  auto p = Start({"select", "alpha", "beta", "gamma", "delta"});
  ASSERT_TRUE(p->WaitForText("toggles search"));
  ASSERT_TRUE(p->Send("/").ok());
  ASSERT_TRUE(p->WaitForText("Search:"));
  ASSERT_TRUE(p->Send("lt").ok());
  // "lt" occurs in delta but not in alpha, beta or gamma. Waiting until alpha is gone makes sure
  // the filter has been applied before Enter picks a row.
  ASSERT_TRUE(
      p->WaitFor([](const VtScreen& s) { return s.Text().find("alpha") == std::string::npos; }));
  ASSERT_TRUE(p->Send("\r").ok());
  EXPECT_EQ(p->Wait(), 0);
  // The 3 is delta's zero-based place in the full list; in the filtered list it would be 0.
  EXPECT_EQ(p->Screen().Text(), "v delta\nanswer=3 delta");
  ExpectModeRestored(*p);
}

TEST_F(TermPty, ClusterPickerAgainstThePlatform) {
  auto p = Start({"cluster", "dev"});
  ASSERT_TRUE(p->WaitForText("c3"));
  EXPECT_NE(p->Screen().Text().find("? Which cluster:"), std::string::npos);
  // "j" moves down one row, from c1 to c3, and Enter follows in the same write.
  ASSERT_TRUE(p->Send("j\r").ok());
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(p->Screen().Text(), "v c3\nanswer=c3");
}

TEST_F(TermPty, NamespaceClaimPickerStartsOnTheNamedClaim) {
  // The capital C differs from the stored claim-2, so the match on the starting claim must ignore
  // case.
  auto p = Start({"claim", "dev", "c1", "Claim-2"});
  ASSERT_TRUE(p->WaitForText("team-b"));
  std::string screen = p->Screen().Text();
  EXPECT_NE(screen.find("? Which namespace would you like to use?"), std::string::npos);
  EXPECT_NE(screen.find("> claim-2"), std::string::npos);
  EXPECT_NE(screen.find("CLI Show: $ tq get namespaceclaim claim-2 -o yaml"), std::string::npos);
  EXPECT_EQ(screen.find("claim-x"), std::string::npos);  // another cluster's claim
  ASSERT_TRUE(p->Send("\r").ok());
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(p->Screen().Text(), "answer=claim-2");  // the list is erased
}

TEST_F(TermPty, MaskedPasswordNeverOnScreen) {
  for (std::string mode : {"mask", "choice-password"}) {
    auto p = Start({mode});
    ASSERT_TRUE(p->WaitForText("Password"));
    ASSERT_TRUE(p->Send("hunter2").ok());
    ASSERT_TRUE(p->WaitForText("*******"));
    ASSERT_TRUE(p->Send("\r").ok());
    EXPECT_EQ(p->Wait(), 0);
    // Looks through the output as well as the screen, because text that was echoed and then
    // overwritten would no longer show on the screen.
    EXPECT_EQ(p->Output().find("hunter"), std::string::npos) << mode;
    EXPECT_NE(p->Screen().Text().find("answer=length=7"), std::string::npos) << mode;
    ExpectModeRestored(*p);
  }
}

TEST_F(TermPty, CtrlCInVeskelEndsQuietly) {
  for (std::string mode : {"prompt", "select"}) {
    auto p = Start({mode, "x"});
    ASSERT_TRUE(p->WaitFor([](const VtScreen& s) { return !s.Text().empty(); }));
    ASSERT_TRUE(p->Send("\x03").ok());
    // Cancelling here counts as a normal end: status 0, with neither an error nor an answer
    // printed.
    EXPECT_EQ(p->Wait(), 0) << mode;
    EXPECT_EQ(p->Output().find("Error"), std::string::npos) << mode;
    EXPECT_EQ(p->Output().find("answer="), std::string::npos) << mode;
    ExpectModeRestored(*p);
  }
}

TEST_F(TermPty, CtrlCInChoiceIsAnError) {
  auto p = Start({"choice", "a", "b"});
  ASSERT_TRUE(p->WaitForText("Pick one"));
  ASSERT_TRUE(p->Send("\x03").ok());
  // Unlike the prompt and select modes, a choice reports Ctrl-C as an error with status 1.
  EXPECT_EQ(p->Wait(), 1);
  EXPECT_NE(p->Screen().Text().find("Error: interrupt"), std::string::npos);
  ExpectModeRestored(*p);
}

TEST_F(TermPty, CtrlDAndConfirmEndQuietly) {
  auto d = Start({"prompt"});
  ASSERT_TRUE(d->WaitForText("Name"));
  ASSERT_TRUE(d->Send("\x04").ok());
  EXPECT_EQ(d->Wait(), 0);
  ExpectModeRestored(*d);

  auto c = Start({"confirm"});
  ASSERT_TRUE(c->WaitForText("[y/N]"));
  ASSERT_TRUE(c->Send("yes\r").ok());  // only "y" says yes
  EXPECT_EQ(c->Wait(), 0);
  EXPECT_EQ(c->Output().find("answer="), std::string::npos);
  ExpectModeRestored(*c);
}

TEST_F(TermPty, ResizeDuringWrappedPromptLeavesNoStaleRows) {
  auto p = Start({"prompt"}, 40);
  ASSERT_TRUE(p->WaitForText("Name"));
  ASSERT_TRUE(p->Send(std::string(60, 'z')).ok());
  // Counts letters instead of searching for the string, since wrapping splits the 60 letters over
  // rows.
  ASSERT_TRUE(p->WaitFor([](const VtScreen& s) {
    auto t = s.Text();
    return std::count(t.begin(), t.end(), 'z') == 60;
  }));
  p->Resize(24, 30);
  ASSERT_TRUE(p->Send("y").ok());
  // Neither the label nor the typed text contains a "y", so seeing one means the key sent after
  // the resize was handled.
  ASSERT_TRUE(p->WaitForText("y"));
  ASSERT_TRUE(p->Send("\r").ok());
  EXPECT_EQ(p->Wait(), 0);
  // Both lines wrap at 30 columns; nothing of the 40-column drawings is left.
  std::string final_line = "Name: " + std::string(60, 'z') + "y";
  std::string answer = "answer=" + std::string(60, 'z') + "y";
  // Cuts a line into rows of 30: "Name: " plus 61 letters is 67 characters, giving rows of 30, 30
  // and 7.
  auto rows = [](const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 30) out += s.substr(i, 30) + "\n";
    return out;
  };
  std::string want = rows(final_line) + rows(answer);
  // The screen text has no newline after its last row.
  want.pop_back();
  EXPECT_EQ(p->Screen().Text(), want);
  ExpectModeRestored(*p);
}

TEST_F(TermPty, SignalsRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    auto p = Start({"prompt"});
    ASSERT_TRUE(p->WaitForText("Name"));
    // Shows that the prompt hides the cursor, which gives the visibility check after the signal
    // its meaning.
    EXPECT_FALSE(p->Screen().CursorVisible());
    p->Signal(sig);
    // Follows the shell convention for signals: SIGTERM (15) gives 143 and SIGHUP (1) gives 129.
    EXPECT_EQ(p->Wait(), 128 + sig);
    ExpectModeRestored(*p);
  }
}

TEST_F(TermPty, NoTerminalOnStandardInputFailsFast) {
  // Standard output is a character device, so callers would ask; nobody can answer.
  RunOptions o;
  o.binary = "/bin/sh";
  // The argument after the script becomes $0, here the probe's path. The pipe takes the place of a
  // terminal on its input, and $? is the status of the pipeline's last command, the probe.
  o.args = {"-c", "printf 'x\\n' | \"$0\" prompt > /dev/null; echo status=$?", Probe()};
  o.config = config_;
  o.timeout = std::chrono::seconds(20);
  TQ_ASSERT_OK_AND_ASSIGN(auto r, RunProcess(std::move(o)));
  // A probe that waited for an answer would run into the timeout instead of failing at once.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "status=1\n");
  EXPECT_EQ(r.err, "Error: standard input is not a terminal\n");
}

}  // namespace
}  // namespace tq::testing
