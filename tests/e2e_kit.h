// What the end-to-end tests of runs on a store share: index lines, the
// messages they write, the fatal line, archives read back with unzip, the
// store checker, and a fixture that runs a configuration on a store in a
// temporary directory.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/store_files.h"
#include "tools/storebuilder.h"

// ---- index lines -------------------------------------------------

inline constexpr char kSep = '\xDE';

// Field n of an index line (up to its 0xDE); none when the line has fewer
// fields.
std::optional<std::string> Field(const std::string& line, int n);
// Field 10, the message file; "?" when the line has none.
std::string FileOf(const std::string& line);
// The line with field n replaced; with another status digit.
std::string WithField(const std::string& line, int n, const std::string& value);
std::string WithStatus(std::string line, char status);

// The lines whose file is (or, with `in` false, is not) one of `files`, in
// their order.
std::vector<std::string> Pick(const std::vector<std::string>& lines, const std::vector<std::string>& files,
                              bool in = true);
std::string Join(const std::vector<std::string>& lines);
std::vector<std::string> Sorted(std::vector<std::string> v);

// For the log of a failure: 0xDE as '|', line ends dropped; several lines
// one to a line.
std::string Show(const std::string& line);
std::string Show(const std::vector<std::string>& lines);

// The names in a directory, sorted.
std::vector<std::string> Entries(const std::filesystem::path& dir);

// ---- messages ----------------------------------------------------

// 4 March 2001, written five hours west of Greenwich; twenty days ago.
extern const storebuilder::DateTime kOld;
extern const storebuilder::DateTime kRecent;

// A message from `from` (no sender name) to Helen.
storebuilder::Message Mail(const std::string& from, const std::string& subject,
                           storebuilder::DateTime date = kOld, std::size_t body = 600);

// A message file as the log names it (folder directory '\' file) and as a
// snapshot does (with '/').
std::string Path(const storebuilder::Folder& f, const std::string& file);
std::string Rel(const storebuilder::Folder& f, const std::string& file);
// The folder's FOLDER.BAG.
std::string Bag(const storebuilder::Folder& f);

// ---- the log -----------------------------------------------------

// Exit code and both outputs, for the log of a failure.
std::string Context(const RunResult& r);
// Exit 5 and the fatal line "Line N:  message", N the number standard error
// got as well.
bool EndedWith(const RunResult& r, const std::string& message);

// ---- archives, read back with Info-ZIP's unzip --------------------

extern const std::string kZip, kUnzip;

// The member names (unzip -l), sorted; none when unzip fails.
std::optional<std::vector<std::string>> Members(const std::filesystem::path& zip);
// The same, a test failure when unzip fails.
std::vector<std::string> MembersOf(const std::filesystem::path& zip);
// A member's bytes (unzip -p).
std::string Member(const std::filesystem::path& zip, const std::string& name);

// ---- the store checker -------------------------------------------

// Every inconsistency of the store, one text each ("<folder>: ..."), sorted;
// names are matched ignoring case, as on the client's file system. In each
// folder: a FOLDER.BAG line without a field 10, or naming no file of the
// folder; a *.MSG file without exactly one line; two message files whose
// names differ only in case. In its TORVEX.ZIP: an archive unzip cannot
// read, a member with a directory, a message member without exactly one
// TORVEX.BAG line, a TORVEX.BAG line naming no member, a message both in
// the folder and in the archive. Each of `messages` (paths below root, with
// '/') must be in its folder or in its folder's archive.
std::vector<std::string> CheckStore(const std::filesystem::path& root, const std::vector<std::string>& messages = {});
// A working file of a run, by its name, in any folder or the base directory
// (zip's temporary files included): none may be left after a whole run.
bool IsLeftover(const std::string& name);
// Every message file (*.MSG) below `root` and in its archives, by name,
// with the number of places it is in.
std::map<std::string, int> Places(const std::filesystem::path& root);

// ---- fixture -----------------------------------------------------

// A test directory with the store's base directory and a scratch directory
// for TMP.
class StoreTest : public testing::Test {
 protected:
  StoreTest();

  // Runs torvex on a configuration of BASE and `statements` in `mode`, from
  // the test directory, with TMP the scratch directory; `env` adds or
  // replaces variables (a bare name unsets one).
  RunResult Torvex(const std::string& statements, const std::string& mode, const std::vector<std::string>& env = {});
  // The same as uid/gid 65534 (see RunOptions::as_nobody).
  RunResult TorvexAsNobody(const std::string& statements, const std::string& mode);

  // A fresh store in base_ (an earlier one removed) with QUILLO.EXE. The
  // builder lives until the next call or the end of the test.
  storebuilder::StoreBuilder& NewStore();
  // The same with the account Home (HOME.ACT) and its folder Inbox
  // (INBOX.FLD), where most tests start: auto [b, home, inbox] = ...
  struct HomeStore {
    storebuilder::StoreBuilder& b;
    storebuilder::Account& home;
    storebuilder::Folder& inbox;
  };
  HomeStore NewHomeStore();

  TempDir dir_;
  std::filesystem::path base_, tmp_;

 private:
  RunResult RunConfig(const std::string& statements, const std::string& mode, RunOptions options);

  // After dir_: gone before the directory is removed.
  std::optional<storebuilder::StoreBuilder> builder_;
};
