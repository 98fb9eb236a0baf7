/* A stand-in for the installed product, for the launch tests. The same source builds a
 * native Linux program and a 64-bit Windows console program that runs under wine.
 *
 * Every start appends one record to <exe>.started.txt beside the program (<exe> is its
 * own path), UTF-8, one "key=value" a line, closed by an empty line:
 *   pid=<process id>
 *   exe=<own path>
 *   cwd=<current directory>
 *   cmdline=<the whole command line; on Linux the arguments joined by spaces>
 *   arg=<argument>            one line for each argument after the program
 * Then it exits 0; when <exe>.hang exists it first writes its process id to
 * <exe>.hanging (the file appears whole) and sleeps the seconds <exe>.hang holds (3600
 * when empty), so that it can be found running. */
#include "winprogs_os.h"

static int vx_main(int argc, char** argv) {
  char* self = vx_own_path();
  char* cwd = vx_current_dir();
  char* cmdline = vx_command_line(argc, argv);

  char* recordPath = vx_concat(self, ".started.txt");
  FILE* rec = vx_fopen(recordPath, "ab");
  if (!rec) return 3;
  fprintf(rec, "pid=%lu\nexe=%s\ncwd=%s\ncmdline=%s\n", vx_pid(), self, cwd, cmdline);
  for (int i = 1; i < argc; ++i) fprintf(rec, "arg=%s\n", argv[i]);
  fputs("\n", rec);
  if (fclose(rec) != 0) return 3;

  char* hangPath = vx_concat(self, ".hang");
  if (vx_exists(hangPath)) {
    /* Tells a waiting test that the record is complete and the sleep begins. */
    char* markPath = vx_concat(self, ".hanging");
    char* markPart = vx_concat(markPath, ".part");
    FILE* mark = vx_fopen(markPart, "wb");
    if (mark) {
      fprintf(mark, "%lu\n", vx_pid());
      if (fclose(mark) == 0) vx_rename(markPart, markPath);
    }
    char* text = vx_read_text(hangPath);
    char* t = text ? vx_trim(text) : NULL;
    vx_sleep_seconds(t && *t ? strtoul(t, NULL, 10) : 3600);
  }
  return 0;
}
