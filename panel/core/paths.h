// Paths travel as UTF-8 text; these turn them into the library's path type and back, so
// that a Chinese folder name means the same file on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Paths {

inline std::filesystem::path fromUtf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string toUtf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// name inside folder, with the system's separator.
inline std::string join(std::string_view folder, std::string_view name)
{
    return toUtf8(fromUtf8(folder) / fromUtf8(name));
}

// As the system writes it, for messages.
inline std::string native(std::string_view text)
{
    return toUtf8(fromUtf8(text).make_preferred());
}

}  // namespace Paths
