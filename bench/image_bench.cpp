// The image file benchmarks: the program's writes of a greyscale and a
// colour TIFF file from filled capture buffers, and its colour merge, each
// next to libtiff writing the same image and to plain write() calls of the
// same bytes. Only the file work is timed (manual time, wall clock): filling
// the buffers as a capture would and removing the last run's file are not.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imagefile/colour_merge.h"
#include "imagefile/image_writer.h"
#include "platform/program_stop.h"

namespace fotrix::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGreySignal = 3;
const std::string kTiffName = "PIC.TIF";

// Runs `work` and adds its wall time to `seconds`; gives back its result.
template <typename Work>
bool Timed(double& seconds, Work work) {
  const Clock::time_point start = Clock::now();
  const bool ok = work();
  seconds += std::chrono::duration<double>(Clock::now() - start).count();
  return ok;
}

// The program's own call; a runtime error (its line already written) is a
// failed write here.
bool ProgramWrite(WriteMode mode, std::string_view name, Picture& picture, int signal = 0) {
  try {
    const FileIdentity written = WriteImage(mode, name, picture.run.settings, picture.run.geometry,
                                            picture.run.buffers, picture.run.planeFiles);
    if (mode == WriteMode::RawPlane) picture.run.planeFiles[static_cast<size_t>(signal)] = written;
    return true;
  } catch (const ProgramStop&) {
    return false;
  }
}

// The plane files written by plain calls, as the merge expects to find them.
void NotePlaneFiles(Picture& picture) {
  for (size_t signal = 0; signal < 3; ++signal) {
    struct stat status {};
    if (stat(std::string(PlaneFileNames[signal]).c_str(), &status) != 0) continue;
    picture.run.planeFiles[signal] = {static_cast<uint64_t>(status.st_dev),
                                      static_cast<uint64_t>(status.st_ino),
                                      static_cast<int64_t>(status.st_size)};
  }
}

void Finish(benchmark::State& state, const Picture& picture, const std::string& problem) {
  if (!problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  const auto fileBytes = static_cast<int64_t>(picture.header.headerLength) +
                         static_cast<int64_t>(picture.pixels.size());
  state.SetBytesProcessed(state.iterations() * fileBytes);
}

// The greyscale TIFF file as a run writes it: header, then the buffers in
// one gathered write, compacting cut lines inside the buffers first.
void GreyProgram(benchmark::State& state, Picture& picture) {
  for (auto _ : state) {
    RemoveFile(kTiffName);
    FillBuffers(picture, kGreySignal);
    double seconds = 0;
    if (!Timed(seconds, [&] { return ProgramWrite(WriteMode::TiffGrey, kTiffName, picture); })) {
      return Finish(state, picture, "the program's write failed");
    }
    state.SetIterationTime(seconds);
  }
  Finish(state, picture, CheckFileBytes(kTiffName, picture));
}

// The colour TIFF file as a run writes it from the buffers: a plane file
// after each of the three captures, then the merged TIFF file.
void ColourProgram(benchmark::State& state, Picture& picture) {
  for (auto _ : state) {
    RemoveFile(kTiffName);
    double seconds = 0;
    bool ok = true;
    for (int signal = 0; ok && signal < 3; ++signal) {
      FillBuffers(picture, signal);
      ok = Timed(seconds, [&] {
        return ProgramWrite(WriteMode::RawPlane, PlaneFileNames[static_cast<size_t>(signal)],
                            picture, signal);
      });
    }
    ok = ok &&
         Timed(seconds, [&] { return ProgramWrite(WriteMode::TiffColour, kTiffName, picture); });
    if (!ok) return Finish(state, picture, "the program's write failed");
    state.SetIterationTime(seconds);
  }
  Finish(state, picture, CheckFileBytes(kTiffName, picture));
}

void Libtiff(benchmark::State& state, Picture& picture) {
  for (auto _ : state) {
    RemoveFile(kTiffName);
    double seconds = 0;
    if (!Timed(seconds, [&] { return WriteTiffLibtiff(kTiffName, picture); })) {
      return Finish(state, picture, "libtiff's write failed");
    }
    state.SetIterationTime(seconds);
  }
  Finish(state, picture, CheckLibtiffPixels(kTiffName, picture));
}

// The TIFF file's bytes by plain writes: the pixel data in one for a
// greyscale file (the program gathers its buffers into one), in the merge's
// chunks for a colour one.
void Floor(benchmark::State& state, Picture& picture) {
  const std::vector<size_t> pieces =
      picture.run.settings.colour ? std::vector<size_t>{3 * MergeChunkBytes(picture.run.buffers)}
                                  : std::vector<size_t>{picture.pixels.size()};
  for (auto _ : state) {
    RemoveFile(kTiffName);
    double seconds = 0;
    if (!Timed(seconds, [&] { return WriteTiffFloor(kTiffName, picture, pieces); })) {
      return Finish(state, picture, "the plain writes failed");
    }
    state.SetIterationTime(seconds);
  }
  Finish(state, picture, CheckFileBytes(kTiffName, picture));
}

// The floor of the way a colour run must go, through its plane files: the
// three planes written, read back and written out by plain calls.
void FloorViaPlanes(benchmark::State& state, Picture& picture) {
  for (auto _ : state) {
    RemoveFile(kTiffName);
    double seconds = 0;
    const bool ok = Timed(
        seconds, [&] { return WritePlaneFiles(picture) && WriteMergeFloor(kTiffName, picture); });
    if (!ok) return Finish(state, picture, "the plain writes failed");
    state.SetIterationTime(seconds);
  }
  Finish(state, picture, "");
}

// The merge alone: the TiffColour write, with the plane files in place.
void MergeProgram(benchmark::State& state, Picture& picture) {
  for (auto _ : state) {
    RemoveFile(kTiffName);
    if (!WritePlaneFiles(picture)) return Finish(state, picture, "the plane files failed");
    NotePlaneFiles(picture);
    double seconds = 0;
    if (!Timed(seconds, [&] { return ProgramWrite(WriteMode::TiffColour, kTiffName, picture); })) {
      return Finish(state, picture, "the program's merge failed");
    }
    state.SetIterationTime(seconds);
  }
  Finish(state, picture, CheckFileBytes(kTiffName, picture));
}

void MergeFloor(benchmark::State& state, Picture& picture) {
  for (auto _ : state) {
    RemoveFile(kTiffName);
    if (!WritePlaneFiles(picture)) return Finish(state, picture, "the plane files failed");
    double seconds = 0;
    if (!Timed(seconds, [&] { return WriteMergeFloor(kTiffName, picture); })) {
      return Finish(state, picture, "the plain merge failed");
    }
    state.SetIterationTime(seconds);
  }
  Finish(state, picture, "");
}

using Body = void (*)(benchmark::State&, Picture&);

void Register(const std::string& name, Body body, Picture& picture) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [body, &picture](benchmark::State& state) { body(state, picture); })
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

std::string Size(const Picture& picture) {
  return std::to_string(picture.run.geometry.outWidth) + "x" +
         std::to_string(picture.run.geometry.outHeight);
}

void RegisterImageBenchmarks() {
  // Cuts of odd widths on the cut-line path, so that no line starts aligned.
  const Cuts cut{false, 2, 2, 3, 5};
  const Cuts interlacedCut{true, 2, 2, 3, 5};
  static std::vector<std::unique_ptr<Picture>> pictures;
  struct Image {
    const char* path;
    Cuts cuts;
  };
  for (const Image& image : {Image{"whole", {}}, Image{"cut", cut}}) {
    Picture& picture =
        *pictures.emplace_back(std::make_unique<Picture>(MakePicture(image.cuts, false)));
    const std::string stem = std::string("Write/grey") + Size(picture) + "/" + image.path + "/";
    Register(stem + "fotrix", GreyProgram, picture);
    Register(stem + "libtiff", Libtiff, picture);
    Register(stem + "floor", Floor, picture);
  }
  for (const Image& image : {Image{"whole", {true}}, Image{"cut", interlacedCut}}) {
    Picture& picture =
        *pictures.emplace_back(std::make_unique<Picture>(MakePicture(image.cuts, true)));
    const std::string stem = std::string("Write/colour") + Size(picture) + "/" + image.path + "/";
    Register(stem + "fotrix", ColourProgram, picture);
    Register(stem + "libtiff", Libtiff, picture);
    Register(stem + "floor", Floor, picture);
    Register(stem + "floor_via_planes", FloorViaPlanes, picture);
    if (image.path == std::string("whole")) {
      const std::string merge = "Merge/colour" + Size(picture) + "/";
      Register(merge + "fotrix", MergeProgram, picture);
      Register(merge + "floor", MergeFloor, picture);
    }
  }
}

[[maybe_unused]] const bool registered = (RegisterImageBenchmarks(), true);

}  // namespace

}  // namespace fotrix::bench
