// Any bytes as a scene, read once from a file and once through a pipe: both
// come to the same verdict, and a scene read from both holds the same
// samples.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "simcard/sim_scene.h"

namespace {

constexpr size_t kPipeBytes = 60000;  // fits a pipe's buffer: written before it is read

struct Reading {
  std::string problem;
  fotrix::sim::Scene scene;
};

Reading ReadScene(int fd) {
  Reading reading;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  fotrix::sim::SceneFile file;
  reading.problem = fotrix::sim::OpenSceneFile(path.c_str(), file);
  if (reading.problem.empty()) reading.problem = fotrix::sim::LoadScene(file, reading.scene);
  fotrix::fuzz::Require(file.fd == -1, "the scene is left open");
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fotrix::fuzz::Require;
  if (size > kPipeBytes) return 0;
  const int memory = memfd_create("scene", MFD_CLOEXEC);
  Require(memory >= 0 && write(memory, data, size) == static_cast<ssize_t>(size), "memfd");
  std::array<int, 2> ends{};
  Require(pipe(ends.data()) == 0 && write(ends[1], data, size) == static_cast<ssize_t>(size),
          "pipe");
  close(ends[1]);
  const Reading fromFile = ReadScene(memory);
  const Reading fromPipe = ReadScene(ends[0]);
  close(memory);
  close(ends[0]);
  Require(fromFile.problem == fromPipe.problem, "a file and a pipe get different verdicts");
  if (fromFile.problem.empty()) {
    const int channels = fromFile.scene.channels;
    Require(channels == 1 || channels == 3, "a loaded scene of neither 1 nor 3 channels");
    Require(fromPipe.scene.channels == channels &&
                std::memcmp(fromFile.scene.samples.get(), fromPipe.scene.samples.get(),
                            size_t{fotrix::sim::kSceneSize} * fotrix::sim::kSceneSize *
                                static_cast<size_t>(channels)) == 0,
            "a file and a pipe give different samples");
  }
  return 0;
}
