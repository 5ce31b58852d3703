// Lines of text as the panel keeps them: files with CR LF after every line, and the
// text of its multi-line fields, where every line ends in "\n". A trailing line break ends
// the last line rather than starting an empty one, so "a\nb\n" and "a\nb" are both two lines
// and "\n" is one empty line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Lines = std::vector<std::string>;

// How a file's text is stored. zembrola.ini is GBK as the panel writes it new, but an
// operator who edits it in Notepad may save it as UTF-8, with or without a byte-order mark.
enum class TextEncoding { Gbk, Utf8, Utf8WithBom };

namespace TextLines {

// UTF-8 when the bytes start with its byte-order mark, or when they are valid UTF-8 and hold
// at least one byte past ASCII (GBK text almost never is); GBK otherwise.
TextEncoding detectEncoding(std::string_view bytes);

// Every line followed by CR LF, in GBK.
std::string encodeLines(const Lines& lines);
// The same in the given encoding. Nothing when a line holds a character the encoding cannot
// say (GBK lacks some); *refused is then the first such line.
std::optional<std::string> encodeLines(const Lines& lines, TextEncoding encoding,
                                       std::string* refused);
// Splits at CR LF, LF or a lone CR; a final line without a break counts.
Lines decodeLines(std::string_view gbk);
// The same in the given encoding; a byte-order mark is no part of the first line.
Lines decodeLines(std::string_view bytes, TextEncoding encoding);

// Every line of the bytes followed by CR LF, the bytes themselves untouched: a copy of a
// file that is not valid GBK keeps what it held.
std::string endLinesWithCrLf(std::string_view bytes);

// All of them return the system's message on failure and leave *error empty on success.
std::optional<std::string> loadBytes(const std::string& path, std::string* error);
std::optional<Lines> loadFile(const std::string& path, std::string* error);
// The lines of a file in the encoding it was saved in, which *encoding then tells.
std::optional<Lines> loadText(const std::string& path, TextEncoding* encoding, std::string* error);
// Written whole and then moved into place, so a reader never sees half a file.
bool saveBytes(const std::string& path, std::string_view bytes, std::string* error);
bool saveFile(const std::string& path, const Lines& lines, std::string* error);

// Empty when a new file can be made in folder (one is made and removed again), else the
// system's reason.
std::string folderWriteError(const std::string& folder);

// A field's text as lines, and lines as a field's text.
Lines split(std::string_view text);
std::string join(const Lines& lines);

}  // namespace TextLines
