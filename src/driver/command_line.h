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

// Gives back the final setupOk (true on entry): true when every argument
// was accepted and a file name was present. The file name is stored
// upper-cased in outputFileName.
bool ParseCommandLine(const Arguments& arguments, CaptureSettings& settings,
                      std::string& outputFileName, bool& setupOk);

// Reads the value text of a switch argument (from its third character, at
// most maxLength characters) into target; 0 when it is not a number.
void ReadSwitchValue(std::string_view argument, int16_t& target, size_t maxLength);

// The usage text; clears setupOk.
void ShowUsage(bool& setupOk);

// The message, " !", an empty line and the usage text; clears setupOk.
void ReportUsageError(std::string_view message, bool& setupOk);

}  // namespace fotrix
