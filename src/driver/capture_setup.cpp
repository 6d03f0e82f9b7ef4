#include "capture_setup.h"

#include <algorithm>

#include "platform/arguments.h"
#include "platform/memory.h"

namespace fotrix {

namespace {

constexpr size_t kOwnNameLength = 8;

// Checks the cuts in the order that decides which single message is shown.
bool CutsLeaveAnImage(const CaptureSettings& settings, SetupState& setup) {
  const int frameHeight = settings.interlaced ? 640 : 320;
  const int outHeight = frameHeight - settings.skipTop - settings.skipBottom;
  if (outHeight <= 0) {
    ReportUsageError("No output height left, lower -t/-b values", setup);
    return false;
  }
  const bool odd =
      (settings.skipTop % 2 != 0) || (settings.skipBottom % 2 != 0) || (outHeight % 2 != 0);
  if (settings.interlaced && odd) {
    ReportUsageError("Resulting height, -t and -b values must be even for -i", setup);
    return false;
  }
  const int outWidth = kLineStride - settings.skipLeft - settings.skipRight;
  if (outWidth <= 0) {
    ReportUsageError("No output width left, lower -l/-r values", setup);
    return false;
  }
  // A negative cut would have the capture read lines the frame does not
  // have and the writer take bytes from outside the lines.
  if (settings.skipTop < 0 || settings.skipBottom < 0 || settings.skipLeft < 0 ||
      settings.skipRight < 0) {
    ReportUsageError("Negative -t/-b/-l/-r values not allowed", setup);
    return false;
  }
  return true;
}

}  // namespace

CaptureGeometry PlanGeometry(const CaptureSettings& settings) {
  CaptureGeometry g;
  g.frameHeight = settings.interlaced ? 640 : 320;
  g.outHeight = static_cast<int16_t>(g.frameHeight - settings.skipTop - settings.skipBottom);
  g.lineStride = kLineStride;
  g.outWidth = static_cast<int16_t>(g.lineStride - settings.skipLeft - settings.skipRight);
  g.topSkip = settings.skipTop;
  g.leftSkip = settings.skipLeft;
  g.totalBytes = int32_t{g.outWidth} * int32_t{g.outHeight} * (settings.colour ? 3 : 1);
  g.linesPerBuffer = static_cast<int16_t>(kBlockBytes / g.lineStride);
  g.bytesPerBuffer = static_cast<int16_t>(g.linesPerBuffer * g.lineStride);
  g.bufferCount = static_cast<int16_t>((g.outHeight + g.linesPerBuffer - 1) / g.linesPerBuffer);
  g.linesInLastBuffer = static_cast<int16_t>(g.outHeight - (g.bufferCount - 1) * g.linesPerBuffer);
  g.bytesInLastBuffer = static_cast<int16_t>(g.linesInLastBuffer * g.lineStride);
  return g;
}

void AllocateCaptureBuffers(const CaptureGeometry& geometry, CaptureBuffers& buffers) {
  const int blocks = std::max<int>(geometry.bufferCount, kMinimumBlocks);
  buffers.slots = {};
  buffers.storage = AllocateBlocks(blocks);
  for (int i = 0; i < blocks; ++i) {
    buffers.slots[static_cast<size_t>(i)] = buffers.storage.get() + i * ptrdiff_t{kBlockBytes};
  }
}

std::string OutputFileName(std::string_view fileName) {
  std::string name(fileName.substr(0, OwnNameStart(fileName)));
  for (const char c : FirstCharacters(OwnName(fileName), kOwnNameLength)) {
    name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return name + ".TIF";
}

SetupState PrepareCapture(const Arguments& arguments, RunRecords& run) {
  SetupState setup = SetupState::Ok;
  if (!ParseCommandLine(arguments, run.settings, run.outputFileName, setup)) return setup;
  if (!CutsLeaveAnImage(run.settings, setup)) return setup;
  run.geometry = PlanGeometry(run.settings);
  AllocateCaptureBuffers(run.geometry, run.buffers);
  run.outputFileName = OutputFileName(run.outputFileName);
  return setup;
}

}  // namespace fotrix
