// swclose on a real X server: every test that needs one starts its own Xvfb
// (and, in the WithWm runs, the evilwm window manager, which publishes
// _NET_CLIENT_LIST and honours _NET_CLOSE_WINDOW), opens test client
// windows, runs swclose and checks what it wrote, its exit code and which
// windows were asked to close.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/store_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a client may take to come up or to react; generous for a loaded
// machine, never reached when things work.
constexpr auto kPatience = std::chrono::seconds(10);
// How long a window that was not asked to close is watched for a request
// that should not come. swclose has synchronised with the server before it
// exits, so a request would already be on its way.
constexpr auto kSettle = milliseconds(200);

// A program running beside the test; ended (TERM, then KILL) when dropped.
// It also ends when the test program dies, so that no X server outlives it.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& display, const std::string& out,
          const std::string& err, int keepFd = -1) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (in < 0 || o < 0 || e < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (Running()) {
      ::kill(pid_, SIGTERM);
      if (!WaitExit(std::chrono::seconds(2))) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }

  bool Running() {
    if (pid_ <= 0 || ended_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
  }
  bool WaitExit(Clock::duration limit) {
    auto deadline = Clock::now() + limit;
    while (Running()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }
  // The exit code once ended, -1 when ended by a signal.
  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// A test client window and the lines it writes.
struct Client {
  std::string title;  // the title swclose should see
  std::string out;
  std::unique_ptr<Process> process;

  std::vector<std::string> Said() const { return Lines(ReadFile(out)); }
  bool WaitFor(const std::string& line) const {
    auto deadline = Clock::now() + kPatience;
    for (;;) {
      for (const std::string& l : Said())
        if (l == line) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  bool AskedToClose() const {
    for (const std::string& l : Said())
      if (l == "close") return true;
    return false;
  }
};

struct ClientSpec {
  std::string netName;  // _NET_WM_NAME; none when empty
  std::string wmName;   // WM_NAME; none when empty
  bool offersDelete = true;
  bool ignores = false;
};

ClientSpec Titled(const std::string& title) { return {title, "", true, false}; }

// The display number Xvfb writes on fd once it listens; empty when it ended
// or took too long.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char ch;
    if (::read(fd, &ch, 1) != 1) return "";  // the server ended
    if (ch == '\n') return number;
    number += ch;
  }
  return "";
}

// Starts Xvfb on a free display, with extra options; returns the display
// (":N"), empty when the server did not come up (its errors are in
// dir/xvfb.err).
std::string StartXvfb(const std::string& dir, const std::vector<std::string>& extra, std::unique_ptr<Process>& xvfb) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  xvfb = std::make_unique<Process>(argv, "", "/dev/null", dir + "/xvfb.err", fds[1]);
  ::close(fds[1]);
  std::string number = ReadDisplayNumber(fds[0]);
  ::close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

// One X server, optionally with a window manager, and its clients.
class SwcloseOnX : public testing::TestWithParam<bool> {
 protected:
  bool WithWm() const { return GetParam(); }

  void SetUp() override {
    display_ = StartXvfb(dir_.path(), {}, xvfb_);
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start (install it with scripts/deps.sh):\n"
                                   << ReadFile(dir_.path() + "/xvfb.err");
    if (WithWm()) {
      wm_ = std::make_unique<Process>(std::vector<std::string>{"evilwm", "-fn", "fixed"}, display_, "/dev/null",
                                      dir_.path() + "/wm.err");
    }
  }

  void TearDown() override {
    clients_.clear();
    wm_.reset();
    xvfb_.reset();
  }

  // Starts a client and waits until its window is up (and, with a window
  // manager, listed in _NET_CLIENT_LIST).
  Client& Open(const ClientSpec& spec) {
    auto c = std::make_unique<Client>();
    c->title = spec.netName.empty() ? spec.wmName : spec.netName;
    c->out = dir_.path() + "/client" + std::to_string(clients_.size()) + ".out";
    std::vector<std::string> argv = {SWCLOSE_TESTCLIENT_BIN};
    if (!spec.netName.empty()) argv.insert(argv.end(), {"--net-name", spec.netName});
    if (!spec.wmName.empty()) argv.insert(argv.end(), {"--wm-name", spec.wmName});
    if (spec.offersDelete) argv.push_back("--delete");
    if (spec.ignores) argv.push_back("--ignore");
    if (WithWm()) argv.push_back("--wait-listed");
    c->process = std::make_unique<Process>(argv, display_, c->out, dir_.path() + "/clients.err");
    clients_.push_back(std::move(c));
    Client& client = *clients_.back();
    EXPECT_TRUE(client.WaitFor("ready")) << "client " << client.title << " did not come up: "
                                         << testing::PrintToString(client.Said()) << "\n"
                                         << ReadFile(dir_.path() + "/clients.err") << ReadFile(dir_.path() + "/wm.err");
    return client;
  }

  RunResult Swclose(const std::vector<std::string>& args) {
    RunOptions o = At(dir_.path());
    o.env = {"DISPLAY=" + display_};
    return ::Run(SWCLOSE_BIN, args, o);
  }

  // Checks that the client got a close request and, unless it ignores them,
  // ended on it.
  void ExpectClosed(Client& c, bool ignores = false) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(c.WaitFor("close")) << testing::PrintToString(c.Said());
    if (ignores) {
      std::this_thread::sleep_for(kSettle);
      EXPECT_TRUE(c.process->Running());
    } else {
      ASSERT_TRUE(c.process->WaitExit(kPatience));
      EXPECT_EQ(c.process->ExitCode(), 0);
    }
  }

  void ExpectUntouched(const std::vector<Client*>& clients) {
    std::this_thread::sleep_for(kSettle);
    for (Client* c : clients) {
      EXPECT_FALSE(c->AskedToClose()) << c->title;
      EXPECT_TRUE(c->process->Running()) << c->title;
    }
  }

 private:
  TempDir dir_;
  std::string display_;
  std::unique_ptr<Process> xvfb_;
  std::unique_ptr<Process> wm_;
  std::vector<std::unique_ptr<Client>> clients_;
};

TEST_P(SwcloseOnX, ClosesEveryMatchInWindowListOrder) {
  // Opened in this order, so listed in it; the later title sorts first.
  Client& outbox = Open(Titled("Quillo - Outbox"));
  Client& notes = Open(Titled("Notes"));
  Client& inbox = Open(Titled("Quillo - Inbox"));
  RunResult r = Swclose({"Quillo"});
  EXPECT_EQ(r.err, "Located Quillo - Outbox\nLocated Quillo - Inbox\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  ExpectClosed(outbox);
  ExpectClosed(inbox);
  ExpectUntouched({&notes});
}

TEST_P(SwcloseOnX, TitleMustBeginWithTheArgumentCaseAndAll) {
  Client& a = Open(Titled("Mail Quillo"));
  Client& b = Open(Titled("QUILLO Inbox"));
  for (const std::string arg : {"Quillo", "quillo", "Inbox", "Mail Quillo!"}) {
    RunResult r = Swclose({arg});
    SCOPED_TRACE(arg);
    EXPECT_EQ(r.err, "Unable to locate " + arg + "\n");
    EXPECT_EQ(r.exit_code, 1);
  }
  ExpectUntouched({&a, &b});
}

// A window that ignores the request, or offers no way to ask it, still
// counts as found. A window manager that supports _NET_CLOSE_WINDOW closes
// the latter (evilwm by ending its connection); without one nobody can.
TEST_P(SwcloseOnX, WindowsThatDoNotCloseStillCount) {
  Client& stubborn = Open({"Quillo stubborn", "", true, true});
  Client& mute = Open({"Quillo mute", "", false, false});
  RunResult r = Swclose({"Quillo"});
  EXPECT_EQ(r.err, "Located Quillo stubborn\nLocated Quillo mute\n");
  EXPECT_EQ(r.exit_code, 0);
  ExpectClosed(stubborn, true);
  if (WithWm()) {
    EXPECT_TRUE(mute.process->WaitExit(kPatience)) << "the window manager did not close the window";
    EXPECT_FALSE(mute.AskedToClose());
  } else {
    ExpectUntouched({&mute});
  }
}

// The title is _NET_WM_NAME where set, else WM_NAME; a long one is reported
// cut at 255 bytes, not inside a UTF-8 character.
TEST_P(SwcloseOnX, TitleComesFromEitherNameProperty) {
  std::string longTitle = "Quillo  ";
  for (int i = 0; i < 150; ++i) longTitle += "\xC3\xA9";  // é
  Client& both = Open({"Quillo net", "Other", true, false});
  Client& wmOnly = Open({"", "Quillo wm", true, false});
  Client& netWins = Open({"Other net", "Quillo hidden", true, false});
  Client& utf8 = Open(Titled("Quillo \xE2\x80\x93 \xC3\x9C" "bersicht"));
  Client& cut = Open(Titled(longTitle));
  RunResult r = Swclose({"Quillo"});
  EXPECT_EQ(r.err, "Located Quillo net\nLocated Quillo wm\nLocated " + utf8.title + "\nLocated " +
                       longTitle.substr(0, 254) + "\n");
  EXPECT_EQ(r.exit_code, 0);
  for (Client* c : {&both, &wmOnly, &utf8, &cut}) ExpectClosed(*c);
  ExpectUntouched({&netWins});
}

TEST_P(SwcloseOnX, UsageErrorsCloseNothing) {
  Client& c = Open(Titled("Quillo"));
  const std::vector<std::vector<std::string>> cases = {{}, {"Quillo", "Quillo"}, {"Qu"}};
  for (const auto& args : cases) {
    RunResult r = Swclose(args);
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(r.err, "Window List name string missing\n");
    EXPECT_EQ(r.exit_code, 3);
  }
  ExpectUntouched({&c});
  RunResult r = Swclose({"Quil"});  // the same window, properly asked
  EXPECT_EQ(r.exit_code, 0);
  ExpectClosed(c);
}

INSTANTIATE_TEST_SUITE_P(, SwcloseOnX, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "WithWm" : "Bare"; });

// Nothing on the display named: unset, empty, a number no server holds, a
// name that is no display's. Each is said so, by name, with exit code 2,
// and no title is looked for.
TEST(SwcloseWithoutDisplay, SaysSoWithItsOwnCode) {
  TempDir dir;
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X97-lock")) << "a server runs on :97; this test needs it free";
  struct Case {
    std::string env;  // what the run's environment has of DISPLAY
    std::string shown;
  } cases[] = {
      {"DISPLAY", "(unset)"},
      {"DISPLAY=", "(unset)"},
      {"DISPLAY=:97", ":97"},
      {"DISPLAY=no display", "no display"},
  };
  for (const Case& c : cases) {
    RunOptions o = At(dir.path());
    o.env = {c.env};
    RunResult r = ::Run(SWCLOSE_BIN, {"Quillo"}, o);
    SCOPED_TRACE(c.env);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "swclose: cannot open display " + c.shown + "\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
  }
}

// The Xauthority file of one MIT-MAGIC-COOKIE-1 entry for every display
// (family FamilyWild, no address, no number).
std::string CookieFile(const std::string& cookie) {
  auto field = [](const std::string& bytes) {
    return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xFF)} + bytes;
  };
  return std::string("\xFF\xFF") + field("") + field("") + field("MIT-MAGIC-COOKIE-1") + field(cookie);
}

// A server that refuses the connection is a display that cannot be opened;
// with the cookie the same server lets swclose in, and it finds no window.
TEST(SwcloseWithoutDisplay, RefusedAccessIsNoDisplay) {
  TempDir dir;
  const std::string cookies = dir.path() + "/cookies";
  WriteFile(cookies, CookieFile("0123456789abcdef"));
  std::unique_ptr<Process> xvfb;
  std::string display = StartXvfb(dir.path(), {"-auth", cookies}, xvfb);
  ASSERT_FALSE(display.empty()) << ReadFile(dir.path() + "/xvfb.err");

  RunOptions o = At(dir.path());
  o.env = {"DISPLAY=" + display, "XAUTHORITY=" + dir.path() + "/none"};
  RunResult refused = ::Run(SWCLOSE_BIN, {"Quillo"}, o);
  EXPECT_EQ(refused.exit_code, 2);
  // Xlib writes the server's reason first.
  const std::string message = "swclose: cannot open display " + display + "\n";
  EXPECT_TRUE(refused.err.ends_with(message)) << refused.err;

  o.env = {"DISPLAY=" + display, "XAUTHORITY=" + cookies};
  RunResult admitted = ::Run(SWCLOSE_BIN, {"Quillo"}, o);
  EXPECT_EQ(admitted.err, "Unable to locate Quillo\n");
  EXPECT_EQ(admitted.exit_code, 1);
}

// --help and --version need no display; beside another argument, or
// spelled otherwise, they are what any argument would be.
TEST(SwcloseWithoutDisplay, HelpAndVersion) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"},
       0,
       "Usage:  swclose title_prefix\n"
       "        swclose --help | --version\n"
       "Asks every window whose title begins with title_prefix (at least three\n"
       "characters, case counts) to close.\n"
       "Exit codes: 0 a window was asked, 1 none found, 2 no display, 3 usage.\n"
       "See swclose(1).\n",
       ""},
      {{"--version"}, 0, "swclose 1.11\n", ""},
      {{"--version", "--help"}, 3, "", "Window List name string missing\n"},
      {{"--versions"}, 2, "", "swclose: cannot open display (unset)\n"},
  };
  for (const Case& c : cases) {
    RunOptions o = At(dir.path());
    o.env = {"DISPLAY"};
    RunResult r = ::Run(SWCLOSE_BIN, c.args, o);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
