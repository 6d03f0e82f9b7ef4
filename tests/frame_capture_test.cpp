// The frame capture against the simulated card: where every sample lands in
// the capture buffers, and the port sequence of whole captures.
#include "capture/frame_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/port_interface.h"
#include "driver/capture_setup.h"
#include "platform/program_stop.h"
#include "sim_test_support.h"
#include "simcard/sim_scene.h"

namespace fotrix {
namespace {

using sim::PortAccess;

struct CaptureCase {
  const char* name;
  bool interlaced;
  bool evenField;
  int16_t skipTop;
  int16_t skipBottom;
  int16_t signal;
};

// The frame line of the scene that picture line L shows.
int FrameLine(const CaptureCase& c, int line) {
  if (c.interlaced) return c.skipTop + line;
  return 2 * (c.skipTop + line) + (c.evenField ? 1 : 0);
}

uint8_t& PictureByte(CaptureBuffers& buffers, int line, int column) {
  return Block(buffers, line / 51 + 1)[(line % 51) * 640 + column];
}

// What the walk of a capture's accesses found for one pass.
struct PassRecord {
  uint8_t command = 0;  // of the handshake whose field was taken
  int16_t field = NoField;
  std::vector<int16_t> rejectedFields;  // handshakes before it, both bytes written
  int skips = 0;
  int lines = 0;
};

class AccessWalk {
 public:
  explicit AccessWalk(const std::vector<PortAccess>& log) : log_(log) {}

  // Walks the whole log pass by pass; the first access out of shape fails
  // the test and ends the walk.
  std::vector<PassRecord> Passes() {
    std::vector<PassRecord> passes;
    if (Is(0x300, true, -1)) ++at_;  // SelectSignal
    while (at_ < log_.size() && !failed_) {
      PassRecord pass;
      Expect(0x301, true, 0x03, false, "BeginPass");
      WalkHandshakes(pass);
      for (const int byte : {0x01, 0x00, 0x02, 0x00})
        Expect(0x301, true, byte, false, "StartReadout");
      while (!failed_ && Is(0x301, true, 0x01)) {
        Expect(0x301, true, 0x01, false, "skip clock");
        Expect(0x301, true, 0x00, false, "skip clock");
        ++pass.skips;
      }
      while (!failed_ && Is(0x300, false, -1)) {
        for (int n = 0; n < 10; ++n) Expect(0x300, false, -1, false, "sample read");
        Expect(0x301, true, 0x01, false, "line clock");
        Expect(0x301, true, 0x00, false, "line clock");
        ++pass.lines;
      }
      passes.push_back(pass);
    }
    return passes;
  }

 private:
  // Handshakes until the one the program takes: the one that StartReadout
  // follows.
  void WalkHandshakes(PassRecord& pass) {
    while (!failed_) {
      const uint8_t first = Expect(0x301, false, -1, true, "first status read");
      if ((first & StatusSync) == 0) continue;  // NoField: nothing written
      const int16_t field = (first & StatusEven) != 0 ? FieldEven : FieldOdd;
      while (!failed_ && Is(0x301, false, -1) && (log_[at_].value & 0x03) != 0) {
        Expect(0x301, false, -1, true, "masked wait");
      }
      const uint8_t released = Expect(0x301, false, -1, true, "releasing status read");
      if ((released & 0x03) != 0) Fail("command released by status " + std::to_string(released));
      const uint8_t command = Expect(0x301, true, -1, true, "command byte");
      if ((command & 0xC0) != 0x80) Fail("not a command byte");
      while (!failed_ && Is(0x301, false, -1) && (log_[at_].value & StatusSync) == 0) {
        Expect(0x301, false, -1, false, "wait for sync");
      }
      Expect(0x301, false, -1, false, "status read with sync");
      Expect(0x301, true, 0x00, false, "closing byte");
      if (Is(0x301, true, 0x01)) {
        pass.command = command;
        pass.field = field;
        return;
      }
      pass.rejectedFields.push_back(field);
    }
  }

  bool Is(uint16_t port, bool write, int value) const {
    if (at_ >= log_.size()) return false;
    const PortAccess& a = log_[at_];
    return a.port == port && a.write == write && (value < 0 || a.value == value);
  }

  // The next access must be this one (value -1: any) with this mask state.
  uint8_t Expect(uint16_t port, bool write, int value, bool masked, const std::string& what) {
    if (failed_) return 0;
    if (!Is(port, write, value) || log_[at_].masked != masked) {
      Fail("expected " + what + (masked ? " (masked)" : " (unmasked)") + ", found " +
           (at_ < log_.size() ? testing::AccessText(log_[at_]) : std::string("the end")));
      return 0;
    }
    return log_[at_++].value;
  }

  void Fail(const std::string& what) {
    if (!failed_) ADD_FAILURE() << "access " << at_ << ": " << what;
    failed_ = true;
  }

  const std::vector<PortAccess>& log_;
  size_t at_ = 0;
  bool failed_ = false;
};

class FrameCaptureTest : public testing::SimCardTest {
 protected:
  void Capture(const CaptureCase& c, uint8_t fill, bool watched = true) {
    settings_ = CaptureSettings{};
    settings_.interlaced = c.interlaced;
    settings_.evenField = c.evenField;
    settings_.skipTop = c.skipTop;
    settings_.skipBottom = c.skipBottom;
    geometry_ = PlanGeometry(settings_);
    if (!Block(buffers_, 13)) {
      CaptureSettings whole;
      whole.interlaced = true;
      AllocateCaptureBuffers(PlanGeometry(whole), buffers_);  // 13 blocks
    }
    for (const auto& slot : buffers_.slots) {
      if (slot) std::memset(slot, fill, kBlockBytes);
    }
    ResetCard();
    card().keepLog = watched;
    SelectSignal(c.signal);
    Digitise(settings_, geometry_, buffers_);
  }

  // Every picture byte holds its scene sample; every other byte still holds
  // `fill`.
  void ExpectPicture(const CaptureCase& c, uint8_t fill) {
    int wrong = 0;
    for (int line = 0; line < geometry_.outHeight; ++line) {
      for (int x = 0; x < 640; ++x) {
        const uint8_t expected = sim::SceneSample(sim::Scene{}, c.signal, x, FrameLine(c, line));
        const uint8_t got = PictureByte(buffers_, line, x);
        if (got != expected && wrong++ < 5) {
          ADD_FAILURE() << c.name << ": picture line " << line << " column " << x << " holds "
                        << int{got} << ", scene has " << int{expected};
        }
      }
    }
    for (int b = 1; b <= 13; ++b) {
      const uint8_t* block = Block(buffers_, b);
      const int linesHere = std::clamp(geometry_.outHeight - (b - 1) * 51, 0, 51);
      for (int offset = linesHere * 640; offset < kBlockBytes; ++offset) {
        if (block[offset] != fill && wrong++ < 5) {
          ADD_FAILURE() << c.name << ": buffer " << b << " byte " << offset << " written";
        }
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }

  CaptureSettings settings_;
  CaptureGeometry geometry_;
  CaptureBuffers buffers_;
};

const std::vector<CaptureCase> kCaptureCases = {
    {"odd field, whole", false, false, 0, 0, 3},
    {"even field, whole", false, true, 0, 0, 1},
    {"five lines skipped at the top", false, false, 5, 0, 0},
    {"51 lines: buffer 1 only", false, false, 0, 269, 2},
    {"52 lines: one line in buffer 2", false, true, 0, 268, 3},
    {"one line, 319 skipped", false, false, 319, 0, 3},
    {"signal without a picture", false, false, 7, 9, 5},
    {"interlaced, whole", true, false, 0, 0, 3},
    {"interlaced, 4 lines skipped at the top", true, false, 4, 6, 0},
    {"interlaced, two lines", true, false, 638, 0, 2},
};

// Every picture byte is written, once (640 reads a line), with its own
// sample, whatever the buffers held; nothing else is written.
TEST_F(FrameCaptureTest, PlacesEverySampleOnceWhateverTheBuffersHeld) {
  for (const CaptureCase& c : kCaptureCases) {
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
      Capture(c, fill);
      ExpectPicture(c, fill);
      int reads = 0;
      for (const PortAccess& a : card().log) reads += a.port == DataPort && !a.write ? 1 : 0;
      EXPECT_EQ(reads, 640 * geometry_.outHeight) << c.name;
      EXPECT_EQ(card().problemCount, 0) << c.name << "\n" << testing::ProblemsText(card());
    }
  }
}

// With nothing watching, the card gives its samples from the plane of the
// signal and skips the checks that cannot apply: the same picture, the same
// virtual time and the same statistics as with every access logged.
TEST_F(FrameCaptureTest, GivesTheSameCaptureWithNothingWatchingTheCard) {
  for (const CaptureCase& c : kCaptureCases) {
    Capture(c, 0x00);
    const int64_t watchedTime = card().now;
    const std::string watchedStats = sim::StatsLine(card());
    Capture(c, 0xFF, false);
    ExpectPicture(c, 0xFF);
    EXPECT_EQ(card().now, watchedTime) << c.name;
    EXPECT_EQ(sim::StatsLine(card()), watchedStats) << c.name;
    EXPECT_TRUE(card().log.empty()) << c.name;
    EXPECT_EQ(card().problemCount, 0) << c.name << "\n" << testing::ProblemsText(card());
  }
}

// Rows of the worked examples: picture line, buffer and the first of the
// ten bytes that pass phase 0 (or 63) writes there.
TEST_F(FrameCaptureTest, MatchesTheWorkedExamples) {
  struct Row {
    bool interlaced;
    int pictureLine;
    int buffer;
    int firstByte;
  };
  const std::vector<Row> rows = {
      {false, 0, 1, 63},  {false, 1, 1, 703}, {false, 51, 2, 63},   {false, 0, 1, 0},
      {false, 1, 1, 640}, {true, 0, 1, 63},   {true, 2, 1, 1343},   {true, 50, 1, 32063},
      {true, 52, 2, 703}, {true, 1, 1, 703},  {true, 49, 1, 31423}, {true, 51, 2, 63},
  };
  for (const bool interlaced : {false, true}) {
    const CaptureCase c{"worked example", interlaced, false, 0, 0, 3};
    Capture(c, 0x55);
    for (const Row& row : rows) {
      if (row.interlaced != interlaced) continue;
      const int column = row.firstByte % 640;
      for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(Block(buffers_, row.buffer)[row.firstByte + 64 * n],
                  sim::SceneSample(sim::Scene{}, 3, column + 64 * n, FrameLine(c, row.pictureLine)))
            << (interlaced ? "interlaced" : "non-interlaced") << " picture line " << row.pictureLine
            << " sample " << n;
      }
    }
  }
}

// Per pass one BeginPass, handshakes until the wanted field, StartReadout,
// the top lines clocked past, ten unmasked reads and a clock per line; only
// the handshake's status reads up to the command byte are masked.
TEST_F(FrameCaptureTest, DrivesTheCardPassByPass) {
  std::vector<uint8_t> fieldCommands;
  for (int c = 0xA0; c <= 0xBF; ++c) fieldCommands.push_back(static_cast<uint8_t>(c));
  for (int c = 0x80; c <= 0x9F; ++c) fieldCommands.push_back(static_cast<uint8_t>(c));
  for (const CaptureCase& c : kCaptureCases) {
    Capture(c, 0);
    const std::vector<PassRecord> passes = AccessWalk(card().log).Passes();
    ASSERT_EQ(passes.size(), c.interlaced ? 128U : 64U) << c.name;
    for (size_t p = 0; p < passes.size(); ++p) {
      const PassRecord& pass = passes[p];
      const int16_t wanted =
          c.interlaced ? (p < 64 ? FieldOdd : FieldEven) : (c.evenField ? FieldEven : FieldOdd);
      EXPECT_EQ(pass.field, wanted) << c.name << " pass " << p;
      EXPECT_EQ(pass.command, fieldCommands[p % 64]) << c.name << " pass " << p;
      for (const int16_t rejected : pass.rejectedFields) {
        EXPECT_NE(rejected, wanted) << c.name << " pass " << p;
      }
      const int outHeight = 320 * (c.interlaced ? 2 : 1) - c.skipTop - c.skipBottom;
      EXPECT_EQ(pass.skips, c.interlaced ? c.skipTop / 2 : c.skipTop) << c.name << " pass " << p;
      EXPECT_EQ(pass.lines, c.interlaced ? outHeight / 2 : outHeight) << c.name << " pass " << p;
    }
  }
}

// From the start, or struck in the first handshake while it waits for the
// closing byte's sync.
TEST_F(FrameCaptureTest, StopsWithinTheBoundWhenTheCardGivesNoField) {
  struct Row {
    const char* name;
    sim::Fault fault;
    int64_t from;  // virtual us
  };
  for (const Row row :
       {Row{"no card", sim::Fault::NoCard, 0}, Row{"no signal", sim::Fault::NoSignal, 0},
        Row{"signal lost after the command byte", sim::Fault::NoSignal, 100'045}}) {
    const CaptureCase c{row.name, false, false, 0, 0, 3};
    CaptureSettings settings;
    const CaptureGeometry geometry = PlanGeometry(settings);
    AllocateCaptureBuffers(geometry, buffers_);
    ResetCard();
    card().fault = row.fault;
    card().faultFrom = row.from;
    ::testing::internal::CaptureStderr();
    int status = -1;
    try {
      SelectSignal(c.signal);
      Digitise(settings, geometry, buffers_);
    } catch (const ProgramStop& stop) {
      status = stop.status;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kNoFieldSyncMessage) + "\n")
        << row.name;
    EXPECT_EQ(status, kNoFieldSyncStatus) << row.name;
    // A second of waiting after the signal selection, and no more than a
    // field beyond a second after the strike.
    const int64_t stopped = ports::ElapsedMicroseconds();
    EXPECT_GE(stopped - 100'001, 1'000'000) << row.name;
    EXPECT_LT(stopped - std::max<int64_t>(row.from, 100'001), 1'000'000 + 20'000) << row.name;
    EXPECT_FALSE(card().masked) << row.name;
  }
}

}  // namespace
}  // namespace fotrix
