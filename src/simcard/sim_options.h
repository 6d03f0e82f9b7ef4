// The command line of fotrix-sim: the simulator's own options, then the
// program's command line untouched.
#pragma once

#include <string>

#include "sim_card.h"

namespace fotrix::sim {

struct SimOptions {
  const char* scenePath = nullptr;  // null: the built-in test card
  const char* tracePath = nullptr;  // null: no trace
  bool realtime = false;
  bool stats = false;
  Fault fault = Fault::None;
  int firstProgramArgument = 1;  // index into argv of the program's first word
};

inline constexpr const char* kSimUsage =
    "usage: fotrix-sim [--scene FILE] [--trace FILE] [--realtime] "
    "[--fault no-card|no-signal] [--stats] [--] ARGS...";

// Reads the options from argv[1] on. Each begins with "--"; the first word
// that does not, or the word after a lone "--", begins the program's command
// line. Gives back "" or what is wrong.
std::string ParseSimOptions(int argc, const char* const* argv, SimOptions& options);

// Opens the trace file and checks the scene file, whose samples are read at
// the first port access. Gives back "" or what is wrong.
std::string ConfigureCard(SimCard& card, const SimOptions& options);

// After the program's run: the statistics line and the protocol problems on
// standard error. Gives back the exit status of fotrix-sim: the program's
// own, or kProtocolErrorStatus after a protocol problem.
int FinishRun(SimCard& card, const SimOptions& options, int programStatus);

}  // namespace fotrix::sim
