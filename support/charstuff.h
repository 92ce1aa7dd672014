// Small operations on fixed-capacity strings (see text.h).
#pragma once
#include <cstddef>
#include <cstdint>

void AppendChar(char c, char* s, std::size_t cap);
void StrOfChars(std::uint16_t count, char c, char* s, std::size_t cap);
void Spaces(std::uint16_t count, char* s, std::size_t cap);
// Runs of the character 0xB7.
void Dots(std::uint16_t count, char* s, std::size_t cap);
// Mode 0 pads in front, 1 behind, 2 on both sides (front first).
void Pad(char* s, std::size_t cap, std::uint16_t width, std::uint8_t mode);
// Removes leading and trailing spaces (only the character 32).
void Trim(char* s, std::size_t cap);
// Upper-cases the text with the program's case map.
void Upper(char* s, std::size_t cap);
// Position of the first occurrence in `text` of a character of `set`, the
// set's characters taken from last to first; `tcap` when none occurs.
std::size_t CharLoc(const char* text, std::size_t tcap, const char* set, std::size_t scap);

template <std::size_t N>
void AppendChar(char c, char (&s)[N]) { AppendChar(c, s, N); }
template <std::size_t N>
void StrOfChars(std::uint16_t count, char c, char (&s)[N]) { StrOfChars(count, c, s, N); }
template <std::size_t N>
void Spaces(std::uint16_t count, char (&s)[N]) { Spaces(count, s, N); }
template <std::size_t N>
void Dots(std::uint16_t count, char (&s)[N]) { Dots(count, s, N); }
template <std::size_t N>
void Pad(char (&s)[N], std::uint16_t width, std::uint8_t mode) { Pad(s, N, width, mode); }
template <std::size_t N>
void Trim(char (&s)[N]) { Trim(s, N); }
template <std::size_t N>
void Upper(char (&s)[N]) { Upper(s, N); }
template <std::size_t N, std::size_t M>
std::size_t CharLoc(const char (&text)[N], const char (&set)[M]) { return CharLoc(text, N, set, M); }
