// The panel's Windows services against the real system (Wine here): registry, one-copy mutex,
// starting and ending the server, the debug privilege, the shell folder and the shortcut.
#include "win32_services.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace brasswick::win32;

namespace {

std::wstring unique(const std::wstring& stem) {
    static int counter = 0;
    return stem + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

// Wine now and then fails to start a process at all (its loader finds the address space it
// needs taken). Under Wine one more try tells that apart from a start that cannot work; on
// Windows the first answer stands.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

template <typename Start>
bool startedOnceOrAfterARetryUnderWine(Start start) {
    if (start()) return true;
    const DWORD error = GetLastError();
    if (!underWine()) return false;
    std::fprintf(stderr, "starting a process failed (error %lu); trying once more\n",
                 static_cast<unsigned long>(error));
    return start();
}

fs::path ownFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

fs::path standIn() { return ownFolder() / L"brasswick_win32_stand_in.exe"; }

// A scratch folder under the temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() : m_path(fs::temp_directory_path() / unique(L"brasswick-test-")) {
        fs::create_directories(m_path);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        // Files of a process that has just ended may stay in use for a moment.
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::error_code failed;
            fs::remove_all(m_path, failed);
            if (!failed) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const fs::path& path() const { return m_path; }
    fs::path sub(const std::wstring& name) const {
        fs::create_directories(m_path / name);
        return m_path / name;
    }

private:
    fs::path m_path;
};

// Runs the stand-in with arguments and returns its exit code (-1 when it did not end).
int runStandIn(const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + standIn().wstring() + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    if (!startedOnceOrAfterARetryUnderWine([&] {
            return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &created) != FALSE;
        }))
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(created.hProcess, 20000) == WAIT_OBJECT_0)
        GetExitCodeProcess(created.hProcess, &code);
    else
        TerminateProcess(created.hProcess, 9);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return static_cast<int>(code);
}

// What a started stand-in wrote about itself.
struct StartReport {
    DWORD pid = 0;
    int showState = -2;
    std::wstring workingFolder;
    std::wstring program;
};

// The report once it can be read whole: the stand-in's rename may still hold the file for a
// moment after it appeared.
std::optional<StartReport> readReport(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    std::wistringstream lines(text);
    StartReport report;
    std::wstring pid, show;
    if (!std::getline(lines, pid) || !std::getline(lines, show) ||
        !std::getline(lines, report.workingFolder) || !std::getline(lines, report.program) ||
        pid.empty() || show.empty())
        return std::nullopt;
    report.pid = static_cast<DWORD>(std::stoul(pid));
    report.showState = std::stoi(show);
    return report;
}

std::optional<StartReport> waitForReport(const fs::path& folder) {
    const fs::path file = folder / L"started.txt";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(file))
            if (std::optional<StartReport> report = readReport(file)) return report;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// A handle to watch a started process end; closed with the object.
class Watched {
public:
    explicit Watched(DWORD pid)
        : m_handle(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)) {}
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() {
        if (m_handle) {
            // A process the test left running is ended here, so none outlives the test.
            if (running()) {
                TerminateProcess(m_handle, 9);
                WaitForSingleObject(m_handle, 5000);
            }
            CloseHandle(m_handle);
        }
    }
    bool valid() const { return m_handle != nullptr; }
    bool running() const { return WaitForSingleObject(m_handle, 0) == WAIT_TIMEOUT; }
    // The exit code once it has ended within ten seconds, else nullopt.
    std::optional<DWORD> exitCode() const {
        if (WaitForSingleObject(m_handle, 10000) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_handle, &code);
        return code;
    }

private:
    HANDLE m_handle;
};

// The stand-in copied as folder\Zembrola.exe.
fs::path serverCopy(const fs::path& folder) {
    const fs::path program = folder / L"Zembrola.exe";
    fs::copy_file(standIn(), program, fs::copy_options::overwrite_existing);
    return program;
}

std::wstring upper(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

} // namespace

// A key of its own below HKEY_CURRENT_USER\Software\BrasswickTests, removed after the test.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_parent.createKey()); }
    void TearDown() override { m_parent.removeKey(); }
    RegistryStore m_parent{RegistryRoot::CurrentUser, L"Software", L"BrasswickTests"};
    std::wstring m_parentPath = L"Software\\BrasswickTests";
};

TEST_F(Registry, ValuesRoundTripOnlyAfterTheKeyWasCreated) {
    RegistryStore store(RegistryRoot::CurrentUser, m_parentPath, unique(L"Brasswick"));
    // Before start-up made the key, a write fails and creates nothing.
    EXPECT_FALSE(store.setValue(L"IpType", L"OutIp"));
    EXPECT_EQ(store.value(L"IpType"), std::nullopt);

    ASSERT_TRUE(store.createKey());
    EXPECT_EQ(store.value(L"IpType"), std::nullopt);
    const std::array<std::wstring, 4> texts = {L"OutIp", L"InIp", L"", L"中国[北京]网通 True"};
    for (const std::wstring& text : texts) {
        ASSERT_TRUE(store.setValue(L"IpType", text));
        EXPECT_EQ(store.value(L"IpType"), text);
    }
    ASSERT_TRUE(store.setValue(L"HideServerProcess", L"True"));
    // Creating it again, as every start does, keeps what is there.
    ASSERT_TRUE(store.createKey());
    EXPECT_EQ(store.value(L"HideServerProcess"), L"True");
    EXPECT_EQ(store.value(L"IpType"), texts.back());
}

TEST_F(Registry, AValueOfAnotherTypeReadsAsMissing) {
    RegistryStore store(RegistryRoot::CurrentUser, m_parentPath, unique(L"Brasswick"));
    ASSERT_TRUE(store.createKey());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (m_parentPath + L"\\" + store.name()).c_str(), 0,
                            KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    const DWORD number = 1;
    RegSetValueExW(key, L"HideServerProcess", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof(number));
    RegCloseKey(key);
    EXPECT_EQ(store.value(L"HideServerProcess"), std::nullopt);
}

TEST_F(Registry, NoKeyIsMadeBelowAMissingParent) {
    RegistryStore store(RegistryRoot::CurrentUser, m_parentPath + L"\\" + unique(L"Missing"),
                        L"Brasswick");
    EXPECT_FALSE(store.createKey());
    EXPECT_FALSE(store.setValue(L"IpType", L"InIp"));
}

TEST_F(Registry, ThePanelsOwnKeyUnderTheMachineRoot) {
    // The real place: HKEY_LOCAL_MACHINE\SOFTWARE, under a name of the test's own.
    RegistryStore store(RegistryRoot::LocalMachine, L"SOFTWARE", unique(L"BrasswickTest"));
    ASSERT_TRUE(store.createKey());
    EXPECT_TRUE(store.setValue(L"IpType", L"InIp"));
    EXPECT_EQ(store.value(L"IpType"), L"InIp");
    EXPECT_TRUE(store.removeKey());
    EXPECT_EQ(store.value(L"IpType"), std::nullopt);
}

TEST_F(Registry, AShellFolderGetsItsSeparatorAndAMissingOneIsEmpty) {
    RegistryStore folders(RegistryRoot::CurrentUser, m_parentPath, unique(L"Shell Folders"));
    ASSERT_TRUE(folders.createKey());
    ASSERT_TRUE(folders.setValue(L"Desktop", L"C:\\users\\操作员\\Desktop"));
    const std::wstring key = m_parentPath + L"\\" + folders.name();
    EXPECT_EQ(folderFromKey(RegistryRoot::CurrentUser, key, L"Desktop"),
              L"C:\\users\\操作员\\Desktop\\");
    EXPECT_EQ(folderFromKey(RegistryRoot::CurrentUser, key, L"Favorites"), L"");
    EXPECT_EQ(folderFromKey(RegistryRoot::CurrentUser, key + L"\\Missing", L"Desktop"), L"");
}

TEST(ShellFolder, TheDesktopIsAnExistingFolderWithASeparator) {
    const std::wstring desktop = shellFolder(L"Desktop");
    ASSERT_FALSE(desktop.empty());
    EXPECT_EQ(desktop.back(), L'\\');
    EXPECT_TRUE(fs::is_directory(desktop));
    EXPECT_EQ(shellFolder(L"No Such Folder"), L"");
}

TEST(InstanceMutexTest, ASecondCopyIsRefusedWhileTheFirstHoldsTheMutex) {
    const std::wstring name = unique(L"Tornhalle2008 [个人版] ");
    {
        InstanceMutex first;
        ASSERT_EQ(first.acquire(name), InstanceMutex::Outcome::Acquired);
        EXPECT_EQ(runStandIn(L"mutex \"" + name + L"\""), 1);
        // Another name is another program.
        EXPECT_EQ(runStandIn(L"mutex \"" + name + L"x\""), 0);
    }
    // The first copy has ended: the next one runs.
    EXPECT_EQ(runStandIn(L"mutex \"" + name + L"\""), 0);
}

TEST(InstanceMutexTest, AnUnusableNameLetsTheCopyRun) {
    // A backslash outside a namespace prefix makes no mutex: that proves nothing, so the
    // panel goes on.
    InstanceMutex mutex;
    EXPECT_EQ(mutex.acquire(L"No\\Such\\Namespace"), InstanceMutex::Outcome::Unavailable);
}

TEST(Shortcut, IsAShellLinkFileThatReadsBackAndIsReplaced) {
    ScratchFolder scratch;
    const fs::path link = scratch.path() / L"Tornhalle[个人版].lnk";
    const std::wstring target = standIn().wstring();
    ASSERT_EQ(createShortcut(target, link.wstring(), L"发布者 example.net"),
              ShortcutOutcome::Saved);

    // The header of a shell link: its size and the class of shell links.
    std::ifstream in(link, std::ios::binary);
    std::array<unsigned char, 20> header = {};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    const std::array<unsigned char, 20> expected = {0x4C, 0, 0,    0, 0x01, 0x14, 0x02, 0, 0, 0,
                                                    0,    0, 0xC0, 0, 0,    0,    0,    0, 0, 0x46};
    EXPECT_EQ(header, expected);
    in.close();

    std::optional<ShortcutContents> read = readShortcut(link.wstring());
    ASSERT_TRUE(read);
    EXPECT_EQ(upper(read->target), upper(target));
    EXPECT_EQ(read->description, L"发布者 example.net");

    // Every start makes it again over the old one.
    ASSERT_EQ(createShortcut(target, link.wstring(), L"second"), ShortcutOutcome::Saved);
    read = readShortcut(link.wstring());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->description, L"second");
}

TEST(Shortcut, AFolderThatIsNotThereLeavesItUnsaved) {
    ScratchFolder scratch;
    const fs::path link = scratch.path() / L"missing" / L"x.lnk";
    EXPECT_EQ(createShortcut(standIn().wstring(), link.wstring(), L"d"), ShortcutOutcome::NotSaved);
    EXPECT_FALSE(fs::exists(link));
    EXPECT_EQ(readShortcut(link.wstring()), std::nullopt);
}

TEST(ServerProcess, StartsInTheWorkingFolderShownOrHidden) {
    ScratchFolder scratch;
    const fs::path program = serverCopy(scratch.sub(L"面板 folder"));
    struct Case {
        bool hidden;
        int showState;
    };
    for (const Case c : {Case{true, SW_HIDE}, Case{false, SW_SHOW}}) {
        const fs::path work = scratch.sub(c.hidden ? L"hidden run" : L"shown run");
        ASSERT_TRUE(startedOnceOrAfterARetryUnderWine(
            [&] { return startProgram(program.wstring(), work.wstring(), c.hidden); }));
        const std::optional<StartReport> report = waitForReport(work);
        ASSERT_TRUE(report) << "hidden=" << c.hidden;
        const Watched process(report->pid);
        EXPECT_EQ(report->showState, c.showState);
        EXPECT_EQ(upper(report->workingFolder), upper(work.wstring()));
        EXPECT_EQ(upper(report->program), upper(program.wstring()));
    }
    EXPECT_FALSE(
        startProgram((scratch.path() / L"missing.exe").wstring(), scratch.path().wstring(), true));
}

TEST(ServerProcess, StopEndsOnlyTheProgramInThePanelsFolder) {
    ScratchFolder scratch;
    const fs::path ours = serverCopy(scratch.sub(L"服务器 panel"));
    const fs::path other = serverCopy(scratch.sub(L"elsewhere"));
    std::vector<std::unique_ptr<Watched>> processes;
    for (const auto& [program, work] :
         {std::pair{ours, L"run1"}, std::pair{ours, L"run2"}, std::pair{other, L"run3"}}) {
        const fs::path folder = scratch.sub(work);
        ASSERT_TRUE(startedOnceOrAfterARetryUnderWine(
            [&] { return startProgram(program.wstring(), folder.wstring(), true); }));
        const std::optional<StartReport> report = waitForReport(folder);
        ASSERT_TRUE(report);
        processes.push_back(std::make_unique<Watched>(report->pid));
        ASSERT_TRUE(processes.back()->valid());
    }

    // Another spelling of the same file: letter case, a forward slash, a "." step.
    std::wstring spelling = upper(ours.parent_path().wstring()) + L"/./zembrola.EXE";
    EXPECT_TRUE(endProgram(spelling));
    EXPECT_EQ(processes[0]->exitCode(), 0u);
    EXPECT_EQ(processes[1]->exitCode(), 0u);
    EXPECT_TRUE(processes[2]->running());

    EXPECT_FALSE(endProgram(ours.wstring()));
    EXPECT_TRUE(endProgram(other.wstring()));
    EXPECT_EQ(processes[2]->exitCode(), 0u);
}

TEST(Privilege, TheDebugPrivilegeIsTurnedOnAndOneNotHeldOrUnknownFails) {
    ASSERT_TRUE(setOwnPrivilege(L"SeDebugPrivilege", false));
    EXPECT_FALSE(ownPrivilegeEnabled(L"SeDebugPrivilege"));
    EXPECT_TRUE(enableDebugPrivilege());
    EXPECT_TRUE(ownPrivilegeEnabled(L"SeDebugPrivilege"));
    EXPECT_FALSE(setOwnPrivilege(L"SeNoSuchPrivilege", true));
    // No process token holds this one (only the system's security authority makes tokens);
    // the adjustment itself reports success, only the last error tells.
    EXPECT_FALSE(setOwnPrivilege(L"SeCreateTokenPrivilege", true));
    EXPECT_FALSE(ownPrivilegeEnabled(L"SeCreateTokenPrivilege"));
}
