// Small file functions of the program: extension tests, readability and size, folder listing by
// mask, numbered output names and whole-buffer writes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// True when the path ends in the extension (given lower case with its dot), compared from the
// path's last "." without regard to case: IMAGE.TIF matches ".tif" but not ".tiff".
bool HasExtension(const std::string& path, const char* extension);

bool IsFileReadable(const std::string& path);

// Size in bytes, or -1 when the file cannot be opened (or is larger than the result can hold).
int64_t GetFileSize(const std::string& path);

// The files matching a wildcard mask ("*", "?" in the last component), each as the mask's folder
// part (with "/" separators) + name, sorted ascending. Always returns 1.
int ListDirectory(const std::string& mask, std::vector<std::string>& paths);

// Closes a file this program created for writing; when the writes failed (ok false) or the close
// does, the partial file is removed so that no truncated output is left behind as if it were
// good. True when the whole file is in place.
bool CloseWrittenFile(std::FILE* f, bool ok, const std::string& path);

// 0 on success, 16 when the file cannot be created or fully written (nothing is left then). When timed, prints the write
// time on the standard output.
int WriteBufferToFile(const std::string& path, const void* data, uint64_t length, bool timed);

// The template with its first "*" replaced by the number; without "*" it comes back unchanged.
std::string MakeNumberedFileName(const std::string& nameTemplate, unsigned number);
