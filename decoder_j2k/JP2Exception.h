// Message exceptions of the JP2 and codestream readers.
//
// JP2Exception carries file-format and image-model errors, Tier2Exception codestream and
// Tier-2 errors; a handler for JP2Exception also receives every Tier2Exception. Stream,
// binary-reader and hash-table misuse is thrown as a bare text (const char*) instead.
// The message is held by value, so composed texts stay valid however the exception is
// copied or how long the handler keeps it.
#pragma once

#include <string>
#include <utility>

class JP2Exception {
 public:
  explicit JP2Exception(const char* message) : message_(message ? message : "") {}
  explicit JP2Exception(std::string message) : message_(std::move(message)) {}
  virtual ~JP2Exception() = default;

  const char* Message() const { return message_.c_str(); }
  const char* what() const { return message_.c_str(); }

 private:
  std::string message_;
};

class Tier2Exception : public JP2Exception {
 public:
  explicit Tier2Exception(const char* message) : JP2Exception(message) {}
  explicit Tier2Exception(std::string message) : JP2Exception(std::move(message)) {}
};
