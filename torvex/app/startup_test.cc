#include "torvex/app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/dirlist.h"
#include "support/queue.h"
#include "support/storage.h"
#include "torvex/config/tree.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/base/strstore.h"
#include "torvex/indexer/indexer.h"
#include "torvex/runner/archive.h"
#include "torvex/store/journal.h"

namespace {

bool hook_ran = false;
void Hook() { hook_ran = true; }
void EndWithHookState(int) { std::_Exit(hook_ran ? 20 : 0); }

ino_t StdinInode() {
  struct stat st{};
  ::fstat(0, &st);
  return st.st_ino;
}

// Registers <id> as a message of a new folder; null when it is a duplicate.
IdRec* Register(const char* id) {
  QEnt* e;
  IxFold* f = NewQEnt<IxFold>(e, IxFolds);
  f->Opt = 6;
  Mqinit(f->Roots, 0);
  std::strcpy(f->Path, "HOME.ACT\\INBOX.FLD\\");
  Mqadd(IxFolds, e);
  IxItem item{};
  std::strcpy(item.File, "M0000001.MSG");
  return IdReg(id, {}, &item, f);
}

// A run stopped in the middle leaves records, strings, identifiers, the
// zip list as standard input, an open journal and its fatal hook; none of
// it may reach the next run. Each failed check ends the child with its own
// code.
TEST(StartupDeathTest, RestartLeavesNothingOfTheRunBefore) {
  char dir[] = "/tmp/torvex-startup-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  EXPECT_EXIT(
      {
        if (::chdir(dir) != 0) std::_Exit(1);
        ::unsetenv("TMP");
        StartModules();
        const ino_t in = StdinInode();
        QEnt* e;
        NewQEnt<Account>(e, Accts);
        Mqadd(Accts, e);
        Str_Store("kept to the end of the run", 26);
        if (Register("<a@example.org>") == nullptr) std::_Exit(2);
        SetFatalHook(Hook);
        JournalBegin();
        if (!ZipListOpen() || StdinInode() == in) std::_Exit(3);
        DirList::PushDir(".");

        RestartModules(4096);
        if (Accts.count != 0 || StrUsed() != 0) std::_Exit(4);
        if (HeapLength != std::size_t{4096} * 4096 || !Available(kLargestChunk)) std::_Exit(5);
        if (Register("<a@example.org>") == nullptr) std::_Exit(6);
        if (JournalActive()) std::_Exit(7);
        if (StdinInode() != in) std::_Exit(8);
        DirList::PushDir(".");
        DirList::PopDir();
        SetFatalEnd(EndWithHookState);
        Errout("Stopped.");
      },
      testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
