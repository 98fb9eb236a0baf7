// The installer's Authenticode check: our verifier against installers signed at test
// time by osslsigncode, each verdict compared with osslsigncode's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "package/DeploymentSettings.h"
#include "log/DiagnosticLog.h"
#include "PeFixture.h"
#include "system/SignatureVerify.h"
#include "TestUtil.h"
#include "platform/Authenticode.h"
#include "platform/Owned.h"
#include "package/PackageWriter.h"
#include "package/SkinPackage.h"

namespace {

using namespace platform::wintrust;
using pefixture::Identity;
using pefixture::Usage;
using platform::TrustConfig;

constexpr long kDay = 24 * 3600;

class Authenticode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(testutil::MakeTempDir("authenticode"));
    const std::string& d = *dir_;
    ids_ = new Ids;
    Ids& i = *ids_;
    ASSERT_TRUE(pefixture::MakeIdentity(d, "root", Usage::kCa, nullptr, -1000 * kDay, 3650 * kDay, i.root));
    ASSERT_TRUE(pefixture::MakeIdentity(d, "signer", Usage::kCodeSigning, &i.root, -kDay,
                                        365 * kDay, i.signer));
    // A signer under an intermediate authority; the signature carries both certificates.
    ASSERT_TRUE(pefixture::MakeIdentity(d, "intermediate", Usage::kCa, &i.root, -1000 * kDay,
                                        3000 * kDay, i.intermediate));
    ASSERT_TRUE(pefixture::MakeIdentity(d, "signer2", Usage::kCodeSigning, &i.intermediate, -kDay,
                                        365 * kDay, i.underIntermediate));
    i.underIntermediate.certPath = d + "/signer2-chain.pem";
    testutil::WriteAll(i.underIntermediate.certPath,
                       i.underIntermediate.certPem + i.intermediate.certPem);
    ASSERT_TRUE(pefixture::MakeIdentity(d, "other-root", Usage::kCa, nullptr, -kDay, 3650 * kDay,
                                        i.otherRoot));
    ASSERT_TRUE(pefixture::MakeIdentity(d, "stranger", Usage::kCodeSigning, &i.otherRoot, -kDay,
                                        365 * kDay, i.stranger));
    ASSERT_TRUE(pefixture::MakeIdentity(d, "web-server", Usage::kServerAuth, &i.root, -kDay,
                                        365 * kDay, i.serverAuth));
    // Valid from two years ago until one year ago.
    ASSERT_TRUE(pefixture::MakeIdentity(d, "expired", Usage::kCodeSigning, &i.root, -730 * kDay,
                                        -365 * kDay, i.expired));
    ASSERT_TRUE(pefixture::MakeIdentity(d, "tsa-root", Usage::kCa, nullptr, -1000 * kDay,
                                        3650 * kDay, i.tsaRoot));
    ASSERT_TRUE(pefixture::MakeIdentity(d, "tsa", Usage::kTimestamping, &i.tsaRoot, -1000 * kDay,
                                        3650 * kDay, i.tsa));
    ASSERT_TRUE(pefixture::MakeIdentity(d, "old-tsa", Usage::kTimestamping, &i.tsaRoot,
                                        -1000 * kDay, -100 * kDay, i.oldTsa));
    testutil::WriteAll(d + "/unsigned.exe", pefixture::MinimalPe());
    testutil::WriteAll(d + "/unsigned64.exe", pefixture::MinimalPe(3000, true));
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(*dir_, ignored);
    delete ids_;
    delete dir_;
  }

  struct Ids {
    Identity root, signer, intermediate, underIntermediate, otherRoot, stranger, serverAuth,
        expired, tsaRoot, tsa, oldTsa;
  };

  static std::string Path(const std::string& name) { return *dir_ + "/" + name; }

  // Signs unsigned.exe (or another input) into `name` and returns its path.
  static std::string Signed(const std::string& name, const Identity& who,
                            const std::string& digest = "sha256", const Identity* tsa = nullptr,
                            long long tsaTime = 0, const std::string& input = "unsigned.exe") {
    std::string log;
    const std::string out = Path(name);
    EXPECT_TRUE(pefixture::Sign(Path(input), out, who, digest, tsa, tsaTime, &log)) << log;
    return out;
  }

  static TrustConfig Anchors(const std::string& pem) {
    TrustConfig c;
    c.useSystemStore = false;
    c.extraAnchorsPem = pem;
    return c;
  }

  static std::string* dir_;
  static Ids* ids_;
};

std::string* Authenticode::dir_ = nullptr;
Authenticode::Ids* Authenticode::ids_ = nullptr;

// A process-wide package holding these deployment settings (and a roots bundle entry),
// with the diagnostic log captured; the built package comes back at the end.
class DeploymentLog {
 public:
  ~DeploymentLog() {
    package::SkinPackage::Process().Open(testutil::SkinZipBytes());
    package::deployment::Reload();
  }
  void Use(const std::string& ini, const std::string& rootsPem) {
    package::PackageEntries entries{{"configure/deployment.ini", ini},
                                  {"configure/signing-roots.pem", rootsPem}};
    std::string zip;
    ASSERT_TRUE(package::BuildZip(entries, zip));
    ASSERT_TRUE(package::SkinPackage::Process().Open(zip));
    package::deployment::Reload();
  }
  std::string LastLine() const {
    std::string all = log_.Text();
    while (!all.empty() && all.back() == '\n') all.pop_back();
    return all.substr(all.rfind('\n') + 1);
  }

 private:
  testutil::LogCapture log_;
};

struct Case {
  std::string name;
  std::string file;
  TrustConfig trust;
  uint32_t code;
  uint32_t lastError;
  std::string message;  // the message of the table row
  // The anchors osslsigncode is given (a PEM file): the trusted anchors less any
  // distrusted one. Empty where osslsigncode has no way to say the same thing.
  std::string osslAnchors;
  std::string osslTsaAnchors = std::string();
};

// The image digest as a download computes it: the layout from the first bytes written
// (read again as more arrive), then the bytes fed in pieces of uneven sizes. False when
// the headers name no signed image.
bool DigestWhileWritten(const std::string& bytes, platform::KnownImageDigest& out) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint64_t size = bytes.size();
  platform::ImageLayoutRead read = platform::ImageLayoutRead::kNeedMore;
  for (uint64_t available = 0; read == platform::ImageLayoutRead::kNeedMore;
       available = std::min<uint64_t>(available * 2 + 100, size))
    read = platform::ReadImageDigestLayout(data, available, size, out.layout);
  if (read != platform::ImageLayoutRead::kKnown) return false;
  platform::ImageDigestFeed feed(out.layout);
  for (uint64_t off = 0; off < size;) {
    const uint64_t n = std::min<uint64_t>(size - off, 1 + (off * 7) % 70000);
    EXPECT_TRUE(feed.Update(data + off, n));
    off += n;
  }
  out.fileSize = size;
  out.sha256 = feed.Final();
  return !out.sha256.empty();
}

void CheckCase(const Case& c) {
  SCOPED_TRACE(c.name);
  const platform::TrustResult r = platform::VerifyAuthenticodeFile(c.file, c.trust);
  EXPECT_EQ(r.code, c.code) << std::hex << r.code;
  EXPECT_EQ(r.lastError, c.lastError) << std::hex << r.lastError;
  EXPECT_EQ(FuntionImpl::SignatureResultMessage(r.code, r.lastError, c.file), c.message);
  if (!c.osslAnchors.empty()) {
    const pefixture::OsslVerdict v = pefixture::OsslVerify(c.file, c.osslAnchors, c.osslTsaAnchors);
    EXPECT_TRUE(v.ran) << "osslsigncode could not be run";
    EXPECT_EQ(v.ok, r.code == kOk) << "osslsigncode disagrees:\n" << v.run.output;
  }
}

std::string SignedMsg(const std::string& f) {
  return "The file \"" + f + "\" is signed and the signature was verified.";
}
std::string NotSignedMsg(const std::string& f) { return "The file \"" + f + "\" is not signed."; }
std::string UnknownMsg(const std::string& f) {
  return "An unknown error occurred trying to verify the signature of the \"" + f + "\" file.";
}
const char kNotTrusted[] = "The signature is present, but not trusted.";
const char kDisallowed[] = "The signature is present, but specifically disallowed.";

TEST_F(Authenticode, OutcomeClassesAgreeWithOsslsigncode) {
  const Ids& i = *ids_;
  const TrustConfig trustRoot = Anchors(i.root.certPem);
  const std::string rootFile = i.root.certPath;

  const std::string good = Signed("good.exe", i.signer);
  const std::string good64 = Signed("good64.exe", i.signer, "sha512", nullptr, 0, "unsigned64.exe");
  const std::string goodSha1 = Signed("good-sha1.exe", i.signer, "sha1");
  const std::string goodMd5 = Signed("good-md5.exe", i.signer, "md5");
  const std::string stranger = Signed("stranger.exe", i.stranger);
  const std::string chained = Signed("chained.exe", i.underIntermediate);
  const std::string wrongUsage = Signed("server-auth.exe", i.serverAuth);

  // A byte inside the section, changed after signing.
  std::string bytes = testutil::ReadAll(good);
  bytes[pefixture::kSectionOffset + 100] ^= 0x01;
  const std::string changed = Path("changed.exe");
  testutil::WriteAll(changed, bytes);

  const std::string text = Path("readme.txt");
  testutil::WriteAll(text, "This is not a program, only a text long enough to hold a DOS header.\n");
  const std::string missing = Path("no-such-installer.exe");
  const std::string unsignedExe = Path("unsigned.exe");

  TrustConfig distrustSigner = trustRoot;
  distrustSigner.distrustSha256 = {platform::CertificateSha256(i.signer.certPem)};
  // Fingerprints are accepted in openssl's "AA:BB:..." upper-case form too.
  TrustConfig distrustRoot = trustRoot;
  std::string fp = platform::CertificateSha256(i.root.certPem);
  std::string colons;
  for (size_t k = 0; k < fp.size(); k += 2) colons += (k ? ":" : "") + fp.substr(k, 2);
  for (char& ch : colons) ch = static_cast<char>(toupper(ch));
  distrustRoot.distrustSha256 = {"0000", colons};

  const std::vector<Case> cases = {
      {"signed by a trusted signer", good, trustRoot, kOk, 0, SignedMsg(good), rootFile},
      {"PE32+ signed with SHA-512", good64, trustRoot, kOk, 0, SignedMsg(good64), rootFile},
      {"signed with SHA-1", goodSha1, trustRoot, kOk, 0, SignedMsg(goodSha1), rootFile},
      {"signed with MD5", goodMd5, trustRoot, kOk, 0, SignedMsg(goodMd5), rootFile},
      {"signer under an intermediate", chained, trustRoot, kOk, 0, SignedMsg(chained), rootFile},
      {"unsigned PE image", unsignedExe, trustRoot, TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE,
       NotSignedMsg(unsignedExe), rootFile},
      {"changed after signing", changed, trustRoot, TRUST_E_BAD_DIGEST, TRUST_E_BAD_DIGEST,
       "Error is: 0x80096010.", rootFile},
      {"signer chains to an untrusted root", stranger, trustRoot, TRUST_E_SUBJECT_NOT_TRUSTED,
       TRUST_E_SUBJECT_NOT_TRUSTED, kNotTrusted, rootFile},
      {"no anchors at all", good, Anchors(""), TRUST_E_SUBJECT_NOT_TRUSTED,
       TRUST_E_SUBJECT_NOT_TRUSTED, kNotTrusted, i.otherRoot.certPath},
      {"certificate not for code signing", wrongUsage, trustRoot, TRUST_E_SUBJECT_NOT_TRUSTED,
       TRUST_E_SUBJECT_NOT_TRUSTED, kNotTrusted, rootFile},
      // With the root distrusted, the anchors left for osslsigncode hold no root of ours.
      {"distrusted issuer", good, distrustRoot, TRUST_E_EXPLICIT_DISTRUST,
       TRUST_E_EXPLICIT_DISTRUST, kDisallowed, i.otherRoot.certPath},
      // osslsigncode has no distrust list: a distrusted signer is not comparable.
      {"distrusted signer", good, distrustSigner, TRUST_E_EXPLICIT_DISTRUST,
       TRUST_E_EXPLICIT_DISTRUST, kDisallowed, ""},
      {"not a PE image", text, trustRoot, TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN,
       NotSignedMsg(text), rootFile},
      {"path that does not exist", missing, trustRoot, TRUST_E_NOSIGNATURE, ERROR_FILE_NOT_FOUND,
       UnknownMsg(missing), rootFile},
      {"a folder, not a file", *dir_, trustRoot, TRUST_E_NOSIGNATURE, ERROR_ACCESS_DENIED,
       UnknownMsg(*dir_), rootFile},
  };
  for (const Case& c : cases) CheckCase(c);
}

TEST_F(Authenticode, TheSystemStoreAloneDoesNotTrustATestRoot) {
  const std::string good = Signed("good-system.exe", ids_->signer);
  TrustConfig system;  // the system's store, nothing else
  EXPECT_EQ(platform::VerifyAuthenticodeFile(good, system).code, TRUST_E_SUBJECT_NOT_TRUSTED);
  system.extraAnchorsPem = ids_->otherRoot.certPem + ids_->root.certPem;
  EXPECT_EQ(platform::VerifyAuthenticodeFile(good, system).code, kOk);
}

// The signing time of a valid timestamp countersignature decides, not today.
TEST_F(Authenticode, ATimestampMakesTheSigningTimeCount) {
  const Ids& i = *ids_;
  const long long whileValid = static_cast<long long>(time(nullptr)) - 500 * kDay;
  const std::string stamped = Signed("stamped.exe", i.expired, "sha256", &i.tsa, whileValid);
  const std::string unstamped = Signed("unstamped.exe", i.expired);
  const std::string oldStamp =
      Signed("old-stamp.exe", i.expired, "sha256", &i.oldTsa, whileValid);
  const std::string stampedGood = Signed("stamped-good.exe", i.signer, "sha256", &i.tsa,
                                         static_cast<long long>(time(nullptr)) - 3600);
  TrustConfig both = Anchors(i.root.certPem + i.tsaRoot.certPem);
  const std::string anchors = Path("root-and-tsa.pem");
  testutil::WriteAll(anchors, both.extraAnchorsPem);

  const std::vector<Case> cases = {
      {"expired signer, timestamped while valid", stamped, both, kOk, 0, SignedMsg(stamped),
       anchors, i.tsaRoot.certPath},
      {"expired signer without timestamp", unstamped, both, TRUST_E_SUBJECT_NOT_TRUSTED,
       TRUST_E_SUBJECT_NOT_TRUSTED, kNotTrusted, anchors, i.tsaRoot.certPath},
      {"authority expired since it stamped", oldStamp, both, kOk, 0, SignedMsg(oldStamp),
       anchors, i.tsaRoot.certPath},
      {"valid signer, timestamped", stampedGood, both, kOk, 0, SignedMsg(stampedGood), anchors,
       i.tsaRoot.certPath},
      // A timestamp whose authority is not trusted proves nothing.
      {"timestamp by an untrusted authority", stamped, Anchors(i.root.certPem), TRUST_E_TIME_STAMP,
       TRUST_E_TIME_STAMP, "Error is: 0x80096005.", i.root.certPath, i.otherRoot.certPath},
  };
  for (const Case& c : cases) CheckCase(c);
}

// The same with the older form of timestamp: a countersignature from a time-stamping
// server (here one on 127.0.0.1).
TEST_F(Authenticode, ALegacyCountersignatureMakesTheSigningTimeCount) {
  const Ids& i = *ids_;
  const long long whileValid = static_cast<long long>(time(nullptr)) - 500 * kDay;
  pefixture::LegacyTsaServer server(i.oldTsa, whileValid);
  ASSERT_TRUE(server.Ok());
  std::string log;
  const std::string stamped = Path("legacy-stamped.exe");
  ASSERT_TRUE(pefixture::SignWithLegacyTimestamp(Path("unsigned.exe"), stamped, i.expired,
                                                 server.Url(), &log))
      << log;
  EXPECT_EQ(server.Requests(), 1);
  TrustConfig both = Anchors(i.root.certPem + i.tsaRoot.certPem);
  const std::string anchors = Path("root-and-tsa.pem");
  testutil::WriteAll(anchors, both.extraAnchorsPem);
  const std::vector<Case> cases = {
      {"expired signer, countersigned while valid", stamped, both, kOk, 0, SignedMsg(stamped),
       anchors, i.tsaRoot.certPath},
      {"countersigned by an untrusted authority", stamped, Anchors(i.root.certPem),
       TRUST_E_TIME_STAMP, TRUST_E_TIME_STAMP, "Error is: 0x80096005.", i.root.certPath,
       i.otherRoot.certPath},
  };
  for (const Case& c : cases) CheckCase(c);
}

// Public time-stamping services put an attribute certificate in their token's
// certificate set, and a signature may carry one in its own: it is passed over, and
// the timestamp judged as any other.
TEST_F(Authenticode, AttributeCertificatesInCertificateSetsArePassedOver) {
  using pefixture::CertificateSet;
  const Ids& i = *ids_;
  const long long whileValid = static_cast<long long>(time(nullptr)) - 500 * kDay;
  // Expired signers: their signatures hold only through the timestamp.
  const std::string base =
      testutil::ReadAll(Signed("ac-base.exe", i.expired, "sha256", &i.tsa, whileValid));
  const std::string oldBase =
      testutil::ReadAll(Signed("ac-old-base.exe", i.expired, "sha256", &i.oldTsa, whileValid));
  auto withAttributeCertificate = [&](const std::string& name, const std::string& pe,
                                      std::vector<CertificateSet> sets) {
    std::string signature = pefixture::SignatureOf(pe);
    for (CertificateSet set : sets) signature = pefixture::WithAttributeCertificate(signature, set);
    EXPECT_FALSE(signature.empty()) << name;
    const std::string path = Path(name);
    testutil::WriteAll(path, pefixture::WithSignature(pe, signature));
    return path;
  };
  const std::string inToken =
      withAttributeCertificate("ac-token.exe", base, {CertificateSet::kTimestampToken});
  const std::string inSignature =
      withAttributeCertificate("ac-signature.exe", base, {CertificateSet::kSignature});
  const std::string inBoth = withAttributeCertificate(
      "ac-both.exe", base, {CertificateSet::kTimestampToken, CertificateSet::kSignature});
  const std::string oldInToken =
      withAttributeCertificate("ac-old-token.exe", oldBase, {CertificateSet::kTimestampToken});
  // The token is the signature's last part and its signature value the token's last
  // bytes: a changed last byte breaks the stamp, not the code signature.
  const std::string tokenPe = testutil::ReadAll(inToken);
  std::string changed = pefixture::SignatureOf(tokenPe);
  ASSERT_FALSE(changed.empty());
  changed.back() ^= 0x01;
  const std::string brokenToken = Path("ac-token-changed.exe");
  testutil::WriteAll(brokenToken, pefixture::WithSignature(tokenPe, changed));

  TrustConfig both = Anchors(i.root.certPem + i.tsaRoot.certPem);
  const std::string anchors = Path("root-and-tsa.pem");
  testutil::WriteAll(anchors, both.extraAnchorsPem);
  const std::vector<Case> cases = {
      {"attribute certificate in the token", inToken, both, kOk, 0, SignedMsg(inToken), anchors,
       i.tsaRoot.certPath},
      // osslsigncode reads the signature with OpenSSL's PKCS#7 parser, which refuses these.
      {"attribute certificate in the signature", inSignature, both, kOk, 0, SignedMsg(inSignature),
       "", ""},
      {"attribute certificates in both", inBoth, both, kOk, 0, SignedMsg(inBoth), "", ""},
      {"authority expired since it stamped", oldInToken, both, kOk, 0, SignedMsg(oldInToken),
       anchors, i.tsaRoot.certPath},
      {"authority not trusted", inToken, Anchors(i.root.certPem), TRUST_E_TIME_STAMP,
       TRUST_E_TIME_STAMP, "Error is: 0x80096005.", i.root.certPath, i.otherRoot.certPath},
      {"token's signature changed", brokenToken, both, TRUST_E_TIME_STAMP, TRUST_E_TIME_STAMP,
       "Error is: 0x80096005.", anchors, i.tsaRoot.certPath},
  };
  for (const Case& c : cases) CheckCase(c);
}

// Every entry of the certificate table must be well formed; the first Authenticode
// entry is the signature judged, whatever else the table holds.
TEST_F(Authenticode, EveryCertificateTableEntryMustBeWellFormed) {
  const Ids& i = *ids_;
  const std::string good = testutil::ReadAll(Signed("table-good.exe", i.signer));
  const std::string strangers = testutil::ReadAll(Signed("table-stranger.exe", i.stranger));
  const size_t certDir = 0x40 + 24 + 128;
  auto get32 = [](const std::string& b, size_t off) {
    uint32_t v = 0;
    for (size_t k = 4; k-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[off + k]);
    return v;
  };
  auto put32 = [](std::string& b, size_t off, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[off + k] = static_cast<char>((v >> (8 * k)) & 0xff);
  };
  const uint32_t tablePos = get32(good, certDir);
  ASSERT_EQ(tablePos % 8, 0u);
  // Both files hash the same image: only the signatures differ.
  ASSERT_EQ(get32(strangers, certDir), tablePos);
  const std::string image = good.substr(0, tablePos);
  const std::string signature = good.substr(tablePos);
  const std::string strangersSignature = strangers.substr(tablePos);
  // A WIN_CERTIFICATE of `length` (0: its real one) holding `payload`, padded to 8.
  auto entry = [&](uint16_t type, const std::string& payload, uint32_t length = 0) {
    std::string e(8, '\0');
    put32(e, 0, length ? length : static_cast<uint32_t>(8 + payload.size()));
    e[4] = 0x00;
    e[5] = 0x02;  // revision 2.0
    e[6] = static_cast<char>(type & 0xff);
    e[7] = static_cast<char>(type >> 8);
    e += payload;
    e.resize((e.size() + 7) & ~size_t{7}, '\0');
    return e;
  };
  const uint16_t kX509 = 0x0001;
  const std::string x509 = entry(kX509, std::string(20, 'x'));
  auto withTable = [&](const std::string& table) {
    std::string b = image + table;
    put32(b, certDir + 4, static_cast<uint32_t>(table.size()));
    return b;
  };
  struct Row {
    const char* name;
    std::string bytes;
    uint32_t code, lastError;
  };
  const uint32_t kBadTable = ERROR_BAD_FORMAT;
  std::vector<Row> rows = {
      {"the signature alone", withTable(signature), kOk, 0},
      {"a well-formed entry of another kind after it", withTable(signature + x509), kOk, 0},
      {"a well-formed entry of another kind before it", withTable(x509 + signature), kOk, 0},
      {"an entry of a length not a multiple of 8, padded",
       withTable(entry(kX509, "abc") + signature), kOk, 0},
      {"a stranger's signature after it", withTable(signature + strangersSignature), kOk, 0},
      {"a stranger's signature before it", withTable(strangersSignature + signature),
       TRUST_E_SUBJECT_NOT_TRUSTED, TRUST_E_SUBJECT_NOT_TRUSTED},
      {"no Authenticode entry", withTable(x509), TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE},
      {"a table size not a multiple of 8", withTable(signature + std::string(4, '\0')),
       TRUST_E_NOSIGNATURE, kBadTable},
      {"a second entry shorter than its header", withTable(signature + entry(kX509, "", 4)),
       TRUST_E_NOSIGNATURE, kBadTable},
      {"a second entry of length 0", withTable(signature + std::string(8, '\0')),
       TRUST_E_NOSIGNATURE, kBadTable},
      {"a second entry longer than the table", withTable(signature + entry(kX509, "", 0x100)),
       TRUST_E_NOSIGNATURE, kBadTable},
      {"a malformed entry before the signature", withTable(entry(kX509, "", 4) + signature),
       TRUST_E_NOSIGNATURE, kBadTable},
  };
  {
    // The table moved by 4 bytes: no longer on a multiple of 8.
    std::string b = image + std::string(4, '\0') + signature;
    put32(b, certDir, tablePos + 4);
    rows.push_back({"a table not 8-byte aligned", b, TRUST_E_NOSIGNATURE, kBadTable});
  }
  const TrustConfig trust = Anchors(i.root.certPem);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = Path("table.exe");
    testutil::WriteAll(file, row.bytes);
    const platform::TrustResult disk = platform::VerifyAuthenticodeFile(file, trust);
    const platform::TrustResult mem = platform::VerifyAuthenticodeBytes(
        reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size(), trust);
    EXPECT_EQ(disk.code, row.code) << std::hex << disk.code;
    EXPECT_EQ(disk.lastError, row.lastError) << std::hex << disk.lastError;
    EXPECT_EQ(mem.code, disk.code);
    EXPECT_EQ(mem.lastError, disk.lastError);
  }
}

// With signed attributes, one of them must name the content as Authenticode's.
TEST_F(Authenticode, SignedAttributesMustNameTheContentType) {
  const Ids& i = *ids_;
  const std::string good = testutil::ReadAll(Signed("content-type-base.exe", i.signer));
  const std::string signature = pefixture::SignatureOf(good);
  ASSERT_FALSE(signature.empty());
  auto resigned = [&](const std::string& name, const std::string& oid) {
    const std::string s = pefixture::WithContentType(signature, i.signer, oid);
    EXPECT_FALSE(s.empty()) << name;
    const std::string path = Path(name);
    testutil::WriteAll(path, pefixture::WithSignature(good, s));
    return path;
  };
  const std::string kept = resigned("content-type-kept.exe", "1.3.6.1.4.1.311.2.1.4");
  const std::string missing = resigned("content-type-missing.exe", "");
  const std::string data = resigned("content-type-data.exe", "1.2.840.113549.1.7.1");
  const TrustConfig trust = Anchors(i.root.certPem);
  const std::string badMsg = "Error is: 0x8009200d.";
  const std::vector<Case> cases = {
      {"signed again, content type kept", kept, trust, kOk, 0, SignedMsg(kept), i.root.certPath},
      // osslsigncode does not look at the content-type attribute.
      {"no content type", missing, trust, CRYPT_E_BAD_MSG, CRYPT_E_BAD_MSG, badMsg, ""},
      {"content type of plain data", data, trust, CRYPT_E_BAD_MSG, CRYPT_E_BAD_MSG, badMsg, ""},
  };
  for (const Case& c : cases) CheckCase(c);
}

// Truncated and hostile files: always a failure, never a crash or a read outside the file.
TEST_F(Authenticode, TruncatedAndHostileFilesFail) {
  const Ids& i = *ids_;
  const std::string good = testutil::ReadAll(Signed("hostile-base.exe", i.signer));
  const TrustConfig trust = Anchors(i.root.certPem);
  const size_t pe = 0x40, opt = pe + 24, certDir = opt + 128;
  auto put32 = [](std::string& b, size_t off, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[off + k] = static_cast<char>((v >> (8 * k)) & 0xff);
  };
  const uint32_t sigpos = static_cast<uint32_t>(
      static_cast<uint8_t>(good[certDir]) | static_cast<uint8_t>(good[certDir + 1]) << 8 |
      static_cast<uint8_t>(good[certDir + 2]) << 16 | static_cast<uint8_t>(good[certDir + 3]) << 24);
  ASSERT_GT(sigpos, 0u);

  // Broken headers make a file that is no PE image; a broken certificate table an
  // unknown error; a broken signature or unhashed image bytes an error of its own.
  const uint32_t kNotPe = TRUST_E_SUBJECT_FORM_UNKNOWN, kBadTable = ERROR_BAD_FORMAT;
  struct Mutation {
    const char* name;
    std::string bytes;
    uint32_t code, lastError;
  };
  std::vector<Mutation> mutations;
  uint32_t code = TRUST_E_NOSIGNATURE, lastError = kBadTable;
  auto add = [&](const char* name, std::string b) {
    mutations.push_back({name, std::move(b), code, lastError});
  };
  add("cut inside the signature", good.substr(0, sigpos + 100));
  lastError = kNotPe;
  add("cut inside the headers", good.substr(0, 0x90));
  add("cut to the DOS header", good.substr(0, 64));
  add("empty", std::string());
  {
    std::string b = good;
    put32(b, 0x3c, 0xfffffff0);
    add("PE header offset past the end", b);
  }
  {
    std::string b = good;
    b[pe + 6] = '\xff';
    b[pe + 7] = '\xff';
    add("65535 sections", b);
  }
  lastError = kBadTable;
  {
    std::string b = good;
    put32(b, certDir, 0xfffffff8);
    add("certificate table offset past the end", b);
  }
  {
    std::string b = good;
    put32(b, certDir + 4, 0xffffffff);
    add("certificate table size past the end", b);
  }
  {
    std::string b = good;
    put32(b, sigpos, 0xffffffff);
    add("WIN_CERTIFICATE longer than the table", b);
  }
  {
    std::string b = good;
    put32(b, sigpos, 4);
    add("WIN_CERTIFICATE shorter than its header", b);
  }
  code = lastError = CRYPT_E_ASN1_BADTAG;
  {
    std::string b = good;
    for (size_t k = sigpos + 8; k < b.size(); ++k) b[k] = static_cast<char>(k * 13);
    add("garbage instead of PKCS#7", b);
  }
  {
    std::string b = good;
    b[sigpos + 8 + 1] = '\x84';  // a DER length claiming 4 GiB
    add("PKCS#7 with an impossible length", b);
  }
  {
    // The last byte of the DER signature is the last byte of the signer's signature value.
    std::string b = good;
    ASSERT_EQ(static_cast<uint8_t>(b[sigpos + 8]), 0x30);
    ASSERT_EQ(static_cast<uint8_t>(b[sigpos + 9]), 0x82);
    const size_t derEnd = sigpos + 8 + 4 + (static_cast<uint8_t>(b[sigpos + 10]) << 8 |
                                            static_cast<uint8_t>(b[sigpos + 11]));
    b[derEnd - 1] ^= 0x01;
    code = lastError = NTE_BAD_SIGNATURE;
    add("signer's signature value changed", b);
  }
  code = lastError = TRUST_E_BAD_DIGEST;
  {
    std::string b = good;
    put32(b, opt + 60, 0xffffff00);  // SizeOfHeaders reaching into the table
    add("headers reaching into the certificate table", b);
  }
  {
    std::string b = good;
    put32(b, opt + 224 + 16, 0x100000);  // the section's raw size past the signed part
    add("section data inside the certificate table", b);
  }
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    const platform::TrustResult mem = platform::VerifyAuthenticodeBytes(
        reinterpret_cast<const uint8_t*>(m.bytes.data()), m.bytes.size(), trust);
    const std::string file = Path("hostile.exe");
    testutil::WriteAll(file, m.bytes);
    const platform::TrustResult disk = platform::VerifyAuthenticodeFile(file, trust);
    EXPECT_EQ(disk.code, m.code) << std::hex << disk.code;
    EXPECT_EQ(disk.lastError, m.lastError) << std::hex << disk.lastError;
    EXPECT_EQ(disk.code, mem.code);
    EXPECT_EQ(disk.lastError, mem.lastError);
    // With the digest computed while the file was written, the same verdict.
    platform::KnownImageDigest known;
    if (DigestWhileWritten(m.bytes, known)) {
      const platform::TrustResult early = platform::VerifyAuthenticodeBytes(
          reinterpret_cast<const uint8_t*>(m.bytes.data()), m.bytes.size(), trust, &known);
      EXPECT_EQ(early.code, m.code) << std::hex << early.code;
      EXPECT_EQ(early.lastError, m.lastError) << std::hex << early.lastError;
    }
    EXPECT_FALSE(pefixture::OsslVerify(file, i.root.certPath).ok);
  }
}

// A digest computed while the file was written stands in for reading the image only
// where it was computed over the same layout and size with the algorithm the signature
// names; anywhere else the file is read, whatever the digest given says.
TEST_F(Authenticode, ADigestComputedBeforehandCountsOnlyForTheSameLayoutSizeAndAlgorithm) {
  const Ids& i = *ids_;
  const TrustConfig trust = Anchors(i.root.certPem);
  const std::string good = testutil::ReadAll(Signed("early-good.exe", i.signer));
  const std::string sha1 = testutil::ReadAll(Signed("early-sha1.exe", i.signer, "sha1"));
  std::string changed = good;
  changed[pefixture::kSectionOffset + 100] ^= 0x01;
  // Bytes the digest skips: the checksum field and the certificate-table entry.
  std::string checksum = good;
  checksum[0x40 + 24 + 64] ^= 0x5a;

  platform::KnownImageDigest right, wrong;
  ASSERT_TRUE(DigestWhileWritten(good, right));
  ASSERT_TRUE(DigestWhileWritten(changed, wrong));
  ASSERT_NE(right.sha256, wrong.sha256);
  platform::KnownImageDigest sizeOff = wrong, layoutOff = wrong, shortDigest = right;
  sizeOff.fileSize += 8;
  layoutOff.layout.checksumOffset += 4;
  shortDigest.sha256.pop_back();
  platform::KnownImageDigest ofChecksum;
  ASSERT_TRUE(DigestWhileWritten(checksum, ofChecksum));
  EXPECT_EQ(ofChecksum.sha256, right.sha256);

  struct Row {
    const char* name;
    const std::string& bytes;
    const platform::KnownImageDigest* known;
    uint32_t code;
  } rows[] = {
      {"the file's own digest", good, &right, kOk},
      {"another file's digest, same layout and size", good, &wrong, TRUST_E_BAD_DIGEST},
      {"the digest of the changed file", changed, &wrong, TRUST_E_BAD_DIGEST},
      {"another size: the file is read", good, &sizeOff, kOk},
      {"another layout: the file is read", good, &layoutOff, kOk},
      {"not a whole digest: the file is read", changed, &shortDigest, TRUST_E_BAD_DIGEST},
      {"a signature by SHA-1: the file is read", sha1, &wrong, kOk},
      {"a changed checksum field is not hashed", checksum, &right, kOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const platform::TrustResult r = platform::VerifyAuthenticodeBytes(
        reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size(), trust, row.known);
    EXPECT_EQ(r.code, row.code) << std::hex << r.code;
  }
}

// A FIFO planted where the installer should be is refused without waiting for a writer.
TEST_F(Authenticode, AFifoIsRefusedWithoutBlocking) {
  const std::string fifo = Path("fifo.exe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const platform::TrustResult r = platform::VerifyAuthenticodeFile(fifo, Anchors(""));
  EXPECT_EQ(r.code, TRUST_E_NOSIGNATURE);
  EXPECT_EQ(r.lastError, ERROR_ACCESS_DENIED);
}

// The publisher's key as a maker computes it, with the openssl command line the README
// gives; empty when openssl does not print one.
std::string OpensslKeyPin(const std::string& certPath) {
  const pefixture::ProcessResult r = pefixture::Run(
      {"sh", "-c",
       "openssl x509 -in \"$1\" -noout -pubkey | openssl pkey -pubin -outform DER | openssl dgst "
       "-sha256",
       "sh", certPath});
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  const size_t eq = out.rfind("= ");
  return r.exitCode == 0 && eq != std::string::npos ? out.substr(eq + 2) : std::string();
}

// With the publisher's keys configured, only a signature by one of them is accepted;
// anyone else's, however well it chains, is refused as not trusted and named.
TEST_F(Authenticode, OnlyThePublishersKeysAreAcceptedWhenConfigured) {
  const Ids& i = *ids_;
  const std::string& d = *dir_;
  Identity rival, renewed, newKey;
  // Another publisher whose certificate the same trusted root issued.
  ASSERT_TRUE(pefixture::MakeIdentity(d, "Rival Publisher", Usage::kCodeSigning, &i.root, -kDay,
                                      365 * kDay, rival));
  // The maker's certificate renewed for the same key, and a certificate for its next key.
  ASSERT_TRUE(pefixture::MakeIdentity(d, "signer-renewed", Usage::kCodeSigning, &i.root, -kDay,
                                      700 * kDay, renewed, &i.signer));
  ASSERT_TRUE(pefixture::MakeIdentity(d, "signer-next", Usage::kCodeSigning, &i.root, -kDay,
                                      700 * kDay, newKey));
  const std::string makerKey = OpensslKeyPin(i.signer.certPath);
  ASSERT_EQ(makerKey.size(), 64u) << makerKey;
  EXPECT_EQ(makerKey, platform::PublicKeySha256(i.signer.certPem));
  ASSERT_EQ(platform::PublicKeySha256(renewed.certPem), makerKey);
  ASSERT_NE(platform::CertificateSha256(renewed.certPem), platform::CertificateSha256(i.signer.certPem));
  const std::string nextKey = platform::PublicKeySha256(newKey.certPem);
  const std::string expiredKey = platform::PublicKeySha256(i.expired.certPem);

  const std::string byMaker = Signed("pin-maker.exe", i.signer);
  const std::string byRival = Signed("pin-rival.exe", rival);
  const std::string byRenewed = Signed("pin-renewed.exe", renewed);
  const std::string byNextKey = Signed("pin-next.exe", newKey);
  const std::string byUntrusted = Signed("pin-stranger.exe", i.stranger);
  // Signed while the certificate was valid, stamped then, verified after its expiry.
  const std::string stampedExpired = Signed("pin-stamped.exe", i.expired, "sha256", &i.tsa,
                                            static_cast<long long>(time(nullptr)) - 500 * kDay);

  // The maker's key in the forms a setting may hold: with ':' and in upper case.
  std::string colons;
  for (size_t k = 0; k < makerKey.size(); k += 2)
    colons += (k ? ":" : "") + makerKey.substr(k, 2);
  for (char& ch : colons) ch = static_cast<char>(toupper(ch));

  struct Row {
    const char* name;
    std::string file;
    std::string keys;  // the setting's text
    std::string publisherName;
    uint32_t code;
    const char* signerCn;  // the signer named in a refusal
  };
  const std::vector<Row> rows = {
      {"the maker's key", byMaker, makerKey, "", kOk, nullptr},
      {"the maker's key written with ':' in upper case", byMaker, colons, "", kOk, nullptr},
      {"another publisher under the same trusted root", byRival, makerKey, "",
       TRUST_E_SUBJECT_NOT_TRUSTED, "CN=Rival Publisher"},
      {"a renewed certificate for the maker's key", byRenewed, makerKey, "", kOk, nullptr},
      {"the old key while both are listed", byMaker, makerKey + ", " + nextKey, "", kOk, nullptr},
      {"the new key while both are listed", byNextKey, makerKey + ", " + nextKey, "", kOk, nullptr},
      {"the new key before it is listed", byNextKey, makerKey, "", TRUST_E_SUBJECT_NOT_TRUSTED,
       "CN=signer-next"},
      {"the maker's key, timestamped, after the certificate expired", stampedExpired, expiredKey,
       "", kOk, nullptr},
      {"another key, timestamped, after the certificate expired", stampedExpired, makerKey, "",
       TRUST_E_SUBJECT_NOT_TRUSTED, "CN=expired"},
      {"the maker's key and name", byMaker, makerKey, "signer", kOk, nullptr},
      {"the maker's key under another name", byMaker, makerKey, "Vexlor Software",
       TRUST_E_SUBJECT_NOT_TRUSTED, "CN=signer"},
      {"a malformed key matches nothing", byMaker, makerKey.substr(1), "",
       TRUST_E_SUBJECT_NOT_TRUSTED, "CN=signer"},
      // Without a chain to a trusted root the key does not help: refused as before.
      {"the configured key on an untrusted chain", byUntrusted,
       platform::PublicKeySha256(i.stranger.certPem), "", TRUST_E_SUBJECT_NOT_TRUSTED, nullptr},
      // Nothing configured: any trusted chain, as without the setting.
      {"no key: the maker", byMaker, "", "", kOk, nullptr},
      {"no key: another publisher", byRival, "", "", kOk, nullptr},
      {"no key: the new key", byNextKey, "", "", kOk, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TrustConfig trust = Anchors(i.root.certPem + i.tsaRoot.certPem);
    const bool wellFormed = platform::ParseSha256List(row.keys, trust.publisherKeys);
    EXPECT_EQ(wellFormed, row.keys != makerKey.substr(1));
    trust.publisherName = row.publisherName;
    const platform::TrustResult r = platform::VerifyAuthenticodeFile(row.file, trust);
    EXPECT_EQ(r.code, row.code) << std::hex << r.code;
    EXPECT_EQ(r.lastError, row.code) << std::hex << r.lastError;
    EXPECT_EQ(r.otherPublisher, row.signerCn != nullptr);
    if (row.code != kOk) {
      EXPECT_EQ(FuntionImpl::SignatureResultMessage(r.code, r.lastError, row.file), kNotTrusted);
    }
    if (row.signerCn) {
      EXPECT_NE(r.signer.find(row.signerCn), std::string::npos) << r.signer;
      EXPECT_EQ(r.signerKeySha256.size(), 64u);
    }
  }
}

// The flow's entry: the deployment's trust settings, the log line and the answer.
TEST_F(Authenticode, VerifyEmbeddedSignatureUsesTheDeploymentSettings) {
  const Ids& i = *ids_;
  const std::string good = Signed("flow-good.exe", i.signer);
  const std::string stranger = Signed("flow-stranger.exe", i.stranger);
  const std::string unsignedExe = Path("unsigned.exe");
  const std::string strangerRootFile = i.otherRoot.certPath;
  DeploymentLog settings;
  auto usePackage = [&](const std::string& ini, const std::string& pem) { settings.Use(ini, pem); };
  auto lastLine = [&]() { return settings.LastLine(); };

  usePackage("[Signature]\nExtraAnchors=configure/signing-roots.pem\nUseSystemStore=0\n",
             i.root.certPem);
  EXPECT_TRUE(FuntionImpl::VerifyEmbeddedSignature(good));
  EXPECT_NE(lastLine().find(" VerifyEmbeddedSignature result is 0, " + SignedMsg(good)),
            std::string::npos)
      << lastLine();
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(unsignedExe));
  EXPECT_NE(lastLine().find(" VerifyEmbeddedSignature result is -2146762496, " +
                            NotSignedMsg(unsignedExe)),
            std::string::npos)
      << lastLine();
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(stranger));
  EXPECT_NE(lastLine().find(" VerifyEmbeddedSignature result is -2146762748, " +
                            std::string(kNotTrusted)),
            std::string::npos)
      << lastLine();

  // Anchors by absolute path, the TLS bundle trusted as well, and a distrust list.
  usePackage("[Tls]\nExtraCaBundle=" + strangerRootFile +
                 "\n[Signature]\nExtraAnchors=" + i.root.certPath + "\nUseSystemStore=0\n"
                 "Distrust=" + platform::CertificateSha256(i.signer.certPem) + "\n",
             std::string());
  EXPECT_TRUE(FuntionImpl::VerifyEmbeddedSignature(stranger));
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(good));
  EXPECT_NE(lastLine().find(" VerifyEmbeddedSignature result is -2146762479, " +
                            std::string(kDisallowed)),
            std::string::npos)
      << lastLine();

  // An anchor setting naming nothing trusts nothing more.
  usePackage("[Signature]\nExtraAnchors=configure/absent.pem\nUseSystemStore=0\n", "");
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(good));
}

// A deployment naming its publisher: another publisher's installer is refused and the
// log line says who signed it; the verdict is on the file held open, whatever the path
// names by then.
TEST_F(Authenticode, TheDeploymentsPublisherKeyDecidesOnTheHeldFile) {
  const Ids& i = *ids_;
  Identity rival;
  ASSERT_TRUE(pefixture::MakeIdentity(*dir_, "Rival Software", Usage::kCodeSigning, &i.root,
                                      -kDay, 365 * kDay, rival));
  const std::string makerFile = Signed("held-maker.exe", i.signer);
  const std::string rivalFile = Signed("held-rival.exe", rival);
  const std::string rivalKey = platform::PublicKeySha256(rival.certPem);
  DeploymentLog settings;
  const std::string trustRoot =
      "[Signature]\nExtraAnchors=configure/signing-roots.pem\nUseSystemStore=0\n";
  settings.Use(trustRoot + "PublisherKeys=" + platform::PublicKeySha256(i.signer.certPem) + "\n",
               i.root.certPem);

  EXPECT_TRUE(FuntionImpl::VerifyEmbeddedSignature(makerFile));
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(rivalFile));
  EXPECT_EQ(settings.LastLine().substr(settings.LastLine().find(" VerifyEmbeddedSignature")),
            " VerifyEmbeddedSignature result is -2146762748, " + std::string(kNotTrusted) +
                " The signer \"" + "O=Vexlor test fixtures,CN=Rival Software" +
                "\" (public key SHA-256 " + rivalKey + ") is not the maker's publisher.");

  // The rival's file is held open; the maker's then takes its place at the path.
  const std::string installer = Path("held-installer.exe");
  testutil::WriteAll(installer, testutil::ReadAll(rivalFile));
  platform::UniqueFd held(open(installer.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(rename(makerFile.c_str(), installer.c_str()), 0);
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(installer, held.get()));
  EXPECT_NE(settings.LastLine().find(" VerifyEmbeddedSignature result is -2146762748, " +
                                     std::string(kNotTrusted) + " The signer \"O=Vexlor test "
                                     "fixtures,CN=Rival Software\""),
            std::string::npos)
      << settings.LastLine();
  EXPECT_TRUE(FuntionImpl::VerifyEmbeddedSignature(installer));  // the path: the maker's
  platform::UniqueFd makers(open(installer.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(FuntionImpl::VerifyEmbeddedSignature(installer, makers.get()));
  EXPECT_NE(settings.LastLine().find(" VerifyEmbeddedSignature result is 0, " + SignedMsg(installer)),
            std::string::npos)
      << settings.LastLine();

  // A malformed key refuses every signature rather than switching the check off; no key
  // accepts any trusted signer, as without the setting.
  settings.Use(trustRoot + "PublisherKeys=not-a-key\n", i.root.certPem);
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(installer));
  settings.Use(trustRoot + "PublisherKeys=\n", i.root.certPem);
  EXPECT_TRUE(FuntionImpl::VerifyEmbeddedSignature(rivalFile));
  EXPECT_NE(settings.LastLine().find(" VerifyEmbeddedSignature result is 0, " + SignedMsg(rivalFile)),
            std::string::npos)
      << settings.LastLine();
}

}  // namespace
