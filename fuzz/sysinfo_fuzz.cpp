// Readers of files and texts that come from outside the program: the product's
// NetFrameCheck.db, any file's version block, os-release, locale names, UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "system/Channel.h"
#include "system/SystemInfo.h"
#include "system/TextConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string required = FuntionImpl::NetFrameworkVersionFromDb(text);
  FuntionImpl::NetFrameworkIsOlder(text, required);
  FuntionImpl::NetFrameworkIsOlder(required, text);
  FuntionImpl::FileVersionTextFromBytes(text);
  FuntionImpl::FileVersionTextFromBytes("MZ" + text);
  FuntionImpl::OsNameFromOsRelease(text);
  FuntionImpl::LanguageIdFromLocale(text);
  std::wstring wide = FuntionImpl::WideFromUtf8(text);
  FuntionImpl::Utf8FromWide(wide);
  FuntionImpl::ChannelName(static_cast<int>(size), text);
  return 0;
}
