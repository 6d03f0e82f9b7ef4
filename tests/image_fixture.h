// Pictures for the image file tests: capture buffers filled from an
// asymmetric scene, the pixel data a file must then hold, and helpers to
// write files the way a run does.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "driver/capture_setup.h"
#include "fotrix/records.h"
#include "imagefile/image_writer.h"
#include "platform/files.h"
#include "platform/program_stop.h"
#include "test_support.h"

namespace fotrix::testing {

// The sample of frame line `line`, column `column` for `signal`. No two
// lines, columns or signals are alike: column c and c + 256 differ through
// the product term, and each signal is offset from the others everywhere.
inline uint8_t Sample(int line, int column, int signal) {
  return static_cast<uint8_t>(column + 3 * line + 85 * signal + ((column * line) >> 4));
}

inline constexpr uint8_t kStaleByte = 0xEE;  // buffer bytes that hold no line

struct Cuts {
  bool interlaced = false;
  int16_t top = 0;
  int16_t bottom = 0;
  int16_t left = 0;
  int16_t right = 0;
};

// The records of a run for these cuts, its buffers allocated.
inline RunRecords MakeRun(const Cuts& cuts, bool colour) {
  RunRecords run;
  run.settings.interlaced = cuts.interlaced;
  run.settings.colour = colour;
  run.settings.skipTop = cuts.top;
  run.settings.skipBottom = cuts.bottom;
  run.settings.skipLeft = cuts.left;
  run.settings.skipRight = cuts.right;
  run.geometry = PlanGeometry(run.settings);
  AllocateCaptureBuffers(run.geometry, run.buffers);
  return run;
}

// What a capture of `signal` leaves in the buffers: the kept lines at full
// width, every other byte stale.
inline void FillBuffers(RunRecords& run, int signal) {
  const CaptureGeometry& g = run.geometry;
  for (int block = 1; block <= kBufferSlots && Block(run.buffers, block) != nullptr; ++block) {
    std::memset(Block(run.buffers, block), kStaleByte, kBlockBytes);
  }
  for (int line = 0; line < g.outHeight; ++line) {
    uint8_t* bytes =
        Block(run.buffers, line / g.linesPerBuffer + 1) + (line % g.linesPerBuffer) * g.lineStride;
    for (int column = 0; column < g.lineStride; ++column) {
      bytes[column] = Sample(g.topSkip + line, column, signal);
    }
  }
}

// The raw plane of `signal`: the output lines cut to outWidth.
inline std::string ExpectedPlane(const CaptureGeometry& g, int signal) {
  std::string plane;
  for (int y = 0; y < g.outHeight; ++y) {
    for (int x = 0; x < g.outWidth; ++x) {
      plane += static_cast<char>(Sample(g.topSkip + y, g.leftSkip + x, signal));
    }
  }
  return plane;
}

inline std::string ExpectedRgb(const CaptureGeometry& g) {
  std::string rgb;
  for (int y = 0; y < g.outHeight; ++y) {
    for (int x = 0; x < g.outWidth; ++x) {
      for (int signal = 0; signal < 3; ++signal) {
        rgb += static_cast<char>(Sample(g.topSkip + y, g.leftSkip + x, signal));
      }
    }
  }
  return rgb;
}

// A greyscale run's write of the capture of `signal`.
inline void WriteGreyscale(RunRecords& run, std::string_view name, int signal = 3) {
  FillBuffers(run, signal);
  WriteImage(WriteMode::TiffGrey, name, run.settings, run.geometry, run.buffers, run.planeFiles);
}

inline void WritePlane(RunRecords& run, int signal) {
  FillBuffers(run, signal);
  run.planeFiles[static_cast<size_t>(signal)] =
      WriteImage(WriteMode::RawPlane, PlaneFileNames[static_cast<size_t>(signal)], run.settings,
                 run.geometry, run.buffers, run.planeFiles);
}

inline void WriteMerged(RunRecords& run, std::string_view name) {
  WriteImage(WriteMode::TiffColour, name, run.settings, run.geometry, run.buffers, run.planeFiles);
}

// A colour run's writes: the three plane files, then the merged TIFF file.
inline void WriteColour(RunRecords& run, std::string_view name) {
  for (int signal = 0; signal < 3; ++signal) WritePlane(run, signal);
  WriteMerged(run, name);
}

// The file as it stands now; no identity when there is none.
inline FileIdentity IdentityOfPath(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return {};
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
          static_cast<int64_t>(status.st_size)};
}

// The plane files as they stand now, taken as this run's own.
inline void AdoptPlaneFiles(RunRecords& run) {
  for (size_t signal = 0; signal < 3; ++signal) {
    run.planeFiles[signal] = IdentityOfPath(std::string(PlaneFileNames[signal]));
  }
}

// The status `action` stopped the run with, or -1 when it returned.
// A stop discards the unfinished output file, as the program's run does.
template <typename Action>
int StopStatus(Action action) {
  try {
    action();
  } catch (const ProgramStop& stop) {
    DiscardOutputFile();
    return stop.status;
  }
  return -1;
}

// Root may write any file, so as root `action` runs in a child that has
// given up its rights; its console lines reach the shared console file.
template <typename Action>
int StatusWithoutPrivilege(Action action) {
  if (geteuid() != 0) return StopStatus(action);
  ChildOptions options;
  options.unprivileged = true;
  // No stop has status 0, which the child gives for an action that returned.
  const int status = WaitChild(StartChildRunning(
      [&] {
        const int stop = StopStatus(action);
        return stop < 0 ? 0 : stop;
      },
      options));
  return status == 0 ? -1 : status;
}

struct Stop {
  int status;
  std::string console;  // everything written to the console meanwhile
  std::string error;    // and to standard error
};

template <typename Action>
Stop StopOf(Action action) {
  ConsoleCapture console;
  const int status = StopStatus(action);
  return Stop{status, console.Text(), console.ErrorText()};
}

// Equal bytes, or the first offset where they differ with both values.
inline ::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  const size_t common = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < common; ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure()
             << "first difference at offset " << i << ": " << int{static_cast<uint8_t>(actual[i])}
             << " instead of " << int{static_cast<uint8_t>(expected[i])};
    }
  }
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << actual.size() << " bytes instead of " << expected.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace fotrix::testing
