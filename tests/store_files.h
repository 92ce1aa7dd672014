// Reading and comparing the files of a store in end-to-end tests.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/storebuilder.h"

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);
// ASCII letters to upper case (names that the program matches ignoring case).
std::string Upper(std::string s);

// Every file and directory below root: relative path -> bytes ("<dir>" for a
// directory, "<link>" and its target for a symbolic link, "<other>" for
// anything else), so that two snapshots differ when any byte of the tree does.
using Snapshot = std::map<std::string, std::string>;
Snapshot Snap(const std::filesystem::path& root);
// The names on which two snapshots differ, for a readable failure.
std::string Diff(const Snapshot& a, const Snapshot& b);

// The lines of an index, each with its line end (a last line without one as
// it is).
std::vector<std::string> BagLines(const std::string& bytes);

// Today less `days`, at 10:00 Greenwich time, for messages of a given age.
storebuilder::DateTime DaysAgo(int days);
