/*
 * Turns file bytes into lines and lines into file bytes, and loads and saves files whole. In
 * memory a line is UTF-8 without its break; GBK, the byte-order mark and CR LF exist only in the
 * bytes. Loading reads all bytes, picks or assumes an encoding, then splits and converts. Saving
 * encodes every line first and only then touches the disk, where a temporary file beside the
 * target is renamed over it. Load and save functions clear the caller's error text first and fill
 * it on failure.
 */
#include "text_lines.h"

#include "file_access.h"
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

// Zero gets its own wording because strerror(0) describes success. Callers set errno to 0 before
// opening a file, so an older error is not reported as this one's cause.
std::string reason(int error)
{
    return error != 0 ? std::string(std::strerror(error)) : std::string("Unknown error");
}

}  // namespace

// This form cannot refuse: a character GBK lacks is written as '?'. The overload with an encoding
// reports such a line instead.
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

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view bytes, bool* beyondAscii)
{
    *beyondAscii = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        *beyondAscii = true;
        std::size_t n = 0;
        // These bounds hold for the second byte only; later bytes take 0x80 to 0xBF. Four lead
        // bytes narrow them: E0 80 80 would be overlong, ED A0 80 is the surrogate U+D800, F0 80
        // 80 80 is overlong and F4 90 80 80 is U+110000.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            n = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            n = 2;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            n = 3;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            // Stray continuation bytes 0x80 to 0xBF end up here, as do 0xC0 and 0xC1, which could
            // only start overlong forms, and everything from 0xF5 up.
            return false;
        }
        // The lead byte and its n followers must all be present before the loop reads them: with n
        // = 2, two bytes left are too few.
        if (bytes.size() - i <= n)
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return false;
        }
        i += n + 1;
    }
    return true;
}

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
            // CR LF is stepped over as one break, so "a\r\n\r\nb" gives "a", "" and "b" rather
            // than extra empty lines.
            i += (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    // After a break at the very end start equals the size, so no empty last line is reported;
    // empty input reports no line at all.
    if (start < bytes.size())
        line(bytes.substr(start));
}

}  // namespace

// Assumes GBK without looking at the bytes; loadText is the route that detects the encoding first.
Lines decodeLines(std::string_view bytes)
{
    return decodeLines(bytes, TextEncoding::Gbk);
}

Lines decodeLines(std::string_view bytes, TextEncoding encoding)
{
    Lines out;
    if (encoding == TextEncoding::Gbk) {
        // Splitting before converting works because the second byte of a GBK pair is 0x40 or
        // higher and so never a CR or LF.
        eachLine(bytes, [&out](std::string_view line) { out.push_back(Gbk::toUtf8(line)); });
        return out;
    }
    if (bytes.starts_with(kUtf8Bom))
        bytes.remove_prefix(kUtf8Bom.size());
    eachLine(bytes, [&out](std::string_view line) { out.emplace_back(line); });
    return out;
}

TextEncoding detectEncoding(std::string_view bytes)
{
    if (bytes.starts_with(kUtf8Bom))
        return TextEncoding::Utf8WithBom;
    bool beyondAscii = false;
    // D6 D0 is GBK: D6 asks for one continuation byte and D0 is above 0xBF. E4 B8 AD passes as
    // UTF-8. Plain ASCII reads the same either way and is called GBK, which decides how later text
    // is encoded if the caller saves with this result.
    return validUtf8(bytes, &beyondAscii) && beyondAscii ? TextEncoding::Utf8 : TextEncoding::Gbk;
}

std::optional<std::string> encodeLines(const Lines& lines, TextEncoding encoding,
                                       std::string* refused)
{
    refused->clear();
    std::string out;
    if (encoding == TextEncoding::Utf8WithBom)
        out += kUtf8Bom;
    for (const std::string& line : lines) {
        bool beyondAscii = false;
        if (encoding == TextEncoding::Gbk) {
            // What GBK cannot hold comes back as '?', so the way back differs.
            const std::string bytes = Gbk::fromUtf8(line);
            // Comparing the round trip, not searching for '?', lets a line with a real question
            // mark through.
            if (Gbk::toUtf8(bytes) != line) {
                *refused = line;
                return std::nullopt;
            }
            out += bytes;
        } else {
            // Lines are UTF-8 already, so they are only checked and copied; beyondAscii is needed
            // just for the call.
            if (!validUtf8(line, &beyondAscii)) {
                *refused = line;
                return std::nullopt;
            }
            out += line;
        }
        out += "\r\n";
    }
    return out;
}

std::string endLinesWithCrLf(std::string_view bytes)
{
    std::string out;
    // Room for one added break. Lone LF or CR breaks grow by a byte each, and the string then
    // enlarges itself.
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
    // A directory can open as a stream on some systems, so it is checked separately. The stream is
    // still good in that case and errno says nothing useful, hence EISDIR. Passing ec keeps the
    // check from throwing.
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

// On failure *encoding keeps the value the caller gave it.
std::optional<Lines> loadText(const std::string& path, TextEncoding* encoding, std::string* error)
{
    const std::optional<std::string> bytes = loadBytes(path, error);
    if (!bytes)
        return std::nullopt;
    *encoding = detectEncoding(*bytes);
    return decodeLines(*bytes, *encoding);
}

bool saveBytes(const std::string& path, std::string_view bytes, std::string* error)
{
    error->clear();
    // Gives each call in this process its own temporary name, also when two threads save at once.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target = Paths::fromUtf8(path);
    std::filesystem::path temporary = target;
    // The suffix is added to the file name itself, so "a.ini" becomes "a.ini.~1.tmp" in the same
    // folder. Staying there keeps the rename within one file system.
    temporary += Paths::fromUtf8(".~" + std::to_string(++counter) + ".tmp");
    const auto fail = [&](const std::string& why) {
        *error = "Cannot create file \"" + Paths::native(path) + "\". " + why;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    };
    // A replacement would silently take the read-only mark away with the old file.
    std::error_code statusError;
    // A status error does not stop the save, since a target that does not exist yet also lands
    // here.
    const std::filesystem::file_status status = std::filesystem::status(target, statusError);
    if (!statusError && std::filesystem::is_regular_file(status)
        && (status.permissions() & std::filesystem::perms::owner_write)
               == std::filesystem::perms::none)
        return fail("The file is read-only: clear its read-only mark to let Brasswick write it.");
    errno = 0;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file)
            return fail(reason(errno));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so a full disk shows in the check below, before
        // the old file is replaced.
        file.close();
        if (!file)
            return fail(reason(errno));
    }
    std::error_code ec;
    // Until this succeeds the old file is untouched; on failure only the temporary file is
    // removed.
    std::filesystem::rename(temporary, target, ec);
    if (ec && FileAccess::heldByAnotherProgram(path))
        return fail("The file is in use by another program: close that program (an editor, for "
                    "instance) and try again.");
    if (ec)
        return fail(ec.message());
    return true;
}

std::string folderWriteError(const std::string& folder)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path probe =
        Paths::fromUtf8(folder) / Paths::fromUtf8(".brasswick-" + std::to_string(++counter) + ".~");
    errno = 0;
    std::string why;
    {
        std::ofstream file(probe, std::ios::binary | std::ios::trunc);
        if (!file)
            why = reason(errno);
    }
    // The stream was closed by the end of its block, as Windows may refuse to remove an open file.
    // If the probe was never made, the removal has nothing to do and its error is dropped.
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return why;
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
        // For "a\n" the second pass starts at 2, the text's size, finds no break and adds nothing,
        // so the break ends "a" without starting another line.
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

// Undoes split as long as no line holds a "\n" itself. No lines give an empty text, while one
// empty line gives "\n".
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
