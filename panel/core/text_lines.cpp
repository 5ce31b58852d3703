#include "text_lines.h"

#include "gbk.h"
#include "paths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace TextLines {

namespace {

std::string reason(int error)
{
    return error != 0 ? std::string(std::strerror(error)) : std::string("Unknown error");
}

}  // namespace

std::string encodeLines(const Lines& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        out += Gbk::fromUtf8(line);
        out += "\r\n";
    }
    return out;
}

Lines decodeLines(std::string_view bytes)
{
    Lines out;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            out.push_back(Gbk::toUtf8(bytes.substr(start, i - start)));
            i += (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < bytes.size())
        out.push_back(Gbk::toUtf8(bytes.substr(start)));
    return out;
}

std::optional<Lines> loadFile(const std::string& path, std::string* error)
{
    error->clear();
    errno = 0;
    std::ifstream file(Paths::fromUtf8(path), std::ios::binary);
    std::error_code ec;
    if (!file || std::filesystem::is_directory(Paths::fromUtf8(path), ec)) {
        *error =
            "Cannot open file \"" + Paths::native(path) + "\". " + reason(file ? EISDIR : errno);
        return std::nullopt;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    return decodeLines(bytes);
}

bool saveFile(const std::string& path, const Lines& lines, std::string* error)
{
    error->clear();
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target = Paths::fromUtf8(path);
    std::filesystem::path temporary = target;
    temporary += Paths::fromUtf8(".~" + std::to_string(++counter) + ".tmp");
    const auto fail = [&](const std::string& why) {
        *error = "Cannot create file \"" + Paths::native(path) + "\". " + why;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    };
    errno = 0;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file)
            return fail(reason(errno));
        const std::string bytes = encodeLines(lines);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (!file)
            return fail(reason(errno));
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec)
        return fail(ec.message());
    return true;
}

Lines split(std::string_view text)
{
    Lines out;
    if (text.empty())
        return out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < text.size())
                out.emplace_back(text.substr(start));
            break;
        }
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string join(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace TextLines
