// Delete, move and copy: the operations that act on one message file of the
// current folder. Each answers whether the message's line leaves the folder's
// index. Outside Run and Force mode they check and log, and change nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/dirlist.h"
#include "support/platform/files.h"
#include "support/text.h"
#include "torvex/config/selection.h"
#include "torvex/config/tree.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/base/totals.h"
#include "torvex/runner/bagfile.h"
#include "torvex/runner/operations.h"
#include "torvex/store/bagline.h"
#include "torvex/store/storenames.h"

namespace {

// The message file `name` of `folder`.
std::string MsgPath(const Folder* folder, std::string_view name) { return InFolder(View(folder->Dir), name); }

bool Changing() { return RunMode >= kRun; }

// Nothing goes into a folder that is left as it is.
bool TargetLeftAlone(const Action& action, const MessageAt& msg) {
  if (!action.Target->LeftAlone) return false;
  LogLine(kWarn, "Target folder left as it is, line kept: ", msg.name, " for ", action.Target->Dir);
  ++Totals.refused;
  return true;
}
}  // namespace

bool ExDelete(const Action&, const MessageAt& msg) {
  const std::string path = MsgPath(msg.folder, msg.name);
  std::uint32_t state = DirList::FileInUse(path);
  // A file that is gone takes its line with it. One that is there but held
  // or denied keeps it: the line must not vanish while the message stays.
  if (!MessageUsable(state, path, "Unavailable for delete: ")) {
    if (state == DirList::kNotFound) return true;
    ++Totals.refused;
    return false;
  }
  LogLine(kAudit, "Deleting: ", path);
  if (!Changing()) {
    ++Totals.deleted;
    return false;
  }
  sys::ApiRet rc = sys::Delete(path);
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "DosDelete failure: ", path, " code: ", SysError{rc});
    ++Totals.refused;
    return false;
  }
  ++Totals.deleted;
  return true;
}

bool ExMove(const Action& action, const MessageAt& msg) {
  if (TargetLeftAlone(action, msg)) return false;
  const std::string source = MsgPath(msg.folder, msg.name);
  const std::string target = MsgPath(action.Target, msg.name);
  std::uint32_t from = DirList::FileInUse(source);
  std::uint32_t to = DirList::FileInUse(target);
  switch (from) {
    case DirList::kNotFound:
      if (to == DirList::kNotFound) {
        LogLine(kWarn, "Move/copy source missing: ", source);
        ++Totals.refused;
        return false;
      }
      // Taken as done by an earlier run: the line leaves this index, and
      // none is queued for the target.
      LogLine(kWarn, "Move/copy assumed complete: ", source, " to ", target);
      return true;
    case DirList::kFree:
      break;
    default:  // held by another program, or denied: the line stays
      MessageUsable(from, source, "Source file in use for move/copy: ");
      ++Totals.refused;
      return false;
  }
  LogLine(kAudit, "Moving: ", source, " to ", target);
  if (!Changing()) {
    ++Totals.moved;
    return false;
  }
  // Never replaces: a message of that name already in the target stays, and
  // so does this one, with its line.
  sys::ApiRet rc = sys::Move(source, target);
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "DosMove error: ", SysError{rc}, " moving ", source, " to ", target);
    ++Totals.refused;
    return false;
  }
  QueueLine(BagPurpose::kAppend, action.Target, msg.line);
  ++Totals.moved;
  return true;
}

// Always false: the message and its line stay here. Only a copy that is
// complete under its final name queues the line for the target; a file of
// that name already there is left alone.
bool ExCopy(const Action& action, const MessageAt& msg) {
  if (TargetLeftAlone(action, msg)) return false;
  LogLine(kAudit, "Copying: ", msg.name, " to ", View(action.Target->Dir));
  if (!Changing()) {
    ++Totals.copied;
    return false;
  }
  const std::string source = MsgPath(msg.folder, msg.name);
  const std::string target = MsgPath(action.Target, msg.name);
  sys::ApiRet rc = sys::CopyFile(source, target);
  if (rc == sys::NO_ERROR) {
    QueueLine(BagPurpose::kAppend, action.Target, msg.line);
    ++Totals.copied;
    return false;
  }
  ++Totals.refused;
  // A failed copy leaves nothing under the target's name, so a file there
  // now was there before.
  if (rc == sys::ERROR_ACCESS_DENIED && DirList::FileInUse(target) != DirList::kNotFound)
    LogLine(kWarn, "Copy target exists: ", target);
  else if (rc == sys::ERROR_ACCESS_DENIED && sys::IsLink(source))
    LogLine(kWarn, "Symbolic link not followed, line kept: ", source);
  else
    LogLine(kWarn, "Copy failure: ", source, " to ", target, " code: ", SysError{rc});
  return false;
}

bool Perform(const Action& action, const MessageAt& msg) {
  switch (action.Kind) {
    case ActionKind::kDelete: return ExDelete(action, msg);
    case ActionKind::kMove: return ExMove(action, msg);
    case ActionKind::kCopy: return ExCopy(action, msg);
    case ActionKind::kArchive: return ExArchive(action, msg);
    case ActionKind::kRestore: return false;  // never planned
  }
  return false;
}
