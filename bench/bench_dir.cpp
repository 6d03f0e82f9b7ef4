// The benchmarks write their files into a fresh directory under
// $FOTRIX_BENCH_DIR (default: the system's temporary directory), made the
// working directory before main, as the plane files have no directory of
// their own. It is removed at the exit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string workDir;

void RemoveWorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(workDir, ignored);
}

[[maybe_unused]] const bool inWorkDir = [] {
  const char* parent = std::getenv("FOTRIX_BENCH_DIR");
  workDir = ((parent != nullptr && *parent != '\0') ? std::filesystem::path(parent)
                                                    : std::filesystem::temp_directory_path()) /
            "fotrix-bench-XXXXXX";
  if (mkdtemp(workDir.data()) == nullptr || chdir(workDir.c_str()) != 0) {
    std::perror(workDir.c_str());
    std::exit(1);
  }
  std::atexit(RemoveWorkDir);
  return true;
}();

}  // namespace
