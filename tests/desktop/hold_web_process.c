/* Preloaded into the shell by the first-paint test. The first WebKit web
   process to start writes its pid to $GLIMMORA_TEST_HOLD_WEB_PROCESS and
   stops itself before its main runs, so the window can be looked at before
   any page could have drawn into it; the test sends SIGCONT. Every other
   process, and every later web process, runs untouched. */
#define _GNU_SOURCE
#include <errno.h> /* program_invocation_short_name */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void hold_first_web_process(void) {
  if (strcmp(program_invocation_short_name, "WebKitWebProcess") != 0) return;
  const char* file = getenv("GLIMMORA_TEST_HOLD_WEB_PROCESS");
  if (!file || !*file) return;
  /* Written aside, then linked into place: the test never reads half a
     file, and the link fails for every web process after the first. */
  char part[4096];
  if (snprintf(part, sizeof part, "%s.%d", file, (int)getpid()) >= (int)sizeof part) return;
  int fd = open(part, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  dprintf(fd, "%d\n", (int)getpid());
  close(fd);
  int first = link(part, file) == 0;
  unlink(part);
  if (first) raise(SIGSTOP);
}
