#include "main_sequence.h"

#include <cerrno>
#include <new>
#include <string>

#include "capture/frame_capture.h"
#include "capture/port_interface.h"
#include "capture_setup.h"
#include "fotrix/records.h"
#include "imagefile/image_writer.h"
#include "platform/code_locations.h"
#include "platform/files.h"
#include "platform/program_stop.h"
#include "progress.h"

namespace fotrix {

namespace {

constexpr std::string_view kTempFileKind = "temp file";
constexpr std::string_view kTiffFileKind = "TIFF file";

void RunGreyscale(RunRecords& run) {
  const CaptureSettings& settings = run.settings;
  AnnounceDigitising(settings, run.geometry, settings.signal);
  SelectSignal(settings.signal);
  Digitise(settings, run.geometry, run.buffers);
  Msg(settings, "");
  AnnounceWriting(settings, run.geometry, kTiffFileKind, run.outputFileName);
  WriteImage(WriteMode::TiffGrey, run.outputFileName, settings, run.geometry, run.buffers,
             run.planeFiles);
  Msg(settings, "");
}

// The colour passes capture the signals 0, 1 and 2, whatever -s says. The
// lock keeps another colour run in this directory off the plane files from
// the first capture to the end of the merge.
void RunColour(RunRecords& run) {
  const CaptureSettings& settings = run.settings;
  const int planeLock = LockWorkingDirectory(sites::kPlaneLockOpen, sites::kPlaneLockTaken);
  for (int16_t colourPass = 0; colourPass <= 2; ++colourPass) {
    const std::string planeFileName(PlaneFileNames[static_cast<size_t>(colourPass)]);
    AnnounceDigitising(settings, run.geometry, colourPass);
    SelectSignal(colourPass);
    Digitise(settings, run.geometry, run.buffers);
    Msg(settings, "");
    AnnounceWriting(settings, run.geometry, kTempFileKind, planeFileName);
    run.planeFiles[static_cast<size_t>(colourPass)] = WriteImage(
        WriteMode::RawPlane, planeFileName, settings, run.geometry, run.buffers, run.planeFiles);
    Msg(settings, "");
  }
  AnnounceWriting(settings, run.geometry, kTiffFileKind, run.outputFileName);
  WriteImage(WriteMode::TiffColour, run.outputFileName, settings, run.geometry, run.buffers,
             run.planeFiles);
  UnlockWorkingDirectory(planeLock);
  Msg(settings, "");
}

}  // namespace

int RunFotrix(const Arguments& arguments) {
  try {
    RunRecords run;
    switch (PrepareCapture(arguments, run)) {
      case SetupState::Ok: break;
      case SetupState::UsageShown: return 0;
      case SetupState::Rejected: return kRejectedStatus;
    }
    if (run.settings.colour) {
      RunColour(run);
    } else {
      RunGreyscale(run);
    }
    return 0;
  } catch (const ProgramStop& stop) {
    // No file a reader could take for the picture is left behind.
    DiscardOutputFile();
    return stop.status;
  } catch (const std::bad_alloc&) {
    DiscardOutputFile();
    ReportRuntimeError(kErrorOutOfMemory, sites::kOutOfMemory, WithReason("out of memory", ENOMEM));
    return kErrorOutOfMemory;
  }
}

}  // namespace fotrix
