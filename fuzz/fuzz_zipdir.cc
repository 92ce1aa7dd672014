// The reader of an archive's central directory on a file of exactly the
// input's bytes. What it promises is checked: every member it returns lies
// before the directory, its entry inside the directory; and when the last
// member is TORVEX.BAG, the archive cut before it, with the directory
// without it, reads again as the other members, at the same offsets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "support/platform/files.h"
#include "torvex/runner/zipdir.h"

namespace {

using fuzz::Broken;

bool ReadBack(const std::string& path, ZipDirectory& d) {
  sys::File f;
  if (f.Open(path, sys::Access::kRead, sys::Share::kDenyNone, sys::OpenAction::kOpenExisting) != sys::NO_ERROR)
    Broken("the archive written cannot be opened");
  return ReadZipDirectory(f.get(), d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Setup();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = (fuzz::WorkDir() / "A.ZIP").string();
  fuzz::WriteFile(path, bytes);
  ZipDirectory d;
  if (!ReadBack(path, d)) return 0;
  if (d.length != size || d.dirOffset + d.dirSize > size || d.tail.size() != size - d.dirOffset)
    Broken("directory outside the archive");
  for (const ZipMember& m : d.members) {
    if (m.local >= d.dirOffset) Broken("a member's data after the directory");
    if (m.entryFrom >= m.entryTo || m.entryTo > d.dirSize) Broken("an entry outside the directory");
    (void)StoredData(m, bytes, 0);
  }
  const ZipMember* bag = d.Find("TORVEX.BAG");
  if (bag == nullptr || !d.IsLast(*bag)) return 0;
  const std::string cut = bytes.substr(0, bag->local) + DirectoryWithout(d, *bag);
  fuzz::WriteFile(path, cut);
  ZipDirectory again;
  if (!ReadBack(path, again)) Broken("the archive without TORVEX.BAG does not read");
  if (again.members.size() + 1 != d.members.size() || again.dirOffset != bag->local) Broken("the cut lost a member");
  for (std::size_t i = 0, j = 0; i < d.members.size(); ++i) {
    if (&d.members[i] == bag) continue;
    const ZipMember& a = d.members[i];
    const ZipMember& b = again.members[j++];
    if (a.name != b.name || a.local != b.local || a.crc != b.crc || a.size != b.size || a.packed != b.packed)
      Broken("the cut changed a member");
  }
  return 0;
}
