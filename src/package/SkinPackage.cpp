/*
 * Holds one zip archive read straight from an owned byte string, with an index from normalised
 * entry name to archive position for case-insensitive lookup. Open must succeed before Has, Read
 * or Names find anything, and each of them takes the same mutex as Open.
 */
#include "package/SkinPackage.h"

#include <algorithm>
#include <cctype>

namespace package {

SkinPackage::SkinPackage() = default;

SkinPackage::~SkinPackage() = default;

// For example, "\Pages\Main.XML" becomes "/pages/main.xml" and then "pages/main.xml".
std::string SkinPackage::NormalName(const std::string& name) {
  std::string n;
  n.reserve(name.size());
  for (char c : name) {
    if (c == '\\') c = '/';
    n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (n.compare(0, 2, "./") == 0) n.erase(0, 2);
  while (!n.empty() && n[0] == '/') n.erase(0, 1);
  return n;
}

bool SkinPackage::Open(std::string zipBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Everything is cleared first, so a failed Open leaves the package closed with no names. The
  // archive goes before bytes_ is replaced, because it reads from those bytes.
  archive_.reset();
  index_.clear();
  names_.clear();
  bytes_ = std::move(zipBytes);
  if (bytes_.empty()) return false;
  zip_error_t err;
  zip_error_init(&err);
  ZipSource src(zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &err));
  if (src) archive_.reset(zip_open_from_source(src.get(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  zip_error_fini(&err);
  if (!archive_) return false;
  src.release();  // the archive's now
  zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) continue;
    names_.push_back(name);
    // When two stored names normalise alike, the later index wins. names_ still keeps both
    // spellings.
    index_[NormalName(name)] = i;
  }
  return true;
}

bool SkinPackage::Has(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.count(NormalName(name)) != 0;
}

bool SkinPackage::Read(const std::string& name, std::string& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(NormalName(name));
  if (!archive_ || it == index_.end()) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(it->second), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE))
    return false;
  // Entries are pages and images; refuse absurd sizes from a damaged archive.
  if (st.size > (256u << 20)) return false;
  ZipFile f(zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(it->second), 0));
  if (!f) return false;
  out.assign(static_cast<size_t>(st.size), '\0');
  // An empty entry skips the read and succeeds with an empty string.
  zip_int64_t got = out.empty() ? 0 : zip_fread(f.get(), &out[0], st.size);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
    out.clear();
    return false;
  }
  return true;
}

std::vector<std::string> SkinPackage::Names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_;
}

SkinPackage& SkinPackage::Process() {
  // The function-local static is built on the first call, and C++ makes that construction
  // thread-safe.
  static SkinPackage package;
  return package;
}

}  // namespace package
