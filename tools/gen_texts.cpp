// Build step: reads the server's text table (UTF-8, one `NAME=text` per line, the text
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

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s texts.txt texts.h\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::ostringstream header;
    header << "// Generated from texts.txt: the server's texts as GBK string literals.\n"
              "#pragma once\n\n";
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "%s:%d: expected NAME=text\n", argv[1], line_number);
            return 1;
        }
        std::string gbk;
        if (!to_gbk(line.substr(eq + 1), gbk)) {
            std::fprintf(stderr, "%s:%d: text has no GBK form\n", argv[1], line_number);
            return 1;
        }
        header << "#define " << line.substr(0, eq) << " \"" << c_literal_body(gbk) << "\"\n";
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << header.str();
    return out ? 0 : 1;
}
