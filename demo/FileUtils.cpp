/*
 * File helpers over C stdio and POSIX calls. Failures come back as return values, and a file that
 * could not be written completely is deleted by CloseWrittenFile, which WriteBufferToFile relies
 * on.
 */
#include "demo/FileUtils.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "demo/HostTimer.h"
#include "platform/win/FolderListing.h"

bool HasExtension(const std::string& path, const char* extension) {
  size_t dot = path.rfind('.');
  size_t start = dot == std::string::npos ? 0 : dot;
  size_t n = std::strlen(extension);
  // The lengths must agree before characters are compared, which also keeps the loop inside the
  // path: "a.tiff" has 5 characters from its dot, ".tif" has 4.
  if (path.size() - start != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(path[start + i])) != static_cast<unsigned char>(extension[i]))
      return false;
  }
  return true;
}

bool IsFileReadable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

int64_t GetFileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  int64_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  std::fclose(f);
  return size;
}

int ListDirectory(const std::string& mask, std::vector<std::string>& paths) {
  paths.clear();
  std::string unified = mask;
  // Windows separators are unified first so that the folder part is found with either kind.
  std::replace(unified.begin(), unified.end(), '\\', '/');
  size_t slash = unified.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : unified.substr(0, slash + 1);
  for (const std::string& name : vexa::platform::ListFilesByMask(unified)) paths.push_back(folder + name);
  std::sort(paths.begin(), paths.end());
  return 1;
}

bool CloseWrittenFile(std::FILE* f, bool ok, const std::string& path) {
  // fclose stands first so that it runs even when ok is already false. It also flushes buffered
  // data, so a full disk may show up only here.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

int WriteBufferToFile(const std::string& path, const void* data, uint64_t length, bool timed) {
  HostTimer timer = HostTimer::Create();
  if (timed) timer.Start();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 16;
  // An empty buffer skips fwrite, so data may be null when length is 0.
  const bool ok = length == 0 || std::fwrite(data, 1, length, f) == length;
  if (!CloseWrittenFile(f, ok, path)) return 16;
  if (timed) std::printf("JFIF image write time = %.2f ms\n\n", timer.Elapsed() * 1000.0);
  return 0;
}

std::string MakeNumberedFileName(const std::string& nameTemplate, unsigned number) {
  std::string name = nameTemplate;
  size_t star = name.find('*');
  // With number 7, "out_*_*.jp2" becomes "out_7_*.jp2".
  if (star != std::string::npos) name.replace(star, 1, std::to_string(number));
  return name;
}
