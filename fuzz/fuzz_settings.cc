// The settings files as discovery reads them: the first byte chooses which
// file of the store the rest of the input becomes (0 the account's
// ACCT.INI, 1 its ACCT.CFG in place of the INI, 2 the folder's FOLDER.INI),
// then BASE discovers the tree and a Checkout walk logs what it found.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "fuzz/harness.h"
#include "torvex/base/log.h"
#include "tools/storebuilder.h"

namespace {

namespace fs = std::filesystem;

const fuzz::Snapshot* snapshot = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup();
  storebuilder::StoreBuilder b(fuzz::WorkDir() / "store");
  storebuilder::Account& home = b.AddAccount("HOME.ACT", "Home");
  storebuilder::Folder& inbox = b.AddFolder(home, "INBOX.FLD", "Inbox");
  b.AddFolder(inbox, "SUB.FLD", "Sub");
  b.AddFolder(home, "OLDMAIL.FLD", "Old Mail");
  b.AddAccount("WORK.ACT", "Work", storebuilder::SettingsKind::kCfg);
  b.Flush();
  snapshot = new fuzz::Snapshot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  snapshot->Restore();
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path home = fuzz::WorkDir() / "store" / "HOME.ACT";
  switch (data[0] % 3) {
    case 0:
      fuzz::WriteFile(home / "ACCT.INI", text);
      break;
    case 1:
      fs::remove(home / "ACCT.INI");
      fuzz::WriteFile(home / "ACCT.CFG", text);
      break;
    default:
      fuzz::WriteFile(home / "INBOX.FLD" / "FOLDER.INI", text);
      break;
  }
  fuzz::BeginRun(kDetail);
  fuzz::Guarded([&] {
    fuzz::Compile("BASE = \"store\"\n", "CHECKOUT");
    fuzz::RunStore();
  });
  return 0;
}
