/*
 * Checks the condition comparators and the path that EvalCond takes through an expression.
 * CondTest pins the run moment and the log mode, which the code under test reads from globals;
 * Call runs one comparator on one line and captures what it logs, and ExpectValue builds on it to
 * pin down the number a comparator read. EvalCond is tried both on hand-linked nodes whose
 * comparator merely records the visit and on selections compiled from text by EvalCondSpec. Nodes
 * and lines that must end the run are evaluated in a child process.
 */
#include "torvex/config/tree.h"
#include "torvex/runner/bagfile.h"
#include "torvex/runner/conditions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/queue.h"
#include "support/timedate.h"
#include "tests/fatal_line.h"
#include "tests/index_line.h"
#include "torvex/config/selection.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/base/strstore.h"

namespace {


std::string AgeLine(const std::string& date, const std::string& time) {
  return Fields().Set(2, date).Set(3, time).Line();
}

// Value initialisation leaves Andl and Orl null, so in EvalCond the comparator's answer is the
// final one unless a test links the node further.
Cond Node(Comparator comp, ArgCode argType, CmpCode compare, std::uintptr_t xarg) {
  Cond n{};
  n.Xcomp = comp;
  n.ArgType = argType;
  n.Compare = compare;
  n.Xarg = xarg;
  return n;
}

// Xarg holds the bare address, so the text must outlive the node. It must also be in upper case
// already: CSubstr raises only the field, and "inv" would not be found in "RE: INVOICE 42".
std::uintptr_t Text(const char* upper) { return reinterpret_cast<std::uintptr_t>(upper); }

// What a comparator must answer for a value it read, by operator.
bool Relation(std::uint32_t value, CmpCode op, std::uint32_t arg) {
  switch (op) {
    case CmpCode::kEq: return value == arg;
    case CmpCode::kNe: return value != arg;
    case CmpCode::kGt: return value > arg;
    default: return value < arg;
  }
}

constexpr CmpCode kAllOps[] = {CmpCode::kEq, CmpCode::kNe, CmpCode::kGt, CmpCode::kLt};
// No compiler makes it: a corrupted node.
constexpr CmpCode kBadCmp = static_cast<CmpCode>(5);

// The code indexes the string; the remainder keeps a corrupted code inside it, so kBadCmp (5)
// shows as '?'.
char OpChar(CmpCode op) { return "?=^><"[static_cast<int>(op) % 5]; }

// RunDate 17 May 2003, RunTime 10:00:00; the log at AUDIT.
class CondTest : public testing::Test {
 protected:
  // Agemsg measures against RunDate and RunTime, so both are pinned to make the expected ages
  // exact. At kAudit warnings are written but EvalCond dumps no nodes, which lets the tests
  // compare the whole of stdout.
  void SetUp() override {
    LogMode = kAudit;
    RunDate = DateToSerialNumber(2003, 5, 17);
    RunTime = 10 * 3600;
  }
  void TearDown() override { LogMode = kAudit; }

  // Calls the comparator with stdout captured into `log`.
  static bool Call(Comparator comp, const Cond& n, const std::string& line, std::string& log) {
    const LineFields fields(line);
    testing::internal::CaptureStdout();
    bool r = comp(&n, fields);
    log = testing::internal::GetCapturedStdout();
    return r;
  }

  // Checks that the comparator reads `value` from the line: every operator
  // against the value and its neighbours, nothing logged.
  static void ExpectValue(Comparator comp, ArgCode argType, const std::string& line, std::uint32_t value) {
    // For 20 the arguments are 19, 20 and 21: '=' holds only for 20, '>' only against 19 and '<'
    // only against 21. The arithmetic is unsigned, so the lower neighbour of 0 is 4294967295 and
    // the upper neighbour of 4294967295 is 0, and both sides compare those wrapped numbers.
    for (CmpCode op : kAllOps)
      for (std::uint32_t arg : {value - 1, value, value + 1}) {
        std::string log;
        bool got = Call(comp, Node(comp, argType, op, arg), line, log);
        EXPECT_EQ(got, Relation(value, op, arg)) << "value " << value << ' ' << OpChar(op) << ' ' << arg;
        EXPECT_EQ(log, "");
      }
  }
};

using Agemsg = CondTest;

// The alias Agemsg names the suite and hides the function of that name inside this namespace,
// hence ::Agemsg wherever the comparator is meant.
TEST_F(Agemsg, AgeInWholeHoursFromTheRunMoment) {
  // For 16 May 14:00:00 the dates are 1 day apart, but 50,400 seconds lie past the run's 36,000,
  // so that day is given back: 86,400 - 50,400 + 36,000 = 72,000 seconds, 20 hours. For 15 May
  // 08:00:00, 2 days and 7,200 seconds give 50. In "  96-05-17" the third character is no dash, so
  // four characters are read as the year 96 and 1900 is added.
  struct Case {
    std::string date, time;
    std::uint32_t hours;
  } cases[] = {
      {"2003-05-16", "14:00:00", 20},
      {"2003-05-15", "08:00:00", 50},
      {"2003-05-17", "11:00:00", 0},  // later today: 0, not negative
      {"2003-05-17", "10:00:00", 0},
      {"2003-05-17", "08:00:01", 1},  // remainder dropped
      {"2003-05-10", "10:00:00", 168},
      {"2003-05-10", "09:00:00", 169},
      {"2003-05-16", "24:00:00", 10},  // 86,400 seconds is accepted
      {"96-05-17", "10:00:00", 2556 * 24},   // 1996
      {"05-05-17", "10:00:00", 35794 * 24},  // 1905
      {"  96-05-17", "10:00:00", 2556 * 24},  // year text with leading blanks
      {"2003/05/16", "10:00:00", 24},        // separators are not looked at
      {"2003.05.16", "10:00:00", 24},
      {"2003-02-31", "10:00:00", 75 * 24},  // 3 March: days not checked per month
      {"2003-05-1699", "14:00:0099", 20},    // only 10 and 8 characters read
      {"2003-05-16", "14:00:0", 20},         // a short part is still a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date + " " + c.time);
    std::string line = AgeLine(c.date, c.time);
    ExpectValue(::Agemsg, ArgCode::kAgeHours, line, c.hours);
  }
}

TEST_F(Agemsg, SevenDaysSelectsFromHour169) {
  // Agemsg ignores the node's ArgType and compares whole hours, so seven days are given as 168.
  // The 09:00:00 line is 169 hours old; the 10:00:00 line is exactly 168, which '>' refuses.
  Cond older = Node(::Agemsg, ArgCode::kAgeDays, CmpCode::kGt, 168);
  std::string log;
  EXPECT_TRUE(Call(::Agemsg, older, AgeLine("2003-05-10", "09:00:00"), log));
  EXPECT_FALSE(Call(::Agemsg, older, AgeLine("2003-05-10", "10:00:00"), log));
}

TEST_F(Agemsg, LaterDateIsNeverSelected) {
  const std::string lines[] = {
      AgeLine("2003-05-18", "00:00:00"),
      AgeLine("2003-05-18", "09:00:00"),
      AgeLine("2079-06-05", "10:00:00"),  // past the last day number: no wrap to an old date
      AgeLine("2100-01-01", "10:00:00"),
  };
  // Agemsg answers before Relate for a later date, so even '<' and '^' fail. Had 2079-06-05
  // wrapped to early 1900, it would look about 900,000 hours old and '>' 100000 would select it.
  for (const std::string& line : lines)
    for (CmpCode op : kAllOps)
      for (std::uint32_t arg : {0u, 1u, 100000u, 0xFFFFFFFFu}) {
        std::string log;
        EXPECT_FALSE(Call(::Agemsg, Node(::Agemsg, ArgCode::kAgeHours, op, arg), line, log))
            << line.substr(0, 30) << ' ' << OpChar(op) << ' ' << arg;
        EXPECT_EQ(log, "");
      }
}

// An unusable date or time: the message, the line itself, and no selection
// whatever the operator ('^' 0 would select any readable age).
TEST_F(Agemsg, InvalidDateOrTimeIsLoggedWithTheLine) {
  // The parts are checked in the order year, month, day, time, and the first unusable one gives
  // the message. An empty date lacks the four characters of a year, "2003-05" ends before the day
  // at offset 8, and 24:00:01 is 86,401 seconds, one past the limit.
  struct Case {
    std::string date, time, message;
  } cases[] = {
      {"20x3-05-17", "10:00:00", "Invalid folder.bag Year: "},
      {"", "10:00:00", "Invalid folder.bag Year: "},
      {"2003-13-01", "10:00:00", "Invalid folder.bag Month: "},
      {"2003-00-01", "10:00:00", "Invalid folder.bag Month: "},
      {"2003-1x-01", "10:00:00", "Invalid folder.bag Month: "},
      {"2003-5-16", "10:00:00", "Invalid folder.bag Month: "},  // "5-"
      {"2003-05-32", "10:00:00", "Invalid folder.bag Day: "},
      {"2003-05-00", "10:00:00", "Invalid folder.bag Day: "},
      {"2003-05", "10:00:00", "Invalid folder.bag Day: "},
      {"2003-05-16", "24:00:01", "Invalid folder.bag time: "},
      {"2003-05-16", "25:00:00", "Invalid folder.bag time: "},
      {"2003-05-16", "1a:00:00", "Invalid folder.bag time: "},
      {"2003-05-16", "10:0x:00", "Invalid folder.bag time: "},
      {"2003-05-16", "00:00:x0", "Invalid folder.bag time: "},  // 65,535 seconds would pass
      {"2003-05-16", "00:00", "Invalid folder.bag time: "},
      {"2003-05-18", "99:00:00", "Invalid folder.bag time: "},  // checked before the date's future
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date + " " + c.time);
    std::string line = AgeLine(c.date, c.time);
    std::string log;
    for (CmpCode op : kAllOps) {
      EXPECT_FALSE(Call(::Agemsg, Node(::Agemsg, ArgCode::kAgeHours, op, 0), line, log)) << OpChar(op);
      // The log shows the line up to its CR, hence the two bytes taken off. Comparing the whole
      // output also proves that a single message is written.
      EXPECT_EQ(log, c.message + "\n" + line.substr(0, line.size() - 2) + "\n");
    }
  }
}

TEST_F(Agemsg, LoggedLineIsCutAt256Bytes) {
  std::string line = Fields().Set(2, "2003-13-01").Set(4, std::string(300, 's')).Line();
  std::string log;
  EXPECT_FALSE(Call(::Agemsg, Node(::Agemsg, ArgCode::kAgeHours, CmpCode::kNe, 0), line, log));
  EXPECT_EQ(log, "Invalid folder.bag Month: \n" + line.substr(0, 256) + "\n");
}

TEST_F(Agemsg, WarningsFollowTheLogMode) {
  std::string line = AgeLine("2003-13-01", "10:00:00");
  std::string log;
  // At kSilent nothing is written, yet the answer stays false: the verdict does not depend on the
  // log mode.
  LogMode = kSilent;
  EXPECT_FALSE(Call(::Agemsg, Node(::Agemsg, ArgCode::kAgeHours, CmpCode::kNe, 0), line, log));
  EXPECT_EQ(log, "");
}

using CSubstr = CondTest;

TEST_F(CSubstr, FieldByTypeCaseIgnoredAnywhereInIt) {
  // Each of these fields has a text of its own, so a condition that read the wrong one would be
  // noticed. The literal is split after \x82 because the 'd' next to it would be taken as another
  // hex digit.
  const std::string line = Fields()
                               .Set(4, "Re: Invoice 42")
                               .Set(5, "to@x")
                               .Set(6, "Tom Tonic")
                               .Set(7, "from@y")
                               .Set(8, "Fr\x82" "d Frame")
                               .Line();
  struct Case {
    ArgCode argType;
    CmpCode op;
    const char* text;
    bool want;
  } cases[] = {
      {ArgCode::kSubject, CmpCode::kEq, "INV", true},
      {ArgCode::kSubject, CmpCode::kNe, "INV", false},
      {ArgCode::kSubject, CmpCode::kEq, "RE: INVOICE 42", true},
      {ArgCode::kSubject, CmpCode::kEq, "INVOICE 43", false},
      {ArgCode::kSubject, CmpCode::kNe, "INVOICE 43", true},
      {ArgCode::kSubject, CmpCode::kEq, "", false},  // an empty text never occurs
      {ArgCode::kSubject, CmpCode::kNe, "", true},
      {ArgCode::kSubject, CmpCode::kEq, "TONIC", false},  // another field
      {ArgCode::kToAddr, CmpCode::kEq, "TO@X", true},
      {ArgCode::kToAddr, CmpCode::kEq, "TOM", false},
      {ArgCode::kToName, CmpCode::kEq, "TONIC", true},
      {ArgCode::kToName, CmpCode::kEq, "TO@X", false},
      {ArgCode::kFromAddr, CmpCode::kEq, "FROM@Y", true},
      {ArgCode::kFromAddr, CmpCode::kEq, "FRAME", false},
      {ArgCode::kFromName, CmpCode::kEq, "FR\x90" "D", true},  // the case map's accented letters too
      {ArgCode::kFromName, CmpCode::kEq, "FROM@Y", false},
      // Greater and less compare lengths: the field has 14 characters.
      {ArgCode::kSubject, CmpCode::kGt, "123456789012345", true},
      {ArgCode::kSubject, CmpCode::kGt, "12345678901234", false},
      {ArgCode::kSubject, CmpCode::kLt, "1234567890123", true},
      {ArgCode::kSubject, CmpCode::kLt, "12345678901234", false},
      {ArgCode::kToAddr, CmpCode::kGt, "ABCDE", true},  // a field of 4 against a text of 5
      {ArgCode::kToAddr, CmpCode::kLt, "ABCDE", false},
  };
  for (const Case& c : cases) {
    std::string log;
    EXPECT_EQ(Call(::CSubstr, Node(::CSubstr, c.argType, c.op, Text(c.text)), line, log), c.want)
        << "type " << int(c.argType) << ' ' << OpChar(c.op) << " \"" << c.text << '"';
    EXPECT_EQ(log, "");
  }
}

TEST_F(CSubstr, OnlyTheFirst255CharactersCount) {
  // CSubstr copies at most 255 bytes of the field, offsets 0 to 254. NEEDLE at 249 ends at 254 and
  // is found; at 250 its last letter is cut off.
  struct Case {
    std::size_t at;  // where NEEDLE starts in a 300-character subject
    bool found;
  } cases[] = {{249, true}, {250, false}, {280, false}};
  for (const Case& c : cases) {
    std::string subject(300, 'a');
    subject.replace(c.at, 6, "needle");
    std::string line = Fields().Set(4, subject).Line();
    std::string log;
    EXPECT_EQ(Call(::CSubstr, Node(::CSubstr, ArgCode::kSubject, CmpCode::kEq, Text("NEEDLE")), line, log), c.found) << "at " << c.at;
    EXPECT_EQ(Call(::CSubstr, Node(::CSubstr, ArgCode::kSubject, CmpCode::kNe, Text("NEEDLE")), line, log), !c.found) << "at " << c.at;
  }
  // The field counts as 255 characters long.
  std::string line = Fields().Set(4, std::string(300, 'a')).Line();
  std::string t255(255, 'X'), t254(254, 'X'), t256(256, 'X');
  std::string log;
  // 255 < 255 fails and 254 < 255 holds; were the field taken as 300 long, this first check would
  // hold too. The X's occur nowhere in the field, as '<' and '>' look at lengths alone.
  EXPECT_FALSE(Call(::CSubstr, Node(::CSubstr, ArgCode::kSubject, CmpCode::kLt, Text(t255.c_str())), line, log));
  EXPECT_TRUE(Call(::CSubstr, Node(::CSubstr, ArgCode::kSubject, CmpCode::kLt, Text(t254.c_str())), line, log));
  EXPECT_FALSE(Call(::CSubstr, Node(::CSubstr, ArgCode::kSubject, CmpCode::kGt, Text(t255.c_str())), line, log));
  EXPECT_TRUE(Call(::CSubstr, Node(::CSubstr, ArgCode::kSubject, CmpCode::kGt, Text(t256.c_str())), line, log));
}

// A field that the line end closes in place of 0xDE stops at the CR.
TEST_F(CSubstr, FieldStopsAtTheLineEnd) {
  // Four separators come before the subject, enough for Skip to reach field 4 although none closes
  // it. The literals are separate so that \xDE does not swallow the digit after it.
  std::string line = "1\xDE" "0\xDE" "2003-05-17\xDE" "10:00:00\xDE" "Invoice\r\n";
  std::string log;
  EXPECT_TRUE(Call(::CSubstr, Node(::CSubstr, ArgCode::kSubject, CmpCode::kEq, Text("INVOICE")), line, log));
  // The field is 7 long. Were the CR counted it would be 8, this '<' would hold and the '>' below,
  // 8 against 8, would fail.
  EXPECT_FALSE(Call(::CSubstr, Node(::CSubstr, ArgCode::kSubject, CmpCode::kLt, Text("INVOICE")), line, log));
  EXPECT_TRUE(Call(::CSubstr, Node(::CSubstr, ArgCode::kSubject, CmpCode::kGt, Text("INVOICE\r")), line, log));
}

using CSize = CondTest;

TEST_F(CSize, DigitsAndUnit) {
  // 37 * 1024 is 37,888, and 4194304 * 1024 is 2 to the 32nd, which wraps to 0. A unit without
  // digits gives 0, and a letter other than k or m leaves the plain number.
  struct Case {
    std::string field;
    std::uint32_t bytes;
  } cases[] = {
      {"37k", 37888},       {"37K", 37888},       {"2M", 2097152},           {"2m", 2097152},
      {"512", 512},         {"k", 0},             {"", 0},                   {"12x", 12},
      {"0k", 0},            {"4294967295", 4294967295u},
      {"4194304k", 0},  // the 32-bit product wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size field \"" + c.field + "\"");
    ExpectValue(::CSize, ArgCode::kSize, Fields().Set(9, c.field).Line(), c.bytes);
  }
}

using CState = CondTest;

TEST_F(CState, StatusDigit) {
  for (char status : {'0', '1', '2', '3'}) {
    SCOPED_TRACE(std::string("status ") + status);
    ExpectValue(::CState, ArgCode::kStatus, Fields().Set(0, std::string(1, status)).Line(), static_cast<std::uint32_t>(status - '0'));
  }
}

TEST_F(CState, UnknownStatusIsLoggedAndFails) {
  // '/' is the byte just before '0': the unsigned subtraction wraps it to 4294967295, so the one
  // upper limit catches it too. '4' is the first digit past the accepted '0' to '3'.
  for (char status : {'7', '4', '/', 'R'}) {
    std::string line = Fields().Set(0, std::string(1, status)).Line();
    for (CmpCode op : kAllOps) {
      std::string log;
      EXPECT_FALSE(Call(::CState, Node(::CState, ArgCode::kStatus, op, 1), line, log)) << status << ' ' << OpChar(op);
      EXPECT_EQ(log, "Unknown msg status\n");
    }
  }
}

// Records every node whose comparator is called; the node's Xarg is its
// answer.
std::vector<const Cond*> tested;
bool Recorded(const Cond* n, const LineFields&) {
  tested.push_back(n);
  return n->Xarg != 0;
}

using EvalCond = CondTest;

// root -> A; A holds: B decides; A fails: group G (no test of its own) -> C.
TEST_F(EvalCond, WalksOnlyThePathToTheAnswer) {
  // The bits run through all eight answers of A, B and C. For bits 2 only B would hold: A fails,
  // the walk goes through G to C, and the result is false because B is never asked.
  for (int bits = 0; bits < 8; ++bits) {
    bool a = bits & 1, b = bits & 2, c = bits & 4;
    Cond C = Node(Recorded, ArgCode::kSubject, CmpCode::kEq, c);
    // ArgType kNone makes EvalCond pass through the node without calling Xcomp, so that may be
    // null and G never appears in tested. As Andl is null too, the walk takes Orl.
    Cond G = Node(nullptr, ArgCode::kNone, CmpCode::kNone, 0);
    G.Orl = &C;
    Cond B = Node(Recorded, ArgCode::kSubject, CmpCode::kEq, b);
    Cond A = Node(Recorded, ArgCode::kSubject, CmpCode::kEq, a);
    A.Andl = &B;
    A.Orl = &G;
    Cond root = Node(nullptr, ArgCode::kNone, CmpCode::kNone, 0);
    root.Andl = &A;
    tested.clear();
    std::string line = Fields().Line();
    bool got = ::EvalCond(&root, LineFields(line));
    std::vector<const Cond*> path = a ? std::vector<const Cond*>{&A, &B} : std::vector<const Cond*>{&A, &C};
    EXPECT_EQ(got, a ? b : c) << "A B C = " << a << b << c;
    EXPECT_EQ(tested, path) << "A B C = " << a << b << c;
  }
}

TEST_F(EvalCond, ChainsOfAndAndOr) {
  // A AND B AND C, then A OR B OR C.
  for (int bits = 0; bits < 8; ++bits) {
    bool v[3] = {bool(bits & 1), bool(bits & 2), bool(bits & 4)};
    Cond all[3], any[3];
    for (int i = 0; i < 3; ++i) {
      all[i] = Node(Recorded, ArgCode::kSubject, CmpCode::kEq, v[i]);
      any[i] = Node(Recorded, ArgCode::kSubject, CmpCode::kEq, v[i]);
    }
    // Each chain has one kind of link. A failure in all finds no Orl and ends false; a success in
    // any finds no Andl and ends true.
    all[0].Andl = &all[1];
    all[1].Andl = &all[2];
    any[0].Orl = &any[1];
    any[1].Orl = &any[2];
    std::string line = Fields().Line();
    // For bits 5 (true, false, true) the AND chain tests 2 nodes and the OR chain 1. When no node
    // decides early, all 3 are tested.
    std::size_t firstFalse = !v[0] ? 1 : !v[1] ? 2 : 3;
    std::size_t firstTrue = v[0] ? 1 : v[1] ? 2 : 3;
    tested.clear();
    EXPECT_EQ(::EvalCond(all, LineFields(line)), v[0] && v[1] && v[2]) << "bits " << bits;
    EXPECT_EQ(tested.size(), firstFalse) << "AND chain stops at the first failure, bits " << bits;
    tested.clear();
    EXPECT_EQ(::EvalCond(any, LineFields(line)), v[0] || v[1] || v[2]) << "bits " << bits;
    EXPECT_EQ(tested.size(), firstTrue) << "OR chain stops at the first success, bits " << bits;
  }
}

// Compiled selections, run on real index lines.
class EvalCondSpec : public CondTest {
 protected:
  // CondTest::SetUp comes last so that its LogMode, RunDate and RunTime stand whatever the
  // initialisers leave in the globals.
  void SetUp() override {
    QueueInit();
    GlobalsInit();
    ConfigListsInit();
    CondTest::SetUp();
  }
  void TearDown() override {
    Free_Str();
    CondTest::TearDown();
  }
  // The selection takes the route of configuration text: StartReading is given the buffer,
  // ReadStmt reads the statement and SpecDef defines the Spec, whose output is dropped. The new
  // Spec is then picked up at the end of the Specs ring. The buffer is kept in texts_ so that it
  // lasts as long as the test.
  const Cond* Define(std::string text) {
    texts_.push_back(text + "\n");
    std::string& t = texts_.back();
    StartReading(t.data(), static_cast<std::uint32_t>(t.size()));
    ReadStmt();
    testing::internal::CaptureStdout();
    SpecDef();
    testing::internal::GetCapturedStdout();
    return QData<Spec>(static_cast<QEnt*>(Specs.ring.prev))->Expr;
  }
  std::vector<std::string> texts_;
};

TEST_F(EvalCondSpec, SubjectOrSizeAndStatus) {
  // AND binds tighter than OR: the first case is selected by its subject alone although its status
  // is not READ, which an OR grouped first would refuse. "2k" is 2048, over 1000, so the last two
  // cases go on to the status.
  const Cond* x = Define("X = { SUBJECT = \"inv\" } OR { SIZE > 1000 } AND { STATUS = READ }");
  struct Case {
    std::string subject, size, status;
    bool want;
    std::size_t tested;  // conditions on the path, one dump each in DEBUG mode
  } cases[] = {
      {"Re: Invoice 42", "1", "0", true, 1},
      {"Hello", "1", "1", false, 2},
      {"Hello", "2k", "0", false, 3},
      {"Hello", "2k", "1", true, 3},
  };
  for (const Case& c : cases) {
    std::string line = Fields().Set(4, c.subject).Set(9, c.size).Set(0, c.status).Line();
    LogMode = kAudit;
    testing::internal::CaptureStdout();
    bool quiet = ::EvalCond(x, LineFields(line));
    std::string audit = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet, c.want) << c.subject << ' ' << c.size << ' ' << c.status;
    EXPECT_EQ(audit, "");

    // 0 is the mode in which EvalCond calls DumpCond before each comparator. The dumped values go
    // to stderr, which is captured to keep them out of the test output.
    LogMode = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool debug = ::EvalCond(x, LineFields(line));
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(debug, c.want);
    std::size_t dumps = 0;
    for (std::size_t at = out.find("Andl: "); at != std::string::npos; at = out.find("Andl: ", at + 1)) ++dumps;
    EXPECT_EQ(dumps, c.tested) << c.subject << ' ' << c.size << ' ' << c.status;
  }
}

TEST_F(EvalCondSpec, SevenDaysCompiled) {
  // 7d has to compile to 168 hours, the unit in which Agemsg compares: an age of 169 is selected
  // and 168 is not.
  const Cond* old = Define("OLD = AGE > 7d");
  std::string h169 = AgeLine("2003-05-10", "09:00:00"), h168 = AgeLine("2003-05-10", "10:00:00");
  EXPECT_TRUE(::EvalCond(old, LineFields(h169)));
  EXPECT_FALSE(::EvalCond(old, LineFields(h168)));
}

using CondDump = CondTest;

TEST_F(CondDump, LabelsOnStdoutValuesOnStderr) {
  Cond n = Node(nullptr, ArgCode::kSize, CmpCode::kGt, 0xABC);
  // The address is only printed, never followed.
  n.Andl = reinterpret_cast<Cond*>(std::uintptr_t{0x1000});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  LogMode = kSilent;  // written whatever the log mode
  DumpCond(&n);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "Andl: \nOrl: \nXcomp: \nXarg: \nArg Type: \nCompare: \n");
  // In order: 1000H for Andl, 0H for Orl and for Xcomp, 0ABCH for Xarg, then 9 for the ArgType and
  // 3 for Compare. The line ends go to stdout, so the values run together here.
  EXPECT_EQ(err, "1000H0H0H0ABCH93");
}

TEST_F(CondTest, FatalNodesAndLines) {
  const std::string line = Fields().Line();
  // A bad operator is noticed only once the field has been read, so those cases need a complete
  // line. The text-type case ends in TextField before any field is looked for. In the short line
  // for the time the date can still be read, but the line ends right after it, so the search for
  // field 3 is what fails.
  struct Case {
    const char* what;
    Comparator comp;
    ArgCode argType;
    CmpCode op;
    std::uintptr_t xarg;
    std::string line, message;
  } cases[] = {
      {"age operator", ::Agemsg, ArgCode::kAgeHours, kBadCmp, 1, line, "Relational op type error"},
      {"text operator", ::CSubstr, ArgCode::kSubject, CmpCode::kNone, Text("X"), line, "Relational op type error"},
      {"size operator", ::CSize, ArgCode::kSize, kBadCmp, 1, line, "Relational op type error"},
      {"status operator", ::CState, ArgCode::kStatus, kBadCmp, 1, line, "Relational op type error"},
      {"text type", ::CSubstr, ArgCode::kSize, CmpCode::kEq, Text("X"), line, "Xarg corrupted."},
      {"too few fields for the size", ::CSize, ArgCode::kSize, CmpCode::kEq, 1, "1\xDE" "0\xDE" "2003-05-17\xDE\r\n", "Corrupt folder.bag."},
      {"too few fields for the time", ::Agemsg, ArgCode::kAgeHours, CmpCode::kEq, 1, "1\xDE" "0\xDE" "2003-05-17\r\n",
       "Corrupt folder.bag."},
      {"too few fields for the sender", ::CSubstr, ArgCode::kFromName, CmpCode::kEq, Text("X"), "1\xDE" "0\xDE\n", "Corrupt folder.bag."},
  };
  for (const Case& c : cases) {
    Cond n = Node(c.comp, c.argType, c.op, c.xarg);
    EXPECT_EXIT(
        {
          StdoutToStderr();
          ::EvalCond(&n, LineFields(c.line));
        },
        testing::ExitedWithCode(5), FatalLine(c.message))
        << c.what;
  }
}

}  // namespace
