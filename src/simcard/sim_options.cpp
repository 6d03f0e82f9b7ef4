#include "sim_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace fotrix::sim {

namespace {

void WriteError(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

std::string ParseSimOptions(int argc, const char* const* argv, SimOptions& options) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.substr(0, 2) != "--") break;
    if (word == "--") {
      ++i;
      break;
    }
    const bool hasValue = i + 1 < argc;
    if (word == "--realtime") {
      options.realtime = true;
    } else if (word == "--stats") {
      options.stats = true;
    } else if (word == "--help") {
      options.help = true;
    } else if (word == "--trace" || word == "--scene" || word == "--fault") {
      if (!hasValue) return std::string(word) + " needs a value";
      const char* value = argv[++i];
      if (word == "--trace") {
        options.tracePath = value;
      } else if (word == "--scene") {
        options.scenePath = value;
      } else if (std::string_view(value) == "no-card") {
        options.fault = Fault::NoCard;
      } else if (std::string_view(value) == "no-signal") {
        options.fault = Fault::NoSignal;
      } else {
        return "unknown fault '" + std::string(value) + "' (no-card or no-signal)";
      }
    } else {
      return "unknown option '" + std::string(word) + "'";
    }
  }
  options.firstProgramArgument = i;
  return "";
}

std::string ConfigureCard(SimCard& card, const SimOptions& options) {
  card.fault = options.fault;
  card.realtime = options.realtime;
  card.wallStart = SteadyNanoseconds();
  if (options.scenePath != nullptr) {
    std::string problem = OpenSceneFile(options.scenePath, card.sceneFile);
    // A stream's length shows only as it is read: read it now, so that a
    // short one is refused before the run, as a short file is.
    if (problem.empty() && card.sceneFile.stream) problem = LoadScene(card.sceneFile, card.scene);
    if (!problem.empty()) {
      const std::string_view path = options.scenePath;
      return (path == "-" ? std::string("scene on standard input")
                          : "scene file '" + std::string(path) + "'") +
             ": " + problem;
    }
  }
  if (options.tracePath != nullptr) {
    card.traceFd = ::open(options.tracePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (card.traceFd < 0) {
      return "cannot create trace file '" + std::string(options.tracePath) + "' (" +
             std::strerror(errno) + ")";
    }
  }
  return "";
}

int FinishRun(SimCard& card, const SimOptions& options, int programStatus) {
  CardFinish(card);
  if (options.stats) WriteError(StatsLine(card));
  if (card.traceFailed) WriteError("fotrix-sim: the trace file could not be written completely");
  if (card.problemCount == 0) return programStatus;
  for (const std::string& problem : card.problems) {
    WriteError("fotrix-sim: protocol error " + problem);
  }
  const auto unshown = static_cast<size_t>(card.problemCount) - card.problems.size();
  if (unshown > 0) WriteError("fotrix-sim: " + std::to_string(unshown) + " more protocol errors");
  return kProtocolErrorStatus;
}

}  // namespace fotrix::sim
