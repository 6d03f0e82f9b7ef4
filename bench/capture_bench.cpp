// A whole capture through the simulated card: the signal selection and the
// program's 64 or 128 phase passes, with the card model behind every port
// access, in host time per sample, next to the virtual time the passes take
// on the card.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "capture/frame_capture.h"
#include "capture/port_interface.h"
#include "driver/capture_setup.h"
#include "fotrix/records.h"
#include "platform/program_stop.h"
#include "simcard/sim_card.h"

namespace fotrix::bench {

namespace {

constexpr int16_t kGreySignal = 3;

void Capture(benchmark::State& state, bool interlaced) {
  RunRecords run;
  run.settings.interlaced = interlaced;
  run.geometry = PlanGeometry(run.settings);
  AllocateCaptureBuffers(run.geometry, run.buffers);
  sim::SimCard& card = sim::ActiveCard();
  const int problemsBefore = card.problemCount;
  int64_t virtualMicroseconds = 0;
  try {
    for (auto _ : state) {
      // The selection is part of every capture, as in the program's run:
      // after it the card renders the signal's samples afresh. Its 100 ms
      // settling time is not the capture's.
      SelectSignal(kGreySignal);
      const int64_t start = card.now;
      Digitise(run.settings, run.geometry, run.buffers);
      virtualMicroseconds += card.now - start;
    }
  } catch (const ProgramStop& stop) {
    state.SkipWithError(("the capture stopped with status " + std::to_string(stop.status)).c_str());
    return;
  }
  if (card.problemCount != problemsBefore) {
    state.SkipWithError(("the card saw a protocol error: " + card.problems.back()).c_str());
    return;
  }
  const double samples = double{kLineStride} * run.geometry.outHeight;
  state.counters["ns_per_sample"] = benchmark::Counter(
      samples * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["simulated_ms"] = benchmark::Counter(
      static_cast<double>(virtualMicroseconds) / 1000.0, benchmark::Counter::kAvgIterations);
}

[[maybe_unused]] const bool registered = [] {
  benchmark::RegisterBenchmark("Capture/field640x320/fotrix", [](benchmark::State& state) {
    Capture(state, false);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Capture/interlaced640x640/fotrix", [](benchmark::State& state) {
    Capture(state, true);
  })->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

}  // namespace fotrix::bench
