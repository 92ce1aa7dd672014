#include "torvex/config/tree.h"

#include <cstring>
#include <string>
#include <vector>

#include "support/diag.h"
#include "support/dirlist.h"
#include "support/platform/dirsearch.h"
#include "support/platform/files.h"
#include "support/storage.h"
#include "support/text.h"
#include "support/textio.h"
#include "torvex/config/selection.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/base/globals.h"
#include "torvex/base/loadfile.h"
#include "torvex/base/log.h"
#include "torvex/base/texthelp.h"
#include "torvex/runner/bagrec.h"
#include "torvex/store/storenames.h"

namespace {

// Directories, symbolic links to directories among them (marked as system
// entries), so that a link is reported and not followed; their kinds as the
// directory tells them, so that a directory of folders is read and not
// looked at entry by entry.
constexpr std::uint32_t kDirectoriesOnly = 0x1010 | sys::FILE_SYSTEM | sys::FIND_NAMES_ONLY;
constexpr unsigned char kSep = 0xDE;
constexpr std::size_t kNameMax = 259;

// Level-0 dump of a name under a heading, in DEBUG mode only.
void DumpName(std::string_view heading, std::string_view name) {
  if (LogMode != kDetail) return;
  LogLine(kDetail, heading);
  SnapDump(name.data(), name.size());
  LogLn(kDetail);
}

bool CanOpen(const std::string& path) {
  sys::File file;
  return file.Open(path, sys::Access::kRead, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting) ==
         sys::NO_ERROR;
}

// The ACCTNAME value of a settings file: after the key at a fixed distance,
// past blanks and bytes above 0x7F, up to the next NUL (or the end of the
// file). False when the file has no key or no value inside it.
bool AccountName(const char* text, std::uint32_t length, std::size_t distance, std::string_view& value,
                 bool& has_key) {
  static constexpr char kKey[] = "ACCTNAME";
  has_key = false;
  std::size_t p = 0;
  for (; p + 8 <= length; ++p)
    if (text[p] == 'A' && std::memcmp(text + p, kKey, 8) == 0) break;
  if (p + 8 > length) return false;
  has_key = true;
  std::size_t start = p + distance;
  while (start < length) {
    unsigned char c = static_cast<unsigned char>(text[start]);
    if (c >= 0x21 && c <= 0x7F) break;
    ++start;
  }
  if (start >= length) return false;
  const void* nul = std::memchr(text + start, '\0', length - start);
  std::size_t end = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length;
  value = std::string_view(text + start, end - start);
  return true;
}

// Inside the store no symbolic link is followed: a linked directory is
// reported and skipped.
bool Linked(const sys::FindBuf3* entry, const std::string& path) {
  if ((entry->attrFile & sys::FILE_SYSTEM) == 0) return false;
  LogLine(kWarn, "Symbolic link not followed, directory skipped: ", path);
  return true;
}

// A name from disk is a name, never a path: one holding a '\' (an ordinary
// byte of a name on this system, a separator in the store's paths) would
// lead the run outside the store.
bool Separated(const sys::FindBuf3* entry, const std::string& path) {
  if (!HoldsPathSeparator(std::string_view(entry->achName, entry->cchName))) return false;
  LogLine(kWarn, "Name holds a path separator, skipped: ", path);
  return true;
}

// A folder whose index is a link, or beside whose own files lies a second
// spelling of one, is reported and left as it is: a rewrite would go through
// the link, or one spelling would be taken for the other.
bool Trusted(const char* dir) {
  const std::string bag = InFolder(dir, kIndexFile);
  if (sys::IsListedLink(bag)) {
    LogLine(kWarn, "Symbolic link not followed, folder left as it is: ", bag);
    return false;
  }
  // A folder that cannot be listed is judged where it is used: its re-index
  // stops the run, and actions name their files one by one.
  std::vector<std::string> clashes;
  if (SpellingClashes(dir, clashes) != 0) return true;
  for (const std::string& c : clashes)
    LogLine(kWarn, "Folder ", dir, " holds both ", c, "; folder left as it is: remove the one that is not the client's.");
  return clashes.empty();
}

}  // namespace

std::uint32_t BuildAccts() {
  DirListBlock* list = DirList::Build("*.ACT", kDirectoriesOnly);
  if (list == nullptr) return 0;
  std::uint32_t found = DirList::Count(list);
  while (const sys::FindBuf3* entry = DirList::Next(list)) {
    std::string dir(entry->achName);
    if (Linked(entry, dir) || Separated(entry, dir)) continue;
    bool ini = CanOpen(dir + "\\ACCT.INI");
    std::string settings = dir + (ini ? "\\ACCT.INI" : "\\ACCT.CFG");
    if (sys::IsListedLink(settings)) {
      LogLine(kWarn, "Symbolic link not followed, account skipped: ", settings);
      continue;
    }
    char* text;
    std::uint32_t length;
    LoadFile(settings, text, length);
    if (text == nullptr) Errout("Account .INI error.");
    std::string_view name;
    bool has_key;
    bool ok = AccountName(text, length, ini ? 127 : 9, name, has_key);
    if (!ok || name.size() > kNameMax || dir.size() > kNameMax) {
      // No key: not an account of the client, skipped silently. A key whose
      // value cannot be read is worth a warning.
      if (has_key) {
        LogLine(kWarn, "Unreadable ACCTNAME in ", settings);
      }
      BufFree(text, length);
      continue;
    }
    QEnt* e;
    Account* a = NewQEnt<Account>(e, Accts);
    std::memcpy(a->Tag, "ACCOUNT", 8);
    Mqinit(a->Folders, sizeof(Folder));
    StrAssign(a->Name, name);
    a->NameLen = static_cast<std::uint32_t>(name.size());
    StrAssign(a->Dir, dir);
    DumpName("Account-desc: ", name);
    Mqadd(Accts, e);
    BuildFold(a->Dir, a->Folders);
    BufFree(text, length);
  }
  DirList::Delete(list);
  return found;
}

void BuildFold(const char* dir, QHead& list) {
  LogLine(kDetail, "BuildFold: ", dir);
  DirListBlock* entries = DirList::Build(std::string(dir) + "\\*.FLD", kDirectoriesOnly);
  if (entries == nullptr) {
    LogLine(kDetail, "DirList Build returns NIL -- leaf node assumed");
    return;
  }
  LogLine(kDetail, "Num of dir entries: ", DirList::Count(entries));
  const sys::FindBuf3* entry = DirList::Next(entries);
  if (entry == nullptr) Errout("Invalid Folder Structure");
  for (; entry != nullptr; entry = DirList::Next(entries)) {
    std::size_t len = entry->cchName;
    if (LogMode == kDetail) {
      OutStr("Copying Dir. Entry of length ");
      WrXword(static_cast<std::uint32_t>(len));
      OutLn();
      SnapDump(entry->achName, len);
    }
    std::string path = InFolder(dir, std::string_view(entry->achName, len));
    if (Linked(entry, path) || Separated(entry, path)) continue;
    if (path.size() > kNameMax) {
      LogLine(kWarn, "Folder path too long: ", path);
      continue;
    }
    // A rejected folder directory takes its sub-folders with it: they must
    // not hang below another folder.
    if (Folder* f = AddFolder(path.c_str(), list)) BuildFold(f->Dir, f->Folders);
  }
  DirList::Delete(entries);
}

Folder* AddFolder(const char* dir, QHead& list) {
  const std::string ini = InFolder(dir, kFolderSettings);
  if (sys::IsListedLink(ini)) {
    LogLine(kWarn, "Symbolic link not followed, folder skipped: ", ini);
    return nullptr;
  }
  char* text;
  std::uint32_t length;
  std::uint32_t code = 0;
  LoadFile(ini, text, length, LoadAccess::kExclusive, &code);
  const void* sep = text == nullptr ? nullptr : std::memchr(text, kSep, length);
  std::size_t name_len = sep == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(sep) - text);
  if (sep == nullptr || name_len > kNameMax) {
    // No file, or not one of the client's: no name can be had. Said with
    // the reason, on the one line a script looks for.
    if (code != 0)
      LogLine(kWarn, "Invalid Folder Directory: ", dir, ": FOLDER.INI: ", SysError{code});
    else if (text == nullptr && length == kLoadEmpty)
      LogLine(kWarn, "Invalid Folder Directory: ", dir, ": FOLDER.INI is empty");
    else if (text == nullptr)
      LogLine(kWarn, "Invalid Folder Directory: ", dir, ": FOLDER.INI cannot be read");
    else
      LogLine(kWarn, "Invalid Folder Directory: ", dir, ": FOLDER.INI holds no folder name (no byte 0xDE after it)");
    if (text != nullptr) BufFree(text, length);
    return nullptr;
  }
  QEnt* e;
  Folder* f = NewQEnt<Folder>(e, list);
  std::memcpy(f->Tag, "FOLDER\0", 8);
  StrAssign(f->Dir, dir);
  StrAssign(f->Name, std::string_view(text, name_len));
  f->NameLen = static_cast<std::uint32_t>(name_len);
  f->IxOpt = kIxNone;
  f->LeftAlone = !Trusted(dir);
  f->RestoreWarned = false;
  DumpName("Folder-desc: ", std::string_view(text, name_len));
  Mqinit(f->Folders, sizeof(Folder));
  Mqinit(f->Incoming, sizeof(BagRec));
  Mqinit(f->Actions, sizeof(Action));
  Mqadd(list, e);
  BufFree(text, length);
  return f;
}

Folder* FindFolder(QHead& list, std::uint32_t i) {
  std::string_view name = TokenName(i);
  DumpName("Folder-name: ", name);
  for (QEnt* e = QFirst(list); e != nullptr; e = QNext(e)) {
    Folder* f = QData<Folder>(e);
    if (f->NameLen == name.size() && KwComp(f->Name, name.size(), name.data()))
      return i == LastTok ? f : FindFolder(f->Folders, i + 1);
  }
  Errout("Unknown Folder: ", name);
}

Account* FindAccount(std::string_view name) {
  for (QEnt* e = QFirst(Accts); e != nullptr; e = QNext(e)) {
    Account* a = QData<Account>(e);
    if (a->NameLen == name.size() && KwComp(a->Name, name.size(), name.data())) return a;
  }
  return nullptr;
}

void ConfigListsInit() {
  Mqinit(Accts, sizeof(Account));
  Mqinit(Specs, sizeof(Spec));
}
