/*
 * Turns files and directory trees into plain strings and maps that tests can compare by value.
 * Snap reads its regular files through ReadFile, and Diff sets two of its results side by side, so
 * a test takes one before and one after the step it checks.
 */
#include "tests/store_files.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so a caller may poll for output that a child
// process has yet to create.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

Snapshot Snap(const fs::path& root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Lexically: a link must not be taken for what it points to.
    std::string rel = e.path().lexically_relative(root).generic_string();
    // Must come first, since is_directory and is_regular_file follow links.
    if (e.is_symlink())
      s[rel] = "<link>" + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      s[rel] = "<dir>";
    else
      s[rel] = e.is_regular_file() ? ReadFile(e.path()) : std::string("<other>");
  }
  return s;
}

// Empty when the snapshots are equal.
std::string Diff(const Snapshot& a, const Snapshot& b) {
  std::string out;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end())
      out += "  only before: " + k + "\n";
    else if (it->second != v)
      out += "  changed: " + k + "\n";
  }
  for (const auto& [k, v] : b)
    if (!a.count(k)) out += "  only after: " + k + "\n";
  return out;
}

std::vector<std::string> BagLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t lf = bytes.find('\n', pos);
    // "a\nb" gives "a\n" (0 to 2), then "b" (2 to 3); joined, the pieces always restore the input.
    std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

storebuilder::DateTime DaysAgo(int days) {
  using namespace std::chrono;
  // Subtracting from a day count, before the split into fields, carries over months: 1 March 2024
  // less 1 is 29 February.
  year_month_day d{floor<std::chrono::days>(system_clock::now()) - std::chrono::days(days)};
  return storebuilder::DateTime{static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                                static_cast<int>(static_cast<unsigned>(d.day())), 10, 0, 0, 0};
}
