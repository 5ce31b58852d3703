// Build step: reads the server's text tables (UTF-8, one `NAME=text` per line, the text
// written as the body of a C string literal) and writes a header of GBK string-literal
// macros. Only non-ASCII bytes are rewritten, as three-digit octal escapes, so the
// C escapes of the table (\r, \n, \") pass through unchanged.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <string>

namespace {

bool to_gbk(const std::string& utf8, std::string& gbk) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    gbk.assign(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* out = gbk.data();
    std::size_t out_left = gbk.size();
    const std::size_t r = iconv(cd, &in, &in_left, &out, &out_left);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return false;
    gbk.resize(gbk.size() - out_left);
    return true;
}

std::string c_literal_body(const std::string& gbk) {
    std::string out;
    char octal[8];
    for (const unsigned char c : gbk) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out;
}

} // namespace

namespace {

bool convert_table(const char* path, std::ostringstream& header) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "%s:%d: expected NAME=text\n", path, line_number);
            return false;
        }
        std::string gbk;
        if (!to_gbk(line.substr(eq + 1), gbk)) {
            std::fprintf(stderr, "%s:%d: text has no GBK form\n", path, line_number);
            return false;
        }
        header << "#define " << line.substr(0, eq) << " \"" << c_literal_body(gbk) << "\"\n";
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s texts.h texts.txt...\n", argv[0]);
        return 2;
    }
    std::ostringstream header;
    header << "// Generated from the texts.txt tables: the server's texts as GBK string literals.\n"
              "#pragma once\n\n";
    for (int i = 2; i < argc; ++i)
        if (!convert_table(argv[i], header)) return 1;
    std::ofstream out(argv[1], std::ios::binary);
    out << header.str();
    return out ? 0 : 1;
}
