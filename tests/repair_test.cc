// The repair's rules one by one: a journal as an interrupted run leaves it,
// and the files it names as the run left them, then one Run that has
// nothing else to do. Each row says what the repair must make of them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/crc32.h"
#include "tests/e2e_kit.h"

namespace fs = std::filesystem;
using storebuilder::StoreBuilder;

namespace {

std::string F(const std::string& f) { return " " + std::to_string(f.size()) + ":" + f; }

const std::string kDir = "HOME.ACT\\INBOX.FLD";
const std::string kOld = "HOME.ACT\\OLDMAIL.FLD";

// Index lines of two messages.
std::string LineOf(const std::string& file) {
  return StoreBuilder::BagLine(Mail("a@example.com", "about " + file, kRecent), file, 1000);
}

// A file's bytes after the repair; nullopt: it must not be there.
using Files = std::map<std::string, std::optional<std::string>>;

struct Case {
  const char* rule;
  Files before;         // in HOME.ACT (paths below it); absent ones are removed
  std::string journal;  // the records, each ended by a line feed
  Files after;
  const char* logged;   // a line the repair writes, or ""
  bool undecided = false;
};

class RepairTest : public StoreTest {};

TEST_F(RepairTest, EachRuleDecidesFromTheFiles) {
  const std::string a = LineOf("M0000001.MSG"), b = LineOf("M0000002.MSG");
  const std::string msg = "a message\r\n";
  const std::string oldIndex = a + b, newIndex = b;
  const std::string in = "INBOX.FLD/", old = "OLDMAIL.FLD/";
  // A real archive of M0000001.MSG with its line; what a night that
  // appended in place left of it (its end overwritten), and the end kept.
  const fs::path work = fs::path(dir_.path()) / "zipwork";
  fs::create_directories(work);
  WriteFile(work / "M0000001.MSG", msg);
  WriteFile(work / "TORVEX.BAG", a);
  ASSERT_EQ(::Run(kZip, {"-q", "-j", (work / "A.ZIP").string(), (work / "M0000001.MSG").string(),
                         (work / "TORVEX.BAG").string()}).exit_code, 0);
  const std::string archive = ReadFile(work / "A.ZIP");
  const std::size_t from = archive.size() / 2;
  const std::string end = archive.substr(from), appended = archive.substr(0, from) + std::string(900, 'z');
  WriteFile(work / "OTHER.MSG", msg);
  ASSERT_EQ(::Run(kZip, {"-q", "-j", (work / "B.ZIP").string(), (work / "OTHER.MSG").string()}).exit_code, 0);
  const std::string without = ReadFile(work / "B.ZIP");  // an archive without M0000001.MSG
  const std::string zipEnd = F(kDir) + F("2") + F(std::to_string(from)) + F(std::to_string(archive.size())) +
                             F(std::to_string(Crc32(0, end)));
  const Case cases[] = {
      // The archive of a night.
      {"new archive not tested: it goes", {{in + "FOLDER.BAG", oldIndex}, {in + "TORVEX.ZIP", "half"}},
       "Z" + F(kDir) + F("0") + "\n", {{in + "TORVEX.ZIP", std::nullopt}},
       "Repair: HOME.ACT\\INBOX.FLD: untested TORVEX.ZIP removed"},
      {"copied archive not tested: the old one comes back",
       {{in + "FOLDER.BAG", oldIndex}, {in + "TORVEX.ZIP", "half"}, {in + "TORVEX.ZBK", archive}},
       "Z" + F(kDir) + F("1") + "\n", {{in + "TORVEX.ZIP", archive}, {in + "TORVEX.ZBK", std::nullopt}},
       "Repair: HOME.ACT\\INBOX.FLD: TORVEX.ZIP put back as it was"},
      {"tested copy stays", {{in + "FOLDER.BAG", b}, {in + "TORVEX.ZIP", archive}, {in + "TORVEX.ZBK", "old"}},
       "Z" + F(kDir) + F("1") + "\nV" + F(kDir) + "\n", {{in + "TORVEX.ZIP", archive}, {in + "TORVEX.ZBK", std::nullopt}},
       ""},
      {"append not tested: the archive's end comes back",
       {{in + "FOLDER.BAG", oldIndex}, {in + "TORVEX.ZIP", appended}, {in + "TORVEX.ZBK", end}, {in + "TORVEX.BAG", "x"}},
       "Z" + zipEnd + "\n", {{in + "TORVEX.ZIP", archive}, {in + "TORVEX.ZBK", std::nullopt}, {in + "TORVEX.BAG", std::nullopt}},
       "Repair: HOME.ACT\\INBOX.FLD: TORVEX.ZIP put back as it was"},
      {"append with TORVEX.ZBK not whole: the archive was never touched",
       {{in + "FOLDER.BAG", oldIndex}, {in + "TORVEX.ZIP", archive}, {in + "TORVEX.ZBK", end.substr(0, 10)}},
       "Z" + zipEnd + "\n", {{in + "TORVEX.ZIP", archive}, {in + "TORVEX.ZBK", std::nullopt}}, ""},
      {"archived and tested: the message leaves the folder",
       {{in + "FOLDER.BAG", b}, {in + "M0000001.MSG", msg}, {in + "TORVEX.ZIP", archive}},
       "A" + F(kDir) + F(a) + "\nZ" + F(kDir) + F("0") + "\nV" + F(kDir) + "\n",
       {{in + "FOLDER.BAG", b}, {in + "M0000001.MSG", std::nullopt}, {in + "TORVEX.ZIP", archive}},
       "Repair: HOME.ACT\\INBOX.FLD: archived message M0000001.MSG removed from the folder"},
      {"archived but not tested: the message keeps its line",
       {{in + "FOLDER.BAG", b}, {in + "M0000001.MSG", msg}, {in + "TORVEX.ZIP", "half"}},
       "A" + F(kDir) + F(a) + "\nZ" + F(kDir) + F("0") + "\n",
       {{in + "FOLDER.BAG", b + a}, {in + "M0000001.MSG", msg}, {in + "TORVEX.ZIP", std::nullopt}}, ""},
      // The index swap through DELETE.BAG.
      {"swap done: leftovers go", {{in + "FOLDER.BAG", newIndex}, {in + "DELETE.BAG", oldIndex}},
       "S" + F(kDir) + F(kDir + "\\TMPRVEX0.BAG") + "\n",
       {{in + "FOLDER.BAG", newIndex}, {in + "DELETE.BAG", std::nullopt}},
       "Repair: HOME.ACT\\INBOX.FLD: working index files removed"},
      {"swap half-way: the whole new index goes in", {{in + "DELETE.BAG", oldIndex}, {in + "TMPRVEX0.BAG", newIndex}},
       "S" + F(kDir) + F(kDir + "\\TMPRVEX0.BAG") + "\n",
       {{in + "FOLDER.BAG", newIndex}, {in + "DELETE.BAG", std::nullopt}, {in + "TMPRVEX0.BAG", std::nullopt}},
       "Repair: HOME.ACT\\INBOX.FLD: new FOLDER.BAG put in place"},
      {"swap without the new index: the old one comes back", {{in + "DELETE.BAG", oldIndex}},
       "S" + F(kDir) + F(kDir + "\\TMPRVEX0.BAG") + "\n", {{in + "FOLDER.BAG", oldIndex}, {in + "DELETE.BAG", std::nullopt}},
       "Repair: HOME.ACT\\INBOX.FLD: old FOLDER.BAG put back"},
      {"swap with no index at all: undecided", {}, "S" + F(kDir) + F(kDir + "\\TMPRVEX0.BAG") + "\n", {},
       "Repair: no FOLDER.BAG in HOME.ACT\\INBOX.FLD and no copy of it to put back", true},
      // The re-index's swap through FOLDER.OBG, journalled as every swap is
      // (S with FOLDER.TBG), or as earlier versions did (X).
      {"re-index half-way: the new index goes in",
       {{in + "FOLDER.OBG", oldIndex}, {in + "FOLDER.TBG", newIndex}}, "S" + F(kDir) + F(kDir + "\\FOLDER.TBG") + "\n",
       {{in + "FOLDER.BAG", newIndex}, {in + "FOLDER.OBG", std::nullopt}, {in + "FOLDER.TBG", std::nullopt}},
       "Repair: HOME.ACT\\INBOX.FLD: new FOLDER.BAG put in place"},
      {"re-index without its new index: the old one comes back", {{in + "FOLDER.OBG", oldIndex}},
       "S" + F(kDir) + F(kDir + "\\FOLDER.TBG") + "\n", {{in + "FOLDER.BAG", oldIndex}, {in + "FOLDER.OBG", std::nullopt}},
       "Repair: HOME.ACT\\INBOX.FLD: old FOLDER.BAG put back"},
      {"re-index not begun: its working index goes", {{in + "FOLDER.BAG", oldIndex}, {in + "FOLDER.TBG", "half"}},
       "X" + F(kDir) + "\n", {{in + "FOLDER.BAG", oldIndex}, {in + "FOLDER.TBG", std::nullopt}},
       "Repair: HOME.ACT\\INBOX.FLD: working index files removed"},
      {"re-index half-way, as journalled before: the new index goes in",
       {{in + "FOLDER.OBG", oldIndex}, {in + "FOLDER.TBG", newIndex}}, "X" + F(kDir) + "\n", {{in + "FOLDER.BAG", newIndex}, {in + "FOLDER.OBG", std::nullopt}},
       "Repair: HOME.ACT\\INBOX.FLD: new FOLDER.BAG put in place"},
      // Messages of the journal: one line where the file is, none where not.
      {"deleted message gone: its line goes", {{in + "FOLDER.BAG", oldIndex}},
       "D" + F(kDir) + F(a) + "\n", {{in + "FOLDER.BAG", b}}, ""},
      {"message to delete still there: it keeps one line",
       {{in + "FOLDER.BAG", b}, {in + "M0000001.MSG", msg}}, "D" + F(kDir) + F(a) + "\n",
       {{in + "FOLDER.BAG", b + a}, {in + "M0000001.MSG", msg}}, ""},
      {"moved message arrived: its line follows it",
       {{in + "FOLDER.BAG", b}, {old + "FOLDER.BAG", ""}, {old + "M0000001.MSG", msg}},
       "M" + F(kDir) + F(kOld) + F(a) + "\n", {{in + "FOLDER.BAG", b}, {old + "FOLDER.BAG", a}}, ""},
      {"move not begun: the line stays",
       {{in + "FOLDER.BAG", oldIndex}, {in + "M0000001.MSG", msg}, {old + "FOLDER.BAG", a}},
       "M" + F(kDir) + F(kOld) + F(a) + "\n", {{in + "FOLDER.BAG", oldIndex}, {old + "FOLDER.BAG", ""}}, ""},
      {"copied message in both: a line in each",
       {{in + "FOLDER.BAG", oldIndex}, {in + "M0000001.MSG", msg}, {old + "FOLDER.BAG", ""}, {old + "M0000001.MSG", msg}},
       "C" + F(kDir) + F(kOld) + F(a) + "\n", {{in + "FOLDER.BAG", oldIndex}, {old + "FOLDER.BAG", a}}, ""},
      {"a line twice: the first is kept", {{in + "FOLDER.BAG", a + b + a}, {in + "M0000001.MSG", msg}},
       "D" + F(kDir) + F(a) + "\n", {{in + "FOLDER.BAG", a + b}}, ""},
      // A RESTORE: the message in the folder with its line, or in the archive.
      {"restore not tested: the archive keeps it, the copy goes",
       {{in + "FOLDER.BAG", b}, {in + "M0000001.MSG", msg}, {in + "TORVEX.ZIP", "half"}, {in + "TORVEX.ZBK", archive}},
       "R" + F(kDir) + F(a) + "\nZ" + F(kDir) + F("1") + "\n",
       {{in + "FOLDER.BAG", b}, {in + "M0000001.MSG", std::nullopt}, {in + "TORVEX.ZIP", archive}}, ""},
      {"restore tested: the message keeps its file and gets its line",
       {{in + "FOLDER.BAG", b}, {in + "M0000001.MSG", msg}, {in + "TORVEX.ZIP", without}, {in + "TORVEX.ZBK", archive}},
       "R" + F(kDir) + F(a) + "\nZ" + F(kDir) + F("1") + "\nV" + F(kDir) + "\n",
       {{in + "FOLDER.BAG", b + a}, {in + "M0000001.MSG", msg}, {in + "TORVEX.ZIP", without}, {in + "TORVEX.ZBK", std::nullopt}},
       ""},
      {"a V before a later Z does not count for it",
       {{in + "FOLDER.BAG", b}, {in + "TORVEX.ZIP", "half"}, {in + "TORVEX.ZBK", archive}},
       "Z" + F(kDir) + F("1") + "\nV" + F(kDir) + "\nZ" + F(kDir) + F("1") + "\n",
       {{in + "TORVEX.ZIP", archive}, {in + "TORVEX.ZBK", std::nullopt}}, "Repair: HOME.ACT\\INBOX.FLD: TORVEX.ZIP put back as it was"},
      // The run's working files.
      {"working file goes", {{in + "FOLDER.BAG", oldIndex}, {in + "TMPRVEX3.BAG", "half"}},
       "T" + F(kDir + "\\TMPRVEX3.BAG") + "\n", {{in + "TMPRVEX3.BAG", std::nullopt}}, ""},
      {"unfinished copy goes",
       {{in + "FOLDER.BAG", oldIndex}, {old + "FOLDER.BAG", ""}, {old + ".torvex-copy-1", "half"}},
       "C" + F(kDir) + F(kOld) + F(a) + "\n", {{old + ".torvex-copy-1", std::nullopt}, {old + "FOLDER.BAG", ""}},
       "Repair: HOME.ACT\\OLDMAIL.FLD: unfinished copy .torvex-copy-1 removed"},
      // A record cut short announced nothing.
      {"record cut short: ignored", {{in + "FOLDER.BAG", oldIndex}}, "D" + F(kDir) + " 99:trunc",
       {{in + "FOLDER.BAG", oldIndex}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    auto [sb, home, inbox] = NewHomeStore();
    sb.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
    sb.Flush();
    for (const char* f : {"INBOX.FLD/FOLDER.BAG", "OLDMAIL.FLD/FOLDER.BAG"}) fs::remove(home.path / f);
    for (const auto& [path, bytes] : c.before) WriteFile(home.path / path, *bytes);
    WriteFile(base_ / "TORVEX.JNL", c.journal);
    RunResult r = Torvex("ACCOUNT = \"Home\"\n", "Run");
    if (c.undecided) {
      EXPECT_TRUE(EndedWith(r, "Unable to repair the store after an interrupted run.")) << Context(r);
      EXPECT_TRUE(fs::exists(base_ / "TORVEX.JNL"));
    } else {
      EXPECT_EQ(r.exit_code, 0) << Context(r);
      EXPECT_FALSE(fs::exists(base_ / "TORVEX.JNL")) << r.out;
    }
    if (*c.logged != '\0') {
      EXPECT_TRUE(HasLine(r, c.logged)) << r.out;
    }
    for (const auto& [path, bytes] : c.after) {
      if (!bytes) {
        EXPECT_FALSE(fs::exists(home.path / path)) << path;
      } else {
        EXPECT_TRUE(fs::exists(home.path / path)) << path;
        if (fs::exists(home.path / path)) {
          EXPECT_EQ(ReadFile(home.path / path), *bytes) << path;
        }
      }
    }
  }
}

}  // namespace
