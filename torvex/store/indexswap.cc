#include "torvex/store/indexswap.h"

#include "support/platform/files.h"
#include "torvex/store/journal.h"
#include "torvex/store/storenames.h"

namespace {

bool Failed(sys::ApiRet rc) { return rc != sys::NO_ERROR && rc != sys::ERROR_FILE_NOT_FOUND; }

}  // namespace

std::string MovedAsideFor(const std::string& fresh) {
  const std::size_t sep = fresh.find_last_of('\\');
  const std::string dir = sep == std::string::npos ? std::string() : fresh.substr(0, sep);
  const std::string name = sep == std::string::npos ? fresh : fresh.substr(sep + 1);
  return InFolder(dir, IsTempIndexName(name) ? kSwappedIndex : kReindexOld);
}

void JournalSwap(const std::string& dir, const std::string& fresh) {
  JournalAdd(JournalKind::kSwap, {dir, fresh});
  JournalSync();
}

SwapOutcome SwapIndex(const std::string& dir, const std::string& fresh) {
  SwapOutcome out;
  const std::string moved = MovedAsideFor(fresh);
  // The new index takes the old one's spelling on disk.
  const std::string bag = sys::ResolvePath(InFolder(dir, kIndexFile));
  sys::ApiRet rc = sys::Move(bag, moved);
  // No index yet: nothing to keep. But a moved-aside index without
  // FOLDER.BAG is an unfinished swap, whose old index is not none.
  out.leftover = rc != sys::NO_ERROR && sys::IsFile(moved);
  out.hadOld = rc != sys::ERROR_FILE_NOT_FOUND || out.leftover;
  if (rc != sys::NO_ERROR && out.hadOld) {
    out.failed = SwapStep::kMoveOld;
    out.rc = rc;
    if (Failed(sys::Delete(fresh))) JournalKeep();
    sys::FlushDirOf(bag);
    return out;
  }
  rc = sys::Move(fresh, bag);
  if (rc != sys::NO_ERROR) {
    out.failed = SwapStep::kPlaceNew;
    out.rc = rc;
    // The old index gets its name back, so that the folder keeps one; a new
    // index that did not take its place is of no use then. Else both stay
    // for the repair, which puts the whole new one in place.
    const bool putBack = out.hadOld && sys::Move(moved, bag) == sys::NO_ERROR;
    if (!putBack || Failed(sys::Delete(fresh))) JournalKeep();
    sys::FlushDirOf(bag);
    return out;
  }
  if (out.hadOld) {
    rc = sys::Delete(moved);
    if (rc != sys::NO_ERROR) {
      out.failed = SwapStep::kRemoveOld;
      out.rc = rc;
      JournalKeep();
    }
  }
  sys::FlushDirOf(bag);
  return out;
}

SwapRepair FinishIndexSwap(const std::string& dir, const std::string& fresh, std::string& failed) {
  const std::string bag = InFolder(dir, kIndexFile);
  const std::string moved = MovedAsideFor(fresh);
  SwapRepair done;
  if (sys::IsFile(bag)) {
    const bool left = sys::IsFile(moved) || sys::IsFile(fresh);
    sys::Delete(moved);
    sys::Delete(fresh);
    done = left ? SwapRepair::kLeftoversRemoved : SwapRepair::kNothingLeft;
  } else if (sys::IsFile(fresh)) {
    if (sys::Move(fresh, bag) != sys::NO_ERROR) {
      failed = fresh;
      return SwapRepair::kRenameFailed;
    }
    sys::Delete(moved);
    done = SwapRepair::kNewPlaced;
  } else if (sys::IsFile(moved)) {
    if (sys::Move(moved, bag) != sys::NO_ERROR) {
      failed = moved;
      return SwapRepair::kRenameFailed;
    }
    done = SwapRepair::kOldBack;
  } else {
    return SwapRepair::kNoIndex;
  }
  sys::FlushDirOf(bag);
  return done;
}
