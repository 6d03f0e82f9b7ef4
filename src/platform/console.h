// Console text output: standard output, unbuffered, so every fragment is on
// the screen as soon as it is written. A line end is CR LF on every host.
#pragma once

#include <string_view>

#include "program_stop.h"

namespace fotrix {

inline constexpr std::string_view kLineEnd = "\r\n";

// Holds a closed standard descriptor on /dev/null, ignores SIGPIPE and
// SIGXFSZ (a closed console or a file over the size limit is then a failed
// write) and turns Ctrl-C into a pending user break.
void PrepareConsole();

// Stops the program with a user break when Ctrl-C has come; for a quiet
// run, which acts on a break where a run with messages would write.
void CheckUserBreak();

// Writes `text` at once. A pending user break stops the program instead,
// with nothing written; a failed write is a runtime error at `where`.
void ConsoleWrite(std::string_view text, CodeLocation where);

// `text` followed by a line end, in one write.
void ConsoleWriteLine(std::string_view text, CodeLocation where);

// Writes without the user-break check and ignores failure; for the runtime
// error line, which must get out whatever state the console is in.
void ConsoleWriteRaw(std::string_view text);

// Writes `line` and "\n" to standard error, ignoring failure. When standard
// output and standard error are one terminal and the console's last text
// left its line open (a progress line), a "\n" on standard error comes
// first, so the message stands on a line of its own and the console's own
// bytes stay as they are.
void ErrorWriteLine(std::string_view line);

// The descriptor the console writes to (standard output unless set).
void SetConsoleDescriptor(int fd);

}  // namespace fotrix
