// Folder listing by a wildcard mask, as the program's folder mode takes it: "*" (any run of
// characters) and "?" (one character) in the last path component only, matched
// case-insensitively; "\" counts as "/". Only regular files are listed, names starting with "."
// are skipped, and a mask without wildcards matches that one file if it exists.
#pragma once
#include <string>
#include <vector>

namespace vexa::platform {

// Names (without the folder) of the files in the mask's folder that match its last component,
// sorted ascending byte-wise. An unreadable or missing folder gives an empty list.
std::vector<std::string> ListFilesByMask(const std::string& mask);

// True when name matches the wildcard pattern, ignoring ASCII case.
bool MatchesWildcard(const std::string& pattern, const std::string& name);

}  // namespace vexa::platform
