#include "swclose/swclose.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A Window List that records every call made to it.
class FakeWindowList : public WindowList {
 public:
  struct Window {
    std::uint64_t hwnd;
    std::string title;
  };

  bool reachable = true;
  std::string displayName = ":0";
  std::vector<Window> windows;
  std::size_t claimedCount = SIZE_MAX;  // what the sizing query reports, when set
  std::vector<std::string> calls;

  bool WinInitialize() override {
    calls.push_back("init");
    open_ = reachable;
    return reachable;
  }
  const char* DisplayName() override { return displayName.c_str(); }
  std::size_t WinQuerySwitchList(SwBlock* block, std::size_t length) override {
    calls.push_back("query " + std::to_string(length));
    std::size_t n = open_ ? windows.size() : 0;
    if (block == nullptr) return claimedCount != SIZE_MAX ? claimedCount : n;
    std::size_t fits = (length - sizeof(SwBlock)) / sizeof(SwEntry);
    block->count = 0;
    for (std::size_t i = 0; i < n && i < fits; ++i) {
      SwEntry& e = SwEntries(block)[i];
      e.hwnd = windows[i].hwnd;
      std::strncpy(e.szSwtitle, windows[i].title.c_str(), kSwTitleSize);
      ++block->count;
    }
    return block->count;
  }
  void PostClose(std::uint64_t hwnd) override { calls.push_back("close " + std::to_string(hwnd)); }
  void WinTerminate() override { calls.push_back("term"); }

 private:
  bool open_ = false;
};

struct Outcome {
  int code;
  std::string err;
  std::string out;
};

Outcome RunSwClose(const std::vector<std::string>& args, WindowList& windows) {
  std::vector<const char*> argv = {"swclose"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = SwClose(static_cast<int>(argv.size()), argv.data(), windows);
  std::string err = testing::internal::GetCapturedStderr();
  return {code, err, testing::internal::GetCapturedStdout()};
}

std::string QueryWith(std::size_t entries) {
  return "query " + std::to_string(entries * sizeof(SwEntry) + sizeof(SwBlock));
}

TEST(SwClose, UsageErrorTouchesNoWindow) {
  const std::vector<std::vector<std::string>> cases = {{}, {"Quillo", "Mail"}, {"Qu"}, {""}};
  for (const auto& args : cases) {
    FakeWindowList list;
    list.windows = {{1, "Quillo"}};
    Outcome o = RunSwClose(args, list);
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.err, "Window List name string missing\n");
    EXPECT_TRUE(list.calls.empty());
  }
}

// Every case runs on the same list; ids of the windows asked to close, in
// the order asked.
TEST(SwClose, MatchesTitlesThatBeginWithTheArgument) {
  const std::vector<FakeWindowList::Window> windows = {
      {11, "Quillo - Outbox"}, {12, "Mail Quillo"}, {13, "QUILLO Inbox"}, {14, "Quillo - Inbox"}, {15, "Qu"}, {16, ""},
  };
  struct Case {
    std::string arg;
    std::vector<std::uint64_t> closed;
  } cases[] = {
      {"Quillo", {11, 14}},       // two matches, in list order
      {"Qui", {11, 14}},          // the shortest argument allowed
      {"Quillo - Outbox", {11}},  // a whole title
      {"Quillo - Outbox!", {}},   // longer than the title
      {"quillo", {}},             // case counts
      {"QUILLO", {13}},
      {"Quillo - Out", {11}},
      {"Mail", {12}},
      {"Inbox", {}},  // inside a title, not at its start
  };
  for (const Case& c : cases) {
    FakeWindowList list;
    list.windows = windows;
    Outcome o = RunSwClose({c.arg}, list);
    SCOPED_TRACE(c.arg);
    std::string err;
    std::vector<std::string> calls = {"init", "query 0", QueryWith(windows.size())};
    for (std::uint64_t id : c.closed) {
      for (const auto& w : windows)
        if (w.hwnd == id) err += "Located " + w.title + "\n";
      calls.push_back("close " + std::to_string(id));
    }
    calls.push_back("term");
    if (c.closed.empty()) err = "Unable to locate " + c.arg + "\n";
    EXPECT_EQ(o.err, err);
    EXPECT_EQ(o.code, c.closed.empty() ? 1 : 0);
    EXPECT_EQ(list.calls, calls);
  }
}

// A display that cannot be opened is not a window that cannot be found: its
// own message and exit code, and the list is not asked.
TEST(SwClose, UnreachableDisplayIsReportedByName) {
  struct Case {
    std::string displayName;
    std::string err;
  } cases[] = {
      {":0", "swclose: cannot open display :0\n"},
      {"localhost:12.0", "swclose: cannot open display localhost:12.0\n"},
      {"", "swclose: cannot open display (unset)\n"},
  };
  for (const Case& c : cases) {
    FakeWindowList list;
    list.reachable = false;
    list.displayName = c.displayName;
    list.windows = {{1, "Quillo"}};
    Outcome o = RunSwClose({"Quillo"}, list);
    SCOPED_TRACE(c.displayName);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(list.calls, (std::vector<std::string>{"init"}));
  }
}

// --help and --version answer alone, on standard output, without touching
// the list; beside another argument they are a usage error, and only the
// exact words count.
TEST(SwClose, HelpAndVersion) {
  const std::string help =
      "Usage:  swclose title_prefix\n"
      "        swclose --help | --version\n"
      "Asks every window whose title begins with title_prefix (at least three\n"
      "characters, case counts) to close.\n"
      "Exit codes: 0 a window was asked, 1 none found, 2 no display, 3 usage.\n"
      "See swclose(1).\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
    bool listAsked;
  } cases[] = {
      {{"--help"}, 0, help, "", false},
      {{"--version"}, 0, "swclose " SWCLOSE_VERSION "\n", "", false},
      {{"--help", "Quillo"}, 3, "", "Window List name string missing\n", false},
      {{"Quillo", "--version"}, 3, "", "Window List name string missing\n", false},
      {{"--Help"}, 1, "", "Unable to locate --Help\n", true},  // a title like any other
      {{"--help "}, 1, "", "Unable to locate --help \n", true},
  };
  for (const Case& c : cases) {
    FakeWindowList list;
    list.windows = {{1, "Quillo"}};
    Outcome o = RunSwClose(c.args, list);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(!list.calls.empty(), c.listAsked);
  }
}

// A list whose buffer cannot be had (here: its size is past the address
// range) is reported as no match: nothing was asked to close.
TEST(SwClose, BufferThatCannotBeHadClosesNothing) {
  FakeWindowList list;
  list.windows = {{1, "Quillo"}};
  list.claimedCount = SIZE_MAX / sizeof(SwEntry) + 1;
  Outcome o = RunSwClose({"Quillo"}, list);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Unable to locate Quillo\n");
  EXPECT_EQ(list.calls, (std::vector<std::string>{"init", "query 0", "term"}));
}

// The second query fills only what the first one sized the buffer for.
TEST(SwClose, WindowsAddedBetweenTheQueriesAreNotExamined) {
  FakeWindowList list;
  list.windows = {{1, "Quillo one"}, {2, "Quillo two"}};
  list.claimedCount = 1;
  Outcome o = RunSwClose({"Quillo"}, list);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "Located Quillo one\n");
  EXPECT_EQ(list.calls, (std::vector<std::string>{"init", "query 0", QueryWith(1), "close 1", "term"}));
}

}  // namespace
