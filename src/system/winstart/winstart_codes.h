/* The exit codes of the starter for Windows programs (winstart.c) when it could not run
 * the program itself; otherwise it exits with the program's own code. Shared with the
 * program that reads them (system/WindowsStarter). Inno Setup's own codes end at 8. */
#ifndef VX_WINSTART_CODES_H
#define VX_WINSTART_CODES_H

#define VX_WINSTART_BAD_ARGUMENTS 250 /* not two hexadecimal texts of UTF-8 */
#define VX_WINSTART_START_FAILED 251  /* CreateProcessW or the job failed */

#endif
