/* Runs a program as a child of this small process and reports the child's
 * peak resident set from wait4. A child forked straight from the benchmark's
 * Python interpreter would carry the interpreter's own peak through execve
 * into its figure; forked from here it starts from a few hundred KiB.
 *
 *   rusage_exec FD PROGRAM [ARGS...]
 *
 * writes "MAXRSS_KIB EXIT_STATUS\n" to descriptor FD and exits with the
 * child's status. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: rusage_exec FD PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  int report = atoi(argv[1]);
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    close(report);
    execv(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  dprintf(report, "%ld %d\n", usage.ru_maxrss, code);
  close(report);
  return code;
}
