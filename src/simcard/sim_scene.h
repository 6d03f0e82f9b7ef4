// The picture in front of the simulated card: a 640 x 640 frame, either the
// built-in test card (computed per sample, so it takes no memory) or a
// binary PGM or PPM file scaled to the frame by nearest neighbour.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fotrix::sim {

inline constexpr int kSceneSize = 640;

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

struct Scene {
  // 0: the built-in test card; 1: grey samples (PGM); 3: RGB samples (PPM).
  int channels = 0;
  std::unique_ptr<uint8_t[]> samples;  // kSceneSize x kSceneSize x channels, row by row
};

// A scene file whose header has been checked; its samples are read later.
struct SceneFile {
  const char* path = nullptr;  // "-": standard input
  int fd = -1;                 // -1: no file
  int width = 0;
  int height = 0;
  int channels = 0;
  int64_t dataOffset = 0;  // bytes of the header
  // A stream (pipe, FIFO, terminal, standard input) is read in order, not
  // at offsets: `ahead` holds its samples read with the header, `rowsRead`
  // counts the rows taken since.
  bool stream = false;
  std::vector<uint8_t> ahead;
  int rowsRead = 0;
};

// The built-in test card: colour bars, a grey ramp, 1-pixel stripes in both
// directions (the horizontal ones fill one field only), a red "F" on blue,
// a frequency sweep, a line ruler at the left edge and a column code at the
// bottom, so that no two columns, lines, fields or channels are alike.
Rgb BuiltInPixel(int x, int y);

// (299 R + 587 G + 114 B + 500) div 1000.
uint8_t Luminance(Rgb pixel);

// The sample of `signal` at column x, frame line y: signals 0, 1, 2 give
// red, green, blue, signal 3 the luminance (a PGM its grey value on all
// four), every other signal 0.
uint8_t SceneSample(const Scene& scene, int signal, int x, int y);

// SceneSample of `signal` at column x of the frame lines parity,
// parity + 2, ..., kSceneSize - 2 + parity (those of one field) into
// out[0] to out[kSceneSize / 2 - 1], worked out a column at a time rather
// than a sample at a time.
void SceneColumn(const Scene& scene, int signal, int x, int parity, uint8_t* out);

// Opens `path` ("-": standard input) and checks its header, and a regular
// file's length; a stream's length shows only when LoadScene reads it.
// Gives back "" or what is wrong with the file.
std::string OpenSceneFile(const char* path, SceneFile& file);

// Reads the samples of an opened scene file into `scene`, scaled to
// 640 x 640 (source x = x * width div 640, the same for y), and closes the
// file. Gives back "" or what went wrong.
std::string LoadScene(SceneFile& file, Scene& scene);

}  // namespace fotrix::sim
