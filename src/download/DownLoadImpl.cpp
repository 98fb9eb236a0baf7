#include "download/DownLoadImpl.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "log/DiagnosticLog.h"
#include "platform/FileDigests.h"
#include "platform/Owned.h"
#include "platform/Text.h"

namespace download {

std::string CDownLoadImpl::FileMd5(const std::string& path) {
  platform::Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) LOG(INFO) << " MD5 open file error code = " << errno << ", " << path;
  if (fd) {
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> buf(1 << 20);  // one buffer: memory does not grow with the file
    for (;;) {
      ssize_t n = read(fd.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The digest of the part read so far would name another file's contents.
        LOG(INFO) << " MD5 read file error code = " << errno << " (" << std::strerror(errno)
                  << "), " << path;
        return std::string();
      }
      if (n == 0) break;
      EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return platform::LowerHex(md, len);
}

bool CDownLoadImpl::checkMD5(const std::string& path, const std::string& expected,
                             const std::string& expectedExtra, const std::string& productVersion) {
  // The digest computed while the file downloaded, when the file is still as it was
  // after its last write; else the file is read now.
  platform::FileDigests known;
  const std::string digest = platform::RecallFileDigests(path, known) ? known.md5Hex : FileMd5(path);
  if (digest.empty()) {
    // Unreadable: no digest to compare or to record.
    LOG(INFO) << " MD5 of file " << path << " is unknown, the file could not be read";
    return false;
  }
  LOG(INFO) << " MD5 of file " << path << " is " << digest;
  const std::string recordPath = path + ".db";
  platform::OwnedFile record{std::fopen(recordPath.c_str(), "wb+")};
  bool recorded = false;
  if (record) {
    const std::string content = productVersion + "###" + digest;
    recorded = std::fwrite(content.data(), 1, content.size(), record.get()) == content.size() &&
               std::fflush(record.get()) == 0;
    recorded = platform::Close(record) && recorded;
  }
  // The comparison still decides; a missing record only means the next attempt cannot
  // reuse this download.
  if (!recorded)
    LOG(INFO) << " write package record error code = " << errno << " (" << std::strerror(errno)
              << "), " << recordPath;
  return digest == expected || digest == expectedExtra;
}

}  // namespace download
