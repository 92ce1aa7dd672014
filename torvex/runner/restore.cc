/*
 * Splits the index lines held in a folder's archive into those to bring back and those that stay,
 * then moves the chosen messages in a fixed order: journal records, extraction, removal from the
 * archive, queued index lines. The tree walk asks Restores first and calls RestoreFold ahead of
 * any re-index. FoldTree later appends the queued lines to FOLDER.BAG, except those that
 * DropIndexed took out because a re-index had already named their messages.
 */
#include "torvex/runner/restore.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform/files.h"
#include "support/queue.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/base/totals.h"
#include "torvex/config/selection.h"
#include "torvex/config/tree.h"
#include "torvex/runner/archive.h"
#include "torvex/runner/bagfile.h"
#include "torvex/runner/treerun.h"
#include "torvex/store/bagline.h"
#include "torvex/store/journal.h"
#include "torvex/store/storenames.h"

namespace {

struct Chosen {
  std::string line;  // with its line end
  std::string name;  // as the archive holds it
};

// Whether one of the folder's RESTORE selections takes the line.
bool Selected(const Folder* folder, const LineFields& line) {
  for (QEnt* e = QFirst(folder->Actions); e != nullptr; e = QNext(e))
    if (const Action* a = QData<Action>(e); a->Kind == ActionKind::kRestore && Selects(a, line)) return true;
  return false;
}

}  // namespace

bool Restores(const Folder* folder) {
  for (QEnt* e = QFirst(folder->Actions); e != nullptr; e = QNext(e))
    if (QData<Action>(e)->Kind == ActionKind::kRestore) return true;
  return false;
}

void RestoreFold(Folder* folder) {
  const std::string dir = folder->Dir;
  const std::string zip = InFolder(dir, kArchiveFile);
  if (sys::WhatIsAt(zip) != sys::Placed::kOwnFile) return;
  std::vector<std::string> members;
  std::string bag;
  bool bagRead = true;
  if (!ArchiveContents(dir, members, bag, bagRead) || !bagRead) {
    LogLine(kWarn, "Unable to read the index lines of ", zip, "; nothing was restored.");
    return;
  }
  // A line whose member is not there has nothing to bring back.
  std::sort(members.begin(), members.end());
  // The lines chosen, and the archive's index without them.
  std::vector<Chosen> chosen;
  std::string kept;
  for (std::size_t pos = 0; pos < bag.size();) {
    std::size_t lf = bag.find('\n', pos);
    const std::size_t end = lf == std::string::npos ? bag.size() : lf + 1;
    std::string line = bag.substr(pos, end - pos);
    pos = end;
    // A last line without a line feed gets CR LF, so that whatever follows it in `kept` or in
    // FOLDER.BAG starts a line of its own. MsgFileOfLine below is given that line feed as the end.
    if (line.back() != '\n') line += "\r\n";
    const LineFields fields(line);
    const std::string_view name = MsgFileOfLine(line.data(), line.data() + line.size() - 1);
    const bool member = std::binary_search(members.begin(), members.end(), name, std::less<>());
    if (name.empty() || !member || !Selected(folder, fields)) {
      kept += line;
      continue;
    }
    const std::string target = InFolder(dir, name);
    if (sys::WhatIsAt(target) != sys::Placed::kNothing) {
      LogLine(kWarn, "Restore target exists, the message stays archived: ", target);
      ++Totals.refused;
      kept += line;
      continue;
    }
    LogLine(kAudit, "Restoring: ", name, " from ", zip);
    // The name is copied because it points into `line`, which ends with this pass of the loop.
    chosen.push_back(Chosen{line, std::string(name)});
  }
  if (chosen.empty()) return;
  if (RunMode < kRun) {
    Totals.restored += static_cast<std::uint32_t>(chosen.size());
    return;
  }
  // All records are added and synced before ExtractMembers creates the first file: a stop from
  // then on finds each chosen message announced.
  for (const Chosen& c : chosen) JournalAdd(JournalKind::kRestore, {dir, c.line});
  JournalSync();
  std::vector<std::string> names;
  for (const Chosen& c : chosen) names.push_back(c.name);
  if (!ExtractMembers(dir, names)) return;
  if (!RemoveMembers(dir, names, kept)) {
    // The archive is as it was and holds them: the copies go.
    for (const std::string& n : names)
      if (sys::Delete(InFolder(dir, n)) != sys::NO_ERROR) JournalKeep();
    return;
  }
  // Queued only once the members have left the archive; queued earlier, a failed removal would
  // leave lines for copies just deleted.
  for (const Chosen& c : chosen) QueueLine(BagPurpose::kAppend, folder, c.line.c_str());
  Totals.restored += static_cast<std::uint32_t>(chosen.size());
}
