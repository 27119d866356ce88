// Matching of command-line options. Argument 0 (the program) is never examined; names are given
// without dashes and match any number of leading '-' characters, none included, without regard
// to case. Values are the argument after the option's name, whatever it is.
#pragma once
#include <cstdint>

// True when some argument, its leading dashes skipped, equals the name up to its first '='
// ("-help=1" counts as "help"). An argument made only of dashes is compared whole.
bool HasOption(int argc, char** argv, const char* name);

// Finds the first argument (not the last one) equal to the name over its whole length and sets
// value to the argument after it, with trailing white space overwritten in place by terminators.
// Returns false and sets value to null when there is none. The '=' form is not understood here.
bool GetOptionString(int argc, char** argv, const char* name, const char** value);

// The value's leading decimal integer (white space, sign, digits; the first other character ends
// it; no digits give 0), saturated to the int range. GetOptionInt gives 0 and GetOptionIntOr the
// default when the option has no value.
int GetOptionInt(int argc, char** argv, const char* name);
int GetOptionIntOr(int argc, char** argv, const char* name, int defaultValue);

// The value's leading decimal real number (sign, digits, fraction, exponent; no hexadecimal,
// infinity or NaN forms). The default when the option has no value, and also when the value reads
// as 0 but does not start with '0' (a value that is no number).
double GetOptionDouble(int argc, char** argv, const char* name, double defaultValue);

// The leading decimal integer of a text by the rule of GetOptionInt; end receives the first
// character after it (the text itself when there are no digits).
int ParseLeadingInt(const char* text, const char** end);

// Host surface format (a vexaSurfaceFormat_t value) guessed from a path's extension: ".bmp",
// ".dib", ".jpg", ".jpeg" BGR8; ".ppm" RGB8; ".ppm16" RGB16; ".pgm16" I16; anything else I8.
int32_t GetSurfaceFormatFromExtension(const char* path);
