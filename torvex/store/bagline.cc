/*
 * Takes the message file name out of an index line and decides whether it may name a file of the
 * folder. MsgFileOfLine and MsgFileOfField find the bytes with MsgFileField or MsgFileAt, then
 * pass them through Fit, which turns a name without a closing separator, or one MsgFileFault
 * rejects, into an empty one.
 */
#include "torvex/store/bagline.h"

#include "torvex/store/storenames.h"

std::string_view MsgFileField(const char* line, const char* end, bool* ended) {
  const char* p = line;
  if (ended != nullptr) *ended = false;
  // Ten separators stand before field 10; a line with fewer gives an empty name and leaves `ended`
  // false.
  for (std::uint32_t seps = 0; seps < kFldMsgFile; ++seps) {
    p = static_cast<const char*>(std::memchr(p, kFieldSep, static_cast<std::size_t>(end - p)));
    if (p == nullptr) return {};
    ++p;
  }
  return MsgFileAt(p, end, ended);
}

std::string_view MsgFileAt(const char* field, const char* end, bool* ended) {
  const char* q = field;
  while (q < end && *q != kFieldSep && *q != '\r' && *q != '\n') ++q;
  // False when a CR, a line feed or `end` stopped the scan.
  if (ended != nullptr) *ended = q < end && *q == kFieldSep;
  return std::string_view(field, static_cast<std::size_t>(q - field));
}

const char* MsgFileFault(std::string_view name) {
  if (name.empty()) return "empty";
  if (name.size() > kMsgFileMax) return "longer than 255 bytes";
  if (name == "." || name == "..") return "no file name";
  if (name.find_first_of("/\\:") != std::string_view::npos) return "holds '/', '\\' or ':'";
  // The cast matters where char is signed: bytes from 0x80 on, as in code page names, are not
  // control bytes.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return "holds a control byte";
  if (IsStoreName(name)) return "one of the store's own files";
  return nullptr;
}

std::string ShownName(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return s;
}

namespace {

std::string_view Fit(std::string_view name, bool ended) {
  return ended && MsgFileFault(name) == nullptr ? name : std::string_view();
}

}  // namespace

std::string_view MsgFileOfLine(const char* line, const char* end) {
  bool ended = false;
  std::string_view name = MsgFileField(line, end, &ended);
  return Fit(name, ended);
}

std::string_view MsgFileOfField(const char* field, const char* end) {
  bool ended = false;
  std::string_view name = MsgFileAt(field, end, &ended);
  return Fit(name, ended);
}
