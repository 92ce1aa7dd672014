#include "support/diag.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/platform/files.h"
#include "support/platform/memory.h"
#include "support/platform/process.h"
#include "support/storage.h"
#include "support/timedate.h"

namespace {

namespace fs = std::filesystem;

std::string CaptureErr(const std::function<void()>& write) {
  testing::internal::CaptureStderr();
  write();
  return testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------------------
// The writers

TEST(Writers, NumbersInDecimalAndHexadecimal) {
  struct Case {
    const char* name;
    std::function<void()> write;
    const char* expected;
  };
  const Case cases[] = {
      {"WrXword 0", [] { WrXword(0); }, "0H"},
      {"WrXword 9", [] { WrXword(9); }, "9H"},
      {"WrXword 10", [] { WrXword(10); }, "0AH"},
      {"WrXword 178", [] { WrXword(178); }, "0B2H"},
      {"WrXword 1144", [] { WrXword(1144); }, "478H"},
      {"WrXword max", [] { WrXword(4294967295u); }, "0FFFFFFFFH"},
      {"WrNum 0", [] { WrNum(0); }, "0"},
      {"WrNum 1000", [] { WrNum(1000); }, "1000"},
      {"WrNum max", [] { WrNum(4294967295u); }, "4294967295"},
      {"WrXaddr past 32 bits", [] { WrXaddr(0x7FFF12345678u); }, "7FFF12345678H"},
      {"WrXaddr letter first", [] { WrXaddr(0xA0000000000u); }, "0A0000000000H"},
      {"WrXaddr max", [] { WrXaddr(UINTPTR_MAX); }, "0FFFFFFFFFFFFFFFFH"},
      {"WriteString stops at NUL", [] { WriteString("ab\0cd"); }, "ab"},
      {"WriteString whole array without NUL",
       [] {
         const char text[3] = {'x', 'y', 'z'};
         WriteString(text);
       },
       "xyz"},
      {"WriteLn", [] { WriteLn(); }, "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(CaptureErr(c.write), c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// PrintDump

std::string Bytes(std::initializer_list<std::string> pieces) {
  std::string all;
  for (const std::string& p : pieces) all += p;
  return all;
}

const std::string kLine0("Hello, dump!\x00\x01\x7f\x80", 16);
const std::string kLine2(" !\"#$%&'()*+,-./");
const std::string kZeros(16, '\0');
const std::string kSkip = "    .........Skipping Binary Zeroes.........\n";

TEST(PrintDump, LinesWithDisplayAddress) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uintptr_t display;
    std::string expected;
  };
  const Case cases[] = {
      {"zero line in the middle is skipped",
       Bytes({kLine0, kZeros, kLine2}),
       0x1000,
       "0000000000001000     48656C6C 6F2C2064 756D7021 00017F80   |Hello, dump!....|\n" + kSkip +
           "0000000000001020     20212223 24252627 28292A2B 2C2D2E2F   | !\"#$%&'()*+,-./|\n"},
      {"one skipping line for a run; the address goes on counting",
       Bytes({kLine0, kZeros, kZeros, kLine2}),
       0x2000,
       "0000000000002000     48656C6C 6F2C2064 756D7021 00017F80   |Hello, dump!....|\n" + kSkip +
           "0000000000002030     20212223 24252627 28292A2B 2C2D2E2F   | !\"#$%&'()*+,-./|\n"},
      {"each run of zero lines has its own skipping line",
       Bytes({kLine0, kZeros, kLine2, kZeros, kLine2}),
       0x10,
       "0000000000000010     48656C6C 6F2C2064 756D7021 00017F80   |Hello, dump!....|\n" + kSkip +
           "0000000000000030     20212223 24252627 28292A2B 2C2D2E2F   | !\"#$%&'()*+,-./|\n" + kSkip +
           "0000000000000050     20212223 24252627 28292A2B 2C2D2E2F   | !\"#$%&'()*+,-./|\n"},
      {"5 bytes: one padded line",
       std::string("ab\tc\xff", 5),
       0x10,
       "0000000000000010     61620963 FF" + std::string(2 + 22, ' ') + "   |ab.c." + std::string(11, ' ') + "|\n"},
      {"32 zero bytes: first and last lines are never skipped",
       std::string(32, '\0'),
       0x20,
       "0000000000000020     00000000 00000000 00000000 00000000   |................|\n"
       "0000000000000030     00000000 00000000 00000000 00000000   |................|\n"},
      {"a short zero last line is written",
       Bytes({kLine0, kZeros, std::string(9, '\0')}),
       0x100,
       "0000000000000100     48656C6C 6F2C2064 756D7021 00017F80   |Hello, dump!....|\n" + kSkip +
           "0000000000000120     00000000 00000000 00" + std::string(1 + 7 * 2, ' ') + "   |.........       |\n"},
      {"length 0 writes nothing", std::string(), 0x10, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureErr([&] { PrintDump(c.bytes.data(), c.bytes.size(), c.display); }), c.expected) << c.name;
  }
}

TEST(PrintDump, DisplayAddressZeroShowsRealAddresses) {
  alignas(16) static const char data[20] = "0123456789abcdefXYZ";
  char first[32];
  char second[32];
  std::snprintf(first, sizeof first, "%016" PRIXPTR "     ", reinterpret_cast<std::uintptr_t>(data));
  std::snprintf(second, sizeof second, "%016" PRIXPTR "     ", reinterpret_cast<std::uintptr_t>(data) + 16);
  std::string out = CaptureErr([] { SnapDump(data, sizeof data); });
  std::string expected = std::string(first) + "30313233 34353637 38396162 63646566   |0123456789abcdef|\n" + second +
                         "58595A00" + std::string(3 * 8 + 3, ' ') + "   |XYZ." + std::string(12, ' ') + "|\n";
  EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------
// Registration

TEST(Registration, ClearingWithoutRegistrationIsReported) {
  EXPECT_EQ(CaptureErr([] { DeRegExcep(); }), "Unable to clear Exception handler.\n");
}

TEST(Registration, RegisterAndClearAreSilentAndFillTheRecord) {
  ExcepRegistration record{&record, nullptr};
  EXPECT_EQ(CaptureErr([&] {
              RegExcep(record);
              DeRegExcep();
            }),
            "");
  EXPECT_EQ(record.prev, nullptr);
  EXPECT_EQ(record.handler, &TrapHandler);
  EXPECT_EQ(CaptureErr([] { DeRegExcep(); }), "Unable to clear Exception handler.\n") << "cleared twice";
}

// ---------------------------------------------------------------------------
// Faults, in child processes
//
// The child runs in a fresh directory and sends its standard error to a file
// there; the parent reads both afterwards. That needs the forking style of
// death test, in which the child shares the parent's addresses.

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t Number(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint64_t n = 0;
  for (std::size_t i = width; i-- > 0;) n = n << 8 | static_cast<unsigned char>(bytes[at + i]);
  return n;
}

struct Run {
  std::uint64_t start;
  std::string bytes;
};

struct Dump {
  std::uint32_t time;
  std::uint16_t date;
  std::string path;
  std::string report;
  std::string context;
  Run stack;
  std::vector<Run> heap;
};

// Reads the file section by section by the lengths it holds; false with a
// reason when it is not well formed, including bytes after the last run.
bool ParseDump(const std::string& file, Dump& dump, std::string& why) {
  std::size_t at = 0;
  auto need = [&](std::size_t n, const char* what) {
    if (file.size() - at >= n) return true;
    why = std::string("file ends inside ") + what + " at byte " + std::to_string(at);
    return false;
  };
  auto sized = [&](std::string& field, const char* what) {
    if (!need(4, what)) return false;
    std::size_t n = Number(file, at, 4);
    at += 4;
    if (!need(n, what)) return false;
    field = file.substr(at, n);
    at += n;
    return true;
  };
  auto range = [&](Run& run, const char* what) {
    if (!need(16, what)) return false;
    run.start = Number(file, at, 8);
    std::uint64_t n = Number(file, at + 8, 8);
    at += 16;
    if (!need(n, what)) return false;
    run.bytes = file.substr(at, n);
    at += n;
    return true;
  };
  if (!need(4 + 2 + 261, "header")) return false;
  dump.time = static_cast<std::uint32_t>(Number(file, 0, 4));
  dump.date = static_cast<std::uint16_t>(Number(file, 4, 2));
  dump.path = file.substr(6, 261);
  at = 267;
  if (!sized(dump.report, "report") || !sized(dump.context, "context") || !range(dump.stack, "stack")) return false;
  while (at < file.size()) {
    dump.heap.emplace_back();
    if (!range(dump.heap.back(), "heap run")) return false;
  }
  return true;
}

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
std::uintptr_t Address(void (*f)()) { return reinterpret_cast<std::uintptr_t>(f); }

// The address that a failure line names after `prefix`, or 0.
std::uintptr_t AddressAfter(const std::string& text, const std::string& prefix) {
  std::size_t at = text.find(prefix);
  if (at == std::string::npos) return 0;
  return static_cast<std::uintptr_t>(std::strtoull(text.c_str() + at + prefix.size(), nullptr, 16));
}

int ReportSignal(const Dump& dump) {
  int signo;
  std::memcpy(&signo, dump.report.data(), sizeof signo);  // si_signo comes first
  return signo;
}

[[noreturn]] __attribute__((noinline)) void CallAbEnd() { AbEnd(178); }

__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

__attribute__((noinline, no_sanitize("undefined"))) void DivideByZero() {
  volatile int zero = 0;
  volatile int one = 1;
  one = one / zero;
}

[[noreturn]] __attribute__((noinline)) void IllegalInstruction() { __builtin_trap(); }

[[noreturn]] void CallAbort() { std::abort(); }

// How far into a function the call or the faulting instruction may lie.
constexpr std::uintptr_t kCodeReach = 256;

class FaultTest : public testing::Test {
 protected:
  void SetUp() override {
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("diag_test_" + std::to_string(random()) + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(dir_));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    GTEST_FLAG_SET(death_test_style, style_);
  }

  // In the child: into the directory, standard error into a file there.
  void Enter() const {
    fs::current_path(dir_);
    sys::Handle err;
    if (sys::Open("stderr.txt", sys::Access::kReadWrite, sys::Share::kDenyNone, sys::OpenAction::kCreateOrReplace,
                  err) != sys::NO_ERROR ||
        sys::DupHandle(err, 2) != sys::NO_ERROR) {
      std::_Exit(99);
    }
  }
  std::string Err() const { return ReadAll(dir_ / "stderr.txt"); }
  fs::path DumpPath() const { return dir_ / "M2DUMP.000"; }
  bool ReadDump(Dump& dump) const {
    std::string why;
    bool ok = ParseDump(ReadAll(DumpPath()), dump, why);
    EXPECT_TRUE(ok) << why;
    return ok;
  }

  fs::path dir_;
  std::string style_;
};

TEST_F(FaultTest, AbEndWritesTheLineAndTheDump) {
  // A heap range of 8 pages: 0 uncommitted, 1 and 2 committed, 3 and 4 not,
  // 5 committed, 6 not, 7 committed; and a further range of 8 pages, 8 to
  // 15 here, with pages 8 and 9 committed.
  constexpr std::size_t kPages = 8;
  auto* heap = static_cast<char*>(sys::Reserve(kPages * sys::kPageSize));
  ASSERT_NE(heap, nullptr);
  auto* more = static_cast<char*>(sys::Reserve(kPages * sys::kPageSize));
  ASSERT_NE(more, nullptr);
  auto at = [&](std::size_t page) { return page < kPages ? heap + page * sys::kPageSize : more + (page - kPages) * sys::kPageSize; };
  for (std::size_t page : {1, 2, 5, 7, 8, 9}) {
    char* p = at(page);
    ASSERT_TRUE(sys::Commit(p, sys::kPageSize));
    for (std::size_t i = 0; i < sys::kPageSize; ++i) p[i] = static_cast<char>(page * 31 + i);
  }
  // An earlier dump, readable by all, is replaced.
  std::ofstream(DumpPath()) << "earlier dump, longer than nothing";
  fs::permissions(DumpPath(), fs::perms::all);
  volatile char marker[16] = "stack marker 42";
  const DateSerial date_before = DateNow();
  const TimeSerial time_before = TimeNow();

  EXPECT_EXIT(
      {
        Enter();
        HeapStart = heap;
        HeapLength = kPages * sys::kPageSize;
        HeapMore[0].start = more;
        HeapMore[0].length = kPages * sys::kPageSize;
        HeapMoreCount = 1;
        static ExcepRegistration record;
        RegExcep(record);
        CallAbEnd();
      },
      testing::KilledBySignal(SIGABRT), "");
  const DateSerial date_after = DateNow();
  const TimeSerial time_after = TimeNow();

  std::string err = Err();
  EXPECT_EQ(err.rfind("AbEnd 0B2H at ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n') << err;
  std::uintptr_t caller = AddressAfter(err, "AbEnd 0B2H at ");
  EXPECT_GT(caller, Address(&CallAbEnd));
  EXPECT_LT(caller, Address(&CallAbEnd) + kCodeReach) << err;

  EXPECT_EQ(fs::status(DumpPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  Dump dump;
  if (!ReadDump(dump)) return;

  // Local date and time of the failure, between the two readings here.
  EXPECT_TRUE(dump.date == date_before || dump.date == date_after) << dump.date << " " << date_before;
  if (date_before == date_after) {
    EXPECT_GE(dump.time, time_before);
    EXPECT_LE(dump.time, time_after);
  }
  EXPECT_EQ(dump.path.substr(0, dump.path.find('\0')), sys::ExecutablePath());

  ASSERT_EQ(dump.report.size(), sys::kFaultReportSize);
  EXPECT_EQ(ReportSignal(dump), SIGABRT);
  EXPECT_EQ(dump.context.size(), sys::kFaultContextSize);

  // The stack runs from the child's stack pointer, a few frames below this
  // one, up to the high end, above it.
  const std::uintptr_t where = Address(const_cast<const char*>(marker));
  ASSERT_LT(dump.stack.start, where);
  EXPECT_LT(where - dump.stack.start, 256u * 1024) << "not from the stack pointer";
  ASSERT_GT(dump.stack.start + dump.stack.bytes.size(), where + sizeof marker);
  EXPECT_EQ(dump.stack.bytes.substr(where - dump.stack.start, sizeof marker), std::string("stack marker 42", 16));

  const struct {
    std::size_t first_page, pages;
  } runs[] = {{1, 2}, {5, 1}, {7, 1}, {8, 2}};
  ASSERT_EQ(dump.heap.size(), std::size(runs));
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    const char* start = at(runs[i].first_page);
    EXPECT_EQ(dump.heap[i].start, Address(start)) << "run " << i;
    EXPECT_EQ(dump.heap[i].bytes, std::string(start, runs[i].pages * sys::kPageSize)) << "run " << i;
  }
  sys::Release(heap, kPages * sys::kPageSize);
  sys::Release(more, kPages * sys::kPageSize);
}

TEST_F(FaultTest, SignalsNameTheirExceptionAndTheFaultingInstruction) {
  struct Case {
    const char* name;
    void (*fault)();
    int signal;
    const char* line;
    bool ip_in_function;  // false: the instruction pointer is in the C library
  };
  const Case cases[] = {
      {"null pointer write", WriteThroughNull, SIGSEGV, "Exception 0C0000005H at EIP ", true},
      {"integer divide by zero", DivideByZero, SIGFPE, "Exception 0C000009BH at EIP ", true},
      {"illegal instruction", IllegalInstruction, SIGILL, "Exception 0C000001CH at EIP ", true},
      {"abort not through AbEnd", CallAbort, SIGABRT, "Exception 0E0810006H at EIP ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(DumpPath());
    EXPECT_EXIT(
        {
          Enter();
          static ExcepRegistration record;
          RegExcep(record);
          c.fault();
        },
        testing::KilledBySignal(c.signal), "");
    std::string err = Err();
    EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
    if (c.ip_in_function) {
      std::uintptr_t ip = AddressAfter(err, c.line);
      EXPECT_GE(ip, Address(c.fault)) << err;
      EXPECT_LT(ip, Address(c.fault) + kCodeReach) << err;
    }
    Dump dump;
    if (ReadDump(dump)) {
      EXPECT_EQ(ReportSignal(dump), c.signal);
    }
  }
}

TEST_F(FaultTest, AbEndWithoutHandlerWritesTheLineButNoDump) {
  EXPECT_EXIT(
      {
        Enter();
        CallAbEnd();
      },
      testing::KilledBySignal(SIGABRT), "");
  std::string err = Err();
  EXPECT_EQ(err.rfind("AbEnd 0B2H at ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  EXPECT_FALSE(fs::exists(DumpPath()));
}

TEST_F(FaultTest, ClearedHandlerNoLongerReports) {
  // The actions found before come back; under a sanitizer that is its own
  // report, so only the absence of ours is checked.
  EXPECT_EXIT(
      {
        Enter();
        static ExcepRegistration record;
        RegExcep(record);
        DeRegExcep();
        WriteThroughNull();
      },
      [](int) { return true; }, "");
  EXPECT_EQ(Err().find("Exception 0C0000005H"), std::string::npos) << Err();
  EXPECT_FALSE(fs::exists(DumpPath()));
}

TEST_F(FaultTest, DumpThatCannotBeCreatedIsReportedAndNothingFollowed) {
  fs::create_directory(dir_ / "elsewhere");
  const fs::path target = dir_ / "elsewhere" / "target";
  std::ofstream(target) << "untouched";
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"a directory of that name", [&] { fs::create_directory(DumpPath()); }},
      {"a symbolic link of that name", [&] { fs::create_symlink(target, DumpPath()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(DumpPath());
    c.prepare();
    EXPECT_EXIT(
        {
          Enter();
          static ExcepRegistration record;
          RegExcep(record);
          CallAbEnd();
        },
        testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(Err(), "Error opening Dump\n");
  }
  EXPECT_EQ(ReadAll(target), "untouched");
}

}  // namespace
