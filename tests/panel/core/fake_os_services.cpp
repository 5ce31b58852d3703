/*
 * Gives the panel core an operating system and a window that tests can steer and inspect.
 * FakePanel builds a ControlPanel on FakeOsServices and FakeView; the test sets their public
 * fields to choose the answers, calls a handler, and then reads the recorded state. Many calls
 * also append an entry to one journal shared by the fakes, which makes the order across services
 * testable. Connection checks and page requests wait in a queue until runPending delivers them,
 * while other calls answer at once. Files are real ones, kept in temporary folders that remove
 * themselves.
 */
#include "fake_os_services.h"

#include "core/gbk.h"
#include "core/paths.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// Keeps the entries in order. The prefix decides how much is seen: "net." takes in the whole
// network traffic, "net.get" only the page requests.
Journal filtered(const Journal& journal, const std::string& prefix) {
    Journal out;
    for (const std::string& entry : journal) {
        if (entry.starts_with(prefix)) out.push_back(entry);
    }
    return out;
}

std::string joined(const Journal& journal) {
    std::string out;
    for (const std::string& entry : journal) out += entry + "\n";
    return out;
}

// Looks for the complete entry, not a prefix, and gives -1 when it is absent. Check for that
// before comparing two positions, since -1 is smaller than any real one.
long indexOf(const Journal& journal, const std::string& entry) {
    const auto at = std::find(journal.begin(), journal.end(), entry);
    return at == journal.end() ? -1 : static_cast<long>(at - journal.begin());
}

long lastIndexOf(const Journal& journal, const std::string& entry) {
    const auto at = std::find(journal.rbegin(), journal.rend(), entry);
    // A reverse iterator counts from the end, so the distance to rend is turned back into a
    // forward index: for {"a", "b", "a"} and "a" it is 3 - 0 - 1 = 2.
    return at == journal.rend() ? -1 : static_cast<long>(journal.rend() - at - 1);
}

TemporaryFolder::TemporaryFolder() {
    // Shared by all instances, so two folders of one process differ even if the random numbers
    // should agree; the random part separates processes running side by side.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (;;) {
        const fs::path candidate =
            fs::temp_directory_path() /
            ("brasswick-test-" + std::to_string(random()) + "-" + std::to_string(++counter));
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so a name in use leads
        // to another try and the test starts with a new, empty folder.
        if (fs::create_directory(candidate, ec)) {
            m_path = Paths::toUtf8(candidate);
            return;
        }
    }
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    // A test may have taken the write permission away, and without it the entries could not be
    // removed. The error codes keep the destructor from throwing.
    fs::permissions(Paths::fromUtf8(m_path), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(Paths::fromUtf8(m_path), ec);
}

std::string TemporaryFolder::filePath(const std::string& name) const {
    return Paths::join(m_path, name);
}

// Binary mode keeps CR and LF as they are on disk. A missing file reads as an empty text; use
// fileExists to tell the two apart.
std::string readFile(const std::string& path) {
    std::ifstream file(Paths::fromUtf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Replaces earlier content. The folder must exist already, since opening a stream does not create
// it.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(Paths::fromUtf8(path), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(Paths::fromUtf8(path), ec);
}

// Subfolders are left out. A folder that cannot be read gives an empty list, just as an empty one
// does. The names are sorted because the order of a directory iteration is unspecified.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Paths::fromUtf8(folder), ec)) {
        if (entry.is_regular_file()) names.push_back(Paths::toUtf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef __linux__
namespace {

// Sets or clears the immutable flag; false when the system refuses.
bool setImmutable(const std::string& folder, bool on) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first and one bit is changed, so the folder's other attributes
    // survive.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

} // namespace
#endif

// Permission bits do not stop root from writing, so under root the immutable flag does the work;
// other users lose the write bits. m_done records whether the step taken succeeded. On systems
// other than Linux the body does nothing.
UnwritableFolder::UnwritableFolder(std::string folder) : m_folder(std::move(folder)) {
#ifdef __linux__
    if (geteuid() == 0) {
        m_immutable = m_done = setImmutable(m_folder, true);
    } else {
        std::error_code ec;
        fs::permissions(Paths::fromUtf8(m_folder),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ec);
        m_done = !ec;
    }
#endif
}

UnwritableFolder::~UnwritableFolder() {
#ifdef __linux__
    // This has to come first: while the flag is set, the permission change below would be refused.
    if (m_immutable) setImmutable(m_folder, false);
#endif
    std::error_code ec;
    fs::permissions(Paths::fromUtf8(m_folder), fs::perms::owner_all, fs::perm_options::add, ec);
}

// An empty result means success, a text is the error, and setValue follows the same convention.
std::string FakeSettingsStore::createKey() {
    m_journal.push_back("settings.createKey");
    if (refuseCreate) return "Failed to create key Brasswick";
    keyExists = true;
    return {};
}

std::optional<std::string> FakeSettingsStore::value(const std::string& name) const {
    m_journal.push_back("settings.read " + name);
    const auto at = values.find(name);
    // Values prepared by a test stay hidden until the key exists. The read is entered in the
    // journal either way.
    if (!keyExists || at == values.end()) return std::nullopt;
    return at->second;
}

std::string FakeSettingsStore::setValue(const std::string& name, const std::string& value) {
    // A refused write leaves the stored value alone and is entered under its own word, so a
    // journal filter can tell it from a real one.
    if (!keyExists || refusedNames.count(name)) {
        m_journal.push_back("settings.refused " + name);
        return "Failed to set data for '" + name + "'";
    }
    m_journal.push_back("settings.write " + name + "=" + value);
    values[name] = value;
    return {};
}

bool FakeInstanceLock::acquire(const std::string& name) {
    m_journal.push_back("lock " + name);
    return !heldElsewhere;
}

std::string FakeProcessControl::start(const std::string& program, const std::string& workingFolder,
                                      bool hidden, std::function<void(ServerEnd)> ended) {
    m_journal.push_back("process.start");
    // The attempt is recorded even when startError reports a failure. The callback is kept with
    // it, so a test can call it to play the end of the server.
    started.push_back({program, workingFolder, hidden, std::move(ended)});
    return startError;
}

bool FakeProcessControl::KillProcessByExeName(const std::string& name) {
    m_journal.push_back("process.kill " + name);
    killed.push_back(name);
    // Reports false whatever the name, but the request is recorded.
    return false;
}

bool FakeProcessControl::EnableDebugPrivilege() {
    m_journal.push_back("process.privilege");
    return false;
}

void FakeDesktop::copyText(const std::string& text) {
    m_journal.push_back("clipboard " + text);
    copied.push_back(text);
}

void FakeDesktop::openUrl(const std::string& encodedUrl) {
    m_journal.push_back("open " + encodedUrl);
    opened.push_back(encodedUrl);
}

std::string FakeDesktop::GetShellFolder(const std::string& name) {
    return name == "Desktop" ? desktopFolder : std::string();
}

bool FakeDesktop::CreateShortcut(const std::string& target, const std::string& linkFile,
                                 const std::string& description) {
    // Entered before the availability check, so a failed attempt shows in the journal while
    // shortcuts stays empty.
    m_journal.push_back("shortcut");
    if (!shortcutObjectAvailable) return false;
    shortcuts.push_back(target + '|' + linkFile + '|' + description);
    return true;
}

bool FakeNetProbe::connectedState() {
    m_journal.push_back("net.state");
    return connected;
}

void FakeNetProbe::checkConnection(const std::string& address, std::function<void(bool)> done) {
    m_journal.push_back("net.check " + address);
    // Only the question is stored. reachable is read when the answer runs, so a test may still
    // change it after the click; the same goes for page in get.
    m_pending.push_back([this, done = std::move(done)] { done(reachable); });
}

void FakeNetProbe::get(const std::string& address, std::function<void(HttpResult)> done) {
    m_journal.push_back("net.get " + address);
    m_pending.push_back([this, done = std::move(done)] { done(page); });
}

LocalAddresses FakeNetProbe::localAddresses() {
    m_journal.push_back("net.local");
    return local;
}

bool FakeNetProbe::runPending() {
    // The result tells whether something was waiting at the start, so a caller can repeat until
    // nothing is left.
    const bool any = !m_pending.empty();
    // Bounded: every round of a panel asks at most a handful of questions.
    for (int round = 0; round < 1000 && !m_pending.empty(); ++round) {
        // The answer is taken out of the queue before it runs, because it may ask the next
        // question and so append to the same queue. Such a follow-up is handled in this same call.
        const std::function<void()> answer = std::move(m_pending.front());
        m_pending.pop_front();
        answer();
    }
    return any;
}

FakeOsServices::FakeOsServices() {
    net.page = HttpResult{true, lookupPage("203.0.113.7"), {}};
    // The loopback address comes first on purpose: a core that simply took the first entry would
    // fail the LAN tests.
    net.local.resolved = {"127.0.1.1", "192.168.1.20"};
    // Only the path is set here; the folder itself is not created.
    desktop.desktopFolder = folder.filePath("Desktop") + "/";
    location = ProgramLocation{folder.path(), programFile("Brasswick"), "Zembrola", {}, {}};
}

OsServices FakeOsServices::services() {
    return OsServices{settings, lock, processes, desktop, net, clock, location};
}

std::string FakeOsServices::programFile(const std::string& name) const {
    return folder.filePath(name);
}

std::string FakeOsServices::readProgramFile(const std::string& name) const {
    return readFile(programFile(name));
}

void FakeOsServices::writeProgramFile(const std::string& name, const std::string& bytes) const {
    writeFile(programFile(name), bytes);
}

std::string FakeOsServices::lookupPage(const std::string& address) {
    // Written in UTF-8 and converted as a whole, so the page has the GBK bytes that the scraper
    // searches for.
    return Gbk::fromUtf8("<html><body><table><tr><td>您的IP地址是：[" + address +
                         "]</td></tr></table></body></html>");
}

// A control that was never set reads as empty, and asking for it adds no entry.
std::string FakeView::text(Control control) const {
    const auto at = texts.find(control);
    return at == texts.end() ? std::string() : at->second;
}

// Changes the text without telling the core; type is the one that acts like a user's input.
void FakeView::setText(Control control, const std::string& value) { texts[control] = value; }

void FakeView::appendText(Control control, const std::string& value) { texts[control] += value; }

void FakeView::selectAll(Control control) { ++selections[control]; }

void FakeView::setHighlighted(Control control, bool isRed) {
    if (isRed)
        red.insert(control);
    else
        red.erase(control);
}

void FakeView::setIndicatorVisible(Indicator indicator, bool isShown) {
    (indicator == Indicator::Image_Start ? startShown : stopShown) = isShown;
}

void FakeView::showWindow() {
    visible = true;
    minimized = false;
}

void FakeView::hideWindow() { visible = false; }

void FakeView::minimizeWindow() { minimized = true; }

void FakeView::closeWindow() {
    m_journal.push_back("window.close");
    // The core is told while the window still counts as visible; the flags change only afterwards.
    if (form) form->FormClose();
    visible = false;
    closed = true;
}

void FakeView::hideTaskbarButton() {
    m_journal.push_back("taskbar.hide");
    ++taskbarHidden;
}

void FakeView::showTrayIcon(const std::string& tip) {
    m_journal.push_back("tray.show");
    // Without a tray the request is in the journal, but no icon counts as shown.
    if (!trayPresent) return;
    trayIconShown = true;
    toolTip = tip;
}

void FakeView::showBalloon(const std::string& title, const std::string& value, int timeoutMs) {
    m_journal.push_back("tray.balloon");
    balloons.push_back(title + "|" + value + "|" + std::to_string(timeoutMs));
}

void FakeView::removeTrayIcon() {
    m_journal.push_back("tray.remove");
    trayIconShown = false;
}

// Returns at once instead of waiting for the user, so a handler that shows a message runs on to
// its end.
void FakeView::message(const std::string& value, const std::string& caption, MessageIcon icon) {
    m_journal.push_back("dialog " + value);
    shown.push_back({value, caption, icon});
}

void FakeView::setBusy(bool value) {
    busy = value;
    // Every call is kept, even one that repeats the current value, so superfluous switches become
    // visible.
    busyChanges.push_back(value);
}

void FakeView::type(Control control, const std::string& value) {
    // The text is stored before the core is notified, so a handler that reads the field finds the
    // new value. clickCheckBox keeps the same order.
    texts[control] = value;
    if (form) form->ControlChanged(control);
}

void FakeView::clickCheckBox() {
    checked = !checked;
    if (form) form->CheckBoxHideServerProcessClick();
}

FakePanel::FakePanel() : form(std::make_unique<ControlPanel>(os.services(), view)) {
    // The core needs the view to be built, so the way back is connected only now. A test that
    // destroys the form has to clear this pointer first.
    view.form = form.get();
}
