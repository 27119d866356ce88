/*
 * Turns a mask into a sorted list of file names using the POSIX directory calls. ListFilesByMask
 * splits the mask at its last separator, reads that folder, and passes each name through
 * MatchesWildcard before checking the file type. No state is kept between calls.
 */
#include "platform/win/FolderListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace vexa::platform {

namespace {

// The unsigned char cast matters: tolower is undefined for negative values other than EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// stat follows symbolic links, so a link to a regular file counts.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool MatchesWildcard(const std::string& pattern, const std::string& name) {
  // Iterative match with one backtrack point for the latest "*": linear in practice, no
  // recursion depth to exhaust on long patterns.
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      // Let the latest star take one more character and retry: "*ab" on "aab" fails at the second
      // "a", resumes with n = 1, and matches.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> ListFilesByMask(const std::string& mask) {
  std::string unified = mask;
  std::replace(unified.begin(), unified.end(), '\\', '/');
  size_t slash = unified.rfind('/');
  // The slash stays on the folder, so folder + name is a usable path.
  std::string folder = slash == std::string::npos ? std::string() : unified.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? unified : unified.substr(slash + 1);

  std::vector<std::string> names;
  if (pattern.empty()) return names;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (!MatchesWildcard(pattern, name)) continue;
    if (!IsRegularFile(folder + name)) continue;
    names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vexa::platform
