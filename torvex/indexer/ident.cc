#include "torvex/indexer/ident.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "support/platform/casemap.h"
#include "support/platform/process.h"
#include "torvex/base/log.h"

QHead IxFolds;

namespace {

// Pointers kept in ALLOCATE'd blocks, found by their number. The lists here
// stay short (one entry per folder, or per block of pool records), so a
// walk along the blocks is cheap.
constexpr std::uint32_t kPtrsPerBlock = 4096;

struct PtrList {
  QHead blocks;
  std::uint32_t count;
};

void PtrInit(PtrList& l) {
  Mqinit(l.blocks, kPtrsPerBlock * sizeof(void*));
  l.count = 0;
}

void PtrFree(PtrList& l) {
  while (QEnt* b = Mqpop(l.blocks)) DisposeQEnt(b);
  l.count = 0;
}

void PtrAdd(PtrList& l, void* p) {
  if (l.count % kPtrsPerBlock == 0) {
    QEnt* b;
    NewQEnt(b, l.blocks);
    Mqadd(l.blocks, b);
  }
  QData<void*>(static_cast<QEnt*>(l.blocks.ring.prev))[l.count % kPtrsPerBlock] = p;
  ++l.count;
}

void* PtrAt(const PtrList& l, std::uint32_t i) {
  const QEnt* b = QFirst(l.blocks);
  for (std::uint32_t n = i / kPtrsPerBlock; n > 0; --n) b = QNext(b);
  return QData<void*>(b)[i % kPtrsPerBlock];
}

IdRec* IdTab = nullptr;
FreeqPool* IdPool = nullptr;
FreeqPool* ThrPool = nullptr;
QHead IdText;  // the newest block in front
std::uint32_t TextFill;

// Pool records are numbered in the order the pool hands them out. Nothing
// goes back to IdPool, and a fresh pool block hands its elements out in
// address order, so record k is element k % 500 of the k / 500-th block:
// only the first element of each block is kept.
PtrList PoolBases;
std::uint32_t PoolRecs;

// The record IdReg registered last and its reference: the one IxMsg asks
// IdRef for, which would otherwise search the pool blocks.
const IdRec* LastRec;
std::uint32_t LastRef;

// The folders records were claimed in; a record keeps the folder's number.
PtrList Folds;
const IxFold* LastFold;
std::uint32_t LastFoldNo;

std::uintptr_t Addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

std::uint32_t FoldNumber(IxFold* fold) {
  if (fold == LastFold && LastFoldNo != 0) return LastFoldNo;
  std::uint32_t no = 0;
  for (std::uint32_t i = Folds.count; i > 0 && no == 0; --i)
    if (PtrAt(Folds, i - 1) == fold) no = i;
  if (no == 0) {
    PtrAdd(Folds, fold);
    no = Folds.count;
  }
  LastFold = fold;
  LastFoldNo = no;
  return no;
}

const IxFold* FoldOf(std::uint32_t no) {
  if (no == 0 || no > Folds.count) return nullptr;
  return static_cast<const IxFold*>(PtrAt(Folds, no - 1));
}

// The identifier index: every record on the chain of a bucket picked by a
// hash of its whole text, linked through NextChunks by reference. There
// are at least as many buckets as records, a power of two of them, so a
// chain holds 1.5 records on average at most however many identifiers a
// run meets; the table's 8,669 slots, picked by IdHash, only decide where a
// record is kept and so its reference. Both arrays are chunks of the
// largest size, added as they grow.
constexpr std::uint32_t kRefsPerChunk = kLargestChunk / sizeof(std::uint32_t);
PtrList BucketChunks;  // the first reference of each bucket's chain, 0 for none
PtrList NextChunks;    // by reference: the next on its chain, 0 at the end
std::uint32_t Buckets;
std::uint32_t Indexed;

std::uint32_t& RefAt(const PtrList& chunks, std::uint32_t i) {
  return static_cast<std::uint32_t*>(PtrAt(chunks, i / kRefsPerChunk))[i % kRefsPerChunk];
}

void AddRefChunk(PtrList& chunks) {
  std::uint32_t* c;
  ALLOCATE(c, kLargestChunk);
  std::memset(c, 0, kLargestChunk);
  PtrAdd(chunks, c);
}

void FreeRefChunks(PtrList& chunks) {
  for (std::uint32_t i = 0; i < chunks.count; ++i) DEALLOCATE(PtrAt(chunks, i), kLargestChunk);
  PtrFree(chunks);
}

// Eight bytes at a time (every message's identifiers come here), the bits
// then mixed so that the low ones pick the bucket well. Only where a record
// is linked depends on it.
std::uint32_t KeyHash(const char* text, std::uint32_t len) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ len;
  std::uint32_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, text + i, len - i);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

void IndexLink(std::uint32_t ref, const IdRec* r) {
  while (ref / kRefsPerChunk >= NextChunks.count) AddRefChunk(NextChunks);
  std::uint32_t& head = RefAt(BucketChunks, KeyHash(r->Key, r->KeyLen) & (Buckets - 1));
  RefAt(NextChunks, ref) = head;
  head = ref;
}

// Twice the buckets, every record linked again.
void IndexGrow() {
  for (std::uint32_t n = BucketChunks.count; n > 0; --n) AddRefChunk(BucketChunks);
  Buckets *= 2;
  for (std::uint32_t i = 0; i < BucketChunks.count; ++i) std::memset(PtrAt(BucketChunks, i), 0, kLargestChunk);
  for (std::uint32_t i = 0; i < kIdSlots; ++i)
    if (IdTab[i].KeyLen != 0) IndexLink(i + 1, &IdTab[i]);
  for (std::uint32_t k = 0; k < PoolRecs; ++k) IndexLink(kIdSlots + 1 + k, IdDeref(kIdSlots + 1 + k));
}

void IndexInit() {
  PtrInit(BucketChunks);
  PtrInit(NextChunks);
  AddRefChunk(BucketChunks);
  Buckets = kRefsPerChunk;
  Indexed = 0;
}

// "Duplicate msgID: " current path " and " / earlier path.
void IdDup(const IdRec* rec, const IxItem* item, const IxFold* fold) {
  LogLine(kWarn, "Duplicate msgID: ", fold->Path, item->File, " and ");
  if (const IxFold* earlier = FoldOf(rec->Fold)) LogAdd(kWarn, earlier->Path);
  LogLine(kWarn, std::string_view(rec->File, rec->FileLen));
}

// The record `text` names, or a new one (KeyLen 0) for the caller to fill:
// the slot `hash` when free, else a pool record on the slot's chain. `ref`
// receives its reference. None when `claim` is set and a message file has
// claimed the identifier already.
IdRec* IdFind(const char* text, std::uint32_t len, std::uint32_t hash, bool claim, const IxItem* item,
              const IxFold* fold, std::uint32_t& ref) {
  for (ref = RefAt(BucketChunks, KeyHash(text, len) & (Buckets - 1)); ref != 0; ref = RefAt(NextChunks, ref)) {
    IdRec* r = IdDeref(ref);
    if (r->KeyLen != len || std::memcmp(r->Key, text, len) != 0) continue;
    if (claim && r->FileLen > 0) {
      IdDup(r, item, fold);
      return nullptr;
    }
    return r;
  }
  if (Indexed >= Buckets) IndexGrow();
  IdRec* slot = &IdTab[hash];
  IdRec* r = slot;
  ref = hash + 1;
  if (slot->KeyLen != 0) {
    void* el;
    GetFreeqEl(IdPool, el);
    const std::uint32_t k = PoolRecs++;
    if (k % kIdPerBlock == 0) PtrAdd(PoolBases, el);
    r = static_cast<IdRec*>(el);
    r->Chain = slot->Chain;
    ref = kIdSlots + 1 + k;
    slot->Chain = ref;
  }
  r->KeyLen = 0;
  return r;
}

// A new record's text, and its place in the index.
void FillNew(IdRec* r, std::uint32_t ref, const char* text, std::uint32_t len) {
  r->KeyLen = len;
  r->Key = IdStore(text, len);
  r->FileLen = 0;
  r->File = nullptr;
  r->Fold = 0;
  r->Seq = 0;
  r->Parent = 0;
  r->Child = 0;
  r->Sibling = 0;
  IndexLink(ref, r);
  ++Indexed;
}

void AddRoot(IxFold* fold, IdRec* r) {
  void* el;
  GetFreeqEl(ThrPool, el);
  auto* c = static_cast<ThrCell*>(el);
  c->next = nullptr;
  c->prev = nullptr;
  c->data = &c->Rec;
  c->Rec = r;
  Mqadd(fold->Roots, c);
}

// The running counters of one folder's numbering: one per level and the
// flag that stops following replies below the third level.
struct Numbering {
  std::uint32_t c[3];
  bool deep;
};

// Saturates, so that a number too large for the prefix is refused by the
// thread pass instead of wrapping round to a small one.
std::uint32_t SeqOf(const Numbering& s, unsigned level) {
  std::uint64_t seq = std::uint64_t{s.c[0]} * 10000;
  if (level >= 1) seq += std::uint64_t{s.c[1]} * 100;
  if (level == 2) seq += s.c[2];
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(seq, UINT32_MAX));
}

void Walk(Numbering& s, unsigned level, std::uint32_t ref) {
  for (IdRec* n = IdDeref(ref); n != nullptr; n = IdDeref(n->Sibling)) {
    ++s.c[level];
    n->Seq = SeqOf(s, level);
    if (s.deep || n->Child == 0) continue;
    if (level + 1 < 3) {
      Walk(s, level + 1, n->Child);
    } else {
      // Deeper replies share the third level; from here on the folder's
      // replies are numbered without following theirs, which also ends a
      // circle of replies.
      s.deep = true;
      Walk(s, level, n->Child);
    }
  }
}

// The table, the pools and the texts go with the storage manager's range.
void IndexerExit() {
  IdTab = nullptr;
  IdPool = nullptr;
  ThrPool = nullptr;
}

}  // namespace

// A second start (test programs start the module for every case) first
// gives back what the previous one took.
void IndexerInit() {
  if (IdTab == nullptr) {
    ALLOCATE(IdTab, sizeof(IdRec) * kIdSlots);
    sys::AddExitProc(IndexerExit, kStorageExitOrder - 1);
  } else {
    FreeqTerm(IdPool);
    FreeqTerm(ThrPool);
    while (QEnt* b = Mqpop(IdText)) DisposeQEnt(b);
    while (QEnt* f = Mqpop(IxFolds)) DisposeQEnt(f);
    PtrFree(PoolBases);
    PtrFree(Folds);
    FreeRefChunks(BucketChunks);
    FreeRefChunks(NextChunks);
  }
  std::memset(IdTab, 0, sizeof(IdRec) * kIdSlots);
  FreeqInit(sizeof(IdRec), kIdPerBlock, IdPool);
  FreeqInit(sizeof(ThrCell), kCellsPerBlock, ThrPool);
  Mqinit(IdText, kTextBlock);
  TextFill = kTextBlock + 1;  // the first text makes the first block
  PtrInit(PoolBases);
  PoolRecs = 0;
  PtrInit(Folds);
  IndexInit();
  LastRec = nullptr;
  LastRef = 0;
  LastFold = nullptr;
  LastFoldNo = 0;
  Mqinit(IxFolds, sizeof(IxFold));
}

std::uint32_t IdHash(const char* value, const char* end, char (&text)[kIdMax + 1], std::uint32_t& len) {
  len = 0;
  text[0] = 0;
  const char* p = value;
  const char* skipEnd = end - p > 6143 ? p + 6143 : end;
  while (p < skipEnd && static_cast<unsigned char>(*p) <= 0x20) ++p;
  if (p >= skipEnd) return kIdSlots;
  if (*p == '<') ++p;
  // Copied upper-cased, and folded into the slot's bytes, in one pass.
  std::uint8_t acc[4] = {0, 0, 0, 0};
  for (; p < end && len < kIdMax; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == '>') break;
    const unsigned char u = sys::MapUpper(c);
    acc[len % 4] ^= u;
    text[len++] = static_cast<char>(u);
  }
  text[len] = 0;
  // An empty identifier ("<>") cannot be told from an empty slot: none.
  if (len == 0) return kIdSlots;
  const std::uint32_t folded = acc[0] | std::uint32_t{acc[1]} << 8 | std::uint32_t{acc[2]} << 16 |
                               std::uint32_t{acc[3]} << 24;
  return folded % kIdSlots;
}

const char* IdStore(const char* text, std::uint32_t len) {
  if (TextFill + len + 1 >= kTextBlock) {
    QEnt* b;
    NewQEnt(b, IdText);
    Mqpsh(IdText, b);
    TextFill = 0;
  }
  char* copy = QData<char>(QFirst(IdText)) + TextFill;
  std::memcpy(copy, text, len);
  copy[len] = 0;
  TextFill += len + 1;
  return copy;
}

namespace {

// The last "<...>" with something between its brackets, from its "<"; empty
// when there is none.
std::string_view LastBracketed(std::string_view v) {
  for (std::size_t close = v.rfind('>'); close != std::string_view::npos && close > 0;
       close = v.rfind('>', close - 1)) {
    const std::size_t open = v.rfind('<', close - 1);
    if (open == std::string_view::npos) break;
    if (close > open + 1) return v.substr(open, close - open + 1);
  }
  return {};
}

}  // namespace

std::string_view ParentId(std::string_view inReplyTo, std::string_view references) {
  if (std::string_view id = LastBracketed(inReplyTo); !id.empty()) return id;
  if (std::string_view id = LastBracketed(references); !id.empty()) return id;
  return inReplyTo;
}

IdRec* IdReg(std::string_view msgId, std::string_view parent, IxItem* item, IxFold* fold) {
  if (IdTab == nullptr) IndexerInit();  // test programs that skip the start-up
  char text[kIdMax + 1];
  std::uint32_t len;
  std::uint32_t hash = IdHash(msgId.data(), msgId.data() + msgId.size(), text, len);
  if (hash == kIdSlots) return nullptr;
  std::uint32_t rref;
  IdRec* r = IdFind(text, len, hash, true, item, fold, rref);
  if (r == nullptr) return nullptr;
  if (r->KeyLen == 0) FillNew(r, rref, text, len);
  r->Fold = FoldNumber(fold);
  r->FileLen = static_cast<std::uint32_t>(std::find(item->File, std::end(item->File), '\0') - item->File);
  r->File = IdStore(item->File, r->FileLen);
  LastRec = r;
  LastRef = rref;

  // A message that names no parent starts a thread.
  hash = IdHash(parent.data(), parent.data() + parent.size(), text, len);
  if (hash == kIdSlots) {
    AddRoot(fold, r);
    return r;
  }
  std::uint32_t pref;
  IdRec* p = IdFind(text, len, hash, false, item, fold, pref);
  if (p->KeyLen == 0) FillNew(p, pref, text, len);
  // Every reply to a message without a parent lists it again.
  if (p->Parent == 0) AddRoot(fold, p);
  r->Sibling = p->Child;
  p->Child = rref;
  r->Parent = pref;
  return r;
}

void ThrNumber(IxFold* fold) {
  Numbering s{};
  for (QEnt* e = QFirst(fold->Roots); e != nullptr; e = QNext(e)) {
    IdRec* r = *QData<IdRec*>(e);
    ++s.c[0];
    r->Seq = SeqOf(s, 0);
    if (r->Child != 0) Walk(s, 1, r->Child);
  }
}

void ThrRelease(IxFold* fold) {
  while (QEnt* e = Mqpop(fold->Roots)) FreeqEl(ThrPool, static_cast<ThrCell*>(e));
}

std::uint32_t IdRef(const IdRec* rec) {
  if (rec == nullptr || IdTab == nullptr) return 0;
  if (rec == LastRec) return LastRef;
  const std::uintptr_t a = Addr(rec);
  if (a >= Addr(IdTab) && a < Addr(IdTab + kIdSlots)) {
    const std::uintptr_t off = a - Addr(IdTab);
    if (off % sizeof(IdRec) != 0 || rec->KeyLen == 0) return 0;
    return static_cast<std::uint32_t>(off / sizeof(IdRec)) + 1;
  }
  for (std::uint32_t i = 0; i < PoolBases.count; ++i) {
    const std::uintptr_t base = Addr(PtrAt(PoolBases, i));
    if (a < base || a >= base + kIdPerBlock * sizeof(IdRec)) continue;
    if ((a - base) % sizeof(IdRec) != 0) return 0;
    const std::uint32_t k = i * kIdPerBlock + static_cast<std::uint32_t>((a - base) / sizeof(IdRec));
    return k < PoolRecs ? kIdSlots + 1 + k : 0;
  }
  return 0;
}

IdRec* IdDeref(std::uint32_t ref) {
  if (ref == 0 || IdTab == nullptr) return nullptr;
  if (ref <= kIdSlots) {
    IdRec* r = &IdTab[ref - 1];
    return r->KeyLen != 0 ? r : nullptr;
  }
  const std::uint32_t k = ref - kIdSlots - 1;
  if (k >= PoolRecs) return nullptr;
  return static_cast<IdRec*>(PtrAt(PoolBases, k / kIdPerBlock)) + k % kIdPerBlock;
}

std::uint32_t IdSeq(const IdRec* rec) { return rec != nullptr ? rec->Seq : 0; }
