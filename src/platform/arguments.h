// The words of the command line as the program sees them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fotrix {

using Arguments = std::vector<std::string>;

inline constexpr size_t kMaxTextLength = 255;

// The first `count` characters of `text`. A character is a UTF-8 sequence
// (a lead byte and the continuation bytes it announces); any other byte is
// a character of its own, so a cut never splits a sequence.
std::string_view FirstCharacters(std::string_view text, size_t count);

// The host's arguments joined by blanks and split again at every character
// with a code from 0 to 32, as a command line without quoting is. Empty
// words are dropped and each word is cut to 255 characters.
Arguments SplitArguments(const std::vector<std::string>& hostArguments);

// The same for main's argc/argv, skipping the program name.
Arguments ProgramArguments(int argc, char** argv);

}  // namespace fotrix
