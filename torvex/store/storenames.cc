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
  const std::string dir = sys::ResolvePath(folder);
  // The folder's one kept listing answers for every name: a folder of many
  // messages is not listed again for this.
  auto check = [&](const std::string& name) -> std::uint32_t {
    std::vector<std::string> spellings;
    if (sys::ApiRet rc = sys::CaseVariants(dir, name, spellings); rc != sys::NO_ERROR) return rc;
    for (std::size_t i = 1; i < spellings.size(); ++i) clashes.push_back(spellings[0] + " and " + spellings[i]);
    return 0;
  };
  for (const char* name : kStoreFileNames)
    if (std::uint32_t rc = check(name); rc != 0) return rc;
  for (char n = '0'; n <= '9'; ++n)
    if (std::uint32_t rc = check(std::string("TMPRVEX") + n + ".BAG"); rc != 0) return rc;
  return 0;
}
