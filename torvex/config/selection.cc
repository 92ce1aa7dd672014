#include "torvex/config/selection.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/charstuff.h"
#include "support/storage.h"
#include "support/text.h"
#include "torvex/config/keywords.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/config/tree.h"
#include "torvex/config/value_words.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/base/strstore.h"
#include "torvex/base/texthelp.h"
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

// The texts of the refusals begin as they always did, so that what looks
// for them still finds them; what follows names the word and the fix.
constexpr char kIncomplete[] = "Incomplete boolean expression";
constexpr char kUnknownIdentifier[] = "Unknown identifier";
constexpr char kConditionForm[] = "a condition is IDENTIFIER OPERATOR VALUE, as SUBJECT = \"text\"";
constexpr char kBracesRule[] =
    "every condition but the last is written in braces: X = { AGE > 30D } AND { SUBJECT = \"x\" }";

std::string Str(std::string_view v) { return std::string(v); }

bool IsWord(std::uint32_t i, std::string_view word) { return Tokens[i].Kind == kWord && TokenText(i) == word; }

std::string IdentifierList() {
  std::string list;
  for (int i = 0; i < kIdentifierCount; ++i) {
    if (i > 0) list += i + 1 == kIdentifierCount ? " or " : ", ";
    list += IdentifierTable[i].Text;
  }
  return list;
}

const Identifier* IdentifierAt(std::uint32_t i) {
  if (i > LastTok || Tokens[i].Kind != kWord) return nullptr;
  for (const Identifier& row : IdentifierTable)
    if (row.Len == Tokens[i].Len && KwComp(row.Text, row.Len, Tokens[i].Ptr)) return &row;
  return nullptr;
}

// Letters apart, counting a swap of two neighbours as one (DELEET, DELETE).
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> d((a.size() + 1) * (b.size() + 1));
  auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * (b.size() + 1) + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  return at(a.size(), b.size());
}

// The keyword a mistyped first word stands for, the nearest within two
// letters, or null.
const char* NearKeyword(std::string_view word) {
  if (word.size() < 3) return nullptr;
  const char* best = nullptr;
  std::size_t bestDistance = 3;
  for (const Keyword& k : KeywordTable)
    if (std::size_t d = Distance(word, std::string_view(k.Word, k.Len)); d < bestDistance) {
      best = k.Word;
      bestDistance = d;
    }
  return best;
}

// Parentheses outside quotes: no part of the language, but a usual guess.
bool HoldsParentheses() {
  bool quoted = false;
  for (const char* p = Tokens[0].Ptr; p < StmtEnd; ++p) {
    if (*p == '"') quoted = !quoted;
    if (!quoted && (*p == '(' || *p == ')')) return true;
  }
  return false;
}

// Braces stand around one condition each: none inside another, none
// without its partner.
void CheckBraces() {
  int depth = 0;
  for (std::uint32_t i = 2; i <= LastTok; ++i) {
    if (Tokens[i].Kind == kOpenBrace) {
      if (depth > 0) Errout(kUnknownIdentifier, Str(": { inside braces; braces do not nest: ") + kBracesRule);
      ++depth;
    } else if (Tokens[i].Kind == kCloseBrace) {
      if (depth == 0) Errout("Unbalanced braces: a } without its {; ", kBracesRule);
      --depth;
    }
  }
  if (depth > 0) Errout("Unbalanced braces: a { without its }; ", kBracesRule);
}

// A text value without quotes is one word: what the reader passed over
// after it (punctuation, and the word the condition's end takes) is not
// compared. Said, so that a selection is never wider than its writer meant.
void WarnUnquoted(std::uint32_t v, const Identifier& id) {
  if (Tokens[v].Ptr[0] == '"') return;
  std::uint32_t next = v + 1;
  if (next <= LastTok && Tokens[next].Kind == kWord && !IsWord(next, kAndWord) && !IsWord(next, kOrWord)) ++next;
  const char* end = next <= LastTok ? Tokens[next].Ptr : StmtEnd;
  while (end > Tokens[v].Ptr && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
  const std::string_view written(Tokens[v].Ptr, static_cast<std::size_t>(end - Tokens[v].Ptr));
  if (written.size() <= Tokens[v].Len) return;
  LogLine(kWarn, "Line ", nstmt, ": unquoted text ", written, " is compared as ", TokenText(v), " alone; quote it: ",
          std::string_view(id.Text, id.Len), " = \"", written, "\"");
}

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
  if (t + 2 > LastTok)
    Errout(kIncomplete, ": " + Str(TokenText(t)) + " wants an operator and a value; " + kConditionForm);
  const Identifier* id = IdentifierAt(t);
  if (id == nullptr) {
    LogLine(kWarn, "Unknown Identifier: ", TokenText(t));
    Errout(kUnknownIdentifier, ": " + Str(TokenText(t)) + "; a condition begins with " + IdentifierList());
  }
  node->Xcomp = id->Comp;
  // A sign is a token of its own; a quoted "=" is a word, never an operator.
  const RelOp* op = nullptr;
  if (Tokens[t + 1].Kind != kWord)
    for (const RelOp& row : kRelOps)
      if (TokenText(t + 1) == std::string_view(&row.Sign, 1)) op = &row;
  if (op == nullptr)
    Errout("Expected relational operator",
           ": " + Str(TokenText(t + 1)) + " after " + Str(TokenText(t)) + "; the operators are =, ^, > and <");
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
    WarnUnquoted(t, *id);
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
    Errout("Invalid Logical Operator", ": " + Str(TokenText(t)) + " where AND or OR must stand; " + kBracesRule +
                                           (HoldsParentheses() ? "; parentheses group nothing" : ""));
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
  // A first word that is no keyword and no condition after it: most often
  // a keyword mistyped.
  if (LastTok < 2 || (Tokens[2].Kind != kOpenBrace && IdentifierAt(2) == nullptr)) {
    const char* part = LastTok >= 4 ? kUnknownIdentifier : kIncomplete;
    if (LastTok >= 4) LogLine(kWarn, "Unknown Identifier: ", TokenText(2));
    if (const char* keyword = NearKeyword(name))
      Errout(part, ": unknown keyword " + Str(name) + "; did you mean " + keyword + "?");
    if (LastTok < 2) Errout(part, ": " + Str(name) + " = wants a condition; " + kConditionForm);
    if (LastTok >= 4) Errout(part, ": " + Str(TokenText(2)) + "; a condition begins with " + IdentifierList());
    Errout(part, ": unknown keyword " + Str(name) + ", or " + Str(TokenText(2)) +
                     " no identifier of a condition (" + IdentifierList() + ")");
  }
  CheckBraces();
  t = 2;
  Cond* root = NewNode("SPEXRT");
  s->Expr = root;
  CompExpr(root);
  if (!Complete(root)) Errout(kIncomplete, Str(": the selection ends in AND or OR; ") + kConditionForm);
}

Spec* FindSpec(std::string_view name) {
  for (QEnt* e = QFirst(Specs); e != nullptr; e = QNext(e)) {
    Spec* s = QData<Spec>(e);
    if (View(s->Name) == name) return s;
  }
  return nullptr;
}

Action* NewAction(ActionKind kind, std::uint32_t i) {
  std::string_view name = TokenText(i);
  Spec* s = FindSpec(name);
  if (s == nullptr) Errout("Unknown Specification Name: ", name);
  QEnt* e;
  Action* a = NewQEnt<Action>(e, CurrFold->Actions);
  std::memcpy(a->Tag, "ACTION\0", 8);
  a->Kind = kind;
  a->Cond = s->Expr;
  a->Target = nullptr;
  Mqadd(CurrFold->Actions, e);
  return a;
}
