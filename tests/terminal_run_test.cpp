// Messages on standard error beside the console's progress lines, when
// both go to one terminal (a pseudo-terminal here) and when they do not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/program_stop.h"
#include "test_support.h"

namespace fotrix {
namespace {

using namespace fotrix::testing;

const std::string kDigitising = "Digitising 640x320, non-interlaced (odd), signal 3 (B/w) ...";
const std::string kNoSync =
    "No field sync from the digitiser at port 0x301 (no answer for 1 second)\n";

// A pseudo-terminal that hands on bytes as they are written (no output
// processing), so that what the program wrote can be read back exactly.
struct Terminal {
  int master = -1;
  int slave = -1;
};

Terminal OpenTerminal() {
  Terminal terminal;
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal.master < 0 || grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0) {
    return terminal;
  }
  terminal.slave = open(ptsname(terminal.master), O_RDWR | O_NOCTTY);
  termios settings{};
  tcgetattr(terminal.slave, &settings);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(terminal.slave, TCSANOW, &settings);
  return terminal;
}

// Everything written to the terminal, once the writer has gone.
std::string ReadTerminal(int master) {
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(master, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

class TerminalRunTest : public TempDirTest {};

TEST_F(TerminalRunTest, MessageOnTheConsolesTerminalStartsOnALineOfItsOwn) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string shown;
  };
  const Case cases[] = {
      {"no field sync after the digitising line",
       {"--fault", "no-signal", "pic"},
       69,
       kDigitising + "\n" + kNoSync},
      {"runtime error line, then the message",
       {"NODIR\\pic"},
       3,
       kDigitising + "\r\nWriting TIFF file 'NODIR\\PIC.TIF', 640x320 ..." +
           RuntimeErrorLine(3, {0x0005, 0x0001}) +
           "fotrix: cannot create 'NODIR\\PIC.TIF': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Terminal terminal = OpenTerminal();
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal here";
    const pid_t pid = StartChild(FOTRIX_SIM_PATH, c.arguments, {}, terminal.slave, terminal.slave);
    close(terminal.slave);
    const std::string shown = ReadTerminal(terminal.master);
    close(terminal.master);
    EXPECT_EQ(WaitChild(pid), c.status);
    EXPECT_EQ(shown, c.shown);
  }
}

// Standard error elsewhere: the message goes there as it is, and the
// console keeps its bytes; in a quiet run too.
TEST_F(TerminalRunTest, MessageElsewhereIsTheLineAlone) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--fault", "no-signal", "pic"}, kDigitising, kNoSync},
      {{"--fault", "no-signal", "-q", "pic"}, "", kNoSync},
      {{"-q", "NODIR\\pic"},
       RuntimeErrorLine(3, {0x0005, 0x0001}),
       "fotrix: cannot create 'NODIR\\PIC.TIF': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Terminal terminal = OpenTerminal();
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal here";
    const int err = UnlinkedTempFile();
    const pid_t pid = StartChild(FOTRIX_SIM_PATH, c.arguments, {}, terminal.slave, err);
    close(terminal.slave);
    const std::string shown = ReadTerminal(terminal.master);
    close(terminal.master);
    WaitChild(pid);
    EXPECT_EQ(shown, c.out);
    EXPECT_EQ(WholeFile(err), c.err);
    close(err);
  }
}

}  // namespace
}  // namespace fotrix
