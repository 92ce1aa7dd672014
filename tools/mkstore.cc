// mkstore: writes a mail store in QUILLO's on-disk form.
//   mkstore sample DIR
//   mkstore generate DIR --accounts N --folders N --messages N [--seed S]
// DIR must be missing or empty. Exit codes: 0 done, 1 the store could not be
// written, 2 usage error.
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/storebuilder.h"

namespace {

constexpr std::string_view kUsage =
    "usage: mkstore sample DIR | mkstore generate DIR --accounts N --folders N --messages N "
    "[--seed S]";

// Returns the exit code 2 itself, so that main can print the reason and leave in one statement.
int Usage(std::string_view why) {
  std::cerr << "mkstore: " << why << "\n" << kUsage << "\n";
  return 2;
}

// Accepts plain decimal digits and nothing else: from_chars skips no blanks and takes no sign for
// an unsigned type, so "+5", " 5" and "-1" fail. out is written only on success.
bool ParseNumber(std::string_view s, std::uint64_t max, std::uint64_t& out) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end test refuses trailing text such as "12x"; a value too big for 64 bits shows up in ec.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v > max) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage("missing arguments");
  const std::string_view command = argv[1];
  const std::filesystem::path dir = argv[2];
  if (command != "sample" && command != "generate") return Usage("unknown command");

  std::uint64_t accounts = 0, folders = 0, messages = 0, seed = 1;
  bool haveAccounts = false, haveFolders = false, haveMessages = false;
  if (command == "sample") {
    if (argc != 3) return Usage("sample takes only DIR");
  } else {
    // Options come as name and value pairs after DIR; when one is repeated, the last value counts.
    for (int i = 3; i < argc; i += 2) {
      const std::string_view option = argv[i];
      if (i + 1 >= argc) return Usage("missing value for " + std::string(option));
      const std::string_view value = argv[i + 1];
      std::uint64_t* target = nullptr;
      // Capped at a million, the three counts multiply to at most 10^18, which fits in 64 bits, so
      // the product test below cannot wrap.
      std::uint64_t max = 1000000;
      if (option == "--accounts") {
        target = &accounts;
        haveAccounts = true;
      } else if (option == "--folders") {
        target = &folders;
        haveFolders = true;
      } else if (option == "--messages") {
        target = &messages;
        haveMessages = true;
      } else if (option == "--seed") {
        target = &seed;
        max = UINT64_MAX;
      } else {
        return Usage("unknown option " + std::string(option));
      }
      if (!ParseNumber(value, max, *target))
        return Usage("bad number for " + std::string(option) + ": " + std::string(value));
    }
    // Flags, not values, tell a missing count from a 0, which is accepted.
    if (!haveAccounts || !haveFolders || !haveMessages)
      return Usage("--accounts, --folders and --messages are required");
    // The store-wide file numbers have seven digits.
    if (accounts * folders * messages > 9999999) return Usage("more than 9999999 messages");
  }

  try {
    std::error_code ec;
    // A missing DIR passes, since is_empty is not asked then; the builder creates the directory.
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_empty(dir, ec)) {
      std::cerr << "mkstore: " << dir.string() << " is not empty\n";
      return 1;
    }
    std::uint64_t written = 0;
    if (command == "sample") {
      written = static_cast<std::uint64_t>(storebuilder::WriteSample(dir));
    } else {
      // The casts lose nothing, as ParseNumber capped these counts at 1000000.
      written = storebuilder::Generate(dir, static_cast<int>(accounts), static_cast<int>(folders),
                                       static_cast<int>(messages), seed);
    }
    std::cout << "mkstore: " << written << " messages written to " << dir.string() << "\n";
  } catch (const std::exception& e) {
    // Nothing here removes the files that were written before the failure.
    std::cerr << "mkstore: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
