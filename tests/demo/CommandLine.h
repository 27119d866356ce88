// A writable argument vector for option parses in tests (the parses trim values in place).
#pragma once
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Gives option parses an argc and argv they may write to. Each argument, after a fixed program
// name, is copied with its terminator into its own heap array, so the pointers handed out stay
// valid while the storage vector grows.
class CommandLine {
 public:
  CommandLine(std::initializer_list<std::string> arguments) : CommandLine(std::vector<std::string>(arguments)) {}
  explicit CommandLine(const std::vector<std::string>& arguments) {
    Add("vexa_j2k");
    for (const std::string& a : arguments) Add(a);
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  void Add(const std::string& a) {
    storage_.push_back(std::make_unique<char[]>(a.size() + 1));
    std::memcpy(storage_.back().get(), a.c_str(), a.size() + 1);
    pointers_.push_back(storage_.back().get());
  }
  std::vector<std::unique_ptr<char[]>> storage_;
  std::vector<char*> pointers_;
};
