#include "fuzz/index_store.h"

#include <cstdlib>
#include <map>
#include <filesystem>
#include <string_view>

#include "fuzz/harness.h"
#include "torvex/base/log.h"
#include "torvex/runner/repair.h"
#include "tools/storebuilder.h"

namespace fuzz {
namespace {

namespace sb = storebuilder;

const Snapshot* snapshot = nullptr;
// outside/, file by file, as made.
std::map<std::string, std::string> outside;

std::map<std::string, std::string> OutsideNow() {
  std::map<std::string, std::string> now;
  for (const auto& e : std::filesystem::recursive_directory_iterator(WorkDir() / "outside"))
    now[e.path().string()] = e.is_regular_file() ? ReadFile(e.path()) : "<dir>";
  return now;
}

// Four messages in the forms the client writes: plain and multipart, read
// and unread, one without a sender name.
std::vector<std::pair<std::string, sb::Message>> Messages() {
  std::vector<std::pair<std::string, sb::Message>> m(4);
  for (std::size_t i = 0; i < m.size(); ++i) {
    m[i].first = "M000000" + std::to_string(i + 1) + ".MSG";
    sb::Message& msg = m[i].second;
    msg.fromAddr = "sender" + std::to_string(i) + "@example.org";
    msg.fromName = i == 2 ? "" : "Sender " + std::to_string(i);
    msg.toAddr = "helen@example.net";
    msg.toName = "Helen";
    msg.subject = "Subject " + std::to_string(i);
    msg.date = {2001 + static_cast<int>(i), 3, 4, 10, 20, 30, -300};
    msg.multipart = i == 3;
    msg.status = static_cast<char>('0' + i % 4);
    msg.bodySize = 300;
  }
  return m;
}

// A Run that changed what it must not, or left a source folder without its
// index, is a crash.
void Check(const IndexStore& store) {
  static const bool check = [] {
    const char* v = std::getenv("TORVEX_FUZZ_STORE_CHECK");
    return v == nullptr || std::string_view(v) != "0";
  }();
  if (!check) return;
  if (OutsideNow() != outside) Broken("the run changed the tree outside the store");
  for (const std::string& file : store.settled)
    if (!snapshot->Same(file)) Broken("the run changed " + file);
  for (const std::string& dir : store.sources)
    if (!std::filesystem::is_regular_file(WorkDir() / dir / "FOLDER.BAG"))
      Broken("the run left " + dir + " without FOLDER.BAG");
}

}  // namespace

const IndexStore& MakeIndexStore(bool archive) {
  static IndexStore store;
  sb::StoreBuilder b(WorkDir() / "store");
  sb::Account& home = b.AddAccount("HOME.ACT", "Home");
  struct Source {
    const char* dir;
    const char* name;
    const char* action;
  };
  std::vector<Source> sources = {
      {"DELETE.FLD", "Delete", "DELETE = ALL"},
      {"MOVE.FLD", "Move", "MOVE = ALL = \"Moved\""},
      {"COPY.FLD", "Copy", "COPY = ALL = \"Copied\""},
  };
  if (archive) sources.push_back({"ARCHIVE.FLD", "Archive", "ARCHIVE = ALL"});
  b.AddFolder(home, "MOVED.FLD", "Moved");
  b.AddFolder(home, "COPIED.FLD", "Copied");
  // Every line whose size field can be read: a size is above 0 or is not.
  store.config = "BASE = \"store\"\nLOGMODE = AUDIT\nALL = { SIZE > 0 } OR { SIZE = 0 }\nACCOUNT = \"Home\"\n";
  for (const Source& s : sources) {
    sb::Folder& f = b.AddFolder(home, s.dir, s.name);
    for (const auto& [file, msg] : Messages()) b.WriteFile(f, file, sb::StoreBuilder::MessageText(msg, file));
    store.config += "FOLDER = \"" + std::string(s.name) + "\"\n" + s.action + "\n";
    store.sources.push_back("store/HOME.ACT/" + std::string(s.dir));
  }
  b.WriteClientExe();
  b.Flush();
  // Where "..\\..\\outside" from a folder, or from the base directory, leads.
  const std::filesystem::path out = WorkDir() / "outside";
  std::filesystem::create_directories(out / "EXT.FLD");
  for (const char* file : {"FOLDER.BAG", "M0000001.MSG", "TORVEX.JNL", "TMPRVEX0.BAG", "EXT.FLD/FOLDER.BAG",
                           "EXT.FLD/M0000001.MSG", "EXT.FLD/FOLDER.INI"})
    WriteFile(out / file, std::string("outside ") + file + "\r\n");
  outside = OutsideNow();
  for (const auto& e : std::filesystem::recursive_directory_iterator(WorkDir() / "store")) {
    const std::string name = e.path().filename().string();
    if (name == "FOLDER.INI" || name == "ACCT.INI" || name == "QUILLO.EXE") store.settled.push_back(e.path().string());
  }
  snapshot = new Snapshot();
  return store;
}

void RunIndexInput(const IndexStore& store, const std::uint8_t* data, std::size_t size) {
  snapshot->Restore();
  const std::string_view bag(reinterpret_cast<const char*>(data), size);
  for (const std::string& dir : store.sources) WriteFile(WorkDir() / dir / "FOLDER.BAG", bag);
  for (const char* mode : {"CHECKOUT", "RUN"}) {
    BeginRun(kAudit);
    Guarded([&] {
      Compile(store.config, mode);
      RunStore();
    });
  }
  Check(store);
}

void RunJournalInput(const IndexStore& store, const std::uint8_t* data, std::size_t size) {
  snapshot->Restore();
  std::string bag;
  for (const std::string& line : IndexLines()) bag += line;
  for (const std::string& dir : store.sources) WriteFile(WorkDir() / dir / "FOLDER.BAG", bag);
  WriteFile(WorkDir() / "store" / "TORVEX.JNL", std::string_view(reinterpret_cast<const char*>(data), size));
  BeginRun(kAudit);
  Guarded([&] {
    Compile(store.config, "RUN");
    RepairStore();
    RunStore();
  });
  Check(store);
}


std::vector<std::string> IndexLines() {
  std::vector<std::string> lines;
  for (const auto& [file, msg] : Messages()) {
    const std::string text = sb::StoreBuilder::MessageText(msg, file);
    lines.push_back(sb::StoreBuilder::BagLine(msg, file, text.size()));
  }
  return lines;
}

}  // namespace fuzz
