/* The floor of a whole run: the least work that writes the same files as
 * fotrix-sim, in plain C with no runtime to start.
 *
 *   fotrix_floor FLUSH FIXTURE HEADER_BYTES PLANE_BYTES PLANES OUTPUT
 *
 * FIXTURE holds the TIFF header bytes and then the PLANES planes of
 * PLANE_BYTES bytes each (red, green, blue for three). One plane is a
 * greyscale run: header and plane go into OUTPUT. Three planes are a colour
 * run: each plane goes into its plane file in one write, and the three are
 * read back in chunks, interleaved behind the header into OUTPUT, and
 * deleted.
 *
 * FLUSH says how OUTPUT is made durable:
 *   durable  written under a temporary name beside it (created exclusively,
 *            never through a link), fsync'd, renamed over OUTPUT, and the
 *            directory fsync'd
 *   fsync    written in place and fsync'd
 *   none     written in place, not flushed
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* const kPlaneNames[3] = {"VORPEX.RED", "VORPEX.GRN", "VORPEX.BLU"};

/* Bytes of each plane per step of the merge: the fastest of the sizes tried
 * here (16 KiB to 256 KiB, and whole planes read into memory). */
enum { kChunk = 65536 };

static void Fail(const char* what) {
  perror(what);
  exit(1);
}

static void WriteAll(int fd, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t stored = write(fd, bytes, count);
    if (stored <= 0) Fail("write");
    bytes += stored;
    count -= (size_t)stored;
  }
}

static void ReadAll(int fd, unsigned char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t got = read(fd, bytes, count);
    if (got <= 0) Fail("read");
    bytes += got;
    count -= (size_t)got;
  }
}

static size_t Number(const char* text) {
  char* end = NULL;
  const unsigned long long value = strtoull(text, &end, 10);
  if (*text == '\0' || *end != '\0') {
    fprintf(stderr, "fotrix_floor: not a number: %s\n", text);
    exit(2);
  }
  return (size_t)value;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fputs("usage: fotrix_floor durable|fsync|none FIXTURE HEADER_BYTES PLANE_BYTES PLANES OUTPUT\n",
          stderr);
    return 2;
  }
  const char* const flush = argv[1];
  const size_t headerBytes = Number(argv[3]);
  const size_t planeBytes = Number(argv[4]);
  const size_t planes = Number(argv[5]);
  const char* const output = argv[6];
  const int durable = strcmp(flush, "durable") == 0;
  const int synced = durable || strcmp(flush, "fsync") == 0;
  if ((!synced && strcmp(flush, "none") != 0) || (planes != 1 && planes != 3)) {
    fputs("fotrix_floor: FLUSH is durable, fsync or none; PLANES is 1 or 3\n", stderr);
    return 2;
  }

  const size_t fixtureBytes = headerBytes + planes * planeBytes;
  const int fixtureFd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fixtureFd < 0) Fail(argv[2]);
  const unsigned char* const fixture =
      mmap(NULL, fixtureBytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fixtureFd, 0);
  if (fixture == MAP_FAILED) Fail("mmap");
  const unsigned char* const header = fixture;
  const unsigned char* const pixels = fixture + headerBytes;

  if (planes == 3) {
    for (size_t p = 0; p < 3; ++p) {
      const int fd =
          open(kPlaneNames[p], O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) Fail(kPlaneNames[p]);
      WriteAll(fd, pixels + p * planeBytes, planeBytes);
      if (close(fd) != 0) Fail("close");
    }
  }
  char temporary[4096];
  const char* target = output;
  int fd = -1;
  if (durable) {
    if (snprintf(temporary, sizeof temporary, "%s.%ld.tmp", output, (long)getpid()) >=
        (int)sizeof temporary) {
      fputs("fotrix_floor: output name too long\n", stderr);
      return 2;
    }
    target = temporary;
    fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } else {
    fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (fd < 0) Fail(target);
  WriteAll(fd, header, headerBytes);
  if (planes == 3) {
    static unsigned char in[3][kChunk];
    static unsigned char out[3 * kChunk];
    int fds[3];
    for (size_t p = 0; p < 3; ++p) {
      fds[p] = open(kPlaneNames[p], O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fds[p] < 0) Fail(kPlaneNames[p]);
    }
    for (size_t done = 0; done < planeBytes;) {
      const size_t n = planeBytes - done < kChunk ? planeBytes - done : kChunk;
      for (size_t p = 0; p < 3; ++p) ReadAll(fds[p], in[p], n);
      for (size_t i = 0; i < n; ++i) {
        out[3 * i] = in[0][i];
        out[3 * i + 1] = in[1][i];
        out[3 * i + 2] = in[2][i];
      }
      WriteAll(fd, out, 3 * n);
      done += n;
    }
    for (size_t p = 0; p < 3; ++p) {
      if (close(fds[p]) != 0) Fail("close");
      if (unlink(kPlaneNames[p]) != 0) Fail("unlink");
    }
  } else {
    WriteAll(fd, pixels, planeBytes);
  }
  if (synced && fsync(fd) != 0) Fail("fsync");
  if (close(fd) != 0) Fail("close");
  if (durable) {
    if (rename(temporary, output) != 0) Fail("rename");
    char directory[4096];
    const char* const slash = strrchr(output, '/');
    if (slash == NULL) {
      strcpy(directory, ".");
    } else {
      const size_t length = slash == output ? 1 : (size_t)(slash - output);
      memcpy(directory, output, length);
      directory[length] = '\0';
    }
    const int directoryFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) Fail(directory);
    if (fsync(directoryFd) != 0) Fail("fsync directory");
    if (close(directoryFd) != 0) Fail("close");
  }
  return 0;
}
