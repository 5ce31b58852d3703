// The server's folders depend one way: platform <- base <- transport <- session <- app, and
// web beside session under app. The build already refuses most wrong includes (each library
// sees only what it links); this test also catches the ones the compiler cannot, such as an
// OS header outside the platform layer or a new folder that nobody placed. The panel's core
// is held the same way: the OS side and the windows depend on it, never the reverse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::set<std::string>> allowed = {
    {"platform", {"platform"}},
    {"base", {"base", "platform"}},
    {"transport", {"transport", "base", "platform"}},
    {"session", {"session", "transport", "base", "platform"}},
    {"web", {"web", "transport", "base", "platform"}},
    {"app", {"app", "session", "web", "transport", "base", "platform"}},
};

// System headers that belong to one OS: only the platform layer may name them.
bool is_os_header(const std::string& header) {
    static const std::vector<std::string> prefixes = {"sys/", "arpa/", "netinet/", "net/",
                                                      "linux/"};
    static const std::set<std::string> names = {
        "unistd.h", "poll.h",    "fcntl.h",    "netdb.h",    "signal.h",  "pthread.h",
        "dlfcn.h",  "errno.h",   "winsock2.h", "ws2tcpip.h", "windows.h", "mswsock.h",
        "io.h",     "process.h", "epoll.h",    "iconv.h"};
    if (names.contains(header)) return true;
    for (const std::string& prefix : prefixes)
        if (header.starts_with(prefix)) return true;
    return false;
}

struct IncludeLine {
    std::string header;
    bool quoted; // "..." rather than <...>
};

std::optional<IncludeLine> parse_include(const std::string& line) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') return std::nullopt;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) return std::nullopt;
    const std::size_t open = line.find_first_of("\"<", i + 7);
    if (open == std::string::npos) return std::nullopt;
    const char close_char = line[open] == '"' ? '"' : '>';
    const std::size_t close = line.find(close_char, open + 1);
    if (close == std::string::npos) return std::nullopt;
    return IncludeLine{line.substr(open + 1, close - open - 1), line[open] == '"'};
}

// Empty when the include is allowed in a file of `folder`, otherwise why not.
std::string check_include(const std::string& folder, const IncludeLine& include) {
    if (!include.quoted)
        return folder != "platform" && is_os_header(include.header) ? "OS header outside platform/"
                                                                    : "";
    const std::size_t slash = include.header.find('/');
    if (slash == std::string::npos) return "include without its folder";
    const std::string target = include.header.substr(0, slash);
    const auto rules = allowed.find(folder);
    if (rules == allowed.end()) return "folder not in the table";
    if (!allowed.contains(target)) return "includes outside the server";
    return rules->second.contains(target) ? "" : folder + " may not include " + target;
}

TEST(IncludeDirection, TheCheckerTellsRightFromWrong) {
    const struct {
        std::string folder;
        std::string line;
        bool ok;
    } cases[] = {
        {"session", "#include \"transport/message.h\"", true},
        {"web", "#include \"transport/byte_queue.h\"", true},
        {"app", "#include \"session/user.h\"", true},
        {"platform", "#include <sys/socket.h>", true},
        {"base", "#include <vector>", true},
        {"web", "#include \"session/user.h\"", false},
        {"session", "#include \"web/status_page.h\"", false},
        {"base", "#include \"transport/limits.h\"", false},
        {"transport", "#include \"app/server.h\"", false},
        {"platform", "#include \"base/log.h\"", false},
        {"transport", "#include <sys/socket.h>", false},
        {"session", "  #  include <winsock2.h>", false},
        {"web", "#include \"panel/tform1.h\"", false},
        {"web", "#include \"url.h\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + ": " + c.line);
        const auto include = parse_include(c.line);
        ASSERT_TRUE(include.has_value());
        EXPECT_EQ(check_include(c.folder, *include).empty(), c.ok);
    }
    EXPECT_FALSE(parse_include("// #include is mentioned in a comment").has_value());
}

// Empty when a file of panel/core may include this: its own folder and the standard
// library only, so that the core builds with no window toolkit, OS or server beside it.
std::string check_panel_core_include(const IncludeLine& include) {
    if (!include.quoted) {
        if (is_os_header(include.header)) return "OS header in the panel's core";
        if (include.header.starts_with("Q")) return "Qt header in the panel's core";
        return "";
    }
    const std::size_t slash = include.header.find('/');
    if (slash == std::string::npos) return "";
    return include.header.substr(0, slash) == "core" ? "" : "includes outside panel/core/";
}

TEST(IncludeDirection, ThePanelCoreCheckerTellsRightFromWrong) {
    const struct {
        std::string line;
        bool ok;
    } cases[] = {
        {"#include \"os_services.h\"", true},
        {"#include \"core/panel_view.h\"", true},
        {"#include <filesystem>", true},
        {"#include \"os/os_services.h\"", false},
        {"#include \"os/linux_services.h\"", false},
        {"#include \"windows/panel_win32_window.h\"", false},
        {"#include \"../../server/base/budgets.h\"", false},
        {"#include \"base/budgets.h\"", false},
        {"#include <QString>", false},
        {"#include <windows.h>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto include = parse_include(c.line);
        ASSERT_TRUE(include.has_value());
        EXPECT_EQ(check_panel_core_include(*include).empty(), c.ok);
    }
}

// Runs `check` over every include of every source under `root`; `check` answers with the
// fault, or nothing. Returns the sources it read, relative to `root`.
std::vector<fs::path> check_every_include(
    const fs::path& root,
    const std::function<std::string(const fs::path& relative, const IncludeLine&)>& check) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        const fs::path relative = fs::relative(entry.path(), root);
        files.push_back(relative);
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const auto include = parse_include(line);
            if (!include) continue;
            const std::string fault = check(relative, *include);
            EXPECT_TRUE(fault.empty()) << relative.string() << ":" << number << ": " << fault;
        }
    }
    return files;
}

TEST(IncludeDirection, ThePanelCoreIncludesNothingOutsideItself) {
    const fs::path core = fs::path(ZEMBROLA_SOURCE_DIR) / "panel" / "core";
    const auto files = check_every_include(core, [](const fs::path&, const IncludeLine& include) {
        return check_panel_core_include(include);
    });
    EXPECT_FALSE(files.empty()) << "no sources found under " << core;
}

TEST(IncludeDirection, EveryServerIncludeFollowsTheTable) {
    const fs::path server = fs::path(ZEMBROLA_SOURCE_DIR) / "server";
    const auto files =
        check_every_include(server, [](const fs::path& relative, const IncludeLine& include) {
            return check_include(relative.begin()->string(), include);
        });
    EXPECT_FALSE(files.empty()) << "no sources found under " << server;
    for (const fs::path& relative : files)
        EXPECT_TRUE(allowed.contains(relative.begin()->string()))
            << relative << " lies in an unplaced folder";
}

} // namespace
