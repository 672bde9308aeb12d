/* A Windows program that calls the exported functions through portlog.h and
 * the import library, its own lines written between theirs, built on each C
 * runtime a caller may use: msvcrt.dll, the Universal C Runtime (_UCRT), and
 * none at all (PORTLOG_CLIENT_BARE: kernel32 only, its lines written to the
 * standard output handle).
 *
 * print_client [binary|closed]: binary switches stdout to binary mode first;
 * closed closes stdout, calls two exports that print and says "done" on
 * stderr. */
#include "portlog.h"

#ifdef PORTLOG_CLIENT_BARE
#include <windows.h>

static void say(const char* text) {
  DWORD length = 0, written;
  while (text[length] != 0) ++length;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, NULL);
}
#else
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

static void say(const char* text) {
  printf("%s", text);
}
#endif

static void run(void) {
  say("client 1\n");
  pyCommonlogInit(); /* "uis trace id num 0\r\n" */
  say("client 2\n");
  pyInitUISTraceDB(4); /* "dll version V1.0.1", no line end */
  say("\nclient 3\n");
  pQuit(); /* "quit\r\n" */
  say("client 4\n");
}

#ifdef PORTLOG_CLIENT_BARE
void bare_main(void) {
  run();
  ExitProcess(0);
}
#else
int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "closed") == 0) {
    fclose(stdout);
    pyCommonlogInit();
    pQuit();
    fputs("done\n", stderr);
    return 0;
  }
  if (strcmp(mode, "binary") == 0) _setmode(_fileno(stdout), _O_BINARY);
  run();
  return 0;
}
#endif
