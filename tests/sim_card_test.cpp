// The simulated card on its own: video timing, the read-out of the phase
// columns, the scene and its files, and the protocol checks.
#include "simcard/sim_card.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "capture/frame_capture.h"
#include "capture/port_inline.h"
#include "capture/port_interface.h"
#include "driver/capture_setup.h"
#include "sim_test_support.h"
#include "simcard/sim_options.h"
#include "simcard/sim_scene.h"
#include "test_support.h"

namespace fotrix {
namespace {

using testing::SimCardTest;

// Different in every sample, channel and line, from a fixed recurrence.
sim::Scene NoiseScene(int channels) {
  sim::Scene scene;
  scene.channels = channels;
  const size_t count = size_t{640} * 640 * static_cast<size_t>(channels);
  scene.samples = std::make_unique<uint8_t[]>(count);
  uint32_t state = 12345;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245U + 12345U;
    scene.samples[i] = static_cast<uint8_t>(state >> 24);
  }
  return scene;
}

using CardTimingTest = SimCardTest;

TEST_F(CardTimingTest, ShowsSyncThenHoldAtTheStartOfEveryFieldAndAlternatesTheFields) {
  struct Row {
    int64_t time;
    uint8_t bits;  // Hold 0x01, Sync 0x02, Even 0x04
  };
  const std::vector<Row> rows = {
      {0, 0x02},     {30, 0x02},    {31, 0x01},        {38, 0x01},    {39, 0x00},
      {19999, 0x00}, {20000, 0x06}, {20031, 0x05},     {20039, 0x04}, {39999, 0x04},
      {40000, 0x02}, {60038, 0x05}, {1'000'000, 0x02},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(sim::StatusAt(card(), row.time) & 0x07, row.bits) << "at " << row.time << " us";
  }
  card().fault = sim::Fault::NoCard;
  for (const Row& row : rows) EXPECT_EQ(sim::StatusAt(card(), row.time), 0xFF);
  card().fault = sim::Fault::NoSignal;
  for (const Row& row : rows) EXPECT_EQ(sim::StatusAt(card(), row.time) & 0x02, 0);
}

// A polling loop must not cost the host a read per virtual microsecond.
TEST_F(CardTimingTest, MovesRepeatedStatusReadsOnToTheNextChange) {
  SelectSignal(3);
  BeginPass();
  int results = 0;
  while (SyncField(0xA0, 0) != FieldOdd) ++results;
  int statusReads = 0;
  for (const sim::PortAccess& a : card().log) statusReads += a.port == 0x301 && !a.write ? 1 : 0;
  EXPECT_GE(ports::ElapsedMicroseconds(), 100'000 + 20'000);
  EXPECT_LE(statusReads, 16);
  EXPECT_EQ(card().problemCount, 0) << testing::ProblemsText(card());
}

TEST_F(CardTimingTest, PacesTheVirtualClockToTheWallClockInRealtimeMode) {
  const auto start = std::chrono::steady_clock::now();
  ports::DelayMilliseconds(200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  ResetCard();
  card().realtime = true;
  card().wallStart = sim::SteadyNanoseconds();
  const auto paced = std::chrono::steady_clock::now();
  ports::DelayMilliseconds(60);
  EXPECT_GE(std::chrono::steady_clock::now() - paced, std::chrono::milliseconds(59));

  // The read-out too: its 3840 accesses take 3.84 ms.
  ResetCard();
  card().keepLog = false;
  SelectSignal(3);
  BeginPass();
  while (SyncField(0xA0, 0) != FieldOdd) {
  }
  card().realtime = true;
  card().wallStart = sim::SteadyNanoseconds() - card().now * 1000;
  const auto readout = std::chrono::steady_clock::now();
  StartReadout();
  for (int line = 0; line < 320; ++line) {
    for (int n = 0; n < 10; ++n) ReadSample();
    ClockLine();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - readout, std::chrono::milliseconds(2));
}

using CardReadoutTest = SimCardTest;

// The ten samples of a line are the columns of the phase table, from the
// field whose handshake took the command; StartReadout presents field line
// 0 and each ClockLine the next.
TEST_F(CardReadoutTest, GivesTheTenColumnsOfTheCommandFromTheSampledField) {
  struct Row {
    uint8_t command;
    int16_t field;
    int firstColumn;
  };
  const std::vector<Row> rows = {
      {0xA0, FieldOdd, 63}, {0xBF, FieldEven, 32}, {0x80, FieldOdd, 31},
      {0x9F, FieldEven, 0}, {0xB0, FieldEven, 47},
  };
  for (const Row& row : rows) {
    ResetCard();
    card().scene = NoiseScene(3);
    SelectSignal(1);
    BeginPass();
    while (SyncField(row.command, 0) != row.field) {
    }
    StartReadout();
    for (int line = 0; line < 320; ++line) {
      const int frameLine = 2 * line + (row.field == FieldEven ? 1 : 0);
      for (int n = 0; n < 10; ++n) {
        const uint8_t expected =
            sim::SceneSample(card().scene, 1, row.firstColumn + 64 * n, frameLine);
        const uint8_t got = ReadSample();
        if (got != expected) {
          ADD_FAILURE() << "command " << int{row.command} << " line " << line << " sample " << n;
          line = 320;
          break;
        }
      }
      ClockLine();
    }
    EXPECT_EQ(card().problemCount, 0) << testing::ProblemsText(card());
  }
}

// The samples are those of the signal selected before the handshake, also
// when another is selected before the read-out, or none at all (signal 0).
TEST_F(CardReadoutTest, GivesTheSignalThatWasSelectedAtTheHandshake) {
  struct Row {
    int16_t before;  // -1: no selection
    int16_t after;   // -1: none
    int sampled;
  };
  const std::vector<Row> rows = {{1, 2, 1}, {2, -1, 2}, {-1, 3, 0}, {-1, -1, 0}};
  for (const bool watched : {true, false}) {
    for (const Row& row : rows) {
      ResetCard();
      card().keepLog = watched;
      card().scene = NoiseScene(3);
      if (row.before >= 0) SelectSignal(row.before);
      BeginPass();
      while (SyncField(0xA0, 0) != FieldOdd) {
      }
      if (row.after >= 0) SelectSignal(row.after);
      StartReadout();
      ClockLine();
      for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(ReadSample(), sim::SceneSample(card().scene, row.sampled, 63 + 64 * n, 2))
            << "selected " << row.before << " then " << row.after << ", sample " << n
            << (watched ? ", logged" : "");
      }
      EXPECT_EQ(card().problemCount, 0) << testing::ProblemsText(card());
    }
  }
}

// Without a card every read gives the empty bus, the read-out's too.
TEST_F(CardReadoutTest, GivesTheEmptyBusWithoutACard) {
  for (const bool watched : {true, false}) {
    ResetCard();
    card().keepLog = watched;
    card().fault = sim::Fault::NoCard;
    SelectSignal(3);
    BeginPass();
    ports::MaskInterrupts();
    ports::WritePort(ControlPort, 0xA0);
    ports::UnmaskInterrupts();
    ports::WritePort(ControlPort, kClosingByte);
    StartReadout();
    for (int n = 0; n < 10; ++n) EXPECT_EQ(ReadSample(), 0xFF) << n;
    EXPECT_EQ(card().problemCount, 0) << testing::ProblemsText(card());
  }
}

// With nothing watching, the read-out gives samples that each sample
// command rendered: every place that a pass reads holds the scene's own
// sample, in a whole interlaced capture of each signal.
TEST_F(CardReadoutTest, QuietReadOutGivesTheSceneSampleOfEveryPlace) {
  CaptureSettings settings;
  settings.interlaced = true;
  const CaptureGeometry geometry = PlanGeometry(settings);
  CaptureBuffers buffers;
  AllocateCaptureBuffers(geometry, buffers);
  const auto captured = [&buffers](int x, int y) {
    return Block(buffers, y / 51 + 1)[(y % 51) * 640 + x];
  };
  struct Probe {
    int x;
    int y;
    int16_t signal;
    uint8_t value;
  };
  // The built-in card, worked out by hand from its bands.
  const std::vector<Probe> probes = {
      {2, 300, 1, 211},   // line ruler: 255 - y mod 256
      {1, 300, 3, 120},   // line ruler: (y div 256) * 100 + 20
      {100, 10, 0, 191},  // yellow bar
      {100, 10, 2, 0},    {100, 10, 3, 169},  {250, 50, 1, 191},   // green bar
      {250, 50, 0, 0},    {500, 100, 3, 22},                       // blue bar
      {639, 250, 0, 255},                                          // grey ramp: x * 255 div 639
      {320, 200, 2, 127}, {10, 330, 3, 235},                       // vertical stripes
      {11, 330, 0, 16},   {200, 331, 1, 16},                       // horizontal stripes
      {401, 332, 2, 16},  {401, 333, 2, 235},                      // checkerboard
      {500, 340, 3, 235}, {501, 340, 3, 16},                       // diagonals
      {50, 470, 0, 220},  {50, 470, 1, 24},   {50, 470, 3, 80},    // the letter's stem
      {100, 470, 2, 0},   {100, 510, 2, 0},   {110, 510, 2, 160},  // its bars, and blue
      {130, 470, 1, 40},  {130, 470, 3, 42},  {30, 470, 0, 0},
      {160, 500, 3, 235}, {192, 500, 3, 235}, {183, 500, 3, 16},   // frequency sweep
      {300, 590, 0, 44},  {300, 620, 1, 120}, {600, 620, 2, 220},  // column code
  };
  for (const int channels : {0, 1, 3}) {
    for (const int signal : {0, 1, 2, 3, 4, 255}) {
      ResetCard();
      card().keepLog = false;
      if (channels != 0) card().scene = NoiseScene(channels);
      SelectSignal(static_cast<int16_t>(signal));
      Digitise(settings, geometry, buffers);
      EXPECT_EQ(card().problemCount, 0) << testing::ProblemsText(card());
      int wrong = 0;
      for (int y = 0; y < 640; ++y) {
        for (int x = 0; x < 640; ++x) {
          const uint8_t expected = sim::SceneSample(card().scene, signal, x, y);
          if (captured(x, y) != expected && wrong++ < 3) {
            ADD_FAILURE() << channels << " channels, signal " << signal << ": " << x << "," << y
                          << " gives " << int{captured(x, y)} << ", scene has " << int{expected};
          }
        }
      }
      if (channels != 0) continue;
      for (const Probe& p : probes) {
        if (p.signal != signal) continue;
        EXPECT_EQ(sim::SceneSample(sim::Scene{}, p.signal, p.x, p.y), p.value)
            << p.x << "," << p.y << " signal " << p.signal;
        EXPECT_EQ(captured(p.x, p.y), p.value) << p.x << "," << p.y << " signal " << p.signal;
      }
    }
  }
}

using CardTraceTest = SimCardTest;

// A card put in the place of another starts with an empty trace: what the
// old one had not yet written stays out of the new card's file.
TEST_F(CardTraceTest, AFreshCardTracesOnlyItsOwnAccesses) {
  const int oldTrace = testing::UnlinkedTempFile();
  card().traceFd = oldTrace;
  sim::CardDelay(card(), 5);
  BeginPass();
  ResetCard();
  const int newTrace = testing::UnlinkedTempFile();
  card().traceFd = dup(newTrace);
  BeginPass();
  sim::CardFinish(card());
  std::string text(64, '\0');
  const ssize_t got = ::pread(newTrace, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  EXPECT_EQ(text, "0 301 W 03 -\n");
  card().traceFd = -1;
  ::close(oldTrace);
  ::close(newTrace);
}

TEST(SceneTest, GivesRedGreenBlueLuminanceAndBlackBySignal) {
  struct Row {
    sim::Rgb pixel;
    uint8_t luminance;
  };
  // (299 R + 587 G + 114 B + 500) div 1000, worked by hand.
  const std::vector<Row> rows = {
      {{255, 0, 0}, 76}, {{0, 255, 0}, 150}, {{0, 0, 255}, 29}, {{255, 255, 255}, 255},
      {{1, 1, 1}, 1},    {{10, 20, 30}, 18}, {{0, 0, 0}, 0},    {{200, 100, 50}, 124},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(sim::Luminance(row.pixel), row.luminance)
        << int{row.pixel.r} << "," << int{row.pixel.g} << "," << int{row.pixel.b};
  }
  sim::Scene colour = NoiseScene(3);
  colour.samples[3 * (7 * 640 + 5) + 0] = 200;
  colour.samples[3 * (7 * 640 + 5) + 1] = 100;
  colour.samples[3 * (7 * 640 + 5) + 2] = 50;
  sim::Scene grey = NoiseScene(1);
  grey.samples[7 * 640 + 5] = 77;
  const std::vector<uint8_t> colourSamples = {200, 100, 50, 124, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> greySamples = {77, 77, 77, 77, 0, 0, 0, 0, 0, 0};
  for (int signal = 0; signal <= 9; ++signal) {
    EXPECT_EQ(sim::SceneSample(colour, signal, 5, 7), colourSamples[static_cast<size_t>(signal)])
        << "PPM, signal " << signal;
    EXPECT_EQ(sim::SceneSample(grey, signal, 5, 7), greySamples[static_cast<size_t>(signal)])
        << "PGM, signal " << signal;
  }
}

// No two columns, lines or channels of the built-in card are alike, so a
// misplaced column, line or field, or a swapped channel, always shows.
TEST(SceneTest, BuiltInCardHasNoTwoColumnsLinesOrChannelsAlike) {
  const sim::Scene builtIn;
  // Samples as strings: sets of byte vectors trip a false warning of GCC 12 at -O3.
  std::set<std::string> planes;
  for (int signal = 0; signal <= 3; ++signal) {
    std::set<std::string> columns;
    std::set<std::string> lines;
    std::string plane;
    for (int i = 0; i < 640; ++i) {
      std::string column;
      std::string line;
      for (int j = 0; j < 640; ++j) {
        column += static_cast<char>(sim::SceneSample(builtIn, signal, i, j));
        line += static_cast<char>(sim::SceneSample(builtIn, signal, j, i));
      }
      columns.insert(column);
      lines.insert(line);
      plane += line;
    }
    EXPECT_EQ(columns.size(), 640U) << "signal " << signal;
    EXPECT_EQ(lines.size(), 640U) << "signal " << signal;
    planes.insert(plane);
  }
  EXPECT_EQ(planes.size(), 4U);
}

class SceneFileTest : public testing::TempDirTest {
 protected:
  static void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  // Opens and loads `bytes` as a scene from a file or through a pipe (the
  // bytes fit in its buffer); gives back the first problem, or "".
  static std::string ReadScene(const std::string& bytes, bool throughPipe, sim::Scene& scene) {
    std::string path = "scene.pnm";
    std::array<int, 2> pipeEnds{-1, -1};
    if (throughPipe) {
      EXPECT_EQ(pipe(pipeEnds.data()), 0);
      EXPECT_EQ(write(pipeEnds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(pipeEnds[1]);
      path = "/dev/fd/" + std::to_string(pipeEnds[0]);
    } else {
      WriteFile(path, bytes);
    }
    sim::SceneFile file;
    std::string problem = sim::OpenSceneFile(path.c_str(), file);
    if (problem.empty()) {
      EXPECT_EQ(file.stream, throughPipe);
      problem = sim::LoadScene(file, scene);
    }
    EXPECT_EQ(file.fd, -1) << "left open";
    if (throughPipe) close(pipeEnds[0]);
    return problem;
  }
};

// Source x = x * width div 640, source y = y * height div 640.
TEST_F(SceneFileTest, ScalesAFileToTheFrameByNearestNeighbour) {
  std::string pgm = "P5 640 640 255\n";
  for (int i = 0; i < 640 * 640; ++i) pgm += static_cast<char>((i * 7 + i / 640) % 256);
  sim::Scene scene;
  ASSERT_EQ(ReadScene(pgm, false, scene), "");
  for (const int i : {0, 1, 639, 640, 200'000, 640 * 640 - 1}) {
    EXPECT_EQ(sim::SceneSample(scene, 3, i % 640, i / 640), (i * 7 + i / 640) % 256) << i;
  }
}

// Every header the format allows, from a file and through a pipe, before
// the samples of the same 2 x 3 PPM. Its first samples are "#", " " and a
// line end: after the one blank that ends the header, they are samples.
TEST_F(SceneFileTest, ReadsEveryHeaderTheFormatAllowsFromFilesAndPipes) {
  std::string samples = "# \n";
  for (int i = 3; i < 18; ++i) samples += static_cast<char>(10 * i + 1);
  const std::vector<std::string> headers = {
      "P6\n2 3\n255\n",
      "P6 2 3 255 ",
      "P6\r\n2\r\n3\r\n255\r",
      "P6\n# two by three\n2 3\n255\n",
      "P6\n#" + std::string(5000, 'x') + "\n2 3\n255\n",
      "P6#a\n2#b\n#c\n3\t#d\r255#e\n",  // directly after the maxval: its line end ends the header
      "P6 0002 00003 000255\n",
  };
  struct Pixel {
    int x, y;
    int source;  // y * 2 + x of the source
  };
  const std::vector<Pixel> pixels = {{0, 0, 0},   {319, 0, 0},   {320, 0, 1},   {639, 213, 1},
                                     {0, 214, 2}, {639, 426, 3}, {320, 427, 5}, {0, 639, 4}};
  for (const std::string& header : headers) {
    for (const bool throughPipe : {false, true}) {
      SCOPED_TRACE(header.substr(0, 40) + (throughPipe ? " through a pipe" : " from a file"));
      sim::Scene scene;
      ASSERT_EQ(ReadScene(header + samples, throughPipe, scene), "");
      for (const Pixel& p : pixels) {
        for (int signal = 0; signal < 3; ++signal) {
          EXPECT_EQ(sim::SceneSample(scene, signal, p.x, p.y),
                    static_cast<uint8_t>(samples[static_cast<size_t>(3 * p.source + signal)]))
              << p.x << "," << p.y << " signal " << signal;
        }
      }
    }
  }
}

TEST_F(SceneFileTest, RefusesWhatIsNotABinaryPgmOrPpmOfMaxval255AndSaysWhy) {
  struct Row {
    std::string bytes;
    const char* problem;
  };
  const std::vector<Row> rows = {
      {"P3\n1 1\n255\n0 0 0\n", "a plain PPM (P3), not a binary PGM (P5) or PPM (P6) file"},
      {"", "empty, not a binary PGM (P5) or PPM (P6) file"},
      {"GIF89a", "not a binary PGM (P5) or PPM (P6) file"},
      {"\x89PNG\r\n\x1a\n",
       "a PNG picture, not a binary PGM or PPM: convert it first, e.g. with ImageMagick (convert "
       "photo.png -depth 8 scene.ppm) or Netpbm (pngtopnm photo.png > scene.ppm)"},
      {"\xFF\xD8\xFF\xE0",
       "a JPEG picture, not a binary PGM or PPM: convert it first, e.g. with ImageMagick (convert "
       "photo.jpg -depth 8 scene.ppm) or Netpbm (jpegtopnm photo.jpg > scene.ppm)"},
      {"P512 1 255\n\1", "no blank after the magic number P5"},
      {"P5\n1 1\n65535\n\1\1", "the maxval must be 255, not 65535"},
      {"P5\n0 1\n255\n", "the width is 0"},
      {"P5 65536 1 255\n", "the width is over 65535"},
      {"P5 1x 1 255\n", "the width is not a decimal number"},
      {"P5\n2\n", "the header ends before the height"},
      {"P5 2 # the comment, and the file, end", "the header ends before the height"},
      {"P5 1 1 255x\1", "the maxval is not a decimal number"},
      {"P5\n1 1\n255", "no samples after the header"},
      {"P6\n2 2\n255\nabcdefghijk", "truncated: 11 bytes of samples, 12 needed"},
  };
  for (const Row& row : rows) {
    for (const bool throughPipe : {false, true}) {
      sim::Scene scene;
      EXPECT_EQ(ReadScene(row.bytes, throughPipe, scene), row.problem)
          << row.bytes << (throughPipe ? " through a pipe" : " from a file");
    }
  }
  sim::SceneFile file;
  EXPECT_EQ(sim::OpenSceneFile("missing.pgm", file), "cannot open it (No such file or directory)");
}

using ProtocolCheckTest = SimCardTest;

enum class Op {
  Select,       // SelectSignal(3)
  Begin,        // BeginPass
  Handshake,    // SyncField until it gives a field
  Readout,      // StartReadout
  Clock,        // ClockLine
  Read,         // ReadSample
  ReadLine,     // ReadLineSamples
  Mask,         // mask interrupts
  Unmask,       // unmask interrupts
  Control,      // a raw control byte
  Wait,         // `value` microseconds pass
  ForeignPort,  // a write to port 0x302
  Unprepared,   // the port access is forgotten
};

struct OpStep {
  Op op;
  int count = 1;
  uint8_t value = 0;
};

void RunSteps(const std::vector<OpStep>& steps) {
  for (const OpStep& step : steps) {
    for (int i = 0; i < step.count; ++i) {
      switch (step.op) {
        case Op::Select: SelectSignal(3); break;
        case Op::Begin: BeginPass(); break;
        case Op::Handshake:
          while (SyncField(0xA0, 0) == NoField) {
          }
          break;
        case Op::Readout: StartReadout(); break;
        case Op::Clock: ClockLine(); break;
        case Op::Read: ReadSample(); break;
        case Op::ReadLine: {
          std::array<uint8_t, 640> line{};
          ReadLineSamples(line.data());
          break;
        }
        case Op::Mask: ports::MaskInterrupts(); break;
        case Op::Unmask: ports::UnmaskInterrupts(); break;
        case Op::Control: ports::WritePort(0x301, step.value); break;
        case Op::Wait: sim::CardDelay(sim::ActiveCard(), step.value); break;
        case Op::ForeignPort: ports::WritePort(0x302, 0); break;
        case Op::Unprepared: sim::ActiveCard().prepared = false; break;
      }
    }
  }
}

TEST_F(ProtocolCheckTest, ReportsAccessesOutOfOrder) {
  struct Row {
    const char* problem;  // the first one reported; "" for none
    std::vector<OpStep> steps;
  };
  const std::vector<Row> rows = {
      {"",
       {{Op::Select}, {Op::Begin}, {Op::Handshake}, {Op::Readout}, {Op::ReadLine}, {Op::Clock}}},
      {"command byte 0xA0 written with interrupts enabled",
       {{Op::Select}, {Op::Begin}, {Op::Wait, 1, 50}, {Op::Control, 1, 0xA0}}},
      {"command byte 0xA0 written while StatusSync or StatusHold is set",
       {{Op::Select}, {Op::Begin}, {Op::Mask}, {Op::Control, 1, 0xA0}}},
      {"closing byte written before the next field's sync",
       {{Op::Select},
        {Op::Begin},
        {Op::Wait, 1, 50},
        {Op::Mask},
        {Op::Control, 1, 0xA0},
        {Op::Unmask},
        {Op::Control, 1, 0x00}}},
      {"control byte 0x01 before the closing byte",
       {{Op::Select},
        {Op::Begin},
        {Op::Wait, 1, 50},
        {Op::Mask},
        {Op::Control, 1, 0xA0},
        {Op::Unmask},
        {Op::Control, 1, 0x01}}},
      {"sample read before StartReadout", {{Op::Select}, {Op::Begin}, {Op::Read}}},
      {"sample read before StartReadout",
       {{Op::Select}, {Op::Begin}, {Op::Handshake}, {Op::Readout}, {Op::Begin}, {Op::Read}}},
      {"StartReadout before a field was sampled", {{Op::Select}, {Op::Begin}, {Op::Readout}}},
      {"eleventh sample read in field line 0",
       {{Op::Select}, {Op::Begin}, {Op::Handshake}, {Op::Readout}, {Op::Read, 11}}},
      {"eleventh sample read in field line 7",
       {{Op::Select},
        {Op::Begin},
        {Op::Handshake},
        {Op::Readout},
        {Op::Clock, 7},
        {Op::ReadLine},
        {Op::Read}}},
      {"eleventh sample read in field line 2",
       {{Op::Select},
        {Op::Begin},
        {Op::Handshake},
        {Op::Readout},
        {Op::Clock, 2},
        {Op::Read},
        {Op::ReadLine}}},
      {"sample read beyond the field's 320 lines",
       {{Op::Select},
        {Op::Begin},
        {Op::Handshake},
        {Op::Readout},
        {Op::Clock, 320},
        {Op::ReadLine}}},
      {"sample read with interrupts masked",
       {{Op::Select}, {Op::Begin}, {Op::Handshake}, {Op::Readout}, {Op::Mask}, {Op::ReadLine}}},
      {"control byte 0x01 written with interrupts masked",
       {{Op::Select}, {Op::Begin}, {Op::Handshake}, {Op::Readout}, {Op::Mask}, {Op::Clock}}},
      {"command byte 0xA0 without BeginPass",
       {{Op::Select}, {Op::Begin}, {Op::Handshake}, {Op::Readout}, {Op::Handshake}}},
      {"unknown control byte 0x07", {{Op::Select}, {Op::Control, 1, 0x07}}},
      {"control byte 0x03 after 0x01 instead of 0x00",
       {{Op::Select}, {Op::Control, 1, 0x01}, {Op::Control, 1, 0x03}}},
      {"write to port 0x302, which is not the card's", {{Op::Select}, {Op::ForeignPort}}},
      {"port access before PreparePortAccess", {{Op::Unprepared}, {Op::Begin}}},
  };
  // Unwatched, the card takes its lean paths wherever no check applies.
  for (const bool watched : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(watched ? "accesses logged" : "nothing watching");
      ResetCard();
      card().keepLog = watched;
      RunSteps(row.steps);
      sim::CardFinish(card());
      if (row.problem[0] == '\0') {
        EXPECT_EQ(card().problemCount, 0) << testing::ProblemsText(card());
      } else {
        ASSERT_GE(card().problemCount, 1) << row.problem;
        EXPECT_NE(card().problems[0].find(row.problem), std::string::npos)
            << "expected: " << row.problem << "\nfound: " << testing::ProblemsText(card());
      }
    }
    // Every access before the port access is taken is a problem of its own.
    ResetCard();
    card().keepLog = watched;
    card().prepared = false;
    ClockLine();
    ClockLine();
    EXPECT_EQ(card().problemCount, 4) << testing::ProblemsText(card());
  }
}

TEST_F(ProtocolCheckTest, ReportsInterruptsLeftMaskedAndEndsWithStatus70) {
  ports::MaskInterrupts();
  const sim::SimOptions options;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sim::FinishRun(card(), options, 0), sim::kProtocolErrorStatus);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "fotrix-sim: protocol error at 0 us: interrupts still masked at the end of the run\n");

  ResetCard();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sim::FinishRun(card(), options, 5), 5) << "no problem: the program's own status";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace fotrix
