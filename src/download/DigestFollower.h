// The MD5 and the Authenticode image digest of a file, computed while it downloads.
//
// Two threads (one per digest, so neither waits for the other) read the file back
// through a descriptor of the very file the workers write, in file order, up to the
// first byte not yet written, as segments complete; the image digest's layout comes from
// the headers as soon as they are written. Reading back, rather than hashing the
// buffers the workers write, hashes the bytes the file holds (from the page cache, so
// the second read costs no disk time) and keeps the workers' path free of hashing.
// Within one download nothing below the written prefix is written again (a segment's
// requests go on from its position); a later download of the same file starts a
// follower of its own from byte 0. When every byte is written the rest is hashed and
// the digests are recorded with the file's identity (platform/FileDigests.h): a check
// that finds the file changed since reads it itself.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Authenticode.h"
#include "platform/Owned.h"

namespace download {

class DigestFollower {
 public:
  // How many bytes from the file's start are written; called from the follower's
  // threads until Stop or Complete returns.
  using WrittenFn = std::function<int64_t()>;

  // Follows the file open at `fd` (a duplicate is kept) that will hold `size` bytes.
  DigestFollower(int fd, int64_t size, WrittenFn written);
  ~DigestFollower();
  DigestFollower(const DigestFollower&) = delete;
  DigestFollower& operator=(const DigestFollower&) = delete;

  // Ends the threads; nothing is recorded.
  void Stop();
  // Every byte is written and none will be again: hashes the rest and records the
  // digests for the file as it is now. False when it could not be read, or does not
  // have the size followed (nothing is recorded then).
  bool Complete();

 private:
  // Waits until more than `pos` bytes may be read (the written prefix, or the whole
  // file once complete): true with `target`, false when stopped.
  bool WaitBeyond(int64_t pos, int64_t& target);
  bool Stopped();
  // Hashes [pos, target) in chunks through `feed`; false on a read error or a stop.
  bool HashUpTo(int64_t& pos, int64_t target, const std::function<bool(const uint8_t*, size_t)>& feed,
                std::string& buffer);
  void RunMd5();
  void RunImage();

  platform::UniqueFd fd_;
  const int64_t size_;
  const WrittenFn written_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool complete_ = false;
  // Written by each lane's thread, read after it was joined.
  std::string md5Hex_;
  bool md5Failed_ = false;
  bool imageKnown_ = false;
  platform::ImageDigestLayout layout_;
  std::string imageDigest_;
  std::thread md5Thread_, imageThread_;
};

}  // namespace download
