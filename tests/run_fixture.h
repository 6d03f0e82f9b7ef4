// Helpers for tests that run the built fotrix-sim into faults: the console
// a run shows up to the step where it stops, the files a clean run of the
// same switches writes, and the rule that no file left behind looks
// complete unless it is.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fotrix/records.h"
#include "platform/program_stop.h"
#include "test_support.h"
#include "tiff_readers.h"

namespace fotrix::testing {

// A non-interlaced run of the odd field (the default), greyscale of signal
// 3 or colour, with the switches that give the output size.
struct RunShape {
  std::vector<std::string> switches;
  bool colour = false;
  int width = 640;
  int height = 320;
};

// The command line of a run of the shape into `name`, after the words
// `before` (the simulator's options or more switches).
inline std::vector<std::string> WithName(const RunShape& shape, const std::string& name,
                                         std::vector<std::string> before = {}) {
  if (shape.colour) before.push_back("-c");
  before.insert(before.end(), shape.switches.begin(), shape.switches.end());
  before.push_back(name);
  return before;
}

// The TIFF file name a run shows for an ASCII argument without an
// extension: the directory part as typed, the own name upper-cased.
inline std::string TiffNameFor(std::string argument) {
  const size_t separator = argument.find_last_of("\\:/");
  for (size_t i = separator == std::string::npos ? 0 : separator + 1; i < argument.size(); ++i) {
    argument[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[i])));
  }
  return argument + ".TIF";
}

// The progress lines of a run, each complete once its step is done:
// greyscale a capture and the TIFF file, colour three captures with their
// plane files and then the TIFF file.
inline std::vector<std::string> ProgressLines(const RunShape& shape, const std::string& tiffName) {
  static const char* const kNames[] = {"Red)", "Green)", "Blue)", "B/w)"};
  const auto digitising = [](int signal) {
    return "Digitising 640x320, non-interlaced (odd), signal " + std::to_string(signal) + " (" +
           kNames[signal] + " ...";
  };
  const std::string size = std::to_string(shape.width) + "x" + std::to_string(shape.height);
  const auto writing = [&](const std::string& kind, std::string_view name) {
    return "Writing " + kind + " '" + std::string(name) + "', " + size + " ...";
  };
  std::vector<std::string> lines;
  if (shape.colour) {
    for (int signal = 0; signal < 3; ++signal) {
      lines.push_back(digitising(signal));
      lines.push_back(writing("temp file", PlaneFileNames[static_cast<size_t>(signal)]));
    }
  } else {
    lines.push_back(digitising(3));
  }
  lines.push_back(writing("TIFF file", tiffName));
  return lines;
}

// The console of a run that stopped while its progress line `step` stood open.
inline std::string OpenConsole(const std::vector<std::string>& lines, size_t step) {
  std::string text;
  for (size_t i = 0; i < step; ++i) text += lines[i] + "\r\n";
  return text + lines[step];
}

// The same, the line left open by the runtime error `code` at `where`.
inline std::string StoppedConsole(const std::vector<std::string>& lines, size_t step, int code,
                                  CodeLocation where) {
  return OpenConsole(lines, step) + RuntimeErrorLine(code, where);
}

// What a clean quiet run of the shape writes: the TIFF file, and the plane
// files as the colour run had them, taken back out of the TIFF's pixels.
struct Reference {
  std::string tiff;
  size_t headerLength = 0;
  std::string planes[3];
  // Whether the clean run gave these; every test that takes the reference
  // asserts it, so a bad one fails each of them, not only the first.
  ::testing::AssertionResult made = ::testing::AssertionSuccess();
};

// The pixel data as libtiff's strip reader gives it back; empty when the
// file does not decode as a width x height image.
inline std::string DecodedPixels(const std::filesystem::path& path, const RunShape& shape) {
  const LibtiffImage d = DecodeWithLibtiff(path);
  if (!d.complete || d.width != static_cast<uint32_t>(shape.width) ||
      d.height != static_cast<uint32_t>(shape.height)) {
    return "";
  }
  return d.pixels;
}

inline Reference MakeReference(const RunShape& shape, const std::vector<std::string>& arguments) {
  char pattern[] = "/tmp/fotrix-reference-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  ChildOptions options;
  options.workDir = dir;
  std::vector<std::string> quiet = arguments;
  quiet.insert(quiet.begin(), "-q");
  const ChildResult result = RunChild(FOTRIX_SIM_PATH, quiet, options);
  Reference reference;
  reference.tiff = ReadFileBytes(dir / "PIC.TIF");
  const std::string pixelData = DecodedPixels(dir / "PIC.TIF", shape);
  std::filesystem::remove_all(dir);
  const size_t pixels = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
  const size_t samples = shape.colour ? 3 : 1;
  if (result.status != 0 || reference.tiff.size() < samples * pixels) {
    reference.made = ::testing::AssertionFailure()
                     << "the reference run gave status " << result.status << " and "
                     << reference.tiff.size() << " bytes: " << result.err << result.out;
    return reference;
  }
  reference.headerLength = reference.tiff.size() - samples * pixels;
  // The pixels stand behind the header as the strips say.
  if (pixelData != reference.tiff.substr(reference.headerLength)) {
    reference.made = ::testing::AssertionFailure()
                     << "the reference run's TIFF file does not decode to its pixel data";
  }
  if (shape.colour) {
    for (size_t signal = 0; signal < 3; ++signal) {
      for (size_t i = 0; i < pixels; ++i) {
        reference.planes[signal] += reference.tiff[reference.headerLength + 3 * i + signal];
      }
    }
  }
  return reference;
}

// The reference of `shape`, made by the first test that asks for it.
inline const Reference& ReferenceRun(const RunShape& shape) {
  static std::map<std::vector<std::string>, Reference> done;
  const std::vector<std::string> arguments = WithName(shape, "pic");
  if (const auto found = done.find(arguments); found != done.end()) return found->second;
  return done.emplace(arguments, MakeReference(shape, arguments)).first->second;
}

// Every regular file below `dir`, by its path from there, with its bytes.
inline std::map<std::string, std::string> FilesIn(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(dir).string()] = ReadFileBytes(entry.path());
    }
  }
  return files;
}

// The same files with the same bytes; otherwise the first file that
// differs, by name, length or the first offset where its bytes differ.
inline ::testing::AssertionResult SameFiles(const std::map<std::string, std::string>& actual,
                                            const std::map<std::string, std::string>& expected) {
  std::string names;
  for (const auto& [name, bytes] : actual) names += " " + name;
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      return ::testing::AssertionFailure() << name << " is missing; found:" << names;
    }
    const std::string& got = found->second;
    const auto [a, e] = std::mismatch(got.begin(), got.end(), bytes.begin(), bytes.end());
    if (a != got.end() || e != bytes.end()) {
      return ::testing::AssertionFailure()
             << name << " has " << got.size() << " bytes instead of " << bytes.size()
             << ", the first difference at offset " << (a - got.begin());
    }
  }
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "more files than expected:" << names;
  }
  return ::testing::AssertionSuccess();
}

// True when libtiff finds a TIFF file whose every strip it can read.
inline bool TiffLooksComplete(const std::filesystem::path& path) {
  const TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
  const TIFFErrorHandler error = TIFFSetErrorHandler(nullptr);
  const bool complete = DecodeWithLibtiff(path).complete;
  TIFFSetWarningHandler(warning);
  TIFFSetErrorHandler(error);
  return complete;
}

// No data lost: a TIFF file below `dir` that looks complete holds exactly
// the reference picture, and one that does not is only left by a run that
// reported a runtime error.
inline void ExpectNothingLost(const std::filesystem::path& dir, const ChildResult& result,
                              const Reference& reference) {
  for (const auto& [name, bytes] : FilesIn(dir)) {
    if (!name.ends_with(".TIF")) continue;
    if (TiffLooksComplete(dir / name)) {
      EXPECT_TRUE(bytes == reference.tiff) << name << " looks complete but is not the picture";
    } else {
      EXPECT_NE(result.status, 0) << name << " is incomplete after a run that gave status 0";
      EXPECT_NE(result.out.find("Runtime error "), std::string::npos)
          << name << " is incomplete but no runtime error was reported";
    }
  }
}

}  // namespace fotrix::testing
