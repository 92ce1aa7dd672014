#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "torvex/indexer/indexer.h"

namespace {

struct Split {
  // Braced pairs fill the fields in order, so each expected result reads address first, then name.
  std::string addr;
  std::string name;
};

// The value as it stands in a header buffer: after the header's name, up to
// and including its line end, followed by the next header line.
Split SplitValue(const std::string& value, const std::string& rest = "\r\nX-Next: (n@x)\r\n") {
  std::string buf = value + rest;
  char addr[128];
  char name[128];
  IxAddr(buf.data(), buf.data() + buf.size(), addr, name);
  return {addr, name};
}

TEST(IxAddr, SplitsTheFormsOfAddressValues) {
  const std::string n127(127, 'n');
  // 100 + 1 + 26 = 127 characters: what remains of the 201-character address in the last row. Its
  // name is the same text, since the name is copied from the address after the cut.
  const std::string a127 = std::string(100, 'l') + "@" + std::string(26, 'd');
  struct Case {
    const char* what;
    std::string value;
    // Without a bracket the copy starts at the byte where the backward walk stopped: a plus is
    // copied, but a blank ends the copy at once and leaves the address empty.
    Split want;
  } cases[] = {
      {"quoted name, bracketed address", "\"Quoted, Name\" <a@b.com>", {"a@b.com", "Quoted, Name"}},
      {"plain name loses its trailing blank", "Plain Name <a@b.com>", {"a@b.com", "Plain Name"}},
      {"quoted name right before the bracket", "\"Q\"<a@b.com>", {"a@b.com", "Q"}},
      {"bare address is its own name", "a@b.com", {"a@b.com", "a@b.com"}},
      {"bracketed address alone", "<a@b.com>", {"a@b.com", "a@b.com"}},
      {"comment after the address names it", "a@b.com (Comment Name)", {"a@b.com", "Comment Name"}},
      {"comment after a bracketed address", "<a@b.com> (Comment)", {"a@b.com", "Comment"}},
      {"nested parentheses in the comment", "a@b.com (Comment (nested) Name)", {"a@b.com", "Comment nested Name"}},
      {"quoted text after the address is dropped", "a@b.com \"Quoted\"", {"a@b.com", "a@b.com"}},
      {"only the first of a list counts", "a@b.com, c@d.com", {"a@b.com", "a@b.com"}},
      {"a comment further on the line still names it", "a@b.com, c@d.com (C)", {"a@b.com", "C"}},
      {"plus stops the backward walk", "first+tag@b.com", {"+tag@b.com", "+tag@b.com"}},
      {"name and unbracketed address give nothing", "Some Name a@b.com", {"", ""}},
      {"quoted name, unbracketed address", "\"Quoted Name\" a@b.com", {"", "Quoted Name"}},
      {"no at sign: a group list", "undisclosed-recipients:;", {"(null)", "(null)"}},
      {"empty value", "", {"(null)", "(null)"}},
      {"at sign only on the continuation line", "Name\r\n <a@b.com>", {"(null)", "(null)"}},
      {"apostrophes around the name", "'Apostrophe Name' <a@b.com>", {"a@b.com", "Apostrophe Name"}},
      {"only a leading apostrophe", "'Leading Name <a@b.com>", {"a@b.com", "Leading Name"}},
      {"apostrophes inside stay", "O'Brien Pat' <a@b.com>", {"a@b.com", "O'Brien Pat'"}},
      {"encoded word gives the address", "=?ISO-8859-1?Q?J=F6rg?= <j@b.com>", {"j@b.com", "j@b.com"}},
      {"question mark in a name", "\"Who?\" <w@b.com>", {"w@b.com", "w@b.com"}},
      {"at sign inside quotes", "\"x@y.com\" <a@b.com>", {"a@b.com", "x@y.com"}},
      {"at sign inside parentheses", "Name (x@y.com) <a@b.com>", {"a@b.com", "Name x@y.com"}},
      {"unclosed bracket runs to the line feed", "Name <a@b.com", {"a@b.com\r", "Name"}},
      {"blanks inside brackets are not copied", "<a@b .com>", {"a@b.com", "a@b.com"}},
      {"a blank before the at sign empties the address", "<a @b.com>", {"", ""}},
      {"long name cut at 127", std::string(200, 'n') + " <a@b.com>", {"a@b.com", n127}},
      {"long address cut at 127", std::string(100, 'l') + "@" + std::string(100, 'd'), {a127, a127}},
  };
  for (const Case& c : cases) {
    Split got = SplitValue(c.value);
    EXPECT_EQ(got.addr, c.want.addr) << c.what << ": " << c.value;
    EXPECT_EQ(got.name, c.want.name) << c.what << ": " << c.value;
  }
}

// Without a line feed the end of the bytes stands for the line end: nothing
// beyond `end` is read (ASan sees the exact-size buffer).
TEST(IxAddr, StopsAtTheEndOfTheBytes) {
  struct Case {
    const char* value;
    // For "(Unclosed" the collected comment text is discarded when the bytes run out at depth 1,
    // and the address becomes the name.
    Split want;
  } cases[] = {
      {"a@b.com", {"a@b.com", "a@b.com"}},
      {"a@b.com (Unclosed", {"a@b.com", "a@b.com"}},
      {"Name <a@b.com", {"a@b.com", "Name"}},
      {"No address", {"(null)", "(null)"}},
      {"\"x@y", {"(null)", "(null)"}},
  };
  for (const Case& c : cases) {
    std::string s = c.value;
    // The string's own buffer has a terminator after its last character, which would hide a read
    // one byte too far; this block has none.
    auto buf = std::make_unique<char[]>(s.size());
    s.copy(buf.get(), s.size());
    char addr[128];
    char name[128];
    IxAddr(buf.get(), buf.get() + s.size(), addr, name);
    EXPECT_EQ(std::string(addr), c.want.addr) << c.value;
    EXPECT_EQ(std::string(name), c.want.name) << c.value;
  }
}

}  // namespace
