// The manual pages against the program's own tables: every statement, every
// identifier, operator and joining word of a condition, and every value word
// the configuration compiler takes has its entry in torvex.cfg(5); every file
// the store counts as its own has its entry under FILES in torvex(1); the
// exit statuses are listed. A word added to a table without its entry in
// the page fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/config/keywords.h"
#include "torvex/config/selection.h"
#include "torvex/config/value_words.h"
#include "torvex/store/storenames.h"

namespace {

using Lines = std::vector<std::string>;

Lines ReadPage(const std::string& page) {
  std::ifstream in(std::string(TORVEX_SOURCE_DIR) + "/man/" + page);
  EXPECT_TRUE(in) << "cannot read man/" << page;
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool IsMacro(const std::string& line, std::string_view name) {
  std::vector<std::string> w = Words(line);
  return !w.empty() && w[0] == "." + std::string(name);
}

// The lines of section `name`, from its .Sh line to the next one.
Lines Section(const Lines& page, const std::string& name) {
  Lines out;
  bool in = false;
  for (const std::string& l : page) {
    if (IsMacro(l, "Sh")) {
      if (in) break;
      in = l == ".Sh " + name;
    }
    if (in) out.push_back(l);
  }
  EXPECT_FALSE(out.empty()) << "no section " << name;
  return out;
}

bool SameWord(std::string_view a, std::string_view b, bool anyCase) {
  if (!anyCase) return a == b;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The item ".It <macro> <word> ..." of `lines` with the lines of its body, up
// to the next item of its list, the list's end or the next heading; empty
// when there is no such item.
Lines Item(const Lines& lines, std::string_view macro, std::string_view word, bool anyCase = false) {
  std::size_t head = 0;
  for (; head < lines.size(); ++head) {
    std::vector<std::string> w = Words(lines[head]);
    if (w.size() >= 3 && w[0] == ".It" && w[1] == macro && SameWord(w[2], word, anyCase)) break;
  }
  if (head == lines.size()) return {};
  Lines item{lines[head]};
  int depth = 0;
  for (std::size_t i = head + 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (IsMacro(l, "Sh") || IsMacro(l, "Ss")) break;
    if (IsMacro(l, "Bl")) {
      ++depth;
    } else if (IsMacro(l, "El")) {
      if (depth-- == 0) break;
    } else if (IsMacro(l, "It") && depth == 0) {
      break;
    }
    item.push_back(l);
  }
  return item;
}

// Whether a macro line of `lines` marks `word` up as a command modifier
// (.Cm, in force to the line's end).
bool MarkedCm(const Lines& lines, std::string_view word) {
  for (const std::string& l : lines) {
    if (l.empty() || l[0] != '.') continue;
    std::vector<std::string> w = Words(l);
    w[0].erase(0, 1);  // the line's own macro, without its dot
    auto cm = std::find(w.begin(), w.end(), "Cm");
    if (cm != w.end() && std::find(cm + 1, w.end(), word) != w.end()) return true;
  }
  return false;
}

std::string_view Text(const Keyword& k) { return std::string_view(k.Word, k.Len); }
std::string_view Text(const Identifier& id) { return std::string_view(id.Text, id.Len); }

TEST(ManpageTest, EveryStatementHasItsEntry) {
  const Lines statements = Section(ReadPage("torvex.cfg.5"), "STATEMENTS");
  for (const Keyword& k : KeywordTable)
    EXPECT_FALSE(Item(statements, "Ic", Text(k)).empty()) << "torvex.cfg.5, STATEMENTS: no .It Ic " << Text(k);
}

// Each statement's entry marks up every word of its table, as .Cm.
TEST(ManpageTest, EveryValueWordIsInItsStatementsEntry) {
  const Lines statements = Section(ReadPage("torvex.cfg.5"), "STATEMENTS");
  struct Case {
    std::string_view statement;
    std::span<const ValueWord> words;
  } cases[] = {
      {"MODE", kModeWords},
      {"LOGMODE", kLogModeWords},
      {"REINDEX", kStatusWords},
      {"THREADSUBJ", kStatusWords},
  };
  for (const Case& c : cases) {
    const Lines entry = Item(statements, "Ic", c.statement);
    ASSERT_FALSE(entry.empty()) << c.statement;
    for (const ValueWord& w : c.words)
      EXPECT_TRUE(MarkedCm(entry, w.Text)) << "torvex.cfg.5, " << c.statement << ": no .Cm " << w.Text;
  }
}

TEST(ManpageTest, EveryPartOfAConditionHasItsEntry) {
  const Lines selections = Section(ReadPage("torvex.cfg.5"), "SELECTIONS");
  for (const Identifier& id : IdentifierTable)
    EXPECT_FALSE(Item(selections, "Cm", Text(id)).empty()) << "torvex.cfg.5, SELECTIONS: no .It Cm " << Text(id);
  for (const RelOp& op : kRelOps) {
    const std::string sign(1, op.Sign);
    EXPECT_FALSE(Item(selections, "Cm", sign).empty()) << "torvex.cfg.5, SELECTIONS: no .It Cm " << sign;
  }
  for (std::string_view word : {kAndWord, kOrWord})
    EXPECT_FALSE(Item(selections, "Cm", word).empty()) << "torvex.cfg.5, SELECTIONS: no .It Cm " << word;
  const Lines status = Item(selections, "Cm", "STATUS");
  for (const ValueWord& w : kStatusWords)
    EXPECT_TRUE(MarkedCm(status, w.Text)) << "torvex.cfg.5, STATUS: no .Cm " << w.Text;
}

// The command line takes the words of MODE in any case.
TEST(ManpageTest, EveryRunModeOfTheCommandLineHasItsEntry) {
  const Lines description = Section(ReadPage("torvex.1"), "DESCRIPTION");
  for (const ValueWord& w : kModeWords)
    EXPECT_FALSE(Item(description, "Cm", w.Text, true).empty()) << "torvex.1: no .It Cm for the run mode " << w.Text;
}

TEST(ManpageTest, EveryFileOfTheStoreHasItsEntry) {
  const Lines files = Section(ReadPage("torvex.1"), "FILES");
  for (const char* name : kStoreFileNames)
    EXPECT_FALSE(Item(files, "Pa", name).empty()) << "torvex.1, FILES: no .It Pa " << name;
  // NewBag's working indexes share one entry, from the first name to the
  // last.
  ASSERT_TRUE(IsStoreName("TMPRVEX0.BAG") && IsStoreName("TMPRVEX9.BAG"));
  const Lines tmprvex = Item(files, "Pa", "TMPRVEX0.BAG");
  ASSERT_FALSE(tmprvex.empty()) << "torvex.1, FILES: no .It Pa TMPRVEX0.BAG";
  EXPECT_NE(tmprvex[0].find("TMPRVEX9.BAG"), std::string::npos) << tmprvex[0];
}

// Exactly the statuses each program ends with, one item each.
TEST(ManpageTest, ExitStatusesAreListed) {
  struct Case {
    std::string page;
    std::vector<std::string> codes;
  } cases[] = {
      {"torvex.1", {"0", "1", "2", "3", "4", "5"}},
      {"swclose.1", {"0", "1", "2", "3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> listed;
    int depth = 0;
    for (const std::string& l : Section(ReadPage(c.page), "EXIT STATUS")) {
      std::vector<std::string> w = Words(l);
      if (IsMacro(l, "Bl")) ++depth;
      if (IsMacro(l, "El")) --depth;
      if (depth == 1 && w.size() >= 2 && w[0] == ".It") listed.push_back(w[1]);
    }
    EXPECT_EQ(listed, c.codes) << c.page;
  }
}

}  // namespace
