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

namespace {

// Calls line with each line's bytes, without its break: CR LF, LF or a lone CR ends a line,
// and a final line without a break counts.
template <typename F> void eachLine(std::string_view bytes, F line)
{
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            line(bytes.substr(start, i - start));
            i += (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < bytes.size())
        line(bytes.substr(start));
}

}  // namespace

Lines decodeLines(std::string_view bytes)
{
    Lines out;
    eachLine(bytes, [&out](std::string_view line) { out.push_back(Gbk::toUtf8(line)); });
    return out;
}

std::string endLinesWithCrLf(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 2);
    eachLine(bytes, [&out](std::string_view line) {
        out += line;
        out += "\r\n";
    });
    return out;
}

std::optional<std::string> loadBytes(const std::string& path, std::string* error)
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
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::optional<Lines> loadFile(const std::string& path, std::string* error)
{
    const std::optional<std::string> bytes = loadBytes(path, error);
    if (!bytes)
        return std::nullopt;
    return decodeLines(*bytes);
}

bool saveBytes(const std::string& path, std::string_view bytes, std::string* error)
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

bool saveFile(const std::string& path, const Lines& lines, std::string* error)
{
    return saveBytes(path, encodeLines(lines), error);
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
