/* The little operating-system layer the test installer and the test product share, so
 * that one source builds both as a native Linux program and as a Windows console
 * program (MinGW-w64, -municode). Every text is UTF-8; on Windows paths are turned into
 * UTF-16 only at the system call. */
#ifndef VX_WINPROGS_OS_H
#define VX_WINPROGS_OS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define VX_SEP '\\'
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#define VX_SEP '/'
#endif

/* These programs live for one short run and keep what they allocate until they exit;
 * under AddressSanitizer the leak report at exit would replace the exit code the tests
 * read. */
#if defined(__SANITIZE_ADDRESS__)
#define VX_WINPROGS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_WINPROGS_ASAN 1
#endif
#endif
#ifdef VX_WINPROGS_ASAN
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "detect_leaks=0"; }
#endif

static inline void* vx_xmalloc(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) {
    fputs("out of memory\n", stderr);
    exit(70);
  }
  return p;
}

static inline char* vx_strdup(const char* s) {
  size_t n = strlen(s) + 1;
  char* d = (char*)vx_xmalloc(n);
  memcpy(d, s, n);
  return d;
}

/* a + b, newly allocated. */
static inline char* vx_concat(const char* a, const char* b) {
  size_t na = strlen(a), nb = strlen(b);
  char* d = (char*)vx_xmalloc(na + nb + 1);
  memcpy(d, a, na);
  memcpy(d + na, b, nb + 1);
  return d;
}

static inline int vx_is_sep(char c) { return c == '/' || c == VX_SEP; }

#ifdef _WIN32
static inline wchar_t* vx_wide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
  wchar_t* w = (wchar_t*)vx_xmalloc((size_t)(n > 0 ? n : 1) * sizeof(wchar_t));
  if (n <= 0 || !MultiByteToWideChar(CP_UTF8, 0, s, -1, w, n)) w[0] = 0;
  return w;
}

static inline char* vx_utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  char* s = (char*)vx_xmalloc((size_t)(n > 0 ? n : 1));
  if (n <= 0 || !WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL)) s[0] = 0;
  return s;
}
#endif

static inline FILE* vx_fopen(const char* path, const char* mode) {
#ifdef _WIN32
  wchar_t* wp = vx_wide(path);
  wchar_t* wm = vx_wide(mode);
  FILE* f = _wfopen(wp, wm);
  free(wp);
  free(wm);
  return f;
#else
  return fopen(path, mode);
#endif
}

static inline int vx_exists(const char* path) {
#ifdef _WIN32
  wchar_t* wp = vx_wide(path);
  DWORD a = GetFileAttributesW(wp);
  free(wp);
  return a != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  return stat(path, &st) == 0;
#endif
}

static inline int vx_is_dir(const char* path) {
#ifdef _WIN32
  wchar_t* wp = vx_wide(path);
  DWORD a = GetFileAttributesW(wp);
  free(wp);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
#else
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

static inline int vx_mkdir_one(const char* path) {
#ifdef _WIN32
  wchar_t* wp = vx_wide(path);
  BOOL ok = CreateDirectoryW(wp, NULL);
  DWORD err = ok ? 0 : GetLastError();
  free(wp);
  return ok || err == ERROR_ALREADY_EXISTS ? 0 : -1;
#else
  return mkdir(path, 0755) == 0 || errno == EEXIST ? 0 : -1;
#endif
}

/* Creates the folder and every missing parent; 0 when the folder exists afterwards. */
static inline int vx_mkdirs(const char* path) {
  char* p = vx_strdup(path);
  size_t n = strlen(p);
  size_t i = 1;
  while (n > 1 && vx_is_sep(p[n - 1])) p[--n] = 0;
#ifdef _WIN32
  /* Past the drive ("C:\") or the server and share of a UNC path. */
  if (n >= 2 && p[1] == ':') {
    i = 3;
  } else if (n >= 2 && vx_is_sep(p[0]) && vx_is_sep(p[1])) {
    int seps = 0;
    for (i = 2; i < n && seps < 2; ++i)
      if (vx_is_sep(p[i])) ++seps;
  }
#endif
  for (; i < n; ++i) {
    if (!vx_is_sep(p[i])) continue;
    char c = p[i];
    p[i] = 0;
    if (!vx_is_dir(p)) vx_mkdir_one(p);
    p[i] = c;
  }
  if (!vx_is_dir(p)) vx_mkdir_one(p);
  int ok = vx_is_dir(p);
  free(p);
  return ok ? 0 : -1;
}

/* Writes the bytes as a new file (executable on Linux); 0 on success. */
static inline int vx_write_file(const char* path, const unsigned char* data, size_t size) {
#ifdef _WIN32
  FILE* f = vx_fopen(path, "wb");
#else
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : NULL;
  if (fd >= 0 && !f) close(fd);
#endif
  if (!f) return -1;
  int ok = fwrite(data, 1, size, f) == size;
  ok = fclose(f) == 0 && ok;
  return ok ? 0 : -1;
}

/* Replaces `to` by `from` in one step, so that readers see the old file or the whole new one. */
static inline int vx_rename(const char* from, const char* to) {
#ifdef _WIN32
  wchar_t* wf = vx_wide(from);
  wchar_t* wt = vx_wide(to);
  BOOL ok = MoveFileExW(wf, wt, MOVEFILE_REPLACE_EXISTING);
  free(wf);
  free(wt);
  return ok ? 0 : -1;
#else
  return rename(from, to);
#endif
}

/* The whole file as a NUL-terminated text, or NULL when it cannot be read. */
static inline char* vx_read_text(const char* path) {
  FILE* f = vx_fopen(path, "rb");
  if (!f) return NULL;
  size_t cap = 256, len = 0;
  char* s = (char*)vx_xmalloc(cap);
  size_t got;
  while ((got = fread(s + len, 1, cap - len - 1, f)) > 0) {
    len += got;
    if (cap - len - 1 == 0) {
      char* bigger = (char*)vx_xmalloc(cap * 2);
      memcpy(bigger, s, len);
      free(s);
      s = bigger;
      cap *= 2;
    }
  }
  fclose(f);
  s[len] = 0;
  return s;
}

/* The text without leading and trailing white space, in place. */
static inline char* vx_trim(char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
  size_t n = strlen(s);
  while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
  return s;
}

/* This program's own file. */
static inline char* vx_own_path(void) {
#ifdef _WIN32
  DWORD cap = MAX_PATH;
  for (;;) {
    wchar_t* w = (wchar_t*)vx_xmalloc(cap * sizeof(wchar_t));
    DWORD n = GetModuleFileNameW(NULL, w, cap);
    if (n > 0 && n < cap) {
      char* s = vx_utf8(w);
      free(w);
      return s;
    }
    free(w);
    if (n == 0 || cap > 32768) return vx_strdup("");
    cap *= 2;
  }
#else
  size_t cap = 256;
  for (;;) {
    char* s = (char*)vx_xmalloc(cap);
    ssize_t n = readlink("/proc/self/exe", s, cap);
    if (n >= 0 && (size_t)n < cap) {
      s[n] = 0;
      return s;
    }
    free(s);
    if (n < 0 || cap > 65536) return vx_strdup("");
    cap *= 2;
  }
#endif
}

static inline char* vx_current_dir(void) {
#ifdef _WIN32
  DWORD n = GetCurrentDirectoryW(0, NULL);
  wchar_t* w = (wchar_t*)vx_xmalloc((n + 1) * sizeof(wchar_t));
  if (!GetCurrentDirectoryW(n + 1, w)) w[0] = 0;
  char* s = vx_utf8(w);
  free(w);
  return s;
#else
  size_t cap = 256;
  for (;;) {
    char* s = (char*)vx_xmalloc(cap);
    if (getcwd(s, cap)) return s;
    free(s);
    if (errno != ERANGE) return vx_strdup("");
    cap *= 2;
  }
#endif
}

/* The command line as the program received it: on Windows the system's one text; on
 * Linux, where there is no such text, the arguments joined by single spaces. */
static inline char* vx_command_line(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  return vx_utf8(GetCommandLineW());
#else
  char* s = vx_strdup("");
  for (int i = 0; i < argc; ++i) {
    char* t = vx_concat(s, i ? " " : "");
    free(s);
    s = vx_concat(t, argv[i]);
    free(t);
  }
  return s;
#endif
}

static inline unsigned long vx_pid(void) {
#ifdef _WIN32
  return (unsigned long)GetCurrentProcessId();
#else
  return (unsigned long)getpid();
#endif
}

static inline void vx_sleep_seconds(unsigned long seconds) {
#ifdef _WIN32
  while (seconds > 0) {
    unsigned long step = seconds > 1000000 ? 1000000 : seconds;
    Sleep((DWORD)(step * 1000));
    seconds -= step;
  }
#else
  while (seconds > 0) seconds = sleep((unsigned)seconds);
#endif
}

/* The entry point: wmain on Windows hands main UTF-8 arguments. */
static int vx_main(int argc, char** argv);

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
  char** argv = (char**)vx_xmalloc(((size_t)argc + 1) * sizeof(char*));
  for (int i = 0; i < argc; ++i) argv[i] = vx_utf8(wargv[i]);
  argv[argc] = NULL;
  return vx_main(argc, argv);
}
#else
int main(int argc, char** argv) { return vx_main(argc, argv); }
#endif

#endif /* VX_WINPROGS_OS_H */
