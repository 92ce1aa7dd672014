// runner_bigfolder: adds one account with one large folder to a mail store,
// for bench/runner.sh.
//   runner_bigfolder ROOT MESSAGES [SEED]
// Writes ROOT/BIG.ACT (account "Big") with BIG.ACT/ALL.FLD (folder
// "Everything") holding MESSAGES messages named B0000001.MSG and on, so
// that they never share a name with the messages mkstore numbers. Dates are
// spread over 1998 to 2026, sizes and senders as in mkstore's stores.
// Exit codes: 0 done, 1 the store could not be written, 2 usage error.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/storebuilder.h"

namespace {

bool Number(std::string_view s, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// splitmix64: the same store for the same seed everywhere.
std::uint64_t Next(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr std::string_view kSenders[] = {
    "pnovak@example.net",     "grace.chen@example.com", "lpark@example.org",
    "tom.marsh@example.org",  "jweiss@example.de",      "sarah_kelly@example.co.uk",
    "mike@example.com",       "helpdesk@example.com",   "offers@megadeals.example.com",
    "cruiz@example.es",       "anne.smith@example.net", "os2-users@lists.example.org"};

constexpr std::string_view kSubjects[] = {"Meeting on Thursday", "Quarterly figures", "Photos from the weekend",
                                          "Invoice 2002-117",    "Book club: next title",
                                          "Special offer: 40% off all printers", "Weekly status report",
                                          "Dinner on Friday?"};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 0, seed = 1;
  if (argc < 3 || argc > 4 || !Number(argv[2], count) || count > 9999999 || (argc == 4 && !Number(argv[3], seed))) {
    std::cerr << "usage: runner_bigfolder ROOT MESSAGES [SEED]\n";
    return 2;
  }
  try {
    storebuilder::StoreBuilder b(argv[1]);
    auto& acct = b.AddAccount("BIG.ACT", "Big");
    auto& folder = b.AddFolder(acct, "ALL.FLD", "Everything");
    std::uint64_t s = seed;
    for (std::uint64_t i = 1; i <= count; ++i) {
      storebuilder::Message m;
      m.fromAddr = std::string(kSenders[Next(s) % std::size(kSenders)]);
      m.toName = "Mail User";
      m.toAddr = "user@example.net";
      m.subject = std::string(kSubjects[Next(s) % std::size(kSubjects)]);
      m.date.year = 1998 + static_cast<int>(Next(s) % 29);
      m.date.month = 1 + static_cast<int>(Next(s) % 12);
      m.date.day = 1 + static_cast<int>(Next(s) % 28);
      m.date.hour = static_cast<int>(Next(s) % 24);
      m.date.minute = static_cast<int>(Next(s) % 60);
      const std::uint64_t shape = Next(s) % 1000;
      m.multipart = shape < 80;
      m.bodySize = shape < 1 ? 60000 + Next(s) % 200000 : shape < 80 ? 2000 + Next(s) % 14000 : 150 + Next(s) % 2350;
      m.status = static_cast<char>('0' + Next(s) % 3);
      char name[20];
      std::snprintf(name, sizeof name, "B%07llu.MSG", static_cast<unsigned long long>(i));
      m.fileName = name;
      b.AddMessage(folder, m);
    }
    b.Flush();
  } catch (const std::exception& e) {
    std::cerr << "runner_bigfolder: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
