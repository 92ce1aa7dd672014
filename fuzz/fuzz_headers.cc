// A message file's headers (the input after its first byte) through the
// re-index: first IxMsg alone on a header buffer that ends where the bytes
// read end, so that a read past them is seen, then IxDir over the folder
// with two more messages (the second a reply to the first), so that the
// line writing, the threads and the swap of the index run too. The first
// byte chooses the index option: the REINDEX and THREADSUBJ codes, 2 to 9.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "fuzz/harness.h"
#include "torvex/base/log.h"
#include "torvex/indexer/indexer.h"
#include "tools/storebuilder.h"

namespace {

namespace fs = std::filesystem;

const fuzz::Snapshot* snapshot = nullptr;
constexpr char kFolder[] = "HOME.ACT\\INBOX.FLD\\";
constexpr char kInput[] = "M0000009.MSG";

void TightIxMsg(std::uint8_t opt, std::size_t size) {
  QEnt* e;
  IxFold* fold = NewQEnt<IxFold>(e, IxFolds);
  fold->Opt = opt;
  Mqinit(fold->Roots, 0);
  std::strcpy(fold->Path, kFolder);
  Mqadd(IxFolds, e);
  IxItem item{};
  item.Size = static_cast<std::uint32_t>(size);
  std::strcpy(item.File, kInput);
  const std::size_t read = size < kHdrSize ? size : kHdrSize;
  auto* work = static_cast<IxWork*>(std::malloc(offsetof(IxWork, Hdr) + read));
  work->Item = &item;
  work->Fold = fold;
  work->HdrLen = 0;
  struct Free {
    IxWork* w;
    ~Free() { std::free(w); }
  } release{work};
  IxMsg(work);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup();
  storebuilder::StoreBuilder b(fuzz::WorkDir() / "store");
  storebuilder::Account& home = b.AddAccount("HOME.ACT", "Home");
  storebuilder::Folder& inbox = b.AddFolder(home, "INBOX.FLD", "Inbox");
  storebuilder::Message first;
  first.fromAddr = "ann@example.org";
  first.toAddr = "helen@example.net";
  first.subject = "Plans";
  first.messageId = "plans.1@example.org";
  b.AddMessage(inbox, first);
  storebuilder::Message reply = first;
  reply.subject = "Re: Plans";
  reply.messageId = "plans.2@example.net";
  reply.inReplyTo = "plans.1@example.org";
  b.AddMessage(inbox, reply);
  b.Flush();
  snapshot = new fuzz::Snapshot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  snapshot->Restore();
  const std::uint8_t opt = static_cast<std::uint8_t>(2 + data[0] % 8);
  const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz::WriteFile(fuzz::WorkDir() / "store" / "HOME.ACT" / "INBOX.FLD" / kInput, message);
  fuzz::BeginRun(kAudit);
  // No message, however made, may stop a re-index of a sound folder: a
  // fatal end here is a fault (or a harness that no longer reaches it).
  const bool whole = fuzz::Guarded([&] {
    fs::current_path(fuzz::WorkDir() / "store");
    TightIxMsg(opt, message.size());
    // A fresh table: the message registers its identifier again.
    IndexerInit();
    IxDir(opt, "HOME.ACT\\INBOX.FLD");
  });
  if (!whole) fuzz::Broken("the re-index stopped");
  return 0;
}
