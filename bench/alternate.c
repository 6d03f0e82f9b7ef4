/* Times two commands in alternation, A B A B ..., so that drift of the
 * machine falls on both alike; runs in blocks would give it to one.
 *
 *   fotrix_alternate RUNS WARMUP -- A [ARGS...] -- B [ARGS...]
 *
 * Runs WARMUP untimed pairs, then RUNS timed ones, and prints one line per
 * timed pair: A's and B's wall time in seconds. (The user and system times
 * of a child are counted in whole clock ticks here, too coarse for runs of
 * a few milliseconds.)
 * Each command runs without a shell, in the current directory, with its
 * standard output on /dev/null; one that fails stops the timing.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double Run(char** command, const posix_spawn_file_actions_t* actions) {
  struct timespec start;
  struct timespec end;
  pid_t pid = 0;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int error = posix_spawn(&pid, command[0], actions, NULL, command, environ);
  if (error != 0) {
    fprintf(stderr, "fotrix_alternate: %s: %s\n", command[0], strerror(error));
    exit(1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    perror("waitpid");
    exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "fotrix_alternate: %s ended with status %d\n", command[0], status);
    exit(1);
  }
  return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) * 1e-9;
}

int main(int argc, char** argv) {
  if (argc < 6 || strcmp(argv[3], "--") != 0) {
    fputs("usage: fotrix_alternate RUNS WARMUP -- A [ARGS...] -- B [ARGS...]\n", stderr);
    return 2;
  }
  const long runs = strtol(argv[1], NULL, 10);
  const long warmup = strtol(argv[2], NULL, 10);
  char** const a = argv + 4;
  char** b = NULL;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
      break;
    }
  }
  if (runs <= 0 || warmup < 0 || b == NULL || b[0] == NULL || a[0] == NULL) {
    fputs("fotrix_alternate: RUNS > 0, WARMUP >= 0 and two commands\n", stderr);
    return 2;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  for (long i = 0; i < warmup; ++i) {
    Run(a, &actions);
    Run(b, &actions);
  }
  for (long i = 0; i < runs; ++i) {
    const double ta = Run(a, &actions);
    const double tb = Run(b, &actions);
    printf("%.9f %.9f\n", ta, tb);
  }
  posix_spawn_file_actions_destroy(&actions);
  return 0;
}
