#include "command_line.h"

#include <array>
#include <optional>

#include "fotrix/version.h"
#include "platform/code_locations.h"
#include "platform/console.h"

namespace fotrix {

namespace {

constexpr size_t kSkipValueLength = 4;
constexpr size_t kSignalValueLength = 1;

constexpr std::array<std::string_view, 20> kUsageText = {
    "Fotrix " FOTRIX_VERSION "  22 Dec 2026  by the Fotrix developers",
    "Digitises images using the Malkoria PC video digitiser",
    "",
    "Usage : Fotrix [{-|/}<switch>...] <filename>",
    "",
    "<Switches>",
    "  ?: Display this message",
    "  n: Non-interlaced (default, odd or even frame only, 640x320)",
    "  i: Interlaced (both odd and even frames, 640x640)",
    "  o: Odd frame (default, ignored for -i)",
    "  e: Even frame (ignored for -i)",
    "  v: Verbose, give messages (default)",
    "  q: Quiet, no messages",
    "  g: Digitise greyscale image (default, 1 pass)",
    "  c: Digitise 24-bit RGB colour image (3 passes), -s ignored",
    "  t<val>: Skip top <val> lines in output image (default 0)",
    "  b<val>: Skip bottom <val> lines in output image (default 0)",
    "  l<val>: Skip left <val> pixels in output image (default 0)",
    "  r<val>: Skip right <val> pixels in output image (default 0)",
    "  s<val>: Digitise signal <val> (0=R,1=G,2=B,3=B/W, default 3)",
};

std::optional<int> DigitValue(char c, int base) {
  int value = 0;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (base == 16 && c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else if (base == 16 && c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else {
    return std::nullopt;
  }
  return value;
}

// [+|-] (digits | "$" hexdigits), filling the whole text. The text has at
// most four characters, so the value always fits 16 bits.
std::optional<int> ParseNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    const std::optional<int> digit = DigitValue(c, base);
    if (!digit) return std::nullopt;
    value = value * base + *digit;
  }
  return negative ? -value : value;
}

// A word that begins with "/" and holds a further "/" is an absolute path,
// not a switch: "/srv/shots/pic", but "/c" and "/t$1F".
bool IsSwitch(std::string_view argument) {
  if (argument.empty()) return false;
  if (argument.front() == '-') return true;
  return argument.front() == '/' && argument.find('/', 1) == std::string_view::npos;
}

// Acts on one switch argument by its letter.
void ApplySwitch(std::string_view argument, CaptureSettings& settings, SetupState& setup) {
  if (argument.size() < 2) {
    ReportUsageError("Switch letter missing after '" + std::string(argument) + "'", setup);
    return;
  }
  const char letter = argument[1];
  switch (letter) {
    case '?': ShowUsage(setup); break;
    case 'q': settings.quiet = true; break;
    case 'v': settings.quiet = false; break;
    case 'i': settings.interlaced = true; break;
    case 'n': settings.interlaced = false; break;
    case 'e': settings.evenField = true; break;
    case 'o': settings.evenField = false; break;
    case 'c': settings.colour = true; break;
    case 'g': settings.colour = false; break;
    case 't': ReadSwitchValue(argument, settings.skipTop, kSkipValueLength); break;
    case 'b': ReadSwitchValue(argument, settings.skipBottom, kSkipValueLength); break;
    case 'l': ReadSwitchValue(argument, settings.skipLeft, kSkipValueLength); break;
    case 'r': ReadSwitchValue(argument, settings.skipRight, kSkipValueLength); break;
    case 's': ReadSwitchValue(argument, settings.signal, kSignalValueLength); break;
    default: ReportUsageError("Unknown switch '" + std::string(1, letter) + "'", setup); break;
  }
}

}  // namespace

bool ParseCommandLine(const Arguments& arguments, CaptureSettings& settings, std::string& fileName,
                      SetupState& setup) {
  settings = CaptureSettings{};
  fileName.clear();
  const size_t n = arguments.size();
  for (size_t i = 0; i < n && setup == SetupState::Ok; ++i) {
    const std::string& argument = arguments[i];
    if (IsSwitch(argument)) {
      ApplySwitch(argument, settings, setup);
    } else if (i == n - 1) {
      fileName = argument;
    } else {
      ReportUsageError("Trailing junk", setup);
    }
  }
  if (n == 0) ShowUsage(setup);
  // A name with no own name ("out/", ".hidden") would write a hidden ".TIF".
  if (n > 0 && setup == SetupState::Ok && OwnName(fileName).empty()) {
    ReportUsageError("Missing filename", setup);
  }
  return setup == SetupState::Ok;
}

size_t OwnNameStart(std::string_view fileName) {
  const size_t lastSeparator = fileName.find_last_of("\\:/");
  return lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;
}

std::string_view OwnName(std::string_view fileName) {
  const std::string_view own = fileName.substr(OwnNameStart(fileName));
  return own.substr(0, own.find('.'));
}

void ReadSwitchValue(std::string_view argument, int16_t& target, size_t maxLength) {
  const std::string_view valueText =
      argument.size() > 2 ? argument.substr(2, maxLength) : std::string_view{};
  target = static_cast<int16_t>(ParseNumber(valueText).value_or(0));
}

void ShowUsage(SetupState& setup) {
  for (const std::string_view line : kUsageText) ConsoleWriteLine(line, sites::kUsageText);
  setup = SetupState::UsageShown;
}

void ReportUsageError(std::string_view message, SetupState& setup) {
  ConsoleWriteLine(std::string(message) + " !", sites::kUsageReport);
  ConsoleWriteLine("", sites::kUsageReport);
  ShowUsage(setup);
  setup = SetupState::Rejected;
}

}  // namespace fotrix
