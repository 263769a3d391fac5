#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The one crossing between UTF-8 text and file system paths. A path built
// from a plain std::string reads it in the ANSI code page on Windows, which
// garbles any name outside it ("Fotos Größe", "写真"); these read and write
// UTF-8 on every platform. The Windows build refuses any other conversion.
namespace brindlo::platform {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace brindlo::platform
