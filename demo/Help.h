// The program's help text.
#pragma once

// Prints the help on the standard output.
void PrintHelp();
