// Index lines for unit tests: eleven fields, each followed by 0xDE, ended by
// CR LF, with plausible values that a test replaces where it matters.
#pragma once
#include <array>
#include <string>
#include <utility>

struct Fields {
  std::array<std::string, 11> f = {"1",          "0",     "2003-05-17", "10:00:00", "Quarterly figures", "user2",
                                   "user2",      "user1", "Sales desk", "37k",      "M0000042.DAT"};
  Fields& Set(int i, std::string v) {
    f[i] = std::move(v);
    return *this;
  }
  std::string Line() const {
    std::string s;
    for (const std::string& x : f) s += x + "\xDE";
    return s + "\r\n";
  }
};
