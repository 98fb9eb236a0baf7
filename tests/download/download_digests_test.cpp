// The installer's digests computed while it downloads: whatever a download went
// through (retried ranges, a remote file that changed, a resume, another size) or what
// happened to the file afterwards, the MD5 and the signature verdicts are those of the
// bytes on disk, as a check that reads the whole file would give.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "MakerSim.h"
#include "PeFixture.h"
#include "TestUtil.h"
#include "download/DownLoadImpl.h"
#include "download/EnumErrorCode.h"
#include "log/DiagnosticLog.h"
#include "platform/Authenticode.h"
#include "platform/FileDigests.h"
#include "platform/Network.h"
#include "platform/Owned.h"
#include "system/SignatureVerify.h"

using download::CDownLoadImpl;
using download::EnumErrorCode;
using namespace platform::wintrust;

namespace {

constexpr int64_t kSeg = 4194304;
constexpr long kDay = 24 * 3600;

class DownloadDigests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    suiteDir_ = new std::string(testutil::MakeTempDir("digests-suite"));
    root_ = new pefixture::Identity;
    signer_ = new pefixture::Identity;
    ASSERT_TRUE(pefixture::MakeIdentity(*suiteDir_, "root", pefixture::Usage::kCa, nullptr,
                                        -1000 * kDay, 3650 * kDay, *root_));
    ASSERT_TRUE(pefixture::MakeIdentity(*suiteDir_, "signer", pefixture::Usage::kCodeSigning, root_,
                                        -kDay, 365 * kDay, *signer_));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(*suiteDir_, ignored);
    delete root_;
    delete signer_;
    delete suiteDir_;
  }

  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    dir = testutil::MakeTempDir("digests");
    local = dir + "/setup.exe";
    diaglog::Configure(dir + "/diag.log", false);
    // The signature check trusts the test root alone, through the deployment settings.
    ASSERT_TRUE(TrustSimulatorCa(sim, {{"Signature.ExtraAnchors", root_->certPath},
                                       {"Signature.UseSystemStore", "0"}}));
    platform::OverrideNetworkAlive(1);
  }
  void TearDown() override {
    platform::OverrideNetworkAlive(-1);
    CDownLoadImpl::OverrideNoSpeedLimit(0);
  }

  // A signed installer whose image section holds `sectionBytes`.
  std::string SignedInstaller(size_t sectionBytes) {
    const std::string in = dir + "/unsigned-" + std::to_string(sectionBytes) + ".exe";
    const std::string out = dir + "/signed-" + std::to_string(sectionBytes) + ".exe";
    testutil::WriteAll(in, pefixture::MinimalPe(sectionBytes));
    std::string log;
    EXPECT_TRUE(pefixture::Sign(in, out, *signer_, "sha256", nullptr, 0, &log)) << log;
    return testutil::ReadAll(out);
  }

  std::string Md5Of(const std::string& bytes) {
    const std::string path = dir + "/reference";
    testutil::WriteAll(path, bytes);
    return CDownLoadImpl::FileMd5(path);
  }

  EnumErrorCode Run(const std::string& path) {
    std::string report;
    return CDownLoadImpl::SuperDownloadInstaller(sim.HttpUrl(path), local, report, nullptr);
  }

  // A first download that ends stalled on its third segment, the two before it written
  // (and hashed) and the file left for the next attempt.
  void StalledRun(const std::string& path, const std::string& content, const std::string& etag) {
    CDownLoadImpl::OverrideNoSpeedLimit(1000);
    SimFileOptions stall;
    stall.fault = SimFault::Stall;
    stall.faultRangeFrom = 2 * kSeg;
    stall.faultAfterBytes = 1000;
    stall.stallMs = 3000;
    if (!etag.empty()) stall.extraHeaders = {{"ETag", etag}};
    sim.AddFile(path, content, stall);
    ASSERT_EQ(Run(path), EnumErrorCode::NoSpeedTooLong);
    ASSERT_TRUE(std::filesystem::exists(local + ".xml"));
    CDownLoadImpl::OverrideNoSpeedLimit(0);
  }

  // The verdicts the attempt's checks give on the downloaded file, each compared with
  // the verdict of a check that reads the whole file: the MD5 against `expectedMd5`,
  // the signature through the held descriptor.
  void ExpectVerdictsOfTheBytesOnDisk(const std::string& expectedMd5, uint32_t expectedCode,
                                      bool hashedWhileDownloading) {
    const std::string onDisk = CDownLoadImpl::FileMd5(local);  // always read
    platform::FileDigests known;
    EXPECT_EQ(platform::RecallFileDigests(local, known), hashedWhileDownloading);
    if (hashedWhileDownloading) {
      EXPECT_EQ(known.md5Hex, onDisk);
      EXPECT_TRUE(known.hasImageDigest);
    }
    EXPECT_EQ(CDownLoadImpl::checkMD5(local, expectedMd5, "", "1.0"), onDisk == expectedMd5);

    platform::UniqueFd held(open(local.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    platform::TrustConfig trust;
    trust.useSystemStore = false;
    trust.extraAnchorsPem = root_->certPem;
    const platform::TrustResult read = platform::VerifyAuthenticodeFd(held.get(), trust);
    EXPECT_EQ(read.code, expectedCode) << std::hex << read.code;
    if (hashedWhileDownloading) {
      EXPECT_EQ(platform::VerifyAuthenticodeFd(held.get(), trust, &known.image).code, read.code);
    }
    EXPECT_EQ(FuntionImpl::VerifyEmbeddedSignature(local, held.get()), expectedCode == kOk);
  }

  testutil::ScopedBuiltPackage package;
  MakerSim sim;
  std::string dir, local;
  static std::string* suiteDir_;
  static pefixture::Identity* root_;
  static pefixture::Identity* signer_;
};

std::string* DownloadDigests::suiteDir_ = nullptr;
pefixture::Identity* DownloadDigests::root_ = nullptr;
pefixture::Identity* DownloadDigests::signer_ = nullptr;

// Ranges asked again after broken answers, the first segment (the headers) last to
// arrive, and a remote file replaced by another of the same size after two segments of
// the first were hashed: the second download writes every byte again.
TEST_F(DownloadDigests, RetriedRangesAndARewrittenFileEndWithTheVerdictOfTheirBytes) {
  const std::string good = SignedInstaller(3 * kSeg + 5000);
  SimFileOptions broken;
  broken.fault = SimFault::Reset;
  broken.faultRangeFrom = 0;
  broken.faultTimes = 3;
  broken.faultAfterBytes = 1 << 20;
  sim.AddFile("/retried.exe", good, broken);
  ASSERT_EQ(Run("/retried.exe"), EnumErrorCode::Success);
  ASSERT_TRUE(testutil::ReadAll(local) == good);
  ExpectVerdictsOfTheBytesOnDisk(Md5Of(good), kOk, true);

  std::remove(local.c_str());
  std::remove((local + ".xml").c_str());
  ASSERT_NO_FATAL_FAILURE(StalledRun("/replaced.exe", good, "\"first\""));
  std::string replaced = good;
  replaced[pefixture::kSectionOffset + 100] ^= 0x01;  // in the first segment, hashed already
  SimFileOptions second;
  second.extraHeaders = {{"ETag", "\"second\""}};
  sim.AddFile("/replaced.exe", replaced, second);
  ASSERT_EQ(Run("/replaced.exe"), EnumErrorCode::Success);
  ASSERT_TRUE(testutil::ReadAll(local) == replaced);
  // The digest the service names is the new file's: its MD5 matches, its signature does not.
  ExpectVerdictsOfTheBytesOnDisk(Md5Of(replaced), TRUST_E_BAD_DIGEST, true);
}

// A download resumed from what an interrupted one left hashes the part on disk while
// the rest arrives; one whose remote file changed size starts afresh.
TEST_F(DownloadDigests, AResumedDownloadAndAChangedSizeEndWithTheVerdictOfTheirBytes) {
  const std::string good = SignedInstaller(3 * kSeg + 5000);
  ASSERT_NO_FATAL_FAILURE(StalledRun("/resumed.exe", good, ""));
  sim.SetFileOptions("/resumed.exe", {});
  ASSERT_EQ(Run("/resumed.exe"), EnumErrorCode::Success);
  ASSERT_TRUE(testutil::ReadAll(local) == good);
  ExpectVerdictsOfTheBytesOnDisk(Md5Of(good), kOk, true);

  std::remove(local.c_str());
  std::remove((local + ".xml").c_str());
  ASSERT_NO_FATAL_FAILURE(StalledRun("/resized.exe", good, ""));
  const std::string bigger = SignedInstaller(3 * kSeg + 70000);
  ASSERT_NE(bigger.size(), good.size());
  sim.AddFile("/resized.exe", bigger);
  ASSERT_EQ(Run("/resized.exe"), EnumErrorCode::Success);
  ASSERT_TRUE(testutil::ReadAll(local) == bigger);
  ExpectVerdictsOfTheBytesOnDisk(Md5Of(bigger), kOk, true);
  // The MD5 of the first file does not match the second.
  EXPECT_FALSE(CDownLoadImpl::checkMD5(local, Md5Of(good), "", "1.0"));
}

// A file written after its bytes were hashed is read again by its checks, even when
// the writer puts its modification time back.
TEST_F(DownloadDigests, AFileChangedAfterItsBytesWereHashedIsReadAgain) {
  const std::string good = SignedInstaller(2 * kSeg + 5000);
  sim.AddFile("/changed.exe", good);
  struct Case {
    const char* name;
    bool keepTimes;  // the modification time is set back after the write
  } cases[] = {{"written", false}, {"written, modification time put back", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(local.c_str());
    std::remove((local + ".xml").c_str());
    ASSERT_EQ(Run("/changed.exe"), EnumErrorCode::Success);
    platform::FileDigests known;
    ASSERT_TRUE(platform::RecallFileDigests(local, known));
    struct stat before;
    ASSERT_EQ(stat(local.c_str(), &before), 0);
    {
      platform::UniqueFd fd(open(local.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_TRUE(fd);
      const char flipped = static_cast<char>(good[pefixture::kSectionOffset + 100] ^ 0x01);
      ASSERT_EQ(pwrite(fd.get(), &flipped, 1, pefixture::kSectionOffset + 100), 1);
      if (c.keepTimes) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(futimens(fd.get(), times), 0);
      }
    }
    std::string changed = good;
    changed[pefixture::kSectionOffset + 100] ^= 0x01;
    ExpectVerdictsOfTheBytesOnDisk(Md5Of(good), TRUST_E_BAD_DIGEST, false);
    EXPECT_NE(CDownLoadImpl::FileMd5(local), Md5Of(good));
    EXPECT_EQ(CDownLoadImpl::FileMd5(local), Md5Of(changed));
  }
}

}  // namespace
