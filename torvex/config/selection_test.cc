#include "torvex/config/tree.h"
#include "torvex/config/selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/queue.h"
#include "tests/index_line.h"
#include "torvex/config/keywords.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/base/globals.h"
#include "torvex/base/strstore.h"
#include "torvex/runner/bagfile.h"
#include "torvex/runner/conditions.h"

namespace {


class Selection : public testing::Test {
 protected:
  void SetUp() override {
    QueueInit();
    GlobalsInit();
    ConfigListsInit();
  }
  void TearDown() override { Free_Str(); }

  // Compiles one definition and returns its Spec.
  Spec* Define(std::string text) {
    texts_.push_back(text + "\n");
    std::string& t = texts_.back();
    StartReading(t.data(), static_cast<std::uint32_t>(t.size()));
    ReadStmt();
    Dispatch();
    return QData<Spec>(Specs.ring.prev == &Specs.ring ? nullptr : static_cast<QEnt*>(Specs.ring.prev));
  }

  std::vector<std::string> texts_;
};

std::string TextOf(const Cond* n) { return reinterpret_cast<const char*>(n->Xarg); }

// Each condition compiles to one node: its comparator, type, operator and
// value (texts upper-cased, through the case map).
TEST_F(Selection, ConditionValues) {
  struct Case {
    std::string def;
    Comparator comp;
    ArgCode argType;
    CmpCode compare;
    std::uintptr_t xarg;  // for text conditions: 0, checked by text
    std::string text;
  } cases[] = {
      {"OLD = AGE > 2D", ::Agemsg, ArgCode::kAgeDays, CmpCode::kGt, 48, ""},
      {"NEW = AGE < 12h", ::Agemsg, ArgCode::kAgeHours, CmpCode::kLt, 12, ""},
      {"S = STATUS = SENT", ::CState, ArgCode::kStatus, CmpCode::kEq, 3, ""},
      {"S = STATUS = read", ::CState, ArgCode::kStatus, CmpCode::kEq, 1, ""},
      {"S = STATUS ^ 2", ::CState, ArgCode::kStatus, CmpCode::kNe, 2, ""},
      {"B = SIZE > 200000", ::CSize, ArgCode::kSize, CmpCode::kGt, 200000, ""},
      {"T = SUBJECT = \"Re: Meeting\"", ::CSubstr, ArgCode::kSubject, CmpCode::kEq, 0, "RE: MEETING"},
      {"T = SUBJECT = HELLO", ::CSubstr, ArgCode::kSubject, CmpCode::kEq, 0, "HELLO"},
      {"T = FROM_ADDR = \"x\"", ::CSubstr, ArgCode::kFromAddr, CmpCode::kEq, 0, "X"},
      {"T = FROM_NAME = \"x\"", ::CSubstr, ArgCode::kFromName, CmpCode::kEq, 0, "X"},
      {"T = TO_NAME = \"x\"", ::CSubstr, ArgCode::kToName, CmpCode::kEq, 0, "X"},
      {"T = TO_ADDR ^ \"\x82t\x82\"", ::CSubstr, ArgCode::kToAddr, CmpCode::kNe, 0, "\x90T\x90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def);
    Spec* s = Define(c.def);
    ASSERT_NE(s, nullptr);
    const Cond* root = s->Expr;
    EXPECT_EQ(std::string(root->Tag, 6), "SPEXRT");
    EXPECT_EQ(root->Xcomp, c.comp);
    EXPECT_EQ(root->ArgType, c.argType);
    EXPECT_EQ(root->Compare, c.compare);
    if (c.text.empty())
      EXPECT_EQ(root->Xarg, c.xarg);
    else
      EXPECT_EQ(TextOf(root), c.text);
    EXPECT_EQ(root->Andl, nullptr);
    EXPECT_EQ(root->Orl, nullptr);
  }
}

TEST_F(Selection, QuotedNameKeepsItsQuoteMark) {
  Spec* s = Define("\"old\" = SIZE > 1");
  EXPECT_STREQ(s->Name, "\"old");
  EXPECT_EQ(FindSpec("\"old"), s);
  EXPECT_EQ(FindSpec("OLD"), nullptr);
  Define("\"old\" = SIZE > 2");
  EXPECT_EQ(FindSpec("\"old"), s) << "the first definition of a name wins";
}

// Chains bind from right to left: { A } OR { B } AND { C } is A OR (B AND C).
// Each case is run on index lines whose subject holds each combination of
// the three letters.
TEST_F(Selection, ChainsMeanWhatTheyRead) {
  struct Case {
    std::string def;
    std::function<bool(bool, bool, bool)> want;
  } cases[] = {
      {"X = { SUBJECT = \"a\" } OR { SUBJECT = \"b\" } AND { SUBJECT = \"c\" }",
       [](bool a, bool b, bool c) { return a || (b && c); }},
      {"X = { SUBJECT = \"a\" } AND { SUBJECT = \"b\" } OR { SUBJECT = \"c\" }",
       [](bool a, bool b, bool c) { return a && (b || c); }},
      {"X = { SUBJECT = \"a\" } AND { SUBJECT = \"b\" } AND SUBJECT = \"c\"",
       [](bool a, bool b, bool c) { return a && b && c; }},
      {"X = { SUBJECT = \"a\" } OR { SUBJECT = \"b\" } OR { SUBJECT = \"c\" }",
       [](bool a, bool b, bool c) { return a || b || c; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def);
    Spec* s = Define(c.def);
    ASSERT_NE(s, nullptr);
    for (int bits = 0; bits < 8; ++bits) {
      const bool a = bits & 1, b = bits & 2, cc = bits & 4;
      std::string subject = "x";
      if (a) subject += 'a';
      if (b) subject += 'B';
      if (cc) subject += 'c';
      const std::string line = Fields().Set(4, subject).Line();
      EXPECT_EQ(EvalCond(s->Expr, LineFields(line)), c.want(a, b, cc)) << "subject " << subject;
    }
  }
}

TEST_F(Selection, ExampleSelections) {
  Spec* ads = Define("ADS = { FROM_ADDR = \"offers\" } OR { SUBJECT = \"special offer\" }");
  EXPECT_EQ(std::string(ads->Expr->Tag, 6), "SPXNST");
  auto sel = [&](std::string from, std::string subject) {
    const std::string line = Fields().Set(7, from).Set(4, subject).Line();
    return EvalCond(ads->Expr, LineFields(line));
  };
  EXPECT_TRUE(sel("offers@shop.example", "Hello"));
  EXPECT_TRUE(sel("a@b", "Our Special Offer"));
  EXPECT_FALSE(sel("a@b", "Hello"));
  // Each text is looked for in its own field only.
  EXPECT_FALSE(sel("special offer@b", "offers"));
}

}  // namespace
