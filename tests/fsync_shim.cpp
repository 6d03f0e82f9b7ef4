// A stand-in for fsync for the tests alone, loaded into a child with
// LD_PRELOAD; never part of the programs. Call n does what word n of
// FOTRIX_TEST_FSYNC (blank-separated) says: "stop" stops the process with
// SIGSTOP, then flushes once it goes on; "eio" fails with EIO; anything else
// flushes.
#include <dlfcn.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int fsync(int fd) {
  static int calls = 0;
  const char* plan = std::getenv("FOTRIX_TEST_FSYNC");
  std::istringstream words(plan != nullptr ? plan : "");
  std::string word;
  for (int i = 0; i <= calls; ++i) {
    if (!(words >> word)) word.clear();
  }
  ++calls;
  if (word == "eio") {
    errno = EIO;
    return -1;
  }
  if (word == "stop") std::raise(SIGSTOP);
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}
