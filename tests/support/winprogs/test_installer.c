/* A stand-in for the product's silent installer, for the install worker's tests. The
 * same source builds a native Linux program and a 64-bit Windows console program that
 * runs under wine; the product program it installs is carried inside it.
 *
 *   installer /VERYSILENT /SP- /NORESTART /DIR=<folder> /LANG=<code> /LOG=<file> /sptrack <value>
 *
 * Option names are matched without case, as the real installer does. The Windows build
 * reads its own command line (GetCommandLineW) the way the real installer, a Delphi
 * program, does (delphi_params below), not the C runtime's argument vector; on Linux a
 * value may carry one pair of surrounding double quotes, which are removed. Unknown
 * arguments are recorded and otherwise ignored.
 *
 * Files beside the installer (<exe> is its own path):
 *   <exe>.cmdline.txt   written first: the whole command line (UTF-8; on Linux the
 *                       program and its arguments joined by spaces)
 *   <exe>.args.txt      written next: the arguments after the program, one a line (on
 *                       Windows as Delphi's rules read the line); it appears whole, so
 *                       that a test can wait for it
 *   <exe>.product-name  read: the product's path below /DIR (default VX_DEFAULT_PRODUCT_NAME);
 *                       may name sub-folders, never an absolute path or ".."
 *   <exe>.hang          read: sleep the seconds it holds (3600 when empty) before installing
 *   <exe>.fail          read: exit with the code it holds (1 when empty) before installing
 *
 * Exit codes: 0 installed; 2 no /DIR; 3 the folder or the product could not be written,
 * or a bad product name; the code from <exe>.fail. */
#include "winprogs_os.h"

#include <ctype.h>

#ifndef VX_DEFAULT_PRODUCT_NAME
#define VX_DEFAULT_PRODUCT_NAME "VexlorScreenRecorder.exe"
#endif
#ifndef VX_PRODUCT_PAYLOAD
#error "VX_PRODUCT_PAYLOAD: the product program to carry, as a quoted path"
#endif

/* The product program, placed in the installer's read-only data by the assembler. */
#ifdef _WIN32
#define VX_RODATA ".section .rdata,\"dr\"\n"
#else
#define VX_RODATA ".section .rodata\n"
#endif
__asm__(VX_RODATA
        ".balign 16\n"
        ".globl vx_product_begin\n"
        "vx_product_begin:\n"
        ".incbin \"" VX_PRODUCT_PAYLOAD "\"\n"
        ".globl vx_product_end\n"
        "vx_product_end:\n"
        ".byte 0\n"
        ".text\n");
extern const unsigned char vx_product_begin[];
extern const unsigned char vx_product_end[];

static FILE* g_log = NULL;

static void log_line(const char* a, const char* b) {
  if (!g_log) return;
  fputs(a, g_log);
  if (b) fputs(b, g_log);
  fputs("\n", g_log);
  fflush(g_log);
}

/* "/NAME=value" with NAME matched without case; the value, or NULL. */
static const char* option_value(const char* arg, const char* name) {
  size_t n = strlen(name);
  for (size_t i = 0; i < n; ++i) {
    if (!arg[i] || tolower((unsigned char)arg[i]) != tolower((unsigned char)name[i])) return NULL;
  }
  return arg[n] == '=' ? arg + n + 1 : NULL;
}

static int is_flag(const char* arg, const char* name) {
  size_t n = strlen(name);
  if (strlen(arg) != n) return 0;
  for (size_t i = 0; i < n; ++i)
    if (tolower((unsigned char)arg[i]) != tolower((unsigned char)name[i])) return 0;
  return 1;
}

/* The value without one pair of surrounding quotes, newly allocated. */
static char* unquote(const char* v) {
  size_t n = strlen(v);
  if (n >= 2 && v[0] == '"' && v[n - 1] == '"') {
    char* s = (char*)vx_xmalloc(n - 1);
    memcpy(s, v + 1, n - 2);
    s[n - 2] = 0;
    return s;
  }
  return vx_strdup(v);
}

/* A count from a control file: its decimal number, or `empty` when it holds none. */
static unsigned long control_number(const char* path, unsigned long empty) {
  char* text = vx_read_text(path);
  if (!text) return empty;
  char* t = vx_trim(text);
  unsigned long v = *t ? strtoul(t, NULL, 10) : empty;
  free(text);
  return v;
}

/* A product name stays below /DIR: relative, without "..". */
static int product_name_ok(const char* name) {
  if (!*name || vx_is_sep(name[0]) || name[0] == '/' || name[0] == '\\') return 0;
  if (strchr(name, ':')) return 0;
  const char* p = name;
  while (*p) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return 0;
    p = *end ? end + 1 : end;
  }
  return 1;
}

#ifdef _WIN32
/* One parameter of a command line by Delphi's rules (System.GetParamStr): empty quote
 * pairs and white space (every character up to ' ') before it are skipped; outside
 * quotes white space ends it; a double quote toggles quoting and is dropped; a backslash
 * is an ordinary character. The parameter (UTF-8, empty at the end of the line) and
 * where the next one starts. */
static const wchar_t* delphi_param(const wchar_t* p, char** param) {
  for (;;) {
    while (*p && *p <= L' ') ++p;
    if (p[0] == L'"' && p[1] == L'"') p += 2;
    else break;
  }
  wchar_t* w = (wchar_t*)vx_xmalloc((wcslen(p) + 1) * sizeof(wchar_t));
  size_t n = 0;
  while (*p > L' ') {
    if (*p == L'"') {
      ++p;
      while (*p && *p != L'"') w[n++] = *p++;
      if (*p) ++p;
    } else {
      w[n++] = *p++;
    }
  }
  w[n] = 0;
  *param = vx_utf8(w);
  free(w);
  return p;
}

/* The parameters after the program, as ParamStr(1), ParamStr(2), ... give them: the
 * line's first parameter is the program's, whatever it holds. */
static int delphi_params(const wchar_t* line, char*** params) {
  char* param;
  const wchar_t* p = delphi_param(line, &param);
  free(param);
  int count = 0;
  char** list = (char**)vx_xmalloc(sizeof(char*));
  for (;;) {
    p = delphi_param(p, &param);
    if (!*param) break;
    char** bigger = (char**)vx_xmalloc(((size_t)count + 2) * sizeof(char*));
    memcpy(bigger, list, (size_t)count * sizeof(char*));
    free(list);
    list = bigger;
    list[count++] = param;
  }
  free(param);
  list[count] = NULL;
  *params = list;
  return count;
}
#endif

static int vx_main(int argc, char** argv) {
  char* self = vx_own_path();
#ifdef _WIN32
  /* What the real installer sees: its own command line read by Delphi's rules. */
  {
    char** params;
    int count = delphi_params(GetCommandLineW(), &params);
    char** all = (char**)vx_xmalloc(((size_t)count + 2) * sizeof(char*));
    all[0] = argv[0];
    memcpy(all + 1, params, ((size_t)count + 1) * sizeof(char*));
    argc = count + 1;
    argv = all;
  }
#endif
  char* cmdline = vx_command_line(argc, argv);

  /* The record of how it was called comes first, whatever happens next; each file
   * appears whole (the arguments last), so a test may wait for it. */
  char* recordPath = vx_concat(self, ".cmdline.txt");
  char* recordPart = vx_concat(recordPath, ".part");
  FILE* rec = vx_fopen(recordPart, "wb");
  if (rec) {
    fputs(cmdline, rec);
    if (fclose(rec) == 0) vx_rename(recordPart, recordPath);
  }
  char* argsPath = vx_concat(self, ".args.txt");
  char* argsPart = vx_concat(argsPath, ".part");
  rec = vx_fopen(argsPart, "wb");
  if (rec) {
    for (int i = 1; i < argc; ++i) {
      fputs(argv[i], rec);
      fputs("\n", rec);
    }
    if (fclose(rec) == 0) vx_rename(argsPart, argsPath);
  }

  const char* dir = NULL;
  const char* lang = NULL;
  const char* logPath = NULL;
  const char* track = NULL;
  int verysilent = 0, sp = 0, norestart = 0;
  for (int i = 1; i < argc; ++i) {
    const char* v;
    if (is_flag(argv[i], "/VERYSILENT")) verysilent = 1;
    else if (is_flag(argv[i], "/SP-")) sp = 1;
    else if (is_flag(argv[i], "/NORESTART")) norestart = 1;
    else if ((v = option_value(argv[i], "/DIR")) != NULL) dir = unquote(v);
    else if ((v = option_value(argv[i], "/LANG")) != NULL) lang = unquote(v);
    else if ((v = option_value(argv[i], "/LOG")) != NULL) logPath = unquote(v);
    else if (is_flag(argv[i], "/sptrack")) track = i + 1 < argc ? argv[++i] : "";
  }

  if (logPath && *logPath) g_log = vx_fopen(logPath, "wb");
  log_line("Log opened. (Vexlor test installer)", NULL);
  log_line("Setup file: ", self);
  log_line("Command line: ", cmdline);
  log_line("Mode: ", verysilent ? "very silent" : "interactive");
  log_line("SP-: ", sp ? "yes" : "no");
  log_line("NORESTART: ", norestart ? "yes" : "no");
  log_line("Language: ", lang ? lang : "(none)");
  log_line("sptrack: ", track ? track : "(none)");

  char* hangPath = vx_concat(self, ".hang");
  if (vx_exists(hangPath)) {
    unsigned long seconds = control_number(hangPath, 3600);
    char num[32];
    snprintf(num, sizeof num, "%lu", seconds);
    log_line("Hanging for seconds: ", num);
    vx_sleep_seconds(seconds);
  }
  char* failPath = vx_concat(self, ".fail");
  if (vx_exists(failPath)) {
    int code = (int)control_number(failPath, 1);
    char num[32];
    snprintf(num, sizeof num, "%d", code);
    log_line("Installation process failed on request, exit code ", num);
    return code;
  }

  if (!dir || !*dir) {
    log_line("No /DIR given.", NULL);
    return 2;
  }
  log_line("Dest dir: ", dir);

  char* namePath = vx_concat(self, ".product-name");
  char* nameText = vx_read_text(namePath);
  char* name = vx_strdup(nameText ? vx_trim(nameText) : VX_DEFAULT_PRODUCT_NAME);
  if (!product_name_ok(name)) {
    log_line("Bad product name: ", name);
    return 3;
  }
  for (char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') *p = VX_SEP;

  char sep[2] = {VX_SEP, 0};
  char* base = vx_strdup(dir);
  size_t n = strlen(base);
  if (n && !vx_is_sep(base[n - 1])) {
    char* t = vx_concat(base, sep);
    free(base);
    base = t;
  }
  char* target = vx_concat(base, name);
  /* The product's own folder, which may lie below /DIR. */
  char* folder = vx_strdup(target);
  char* last = folder + strlen(folder);
  while (last > folder && !vx_is_sep(last[-1])) --last;
  *last = 0;
  if (vx_mkdirs(folder) != 0) {
    log_line("Cannot create the folder: ", folder);
    return 3;
  }
  size_t size = (size_t)(vx_product_end - vx_product_begin);
  if (vx_write_file(target, vx_product_begin, size) != 0) {
    log_line("Cannot write: ", target);
    return 3;
  }
  log_line("Dest filename: ", target);
  log_line("Installation process succeeded.", NULL);
  if (g_log) fclose(g_log);
  return 0;
}
