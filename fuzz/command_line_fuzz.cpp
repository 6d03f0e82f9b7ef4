// Any command line through setup: settings, geometry, buffer plan and output
// name, or the usage report with nothing allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "driver/capture_setup.h"
#include "fuzz_support.h"
#include "platform/program_stop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fotrix;
  fuzz::SilenceConsole();
  RunRecords run;
  bool ready = false;
  try {
    ready = PrepareCapture(fuzz::WordsFromInput(data, size), run) == SetupState::Ok;
  } catch (const ProgramStop&) {
    std::abort();  // setup stops only when memory runs out
  }
  if (ready) {
    fuzz::CheckSetupInvariants(run);
  } else {
    for (const auto& slot : run.buffers.slots) {
      if (slot) std::abort();
    }
  }
  return 0;
}
