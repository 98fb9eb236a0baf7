#include "download/DigestFollower.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/FileDigests.h"
#include "platform/SslHandles.h"
#include "platform/Text.h"

namespace download {

namespace {

// Bytes read per step: big enough that a read costs little per byte, small enough that
// the two lanes' buffers stay a small part of the download's memory.
constexpr size_t kChunk = 512 * 1024;
// How often a lane looks at the written prefix when it has caught up with it. The
// workers do not wake it: their write path stays as it is.
constexpr auto kPoll = std::chrono::milliseconds(20);

bool ReadFully(int fd, int64_t off, uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t got = pread(fd, buf, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    off += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

DigestFollower::DigestFollower(int fd, int64_t size, WrittenFn written)
    : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)), size_(size), written_(std::move(written)) {
  if (!fd_ || size_ <= 0) {
    stop_ = true;
    return;
  }
  md5Thread_ = std::thread([this] { RunMd5(); });
  imageThread_ = std::thread([this] { RunImage(); });
}

DigestFollower::~DigestFollower() { Stop(); }

void DigestFollower::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (md5Thread_.joinable()) md5Thread_.join();
  if (imageThread_.joinable()) imageThread_.join();
}

bool DigestFollower::Complete() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return false;
    complete_ = true;
  }
  cv_.notify_all();
  if (md5Thread_.joinable()) md5Thread_.join();
  if (imageThread_.joinable()) imageThread_.join();
  struct stat st;
  // Not taken: the checks read the file themselves, as they would without a follower.
  if (md5Failed_ || md5Hex_.empty() || fstat(fd_.get(), &st) != 0 || st.st_size != size_) return false;
  platform::FileDigests digests;
  digests.md5Hex = md5Hex_;
  if (imageKnown_ && !imageDigest_.empty()) {
    digests.hasImageDigest = true;
    digests.image.layout = layout_;
    digests.image.fileSize = static_cast<uint64_t>(size_);
    digests.image.sha256 = imageDigest_;
  }
  return platform::RememberFileDigests(fd_.get(), digests);
}

bool DigestFollower::Stopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

bool DigestFollower::WaitBeyond(int64_t pos, int64_t& target) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop_) return false;
    target = complete_ ? size_ : std::min(size_, written_());
    if (target > pos) return true;
    if (complete_) return false;  // nothing beyond the end
    cv_.wait_for(lock, kPoll);
  }
}

bool DigestFollower::HashUpTo(int64_t& pos, int64_t target,
                              const std::function<bool(const uint8_t*, size_t)>& feed, std::string& buffer) {
  if (buffer.empty()) buffer.resize(kChunk);
  uint8_t* buf = reinterpret_cast<uint8_t*>(&buffer[0]);
  while (pos < target) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(target - pos, static_cast<int64_t>(kChunk)));
    if (!ReadFully(fd_.get(), pos, buf, n) || !feed(buf, n)) return false;
    pos += static_cast<int64_t>(n);
    if (pos < target && Stopped()) return false;
  }
  return true;
}

void DigestFollower::RunMd5() {
  platform::MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    md5Failed_ = true;
    return;
  }
  const auto feed = [&ctx](const uint8_t* p, size_t n) { return EVP_DigestUpdate(ctx.get(), p, n) == 1; };
  std::string buffer;
  int64_t pos = 0, target = 0;
  while (pos < size_) {
    if (!WaitBeyond(pos, target)) return;
    if (!HashUpTo(pos, target, feed, buffer)) {
      md5Failed_ = !Stopped();
      return;
    }
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) == 1) md5Hex_ = platform::LowerHex(md, len);
  else md5Failed_ = true;
}

void DigestFollower::RunImage() {
  // The layout as soon as the headers are written; no signed image, no digest to keep.
  int64_t seen = 0, target = 0;
  for (;;) {
    if (!WaitBeyond(seen, target)) return;
    const platform::ImageLayoutRead read = platform::ReadImageDigestLayout(
        fd_.get(), static_cast<uint64_t>(target), static_cast<uint64_t>(size_), layout_);
    if (read == platform::ImageLayoutRead::kNone) return;
    if (read == platform::ImageLayoutRead::kKnown) break;
    seen = target;
  }
  platform::ImageDigestFeed image(layout_);
  const int64_t end = static_cast<int64_t>(image.End());
  const auto feed = [&image](const uint8_t* p, size_t n) { return image.Update(p, n); };
  std::string buffer;
  int64_t pos = 0;
  while (pos < end) {
    if (!WaitBeyond(pos, target)) return;
    if (!HashUpTo(pos, std::min(target, end), feed, buffer)) return;
  }
  imageDigest_ = image.Final();
  imageKnown_ = !imageDigest_.empty();
}

}  // namespace download
