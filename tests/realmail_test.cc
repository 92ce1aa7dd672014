// Real mail, read by the index and by an independent reader of RFC 5322:
// Python's email package (tests/rfc5322_compare.py) on the same files, field
// for field. The messages are ones no one here wrote: the test messages of
// Python's own email package (Debian's libpython3.X-testsuite), the
// messages of readline's USAGE file and vim's two Usenet posters, where
// they are installed, and RFC 5322's Appendix A (tests/data/rfc5322, each
// also with CR LF line ends).
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_kit.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The messages of an mbox file: each starts at a "From " line at the top
// or after an empty line; that line is kept, as mail tools write it.
std::vector<std::string> SplitMbox(const std::string& mbox) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at = mbox.find("\n\nFrom "); at != std::string::npos; at = mbox.find("\n\nFrom ", at + 1)) {
    out.push_back(mbox.substr(start, at + 1 - start));
    start = at + 2;
  }
  out.push_back(mbox.substr(start));
  return out;
}

std::string CrLf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class RealMailTest : public StoreTest {};

TEST_F(RealMailTest, IndexAgreesWithAnRfc5322Reader) {
  const fs::path python = "/usr/bin/python3";
  if (::access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/python3";
  auto [b, home, inbox] = NewHomeStore();
  b.Flush();
  std::vector<std::string> notes;
  std::size_t count = 0;
  const fs::path folder = inbox.path;
  auto add = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    ++count;
  };
  // Python's test messages, from the interpreter's own version's package.
  fs::path pyData;
  for (const auto& e : fs::directory_iterator("/usr/lib"))
    if (e.path().filename().string().rfind("python3.", 0) == 0 && fs::is_directory(e.path() / "test/test_email/data"))
      pyData = e.path() / "test/test_email/data";
  if (pyData.empty()) {
    notes.push_back("no Python test messages (libpython3.X-testsuite)");
  } else {
    for (const auto& e : fs::directory_iterator(pyData))
      if (e.path().filename().string().rfind("msg_", 0) == 0) add(e.path().filename().string(), Slurp(e.path()));
  }
  const fs::path usage = "/usr/share/doc/libreadline8/USAGE";
  if (fs::exists(usage)) {
    int n = 0;
    for (const std::string& m : SplitMbox(Slurp(usage))) add("usage-" + std::to_string(++n) + ".msg", m);
  } else {
    notes.push_back("no readline USAGE");
  }
  for (const auto& e : fs::directory_iterator("/usr/share/vim"))
    for (const char* poster : {"maze", "hanoi"})
      if (fs::exists(e.path() / "macros" / poster / "poster"))
        add(std::string(poster) + "-poster.msg", Slurp(e.path() / "macros" / poster / "poster"));
  const fs::path rfc = fs::path(TORVEX_SOURCE_DIR) / "tests/data/rfc5322";
  for (const auto& e : fs::directory_iterator(rfc)) {
    if (e.path().extension() != ".eml") continue;
    const std::string stem = e.path().stem().string();
    add("rfc-" + stem + ".eml", Slurp(e.path()));
    add("rfc-" + stem + "-crlf.eml", CrLf(Slurp(e.path())));
  }
  ASSERT_GT(count, 20u);

  RunResult r = Torvex("ACCOUNT = \"Home\"\nFOLDER = \"Inbox\"\nREINDEX = UNREAD\n", "Run");
  ASSERT_EQ(r.exit_code, 0) << Context(r);
  RunResult cmp = ::Run(python.string(), {(fs::path(TORVEX_SOURCE_DIR) / "tests/rfc5322_compare.py").string(),
                                          inbox.path.string()});
  for (const std::string& n : notes) std::printf("note: %s\n", n.c_str());
  std::printf("%s", cmp.out.c_str());
  EXPECT_EQ(cmp.exit_code, 0) << Context(cmp) << "\n" << r.out;
}

}  // namespace
