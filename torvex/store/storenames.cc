#include "torvex/store/storenames.h"

#include <algorithm>
#include <cstdint>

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

std::uint32_t SpellingClashes(const std::string& folder, std::vector<std::string>& clashes) {
  // The folder's one kept listing answers for every name: a folder of many
  // messages is not listed again for this.
  std::vector<std::string> names(std::begin(kStoreFileNames), std::end(kStoreFileNames));
  for (char n = '0'; n <= '9'; ++n) names.push_back(std::string("TMPRVEX") + n + ".BAG");
  std::vector<std::vector<std::string>> spellings;
  if (sys::ApiRet rc = sys::CaseVariants(sys::ResolvePath(folder), names, spellings); rc != sys::NO_ERROR) return rc;
  for (const std::vector<std::string>& s : spellings)
    for (std::size_t i = 1; i < s.size(); ++i) clashes.push_back(s[0] + " and " + s[i]);
  return 0;
}
