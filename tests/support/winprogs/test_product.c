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
 *   registry=<text>           Windows only, when <exe>.read-value exists: the text value it
 *                             names ("HKLM" or "HKCU", the key, the value's name, one a
 *                             line), read through the 32-bit view as a 32-bit product
 *                             reads it; "(none)" when it cannot be read
 * Then it exits 0; when <exe>.hang exists it first writes its process id to
 * <exe>.hanging (the file appears whole) and sleeps the seconds <exe>.hang holds (3600
 * when empty), so that it can be found running. */
#include "winprogs_os.h"

#ifdef _WIN32
/* The text value named by the lines of `request`, newly allocated; NULL when unreadable. */
static char* read_registry_value(char* request) {
  char* lines[3] = {NULL, NULL, NULL};
  char* next = request;
  for (int i = 0; i < 3 && next; ++i) {
    lines[i] = next;
    next = strchr(next, '\n');
    if (next) *next++ = 0;
    vx_trim(lines[i]);
  }
  if (!lines[2]) return NULL;
  HKEY root = strcmp(lines[0], "HKLM") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  wchar_t* key = vx_wide(vx_trim(lines[1]));
  wchar_t* name = vx_wide(vx_trim(lines[2]));
  wchar_t value[1024];
  DWORD size = sizeof value;
  LONG r = RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, NULL, value, &size);
  free(key);
  free(name);
  return r == ERROR_SUCCESS ? vx_utf8(value) : NULL;
}
#endif

static int vx_main(int argc, char** argv) {
  char* self = vx_own_path();
  char* cwd = vx_current_dir();
  char* cmdline = vx_command_line(argc, argv);

  char* recordPath = vx_concat(self, ".started.txt");
  FILE* rec = vx_fopen(recordPath, "ab");
  if (!rec) return 3;
  fprintf(rec, "pid=%lu\nexe=%s\ncwd=%s\ncmdline=%s\n", vx_pid(), self, cwd, cmdline);
  for (int i = 1; i < argc; ++i) fprintf(rec, "arg=%s\n", argv[i]);
#ifdef _WIN32
  char* request = vx_read_text(vx_concat(self, ".read-value"));
  if (request) {
    char* value = read_registry_value(request);
    fprintf(rec, "registry=%s\n", value ? value : "(none)");
  }
#endif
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
