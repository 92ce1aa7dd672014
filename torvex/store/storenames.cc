#include "torvex/store/storenames.h"

#include <algorithm>
#include <cstdint>

#include "support/platform/casemap.h"
#include "support/platform/files.h"

namespace {

bool UpperTempIndex(std::string_view upper) {
  return upper.size() == 12 && upper.substr(0, 7) == "TMPRVEX" && upper[7] >= '0' && upper[7] <= '9' &&
         upper.substr(8) == ".BAG";
}

}  // namespace

bool IsStoreName(std::string_view name) {
  // Asked of every entry of a folder being indexed: no allocation.
  char u[13];
  if (name.size() > 12) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    u[i] = static_cast<char>(sys::MapUpper(static_cast<unsigned char>(name[i])));
  const std::string_view upper(u, name.size());
  for (const char* store : kStoreFileNames)
    if (upper == store) return true;
  return UpperTempIndex(upper);
}

bool IsTempIndexName(std::string_view name) {
  if (name.size() != 12) return false;
  char u[12];
  for (std::size_t i = 0; i < name.size(); ++i)
    u[i] = static_cast<char>(sys::MapUpper(static_cast<unsigned char>(name[i])));
  return UpperTempIndex(std::string_view(u, sizeof u));
}

bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (sys::MapUpper(static_cast<unsigned char>(a[i])) != sys::MapUpper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::uint64_t FileNameHash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ULL;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    h = (h ^ (c >= 0x80 ? 0x80u : c | 0x20u)) * 1099511628211ULL;
  }
  return h | 1;
}

bool HoldsPathSeparator(std::string_view name) { return name.find_first_of("\\/") != std::string_view::npos; }

std::uint32_t SpellingClashes(const std::string& folder, std::vector<std::string>& clashes) {
  // The folder's one kept listing answers for every name: a folder of many
  // messages is not listed again for this.
  std::vector<std::string> names(std::begin(kStoreFileNames), std::end(kStoreFileNames));
  for (char n = '0'; n <= '9'; ++n) names.push_back(std::string("TMPRVEX") + n + ".BAG");
  std::vector<std::vector<std::string>> spellings;
  // Discovery's folder paths are spelt as on disk already: no look-up.
  if (sys::ApiRet rc = sys::CaseVariants(folder, names, spellings); rc != sys::NO_ERROR) return rc;
  for (const std::vector<std::string>& s : spellings)
    for (std::size_t i = 1; i < s.size(); ++i) clashes.push_back(s[0] + " and " + s[i]);
  return 0;
}
