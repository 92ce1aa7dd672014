#include "torvex/indexer/ident.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/queue.h"
#include "torvex/config/index_option.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/indexer/indexer.h"

namespace {

std::string Key(const IdRec* r) { return std::string(r->Key, r->KeyLen); }

// The value of header `name` in a header block, as the scanner hands it on:
// from after the colon to the line end; empty (no data) when absent.
std::string_view Value(const std::string& hdr, const std::string& name) {
  const std::size_t at = hdr.find(name + ":");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 1;
  std::size_t to = hdr.find("\r\n", from);
  if (to == std::string::npos) to = hdr.size();
  return std::string_view(hdr).substr(from, to - from);
}

// IdReg as IxMsg calls it on a header block.
IdRec* RegisterHeaders(const std::string& hdr, IxItem* item, IxFold* fold) {
  return IdReg(Value(hdr, "Message-ID"), ParentId(Value(hdr, "In-Reply-To"), Value(hdr, "References")), item, fold);
}

// The header block of a message with the given Message-ID value and, when
// `irt` is given, In-Reply-To value.
std::string Hdr(const std::string& id, const char* irt = nullptr) {
  std::string h = "Date: 1 Jan 1999 10:00:00\r\nMessage-ID: " + id + "\r\n";
  if (irt != nullptr) h += std::string("In-Reply-To: ") + irt + "\r\n";
  return h + "\r\n";
}

class IdentTest : public testing::Test {
 protected:
  void SetUp() override {
    QueueInit();
    Start();
    LogMode = kAudit;
  }
  // A fresh module with two folders.
  void Start() {
    IndexerInit();
    a_ = MakeFold("C:\\MAIL\\A.ACT\\IN.FLD\\");
    b_ = MakeFold("C:\\MAIL\\A.ACT\\OLD.FLD\\");
  }
  IxFold* MakeFold(const char* path) {
    QEnt* e;
    IxFold* f = NewQEnt<IxFold>(e, IxFolds);
    f->Opt = IxOption(kIxThreads, kStatusUnread);
    Mqinit(f->Roots, sizeof(IdRec*));
    std::strcpy(f->Path, path);
    Mqadd(IxFolds, e);
    return f;
  }
  // Registers the message `file` of `fold` with header block `hdr`; what
  // was logged goes to log_.
  IdRec* Reg(IxFold* fold, const char* file, const std::string& hdr) {
    IxItem item{};
    std::strcpy(item.File, file);
    testing::internal::CaptureStdout();
    IdRec* r = RegisterHeaders(hdr, &item, fold);
    log_ += testing::internal::GetCapturedStdout();
    return r;
  }
  static std::vector<IdRec*> Roots(const IxFold* f) {
    std::vector<IdRec*> v;
    for (QEnt* e = QFirst(f->Roots); e != nullptr; e = QNext(e)) v.push_back(*QData<IdRec*>(e));
    return v;
  }

  IxFold* a_;
  IxFold* b_;
  std::string log_;
};

TEST_F(IdentTest, HashOfHeaderValues) {
  const std::string longA(300, 'A');
  struct Case {
    std::string value;
    std::size_t length;  // bytes before `end`
    std::string text;
    std::uint32_t hash;
  } cases[] = {
      {"<ABCD>", 6, "ABCD", 5640},
      {"<abcd>", 6, "ABCD", 5640},
      {"ABCDE", 5, "ABCDE", 5579},
      {" <ABCD> (x)", 11, "ABCD", 5640},
      {"abc@def.x more", 14, "ABC@DEF.X", 2507},
      // Line ends are white space to it; the scanner hands on one value.
      {"\r\nReferences: <p@x>", 20, "REFERENCES:", 2765},
      {"<ABCD>", 3, "AB", 0x4241 % kIdSlots},
      {longA, 300, longA.substr(0, 259), 2728},
      {std::string(6142, ' ') + "X", 6143, "X", 88},
      {std::string(6143, ' ') + "X", 6144, "", kIdSlots},
      {"", 0, "", kIdSlots},
      {" \r\n\t ", 5, "", kIdSlots},
      {"<>", 2, "", kIdSlots},
      {"< ABCD>", 7, "", kIdSlots},
  };
  for (const Case& c : cases) {
    char text[kIdMax + 1];
    std::uint32_t len = 99;
    const std::uint32_t hash = IdHash(c.value.data(), c.value.data() + c.length, text, len);
    const std::string shown = c.value.substr(0, 20);
    EXPECT_EQ(hash, c.hash) << "value \"" << shown << "\" length " << c.length;
    EXPECT_EQ(std::string(text, len), c.text) << "value \"" << shown << "\" length " << c.length;
  }
}

TEST_F(IdentTest, DuplicateLogsBothPaths) {
  IdRec* first = Reg(b_, "M0000001.DAT", Hdr("<ABCD>"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Key(first), "ABCD");
  EXPECT_EQ(IdRef(first), 5641u);
  EXPECT_EQ(log_, "");
  EXPECT_EQ(Reg(a_, "M0000002.DAT", Hdr("<abcd>")), nullptr);
  EXPECT_EQ(log_,
            "Duplicate msgID: C:\\MAIL\\A.ACT\\IN.FLD\\M0000002.DAT and \n"
            "C:\\MAIL\\A.ACT\\OLD.FLD\\M0000001.DAT\n");
  // The record still names the first claimant.
  EXPECT_EQ(std::string(first->File, first->FileLen), "M0000001.DAT");
}

TEST_F(IdentTest, WhichValuesAreOneIdentifier) {
  const std::string a259(259, 'A');
  struct Case {
    std::string first, second;
    bool duplicate;
  } cases[] = {
      {"<ABCD>", "<abcd>", true},
      {"<ABCD>", " <ABCD> (x)", true},
      {"abcd more", "<ABCD>", true},
      {"<" + a259 + "X>", "<" + a259 + "Y>", true},  // cut at 259
      {"<ABCD>", "<ABCDE>", false},
      {"<ABCD>", "<ABCDEFGHEFGH>", false},  // the same hash
  };
  for (const Case& c : cases) {
    Start();
    log_.clear();
    ASSERT_NE(Reg(a_, "1.MSG", Hdr(c.first)), nullptr) << c.first;
    IdRec* second = Reg(a_, "2.MSG", Hdr(c.second));
    EXPECT_EQ(second == nullptr, c.duplicate) << c.first << " then " << c.second;
    EXPECT_EQ(log_.starts_with("Duplicate msgID: "), c.duplicate) << c.first << " then " << c.second;
  }
}

TEST_F(IdentTest, NoIdentifierGivesNone) {
  for (const char* value : {"", "   ", "<>"}) {
    EXPECT_EQ(Reg(a_, "1.MSG", "Message-ID: " + std::string(value)), nullptr) << '"' << value << '"';
  }
  EXPECT_EQ(Reg(a_, "1.MSG", "Message-ID:"), nullptr);
  EXPECT_EQ(log_, "");
  EXPECT_EQ(a_->Roots.count, 0u);
}

TEST_F(IdentTest, ReplyTargetClaimedLater) {
  IdRec* reply = Reg(a_, "R.MSG", Hdr("<r@x>", "<t@x>"));
  ASSERT_NE(reply, nullptr);
  IdRec* target = IdDeref(reply->Parent);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(Key(target), "T@X");
  EXPECT_EQ(target->FileLen, 0u);
  // The target's own file is the first claim, not a duplicate.
  EXPECT_EQ(Reg(a_, "T.MSG", Hdr("<t@x>")), target);
  EXPECT_EQ(log_, "");
  EXPECT_EQ(std::string(target->File, target->FileLen), "T.MSG");
  EXPECT_EQ(Reg(b_, "T2.MSG", Hdr("<t@x>")), nullptr);
  EXPECT_EQ(log_,
            "Duplicate msgID: C:\\MAIL\\A.ACT\\OLD.FLD\\T2.MSG and \n"
            "C:\\MAIL\\A.ACT\\IN.FLD\\T.MSG\n");
}

// The parent: the last identifier of In-Reply-To, else the last of
// References; a message that names none starts a thread.
TEST_F(IdentTest, ParentFromInReplyToOrReferences) {
  struct Case {
    const char* what;
    std::string headers;
    const char* parent;  // null: none, and the message is a root
  } cases[] = {
      {"In-Reply-To", "In-Reply-To: <p@x>\r\n", "P@X"},
      {"text around it", "In-Reply-To: Your message of Mon, 2 Sep 2002 <p@x> (Pat)\r\n", "P@X"},
      {"the last of two", "In-Reply-To: <a@x> <p@x>\r\n", "P@X"},
      {"only References", "References: <root@x> <a@x>\r\n\t<p@x>\r\n", "P@X"},
      {"empty In-Reply-To, References", "In-Reply-To: \r\nReferences: <a@x> <p@x>\r\n", "P@X"},
      {"In-Reply-To wins", "In-Reply-To: <p@x>\r\nReferences: <a@x> <b@x>\r\n", "P@X"},
      {"In-Reply-To without brackets: its first word", "In-Reply-To: p@x (Pat)\r\n", "P@X"},
      {"brackets win over a bare word", "In-Reply-To: p@x\r\nReferences: <q@x>\r\n", "Q@X"},
      {"empty brackets name nothing", "In-Reply-To: <>\r\nReferences: <q@x>\r\n", "Q@X"},
      {"empty In-Reply-To", "In-Reply-To:\r\n", nullptr},
      {"neither", "", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    Start();
    const std::string id = "<r" + std::to_string(++n) + "@x>";
    // References folded over two lines reach IdReg unfolded.
    std::string hdr = "Message-ID: " + id + "\r\n" + c.headers + "\r\n";
    for (std::size_t f; (f = hdr.find("\r\n\t")) != std::string::npos;) hdr.erase(f, 2);
    IdRec* r = Reg(a_, "R.MSG", hdr);
    ASSERT_NE(r, nullptr) << c.what;
    if (c.parent == nullptr) {
      EXPECT_EQ(r->Parent, 0u) << c.what;
      EXPECT_EQ(Roots(a_), std::vector<IdRec*>{r}) << c.what;
    } else {
      ASSERT_NE(IdDeref(r->Parent), nullptr) << c.what;
      EXPECT_EQ(Key(IdDeref(r->Parent)), c.parent) << c.what;
    }
  }
}

// Registers messages "name" or "name>parent" in order into one folder and
// numbers it; gives each identifier's Seq.
class ThreadTest : public IdentTest {
 protected:
  std::map<std::string, std::uint32_t> Number(const std::vector<std::string>& msgs) {
    std::map<std::string, IdRec*> recs;
    for (const std::string& m : msgs) {
      const std::size_t gt = m.find('>');
      const std::string id = m.substr(0, gt);
      const std::string parent = gt == std::string::npos ? "" : "<" + m.substr(gt + 1) + ">";
      IdRec* r = Reg(a_, (id + ".MSG").c_str(), Hdr("<" + id + ">", parent.empty() ? nullptr : parent.c_str()));
      EXPECT_NE(r, nullptr) << m;
      recs[id] = r;
    }
    ThrNumber(a_);
    std::map<std::string, std::uint32_t> seq;
    for (const auto& [id, r] : recs) seq[id] = IdSeq(r);
    return seq;
  }
};

TEST_F(ThreadTest, RootListedOncePerReply) {
  const auto seq = Number({"M", "R1>M", "R2>M"});
  const std::vector<IdRec*> roots = Roots(a_);
  ASSERT_EQ(roots.size(), 3u);
  for (IdRec* r : roots) EXPECT_EQ(Key(r), "M");
  EXPECT_EQ(seq, (std::map<std::string, std::uint32_t>{{"M", 30000}, {"R1", 30600}, {"R2", 30500}}));
}

TEST_F(ThreadTest, Numbering) {
  struct Case {
    const char* what;
    std::vector<std::string> msgs;
    std::map<std::string, std::uint32_t> seq;
  } cases[] = {
      // Second- and third-level counters run on from one listing to the next.
      {"three levels", {"M", "R>M", "S>R"}, {{"M", 20000}, {"R", 20200}, {"S", 20202}}},
      // D's reply is the fourth level: D is numbered at the third and sets
      // the deep flag, which then holds for the rest of the folder.
      {"deep chain",
       {"A", "B>A", "C>B", "D>C", "E>D", "F", "G>F", "H>G"},
       {{"A", 20000},
        {"B", 20200},
        {"C", 10101},
        {"D", 10102},
        {"E", 0},
        {"F", 40000},
        {"G", 40400},
        {"H", 0}}},
      {"circle of two", {"A>B", "B>A"}, {{"A", 10102}, {"B", 10101}}},
      {"reply to itself", {"X>X"}, {{"X", 10102}}},
      {"reply to a message never seen", {"R>P"}, {{"R", 10100}}},
  };
  for (const Case& c : cases) {
    Start();
    EXPECT_EQ(Number(c.msgs), c.seq) << c.what;
  }
}

TEST_F(ThreadTest, ReleaseReturnsCellsToThePool) {
  Number({"M", "R>M"});
  ASSERT_EQ(a_->Roots.count, 2u);
  QEnt* last = static_cast<QEnt*>(a_->Roots.ring.prev);
  ThrRelease(a_);
  EXPECT_EQ(a_->Roots.count, 0u);
  EXPECT_EQ(a_->Roots.ring.next, &a_->Roots.ring);
  // The pool hands out the cell freed last first.
  ASSERT_NE(Reg(b_, "N.MSG", Hdr("<n@x>")), nullptr);
  EXPECT_EQ(QFirst(b_->Roots), last);
}

// Identifiers "ABCD" followed by a group written twice all hash to 5640.
std::string Colliding(int i) {
  const std::string g = std::to_string(10000 + i).substr(1);
  return "ABCD" + g + g;
}

TEST_F(IdentTest, CollisionsChainThroughThePool) {
  constexpr int kCount = 1200;  // more than two pool blocks
  std::vector<IdRec*> recs;
  for (int i = 0; i < kCount; ++i) {
    char text[kIdMax + 1];
    std::uint32_t len;
    const std::string id = Colliding(i);
    ASSERT_EQ(IdHash(id.data(), id.data() + id.size(), text, len), 5640u) << id;
    recs.push_back(Reg(a_, (std::to_string(i) + ".MSG").c_str(), Hdr("<" + id + ">")));
    ASSERT_NE(recs.back(), nullptr) << id;
  }
  EXPECT_EQ(log_, "");
  // The slot holds the first; the others follow it, the newest first.
  EXPECT_EQ(IdRef(recs[0]), 5641u);
  std::uint32_t ref = recs[0]->Chain;
  for (int i = kCount - 1; i > 0; --i) {
    ASSERT_EQ(IdDeref(ref), recs[i]) << "chain position of " << i;
    ASSERT_EQ(IdRef(recs[i]), kIdSlots + static_cast<std::uint32_t>(i)) << i;
    ref = recs[i]->Chain;
  }
  EXPECT_EQ(ref, 0u);
  // Records deep in the chain are found again.
  EXPECT_EQ(Reg(a_, "X.MSG", Hdr("<" + Colliding(700) + ">")), nullptr);
  EXPECT_NE(log_.find("A.ACT\\IN.FLD\\700.MSG\n"), std::string::npos) << log_;
  IdRec* reply = Reg(a_, "Y.MSG", Hdr("<y@x>", ("<" + Colliding(3) + ">").c_str()));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(IdDeref(reply->Parent), recs[3]);
}

TEST_F(IdentTest, ReferencesRoundTripAndBadOnesAreRefused) {
  IdRec* table = Reg(a_, "1.MSG", Hdr("<ABCD>"));
  IdRec* pool = Reg(a_, "2.MSG", Hdr("<ABCDEFGHEFGH>"));
  ASSERT_NE(table, nullptr);
  ASSERT_NE(pool, nullptr);
  for (IdRec* r : {table, pool}) EXPECT_EQ(IdDeref(IdRef(r)), r) << Key(r);
  EXPECT_EQ(IdRef(table), 5641u);
  EXPECT_EQ(IdRef(pool), kIdSlots + 1);

  for (std::uint32_t bad : {0u, 5640u, 1u, kIdSlots, kIdSlots + 2, 0x00010000u, 0xFFFFFFFFu})
    EXPECT_EQ(IdDeref(bad), nullptr) << bad;
  IdRec local{};
  EXPECT_EQ(IdRef(nullptr), 0u);
  EXPECT_EQ(IdRef(&local), 0u);
  EXPECT_EQ(IdRef(reinterpret_cast<const IdRec*>(reinterpret_cast<const char*>(table) + 4)), 0u);
  EXPECT_EQ(IdRef(reinterpret_cast<const IdRec*>(reinterpret_cast<const char*>(pool) + 8)), 0u);
  // The element after the last pool record is free, not a record.
  EXPECT_EQ(IdRef(pool + 1), 0u);
  EXPECT_EQ(IdSeq(nullptr), 0u);
}

// More identifiers than the index has buckets at the start (131,072):
// every one is still found once it grew, as the parent of a reply, and is
// still a duplicate when claimed again.
TEST_F(IdentTest, EveryRecordIsFoundAfterTheIndexGrows) {
  constexpr int kCount = 140000;
  std::vector<std::uint32_t> refs;
  auto reg = [&](const std::string& hdr, const char* file) {
    IxItem item{};
    std::strcpy(item.File, file);
    return RegisterHeaders(hdr, &item, a_);
  };
  for (int i = 0; i < kCount; ++i) {
    IdRec* r = reg(Hdr("<" + std::to_string(i) + "@x>"), "M.MSG");
    ASSERT_NE(r, nullptr) << i;
    refs.push_back(IdRef(r));
  }
  for (int i = 0; i < kCount; i += 7) {
    IdRec* reply = reg(Hdr("<re" + std::to_string(i) + "@x>", ("<" + std::to_string(i) + "@x>").c_str()), "R.MSG");
    ASSERT_NE(reply, nullptr) << i;
    ASSERT_EQ(reply->Parent, refs[i]) << i;
    ASSERT_EQ(Key(IdDeref(refs[i])), std::to_string(i) + "@X");
  }
  EXPECT_EQ(log_, "");
  EXPECT_EQ(Reg(b_, "D.MSG", Hdr("<123456@x>")), nullptr);  // registered before the index grew
  EXPECT_EQ(log_, "Duplicate msgID: C:\\MAIL\\A.ACT\\OLD.FLD\\D.MSG and \nC:\\MAIL\\A.ACT\\IN.FLD\\M.MSG\n");
}

TEST_F(IdentTest, TextStoreStartsANewBlockWhenFull) {
  const std::string long259(259, 'k');
  // 23 texts of 259 bytes and their zeros fill 5980 bytes of a block; a text
  // goes to a new block when it and its zero would reach byte 6144.
  struct Case {
    std::uint32_t len;
    bool sameBlock;  // for the text of `len` bytes
    bool nextSame;   // for a text of 2 bytes after it
  } cases[] = {{162, true, false}, {163, false, true}};
  for (const Case& c : cases) {
    Start();
    std::vector<const char*> copies;
    for (int i = 0; i < 23; ++i) {
      copies.push_back(IdStore(long259.data(), 259));
    }
    for (int i = 1; i < 23; ++i) EXPECT_EQ(copies[i], copies[i - 1] + 260) << "text " << i;
    const std::string last(c.len, 'z');
    const char* p = IdStore(last.data(), c.len);
    const char* next = IdStore("AB", 2);
    EXPECT_EQ(p == copies.back() + 260, c.sameBlock) << "length " << c.len;
    EXPECT_EQ(next == p + c.len + 1, c.nextSame) << "length " << c.len;
    EXPECT_STREQ(p, last.c_str());
    EXPECT_STREQ(next, "AB");
    for (const char* q : copies) EXPECT_STREQ(q, long259.c_str());
  }
}

}  // namespace
