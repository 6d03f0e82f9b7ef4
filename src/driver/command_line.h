// The command line: switches into CaptureSettings, the file name argument
// into the output file name, and the usage text and error report that a
// rejected command line ends with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fotrix/records.h"
#include "platform/arguments.h"

namespace fotrix {

// How the setup ended: ready for the run, with the usage text alone (no
// arguments, or "?"), or rejected by an error report. The last is exit
// status 1, the usage text alone 0.
enum class SetupState : uint8_t { Ok, UsageShown, Rejected };

inline constexpr int kRejectedStatus = 1;

// Gives back true when setup is still Ok (as it is on entry): every argument
// was accepted and a file name with an own name was present. The file name
// is stored as typed in fileName.
bool ParseCommandLine(const Arguments& arguments, CaptureSettings& settings, std::string& fileName,
                      SetupState& setup);

// Where the file's own name begins: behind the last "\", ":" or "/", or at
// the start. What stands before is the directory part.
size_t OwnNameStart(std::string_view fileName);

// The file's own name up to its first "."; empty for "out/", ".", ".." and
// ".hidden", which name no file of their own.
std::string_view OwnName(std::string_view fileName);

// Reads the value text of a switch argument (from its third character, at
// most maxLength characters) into target; 0 when it is not a number.
void ReadSwitchValue(std::string_view argument, int16_t& target, size_t maxLength);

// The usage text; setup becomes UsageShown.
void ShowUsage(SetupState& setup);

// The message, " !", an empty line and the usage text; setup becomes
// Rejected.
void ReportUsageError(std::string_view message, SetupState& setup);

}  // namespace fotrix
