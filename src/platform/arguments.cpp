#include "arguments.h"

namespace fotrix {

namespace {

bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

Arguments SplitArguments(const std::vector<std::string>& hostArguments) {
  std::string commandLine;
  for (const std::string& word : hostArguments) {
    commandLine += word;
    commandLine += ' ';
  }
  Arguments words;
  std::string word;
  for (const char c : commandLine) {
    if (!IsSeparator(c)) {
      word += c;
      continue;
    }
    if (!word.empty()) words.push_back(word.substr(0, kMaxTextLength));
    word.clear();
  }
  return words;
}

Arguments ProgramArguments(int argc, char** argv) {
  std::vector<std::string> hostArguments;
  for (int i = 1; i < argc; ++i) hostArguments.emplace_back(argv[i]);
  return SplitArguments(hostArguments);
}

}  // namespace fotrix
