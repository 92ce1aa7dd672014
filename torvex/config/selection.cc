#include "torvex/config/selection.h"

#include <cstring>

#include "support/charstuff.h"
#include "support/storage.h"
#include "support/text.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/config/tree.h"
#include "torvex/config/value_words.h"
#include "torvex/driver/globals.h"
#include "torvex/driver/log.h"
#include "torvex/driver/strstore.h"
#include "torvex/driver/texthelp.h"
#include "torvex/runner/conditions.h"
#include "torvex/store/bagline.h"

// Searched in this order.
const Identifier IdentifierTable[kIdentifierCount] = {
    {"AGE", 3, Agemsg, ArgCode::kAgeHours},    {"FROM_ADDR", 9, CSubstr, ArgCode::kFromAddr},
    {"FROM_NAME", 9, CSubstr, ArgCode::kFromName}, {"SUBJECT", 7, CSubstr, ArgCode::kSubject},
    {"TO_ADDR", 7, CSubstr, ArgCode::kToAddr},  {"STATUS", 6, CState, ArgCode::kStatus},
    {"SIZE", 4, CSize, ArgCode::kSize},         {"TO_NAME", 7, CSubstr, ArgCode::kToName},
};

namespace {

// Index of the next token of the expression, shared by every level.
std::uint32_t t;

Cond* NewNode(const char (&tag)[7]) {
  Cond* n;
  ALLOCATE(n, sizeof *n);
  std::memcpy(n->Tag, tag, 7);
  n->Tag[7] = '\0';
  n->Andl = nullptr;
  n->Orl = nullptr;
  n->Xcomp = nullptr;
  n->Xarg = 0;
  n->ArgType = ArgCode::kNone;
  n->Compare = CmpCode::kNone;
  return n;
}

bool IsWord(std::uint32_t i, std::string_view word) { return Tokens[i].Kind == kWord && TokenText(i) == word; }

void AgeValue(Cond* node, std::string_view v) {
  if (v.size() < 2) Errout("Invalid time value");
  char suffix = v.back();
  if (suffix != 'D' && suffix != 'H') Errout("Time value must have 'd' or 'h' suffix.");
  std::string_view number = v.substr(0, v.size() - 1);
  for (char c : number)
    if (c < '0' || c > '9') Errout("Non-numeric time value.");
  std::uint32_t hours;
  // Held in hours: a number of days must still fit when multiplied by 24.
  if (!Digits(number, suffix == 'D' ? 0xFFFFFFFFu / 24 : 0xFFFFFFFFu, hours)) Errout("Invalid time value");
  if (suffix == 'D') {
    node->ArgType = ArgCode::kAgeDays;
    hours *= 24;
  }
  node->Xarg = hours;
}

void CompCond(Cond* node) {
  if (t + 2 > LastTok) Errout("Incomplete boolean expression");
  const Identifier* id = nullptr;
  for (const Identifier& row : IdentifierTable)
    if (row.Len == Tokens[t].Len && KwComp(row.Text, row.Len, Tokens[t].Ptr)) {
      id = &row;
      break;
    }
  if (id == nullptr) {
    LogLine(kWarn, "Unknown Identifier: ", TokenText(t));
    Errout("Unknown identifier");
  }
  node->Xcomp = id->Comp;
  // A sign is a token of its own; a quoted "=" is a word, never an operator.
  const RelOp* op = nullptr;
  if (Tokens[t + 1].Kind != kWord)
    for (const RelOp& row : kRelOps)
      if (TokenText(t + 1) == std::string_view(&row.Sign, 1)) op = &row;
  if (op == nullptr) Errout("Expected relational operator");
  node->Compare = op->Code;
  t += 2;
  node->ArgType = id->ArgType;
  std::string_view v = TokenText(t);
  if (id->ArgType == ArgCode::kAgeHours) {
    AgeValue(node, v);
  } else if (id->ArgType == ArgCode::kStatus) {
    // A digit names a status too, but only up to replied.
    if (v.size() == 1 && v[0] >= '0' && v[0] <= static_cast<char>('0' + kStatusReplied))
      node->Xarg = static_cast<std::uint32_t>(v[0] - '0');
    else if (std::uint8_t status; FindValueWord(kStatusWords, v, status))
      node->Xarg = status;
    else
      Errout("Invalid Status Type");
  } else if (id->ArgType == ArgCode::kSize) {
    std::uint32_t size;
    if (!Digits(v, 0xFFFFFFFFu, size)) Errout("Invalid size.");
    node->Xarg = size;
  } else {
    std::string_view text = TokenName(t);
    char* stored = Str_Store(text.data(), text.size());
    Upper(stored, text.size());
    node->Xarg = reinterpret_cast<std::uintptr_t>(stored);
  }
  ++t;
}

void CompExpr(Cond* node) {
  if (t <= LastTok && Tokens[t].Kind == kOpenBrace) {
    ++t;
    Cond* n = NewNode("SPEXEC");
    node->Andl = n;
    std::memcpy(node->Tag, "SPXNST", 7);
    CompExpr(n);
  }
  if (t > LastTok) return;
  CompCond(node);
  ++t;  // over the token that closes the condition's group
  if (t > LastTok) return;
  if (Tokens[t].Kind == kCloseBrace) {
    ++t;
    return;
  }
  Cond* m = NewNode("SPEXEC");
  if (IsWord(t, kAndWord)) {
    m->Andl = node->Andl;
    node->Andl = m;
  } else if (IsWord(t, kOrWord)) {
    m->Orl = node->Orl;
    node->Orl = m;
  } else {
    Errout("Invalid Logical Operator");
  }
  ++t;
  CompExpr(m);
}

// A node without a condition and without successors cannot be evaluated:
// a definition without condition, or one that ends in AND or OR.
bool Complete(const Cond* node) {
  if (node == nullptr) return true;
  if (node->ArgType == ArgCode::kNone && node->Andl == nullptr && node->Orl == nullptr) return false;
  return Complete(node->Andl) && Complete(node->Orl);
}

}  // namespace

void SpecDef() {
  LogLine(kDetail, "Spec Def...");
  std::string_view name = TokenText(0);
  if (name.size() > 19) Errout("Specification name too long: ", name);
  QEnt* e;
  Spec* s = NewQEnt<Spec>(e, Specs);
  std::memcpy(s->Tag, "SPECNAME", 8);
  StrAssign(s->Name, name);
  Mqadd(Specs, e);
  t = 2;
  Cond* root = NewNode("SPEXRT");
  s->Expr = root;
  CompExpr(root);
  if (!Complete(root)) Errout("Incomplete boolean expression");
}

Spec* FindSpec(std::string_view name) {
  for (QEnt* e = QFirst(Specs); e != nullptr; e = QNext(e)) {
    Spec* s = QData<Spec>(e);
    if (View(s->Name) == name) return s;
  }
  return nullptr;
}

Action* NewAction(Operation op, std::uint32_t i) {
  std::string_view name = TokenText(i);
  Spec* s = FindSpec(name);
  if (s == nullptr) Errout("Unknown Specification Name: ", name);
  QEnt* e;
  Action* a = NewQEnt<Action>(e, CurrFold->Actions);
  std::memcpy(a->Tag, "ACTION\0", 8);
  a->Op = op;
  a->Cond = s->Expr;
  a->Target = nullptr;
  a->Line = nullptr;
  a->MsgFile[0] = '\0';
  Mqadd(CurrFold->Actions, e);
  return a;
}
