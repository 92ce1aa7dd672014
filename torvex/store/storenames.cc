#include "torvex/store/storenames.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "support/charstuff.h"
#include "support/platform/files.h"

namespace {

std::string UpperCopy(std::string_view name) {
  std::string u(name);
  Upper(u.data(), u.size());
  return u;
}

}  // namespace

bool IsStoreName(std::string_view name) {
  if (name.size() > 12) return false;
  const std::string u = UpperCopy(name);
  if (std::find(std::begin(kStoreFileNames), std::end(kStoreFileNames), u) != std::end(kStoreFileNames)) return true;
  // NewBag's working indexes, TMPRVEX0.BAG to TMPRVEX9.BAG.
  return u.size() == 12 && u.compare(0, 7, "TMPRVEX") == 0 && u[7] >= '0' && u[7] <= '9' &&
         u.compare(8, 4, ".BAG") == 0;
}

std::uint32_t SpellingClashes(const std::string& dir, std::vector<std::string>& clashes) {
  std::vector<std::string> names;
  if (sys::ApiRet rc = sys::ListNames(dir, names); rc != sys::NO_ERROR) return rc;
  std::map<std::string, std::string> seen;  // upper-cased name -> first spelling
  for (const std::string& n : names) {
    if (!IsStoreName(n)) continue;
    auto [at, fresh] = seen.emplace(UpperCopy(n), n);
    if (!fresh) clashes.push_back(at->second + " and " + n);
  }
  return 0;
}
