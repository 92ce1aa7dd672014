#include "tests/e2e_kit.h"

#include <algorithm>
#include <map>
#include <set>

namespace fs = std::filesystem;
using storebuilder::DateTime;
using storebuilder::Folder;
using storebuilder::Message;

// ---- index lines -------------------------------------------------

std::optional<std::string> Field(const std::string& line, int n) {
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    pos = line.find(kSep, pos);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
  }
  std::size_t end = line.find(kSep, pos);
  if (end == std::string::npos) return std::nullopt;
  return line.substr(pos, end - pos);
}

std::string FileOf(const std::string& line) { return Field(line, 10).value_or("?"); }

std::string WithField(const std::string& line, int n, const std::string& value) {
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) pos = line.find(kSep, pos) + 1;
  return line.substr(0, pos) + value + line.substr(line.find(kSep, pos));
}

std::string WithStatus(std::string line, char status) {
  line[0] = status;
  return line;
}

std::vector<std::string> Pick(const std::vector<std::string>& lines, const std::vector<std::string>& files, bool in) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if ((std::find(files.begin(), files.end(), FileOf(l)) != files.end()) == in) out.push_back(l);
  return out;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l;
  return s;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string Show(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == kSep)
      out += '|';
    else if (c != '\r' && c != '\n')
      out += c;
  }
  return out;
}

std::string Show(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += Show(line) + "\n";
  return out;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- messages ----------------------------------------------------

const DateTime kOld{2001, 3, 4, 10, 30, 0, -300};
const DateTime kRecent = DaysAgo(20);

Message Mail(const std::string& from, const std::string& subject, DateTime date, std::size_t body) {
  Message m;
  m.fromAddr = from;
  m.toName = "Helen";
  m.toAddr = "helen@example.net";
  m.subject = subject;
  m.date = date;
  m.bodySize = body;
  return m;
}

std::string Path(const Folder& f, const std::string& file) { return f.dir + "\\" + file; }

std::string Rel(const Folder& f, const std::string& file) {
  std::string d = f.dir;
  std::replace(d.begin(), d.end(), '\\', '/');
  return d + "/" + file;
}

std::string Bag(const Folder& f) { return ReadFile(f.path / "FOLDER.BAG"); }

// ---- the log -----------------------------------------------------

std::string Context(const RunResult& r) { return "exit " + std::to_string(r.exit_code) + "\n" + r.out + r.err; }

bool EndedWith(const RunResult& r, const std::string& message) {
  // The number in the log is the one standard error got last, on a line of
  // its own.
  std::string tail = r.err;
  if (tail.empty() || tail.back() != '\n') return false;
  tail.pop_back();
  const std::size_t last = tail.find_last_not_of("0123456789");
  const std::string err = last == std::string::npos ? tail : tail.substr(last + 1);
  return r.exit_code == 5 && !err.empty() && HasLine(r, "Line " + err + ":  " + message);
}

// ---- archives ----------------------------------------------------

const std::string kZip = "/usr/bin/zip";
const std::string kUnzip = "/usr/bin/unzip";

std::optional<std::vector<std::string>> Members(const fs::path& zip) {
  RunResult r = Run(kUnzip, {"-l", zip.string()});
  if (r.exit_code != 0) return std::nullopt;
  // The listing sits between two rules of dashes; a line is length, date,
  // time and the name.
  std::vector<std::string> names;
  bool inside = false;
  for (const std::string& l : Lines(r.out)) {
    if (l.rfind("---------", 0) == 0) {
      if (inside) break;
      inside = true;
      continue;
    }
    if (!inside) continue;
    std::size_t pos = 0;
    for (int field = 0; field < 3; ++field) {
      pos = l.find_first_not_of(' ', pos);
      pos = l.find(' ', pos);
    }
    pos = l.find_first_not_of(' ', pos);
    if (pos != std::string::npos) names.push_back(l.substr(pos));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> MembersOf(const fs::path& zip) {
  std::optional<std::vector<std::string>> m = Members(zip);
  if (!m) ADD_FAILURE() << "unzip -l failed on " << zip;
  return m.value_or(std::vector<std::string>{});
}

std::string Member(const fs::path& zip, const std::string& name) {
  RunResult r = Run(kUnzip, {"-p", zip.string(), name});
  if (r.exit_code != 0) ADD_FAILURE() << "unzip -p " << zip << " " << name << ": exit " << r.exit_code;
  return r.out;
}

// ---- the store checker -------------------------------------------

namespace {

// The file of a directory whose name matches `name` ignoring case.
std::optional<fs::path> FindIgnoringCase(const fs::path& dir, const std::string& name) {
  for (const auto& e : fs::directory_iterator(dir))
    if (Upper(e.path().filename().string()) == Upper(name)) return e.path();
  return std::nullopt;
}

bool IsMessage(const std::string& name) { return Upper(fs::path(name).extension().string()) == ".MSG"; }

// Counts the lines of an index by their file (upper-cased); a line that
// names none, or a file `present` does not hold, is a problem.
std::map<std::string, int> CountLines(const std::string& index, const std::set<std::string>& present,
                                      const std::string& where, const std::string& missing,
                                      std::vector<std::string>& problems) {
  std::map<std::string, int> count;
  for (const std::string& line : BagLines(index)) {
    std::optional<std::string> file = Field(line, 10);
    if (!file) {
      problems.push_back(where + "line without a file name: " + Show(line));
      continue;
    }
    ++count[Upper(*file)];
    if (!present.count(Upper(*file))) problems.push_back(where + missing + Show(*file));
  }
  return count;
}

}  // namespace

bool IsLeftover(const std::string& name) {
  const std::string u = Upper(name);
  static const char* const kNames[] = {"DELETE.BAG", "FOLDER.TBG", "FOLDER.OBG",   "TORVEX.BAG",  "TORVEX.ZBK",
                                       "TORVEX.JNL", "TORVEX.ZTD", "TORVEZIP.LST", "TORVEZIP.OUT"};
  for (const char* n : kNames)
    if (u == n) return true;
  return (u.rfind("TMPRVEX", 0) == 0 && u.size() == 12) || name.rfind(".torvex-copy-", 0) == 0 ||
         name.rfind("zi", 0) == 0;
}

std::map<std::string, int> Places(const fs::path& root) {
  std::map<std::string, int> places;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && Upper(e.path().extension().string()) == ".MSG") ++places[name];
    if (e.is_regular_file() && Upper(name) == "TORVEX.ZIP")
      for (const std::string& m : MembersOf(e.path()))
        if (m != "TORVEX.BAG") ++places[m];
  }
  return places;
}

std::vector<std::string> CheckStore(const fs::path& root, const std::vector<std::string>& messages) {
  std::vector<std::string> problems;
  std::set<std::string> found;  // upper-cased paths of the messages seen
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory() || Upper(e.path().extension().string()) != ".FLD") continue;
    const fs::path& dir = e.path();
    const std::string rel = fs::relative(dir, root).generic_string();
    const std::string where = rel + ": ";
    std::set<std::string> files;                            // upper-cased
    std::map<std::string, std::vector<std::string>> msgs;  // upper-cased -> on disk
    for (const auto& f : fs::directory_iterator(dir)) {
      if (!f.is_regular_file()) continue;
      std::string name = f.path().filename().string();
      files.insert(Upper(name));
      if (IsMessage(name)) msgs[Upper(name)].push_back(name);
    }
    std::optional<fs::path> bag = FindIgnoringCase(dir, "FOLDER.BAG");
    std::map<std::string, int> lines =
        CountLines(bag ? ReadFile(*bag) : std::string(), files, where, "line names missing file ", problems);
    for (auto& [key, names] : msgs) {
      found.insert(Upper(rel) + "/" + key);
      std::sort(names.begin(), names.end());
      if (names.size() > 1) problems.push_back(where + names[0] + " and " + names[1] + " differ only in case");
      if (lines[key] != 1) problems.push_back(where + names[0] + " has " + std::to_string(lines[key]) + " index lines");
    }

    std::optional<fs::path> zip = FindIgnoringCase(dir, "TORVEX.ZIP");
    if (!zip) continue;
    std::optional<std::vector<std::string>> members = Members(*zip);
    if (!members) {
      problems.push_back(where + "TORVEX.ZIP is unreadable");
      continue;
    }
    std::map<std::string, std::string> names;  // upper-cased -> as archived
    for (const std::string& m : *members) {
      if (m.find('/') != std::string::npos) problems.push_back(where + "member with a directory: " + m);
      names[Upper(m)] = m;
    }
    std::set<std::string> present;
    for (const auto& [key, m] : names) present.insert(key);
    std::map<std::string, int> archived;
    if (std::find(members->begin(), members->end(), "TORVEX.BAG") != members->end())
      archived = CountLines(Member(*zip, "TORVEX.BAG"), present, where + "TORVEX.BAG: ", "line names missing member ",
                            problems);
    for (const auto& [key, m] : names) {
      if (!IsMessage(m)) continue;
      found.insert(Upper(rel) + "/" + key);
      if (archived[key] != 1)
        problems.push_back(where + "member " + m + " has " + std::to_string(archived[key]) + " TORVEX.BAG lines");
      if (msgs.count(key)) problems.push_back(where + m + " both in the folder and in the archive");
    }
  }
  for (const std::string& m : messages)
    if (!found.count(Upper(m))) problems.push_back(m + " is neither in its folder nor in its archive");
  std::sort(problems.begin(), problems.end());
  return problems;
}

// ---- fixture -----------------------------------------------------

StoreTest::StoreTest() : base_(fs::path(dir_.path()) / "store"), tmp_(fs::path(dir_.path()) / "tmp") {
  fs::create_directories(tmp_);
}

storebuilder::StoreBuilder& StoreTest::NewStore() {
  builder_.reset();
  fs::remove_all(base_);
  builder_.emplace(base_);
  builder_->WriteClientExe();
  return *builder_;
}

StoreTest::HomeStore StoreTest::NewHomeStore() {
  storebuilder::StoreBuilder& b = NewStore();
  storebuilder::Account& home = b.AddAccount("HOME.ACT", "Home");
  return {b, home, b.AddFolder(home, "INBOX.FLD", "Inbox")};
}

RunResult StoreTest::Torvex(const std::string& statements, const std::string& mode,
                            const std::vector<std::string>& env) {
  RunOptions o = At(dir_.path());
  o.env = env;
  return RunConfig(statements, mode, o);
}

RunResult StoreTest::TorvexAsNobody(const std::string& statements, const std::string& mode) {
  return RunConfig(statements, mode, AsNobody(dir_.path()));
}

RunResult StoreTest::RunConfig(const std::string& statements, const std::string& mode, RunOptions options) {
  std::string cfg = dir_.Write("run.cfg", "BASE = \"" + base_.string() + "\"\n" + statements);
  options.env.insert(options.env.begin(), "TMP=" + tmp_.string());
  return RunTorvex({cfg, mode}, options);
}
