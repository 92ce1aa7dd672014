// The header value readers on a buffer of exactly the input's bytes; the
// first byte chooses the reader:
//   0  IxDate on the rest;
//   1  IxAddr on the rest;
//   2  IdReg for each line of the rest: a Message-ID value, and after a
//      '|' an In-Reply-To value, after a second a References value; lines
//      go to two folders in turn,
//      whose threads are numbered at the end.
// Besides the sanitizers, what the readers promise is checked: a date read
// is a calendar date and time in their fixed forms, a failed read leaves
// them as they were, texts end inside their arrays, and a registered record
// is found again from its reference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.h"
#include "torvex/base/log.h"
#include "torvex/indexer/ident.h"
#include "torvex/indexer/indexer.h"

namespace {

using fuzz::Broken;

bool Digits(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int Number(const char* s, std::size_t n) { return std::atoi(std::string(s, n).c_str()); }

void ReadDate(std::string_view rest) {
  std::vector<char> buf(rest.begin(), rest.end());
  char date[11] = "unchanged";
  char time[9] = "unchang";
  const bool ok = IxDate(buf.data(), buf.data() + buf.size(), date, time);
  if (!ok) {
    if (std::strcmp(date, "unchanged") != 0 || std::strcmp(time, "unchang") != 0)
      Broken("a failed date changed its output");
    return;
  }
  if (std::strlen(date) != 10 || date[4] != '-' || date[7] != '-' || !Digits(date, 4) || !Digits(date + 5, 2) ||
      !Digits(date + 8, 2))
    Broken("date not YYYY-MM-DD");
  if (std::strlen(time) != 8 || time[2] != ':' || time[5] != ':' || !Digits(time, 2) || !Digits(time + 3, 2) ||
      !Digits(time + 6, 2))
    Broken("time not HH:MM:SS");
  const int year = Number(date, 4), month = Number(date + 5, 2), day = Number(date + 8, 2);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1900 || year > 2079 || month < 1 || month > 12 || day < 1 || day > days[month - 1])
    Broken("date outside the calendar");
  if (Number(time, 2) > 23 || Number(time + 3, 2) > 59 || Number(time + 6, 2) > 59) Broken("time outside a day");
}

void ReadAddr(std::string_view rest) {
  std::vector<char> buf(rest.begin(), rest.end());
  char addr[128];
  char name[128];
  IxAddr(buf.data(), buf.data() + buf.size(), addr, name);
  if (std::memchr(addr, '\0', sizeof addr) == nullptr || std::memchr(name, '\0', sizeof name) == nullptr)
    Broken("address text not terminated");
}

IxFold* Fold(const char* path) {
  QEnt* e;
  IxFold* f = NewQEnt<IxFold>(e, IxFolds);
  f->Opt = 6;
  Mqinit(f->Roots, 0);
  std::strcpy(f->Path, path);
  Mqadd(IxFolds, e);
  return f;
}

void Register(std::string_view rest) {
  IxFold* folds[2] = {Fold("HOME.ACT\\INBOX.FLD\\"), Fold("HOME.ACT\\OLD.FLD\\")};
  std::vector<IdRec*> records;
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < rest.size() && n < 256; ++n) {
    std::size_t lf = rest.find('\n', pos);
    if (lf == std::string_view::npos) lf = rest.size();
    const std::string_view line = rest.substr(pos, lf - pos);
    pos = lf + 1;
    // Message-ID|In-Reply-To|References, the last two optional.
    std::string_view parts[3];
    std::string_view left = line;
    for (int i = 0; i < 3; ++i) {
      const std::size_t bar = i < 2 ? left.find('|') : std::string_view::npos;
      parts[i] = left.substr(0, bar);
      if (bar == std::string_view::npos) break;
      left = left.substr(bar + 1);
    }
    // Each value in a buffer of its own size, as ASan should see its end.
    std::vector<char> bufs[3];
    std::string_view values[3];
    for (int i = 0; i < 3; ++i) {
      bufs[i].assign(parts[i].begin(), parts[i].end());
      if (parts[i].data() != nullptr) values[i] = std::string_view(bufs[i].data(), bufs[i].size());
    }
    IxItem item{};
    std::snprintf(item.File, sizeof item.File, "M%07zu.MSG", n);
    IdRec* r = IdReg(values[0], ParentId(values[1], values[2]), &item, folds[n % 2]);
    if (r != nullptr) records.push_back(r);
  }
  for (IxFold* f : folds) {
    ThrNumber(f);
    ThrRelease(f);
  }
  for (const IdRec* r : records) {
    if (IdDeref(IdRef(r)) != r) Broken("a record is not found from its reference");
    if (r->KeyLen == 0 || r->KeyLen > kIdMax) Broken("a registered identifier has no key");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::uint8_t reader = data[0] % 3;
  // Only the identifier table keeps anything between calls.
  if (reader == 2) fuzz::BeginRun(kAudit);
  fuzz::Guarded([&] {
    if (reader == 0)
      ReadDate(rest);
    else if (reader == 1)
      ReadAddr(rest);
    else
      Register(rest);
  });
  return 0;
}
