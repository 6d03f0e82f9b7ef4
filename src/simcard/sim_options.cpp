#include "sim_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>

#include "driver/capture_setup.h"
#include "driver/command_line.h"
#include "fotrix/records.h"
#include "platform/console.h"
#include "platform/files.h"

namespace fotrix::sim {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

void WriteError(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

// Reads the whole of `text` as a decimal number of at least `least`.
bool ReadCount(std::string_view text, int64_t least, int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc{} && stop == end && value >= least;
}

// KIND, KIND@pass=N or KIND@us=T.
std::string ParseFault(std::string_view value, SimOptions& options) {
  const size_t at = value.find('@');
  const std::string_view kind = value.substr(0, at);
  if (kind == "no-card") {
    options.fault = Fault::NoCard;
  } else if (kind == "no-signal") {
    options.fault = Fault::NoSignal;
  } else {
    return "unknown fault '" + std::string(value) + "' (no-card or no-signal)";
  }
  if (at == std::string_view::npos) return "";
  const std::string_view from = value.substr(at + 1);
  int64_t count = 0;
  if (from.starts_with("pass=") && ReadCount(from.substr(5), 1, count) &&
      count <= std::numeric_limits<int>::max()) {
    options.faultPass = static_cast<int>(count);
  } else if (from.starts_with("us=") && ReadCount(from.substr(3), 0, count)) {
    options.faultFrom = count;
  } else {
    return "bad fault start '@" + std::string(from) + "' (@pass=N from 1, or @us=T)";
  }
  return "";
}

// The output file as the program would name it, by the program's own code;
// "" when it would reject its command line and write nothing. The console
// is held on /dev/null meanwhile, so that a rejected command line is
// reported only once, by the run.
std::string ProgramOutputFile(const Arguments& program) {
  const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  SetConsoleDescriptor(discard);
  CaptureSettings settings;
  std::string name;
  SetupState setup = SetupState::Ok;
  bool accepted = false;
  try {
    accepted = ParseCommandLine(program, settings, name, setup);
  } catch (const ProgramStop&) {
    accepted = false;
  }
  SetConsoleDescriptor(STDOUT_FILENO);
  if (discard >= 0) ::close(discard);
  if (!accepted) return "";
  return HostName(OutputFileName(name));
}

// Where `path` leads, following links even where their target does not
// exist yet; empty where it cannot be told.
fs::path Resolved(fs::path path) {
  std::error_code error;
  for (int hop = 0; hop < kMaxLinkHops && fs::is_symlink(fs::symlink_status(path, error)); ++hop) {
    const fs::path target = fs::read_symlink(path, error);
    if (error) return {};
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? fs::path() : resolved;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file: the same device and inode where both exist, else the same
// place once resolved, so a different spelling or a link is caught too.
bool SameFile(const std::string& trace, const std::string& other) {
  struct stat traceStat {};
  struct stat otherStat {};
  const bool traceExists = ::stat(trace.c_str(), &traceStat) == 0;
  if (::stat(other.c_str(), &otherStat) == 0) return traceExists && SameInode(traceStat, otherStat);
  if (traceExists) return false;
  const fs::path resolved = Resolved(trace);
  return !resolved.empty() && resolved == Resolved(other);
}

// What the trace file would destroy, if anything: "" when it is none of
// the run's files.
std::string TraceClash(const std::string& trace, int sceneFd, const Arguments& program) {
  struct stat sceneStat {};
  struct stat traceStat {};
  if (sceneFd >= 0 && ::fstat(sceneFd, &sceneStat) == 0 && ::stat(trace.c_str(), &traceStat) == 0 &&
      SameInode(sceneStat, traceStat)) {
    return "the scene file";
  }
  if (const std::string output = ProgramOutputFile(program);
      !output.empty() && SameFile(trace, output)) {
    return "the output file '" + output + "'";
  }
  for (const std::string_view plane : PlaneFileNames) {
    if (SameFile(trace, std::string(plane))) return "the plane file '" + std::string(plane) + "'";
  }
  return "";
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
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--trace" || word == "--scene" || word == "--fault") {
      if (!hasValue) return std::string(word) + " needs a value";
      const char* value = argv[++i];
      if (word == "--trace") {
        options.tracePath = value;
      } else if (word == "--scene") {
        options.scenePath = value;
      } else if (std::string problem = ParseFault(value, options); !problem.empty()) {
        return problem;
      }
    } else {
      return "unknown option '" + std::string(word) + "'";
    }
  }
  options.firstProgramArgument = i;
  return "";
}

std::string ConfigureCard(SimCard& card, const SimOptions& options, const Arguments& program) {
  card.fault = options.fault;
  card.faultPass = options.faultPass;
  card.faultFrom = options.faultPass > 0 ? kNever : options.faultFrom;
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
    const std::string trace = options.tracePath;
    if (const std::string clash = TraceClash(trace, card.sceneFile.fd, program); !clash.empty()) {
      return "trace file '" + trace + "' would overwrite " + clash;
    }
    card.traceFd = ::open(options.tracePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (card.traceFd < 0) {
      return "cannot create trace file '" + trace + "' (" + std::strerror(errno) + ")";
    }
  }
  return "";
}

int FinishRun(SimCard& card, const SimOptions& options, int programStatus) {
  CardFinish(card);
  if (options.stats) WriteError(StatsLine(card));
  if (card.traceError != 0) {
    const std::string name = options.tracePath != nullptr ? options.tracePath : "";
    WriteError("fotrix-sim: the trace file '" + name + "' could not be written completely (" +
               std::strerror(card.traceError) + ")");
  }
  if (card.problemCount == 0) {
    return programStatus == 0 && card.traceError != 0 ? kTraceFailedStatus : programStatus;
  }
  for (const std::string& problem : card.problems) {
    WriteError("fotrix-sim: protocol error " + problem);
  }
  const auto unshown = static_cast<size_t>(card.problemCount) - card.problems.size();
  if (unshown > 0) WriteError("fotrix-sim: " + std::to_string(unshown) + " more protocol errors");
  return kProtocolErrorStatus;
}

}  // namespace fotrix::sim
