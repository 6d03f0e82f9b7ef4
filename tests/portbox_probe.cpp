// fotrix-portbox-probe KIND: one port instruction of the given kind, run
// under fotrix-portbox by the tests. It takes ports 0x300 to 0x302 first
// (except "unpermitted"), prints the code address of the instruction and
// its offset in this program ("0x55D0C1A012ED 0x12ED") on a line, then runs
// it, and exits 0 if it comes back.
#include <dlfcn.h>
#include <sys/io.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Each probe: the port in dx (where it takes one), then the instruction at
// the label after "Probe", then ret.
extern "C" void ProbeByteRead();
extern "C" void ProbeByteReadAt();
extern "C" void ProbePrefixedRead();
extern "C" void ProbePrefixedReadAt();
extern "C" void ProbeWordRead();
extern "C" void ProbeWordReadAt();
extern "C" void ProbeImmediateRead();
extern "C" void ProbeImmediateReadAt();
extern "C" void ProbeStringWrite();
extern "C" void ProbeStringWriteAt();
extern "C" void ProbeOtherPort();
extern "C" void ProbeOtherPortAt();

__asm__(
    ".text\n"
    "ProbeByteRead: movw $0x301, %dx\n"
    "ProbeByteReadAt: inb %dx, %al\n ret\n"
    "ProbePrefixedRead: movw $0x301, %dx\n"
    "ProbePrefixedReadAt: .byte 0xF3, 0xEC\n ret\n"
    "ProbeWordRead: movw $0x300, %dx\n"
    "ProbeWordReadAt: inw %dx, %ax\n ret\n"
    "ProbeImmediateRead:\n"
    "ProbeImmediateReadAt: inb $0x80, %al\n ret\n"
    "ProbeStringWrite: movw $0x300, %dx\n leaq ProbeStringWrite(%rip), %rsi\n"
    "ProbeStringWriteAt: outsb\n ret\n"
    "ProbeOtherPort: movw $0x302, %dx\n"
    "ProbeOtherPortAt: inb %dx, %al\n ret\n");

int main(int argc, char** argv) {
  struct Probe {
    const char* kind;
    void (*run)();
    void (*at)();
  };
  const Probe probes[] = {
      {"byte", ProbeByteRead, ProbeByteReadAt},
      {"unpermitted", ProbeByteRead, ProbeByteReadAt},
      {"prefixed", ProbePrefixedRead, ProbePrefixedReadAt},
      {"word", ProbeWordRead, ProbeWordReadAt},
      {"immediate", ProbeImmediateRead, ProbeImmediateReadAt},
      {"string", ProbeStringWrite, ProbeStringWriteAt},
      {"other-port", ProbeOtherPort, ProbeOtherPortAt},
  };
  if (argc != 2) return 2;
  if (std::strcmp(argv[1], "segv") == 0) {
    // A fault that is not a port instruction keeps its default course.
    volatile int* nowhere = nullptr;
    return *nowhere;
  }
  for (const Probe& probe : probes) {
    if (std::strcmp(argv[1], probe.kind) != 0) continue;
    if (std::strcmp(probe.kind, "unpermitted") != 0 && ioperm(0x300, 3, 1) != 0) return 3;
    const auto address = reinterpret_cast<uintptr_t>(probe.at);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return 3;
    std::printf("0x%" PRIXPTR " 0x%" PRIXPTR "\n", address,
                address - reinterpret_cast<uintptr_t>(info.dli_fbase));
    std::fflush(stdout);
    probe.run();
    return 0;
  }
  return 2;
}
