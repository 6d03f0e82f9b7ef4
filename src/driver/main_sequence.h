// The program's one straight run, from the command line to the exit status.
#pragma once

#include "platform/arguments.h"

namespace fotrix {

// Runs the program on the words of its command line and gives back its exit
// status: 0 after a completed run or a user error, 255 after a user break,
// the code of a runtime error.
int RunFotrix(const Arguments& arguments);

}  // namespace fotrix
