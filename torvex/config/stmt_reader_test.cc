#include "torvex/config/stmt_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fatal_line.h"
#include "torvex/base/globals.h"

namespace {

// Statement by statement: each token as kind:text.
std::vector<std::vector<std::string>> Read(std::string& text) {
  std::vector<std::vector<std::string>> stmts;
  nstmt = 0;
  StartReading(text.data(), static_cast<std::uint32_t>(text.size()));
  do {
    ReadStmt();
    std::vector<std::string> toks;
    for (std::uint32_t i = 0; i <= LastTok; ++i)
      toks.push_back(std::to_string(Tokens[i].Kind) + ":" + std::string(TokenText(i)));
    stmts.push_back(toks);
  } while (CharsLeft() > 0);
  return stmts;
}

using Stmts = std::vector<std::vector<std::string>>;

TEST(StmtReader, Tokens) {
  struct Case {
    const char* name;
    std::string text;
    Stmts want;
  } cases[] = {
      {"words are upper-cased", "base = c:\\mail\n", {{"1:BASE", "4:=", "1:C:\\MAIL"}}},
      {"specials need no blanks", "A=B{C}>D<E^F\n",
       {{"1:A", "4:=", "1:B", "2:{", "1:C", "3:}", "5:>", "1:D", "6:<", "1:E", "7:^", "1:F"}}},
      {"quoted text keeps case, blanks and specials", "X = \"Re: a=b {x}\" y\n",
       {{"1:X", "4:=", "1:\"Re: a=b {x}", "1:Y"}}},
      {"separators split words", "A-B.C,D/E@F\tG\rH\n", {{"1:A", "1:B", "1:C", "1:D", "1:E", "1:F", "1:G", "1:H"}}},
      {"word characters", "a_b|c:d\\e\n", {{"1:A_B|C:D\\E"}}},
      {"semicolon ends a statement", "A = 1;B = 2\n", {{"1:A", "4:=", "1:1"}, {"1:B", "4:=", "1:2"}}},
      {"semicolon ends a quote too", "A = \"x;y\"\n", {{"1:A", "4:=", "1:\"x"}, {"1:Y\""}}},
      {"no final line feed", "A = B", {{"1:A", "4:=", "1:B"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stmts got = Read(c.text);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << "statement " << i;
  }
}

TEST(StmtReader, UpperCasesInPlaceOutsideQuotesOnly) {
  std::string text = "abc = \"def\" ghi\n";
  Read(text);
  EXPECT_EQ(text, "ABC = \"def\" GHI\n");
}

TEST(StmtReader, CountsCommentsAndEmptyLinesAsStatements) {
  std::string text = "# one\n#two\n\nA = B\n";
  nstmt = 0;
  StartReading(text.data(), static_cast<std::uint32_t>(text.size()));
  ReadStmt();
  EXPECT_EQ(nstmt, 3u);  // two comments and the empty line
  EXPECT_EQ(LastTok, 0u);
  ReadStmt();
  EXPECT_EQ(nstmt, 4u);
  EXPECT_EQ(LastTok, 2u);
  EXPECT_EQ(CharsLeft(), 0u);
}

TEST(StmtReader, CtrlZEndsTheText) {
  std::string text = "A = B\x1a" "C = D\n";
  Stmts got = Read(text);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"1:A", "4:=", "1:B"}));
}

// The statement being read is the one the error names.
TEST(StmtReaderDeath, ThirtyThirdToken) {
  std::string text = "# c\nA";
  for (int i = 1; i < 33; ++i) text += " A";
  EXPECT_EXIT(
      {
        StdoutToStderr();
        Read(text);
      },
      testing::ExitedWithCode(5), FatalLine("More than 32 tokens in statement.", 2));
}

}  // namespace
