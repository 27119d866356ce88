// The SDK's exception: thrown inside the libraries, caught at every entry point (see EntryPoint.h)
// and never thrown across a handle interface.
#pragma once

#include <exception>

#include "core/vexaStatus.h"

class vexaException : public std::exception {
 public:
  // `file` names the raising source (for example "MemSpace"); it must be a text with static
  // lifetime. File and line are informational only.
  vexaException(vexaStatus_t status, const char* file, int line) noexcept
      : status_(status), file_(file), line_(line) {}
  // After a failed CUDA call: its runtime error code and the call's name (static text).
  vexaException(vexaStatus_t status, const char* file, int line, int cudaError, const char* functionName) noexcept
      : status_(status), file_(file), line_(line), cudaError_(cudaError), functionName_(functionName) {}
  vexaException(const vexaException&) noexcept = default;
  vexaException& operator=(const vexaException&) noexcept = default;
  ~vexaException() override = default;

  const char* what() const noexcept override { return "VEXASDK exception"; }

  vexaStatus_t GetStatus() const noexcept { return status_; }
  int GetCudaError() const noexcept { return cudaError_; }
  const char* GetFunctionName() const noexcept { return functionName_; }
  const char* GetFile() const noexcept { return file_; }
  int GetLine() const noexcept { return line_; }

 private:
  vexaStatus_t status_;
  const char* file_;
  int line_;
  int cudaError_ = 0;
  const char* functionName_ = nullptr;
};
