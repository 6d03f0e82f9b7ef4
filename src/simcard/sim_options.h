// The command line of fotrix-sim: the simulator's own options, then the
// program's command line untouched.
#pragma once

#include <cstdint>
#include <string>

#include "fotrix/version.h"
#include "platform/arguments.h"
#include "sim_card.h"

namespace fotrix::sim {

struct SimOptions {
  const char* scenePath = nullptr;  // null: the built-in test card
  const char* tracePath = nullptr;  // null: no trace
  bool realtime = false;
  bool stats = false;
  bool help = false;     // --help: the help text, and no run
  bool version = false;  // --version: the version line, and no run
  Fault fault = Fault::None;
  int64_t faultFrom = 0;         // @us=T: the virtual time it strikes
  int faultPass = 0;             // @pass=N: the pass it strikes at; 0: none
  int firstProgramArgument = 1;  // index into argv of the program's first word
};

inline constexpr const char* kSimUsage =
    "usage: fotrix-sim [--scene FILE] [--trace FILE] [--realtime] "
    "[--fault no-card|no-signal[@pass=N|@us=T]] [--stats] [--] ARGS...";

// What --help shows on standard output.
inline constexpr const char* kSimHelp =
    "  --scene FILE   the picture before the card: a binary PGM (P5) or PPM (P6) of\n"
    "                 maxval 255, scaled to 640x640 (default: the built-in test card);\n"
    "                 a file, a pipe or a FIFO, \"-\" for standard input\n"
    "  --trace FILE   one line per port access: TIME PORT DIR VALUE MASK; never the\n"
    "                 scene file, the output file or a plane file\n"
    "  --realtime     pace the virtual clock to the wall clock\n"
    "  --fault KIND   no-card: every read gives 0xFF; no-signal: no field sync ever\n"
    "                 KIND@pass=N: from the start of pass N (counted from 1, as\n"
    "                 --stats counts them); KIND@us=T: from virtual time T us\n"
    "  --stats        at the end, on standard error:\n"
    "                 sim-stats: captures=C passes=P fields=N virtual-us=T\n"
    "  --version      the version, and no run\n"
    "ARGS, from the first word without \"--\" or after a lone \"--\", are the\n"
    "program's command line, as fotrix takes it.\n";

// What --version shows on standard output.
inline constexpr const char* kSimVersion = "fotrix-sim (Fotrix) " FOTRIX_VERSION "\n";

// Reads the options from argv[1] on. Each begins with "--"; the first word
// that does not, or the word after a lone "--", begins the program's command
// line. Gives back "" or what is wrong.
std::string ParseSimOptions(int argc, const char* const* argv, SimOptions& options);

// Checks the scene file, whose samples are read at the first port access
// (a stream's: standard input, a pipe, a FIFO, are read at once), and opens
// the trace file, unless it is a file the run reads or writes: the scene
// file, the output file that `program` (the program's command line) names,
// or a plane file. Gives back "" or what is wrong.
std::string ConfigureCard(SimCard& card, const SimOptions& options, const Arguments& program);

// After the program's run: the statistics line, a trace that could not be
// written and the protocol problems on standard error. Gives back the exit
// status of fotrix-sim: kProtocolErrorStatus after a protocol problem, else
// the program's own unless that is 0 and the trace was cut short
// (kTraceFailedStatus).
int FinishRun(SimCard& card, const SimOptions& options, int programStatus);

}  // namespace fotrix::sim
