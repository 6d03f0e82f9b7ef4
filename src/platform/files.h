// Files by name, in units of one byte, for the image file writer and the
// colour merge. Every operation is checked: a failure is a runtime error at
// the given code location, with the code of the host's failure and a line
// on standard error that names the file as the user gave it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fotrix/records.h"
#include "program_stop.h"

namespace fotrix {

struct FileHandle {
  int fd = -1;
  std::string_view name;  // as the user knows the file, for messages
};

// The TIFF file while it is written: under a temporary name beside its
// final name, which an earlier file keeps until the new one is complete.
struct OutputFile {
  FileHandle file;
  std::string finalName;      // with this host's separators
  std::string temporaryName;  // empty: written under the final name itself
};

// A "\" in a name is taken as the directory separator "/" of this host:
// the name as every operation here opens it.
std::string HostName(std::string_view name);

// Creates or empties a regular file of its own, never through a link: a
// symbolic link, a directory, a FIFO or a file with other hard links in its
// place is runtime error 5 before anything is written.
FileHandle CreateFile(std::string_view name, CodeLocation where);

// Creates the output file. Where the name is free or an earlier regular
// file (that this user may write) holds it, the bytes go to a new file
// beside it, made exclusively, until InstallOutputFile. Where the name is a
// link, a FIFO or a device, or no file can be made in its directory, the
// file is written under its name, emptied as it stands.
OutputFile CreateOutputFile(std::string_view name, CodeLocation where);

// Gives the complete, flushed and closed output file its final name and
// flushes the directory; nothing for a file written under its name.
void InstallOutputFile(OutputFile& output, CodeLocation renameWhere, CodeLocation directoryWhere);

// Removes the output file's temporary file, if one exists: for a run that
// stops. SIGTERM, SIGHUP and SIGQUIT remove it too, then end the program
// as the signal does.
void DiscardOutputFile();

// Opens a file this run wrote, for reading and writing, never through a
// link. One that is no longer that file (another device, inode or size) is
// runtime error 100 at `replacedWhere`.
FileHandle OpenWrittenFile(std::string_view name, const FileIdentity& written, CodeLocation where,
                           CodeLocation replacedWhere);

// Reads up to `count` bytes; gives back the count read (fewer at the end).
size_t ReadFile(FileHandle file, uint8_t* bytes, size_t count, CodeLocation where);

// Writes all `count` bytes; a write the disk has no room for is error 101.
void WriteFile(FileHandle file, const uint8_t* bytes, size_t count, CodeLocation where);

// A run of bytes for WritePieces.
struct WritePiece {
  const uint8_t* bytes = nullptr;
  size_t count = 0;
};

// Writes the pieces one after the other, with WriteFile's failures, but
// gathered into as few system calls as the host takes: a file system that is written a page at a
// time gains nothing from being handed the pieces apart.
void WritePieces(FileHandle file, const WritePiece* pieces, size_t count, CodeLocation where);

// True when the read position is at or past the end of the file.
bool AtEndOfFile(FileHandle file, CodeLocation where);

// The file's device, inode and size now.
FileIdentity IdentityOf(FileHandle file, CodeLocation where);

// Flushes a regular file to the disk (fsync); nothing for other files.
void FlushFile(FileHandle file, CodeLocation where);

void CloseFile(FileHandle file, CodeLocation where);
void DeleteFile(std::string_view name, CodeLocation where);

// Takes an exclusive lock (flock) on the working directory, which colour
// runs there take for their plane files, and gives back its descriptor, or
// -1 where the file system has no locks. One held by another process is
// runtime error 5 at `takenWhere`.
int LockWorkingDirectory(CodeLocation openWhere, CodeLocation takenWhere);
void UnlockWorkingDirectory(int fd);

}  // namespace fotrix
