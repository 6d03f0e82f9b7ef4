// The port operations against the simulated card: the bytes and the mask
// state of every access, and SyncField against scripted status sequences.
#include "capture/port_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/port_inline.h"
#include "platform/program_stop.h"
#include "sim_test_support.h"

namespace fotrix {
namespace {

using testing::AccessesText;
using testing::SimCardTest;

TEST(PhaseCommandTest, GivesTheCommandByteOfEachTableRow) {
  struct Row {
    int phase;
    uint8_t command;
  };
  for (const Row row : {Row{0, 0xA0}, Row{31, 0xBF}, Row{32, 0x80}, Row{63, 0x9F}}) {
    EXPECT_EQ(PhaseCommand(row.phase), row.command) << "phase " << row.phase;
  }
}

using PortOperationTest = SimCardTest;

TEST_F(PortOperationTest, SelectSignalWritesTheLowByteAndWaits100Milliseconds) {
  struct Row {
    int16_t signal;
    const char* accesses;
  };
  for (const Row row : {Row{3, "300 W 03 -"}, Row{0, "300 W 00 -"}, Row{257, "300 W 01 -"},
                        Row{-1, "300 W FF -"}}) {
    ResetCard();
    card().prepared = false;  // SelectSignal must take the port access itself
    SelectSignal(row.signal);
    EXPECT_EQ(AccessesText(card().log), row.accesses) << "signal " << row.signal;
    EXPECT_EQ(ports::ElapsedMicroseconds(), 1 + 100'000) << "one access, then 100 ms";
    EXPECT_EQ(card().problemCount, 0) << testing::ProblemsText(card());
  }
}

TEST_F(PortOperationTest, PassAndReadoutOperationsWriteTheirControlBytes) {
  BeginPass();
  EXPECT_EQ(AccessesText(card().log), "301 W 03 -");
  card().log.clear();
  StartReadout();
  EXPECT_EQ(AccessesText(card().log), "301 W 01 -, 301 W 00 -, 301 W 02 -, 301 W 00 -");
  card().log.clear();
  ClockLine();
  EXPECT_EQ(AccessesText(card().log), "301 W 01 -, 301 W 00 -");
  card().log.clear();
  ReadSample();
  EXPECT_EQ(AccessesText(card().log), "300 R 00 -");
}

using SyncFieldTest = SimCardTest;

TEST_F(SyncFieldTest, FollowsTheHandshakeForScriptedStatusSequences) {
  struct Row {
    const char* name;
    std::vector<uint8_t> statuses;
    uint8_t command;
    uint8_t closing;
    int16_t field;
    const char* accesses;
  };
  const std::vector<Row> rows = {
      {"no sync at the first read: nothing written",
       {0x00, 0x02},
       0xA0,
       0x00,
       NoField,
       "301 R 00 M"},
      {"other bits without sync are no sync", {0xFD, 0x02}, 0xA0, 0x00, NoField, "301 R FD M"},
      {"odd field",
       {0x02, 0x00, 0x00, 0x02},
       0xA0,
       0x00,
       FieldOdd,
       "301 R 02 M, 301 R 00 M, 301 W A0 M, 301 R 00 -, 301 R 02 -, 301 W 00 -"},
      {"even from the first read, though later reads lack it",
       {0x06, 0x00, 0x02},
       0xBF,
       0x00,
       FieldEven,
       "301 R 06 M, 301 R 00 M, 301 W BF M, 301 R 02 -, 301 W 00 -"},
      {"odd from the first read, though later reads show even",
       {0x02, 0x04, 0x06},
       0x80,
       0x00,
       FieldOdd,
       "301 R 02 M, 301 R 04 M, 301 W 80 M, 301 R 06 -, 301 W 00 -"},
      {"command only when one read shows sync and hold both clear",
       {0x03, 0x01, 0x02, 0x03, 0xF8, 0x01, 0xFD, 0xFE},
       0x9F,
       0x00,
       FieldOdd,
       "301 R 03 M, 301 R 01 M, 301 R 02 M, 301 R 03 M, 301 R F8 M, 301 W 9F M, "
       "301 R 01 -, 301 R FD -, 301 R FE -, 301 W 00 -"},
      {"command and closing bytes as given",
       {0x02, 0x00, 0x02},
       0xB3,
       0x5A,
       FieldOdd,
       "301 R 02 M, 301 R 00 M, 301 W B3 M, 301 R 02 -, 301 W 5A -"},
  };
  for (const Row& row : rows) {
    ResetCard();
    Script(row.statuses);
    EXPECT_EQ(SyncField(row.command, row.closing), row.field) << row.name;
    EXPECT_EQ(AccessesText(card().log), row.accesses) << row.name;
    EXPECT_FALSE(card().masked) << row.name << ": interrupts left masked";
  }
}

TEST_F(SyncFieldTest, StopsAfterOneSecondWithoutTheAwaitedStatus) {
  struct Row {
    const char* name;
    std::vector<uint8_t> statuses;
  };
  const std::vector<Row> rows = {
      {"hold never clears (masked wait)", {0x02, 0x01}},
      {"sync never clears (masked wait)", {0x02}},
      {"sync never comes back", {0x02, 0x00}},
  };
  for (const Row& row : rows) {
    ResetCard();
    card().keepLog = false;
    Script(row.statuses);
    ::testing::internal::CaptureStderr();
    int status = -1;
    try {
      SyncField(0xA0, 0x00);
    } catch (const ProgramStop& stop) {
      status = stop.status;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kNoFieldSyncMessage) + "\n")
        << row.name;
    EXPECT_EQ(status, kNoFieldSyncStatus) << row.name;
    EXPECT_GE(ports::ElapsedMicroseconds(), 1'000'000) << row.name;
    EXPECT_LT(ports::ElapsedMicroseconds(), 1'000'010) << row.name;
    EXPECT_FALSE(card().masked) << row.name << ": interrupts left masked";
  }
}

}  // namespace
}  // namespace fotrix
