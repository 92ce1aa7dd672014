#include "torvex/config/selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "support/queue.h"
#include "torvex/config/keywords.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/driver/globals.h"
#include "torvex/driver/strstore.h"

namespace {

class Selection : public testing::Test {
 protected:
  void SetUp() override {
    QueueInit();
    GlobalsInit();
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

// The walk that evaluates a compiled expression: a node without condition
// goes on along Andl, else Orl; a condition that holds goes on along Andl or
// is true, one that fails along Orl or is false.
bool Eval(const Cond* n, const std::function<bool(const Cond*)>& holds) {
  if (n->ArgType == ArgCode::kNone) return Eval(n->Andl != nullptr ? n->Andl : n->Orl, holds);
  if (holds(n)) return n->Andl == nullptr || Eval(n->Andl, holds);
  return n->Orl != nullptr && Eval(n->Orl, holds);
}

std::string TextOf(const Cond* n) { return reinterpret_cast<const char*>(n->Xarg); }

TEST_F(Selection, ConditionValues) {
  struct Case {
    std::string def;
    ArgCode argType;
    CmpCode compare;
    std::uintptr_t xarg;  // for text conditions: 0, checked by text
    std::string text;
  } cases[] = {
      {"OLD = AGE > 2D", ArgCode::kAgeDays, CmpCode::kGt, 48, ""},
      {"NEW = AGE < 12h", ArgCode::kAgeHours, CmpCode::kLt, 12, ""},
      {"S = STATUS = SENT", ArgCode::kStatus, CmpCode::kEq, 3, ""},
      {"S = STATUS = read", ArgCode::kStatus, CmpCode::kEq, 1, ""},
      {"S = STATUS ^ 2", ArgCode::kStatus, CmpCode::kNe, 2, ""},
      {"B = SIZE > 200000", ArgCode::kSize, CmpCode::kGt, 200000, ""},
      {"T = SUBJECT = \"Re: Meeting\"", ArgCode::kSubject, CmpCode::kEq, 0, "RE: MEETING"},
      {"T = SUBJECT = HELLO", ArgCode::kSubject, CmpCode::kEq, 0, "HELLO"},
      {"T = FROM_ADDR = \"x\"", ArgCode::kFromAddr, CmpCode::kEq, 0, "X"},
      {"T = FROM_NAME = \"x\"", ArgCode::kFromName, CmpCode::kEq, 0, "X"},
      {"T = TO_NAME = \"x\"", ArgCode::kToName, CmpCode::kEq, 0, "X"},
      {"T = TO_ADDR ^ \"\x82t\x82\"", ArgCode::kToAddr, CmpCode::kNe, 0, "\x90T\x90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def);
    Spec* s = Define(c.def);
    ASSERT_NE(s, nullptr);
    const Cond* root = s->Expr;
    EXPECT_EQ(std::string(root->Tag, 6), "SPEXRT");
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
    for (int bits = 0; bits < 8; ++bits) {
      std::map<std::string, bool> truth = {{"A", bits & 1}, {"B", bits & 2}, {"C", bits & 4}};
      bool got = Eval(s->Expr, [&](const Cond* n) { return truth.at(TextOf(n)); });
      EXPECT_EQ(got, c.want(bits & 1, bits & 2, bits & 4)) << "A B C = " << (bits & 1) << (bits >> 1 & 1) << (bits >> 2);
    }
  }
}

TEST_F(Selection, ExampleSpecifications) {
  Spec* ads = Define("ADS = { FROM_ADDR = \"offers\" } OR { SUBJECT = \"special offer\" }");
  EXPECT_EQ(std::string(ads->Expr->Tag, 6), "SPXNST");
  auto sel = [&](std::string from, std::string subject) {
    return Eval(ads->Expr, [&](const Cond* n) {
      std::string field = n->ArgType == ArgCode::kFromAddr ? from : subject;
      return field.find(TextOf(n)) != std::string::npos;
    });
  };
  EXPECT_TRUE(sel("OFFERS@SHOP.EXAMPLE", "HELLO"));
  EXPECT_TRUE(sel("A@B", "OUR SPECIAL OFFER"));
  EXPECT_FALSE(sel("A@B", "HELLO"));
}

}  // namespace
