// The write calls this process makes to named regular files, as the system
// sees them: the test executable is linked with --wrap=write and
// --wrap=writev, so every call of either in the program's code comes here
// first; a gathered write logs each of its pieces. The programs themselves
// carry nothing of it.
#pragma once

#include <cstddef>
#include <vector>

namespace fotrix::testing {

void StartWriteLog();                // empties the log and turns it on
std::vector<size_t> StopWriteLog();  // turns it off; the byte count of each call or piece, in order

}  // namespace fotrix::testing
