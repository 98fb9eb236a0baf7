/* The starter for Windows programs: runs under the runner (wine) and starts a program
 * with exactly the command line it is handed, so that the program's GetCommandLineW()
 * is that line, not one the runner rebuilt from an argument vector.
 *
 *   winstart.exe <program> <command line>
 *
 * Both are UTF-8 texts written as hexadecimal digits: only ASCII digits and letters
 * pass through the runner's conversion of the Unix arguments and its rebuilding of this
 * program's own command line, so nothing in them can be re-encoded, re-quoted or split.
 *
 * The program runs in a job object that kills it (and whatever it started) when the
 * job's last handle closes: when this starter is killed (the installer's time-out, the
 * process search), the program ends with it. After a normal end the limit is lifted
 * first, so that what the program started on purpose keeps running.
 *
 * Exit code: the program's own; VX_WINSTART_* (winstart_codes.h) when it could not run. */
#include <windows.h>

#include "winstart_codes.h"

static int hex_digit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

/* The wide text of a hexadecimal UTF-8 text; NULL when it is not one. */
static wchar_t* decode(const wchar_t* hex) {
  size_t n = lstrlenW(hex);
  if (n == 0 || n % 2 != 0) return NULL;
  char* bytes = (char*)HeapAlloc(GetProcessHeap(), 0, n / 2 + 1);
  if (!bytes) return NULL;
  for (size_t i = 0; i < n / 2; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return NULL;
    bytes[i] = (char)(hi << 4 | lo);
  }
  bytes[n / 2] = 0;
  int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, -1, NULL, 0);
  if (wide <= 0) return NULL;
  wchar_t* out = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, (size_t)wide * sizeof(wchar_t));
  if (!out || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, -1, out, wide) != wide) return NULL;
  return out;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return VX_WINSTART_BAD_ARGUMENTS;
  wchar_t* program = decode(argv[1]);
  wchar_t* line = decode(argv[2]);
  if (!program || !line) return VX_WINSTART_BAD_ARGUMENTS;

  HANDLE job = CreateJobObjectW(NULL, NULL);
  if (!job) return VX_WINSTART_START_FAILED;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return VX_WINSTART_START_FAILED;

  /* Suspended until it is in the job, so that nothing it starts escapes the job. */
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(program, line, NULL, NULL, FALSE, CREATE_SUSPENDED | CREATE_DEFAULT_ERROR_MODE, NULL,
                      NULL, &startup, &process))
    return VX_WINSTART_START_FAILED;
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    TerminateProcess(process.hProcess, VX_WINSTART_START_FAILED);
    return VX_WINSTART_START_FAILED;
  }
  ResumeThread(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = VX_WINSTART_START_FAILED;
  GetExitCodeProcess(process.hProcess, &code);

  limits.BasicLimitInformation.LimitFlags = 0;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return (int)code;
}
