// Files by name, in units of one byte, for the image file writer and the
// colour merge. Every operation is checked: a failure is a runtime error at
// the given code location, with the code of the host's failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "program_stop.h"

namespace fotrix {

struct FileHandle {
  int fd = -1;
};

// A "\" in a name is taken as the directory separator "/" of this host.
FileHandle CreateFile(std::string_view name, CodeLocation where);        // create or empty
FileHandle OpenExistingFile(std::string_view name, CodeLocation where);  // read and write

// Reads up to `count` bytes; gives back the count read (fewer at the end).
size_t ReadFile(FileHandle file, uint8_t* bytes, size_t count, CodeLocation where);

// Writes all `count` bytes; a write the disk has no room for is error 101.
void WriteFile(FileHandle file, const uint8_t* bytes, size_t count, CodeLocation where);

// True when the read position is at or past the end of the file.
bool AtEndOfFile(FileHandle file, CodeLocation where);

void CloseFile(FileHandle file, CodeLocation where);
void DeleteFile(std::string_view name, CodeLocation where);

// For tests that check how a file is written: while the log is on, every
// WriteFile call adds its count, whatever the file.
void StartWriteLog();                // empties the log and turns it on
std::vector<size_t> StopWriteLog();  // turns it off and gives back the counts

}  // namespace fotrix
