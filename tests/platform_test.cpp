#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/program_stop.h"
#include "test_support.h"

namespace fotrix {
namespace {

using testing::ConsoleCapture;

TEST(Arguments, WordsAreSplitAtControlCharactersAndBlanks) {
  struct Case {
    std::vector<std::string> host;
    Arguments expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"-q", "pic"}, {"-q", "pic"}},
      {{"-q pic"}, {"-q", "pic"}},
      {{"", "  ", "\t"}, {}},
      {{"a\tb\x01"
        "c\x1f"
        "d"},
       {"a", "b", "c", "d"}},
      {{"\xE9t\xE9", "\x7f"}, {"\xE9t\xE9", "\x7f"}},
      {{std::string(300, 'x')}, {std::string(255, 'x')}},
      // 255 characters, never a part of one: 254 + "\xC3\xA9" is 256 bytes.
      {{std::string(254, 'x') + "\xC3\xA9yz"}, {std::string(254, 'x') + "\xC3\xA9"}},
      {{std::string(255, 'x') + "\xC3\xA9"}, {std::string(255, 'x')}},
      {{std::string(253, 'x') + "\xE2\x82\xAC\xF0\x9F\x93\xB7\xC3\xA9"},
       {std::string(253, 'x') + "\xE2\x82\xAC\xF0\x9F\x93\xB7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.host));
    EXPECT_EQ(SplitArguments(c.host), c.expected);
  }
}

TEST(RuntimeErrors, LineFormat) {
  EXPECT_EQ(RuntimeErrorLine(203, {0x0001, 0x0002}), "Runtime error 203 at 0001:0002.\r\n");
  EXPECT_EQ(RuntimeErrorLine(2, {0x00AB, 0xFFFF}), "Runtime error 002 at 00AB:FFFF.\r\n");
}

TEST(RuntimeErrors, RuntimeErrorWritesItsLineAndStopsWithTheCode) {
  ConsoleCapture console;
  try {
    RuntimeError(101, {0x0005, 0x0003}, "cannot write 'PIC.TIF': No space left on device");
    ADD_FAILURE() << "no stop";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.status, 101);
  }
  EXPECT_EQ(console.Text(), "Runtime error 101 at 0005:0003.\r\n");
  EXPECT_EQ(console.ErrorText(), "fotrix: cannot write 'PIC.TIF': No space left on device\n");
}

TEST(RuntimeErrors, HostFailuresMapOntoTheProgramsCodes) {
  const std::vector<std::pair<int, int>> cases = {
      {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},
      {EPERM, 5},   {EISDIR, 5},  {ENOSPC, 101},     {EDQUOT, 101}, {EFBIG, 101}, {EROFS, 150},
      {ENXIO, 152}, {EPIPE, 160}, {EIO, 162},        {ENOMEM, 203}, {EXDEV, 162},
  };
  for (const auto& [hostError, code] : cases) {
    EXPECT_EQ(ErrorCodeForErrno(hostError), code) << hostError;
  }
}

TEST(Console, AClosedConsoleIsAFailedWrite) {
  PrepareConsole();  // SIGPIPE ignored
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  SetConsoleDescriptor(fds[1]);
  int status = 0;
  try {
    ConsoleWriteLine("lost", {0x0001, 0x0001});
  } catch (const ProgramStop& stop) {
    status = stop.status;
  }
  SetConsoleDescriptor(STDOUT_FILENO);
  close(fds[1]);
  EXPECT_EQ(status, 160);  // device write fault
}

}  // namespace
}  // namespace fotrix
