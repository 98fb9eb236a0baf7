#include "download/DownLoadImpl.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "log/DiagnosticLog.h"
#include "platform/Owned.h"

std::string CDownLoadImpl::FileMd5(const std::string& path) {
  platform::Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd) {
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> buf(1 << 20);  // one buffer: memory does not grow with the file
    for (;;) {
      ssize_t n = read(fd.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

bool CDownLoadImpl::checkMD5(const std::string& path, const std::string& expected,
                             const std::string& expectedExtra, const std::string& productVersion) {
  std::string digest = FileMd5(path);
  LOG(INFO) << " MD5 of file " << path << " is " << digest;
  if (platform::OwnedFile record{std::fopen((path + ".db").c_str(), "wb+")}) {
    std::string content = productVersion + "###" + digest;
    std::fwrite(content.data(), 1, content.size(), record.get());
    std::fflush(record.get());
  }
  return digest == expected || digest == expectedExtra;
}
