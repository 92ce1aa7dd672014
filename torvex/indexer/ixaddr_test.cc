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

// The value as the scanner hands it on, unfolded, in a buffer of exactly its
// size: nothing beyond it is read (ASan sees the end).
Split SplitValue(const std::string& value) {
  auto buf = std::make_unique<char[]>(value.size() + 1);
  value.copy(buf.get(), value.size());
  char addr[128];
  char name[128];
  IxAddr(buf.get(), buf.get() + value.size(), addr, name);
  return {addr, name};
}

TEST(IxAddr, SplitsTheFormsOfAddressValues) {
  const std::string n127(127, 'n');
  const std::string a127 = std::string(100, 'l') + "@" + std::string(26, 'd');
  // An empty name here: the name is the address.
  struct Case {
    const char* what;
    std::string value;
    Split want;
  } cases[] = {
      {"quoted name, bracketed address", " \"Quoted, Name\" <a@b.com>", {"a@b.com", "Quoted, Name"}},
      {"plain name", " Plain Name <a@b.com>", {"a@b.com", "Plain Name"}},
      {"words of a plain name joined by one blank", " Plain \t  Name<a@b.com>", {"a@b.com", "Plain Name"}},
      {"quoted name right before the bracket", "\"Q\"<a@b.com>", {"a@b.com", "Q"}},
      {"bare address", " a@b.com", {"a@b.com", ""}},
      {"bracketed address alone", " <a@b.com>", {"a@b.com", ""}},
      {"comment after the address names it", " a@b.com (Comment Name)", {"a@b.com", "Comment Name"}},
      {"comment after a bracketed address", " <a@b.com> (Comment)", {"a@b.com", "Comment"}},
      {"nested parentheses in the comment", " a@b.com (Comment (nested) Name)", {"a@b.com", "Comment nested Name"}},
      {"quoted text after the address is no name", " a@b.com \"Quoted\"", {"a@b.com", ""}},
      {"only the first of a list counts", " a@b.com, c@d.com (C)", {"a@b.com", ""}},
      {"no blank after the colon", "a@b.com", {"a@b.com", ""}},
      // The whole local part, whatever atext it holds.
      {"plus and digits", " ann+dated+1031410733@ie.example", {"ann+dated+1031410733@ie.example", ""}},
      {"apostrophe", " pat.o'neil@cmg.example", {"pat.o'neil@cmg.example", ""}},
      {"hash", " Online#3.19578@news.example", {"Online#3.19578@news.example", ""}},
      {"every atext byte", " !#$%&'*+-/=?^_`{|}~.x@b.com", {"!#$%&'*+-/=?^_`{|}~.x@b.com", ""}},
      {"quoted local part", " \"pat smith\"@b.com", {"\"pat smith\"@b.com", ""}},
      {"quoted local part in brackets", " Pat <\"pat smith\"@b.com>", {"\"pat smith\"@b.com", "Pat"}},
      {"domain literal", " a@[192.0.2.1]", {"a@[192.0.2.1]", ""}},
      {"source route dropped", " <@relay.example,@b.example:a@b.com>", {"a@b.com", ""}},
      {"blanks and comments inside brackets", " < a @ b.com (c) >", {"a@b.com", ""}},
      // The obsolete form: a name, then a bare address.
      {"name before a bare address", " John john@example.org", {"john@example.org", "John"}},
      {"quoted name before a bare address", " \"Quoted Name\" a@b.com", {"a@b.com", "Quoted Name"}},
      // Groups and lists: the first mailbox that has an address.
      {"group: its name is no mailbox's", " Team: Pat <p@b.com>, q@b.com;", {"p@b.com", "Pat"}},
      {"empty group", " undisclosed-recipients:;", {"", ""}},
      {"a mailbox without an address is passed over", " Pat, <nobody>, q@b.com", {"q@b.com", ""}},
      {"empty value", "", {"", ""}},
      {"unfolded: the address after the name's line", " Name <a@b.com>", {"a@b.com", "Name"}},
      // Names.
      {"quoted name keeps its parentheses and apostrophes", " \"Dana O'Hara (Sales)\" <d@b.com>",
       {"d@b.com", "Dana O'Hara (Sales)"}},
      {"quoted pair in a quoted name", " \"Say \\\"hi\\\"\" <s@b.com>", {"s@b.com", "Say \"hi\""}},
      {"a comment among the words stays in the name", " Name (x@y.com) <a@b.com>", {"a@b.com", "Name x@y.com"}},
      {"at sign inside quotes", " \"x@y.com\" <a@b.com>", {"a@b.com", "x@y.com"}},
      {"apostrophes around the name", " 'Apostrophe Name' <a@b.com>", {"a@b.com", "Apostrophe Name"}},
      {"only a leading apostrophe", " 'Leading Name <a@b.com>", {"a@b.com", "Leading Name"}},
      {"apostrophes inside stay", " O'Brien Pat' <a@b.com>", {"a@b.com", "O'Brien Pat'"}},
      {"question mark and equals sign are text", " \"Anyone there? 1=1\" <w@b.com>", {"w@b.com", "Anyone there? 1=1"}},
      {"encoded word gives the address", " =?ISO-8859-1?Q?J=F6rg?= <j@b.com>", {"j@b.com", "j@b.com"}},
      {"encoded word inside quotes too", " \"=?utf-8?b?SsO2cmc=?= M\" <j@b.com>", {"j@b.com", "j@b.com"}},
      {"8-bit name", " J\xF6rg <j@b.com>", {"j@b.com", "J\xF6rg"}},
      // Damaged values.
      {"unclosed bracket runs to the end", " Name <a@b.com", {"a@b.com", "Name"}},
      {"unclosed quote", " \"x@y", {"", ""}},
      {"unclosed comment after the address", " a@b.com (Unclosed", {"a@b.com", "Unclosed"}},
      {"no local part", " @b.com", {"", ""}},
      {"no address at all", " Some Name", {"", ""}},
      {"long name cut at 127", " " + std::string(200, 'n') + " <a@b.com>", {"a@b.com", n127}},
      {"long address cut at 127", " " + std::string(100, 'l') + "@" + std::string(100, 'd'), {a127, ""}},
  };
  for (const Case& c : cases) {
    Split got = SplitValue(c.value);
    EXPECT_EQ(got.addr, c.want.addr) << c.what << ": " << c.value;
    EXPECT_EQ(got.name, c.want.name.empty() ? c.want.addr : c.want.name) << c.what << ": " << c.value;
  }
}

}  // namespace
