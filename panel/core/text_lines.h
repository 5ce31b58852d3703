// Lines of text as the panel keeps them: GBK files with CR LF after every line, and the
// text of its multi-line fields, where every line ends in "\n". A trailing line break ends
// the last line rather than starting an empty one, so "a\nb\n" and "a\nb" are both two lines
// and "\n" is one empty line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Lines = std::vector<std::string>;

namespace TextLines {

// Every line followed by CR LF, in GBK.
std::string encodeLines(const Lines& lines);
// Splits at CR LF, LF or a lone CR; a final line without a break counts.
Lines decodeLines(std::string_view gbk);

// Every line of the bytes followed by CR LF, the bytes themselves untouched: a copy of a
// file that is not valid GBK keeps what it held.
std::string endLinesWithCrLf(std::string_view bytes);

// All of them return the system's message on failure and leave *error empty on success.
std::optional<std::string> loadBytes(const std::string& path, std::string* error);
std::optional<Lines> loadFile(const std::string& path, std::string* error);
// Written whole and then moved into place, so a reader never sees half a file.
bool saveBytes(const std::string& path, std::string_view bytes, std::string* error);
bool saveFile(const std::string& path, const Lines& lines, std::string* error);

// A field's text as lines, and lines as a field's text.
Lines split(std::string_view text);
std::string join(const Lines& lines);

}  // namespace TextLines
