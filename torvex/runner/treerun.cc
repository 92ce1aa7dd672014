#include "torvex/runner/treerun.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/platform/buffers.h"
#include "support/platform/casemap.h"
#include "support/platform/console.h"
#include "support/platform/files.h"
#include "support/platform/process.h"
#include "support/queue.h"
#include "support/storage.h"
#include "support/text.h"
#include "torvex/config/selection.h"
#include "torvex/config/tree.h"
#include "torvex/base/globals.h"
#include "torvex/base/loadfile.h"
#include "torvex/base/log.h"
#include "torvex/base/totals.h"
#include "torvex/indexer/indexer.h"
#include "torvex/runner/archive.h"
#include "torvex/runner/bagrec.h"
#include "torvex/runner/bagfile.h"
#include "torvex/runner/conditions.h"
#include "torvex/runner/operations.h"
#include "torvex/runner/restore.h"
#include "torvex/store/journal.h"
#include "torvex/store/storenames.h"

namespace {

// The folder pass in progress, for the fatal-stop clean-up; null between
// folders.
FolderPass* current = nullptr;

// Three blanks a level, put in front of a line.
std::string Indent(unsigned depth) { return std::string(3 * std::size_t{depth}, ' '); }

// The line at `line` up to its line end, at most 1,024 bytes: room for a
// file name of the longest kind and the fields before it.
std::string_view LineText(const char* line) {
  std::size_t n = 0;
  while (n < 1024 && line[n] != '\r' && line[n] != '\n') ++n;
  return std::string_view(line, n);
}

// The lines of the new index that name a message that left the folder in
// this pass (a second line of it) go too, each logged: no line is left
// naming a file that is not there.
void DropSecondLines(FolderPass& pass) {
  if (pass.gone.empty() || pass.newbag == nullptr) return;
  char* to = pass.newbag;
  const char* end = pass.newbag + pass.outLen;
  for (const char* line = pass.newbag; line < end;) {
    const char* lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    const std::size_t n = lf == nullptr ? static_cast<std::size_t>(end - line) : static_cast<std::size_t>(lf - line) + 1;
    const std::string_view name = lf != nullptr ? MsgFileIn(line) : std::string_view();
    if (!name.empty() && pass.gone.count(UpperName(name)) > 0) {
      LogLine(kWarn, "Second line of ", name, " dropped, the message left ", pass.fold->Dir, ": ",
              LineText(line));
    } else {
      std::memmove(to, line, n);
      to += n;
    }
    line += n;
  }
  pass.outLen = static_cast<std::uint32_t>(to - pass.newbag);
  pass.out = to;
}

// Copies the current line to the new index; the pass still steps over it.
void KeepLine(FolderPass& pass) {
  const char* pos = pass.in;
  std::uint32_t left = pass.remaining;
  CopyLine(pass.outLen, left, pass.out, pos);
}

// The runner's reaction to a FOLDER.BAG that yielded no buffer.
void NoIndex(const std::string& path, std::uint32_t code) {
  if (code == kLoadEmpty) return;
  if (code == kLoadTiny) {
    LogLine(kWarn, "    Nested Folder might not be defined");
    return;
  }
  LogLine(kFailure, "Unable to read - ", path);
  Errout("Permanent Error loading FOLDER.BAG");
}

// The index in view and the new index being built: kept from folder to
// folder, so that a run maps them once and not for every large index.
sys::ReusedBuffer bagBuffer;
sys::ReusedBuffer newBagBuffer;

// Loads the index (into bagBuffer, valid until the next load) so that its
// last line ends with a line feed: a last line without one is kept and given
// CR LF.
char* LoadBag(const std::string& path, std::uint32_t& size) {
  char* bag;
  LoadFileInto(bagBuffer, 2, path, bag, size);
  if (bag == nullptr || bag[size - 1] == '\n') return bag;
  bag[size] = '\r';
  bag[size + 1] = '\n';
  size += 2;
  return bag;
}

// A line and the action that takes it.
struct Planned {
  const char* line;
  Action* action;
  std::string_view name;  // of the message file (MsgFileIn), empty for none
};

// `arrived`: the upper-cased names of the messages moved or copied into the
// folder earlier in the run (sorted); their lines are never selected, so
// that no message is acted on twice in one run.
// The hashes of the file names of the planned lines, each with the number
// of lines of the folder that have it, in a flat table: a folder plans few
// lines next to all it has, so the table stays small and is met in cache.
class PlannedHashes {
 public:
  explicit PlannedHashes(std::size_t n) : slots_(std::max<std::size_t>(16, std::bit_ceil(2 * n))) {}
  void Add(std::uint64_t h) {
    if (Slot* s = Find(h); s->hash == 0) *s = Slot{h, 0};
  }
  // Counts a line of hash `h`; true when it is the second of a planned one.
  bool Count(std::uint64_t h) {
    Slot* s = Find(h);
    return s->hash != 0 && ++s->lines == 2;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    unsigned lines = 0;
  };
  Slot* Find(std::uint64_t h) {
    const std::size_t mask = slots_.size() - 1;
    // The lowest bit of a name hash is always set.
    for (std::size_t i = (h >> 1) & mask;; i = (i + 1) & mask)
      if (slots_[i].hash == h || slots_[i].hash == 0) return &slots_[i];
  }
  std::vector<Slot> slots_;
};

// A hash of the line's file name (field 10, ended by `lf`) that any two
// spellings of one name share; 0 for none.
std::uint64_t NameHash(const LineFields& fields, const char* lf) {
  const char* p;
  if (!fields.Find(kFldMsgFile, p)) return 0;
  return FileNameHash(MsgFileAt(p, lf));
}

// A message named by two lines (in any spelling) is acted on once: only the
// first line that an action selects is planned. `twins`: the planned
// messages that another line names too.
std::vector<Planned> Plan(Folder* f, const char* bag, std::uint32_t size, const std::vector<std::string>& arrived,
                          std::unordered_set<std::string>& twins) {
  std::vector<Planned> plan;
  // Each line's name hash while its fields are at hand, kept in order: read
  // again only when something is planned.
  std::vector<std::uint64_t> hashes;
  hashes.reserve(size / 64);
  for (const char* line = bag, *lf; line < bag + size; line = lf + 1) {
    // The buffer ends with a line feed (LoadBag).
    lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(bag + size - line)));
    const LineFields fields(line, lf);
    hashes.push_back(NameHash(fields, lf));
    if (!arrived.empty())
      if (const std::string_view name = MsgFileIn(line);
          !name.empty() && std::binary_search(arrived.begin(), arrived.end(), UpperName(name)))
        continue;
    for (QEnt* e = QFirst(f->Actions); e != nullptr; e = QNext(e)) {
      Action* a = QData<Action>(e);
      if (a->Kind == ActionKind::kRestore) continue;  // for the archive's lines
      if (Selects(a, fields)) {
        // A selected line short of the file name stops the run here, before
        // anything of the folder has changed.
        const char* name = line;
        SkipFld(kFldMsgFile, name);
        plan.push_back(Planned{line, a, MsgFileIn(line)});
        break;
      }
    }
  }
  if (plan.empty()) return plan;
  PlannedHashes planned(plan.size());
  for (const Planned& p : plan)
    if (!p.name.empty()) planned.Add(FileNameHash(p.name));
  bool repeated = false;
  for (std::uint64_t h : hashes)
    if (h != 0 && planned.Count(h)) {
      repeated = true;
      break;
    }
  if (!repeated) return plan;
  // Some planned name may be on two lines (or two names share a hash):
  // counted exactly.
  std::unordered_map<std::string, unsigned> lines;
  for (const char* line = bag, *lf; line < bag + size; line = lf + 1) {
    lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(bag + size - line)));
    if (const std::string_view name = MsgFileIn(line); !name.empty()) ++lines[UpperName(name)];
  }
  std::unordered_set<std::string> first;
  std::erase_if(plan, [&](const Planned& p) {
    if (p.name.empty()) return false;
    std::string u = UpperName(p.name);
    if (lines[u] < 2) return false;
    twins.insert(u);
    return !first.insert(u).second;
  });
  return plan;
}

// The journal records of the lines whose messages the plan changes.
void Announce(Folder* f, const std::vector<Planned>& plan) {
  for (const Planned& p : plan) {
    if (p.name.empty()) continue;  // ApplySpec reports it
    std::string_view line(p.line, LineLength(p.line));
    switch (p.action->Kind) {
      case ActionKind::kDelete: JournalAdd(JournalKind::kDelete, {f->Dir, line}); break;
      case ActionKind::kMove: JournalAdd(JournalKind::kMove, {f->Dir, p.action->Target->Dir, line}); break;
      case ActionKind::kCopy: JournalAdd(JournalKind::kCopy, {f->Dir, p.action->Target->Dir, line}); break;
      case ActionKind::kArchive: JournalAdd(JournalKind::kArchive, {f->Dir, line}); break;
      case ActionKind::kRestore: break;  // never planned: it selects the archive's lines
    }
  }
  JournalSync();
}

// `index`: the index to read when it is not the folder's FOLDER.BAG (a
// Checkout's preview of a re-index).
void ProcessFolder(Folder* f, const std::vector<std::string>& arrived, const std::string& index = {}) {
  std::string path = index.empty() ? InFolder(f->Dir, kIndexFile) : index;
  std::uint32_t size;
  char* bag = LoadBag(path, size);
  if (bag == nullptr) return NoIndex(path, size);
  IndexInView inView(path, bag, size);
  // Names looked up in this pass are looked for in the folder as it is now.
  sys::ForgetListings();
  FolderPass pass;
  // Checkout mode never writes the new index: it is not built.
  if (RunMode >= kRun) {
    pass.newbag = newBagBuffer.Get(size);
    if (pass.newbag == nullptr) Errout("Unable to allocate bag buffer");
  }
  pass.fold = f;
  pass.in = bag;
  pass.remaining = size;
  pass.out = pass.newbag;
  current = &pass;
  // Each line meets the first action whose selection takes it. All are
  // chosen, and journalled, before the first of them acts.
  std::vector<Planned> plan = Plan(f, bag, size, arrived, pass.twins);
  if (RunMode >= kRun) Announce(f, plan);
  auto next = plan.begin();
  while (pass.remaining > 0) {
    // The lines before the next planned one stay as they are: copied in one
    // piece (planned lines start where the line feeds end, as here).
    const char* upto = next != plan.end() ? next->line : pass.in + pass.remaining;
    if (upto > pass.in) {
      const auto n = static_cast<std::uint32_t>(upto - pass.in);
      if (pass.out != nullptr) {
        std::memcpy(pass.out, pass.in, n);
        pass.out += n;
        pass.outLen += n;
      }
      pass.in += n;
      pass.remaining -= n;
      continue;
    }
    ApplySpec(pass, *next->action, next->name);
    ++next;
    char* none = nullptr;
    CopyLine(pass.outLen, pass.remaining, none, pass.in);
  }
  pass.in = nullptr;
  if (pass.changed && RunMode >= kRun) {
    DropSecondLines(pass);
    pass.rewriting = true;
    NewBag(pass.outLen, pass.newbag, f->Dir);
    pass.rewriting = false;
  }
  current = nullptr;
  if (pass.archiveFlag && RunMode >= kRun) ZipFold(f);
}

// After a re-index the folder's index names every message file in it, those
// moved or copied in earlier in the run too: their queued lines must not be
// added a second time.
// Returns the upper-cased names of the messages whose queued lines it
// dropped (sorted): they arrived in the run and are in the new index now.
std::vector<std::string> DropIndexed(Folder* f) {
  std::vector<std::string> arrived;
  if (f->Incoming.count == 0) return arrived;
  std::string path = InFolder(f->Dir, kIndexFile);
  char* bag;
  std::uint32_t size;
  LoadFileInto(bagBuffer, 0, path, bag, size);
  if (bag == nullptr) return arrived;
  // The message file of every line; the file names are compared ignoring
  // case.
  std::vector<std::string> names;
  for (const char* line = bag; line < bag + size;) {
    const char* end = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(bag + size - line)));
    if (end == nullptr) end = bag + size;
    bool ended = false;
    if (const std::string_view name = MsgFileField(line, end, &ended); ended && !name.empty())
      names.push_back(UpperName(name));
    line = end + 1;
  }
  std::sort(names.begin(), names.end());
  QEnt* next;
  for (QEnt* e = QFirst(f->Incoming); e != nullptr; e = next) {
    next = QNext(e);
    BagRec* rec = QData<BagRec>(e);
    if (rec->Purpose == BagPurpose::kAppend && std::binary_search(names.begin(), names.end(), UpperName(rec->Name()))) {
      arrived.push_back(UpperName(rec->Name()));
      Mqrem(e);
    }
  }
  std::sort(arrived.begin(), arrived.end());
  return arrived;
}

// A private working file outside the store for a Checkout's preview index:
// in TMP, or none without it.
std::string PreviewPath() {
  std::string tmp;
  return sys::GetEnv("TMP", tmp) ? tmp + "\\TORVEX.PRV" : std::string();
}

// Sent Mail and Trash keep their indexes as the client wrote them.
bool NeverIndexed(std::string_view d) {
  return (d.size() >= 8 && d.substr(d.size() - 8) == "SENT.FLD") || (d.size() >= 9 && d.substr(d.size() - 9) == "TRASH.FLD");
}

void WalkFolds(QHead& folders, unsigned depth) {
  ++depth;
  for (QEnt* e = QFirst(folders); e != nullptr; e = QNext(e)) {
    Folder* f = QData<Folder>(e);
    // The empty line and the heading in one write: one call a folder.
    LogLine(kAudit, sys::kLineEnd, Indent(depth), "Folder: ", f->Name, " at ", f->Dir);
    CurrFold = f;
    if (f->Folders.count > 0) {
      WalkFolds(f->Folders, depth);
      CurrFold = f;
      // The folder's own lines follow its sub-folders': under its heading
      // again, not under the last sub-folder's.
      if (!f->LeftAlone && (f->Actions.count > 0 || (MsgIdx != 0 && RunMode >= kRun && !NeverIndexed(f->Dir))))
        LogLine(kAudit, Indent(depth), "Folder: ", f->Name, " at ", f->Dir);
    }
    if (f->LeftAlone) {
      if (f->Actions.count > 0 || f->IxOpt != kIxNone) LogLine(kWarn, "Folder left as it is: ", f->Dir);
      continue;
    }
    // First: what comes back from the archive is in the folder for the
    // re-index, and is acted on by nothing else of this run.
    if (Restores(f)) RestoreFold(f);
    std::vector<std::string> arrived;
    if (MsgIdx != 0 && RunMode >= kRun && IdxAllowed(f->Dir)) {
      IxDir(f->IxOpt, View(f->Dir));
      if (IxReplaces(f->IxOpt)) arrived = DropIndexed(f);
    } else if (MsgIdx != 0 && f->Actions.count > 0 && IxReplaces(f->IxOpt) && IdxAllowed(f->Dir)) {
      // Checkout selects from the index the Run would build, so that it
      // lists what the Run does.
      if (std::string preview = PreviewPath(); !preview.empty()) {
        IxDir(f->IxOpt, View(f->Dir), &preview);
        LogLine(kWarn, "Index of ", f->Dir, " built for the preview; the store is unchanged.");
        ProcessFolder(f, arrived, sys::IsFile(preview) ? preview : std::string());
        sys::DeletePrivate(preview);
        continue;
      }
      LogLine(kWarn, "No preview of the re-index of ", f->Dir, " without TMP: the current index is used.");
    }
    if (f->Actions.count == 0) continue;
    LogLine(kDetail, f->Dir);
    ProcessFolder(f, arrived);
  }
}

void AppendAll(QHead& folders) {
  for (QEnt* e = QFirst(folders); e != nullptr; e = QNext(e)) {
    Folder* f = QData<Folder>(e);
    CurrFold = f;
    if (f->Folders.count > 0) {
      AppendAll(f->Folders);
      CurrFold = f;
    }
    if (f->Incoming.count > 0) AppendPend(f);
  }
}

// A fatal stop in Run or Force mode after files were deleted or moved: the
// folder in progress gets an index of the lines kept so far and the lines
// not yet processed, and every queued line reaches its folder's index, so
// that no message is left without its line or keeps a line it no longer has.
// When the rewrite itself failed, the old index still holds the lines of
// the folder's own archive entries: those are not added again, and the
// journal stays for the lines of the messages already gone. Otherwise a
// clean-up that ran to its end leaves a whole store, and the journal goes
// when nothing is left for a repair.
void FatalCleanup() {
  // The zip list is this run's alone: no later run may take it up.
  ZipListClose();
  FolderPass* pass = current;
  current = nullptr;
  if (pass != nullptr && pass->rewriting) {
    JournalKeep();
    QEnt* next;
    for (QEnt* e = QFirst(pass->fold->Incoming); e != nullptr; e = next) {
      next = QNext(e);
      if (QData<BagRec>(e)->Purpose == BagPurpose::kArchive) Mqrem(e);
    }
  }
  if (pass != nullptr && pass->changed && !pass->rewriting) {
    if (pass->in != nullptr && pass->remaining > 0) {
      std::memcpy(pass->out, pass->in, pass->remaining);
      pass->outLen += pass->remaining;
      pass->out += pass->remaining;
      pass->remaining = 0;
    }
    DropSecondLines(*pass);
    NewBag(pass->outLen, pass->newbag, pass->fold->Dir);
  }
  FoldTree();
  JournalEndStopped();
}

}  // namespace

bool IdxAllowed(const char* dir) {
  if (!NeverIndexed(dir)) return true;
  LogLine(kAudit, dir, " not processed for Indexing.");
  return false;
}

bool Selects(const Action* action, const LineFields& line) {
  if (action->Cond == nullptr) Errout("Internal Error - condition linkage");
  return EvalCond(action->Cond, line);
}

void ApplySpec(FolderPass& pass, const Action& action, std::string_view name) {
  const char* line = pass.in;
  // Field 10 comes from the index file: a name that is no plain file of
  // this folder is never handed to an action.
  if (name.empty()) {
    LogLine(kWarn, "Invalid message file name, line kept in ", pass.fold->Dir, ": ", LineText(line));
    ++Totals.refused;
    KeepLine(pass);
    return;
  }
  if (Perform(action, MessageAt{pass.fold, line, name})) {
    pass.changed = true;
    if (!pass.twins.empty())
      if (std::string u = UpperName(name); pass.twins.count(u) > 0) pass.gone.insert(u);
    if (action.Kind == ActionKind::kArchive) pass.archiveFlag = true;
  } else {
    KeepLine(pass);
  }
}

void RunTree() {
  LogLn(kAudit);
  LogLn(kAudit);
  LogLine(kAudit, "Account and Folder Tree");
  // No pass of an earlier walk that a fatal stop ended (a harness runs many).
  current = nullptr;
  // Checkout archives nothing, so it makes no zip list.
  if (RunMode >= kRun) SetFatalHook(FatalCleanup);
  if (RunMode >= kRun && !ZipListOpen()) {
    SetFatalHook(nullptr);
    return;
  }
  for (QEnt* e = QFirst(Accts); e != nullptr; e = QNext(e)) {
    Account* a = QData<Account>(e);
    LogLn(kAudit);
    LogLn(kAudit);
    LogLine(kAudit, "Account: ", a->Name, " at ", a->Dir);
    CurrAcct = a;
    if (a->Folders.count > 0) WalkFolds(a->Folders, 0);
  }
  ZipListClose();
}

void FoldTree() {
  if (RunMode < kRun) return;
  for (QEnt* e = QFirst(Accts); e != nullptr; e = QNext(e)) {
    Account* a = QData<Account>(e);
    CurrAcct = a;
    AppendAll(a->Folders);
  }
  SetFatalHook(nullptr);
}
