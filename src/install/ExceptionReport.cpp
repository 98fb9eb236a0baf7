/*
 * Builds and sends the three exception reports as form POSTs. Every body shares one layout: pid,
 * type 2, the exception code, then both addresses as a single value. Each Send function posts its
 * body to the address chosen from the deployment settings, logs the answer and returns the libcurl
 * result.
 */
#include "install/ExceptionReport.h"

#include "log/DiagnosticLog.h"
#include "net/CLibcurlTool.h"
#include "http/UrlEscape.h"
#include "package/DeploymentSettings.h"
#include "platform/FuntionImpl.h"

namespace install {

namespace {

// The two addresses are outside text: each is one form value, whatever "&", "=" or "%"
// it holds. The comma between them stays as it is.
std::string OtherValue(const std::string& queryUrl, const std::string& urlUsed) {
  // Each address is escaped on its own, so an & or = inside it cannot start a new form field.
  return http::EscapeComponent(queryUrl) + "," + http::EscapeComponent(urlUsed);
}

std::string Body(int downloaderId, const std::string& code, const std::string& queryUrl,
                 const std::string& urlUsed) {
  // The code is placed as given; caller-supplied text must be escaped before it reaches here, as
  // InstallReportBody does.
  return "pid=" + std::to_string(downloaderId) + "&type=2&exception_code=" + code + "&other=" +
         OtherValue(queryUrl, urlUsed);
}

int Send(const char* which, const std::string& body) {
  std::string response;
  int code = net::CLibcurlTool::HttpPost(ExceptionReportUrl(), body, response);
  // The response is logged as received, and the returned code is HttpPost's result unchanged.
  LOG(INFO) << " Send error " << which << ", response is " << response << ", return " << code;
  return code;
}

}  // namespace

std::string ExceptionReportUrl() {
  // Which setting is read, and its default, depends on whether the downloader configuration is
  // present; a configured address without a trailing slash gets one.
  std::string base = FuntionImpl::HasDownloaderCfg()
                         ? package::deployment::Get("ExceptionReport", "update", "https://update.vexlor.com/")
                         : package::deployment::Get("ExceptionReport", "alert", "https://alert.vexlor.com/");
  if (!base.empty() && base.back() != '/') base += '/';
  return base + "api/exception/send";
}

std::string RedirectReportBody(int downloaderId, const std::string& queryUrl,
                               const std::string& urlUsed) {
  return Body(downloaderId, "Url_Too_Many_Redirects", queryUrl, urlUsed);
}

std::string VerifyReportBody(int downloaderId, int configSource, bool md5ok, bool sigok,
                             const std::string& queryUrl, const std::string& urlUsed) {
  // Both checks failing gives MD5_Hash_Check_Fail, only MD5 failing gives MD5_Check_Fail, and any
  // case with md5ok true gives Hash_Check_Fail. For example, md5ok false, sigok true and source 2
  // yield "MD5_Check_Fail_Cfg2".
  const char* code = !md5ok && !sigok ? "MD5_Hash_Check_Fail" : !md5ok ? "MD5_Check_Fail"
                                                                       : "Hash_Check_Fail";
  return Body(downloaderId, code + std::string("_Cfg") + std::to_string(configSource), queryUrl, urlUsed);
}

std::string InstallReportBody(int downloaderId, const std::string& code, const std::string& queryUrl,
                              const std::string& urlUsed) {
  // The install code is caller-supplied text, so unlike the fixed codes above it is escaped before
  // it joins the body.
  return Body(downloaderId, http::EscapeComponent(code), queryUrl, urlUsed);
}

int SendRedirectReport(int downloaderId, const std::string& queryUrl, const std::string& urlUsed) {
  return Send("report1", RedirectReportBody(downloaderId, queryUrl, urlUsed));
}

int SendVerifyReport(int downloaderId, int configSource, bool md5ok, bool sigok,
                     const std::string& queryUrl, const std::string& urlUsed) {
  return Send("report2", VerifyReportBody(downloaderId, configSource, md5ok, sigok, queryUrl, urlUsed));
}

int SendInstallReport(int downloaderId, const std::string& code, const std::string& queryUrl,
                      const std::string& urlUsed) {
  return Send("report3", InstallReportBody(downloaderId, code, queryUrl, urlUsed));
}

}  // namespace install
