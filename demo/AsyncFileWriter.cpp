/*
 * Hashes a path onto 64 shared locks; different paths may share one.
 */
#include "demo/AsyncFileWriter.h"

#include <array>
#include <functional>

std::mutex& OutputPathLock(const std::string& path) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(path) % locks.size()];
}
