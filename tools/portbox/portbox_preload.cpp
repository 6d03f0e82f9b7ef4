// Preloaded by fotrix-portbox into PROGRAM: grants the port permission that
// PROGRAM asks for with ioperm, serves each of its byte `in` and `out`
// instructions at 0x300 and 0x301, which fault without a real permission,
// from the simulated card, and lets its monotonic clock and its sleeps run
// on the card's virtual time. After PROGRAM's main it ends the run as
// fotrix-sim does. Without the settings of fotrix-portbox in the
// environment it does nothing at all.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/arguments.h"
#include "platform/program_stop.h"
#include "portbox_link.h"
#include "simcard/card_registers.h"
#include "simcard/sim_card.h"
#include "simcard/sim_options.h"

#define PORTBOX_EXPORT extern "C" __attribute__((visibility("default")))

namespace fotrix {

// constinit: the constructor below may run before any dynamic initialisation.
constinit sim::SimCard sim::activeCard;

namespace portbox {
namespace {

constexpr int64_t kNanosecondsPerMicrosecond = 1000;
constexpr int64_t kMicrosecondsPerSecond = 1'000'000;
constexpr size_t kPortCount = 65536;

using MainFunction = int (*)(int, char**, char**);
using StartMainFunction = int (*)(MainFunction, int, char**, void (*)(), void (*)(), void (*)(),
                                  void*);

// The libc functions that the ones below stand in front of.
struct RealCalls {
  StartMainFunction startMain = nullptr;
  int (*clockGettime)(clockid_t, timespec*) = nullptr;
  int (*clockNanosleep)(clockid_t, int, const timespec*, timespec*) = nullptr;
  int (*nanosleep)(const timespec*, timespec*) = nullptr;
  int (*ioperm)(unsigned long, unsigned long, int) = nullptr;
  int (*schedSetscheduler)(pid_t, int, const sched_param*) = nullptr;
  int (*setrlimit)(__rlimit_resource_t, const rlimit*) = nullptr;
  int (*mlockall)(int) = nullptr;
};

struct Box {
  bool active = false;  // set up by fotrix-portbox
  bool inCard = false;  // the card's own clock and sleeps are the real ones
  std::vector<std::string> simWords;
  std::vector<const char*> simArgv;
  sim::SimOptions options;
  std::bitset<kPortCount> granted;
  bool accessSeen = false;
  int privilegeLogFd = -1;
  MainFunction programMain = nullptr;
  RealCalls real;
};

constinit Box box;

template <typename Function>
void Resolve(Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void WriteError(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

[[noreturn]] void Fail(const std::string& why) {
  WriteError("fotrix-portbox: " + why);
  _exit(sim::kSimUsageStatus);
}

// Ends PROGRAM's run as fotrix-sim ends its own: trace, statistics, protocol
// problems, and the status.
[[noreturn]] void EndRun(int programStatus) {
  box.inCard = true;
  _exit(sim::FinishRun(sim::activeCard, box.options, programStatus));
}

std::string Hex(uint64_t value) {
  std::array<char, 24> text{};
  const int length = std::snprintf(text.data(), text.size(), "0x%" PRIX64, value);
  return {text.data(), static_cast<size_t>(length)};
}

// The value of a "Name:" line of /proc/self/status, or "?".
std::string StatusField(std::string_view status, std::string_view name) {
  const std::string key = "\n" + std::string(name) + ":";
  const size_t at = status.find(key);
  if (at == std::string_view::npos) return "?";
  size_t begin = at + key.size();
  while (begin < status.size() && (status[begin] == '\t' || status[begin] == ' ')) ++begin;
  const size_t end = status.find('\n', begin);
  return std::string(status.substr(begin, end - begin));
}

// One line of the privilege log: the step, then the ids, capabilities,
// scheduling policy and locked memory the process holds as the step begins:
// "STEP uid=R,E,S gid=R,E,S eff=HEX prm=HEX bnd=HEX amb=HEX policy=N
// locked=N kB".
void LogStep(const std::string& step) {
  if (box.privilegeLogFd < 0) return;
  std::string status = "\n";
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::array<char, 4096> chunk{};
    ssize_t got = 0;
    while ((got = ::read(fd, chunk.data(), chunk.size())) > 0) {
      status.append(chunk.data(), static_cast<size_t>(got));
    }
    ::close(fd);
  }
  uid_t uid[3] = {};
  gid_t gid[3] = {};
  getresuid(&uid[0], &uid[1], &uid[2]);
  getresgid(&gid[0], &gid[1], &gid[2]);
  const auto three = [](const auto& ids) {
    return std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "," + std::to_string(ids[2]);
  };
  const std::string line =
      step + " uid=" + three(uid) + " gid=" + three(gid) + " eff=" + StatusField(status, "CapEff") +
      " prm=" + StatusField(status, "CapPrm") + " bnd=" + StatusField(status, "CapBnd") +
      " amb=" + StatusField(status, "CapAmb") + " policy=" + std::to_string(sched_getscheduler(0)) +
      " locked=" + StatusField(status, "VmLck") + "\n";
  [[maybe_unused]] const ssize_t written = ::write(box.privilegeLogFd, line.data(), line.size());
}

bool HoldsEffective(int capability) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
  if (syscall(SYS_capget, &header, sets.data()) != 0) return false;
  const auto word = static_cast<size_t>(capability / 32);
  return (sets[word].effective & (1U << (capability % 32))) != 0;
}

// The credentials that exec gives a set-uid root or file-capability install
// run by the user UID:GID, played from root, for a PROGRAM that exec must
// not mark secure (a secure exec would ignore this library).
void PlayInstalled(const char* installed) {
  const std::string_view text = installed;
  unsigned uid = 0;
  unsigned gid = 0;
  const size_t colon = text.find(':');
  const std::string kind(text.substr(0, colon));
  if (colon == std::string_view::npos ||
      std::sscanf(installed + colon + 1, "%u:%u", &uid, &gid) != 2 ||
      (kind != "set-uid" && kind != "setcap")) {
    Fail("--installed takes set-uid:UID:GID or setcap:UID:GID");
  }
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0) {
    Fail(std::string("cannot play an installed run (") + std::strerror(errno) + "); it needs root");
  }
  if (kind == "set-uid") {
    if (setresuid(uid, 0, 0) != 0) Fail(std::string("setresuid: ") + std::strerror(errno));
    return;
  }
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(uid, uid, uid) != 0 ||
      prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) {
    Fail(std::string("cannot keep capabilities: ") + std::strerror(errno));
  }
  // Exec gives the file's capabilities that the bounding set allows.
  uint64_t capabilities = 0;
  for (int capability = 0; capability < 64; ++capability) {
    if ((kSetcapCapabilities & (uint64_t{1} << capability)) != 0 &&
        prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1) {
      capabilities |= uint64_t{1} << capability;
    }
  }
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
  sets[0].effective = sets[0].permitted = static_cast<uint32_t>(capabilities);
  sets[1].effective = sets[1].permitted = static_cast<uint32_t>(capabilities >> 32);
  if (syscall(SYS_capset, &header, sets.data()) != 0) {
    Fail(std::string("capset: ") + std::strerror(errno));
  }
}

// Takes this library out of LD_PRELOAD again, so that PROGRAM sees the
// environment it was given.
void RestorePreload() {
  const char* before = std::getenv(kPreloadBeforeVariable);
  if (before != nullptr && *before != '\0') {
    setenv("LD_PRELOAD", before, 1);
  } else {
    unsetenv("LD_PRELOAD");
  }
  for (const char* name :
       {kSimWordsVariable, kInstalledVariable, kPrivilegeLogVariable, kPreloadBeforeVariable}) {
    unsetenv(name);
  }
}

struct Instruction {
  size_t length = 0;
  bool write = false;
  bool plainByte = false;  // in al,dx or out dx,al, without prefix
  int port = -1;
  std::string name;
};

bool Decode(const uint8_t* code, Instruction& instruction) {
  size_t i = 0;
  bool operandSize = false;
  std::string prefixes;
  for (; i < 14; ++i) {
    const uint8_t byte = code[i];
    const bool rex = (byte & 0xF0) == 0x40;
    if (byte == 0x66) operandSize = true;
    if (byte == 0xF3 || byte == 0xF2) prefixes += "rep ";
    if (!rex && byte != 0x66 && byte != 0x67 && byte != 0xF2 && byte != 0xF3 && byte != 0x2E &&
        byte != 0x36 && byte != 0x3E && byte != 0x26 && byte != 0x64 && byte != 0x65) {
      break;
    }
  }
  const uint8_t opcode = code[i];
  const char* wide = operandSize ? "ax" : "eax";
  std::string name;
  switch (opcode) {
    case 0xE4: name = "in al,imm8"; break;
    case 0xE5: name = std::string("in ") + wide + ",imm8"; break;
    case 0xE6: name = "out imm8,al"; break;
    case 0xE7: name = std::string("out imm8,") + wide; break;
    case 0xEC: name = "in al,dx"; break;
    case 0xED: name = std::string("in ") + wide + ",dx"; break;
    case 0xEE: name = "out dx,al"; break;
    case 0xEF: name = std::string("out dx,") + wide; break;
    case 0x6C: name = "insb"; break;
    case 0x6D: name = operandSize ? "insw" : "insd"; break;
    case 0x6E: name = "outsb"; break;
    case 0x6F: name = operandSize ? "outsw" : "outsd"; break;
    default: return false;
  }
  const bool immediate = opcode >= 0xE4 && opcode <= 0xE7;
  instruction.length = i + 1 + (immediate ? 1 : 0);
  instruction.write = opcode == 0xE6 || opcode == 0xE7 || opcode == 0xEE || opcode == 0xEF ||
                      opcode == 0x6E || opcode == 0x6F;
  instruction.plainByte = i == 0 && (opcode == 0xEC || opcode == 0xEE);
  if (immediate) instruction.port = code[i + 1];
  instruction.name = prefixes + name;
  return true;
}

std::string CodeAddress(uintptr_t address) {
  std::string text = Hex(address);
  Dl_info info{};
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a code address from a register
  if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr) {
    const std::string_view file = info.dli_fname;
    const std::string_view base = file.substr(file.rfind('/') + 1);
    text += " (" + std::string(base) + "+" +
            Hex(address - reinterpret_cast<uintptr_t>(info.dli_fbase)) + ")";
  }
  return text;
}

// A port instruction faults without a real port permission (SI_KERNEL,
// general protection): a byte access to the card is served, any other is
// a protocol problem that ends the run, as it would have faulted on the
// real card too. Any other fault takes its default course.
void OnFault(int /*signal*/, siginfo_t* info, void* context) {
  auto* const machine = static_cast<ucontext_t*>(context);
  greg_t* const registers = machine->uc_mcontext.gregs;
  const auto rip = static_cast<uintptr_t>(registers[REG_RIP]);
  Instruction instruction;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the faulting instruction's address
  if (info->si_code != SI_KERNEL || !Decode(reinterpret_cast<const uint8_t*>(rip), instruction)) {
    (void)signal(SIGSEGV, SIG_DFL);
    return;
  }
  if (instruction.port < 0) instruction.port = static_cast<int>(registers[REG_RDX] & 0xFFFF);
  const auto port = static_cast<uint16_t>(instruction.port);
  const bool card = port == sim::kVideoPort || port == sim::kSequencerPort;
  if (!box.accessSeen) {
    box.accessSeen = true;
    box.inCard = true;
    LogStep("first-access");
    box.inCard = false;
  }
  if (!instruction.plainByte || !card || !box.granted[port]) {
    const std::string why = !box.granted[port] ? "port " + Hex(port) + " without permission"
                            : !card            ? "port " + Hex(port) + ", which is not the card's"
                                    : "not a byte in or out of the card's port " + Hex(port);
    box.inCard = true;
    sim::ReportProblem(sim::activeCard,
                       instruction.name + " at code address " + CodeAddress(rip) + ": " + why);
    EndRun(sim::kProtocolErrorStatus);
  }
  box.inCard = true;
  if (instruction.write) {
    sim::CardWrite(sim::activeCard, port, static_cast<uint8_t>(registers[REG_RAX] & 0xFF));
  } else {
    const uint8_t value = sim::CardReadChecked(sim::activeCard, port);
    registers[REG_RAX] = (registers[REG_RAX] & ~greg_t{0xFF}) | value;
  }
  box.inCard = false;
  registers[REG_RIP] += static_cast<greg_t>(instruction.length);
}

bool Virtual(clockid_t clock) { return box.active && !box.inCard && clock == CLOCK_MONOTONIC; }

// Moves the card's clock on to `microseconds` of virtual time.
void SleepUntil(int64_t microseconds) {
  box.inCard = true;
  if (microseconds > sim::activeCard.now) {
    sim::CardDelay(sim::activeCard, microseconds - sim::activeCard.now);
  }
  box.inCard = false;
}

int64_t MicrosecondsUp(const timespec& time) {
  const int64_t nanoseconds = time.tv_nsec + kNanosecondsPerMicrosecond - 1;
  return static_cast<int64_t>(time.tv_sec) * kMicrosecondsPerSecond +
         nanoseconds / kNanosecondsPerMicrosecond;
}

int WrappedMain(int argc, char** argv, char** envp) {
  const int status = box.programMain(argc, argv, envp);
  box.inCard = true;
  return sim::FinishRun(sim::activeCard, box.options, status);
}

// glibc hands a constructor the program's own argc, argv and environment.
__attribute__((constructor)) void SetUp(int argc, char** argv, char** /*envp*/) {
  Resolve(box.real.startMain, "__libc_start_main");
  Resolve(box.real.clockGettime, "clock_gettime");
  Resolve(box.real.clockNanosleep, "clock_nanosleep");
  Resolve(box.real.nanosleep, "nanosleep");
  Resolve(box.real.ioperm, "ioperm");
  Resolve(box.real.schedSetscheduler, "sched_setscheduler");
  Resolve(box.real.setrlimit, "setrlimit");
  Resolve(box.real.mlockall, "mlockall");
  const char* words = std::getenv(kSimWordsVariable);
  if (words == nullptr) return;
  box.simWords.emplace_back("fotrix-portbox");
  for (std::string_view rest = words; !rest.empty();) {
    const size_t end = rest.find(kWordEnd);
    box.simWords.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
  }
  for (const std::string& word : box.simWords) box.simArgv.push_back(word.c_str());
  const auto count = static_cast<int>(box.simArgv.size());
  std::string problem = sim::ParseSimOptions(count, box.simArgv.data(), box.options);
  const std::vector<std::string> programWords(argv + std::min(argc, 1), argv + argc);
  if (problem.empty()) {
    problem = sim::ConfigureCard(sim::activeCard, box.options, SplitArguments(programWords));
  }
  if (!problem.empty()) Fail(problem);
  sim::activeCard.maskUnseen = true;
  if (const char* path = std::getenv(kPrivilegeLogVariable); path != nullptr) {
    box.privilegeLogFd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (box.privilegeLogFd < 0) Fail(std::string("cannot create ") + path);
  }
  if (const char* installed = std::getenv(kInstalledVariable); installed != nullptr) {
    PlayInstalled(installed);
  }
  RestorePreload();
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, nullptr) != 0) Fail("cannot catch SIGSEGV");
  box.active = true;
}

}  // namespace
}  // namespace portbox
}  // namespace fotrix

using fotrix::portbox::box;

// The program's main, wrapped so that the run ends as fotrix-sim's does.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's own entry, interposed
PORTBOX_EXPORT int __libc_start_main(fotrix::portbox::MainFunction main, int argc, char** argv,
                                     void (*init)(), void (*fini)(), void (*rtldFini)(),
                                     void* stackEnd) {
  if (box.active) {
    box.programMain = main;
    main = fotrix::portbox::WrappedMain;
  }
  return box.real.startMain(main, argc, argv, init, fini, rtldFini, stackEnd);
}

PORTBOX_EXPORT int ioperm(unsigned long from, unsigned long count, int turnOn) noexcept {
  if (!box.active) return box.real.ioperm(from, count, turnOn);
  box.inCard = true;
  fotrix::portbox::LogStep("ioperm " + fotrix::portbox::Hex(from) + " " + std::to_string(count) +
                           " " + std::to_string(turnOn));
  box.inCard = false;
  if (from + count < from || from + count > fotrix::portbox::kPortCount) {
    errno = EINVAL;
    return -1;
  }
  // As the kernel asks for it.
  if (turnOn != 0 && !fotrix::portbox::HoldsEffective(CAP_SYS_RAWIO)) {
    errno = EPERM;
    return -1;
  }
  for (unsigned long port = from; port < from + count; ++port) box.granted[port] = turnOn != 0;
  if (turnOn != 0 && !fotrix::sim::activeCard.prepared) {
    box.inCard = true;
    try {
      fotrix::sim::CardPrepare(fotrix::sim::activeCard);
    } catch (const fotrix::ProgramStop& stop) {
      fotrix::portbox::EndRun(stop.status);
    }
    box.inCard = false;
  }
  return 0;
}

PORTBOX_EXPORT int clock_gettime(clockid_t clock, timespec* time) noexcept {
  if (!fotrix::portbox::Virtual(clock)) return box.real.clockGettime(clock, time);
  const int64_t now = fotrix::sim::activeCard.now;
  time->tv_sec = static_cast<time_t>(now / fotrix::portbox::kMicrosecondsPerSecond);
  time->tv_nsec = static_cast<long>((now % fotrix::portbox::kMicrosecondsPerSecond) *
                                    fotrix::portbox::kNanosecondsPerMicrosecond);
  return 0;
}

PORTBOX_EXPORT int clock_nanosleep(clockid_t clock, int flags, const timespec* request,
                                   timespec* remain) {
  if (!fotrix::portbox::Virtual(clock)) {
    return box.real.clockNanosleep(clock, flags, request, remain);
  }
  const int64_t wanted = fotrix::portbox::MicrosecondsUp(*request);
  fotrix::portbox::SleepUntil((flags & TIMER_ABSTIME) != 0 ? wanted
                                                           : fotrix::sim::activeCard.now + wanted);
  return 0;
}

PORTBOX_EXPORT int nanosleep(const timespec* request, timespec* remain) {
  if (!fotrix::portbox::Virtual(CLOCK_MONOTONIC)) return box.real.nanosleep(request, remain);
  fotrix::portbox::SleepUntil(fotrix::sim::activeCard.now +
                              fotrix::portbox::MicrosecondsUp(*request));
  return 0;
}

// Only watched, for the privilege log: which capabilities each step holds.
PORTBOX_EXPORT int sched_setscheduler(pid_t pid, int policy, const sched_param* param) noexcept {
  if (box.active) fotrix::portbox::LogStep("sched_setscheduler");
  return box.real.schedSetscheduler(pid, policy, param);
}

PORTBOX_EXPORT int setrlimit(__rlimit_resource_t resource, const rlimit* limit) noexcept {
  if (box.active && resource == RLIMIT_MEMLOCK) fotrix::portbox::LogStep("setrlimit-memlock");
  return box.real.setrlimit(resource, limit);
}

PORTBOX_EXPORT int mlockall(int flags) noexcept {
  if (box.active) fotrix::portbox::LogStep("mlockall");
  return box.real.mlockall(flags);
}
