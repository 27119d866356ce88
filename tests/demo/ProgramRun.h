// The whole program run in-process with its console captured.
#pragma once
#include <string>
#include <vector>

#include "demo/Application.h"
#include "tests/demo/CommandLine.h"
#include "tests/demo/ConsoleCapture.h"

// args without the program name; result is the exit status.
inline Console<int> RunProgram(const std::vector<std::string>& args) {
  CommandLine line(args);
  return CaptureConsole([&] { return RunApplication(line.argc(), line.argv()); });
}
