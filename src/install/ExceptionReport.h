// Reports to the maker's exception-report service about failures that point at the
// server side: a download address that redirects too often, a package that fails
// verification, and an installer that ran and installed nothing. One form POST each, on the caller's thread; the answer is only logged.
#pragma once
#include <string>

namespace install {

// The service's address: the update server's while qv_downloader.cfg lies beside the
// program, the alert service's otherwise (deployment settings), + "api/exception/send".
std::string ExceptionReportUrl();

// The form bodies. The two text values are form-encoded, each read back whole by the
// service; the comma between them stays literal.
std::string RedirectReportBody(int downloaderId, const std::string& queryUrl,
                               const std::string& urlUsed);
// The code names what failed: "MD5_Check_Fail", "Hash_Check_Fail" (the signature) or
// "MD5_Hash_Check_Fail", followed by "_Cfg" and the configuration source.
std::string VerifyReportBody(int downloaderId, int configSource, bool md5ok, bool sigok,
                             const std::string& queryUrl, const std::string& urlUsed);

// The code names how the installer failed: "Installer_Exit_Code_" + its exit code,
// "Installer_No_Product" or "Installer_Runner_Lacks_" + the machine kind's short name.
std::string InstallReportBody(int downloaderId, const std::string& code, const std::string& queryUrl,
                              const std::string& urlUsed);

// Report 1, report 2 and report 3; each logs " Send error reportN, response is " + the answer +
// ", return " + the libcurl result. Returns that result.
int SendRedirectReport(int downloaderId, const std::string& queryUrl, const std::string& urlUsed);
int SendVerifyReport(int downloaderId, int configSource, bool md5ok, bool sigok,
                     const std::string& queryUrl, const std::string& urlUsed);
int SendInstallReport(int downloaderId, const std::string& code, const std::string& queryUrl,
                      const std::string& urlUsed);

}  // namespace install
