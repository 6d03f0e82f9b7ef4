#include "fuzz_support.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"

namespace fotrix::fuzz {

namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "BUG: %s\n", what);
  std::abort();
}

}  // namespace

Arguments WordsFromInput(const uint8_t* data, size_t size) {
  const size_t length = std::min<size_t>(size, 1024);
  std::string commandLine(reinterpret_cast<const char*>(data), length);
  commandLine = commandLine.substr(0, commandLine.find('\0'));
  return SplitArguments({commandLine});
}

void SilenceConsole() {
  static const int devNull = [] {
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    SetConsoleDescriptor(fd);
    return fd;
  }();
  (void)devNull;
}

void CheckSetupInvariants(const RunRecords& run) {
  const CaptureGeometry& g = run.geometry;
  Require(g.outWidth >= 1 && g.outHeight >= 1, "empty output image accepted");
  Require(g.topSkip >= 0 && g.topSkip + g.outHeight <= g.frameHeight,
          "capture lines outside the frame");
  Require(g.leftSkip >= 0 && g.leftSkip + g.outWidth <= g.lineStride,
          "written columns outside the line");
  Require(g.bufferCount >= 1 && g.bufferCount <= kBufferSlots, "buffer plan beyond the table");
  Require(g.totalBytes == int32_t{g.outWidth} * g.outHeight * (run.settings.colour ? 3 : 1),
          "totalBytes does not match the image");
  const int blocks = std::max<int>(g.bufferCount, kMinimumBlocks);
  for (int i = 1; i <= kBufferSlots; ++i) {
    const bool allocated = run.buffers.slots[static_cast<size_t>(i - 1)] != nullptr;
    Require(allocated == (i <= blocks), "allocated blocks do not match the plan");
  }
  const std::string& name = run.outputFileName;
  Require(name.size() >= 4 && name.size() <= 67 + 8 + 4 && name.ends_with(".TIF"),
          "output file name out of form");
}

}  // namespace fotrix::fuzz
