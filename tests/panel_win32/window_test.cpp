// The panel's real Windows program (Wine here), driven from outside as a person would: text
// typed into a field, buttons clicked, the tray's message, the close box. What it shows is
// read back from its controls; what it writes is read from its folder and the registry.
#include "os/win32/win32_services.h"
#include "panel_win32_window.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path ownFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

std::string gbk(const std::wstring& text) {
    const int n = WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                      0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls until done says yes, for at most 30 seconds (Wine starts programs slowly).
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The look-up page on 127.0.0.1: the same behaviour towards every connection, for a bounded
// number of connections, until it goes.
class LookupPage {
public:
    enum class Way {
        Answer,      // the body, in a complete answer
        CloseAtOnce, // the request read, the connection closed without a byte
        PartialHead, // the start of a status line and a header, then closed
        Stall,       // the request read, then nothing until the page goes
    };

    explicit LookupPage(std::string body, Way way = Way::Answer)
        : m_body(std::move(body)), m_way(way) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
        int size = sizeof at;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &size);
        m_port = ntohs(at.sin_port);
        listen(m_listener, 8);
        m_thread = std::thread([this] { serve(); });
    }
    ~LookupPage() {
        m_stop = true;
        m_thread.join();
        closesocket(m_listener);
    }
    std::wstring url() const { return L"http://127.0.0.1:" + std::to_wstring(m_port) + L"/"; }
    // Requests read in full so far.
    int requests() const { return m_requests; }

private:
    void serve() {
        std::vector<SOCKET> held;
        for (int served = 0; served < 50 && !m_stop;) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_listener, &readable);
            timeval wait = {0, 100000};
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
            const SOCKET peer = accept(m_listener, nullptr, nullptr);
            if (peer == INVALID_SOCKET) continue;
            ++served;
            // A connectivity check connects and leaves; a GET sends its head first.
            std::string head;
            char buffer[1024];
            DWORD limit = 5000;
            setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                       sizeof limit);
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
                const int got = recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            const bool request = head.find("\r\n\r\n") != std::string::npos;
            if (request && m_way == Way::Stall) {
                held.push_back(peer);
                ++m_requests;
                continue;
            }
            std::string answer;
            if (request && m_way == Way::Answer)
                answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
            if (request && m_way == Way::PartialHead) answer = "HTTP/1.0 200 OK\r\nContent-Ty";
            send(peer, answer.data(), static_cast<int>(answer.size()), 0);
            if (request) ++m_requests;
            shutdown(peer, SD_SEND);
            closesocket(peer);
        }
        while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const SOCKET peer : held) closesocket(peer);
    }

    std::string m_body;
    Way m_way;
    SOCKET m_listener = INVALID_SOCKET;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

const wchar_t PanelKey[] = L"SOFTWARE\\Brasswick";

void setValue(const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, PanelKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::optional<std::wstring> value(const wchar_t* name) {
    wchar_t text[256] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, PanelKey, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(text);
}

void removeValue(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PanelKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}

struct Found {
    DWORD pid;
    const wchar_t* cls;
    HWND window = nullptr;
};

// The top-level window of that class that the process owns.
HWND topLevelOf(DWORD pid, const wchar_t* cls) {
    Found found{pid, cls};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* f = reinterpret_cast<Found*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner == f->pid && std::wstring(name) == f->cls) {
                f->window = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.window;
}

// A control anywhere below the window, by its id.
HWND controlOf(HWND top, int id) {
    std::pair<int, HWND> wanted{id, nullptr};
    EnumChildWindows(
        top,
        [](HWND child, LPARAM param) -> BOOL {
            auto* w = reinterpret_cast<std::pair<int, HWND>*>(param);
            if (GetDlgCtrlID(child) != w->first) return TRUE;
            w->second = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&wanted));
    return wanted.second;
}

std::wstring textOf(HWND control) {
    wchar_t text[512] = {};
    SendMessageW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return text;
}

// What the process shows at the top level, with the texts inside: a failure names the box
// that stands in the way.
std::string describe(DWORD pid) {
    std::pair<DWORD, std::wstring> seen{pid, L""};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<std::pair<DWORD, std::wstring>*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->first) return TRUE;
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            s->second += std::wstring(L"[") + name + L" \"" + textOf(window) + L"\"";
            EnumChildWindows(
                window,
                [](HWND child, LPARAM inner) -> BOOL {
                    const std::wstring text = textOf(child);
                    if (!text.empty()) *reinterpret_cast<std::wstring*>(inner) += L" | " + text;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&s->second));
            s->second += L"]";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, seen.second.data(), static_cast<int>(seen.second.size()),
                            nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, seen.second.data(), static_cast<int>(seen.second.size()),
                        out.data(), n, nullptr, nullptr);
    return out;
}

// A message box's text, which its one static control holds.
std::wstring boxText(HWND box) { return textOf(GetDlgItem(box, 0xFFFF)); }

// The message box the process shows, once it is there with its text (within 30 seconds): the
// box's window comes a moment before the control that holds its text.
HWND messageBoxOf(DWORD pid) {
    HWND box = nullptr;
    eventually(
        [&] { return (box = topLevelOf(pid, L"#32770")) != nullptr && !boxText(box).empty(); });
    return box;
}

// Closes the box as its OK button would and waits until it has gone.
bool closeBox(HWND box) {
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return eventually([&] { return !IsWindow(box); });
}

const std::wstring PanelTitle = L"Tornhalle2008 [个人版]";

// One copy of the panel in a scratch folder of its own, ended when the test is over.
class Panel {
public:
    explicit Panel(const fs::path& folder) {
        std::wstring commandLine = L"\"" + (folder / L"Brasswick.exe").wstring() + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        m_started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   folder.c_str(), &startup, &m_process) != FALSE;
    }
    ~Panel() {
        if (!m_started) return;
        if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_process.hProcess, 9);
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }
    bool started() const { return m_started; }
    DWORD pid() const { return m_process.dwProcessId; }
    HWND window() const { return topLevelOf(pid(), PanelWindowClass); }
    // The exit code once it has ended within 30 seconds, else nothing.
    std::optional<DWORD> exitCode() const {
        if (WaitForSingleObject(m_process.hProcess, 30000) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }

private:
    bool m_started = false;
    PROCESS_INFORMATION m_process = {};
};

class BrasswickWindow : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() /
                   (L"brasswick-window-" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(m_folder);
        fs::copy_file(ownFolder() / L"Brasswick.exe", m_folder / L"Brasswick.exe",
                      fs::copy_options::overwrite_existing);
        std::ofstream(m_folder / L"zembrola.ini", std::ios::binary) << "Port=27888\r\n";
        setValue(L"LookupPageAddress", m_page.url());
        setValue(L"ConnectivityCheckAddress", m_page.url());
        setValue(L"HideServerProcess", L"True");
        removeValue(L"IpType");
    }
    void TearDown() override {
        for (const wchar_t* name :
             {L"LookupPageAddress", L"ConnectivityCheckAddress", L"HideServerProcess", L"IpType"})
            removeValue(name);
        std::error_code ignored;
        for (int attempt = 0; attempt < 20 && fs::exists(m_folder); ++attempt) {
            fs::remove_all(m_folder, ignored);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // The panel's window once start-up has filled the public address from the page.
    HWND startedWindow(const Panel& panel) {
        HWND window = nullptr;
        EXPECT_TRUE(eventually([&] {
            window = panel.window();
            return window && textOf(controlOf(window, IdWaiWangIP)) == L"192.0.2.10";
        })) << describe(panel.pid());
        return window;
    }

    LookupPage m_page{gbk(L"<html><td>您的IP地址是：[192.0.2.10]</td></html>")};
    fs::path m_folder;
};

TEST_F(BrasswickWindow, TypedSettingsReachTheIniAndTheRegistryAndCloseEndsTheProgram) {
    Panel panel(m_folder);
    ASSERT_TRUE(panel.started());
    HWND window = startedWindow(panel);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageW(controlOf(window, IdCheckBoxHideServerProcess), BM_GETCHECK, 0, 0),
              BST_CHECKED);
    EXPECT_EQ(fileBytes(m_folder / L"zembrola.ini.bak"), "Port=27888\r\n");

    const std::wstring name = L"铜轩测试服";
    SendMessageW(controlOf(window, IdServer_Name), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(name.c_str()));
    SendMessageW(controlOf(window, IdServer_Port), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"27999"));
    SendMessageW(controlOf(window, IdButtonInIP), BM_CLICK, 0, 0);

    const fs::path ini = m_folder / L"zembrola.ini";
    ASSERT_TRUE(eventually([&] { return value(L"IpType") == L"InIp"; }));
    const std::string written = fileBytes(ini);
    EXPECT_NE(written.find("\r\nServerName=" + gbk(name) + "\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\nPort=27999\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\nMaxUsers=30\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\nMaxPing=300\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\nLocation=" + gbk(L"中国[北京]网通") + "\r\n"), std::string::npos);
    EXPECT_NE(written.find("\r\nMotdLine=" + gbk(L"官方网站:www.brasswick.example") + "\r\n"),
              std::string::npos);
    // No line ends without its CR.
    for (std::size_t at = written.find('\n'); at != std::string::npos;
         at = written.find('\n', at + 1))
        EXPECT_TRUE(at > 0 && written[at - 1] == '\r');

    // The box's click lands in the registry.
    SendMessageW(controlOf(window, IdCheckBoxHideServerProcess), BM_CLICK, 0, 0);
    EXPECT_TRUE(eventually([&] { return value(L"HideServerProcess") == L"False"; }));

    // Stop says so in the log, and the day's file holds the log in GBK.
    SendMessageW(controlOf(window, IdButtonStopServer), BM_CLICK, 0, 0);
    EXPECT_NE(textOf(controlOf(window, IdMemoLog)).find(L"关闭服务..."), std::wstring::npos);
    bool logged = false;
    for (const auto& entry : fs::directory_iterator(m_folder))
        if (entry.path().extension() == L".log")
            logged =
                fileBytes(entry.path()).find(gbk(L"关闭服务...") + "\r\n") != std::string::npos;
    EXPECT_TRUE(logged);

    // Hidden to the tray and back through the tray icon's left click.
    SendMessageW(controlOf(window, IdButton5), BM_CLICK, 0, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(window); }));
    PostMessageW(window, TrayIconMessage, 1, WM_LBUTTONUP);
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(window) != FALSE; }));

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
}

TEST_F(BrasswickWindow, SecondCopyIsRefusedWithItsMessageAndLeavesTheFirstRunning) {
    Panel first(m_folder);
    ASSERT_TRUE(first.started());
    HWND window = startedWindow(first);
    ASSERT_NE(window, nullptr);

    Panel second(m_folder);
    ASSERT_TRUE(second.started());
    HWND box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = topLevelOf(second.pid(), L"#32770")) != nullptr; }));
    EXPECT_EQ(textOf(box), L"提示");
    bool saysSo = false;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM param) -> BOOL {
            if (textOf(child) == L"程序已经运行！") *reinterpret_cast<bool*>(param) = true;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&saysSo));
    EXPECT_TRUE(saysSo);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(second.exitCode(), std::optional<DWORD>(0));
    EXPECT_EQ(second.window(), nullptr);

    EXPECT_TRUE(IsWindow(window));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.exitCode(), std::optional<DWORD>(0));
}

// Whether a server on that loopback port answers PING with PONG, within half a second.
bool answersPing(unsigned short port) {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    DWORD limit = 500;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(s, "PING", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char answer[16] = {};
    const int got = recv(s, answer, sizeof answer, 0);
    closesocket(s);
    return got == 5 && std::string(answer, 5) == std::string("PONG", 5);
}

TEST_F(BrasswickWindow, StartRunsTheServerBesideThePanelAndStopEndsIt) {
    // The packaged settings on a port of this test's own, announcing nothing.
    const unsigned short port = static_cast<unsigned short>(20000 + GetCurrentProcessId() % 30000);
    std::ifstream sample(BRASSWICK_SAMPLE_INI, std::ios::binary);
    std::string line, settings;
    while (std::getline(sample, line)) {
        if (line.starts_with("Port=")) line = "Port=" + std::to_string(port) + "\r";
        if (line.starts_with("Public=")) line = "Public=0\r";
        if (line.starts_with("AllowWebAccess=")) line = "AllowWebAccess=0\r";
        settings += line + "\n";
    }
    std::ofstream(m_folder / L"zembrola.ini", std::ios::binary) << settings;
    fs::copy_file(ownFolder() / L"Zembrola.exe", m_folder / L"Zembrola.exe",
                  fs::copy_options::overwrite_existing);
    ASSERT_FALSE(answersPing(port));

    Panel panel(m_folder);
    ASSERT_TRUE(panel.started());
    HWND window = startedWindow(panel);
    ASSERT_NE(window, nullptr);
    SendMessageW(controlOf(window, IdButtonStartServer), BM_CLICK, 0, 0);
    EXPECT_TRUE(eventually([&] { return answersPing(port); }));
    EXPECT_TRUE(IsWindowVisible(controlOf(window, IdImage_Start)));

    SendMessageW(controlOf(window, IdButtonStopServer), BM_CLICK, 0, 0);
    EXPECT_TRUE(eventually([&] { return !answersPing(port); }));
    EXPECT_TRUE(IsWindowVisible(controlOf(window, IdImage_Stop)));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
}

// Whether the window's thread answers a message within five seconds: a window that waits
// inside a handler would not.
bool answers(HWND window) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored) != 0;
}

TEST_F(BrasswickWindow, BadLookupPagesAreReportedAndLeaveTheAddressTheIniAndTheWindowUsable) {
    // A page without the address from the start, so that the public field stays empty.
    LookupPage blank(gbk(L"<html>维护中</html>"));
    setValue(L"LookupPageAddress", blank.url());
    const std::string ini = fileBytes(m_folder / L"zembrola.ini");
    Panel panel(m_folder);
    ASSERT_TRUE(panel.started());
    HWND window = nullptr;
    ASSERT_TRUE(eventually([&] {
        window = panel.window();
        return window && IsWindowVisible(window) && IsWindowEnabled(window) &&
               !textOf(controlOf(window, IdNeiWangIP)).empty();
    })) << describe(panel.pid());
    EXPECT_EQ(textOf(controlOf(window, IdWaiWangIP)), L"");

    LookupPage closing("", LookupPage::Way::CloseAtOnce);
    LookupPage partial("", LookupPage::Way::PartialHead);
    const struct {
        const char* name;
        const LookupPage& page;
        const wchar_t* says; // the whole text, or nothing for the system's own message
    } cases[] = {
        {"no address", blank, L"无法获取公网IP地址."},
        {"closed at once", closing, nullptr},
        {"partial head", partial, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setValue(L"LookupPageAddress", c.page.url());
        SendMessageW(controlOf(window, IdButtonOutIP), BM_CLICK, 0, 0);
        HWND box = messageBoxOf(panel.pid());
        ASSERT_NE(box, nullptr) << describe(panel.pid());
        EXPECT_EQ(textOf(box), PanelTitle);
        if (c.says)
            EXPECT_EQ(boxText(box), c.says);
        else
            EXPECT_FALSE(boxText(box).empty());
        ASSERT_TRUE(closeBox(box));
        EXPECT_TRUE(eventually([&] { return IsWindowEnabled(window) != FALSE; }));
        EXPECT_EQ(textOf(controlOf(window, IdWaiWangIP)), L"");
        EXPECT_EQ(fileBytes(m_folder / L"zembrola.ini"), ini);
        EXPECT_EQ(value(L"IpType"), std::nullopt);
    }

    // A later click with a good page still works.
    setValue(L"LookupPageAddress", m_page.url());
    SendMessageW(controlOf(window, IdButtonOutIP), BM_CLICK, 0, 0);
    EXPECT_TRUE(eventually([&] { return value(L"IpType") == L"OutIp"; })) << describe(panel.pid());
    EXPECT_EQ(textOf(controlOf(window, IdWaiWangIP)), L"192.0.2.10");
    EXPECT_NE(fileBytes(m_folder / L"zembrola.ini").find("\r\nIP=192.0.2.10\r\n"),
              std::string::npos);

    // Start without the server beside the panel: a box names the program and the system's
    // reason, and the window goes on saying stopped. The box is modal inside the click, so the
    // click is posted.
    ASSERT_FALSE(fs::exists(m_folder / L"Zembrola.exe"));
    PostMessageW(controlOf(window, IdButtonStartServer), BM_CLICK, 0, 0);
    HWND box = messageBoxOf(panel.pid());
    ASSERT_NE(box, nullptr) << describe(panel.pid());
    EXPECT_EQ(textOf(box), PanelTitle);
    const std::wstring refusal = boxText(box);
    EXPECT_EQ(refusal.rfind(L"Cannot run \"", 0), 0u) << describe(panel.pid());
    EXPECT_NE(refusal.find(L"\\Zembrola.exe\". "), std::wstring::npos) << describe(panel.pid());
    ASSERT_TRUE(closeBox(box));
    EXPECT_TRUE(answers(window));
    EXPECT_EQ(textOf(controlOf(window, IdMemoLog)).find(L"开启服务..."), std::wstring::npos);
    EXPECT_FALSE(IsWindowVisible(controlOf(window, IdImage_Start)));
    EXPECT_TRUE(IsWindowVisible(controlOf(window, IdImage_Stop)));

    // A page that never answers: the window still answers messages while the look-up waits,
    // and closing it then ends the program.
    LookupPage stalled("", LookupPage::Way::Stall);
    setValue(L"LookupPageAddress", stalled.url());
    SendMessageW(controlOf(window, IdButtonOutIP), BM_CLICK, 0, 0);
    ASSERT_TRUE(eventually([&] { return stalled.requests() > 0; }));
    EXPECT_FALSE(IsWindowEnabled(window));
    EXPECT_TRUE(answers(window));
    EXPECT_EQ(textOf(controlOf(window, IdWaiWangIP)), L"192.0.2.10");
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
}

TEST_F(BrasswickWindow, AnIniThatIsMissingLongOrNotGbkStartsThePanelAndLosesNoByte) {
    std::string longFile = "Port=27888\r\n";
    for (int i = 0; i < 2000; ++i)
        longFile += "Note" + std::to_string(i) + "=" + std::string(40, 'n') + "\r\n";
    longFile += "MotdLine=" + std::string(100 * 1024, 'x') + "\r\n";
    const struct {
        const char* name;
        std::optional<std::string> ini;
    } cases[] = {
        {"missing", std::nullopt},
        {"long", longFile},
        {"not GBK", std::string("ServerName=\x80\xFF\xA3\r\nLocation=\xD6\r\nPort=27888\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ini = m_folder / L"zembrola.ini";
        const fs::path bak = m_folder / L"zembrola.ini.bak";
        fs::remove(ini);
        fs::remove(bak);
        if (c.ini) std::ofstream(ini, std::ios::binary) << *c.ini;

        Panel panel(m_folder);
        ASSERT_TRUE(panel.started());
        HWND window = nullptr;
        if (!c.ini) {
            // Start-up ends at the file with the system's reason; the window then opens with
            // the defaults, and nothing is written in its place.
            HWND box = messageBoxOf(panel.pid());
            ASSERT_NE(box, nullptr) << describe(panel.pid());
            EXPECT_EQ(textOf(box), PanelTitle);
            EXPECT_EQ(boxText(box).rfind(L"Cannot open file \"", 0), 0u) << describe(panel.pid());
            EXPECT_NE(boxText(box).find(L"zembrola.ini\". "), std::wstring::npos);
            ASSERT_TRUE(closeBox(box));
            ASSERT_TRUE(eventually([&] {
                window = panel.window();
                return window && IsWindowVisible(window);
            }));
            EXPECT_EQ(textOf(controlOf(window, IdServer_Port)), L"27888");
            EXPECT_FALSE(fs::exists(ini));
            EXPECT_FALSE(fs::exists(bak));
        } else {
            window = startedWindow(panel);
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(fileBytes(ini), *c.ini);
            EXPECT_EQ(fileBytes(bak), *c.ini);
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
    }
}

// The file held by another program (an editor, a virus scanner) that lets others read it but
// not replace it: Wine, like Windows, refuses the replacement. (A read-only attribute alone
// does not stop a replacement under Wine.)
TEST_F(BrasswickWindow, AnIniThatCannotBeReplacedIsReportedAndKeptAsItWas) {
    const fs::path ini = m_folder / L"zembrola.ini";
    const std::string before = fileBytes(ini);
    Panel panel(m_folder);
    ASSERT_TRUE(panel.started());
    HWND window = startedWindow(panel);
    ASSERT_NE(window, nullptr);

    HANDLE held = CreateFileW(ini.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    SendMessageW(controlOf(window, IdButtonInIP), BM_CLICK, 0, 0);
    HWND box = messageBoxOf(panel.pid());
    CloseHandle(held);
    ASSERT_NE(box, nullptr) << describe(panel.pid());
    EXPECT_EQ(textOf(box), PanelTitle);
    EXPECT_EQ(boxText(box).rfind(L"Cannot create file \"", 0), 0u) << describe(panel.pid());
    EXPECT_NE(boxText(box).find(L"zembrola.ini\". "), std::wstring::npos);
    // In use, not a missing right: the person is sent to the other program, not to an
    // administrator.
    EXPECT_NE(boxText(box).find(L"in use by another program"), std::wstring::npos)
        << describe(panel.pid());
    ASSERT_TRUE(closeBox(box));
    EXPECT_EQ(fileBytes(ini), before);
    // Nothing half-written is left beside it.
    for (const auto& entry : fs::directory_iterator(m_folder))
        EXPECT_EQ(entry.path().extension().wstring().find(L"tmp"), std::wstring::npos)
            << entry.path().string();
    EXPECT_TRUE(answers(window));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
}

// A read-only zembrola.ini is the person's choice: said, and neither replaced nor stripped of
// its mark.
TEST_F(BrasswickWindow, AReadOnlyIniIsReportedAndKeepsItsMark) {
    const fs::path ini = m_folder / L"zembrola.ini";
    const std::string before = fileBytes(ini);
    Panel panel(m_folder);
    ASSERT_TRUE(panel.started());
    HWND window = startedWindow(panel);
    ASSERT_NE(window, nullptr);

    ASSERT_TRUE(SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_READONLY));
    SendMessageW(controlOf(window, IdButtonInIP), BM_CLICK, 0, 0);
    HWND box = messageBoxOf(panel.pid());
    ASSERT_NE(box, nullptr) << describe(panel.pid());
    EXPECT_NE(boxText(box).find(L"read-only"), std::wstring::npos) << utf8(boxText(box));
    ASSERT_TRUE(closeBox(box));
    const DWORD attributes = GetFileAttributesW(ini.c_str());
    SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(fileBytes(ini), before);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
}

// The icons in Wine's own notification area (the tray window it shows where the desktop has
// none), each a window of its own.
int trayIcons() {
    HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
    int icons = 0;
    EnumChildWindows(
        tray,
        [](HWND child, LPARAM param) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(child, name, 64);
            if (std::wstring(name) == L"__winex11_tray_icon") ++*reinterpret_cast<int*>(param);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&icons));
    return icons;
}

// The text of the balloon that Wine's notification area shows, or nothing while it shows none.
std::wstring balloonText() {
    std::wstring text;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (std::wstring(name) != L"tooltips_class32" || !IsWindowVisible(window) ||
                !(GetWindowLongW(window, GWL_STYLE) & TTS_BALLOON))
                return TRUE;
            *reinterpret_cast<std::wstring*>(param) = textOf(window);
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

// The tray icon's popup menu, opened as a right click on the icon opens it.
HWND openTrayMenu(const Panel& panel, HWND window) {
    PostMessageW(window, TrayIconMessage, 1, WM_RBUTTONDOWN);
    HWND menu = nullptr;
    eventually([&] {
        return (menu = topLevelOf(panel.pid(), L"#32768")) != nullptr && IsWindowVisible(menu);
    });
    return menu;
}

void press(HWND window, WPARAM key) {
    PostMessageW(window, WM_KEYDOWN, key, 0);
    PostMessageW(window, WM_KEYUP, key, 0);
}

std::wstring desktopFolder() {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

TEST_F(BrasswickWindow, TrayIconItsBalloonItsMenuItsReturnForANewShellAndTheDesktopShortcut) {
    const fs::path link = fs::path(desktopFolder()) / L"Tornhalle[个人版].lnk";
    std::error_code ignored;
    fs::remove(link, ignored);
    const int iconsBefore = trayIcons();
    Panel panel(m_folder);
    ASSERT_TRUE(panel.started());
    HWND window = startedWindow(panel);
    ASSERT_NE(window, nullptr);

    // The desktop shortcut, made by this start, leads to this panel.
    const std::optional<brasswick::win32::ShortcutContents> shortcut =
        brasswick::win32::readShortcut(link.wstring());
    ASSERT_TRUE(shortcut.has_value()) << link.string();
    EXPECT_TRUE(fs::equivalent(shortcut->target, m_folder / L"Brasswick.exe", ignored))
        << fs::path(shortcut->target).string();
    EXPECT_EQ(shortcut->description, L"铜轩工作室 (www.brasswick.example)");

    // The start-up balloon, in the icon's place.
    std::wstring balloon;
    EXPECT_TRUE(eventually([&] { return !(balloon = balloonText()).empty(); }));
    EXPECT_EQ(balloon, L"Tornhalle系统[个人版]初始化完成...\r.");

    // The shell loses the icon, as when it restarts, and tells the panel so.
    EXPECT_EQ(trayIcons(), iconsBefore + 1);
    NOTIFYICONDATAW icon = {};
    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &icon));
    EXPECT_TRUE(eventually([&] { return trayIcons() == iconsBefore; }));
    PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(eventually([&] { return trayIcons() == iconsBefore + 1; }));

    // A right click opens the menu, and Escape closes it without a choice.
    HWND menu = openTrayMenu(panel, window);
    ASSERT_NE(menu, nullptr) << describe(panel.pid());
    press(menu, VK_ESCAPE);
    EXPECT_TRUE(eventually([&] { return !IsWindow(menu) || !IsWindowVisible(menu); }));
    EXPECT_TRUE(answers(window));
    EXPECT_TRUE(IsWindowVisible(window));

    // Each item, chosen from the keyboard in the menu itself.
    const struct {
        const char* item;
        int position; // from the top, counting from 1
        bool shown;
    } items[] = {{"hide (N2)", 2, false}, {"show (N1)", 1, true}};
    for (const auto& c : items) {
        SCOPED_TRACE(c.item);
        menu = openTrayMenu(panel, window);
        ASSERT_NE(menu, nullptr) << describe(panel.pid());
        for (int i = 0; i < c.position; ++i) press(menu, VK_DOWN);
        press(menu, VK_RETURN);
        EXPECT_TRUE(eventually([&] { return (IsWindowVisible(window) != FALSE) == c.shown; }));
    }
    // The last ends the program, which takes its icon away.
    menu = openTrayMenu(panel, window);
    ASSERT_NE(menu, nullptr) << describe(panel.pid());
    for (int i = 0; i < 3; ++i) press(menu, VK_DOWN);
    press(menu, VK_RETURN);
    EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
    EXPECT_TRUE(eventually([&] { return trayIcons() == iconsBefore; }));
}

// A zembrola.ini that Notepad saved as UTF-8 (its default): read as such, and rewritten by
// the remembered mode in UTF-8 with its mark, the Chinese texts intact.
TEST_F(BrasswickWindow, ANotepadUtf8IniIsReadAndRewrittenInUtf8) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string notepad = bom + utf8(L"ServerName=上海之夜\r\nLocation=上海\r\nPort=41270\r\n"
                                           L"MotdLine=欢迎来玩！\r\n");
    std::ofstream(m_folder / L"zembrola.ini", std::ios::binary) << notepad;
    setValue(L"IpType", L"InIp");
    Panel panel(m_folder);
    ASSERT_TRUE(panel.started());
    HWND window = startedWindow(panel);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(textOf(controlOf(window, IdServer_Name)), L"上海之夜");
    EXPECT_EQ(textOf(controlOf(window, IdServer_Domain)), L"上海");
    EXPECT_EQ(textOf(controlOf(window, IdServer_Port)), L"41270");
    EXPECT_EQ(textOf(controlOf(window, IdSerVer_PublicNotice)), L"欢迎来玩！\r\n");
    EXPECT_EQ(fileBytes(m_folder / L"zembrola.ini.bak"), notepad);
    const std::string written = fileBytes(m_folder / L"zembrola.ini");
    EXPECT_EQ(written.rfind(bom + "AllowWebAccess=1\r\n", 0), 0u) << written;
    EXPECT_NE(written.find("\r\nPublic=0\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find(utf8(L"\r\nServerName=上海之夜\r\nLocation=上海\r\n")),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(utf8(L"\r\nMotdLine=欢迎来玩！\r\n")), std::string::npos) << written;
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
}

// Start while another program holds the server's port: the server ends at once, and the
// window says so with the server's own line instead of showing it as started.
TEST_F(BrasswickWindow, AServerThatCannotListenIsShownStoppedWithItsOwnReason) {
    const SOCKET holder = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    int size = sizeof at;
    getsockname(holder, reinterpret_cast<sockaddr*>(&at), &size);
    const unsigned short port = ntohs(at.sin_port);
    std::ofstream(m_folder / L"zembrola.ini", std::ios::binary)
        << "Port=" << port << "\r\nPublic=0\r\nAllowWebAccess=0\r\n";
    fs::copy_file(ownFolder() / L"Zembrola.exe", m_folder / L"Zembrola.exe",
                  fs::copy_options::overwrite_existing);

    Panel panel(m_folder);
    ASSERT_TRUE(panel.started());
    HWND window = startedWindow(panel);
    ASSERT_NE(window, nullptr);
    PostMessageW(controlOf(window, IdButtonStartServer), BM_CLICK, 0, 0);
    HWND box = messageBoxOf(panel.pid());
    ASSERT_NE(box, nullptr) << describe(panel.pid());
    const std::wstring told = boxText(box);
    EXPECT_NE(told.find(L"exit code 1"), std::wstring::npos) << describe(panel.pid());
    EXPECT_NE(told.find(L"错误:不能监听端口 " + std::to_wstring(port) + L"!"), std::wstring::npos)
        << utf8(told);
    ASSERT_TRUE(closeBox(box));
    closesocket(holder);

    // A status bar answers WM_GETTEXT, which crosses processes, with its first part.
    EXPECT_EQ(textOf(controlOf(window, IdStatusBar)), L"街机联机服务工作状态[关闭]...");
    EXPECT_FALSE(IsWindowVisible(controlOf(window, IdImage_Start)));
    EXPECT_TRUE(IsWindowVisible(controlOf(window, IdImage_Stop)));
    EXPECT_NE(textOf(controlOf(window, IdMemoLog)).find(L"街机服务器已退出(退出代码1)"),
              std::wstring::npos);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
}

// The folder as Linux sees it, to set a flag that Windows has no word for.
std::optional<std::string> unixPath(const fs::path& folder) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    // Through a plain pointer first: a function's address cast to another function type
    // directly is refused.
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return std::nullopt;
    char* path = toUnix(folder.c_str());
    if (!path) return std::nullopt;
    std::string out(path);
    HeapFree(GetProcessHeap(), 0, path);
    return out;
}

// Runs a Linux program from under Wine and waits for it; its exit code, if it ran.
std::optional<DWORD> runUnix(const std::wstring& commandLine) {
    std::wstring line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &created))
        return std::nullopt;
    WaitForSingleObject(created.hProcess, 30000);
    DWORD code = 1;
    GetExitCodeProcess(created.hProcess, &code);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return code;
}

// A folder that refuses new files even to the administrator (the tests run as one), the
// way a folder refuses them to a user without the right to write there.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const fs::path& folder) {
        const std::optional<std::string> path = unixPath(folder);
        if (!path) return;
        m_path = std::wstring(path->begin(), path->end());
        runUnix(L"/usr/bin/chattr +i \"" + m_path + L"\"");
        // Wine tells no exit code of a Linux program: the folder itself says whether it worked.
        const fs::path probe = folder / L"probe.txt";
        m_done = !std::ofstream(probe).good();
        std::error_code ignored;
        fs::remove(probe, ignored);
    }
    ~ImmutableFolder() {
        if (!m_path.empty()) runUnix(L"/usr/bin/chattr -i \"" + m_path + L"\"");
    }
    bool done() const { return m_done; }

private:
    std::wstring m_path;
    bool m_done = false;
};

TEST_F(BrasswickWindow, AFolderItCannotWriteIsOneMessageAndTheFieldsComeFromTheFile) {
    const std::string ini = "Port=41270\r\nServerName=Mine\r\n";
    std::ofstream(m_folder / L"zembrola.ini", std::ios::binary) << ini;
    setValue(L"IpType", L"InIp");
    ImmutableFolder refusing(m_folder);
    if (!refusing.done()) GTEST_SKIP() << "the folder cannot be made unwritable here";

    Panel panel(m_folder);
    ASSERT_TRUE(panel.started());
    HWND box = messageBoxOf(panel.pid());
    ASSERT_NE(box, nullptr) << describe(panel.pid());
    EXPECT_EQ(textOf(box), PanelTitle);
    const std::wstring told = boxText(box);
    EXPECT_NE(told.find(m_folder.wstring()), std::wstring::npos) << describe(panel.pid());
    EXPECT_NE(told.find(L"Move the Brasswick folder"), std::wstring::npos) << describe(panel.pid());
    ASSERT_TRUE(closeBox(box));

    HWND window = startedWindow(panel);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(textOf(controlOf(window, IdServer_Port)), L"41270");
    EXPECT_EQ(textOf(controlOf(window, IdServer_Name)), L"Mine");
    // Stop and an edit add their lines and no box.
    SendMessageW(controlOf(window, IdButtonStopServer), BM_CLICK, 0, 0);
    SendMessageW(controlOf(window, IdServer_Port), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"41271"));
    EXPECT_TRUE(answers(window));
    EXPECT_EQ(topLevelOf(panel.pid(), L"#32770"), nullptr) << describe(panel.pid());
    EXPECT_TRUE(IsWindowEnabled(window));
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(m_folder))
        names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::wstring>({L"Brasswick.exe", L"zembrola.ini"}));
    EXPECT_EQ(fileBytes(m_folder / L"zembrola.ini"), ini);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
}

// A control's rectangle in the window's client coordinates.
RECT clientRect(HWND window, HWND control) {
    RECT r = {};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The caption as the form has it (system menu, minimise button), no taskbar button through
// the program's hidden owner window, and the small things of the form.
TEST_F(BrasswickWindow, TheFormKeepsItsMinimiseButtonAndItsOwnerCarriesNoButton) {
    Panel panel(m_folder);
    ASSERT_TRUE(panel.started());
    HWND window = startedWindow(panel);
    ASSERT_NE(window, nullptr);

    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    HWND owner = GetWindow(window, GW_OWNER);
    ASSERT_NE(owner, nullptr);
    wchar_t ownerClass[64] = {};
    GetClassNameW(owner, ownerClass, 64);
    EXPECT_EQ(std::wstring(ownerClass), ApplicationWindowClass);
    EXPECT_TRUE(GetWindowLongPtrW(owner, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(IsWindowVisible(owner));
    RECT client = {};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 460);
    EXPECT_EQ(client.bottom, 400);

    // Minimised and restored by its caption's buttons, and brought back by the tray.
    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(eventually([&] { return IsIconic(window) != FALSE; }));
    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(eventually([&] { return !IsIconic(window) && IsWindowVisible(window); }));
    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(eventually([&] { return IsIconic(window) != FALSE; }));
    PostMessageW(window, TrayIconMessage, 1, WM_LBUTTONUP);
    EXPECT_TRUE(eventually([&] { return !IsIconic(window) && IsWindowVisible(window); }));

    // The status bar at the form's 19 pixels, below the page control's 377.
    const RECT bar = clientRect(window, controlOf(window, IdStatusBar));
    EXPECT_EQ(bar.bottom - bar.top, StatusBarHeight);
    EXPECT_EQ(bar.bottom, 400);
    EXPECT_GE(bar.top, clientRect(window, controlOf(window, IdPageControl1)).bottom);
    // The notice and the help open at their first line.
    for (const int id : {IdSerVer_PublicNotice, IdMemoHelp})
        EXPECT_EQ(SendMessageW(controlOf(window, id), EM_GETFIRSTVISIBLELINE, 0, 0), 0) << id;
    // What is never seen is never reached by Tab.
    for (const int id : {IdMemoConfigserver, IdButtonGetNeiIP, IdButtonGetWaiIP}) {
        HWND hidden = controlOf(window, id);
        EXPECT_FALSE(IsWindowVisible(hidden) && (GetWindowLongPtrW(hidden, GWL_STYLE) & WS_TABSTOP))
            << id;
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(panel.exitCode(), std::optional<DWORD>(0));
}

// The server's log on a console whose code page is not Chinese (437, as on an English
// Windows): every character reads as itself, since it is written as characters.
TEST(ServerConsole, ChineseLinesReadOnCodePage437) {
    // A console of this test's own, its output code page set as an English system has it.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    ASSERT_TRUE(SetConsoleOutputCP(437));
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);

    // The server, its port taken, says so on that console and ends.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET holder = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    int size = sizeof at;
    getsockname(holder, reinterpret_cast<sockaddr*>(&at), &size);
    const unsigned short port = ntohs(at.sin_port);
    const fs::path folder =
        fs::temp_directory_path() / (L"zembrola-console-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(folder);
    std::ofstream(folder / L"zembrola.ini", std::ios::binary)
        << "Port=" << port << "\r\nPublic=0\r\nAllowWebAccess=0\r\n";
    std::wstring commandLine = L"\"" + (ownFolder() / L"Zembrola.exe").wstring() + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = console;
    startup.hStdError = console;
    PROCESS_INFORMATION created = {};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.c_str(), &startup, &created));
    EXPECT_EQ(WaitForSingleObject(created.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(created.hProcess, &code);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    closesocket(holder);
    EXPECT_EQ(code, 1u);

    CONSOLE_SCREEN_BUFFER_INFO info = {};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    std::wstring screen(cells, L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, screen.data(), cells, COORD{0, 0}, &read);
    screen.resize(read);
    CloseHandle(console);
    FreeConsole();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    EXPECT_NE(screen.find(L"错误:不能监听端口 " + std::to_wstring(port) + L"!"), std::wstring::npos)
        << utf8(screen);
}

} // namespace