// The PE reader over malformed headers: what each of its two depths (the machine alone,
// the headers that place the image's parts) makes of them, from a file and from memory.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "PeFixture.h"
#include "TestUtil.h"
#include "platform/Owned.h"
#include "platform/PeImage.h"

namespace {

using platform::PeRead;

// Writes v little-endian into b[off] and b[off+1], overwriting bytes in place; b must already hold
// off+2 bytes. For example, 0x107 becomes 0x07 then 0x01.
void Put16(std::string& b, size_t off, uint16_t v) {
  b[off] = static_cast<char>(v & 0xff);
  b[off + 1] = static_cast<char>(v >> 8);
}
// Writes v little-endian into four existing bytes starting at off, lowest byte first.
void Put32(std::string& b, size_t off, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[off + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

// MinimalPe's layout: PE header at 0x40, the optional header 24 bytes later.
constexpr size_t kPe = 0x40, kOpt = kPe + 24;

// Each row is run through a file source and a memory source, which must give the same verdicts.
// ReadPeMachine needs only the DOS header, e_lfanew, the signature and the two machine bytes.
// ReadPeHeaders also needs the optional header with its directories and the whole section table
// inside the image.
TEST(PeImage, MalformedHeadersTable) {
  const std::string pe32 = pefixture::MinimalPe();
  const std::string pe64 = pefixture::MinimalPe(1024, true);
  struct Case {
    const char* name;
    std::string bytes;
    PeRead machine;  // ReadPeMachine
    PeRead headers;  // ReadPeHeaders
    bool hasCertDir;
  };
  // b is taken by value, so each row edits its own copy and pe32 stays intact for the rows after
  // it.
  auto with = [](std::string b, auto change) {
    change(b);
    return b;
  };
  // Among the rows, SizeOfOptionalHeader 95 falls one short of the 96 bytes that come before
  // PE32's directories. A NumberOfRvaAndSizes of 4 keeps only entries 0 to 3, so the certificate
  // entry (index 4) is absent and hasCertDir is false.
  const Case cases[] = {
      {"empty", "", PeRead::kNotPe, PeRead::kNotPe, false},
      {"shorter than the DOS header", pe32.substr(0, 63), PeRead::kNotPe, PeRead::kNotPe, false},
      {"no MZ", with(pe32, [](std::string& b) { b[0] = 'Z'; }), PeRead::kNotPe, PeRead::kNotPe, false},
      // The machine is there; the optional header is cut off.
      {"cut after the machine", pe32.substr(0, kPe + 6), PeRead::kOk, PeRead::kNotPe, false},
      {"cut inside the optional header", pe32.substr(0, kOpt + 80), PeRead::kOk, PeRead::kNotPe, false},
      {"e_lfanew past the end", with(pe32, [](std::string& b) { Put32(b, 0x3c, 0xfffffff0); }),
       PeRead::kNotPe, PeRead::kNotPe, false},
      {"e_lfanew 6 bytes before the end", with(pe32, [](std::string& b) {
         // The last 6 bytes hold exactly the 4-byte signature and the 2-byte machine, so the
         // machine reads but the headers run off the end.
         Put32(b, 0x3c, static_cast<uint32_t>(b.size() - 6));
         std::memcpy(&b[b.size() - 6], "PE\0\0\x64\x86", 6);
       }),
       PeRead::kOk, PeRead::kNotPe, false},
      {"e_lfanew into the DOS mark", with(pe32, [](std::string& b) { Put32(b, 0x3c, 0); }),
       PeRead::kNotPe, PeRead::kNotPe, false},
      {"no PE signature", with(pe32, [](std::string& b) { b[kPe + 1] = 'X'; }), PeRead::kNotPe,
       PeRead::kNotPe, false},
      // A ROM image's magic: a machine, but no layout this reader knows.
      {"bad optional header magic", with(pe32, [](std::string& b) { Put16(b, kOpt, 0x107); }),
       PeRead::kOk, PeRead::kNotPe, false},
      {"optional header past the end", with(pe32, [](std::string& b) { Put16(b, kPe + 20, 0xfff0); }),
       PeRead::kOk, PeRead::kNotPe, false},
      {"optional header too short for its directories",
       with(pe32, [](std::string& b) { Put16(b, kPe + 20, 95); }), PeRead::kOk, PeRead::kNotPe, false},
      {"section table past the end", with(pe32, [](std::string& b) { Put16(b, kPe + 6, 0xffff); }),
       PeRead::kOk, PeRead::kNotPe, false},
      {"four data directories", with(pe32, [](std::string& b) { Put32(b, kOpt + 92, 4); }), PeRead::kOk,
       PeRead::kOk, false},
      // Where the certificate table lies is its reader's judgement: given as the file says.
      {"certificate table beyond the file", with(pe32, [](std::string& b) {
         // PE32 directories start 96 bytes into the optional header, and entry 4 lies 4*8 = 32
         // bytes in. The offset 0xfffffff8 plus the size 0x100 passes 2^32, yet the headers still
         // read kOk.
         Put32(b, kOpt + 96 + 32, 0xfffffff8);
         Put32(b, kOpt + 96 + 36, 0x100);
       }),
       PeRead::kOk, PeRead::kOk, true},
      {"PE32", pe32, PeRead::kOk, PeRead::kOk, true},
      {"PE32+", pe64, PeRead::kOk, PeRead::kOk, true},
  };
  // Every row rewrites the same image.exe in this folder.
  const std::string dir = testutil::MakeTempDir("peimage");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/image.exe";
    testutil::WriteAll(path, c.bytes);
    // The file is opened after it is written, so the file source sees this row's bytes. ASSERT
    // ends the whole test if open fails.
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    platform::FdImageBytes file(fd.get());
    platform::MemoryImageBytes memory(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    for (platform::ImageBytes* src : {static_cast<platform::ImageBytes*>(&file),
                                      static_cast<platform::ImageBytes*>(&memory)}) {
      uint16_t machine = 0;
      EXPECT_EQ(platform::ReadPeMachine(*src, machine), c.machine);
      platform::PeHeaders h;
      EXPECT_EQ(platform::ReadPeHeaders(*src, h), c.headers);
      // When the headers fail, h is not compared. When they succeed, the machine they report must
      // match what ReadPeMachine found.
      if (c.headers != PeRead::kOk) continue;
      EXPECT_EQ(h.machine, machine);
      EXPECT_EQ(h.hasCertDir, c.hasCertDir);
    }
  }

  // What the headers place, in both optional-header forms (the directories start 16
  // bytes later in PE32+).
  struct Layout {
    // With the default 16 directories of 8 bytes each, the section table follows them. For PE32
    // that is kOpt + 96 + 128 = kOpt + 224, and for PE32+ it is kOpt + 112 + 128 = kOpt + 240.
    const std::string* bytes;
    uint16_t machine, magic;
    uint64_t certDir, sectionTable;
  } layouts[] = {{&pe32, platform::pe::kMachineI386, platform::pe::kMagicPe32, kOpt + 96 + 32, kOpt + 224},
                 {&pe64, platform::pe::kMachineAmd64, platform::pe::kMagicPe32Plus, kOpt + 112 + 32,
                  kOpt + 240}};
  for (const Layout& l : layouts) {
    platform::MemoryImageBytes src(reinterpret_cast<const uint8_t*>(l.bytes->data()), l.bytes->size());
    platform::PeHeaders h;
    ASSERT_EQ(platform::ReadPeHeaders(src, h), PeRead::kOk);
    EXPECT_EQ(h.peOffset, kPe);
    EXPECT_EQ(h.machine, l.machine);
    EXPECT_EQ(h.magic, l.magic);
    // The checksum sits at the same place in both optional-header forms.
    EXPECT_EQ(h.checksumOffset, kOpt + 64);
    EXPECT_EQ(h.certDirOffset, l.certDir);
    EXPECT_EQ(h.sizeOfHeaders, pefixture::kSectionOffset);
    EXPECT_EQ(h.sectionTableOffset, l.sectionTable);
    ASSERT_EQ(h.sectionCount, 1);
    platform::PeSection s;
    // The fixture has one section, so index 0 reads and index 1 is out of range and reports
    // kNotPe.
    ASSERT_EQ(platform::ReadPeSection(src, h, 0, s), PeRead::kOk);
    EXPECT_EQ(s.rawOffset, pefixture::kSectionOffset);
    EXPECT_EQ(s.rawSize, 1024u);
    EXPECT_EQ(platform::ReadPeSection(src, h, 1, s), PeRead::kNotPe);
  }
}

// Bytes not there yet are a read error, not a verdict on the image: the reader of a file
// still arriving waits for them.
TEST(PeImage, AReadThatFailsIsNotAVerdict) {
  // Reports the image's full size but fails any read that reaches past available. A reader
  // therefore believes the bytes exist and meets a read failure, not a short image.
  class Prefix : public platform::ImageBytes {
   public:
    Prefix(const std::string& b, size_t available) : b_(b), available_(available) {}
    uint64_t Size() const override { return b_.size(); }
    bool Read(uint64_t off, void* buf, size_t n) override {
      // off is checked first, so available - off cannot wrap. With available = kPe+5, a 2-byte
      // read at kPe+4 fails because 2 > 1.
      if (off > available_ || n > available_ - off) return false;
      std::memcpy(buf, b_.data() + off, n);
      return true;
    }

   private:
    // Holds a reference, so the string must outlive the source; pe32 below does.
    const std::string& b_;
    size_t available_;
  };
  const std::string pe32 = pefixture::MinimalPe();
  // Each limit stops one step short of something. 63 bytes is one short of the 64-byte DOS header.
  // kPe+5 is one short of the signature plus machine. kPe+96+32+7 is one byte short of the 8-byte
  // certificate entry. The headers fail at every limit, while the machine reads once kPe+6 bytes
  // exist.
  for (size_t available : {size_t{0}, size_t{63}, kPe + 5, kOpt + 100, kOpt + 96 + 32 + 7}) {
    SCOPED_TRACE(available);
    Prefix src(pe32, available);
    platform::PeHeaders h;
    EXPECT_EQ(platform::ReadPeHeaders(src, h), PeRead::kReadError);
    uint16_t machine = 0;
    EXPECT_EQ(platform::ReadPeMachine(src, machine), available >= kPe + 6 ? PeRead::kOk : PeRead::kReadError);
  }
}

}  // namespace
