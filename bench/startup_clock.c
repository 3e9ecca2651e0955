/* Prints the monotonic clock, then becomes the given program (same process),
 * so bench/startup.sh can measure from the exec of the program under test.
 *
 *   startup_clock PROGRAM [ARG...]
 */
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(stderr, "[startup] exec monotonic_us=%lld\n", (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000);
  fflush(stderr);
  execvp(argv[1], argv + 1);
  perror("execvp");
  return 127;
}
