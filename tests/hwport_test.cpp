// The real-card build: refused ports, what a set-uid or file-capability
// install keeps, and the machine code of the line read-out. No test touches
// a port: fotrix only ever runs here as a user without the right to them,
// and is refused before its first port access.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/program_stop.h"
#include "test_support.h"

#if FOTRIX_DIRECT_PORTS
#include <linux/capability.h>
#include <sched.h>
#include <sys/io.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iostream>

#include "hwport/host_privileges.h"
#endif

namespace fotrix {
namespace {

using testing::ChildResult;
using testing::TempDirTest;

// As the README lists them.
constexpr int kNoPortAccess = 240;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class RealCardTest : public TempDirTest {};

#if FOTRIX_DIRECT_PORTS

using testing::kNobody;
constexpr gid_t kNobodyGroup = 65534;

// A capability set of this process as /proc/self/status shows it, e.g.
// "CapEff".
uint64_t CapabilitySet(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    }
  }
  return ~uint64_t{0};  // unreadable: assume everything
}

bool Holds(int capability) {
  const uint64_t bit = uint64_t{1} << capability;
  return ((CapabilitySet("CapEff") | CapabilitySet("CapPrm") | CapabilitySet("CapAmb")) & bit) != 0;
}

// Kilobytes of locked memory, from /proc/self/status.
long LockedKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Makes every permitted capability effective.
bool EnablePermittedCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (syscall(SYS_capget, &header, data.data()) != 0) return false;
  for (__user_cap_data_struct& word : data) word.effective = word.permitted;
  return syscall(SYS_capset, &header, data.data()) == 0;
}

// Runs the built fotrix in `workDir` as a user who may not have the ports:
// root as nobody, anyone else without capabilities, and neither a set-uid
// bit nor file capabilities on the binary may give them back.
ChildResult RunFotrixUnprivileged(const std::vector<std::string>& arguments,
                                  const std::filesystem::path& workDir) {
  testing::ChildOptions options;
  options.workDir = workDir;
  options.unprivileged = true;
  options.noNewPrivileges = true;
  return testing::RunChild(FOTRIX_HW_PATH, arguments, options);
}

// A capture without the port permission stops at its first port access,
// before any port is touched and before any file is created; the command
// line alone needs no privilege at all. A port instruction tried without the
// permission would end the program with SIGSEGV, so the status also shows
// that none was tried.
TEST_F(RealCardTest, WithoutPortPermissionTheRunStopsBeforeTheCardAndAnyFile) {
  if (geteuid() == 0 && chown(dir_.c_str(), kNobody, kNobodyGroup) != 0) {
    GTEST_SKIP() << "cannot hand the work directory to nobody";
  }
  // Giving up port permissions needs no privilege and touches no port; it
  // fails only where the kernel has no port access for programs at all.
  const bool kernelGrantsPorts = ioperm(0x300, 2, 0) == 0;
  const std::string refused =
      kernelGrantsPorts
          ? "fotrix: access to I/O ports 0x300 and 0x301 refused (Operation not permitted): the "
            "real card needs root or CAP_SYS_RAWIO\n"
          : "fotrix: access to I/O ports 0x300 and 0x301 refused (Function not implemented): "
            "this kernel grants programs no port access\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"pic"}, kNoPortAccess, refused},
      {{"-q", "-i", "-e", "pic.tif"}, kNoPortAccess, refused},
      {{"-c", "colour"}, kNoPortAccess, refused},
      {{"-?"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ChildResult result = RunFotrixUnprivileged(c.arguments, dir_);
    if (result.status == testing::kChildNotSetUp) {
      GTEST_SKIP() << "no unprivileged user: " << result.err;
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out.find("Runtime error"), std::string::npos) << result.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
}

enum class Install { SetUidRoot, FileCapabilities };

void GrowStack(int depth) {
  std::array<char, 64 * 1024> frame{};
  volatile char* const bytes = frame.data();
  bytes[0] = static_cast<char>(depth);
  if (depth > 0) GrowStack(depth - 1);
  bytes[frame.size() - 1] = bytes[0];
}

// A child exits with this when this host cannot set up the case it plays.
constexpr int kNotPlayable = 2;

// Plays, in this (forked) process, a run by nobody of a fotrix installed the
// given way: suspended privileges from the start, resumed for the ports
// (not taken here), then the settling; gives back what does not hold. The
// lock limit starts at the 64 KiB of older hosts, with the given hard limit.
std::string PlayInstalledRun(Install install, rlim_t hardLockLimit) {
  const bool mayReschedule = Holds(CAP_SYS_NICE);
  const bool mayLock =
      Holds(CAP_IPC_LOCK) && (hardLockLimit == RLIM_INFINITY || Holds(CAP_SYS_RESOURCE));
  const rlimit lockLimit{64 * 1024, hardLockLimit};
  if (setrlimit(RLIMIT_MEMLOCK, &lockLimit) != 0) {
    const std::string whyNot = "cannot set this lock limit (no CAP_SYS_RESOURCE)";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, whyNot.data(), whyNot.size());
    _exit(kNotPlayable);
  }
  if (install == Install::SetUidRoot) {
    // As exec gives it: the real ids the user's, the effective and saved root.
    if (setresgid(kNobodyGroup, 0, 0) != 0 || setresuid(kNobody, 0, 0) != 0) {
      return "setresuid failed";
    }
  } else {
    // The user's ids throughout, and capabilities that came with the file.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 ||
        setresgid(kNobodyGroup, kNobodyGroup, kNobodyGroup) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0 || !EnablePermittedCapabilities()) {
      return "cannot keep capabilities as nobody";
    }
  }
  std::string failures;
  try {
    host::SuspendPrivileges();
    if (geteuid() != kNobody || getegid() != kNobodyGroup || CapabilitySet("CapEff") != 0) {
      failures += "not suspended; ";
    }
    host::ResumePrivileges();
    if (CapabilitySet("CapEff") == 0) failures += "not resumed; ";
    host::SettleAfterPortPermission();
  } catch (const ProgramStop& stop) {
    return failures + "stopped with status " + std::to_string(stop.status);
  }
  uid_t uid[3] = {};
  gid_t gid[3] = {};
  getresuid(&uid[0], &uid[1], &uid[2]);
  getresgid(&gid[0], &gid[1], &gid[2]);
  for (int i = 0; i < 3; ++i) {
    if (uid[i] != kNobody || gid[i] != kNobodyGroup) failures += "ids are not all nobody's; ";
  }
  if (setresuid(0, 0, 0) == 0) failures += "root could be had again; ";
  if (CapabilitySet("CapEff") != 0 || CapabilitySet("CapPrm") != 0 ||
      CapabilitySet("CapAmb") != 0) {
    failures += "capabilities are left; ";
  }
  if (mayReschedule && sched_getscheduler(0) != SCHED_FIFO) failures += "not SCHED_FIFO; ";
  if (mayLock && LockedKilobytes() <= 0) failures += "memory not locked; ";
  // Locked or not, the run must still be able to grow its heap and stack.
  constexpr size_t kGrowth = 16 << 20;
  void* block = std::malloc(kGrowth);
  if (block == nullptr) {
    failures += "cannot allocate after settling; ";
  } else {
    std::memset(block, 1, kGrowth);
    std::free(block);
  }
  GrowStack(32);
  return failures;
}

TEST(RealCardHost, AnInstalledRunKeepsNoPrivilegeAndCanStillGrow) {
  if (geteuid() != 0) GTEST_SKIP() << "playing a set-uid install needs root";
  if (kSanitized) GTEST_SKIP() << "locking a sanitized process would lock its shadow memory";
  struct Case {
    Install install;
    rlim_t hardLockLimit;
    const char* name;
  };
  const std::vector<Case> cases = {
      {Install::SetUidRoot, 64 * 1024, "set-uid root, hard lock limit 64 KiB"},
      {Install::SetUidRoot, RLIM_INFINITY, "set-uid root, no hard lock limit"},
      {Install::FileCapabilities, 64 * 1024, "file capabilities, hard lock limit 64 KiB"},
      {Install::FileCapabilities, RLIM_INFINITY, "file capabilities, no hard lock limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int errFd = testing::UnlinkedTempFile();
    const pid_t pid = testing::StartChildRunning(
        [&] {
          const std::string failures = PlayInstalledRun(c.install, c.hardLockLimit);
          [[maybe_unused]] const ssize_t written =
              write(STDERR_FILENO, failures.data(), failures.size());
          return failures.empty() ? 0 : 1;
        },
        {}, errFd);
    const int status = testing::WaitChild(pid);
    const std::string err = testing::WholeFile(errFd);
    close(errFd);
    if (status == kNotPlayable) {
      std::cout << "not played (" << c.name << "): " << err << std::endl;
      continue;
    }
    EXPECT_EQ(status, 0) << err;
  }
}

#if defined(FOTRIX_PORTBOX_PATH)

constexpr uint64_t Bit(int capability) { return uint64_t{1} << capability; }

// What a capture may use, and nothing else.
constexpr uint64_t kCaptureCapabilities =
    Bit(CAP_SYS_RAWIO) | Bit(CAP_SYS_NICE) | Bit(CAP_IPC_LOCK) | Bit(CAP_SYS_RESOURCE);

// One line of the privilege log of fotrix-portbox: what the process held as
// the step began.
struct PrivilegeStep {
  std::string name;
  std::string uid;  // "real,effective,saved"
  std::string gid;
  uint64_t effective = 0;
  uint64_t permitted = 0;
  uint64_t bounding = 0;
  uint64_t ambient = 0;
  int policy = -1;
  long lockedKilobytes = -1;
};

std::vector<PrivilegeStep> ReadPrivilegeLog(const std::filesystem::path& path) {
  std::vector<PrivilegeStep> steps;
  std::istringstream lines(testing::ReadFileBytes(path));
  std::string line;
  while (std::getline(lines, line)) {
    PrivilegeStep step;
    const size_t names = line.find(" uid=");
    step.name = line.substr(0, names);
    std::istringstream fields(line.substr(names + 1));
    std::string field;
    while (fields >> field) {
      const size_t equals = field.find('=');
      const std::string key = field.substr(0, equals);
      const std::string value = field.substr(equals + 1);
      if (key == "uid") step.uid = value;
      if (key == "gid") step.gid = value;
      if (key == "eff") step.effective = std::stoull(value, nullptr, 16);
      if (key == "prm") step.permitted = std::stoull(value, nullptr, 16);
      if (key == "bnd") step.bounding = std::stoull(value, nullptr, 16);
      if (key == "amb") step.ambient = std::stoull(value, nullptr, 16);
      if (key == "policy") step.policy = std::stoi(value);
      if (key == "locked") step.lockedKilobytes = std::stol(value);
    }
    steps.push_back(step);
  }
  return steps;
}

// Runs `fotrix --stats -q pic` in `workDir` through fotrix-portbox as the
// install `kind` ("set-uid" or "setcap") run by nobody, on a host whose
// bounding set lacks `missing` (-1: nothing more than this one lacks).
ChildResult RunInstalledThroughPortbox(const std::string& kind, int missing,
                                       const std::filesystem::path& workDir) {
  const std::string installed =
      kind + ":" + std::to_string(kNobody) + ":" + std::to_string(kNobodyGroup);
  testing::ChildOptions options;
  options.workDir = workDir;
  options.droppedBoundingCapability = missing;
  return testing::RunChild(
      FOTRIX_PORTBOX_PATH,
      {"--installed", installed, "--privilege-log", (workDir / "privilege.log").string(), "--stats",
       FOTRIX_HW_PATH, "-q", "pic"},
      options);
}

// The installed fotrix itself, on the success path: each capability is
// effective only for its own step, the permitted set never holds more than
// the capture uses, everything is gone before the first port access, and
// the picture is the user's. What the host refuses is said once.
TEST_F(RealCardTest, AnInstalledFotrixHoldsEachCapabilityOnlyForItsOwnStep) {
  if (geteuid() != 0 || !Holds(CAP_SETUID)) GTEST_SKIP() << "playing an install needs root";
  if (chown(dir_.c_str(), kNobody, kNobodyGroup) != 0) GTEST_SKIP() << "cannot chown";
  const uint64_t hostBounding = CapabilitySet("CapBnd");
  struct Case {
    const char* kind;
    int missing;  // from the bounding set, as in some containers
  };
  const std::vector<Case> cases = {
      {"set-uid", -1},
      {"setcap", -1},
      {"setcap", CAP_SYS_NICE},
      {"set-uid", CAP_IPC_LOCK},
  };
  const std::string nobody =
      std::to_string(kNobody) + "," + std::to_string(kNobody) + "," + std::to_string(kNobody);
  const std::string nobodyGroup = std::to_string(kNobodyGroup) + "," +
                                  std::to_string(kNobodyGroup) + "," + std::to_string(kNobodyGroup);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ", missing " + std::to_string(c.missing));
    std::filesystem::remove_all(dir_ / "run");
    std::filesystem::create_directory(dir_ / "run");
    ASSERT_EQ(chown((dir_ / "run").c_str(), kNobody, kNobodyGroup), 0);
    const ChildResult result = RunInstalledThroughPortbox(c.kind, c.missing, dir_ / "run");
    if (result.status == testing::kChildNotSetUp) GTEST_SKIP() << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat picture {};
    ASSERT_EQ(stat((dir_ / "run" / "PIC.TIF").c_str(), &picture), 0) << result.err;
    EXPECT_EQ(picture.st_uid, kNobody);
    EXPECT_EQ(picture.st_gid, kNobodyGroup);

    const uint64_t available =
        kCaptureCapabilities & hostBounding & ~(c.missing >= 0 ? Bit(c.missing) : 0);
    const std::vector<PrivilegeStep> steps = ReadPrivilegeLog(dir_ / "run" / "privilege.log");
    ASSERT_GE(steps.size(), 4U);
    std::vector<std::string> names;
    for (const PrivilegeStep& step : steps) names.push_back(step.name);
    const bool locks = steps.size() == 5;
    std::vector<std::string> expected = {"ioperm 0x300 2 1", "sched_setscheduler",
                                         "setrlimit-memlock", "first-access"};
    if (locks) expected.insert(expected.begin() + 3, "mlockall");
    EXPECT_EQ(names, expected);
    // What each step has effective: its own capability, where permitted.
    const std::vector<int> own = {CAP_SYS_RAWIO, CAP_SYS_NICE, CAP_SYS_RESOURCE, CAP_IPC_LOCK};
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
      SCOPED_TRACE(steps[i].name);
      EXPECT_EQ(steps[i].uid, nobody);
      EXPECT_EQ(steps[i].gid, nobodyGroup);
      EXPECT_EQ(steps[i].permitted, available);
      EXPECT_EQ(steps[i].effective, Bit(own[i]) & available);
      EXPECT_EQ(steps[i].ambient, 0U);
      // Root's run may narrow the bounding set; a file-capability one may not.
      EXPECT_EQ(steps[i].bounding, std::string(c.kind) == "set-uid"
                                       ? available
                                       : hostBounding & ~(c.missing >= 0 ? Bit(c.missing) : 0));
    }
    const PrivilegeStep& first = steps.back();
    EXPECT_EQ(first.uid, nobody);
    EXPECT_EQ(first.gid, nobodyGroup);
    EXPECT_EQ(first.effective | first.permitted | first.ambient, 0U);
    const bool scheduled = (available & Bit(CAP_SYS_NICE)) != 0;
    EXPECT_EQ(first.policy, scheduled ? SCHED_FIFO : SCHED_OTHER);
    EXPECT_EQ(first.lockedKilobytes > 0, locks && (available & Bit(CAP_IPC_LOCK)) != 0);

    std::string said;
    if (!scheduled) {
      said +=
          "fotrix: the capture runs without real-time scheduling (sched_setscheduler: "
          "Operation not permitted)\n";
    }
    if (first.lockedKilobytes <= 0) {
      said += locks ? "fotrix: the capture runs without locked memory (mlockall: Operation not "
                      "permitted)\n"
                    : "fotrix: the capture runs without locked memory (setrlimit: Operation not "
                      "permitted)\n";
    }
    EXPECT_EQ(result.err.substr(0, result.err.find("sim-stats: ")), said);
  }
}

#endif

struct Instruction {
  std::string function;
  std::string mnemonic;
  std::string operands;  // AT&T order: source first
};

// Instructions from `objdump -d --no-show-raw-insn -w` output.
std::vector<Instruction> ParseDisassembly(const std::string& text) {
  std::vector<Instruction> instructions;
  std::istringstream lines(text);
  std::string line;
  std::string function;
  while (std::getline(lines, line)) {
    const size_t open = line.find(" <");
    if (!line.empty() && line.back() == ':' && open != std::string::npos && line[0] != ' ') {
      function = line.substr(open + 2, line.size() - open - 4);
      continue;
    }
    const size_t tab = line.find(":\t");
    if (tab == std::string::npos) continue;
    std::istringstream fields(line.substr(tab + 2));
    Instruction instruction{function, "", ""};
    fields >> instruction.mnemonic >> instruction.operands;
    instructions.push_back(instruction);
  }
  return instructions;
}

bool IsDataRead(const Instruction& instruction) {
  return instruction.mnemonic == "in" && instruction.operands == "(%dx),%al";
}

// A stretch of reads from port dx with nothing but moves between them.
struct ReadRun {
  std::string function;
  int reads = 0;
  int storedReads = 0;              // reads whose byte is stored before the next read
  std::vector<long> displacements;  // of those stores, in order
  bool oneBase = true;              // all stores relative to the same registers
};

std::vector<ReadRun> FindReadRuns(const std::vector<Instruction>& instructions) {
  std::vector<ReadRun> runs;
  for (size_t i = 0; i < instructions.size(); ++i) {
    if (!IsDataRead(instructions[i])) continue;
    ReadRun run;
    run.function = instructions[i].function;
    std::string base;
    bool stored = true;
    for (; i < instructions.size(); ++i) {
      const Instruction& instruction = instructions[i];
      if (IsDataRead(instruction)) {
        ++run.reads;
        stored = false;
      } else if (instruction.mnemonic.rfind("mov", 0) == 0) {
        const std::string& operands = instruction.operands;
        const size_t open = operands.find('(');
        if (!stored && operands.rfind("%al,", 0) == 0 && open != std::string::npos) {
          stored = true;
          ++run.storedReads;
          const std::string displacement = operands.substr(4, open - 4);
          run.displacements.push_back(displacement.empty() ? 0
                                                           : std::stol(displacement, nullptr, 0));
          if (base.empty()) base = operands.substr(open);
          run.oneBase = run.oneBase && operands.substr(open) == base;
        }
      } else {
        break;
      }
    }
    runs.push_back(run);
  }
  return runs;
}

// The line read-out is ten port reads in a row, each stored at 64 bytes
// past the one before from one start address, with no call, test or
// address computation between them.
TEST(RealCardCode, LineReadOutIsTenInstructionsInARow) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the check reads x86-64 machine code";
#endif
  if (kSanitized) GTEST_SKIP() << "a sanitized build checks every store with a call";
#if !defined(__OPTIMIZE__)
  GTEST_SKIP() << "an unoptimized build inlines nothing";
#endif
  const std::string objdump = testing::FindOnPath("objdump");
  if (objdump.empty()) GTEST_SKIP() << "objdump is not installed";
  const ChildResult result =
      testing::RunChild(objdump, {"-d", "--no-show-raw-insn", "-w", FOTRIX_HW_PATH});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<ReadRun> runs = FindReadRuns(ParseDisassembly(result.out));
  int readOuts = 0;
  for (const ReadRun& run : runs) {
    // Single reads are the status polls of the handshake.
    if (run.reads < 2) continue;
    ++readOuts;
    SCOPED_TRACE(run.function);
    EXPECT_EQ(run.reads, 10);
    EXPECT_EQ(run.storedReads, run.reads);
    EXPECT_TRUE(run.oneBase);
    for (size_t n = 1; n < run.displacements.size(); ++n) {
      EXPECT_EQ(run.displacements[n] - run.displacements[n - 1], 64) << "store " << n;
    }
  }
  EXPECT_GE(readOuts, 1) << "no two port reads in a row anywhere in " << FOTRIX_HW_PATH;
}

#else  // no direct port access in this build

TEST_F(RealCardTest, WithoutDirectPortAccessTheRunStopsBeforeAnyFile) {
  // This build holds no port instruction at all, so it may run as anyone.
  const ChildResult result = testing::RunChild(FOTRIX_HW_PATH, {"pic"});
  EXPECT_EQ(result.status, kNoPortAccess);
  EXPECT_EQ(result.err,
            "fotrix: direct access to I/O ports 0x300 and 0x301 is not available on this host "
            "(x86 Linux only); fotrix-sim drives the simulated card\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

#endif

}  // namespace
}  // namespace fotrix
