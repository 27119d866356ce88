// Runs a callable with the standard output and error streams captured.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

template <class R>
struct Console {
  R result;
  std::string out;
  std::string err;
};

template <class F>
auto CaptureConsole(F&& f) -> Console<decltype(f())> {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto result = f();
  std::fflush(stdout);
  std::fflush(stderr);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return {result, out, err};
}
