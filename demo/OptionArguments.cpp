/*
 * Looks up options by name and converts their values, where a missing or unreadable value ends in
 * a default or 0 instead of an error. GetOptionString does the search that the integer and real
 * getters build on, and ParseLeadingInt does the integer conversion. HasOption scans separately
 * because it also accepts the '=' form. Nothing is cached, so each call walks argv again.
 */
#include "demo/OptionArguments.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/SurfaceFormat.h"
#include "demo/FileUtils.h"

namespace {

// The argument's name part: the text after its leading dashes, or the whole argument when it is
// made only of dashes.
const char* SkipDashes(const char* argument) {
  const char* p = argument;
  while (*p == '-') ++p;
  return *p ? p : argument;
}

// Looks for no terminator, so callers must first check that both texts have this length.
bool EqualsNoCase(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The cast matters: isspace is undefined for negative values other than EOF, and a plain char may
// be negative.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool HasOption(int argc, char** argv, const char* name) {
  if (argc < 2 || !argv || !name) return false;
  const size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const char* arg = SkipDashes(argv[i]);
    const char* equals = std::strchr(arg, '=');
    // For "-help=1" arg is "help=1" and argLength is 4, so only "help" is compared.
    const size_t argLength = equals ? static_cast<size_t>(equals - arg) : std::strlen(arg);
    if (argLength == length && EqualsNoCase(arg, name, length)) return true;
  }
  return false;
}

bool GetOptionString(int argc, char** argv, const char* name, const char** value) {
  *value = nullptr;
  if (!argv || !name) return false;
  const size_t length = std::strlen(name);
  // Stops one short of argc, since the last argument has no value after it.
  for (int i = 1; i + 1 < argc; ++i) {
    if (!argv[i] || !argv[i + 1]) continue;
    const char* arg = SkipDashes(argv[i]);
    if (std::strlen(arg) != length || !EqualsNoCase(arg, name, length)) continue;
    char* text = argv[i + 1];
    size_t end = std::strlen(text);
    while (end > 0 && IsSpace(text[end - 1])) text[--end] = '\0';
    *value = text;
    return true;
  }
  return false;
}

int ParseLeadingInt(const char* text, const char** end) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!IsDigit(*p)) {
    // A lone sign is not consumed: "-x" gives 0 with end at the start of the text.
    if (end) *end = text;
    return 0;
  }
  // Saturates instead of wrapping: the magnitude stops growing far beyond the int range.
  long long magnitude = 0;
  // Digits past the cap are still consumed, so end lands behind the whole number. The last step
  // taken starts below 2^40, which keeps magnitude under 1.1e13: well inside long long, yet far
  // enough past INT_MAX for the clamp below to notice.
  for (; IsDigit(*p); ++p) {
    if (magnitude < 1LL << 40) magnitude = magnitude * 10 + (*p - '0');
  }
  if (end) *end = p;
  long long v = negative ? -magnitude : magnitude;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int GetOptionInt(int argc, char** argv, const char* name) { return GetOptionIntOr(argc, argv, name, 0); }

int GetOptionIntOr(int argc, char** argv, const char* name, int defaultValue) {
  const char* value = nullptr;
  if (!GetOptionString(argc, argv, name, &value)) return defaultValue;
  return ParseLeadingInt(value, nullptr);
}

double GetOptionDouble(int argc, char** argv, const char* name, double defaultValue) {
  const char* value = nullptr;
  if (!GetOptionString(argc, argv, name, &value)) return defaultValue;
  // Only the decimal form is taken: strtod alone would also accept "inf", "nan" and hexadecimal.
  const char* p = value;
  while (IsSpace(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (IsDigit(*p)) ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) ++p, digits = true;
  }
  double result = 0.0;
  if (digits) {
    if (*p == 'e' || *p == 'E') {
      const char* q = p + 1;
      if (*q == '+' || *q == '-') ++q;
      // An exponent counts only when it has a digit: "2e" and "2e+" read as 2, "2e3" as 2000.
      if (IsDigit(*q)) {
        while (IsDigit(*q)) ++q;
        p = q;
      }
    }
    result = std::strtod(std::string(start, p).c_str(), nullptr);
  }
  // "0" and "0.0" stay 0, while "abc" and "-0" give the default.
  if (result == 0.0 && value[0] != '0') return defaultValue;
  return result;
}

int32_t GetSurfaceFormatFromExtension(const char* path) {
  const std::string p = path ? path : "";
  if (HasExtension(p, ".bmp") || HasExtension(p, ".dib") || HasExtension(p, ".jpg") || HasExtension(p, ".jpeg"))
    return VEXA_BGR8;
  if (HasExtension(p, ".ppm")) return VEXA_RGB8;
  if (HasExtension(p, ".ppm16")) return VEXA_RGB16;
  if (HasExtension(p, ".pgm16")) return VEXA_I16;
  return VEXA_I8;
}
