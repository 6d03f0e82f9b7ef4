// fotrix-portbox [PORTBOX OPTIONS] [SIM OPTIONS] [--] PROGRAM [ARGS...]: runs
// PROGRAM, the built fotrix as it is installed, with its port instructions
// served by the simulated card. The simulator options are checked here and
// again, with the card itself, in the library preloaded into PROGRAM.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/arguments.h"
#include "portbox_link.h"
#include "simcard/sim_card.h"
#include "simcard/sim_options.h"

namespace {

constexpr int kCannotRunStatus = 127;

constexpr const char* kUsage =
    "usage: fotrix-portbox [--installed set-uid:UID:GID|setcap:UID:GID] [--privilege-log FILE]\n"
    "                      [--scene FILE] [--trace FILE] [--realtime]\n"
    "                      [--fault no-card|no-signal] [--stats] [--] PROGRAM [ARGS...]";

constexpr const char* kHelp =
    "Runs PROGRAM (the built fotrix) with its port access granted and served by\n"
    "the simulated card of fotrix-sim, on the card's virtual time.\n"
    "  --installed KIND:UID:GID  (as root, first) PROGRAM starts as a set-uid root\n"
    "                 (set-uid) or file-capability (setcap) install run by UID:GID\n"
    "  --privilege-log FILE  (first) one line per privilege step: the ids,\n"
    "                 capabilities, scheduling policy and locked memory it starts with\n"
    "The simulator's options, as fotrix-sim takes them:\n";

void WriteText(int fd, const std::string& text) {
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
}

int Refuse(const std::string& problem) {
  WriteText(STDERR_FILENO, "fotrix-portbox: " + problem + "\n" + kUsage + "\n");
  return fotrix::sim::kSimUsageStatus;
}

// The preloaded library, beside this program.
std::string LibraryPath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return "";
  path.resize(static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + "libfotrix-portbox.so";
}

// True for "-" (standard input) and for what exists and is no regular file:
// a pipe, a FIFO.
bool IsStream(const char* path) {
  struct stat status {};
  return std::string_view(path) == "-" || (::stat(path, &status) == 0 && !S_ISREG(status.st_mode));
}

}  // namespace

int main(int argc, char** argv) {
  namespace portbox = fotrix::portbox;
  int first = 1;
  for (; first + 1 < argc; first += 2) {
    const std::string_view word = argv[first];
    if (word == "--installed") {
      setenv(portbox::kInstalledVariable, argv[first + 1], 1);
    } else if (word == "--privilege-log") {
      setenv(portbox::kPrivilegeLogVariable, argv[first + 1], 1);
    } else {
      break;
    }
  }
  std::vector<const char*> simArgv = {argv[0]};
  simArgv.insert(simArgv.end(), argv + first, argv + argc);
  fotrix::sim::SimOptions options;
  std::string problem =
      fotrix::sim::ParseSimOptions(static_cast<int>(simArgv.size()), simArgv.data(), options);
  if (problem.empty()) {
    // A scene read as a stream is the preloaded card's to read: reading it
    // here would leave nothing for the run.
    fotrix::sim::SimOptions checked = options;
    if (checked.scenePath != nullptr && IsStream(checked.scenePath)) {
      checked.scenePath = nullptr;
    }
    const auto program = static_cast<size_t>(options.firstProgramArgument);
    std::vector<std::string> programWords;
    for (size_t i = program + 1; i < simArgv.size(); ++i) programWords.emplace_back(simArgv[i]);
    fotrix::sim::SimCard card;
    problem = fotrix::sim::ConfigureCard(card, checked, fotrix::SplitArguments(programWords));
    if (card.traceFd >= 0) ::close(card.traceFd);
    if (card.sceneFile.fd >= 0) ::close(card.sceneFile.fd);
  }
  if (!problem.empty()) return Refuse(problem);
  if (options.help) {
    WriteText(STDOUT_FILENO, std::string(kUsage) + "\n" + kHelp + fotrix::sim::kSimHelp);
    return 0;
  }
  const auto program = static_cast<size_t>(options.firstProgramArgument);
  if (program >= simArgv.size()) return Refuse("no PROGRAM to run");
  std::string words;
  for (size_t i = 1; i < program; ++i) {
    if (std::strchr(simArgv[i], portbox::kWordEnd) != nullptr) {
      return Refuse("an option holds a character that cannot be passed on");
    }
    words += std::string(simArgv[i]) + portbox::kWordEnd;
  }
  setenv(portbox::kSimWordsVariable, words.c_str(), 1);
  const std::string library = LibraryPath();
  std::string preload = library;
  if (const char* before = std::getenv("LD_PRELOAD"); before != nullptr && *before != '\0') {
    setenv(portbox::kPreloadBeforeVariable, before, 1);
    preload += std::string(":") + before;
  }
  setenv("LD_PRELOAD", preload.c_str(), 1);
  std::vector<char*> programArgv;
  for (size_t i = program; i < simArgv.size(); ++i) {
    programArgv.push_back(const_cast<char*>(simArgv[i]));
  }
  programArgv.push_back(nullptr);
  execvp(programArgv[0], programArgv.data());
  WriteText(STDERR_FILENO, std::string("fotrix-portbox: cannot run '") + programArgv[0] + "' (" +
                               std::strerror(errno) + ")\n");
  return kCannotRunStatus;
}
