#include "arguments.h"

namespace fotrix {

namespace {

bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }

bool IsContinuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// The bytes of the UTF-8 sequence that `lead` begins; 1 for a byte that
// begins none.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

std::string_view FirstCharacters(std::string_view text, size_t count) {
  size_t end = 0;
  for (size_t taken = 0; taken < count && end < text.size(); ++taken) {
    const size_t sequenceEnd = end + SequenceLength(static_cast<unsigned char>(text[end]));
    ++end;
    while (end < sequenceEnd && end < text.size() &&
           IsContinuation(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
  }
  return text.substr(0, end);
}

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
    if (!word.empty()) words.emplace_back(FirstCharacters(word, kMaxTextLength));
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
