// fotrix-sim [SIM OPTIONS] [--] ARGS...: the program against the simulated
// card.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "driver/main_sequence.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "sim_card.h"
#include "sim_options.h"

int main(int argc, char** argv) {
  fotrix::PrepareConsole();
  fotrix::sim::SimOptions options;
  fotrix::sim::SimCard& card = fotrix::sim::ActiveCard();
  std::string problem = fotrix::sim::ParseSimOptions(argc, argv, options);
  const std::vector<std::string> words(argv + options.firstProgramArgument, argv + argc);
  const fotrix::Arguments arguments = fotrix::SplitArguments(words);
  if (problem.empty()) problem = fotrix::sim::ConfigureCard(card, options, arguments);
  if (!problem.empty()) {
    const std::string text = "fotrix-sim: " + problem + "\n" + fotrix::sim::kSimUsage + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    return fotrix::sim::kSimUsageStatus;
  }
  if (options.help) {
    const std::string text = std::string(fotrix::sim::kSimUsage) + "\n" + fotrix::sim::kSimHelp;
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    return 0;
  }
  if (options.version) {
    const std::string_view text = fotrix::sim::kSimVersion;
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    return 0;
  }
  const int status = fotrix::RunFotrix(arguments);
  return fotrix::sim::FinishRun(card, options, status);
}
