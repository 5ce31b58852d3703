/*
 * Bodies of the fakes that stand in for the panel's settings, instance lock, processes, dialogs,
 * desktop, tray and network. A call that stands for an action first appends a line to the shared
 * journal, then stores its arguments in public fields and answers from flags the test has set. The
 * journal therefore also shows attempts that were refused. FakeOsServices owns the journal, a
 * temporary program folder and one fake of each kind; its constructor scripts the usual answers,
 * and services() passes the set to the code under test. The program file helpers read and write
 * real files in that folder.
 */
#include "fake_os_services.h"

#include "text_lines.h"

#include <QDir>
#include <QFile>

// An empty string means success, as in setValue(). A refusal returns before keyExists is touched,
// so a key that was already there stays there.
QString FakeSettingsStore::createKey() {
    m_journal << QStringLiteral("settings.createKey");
    if (refuseCreate) return QStringLiteral("Failed to create key Brasswick");
    keyExists = true;
    return QString();
}

// Reading is const yet still leaves a journal line, because the journal is held by reference.
// Entries in values stay hidden while keyExists is false, so a test can fill them first and decide
// later whether the key is there.
std::optional<QString> FakeSettingsStore::value(const QString& name) const {
    m_journal << QStringLiteral("settings.read ") + name;
    if (!keyExists || !values.contains(name)) return std::nullopt;
    return values.value(name);
}

QString FakeSettingsStore::setValue(const QString& name, const QString& value) {
    if (!keyExists || refusedNames.contains(name)) {
        m_journal << QStringLiteral("settings.refused ") + name;
        return QStringLiteral("Failed to set data for '%1'").arg(name);
    }
    // The two-argument arg() replaces both markers in one pass, so a name containing "%2" is not
    // expanded again. IpType set to OutIp is noted as "settings.write IpType=OutIp", while a
    // refused write is noted by its name alone.
    m_journal << QStringLiteral("settings.write %1=%2").arg(name, value);
    values.insert(name, value);
    return QString();
}

// Nothing is remembered between calls: with heldElsewhere false, a second acquire() of the same
// name succeeds too.
bool FakeInstanceLock::acquire(const QString& name) {
    m_journal << QStringLiteral("lock ") + name;
    return !heldElsewhere;
}

void FakeProcessControl::start(const QString& program, const QString& workingFolder, bool hidden) {
    m_journal << QStringLiteral("process.start");
    started.push_back({program, workingFolder, hidden});
}

bool FakeProcessControl::KillProcessByExeName(const QString& name) {
    m_journal << QStringLiteral("process.kill ") + name;
    killed << name;
    // The answer is false even though the name was recorded, so callers see "nothing was ended";
    // tests look at killed instead.
    return false;
}

bool FakeProcessControl::EnableDebugPrivilege() {
    m_journal << QStringLiteral("process.privilege");
    return false;
}

void FakeDialogs::message(const QString& text, const QString& caption, Icon icon) {
    m_journal << QStringLiteral("dialog ") + text;
    shown.push_back({text, caption, icon});
}

void FakeDesktop::copyText(const QString& text) {
    m_journal << QStringLiteral("clipboard ") + text;
    copied << text;
}

void FakeDesktop::openUrl(const QByteArray& encodedUrl) {
    m_journal << QStringLiteral("open ") + QString::fromLatin1(encodedUrl);
    opened.push_back(encodedUrl);
}

// Leaves no journal line. Names other than "Desktop" get the same empty answer as a desktop folder
// that is unknown.
QString FakeDesktop::GetShellFolder(const QString& name) {
    return name == QLatin1String("Desktop") ? desktopFolder : QString();
}

bool FakeDesktop::CreateShortcut(const QString& target, const QString& linkFile,
                                 const QString& description) {
    m_journal << QStringLiteral("shortcut");
    // A failed attempt is already in the journal at this point but adds nothing to shortcuts,
    // which lets a test tell "tried and failed" from "not tried".
    if (!shortcutObjectAvailable) return false;
    shortcuts << target + QLatin1Char('|') + linkFile + QLatin1Char('|') + description;
    return true;
}

void FakeDesktop::hideTaskbarButton(QWidget&) {
    m_journal << QStringLiteral("taskbar.hide");
    ++taskbarHidden;
}

void FakeTray::show(const QString& tip, const QIcon&, QMenu* trayMenu,
                    std::function<void()> onClick) {
    m_journal << QStringLiteral("tray.show");
    // Without a tray the request is noted and the rest of the state stays as it was, so click
    // remains empty.
    if (!available) return;
    visible = true;
    toolTip = tip;
    menu = trayMenu;
    click = std::move(onClick);
}

void FakeTray::showBalloon(const QString& title, const QString& text, int timeoutMs) {
    m_journal << QStringLiteral("tray.balloon");
    // Title and text are filled in together, then the number takes the lowest marker left, %3.
    // This holds as long as neither text brings a %n marker of its own.
    balloons << QStringLiteral("%1|%2|%3").arg(title, text).arg(timeoutMs);
}

void FakeTray::remove() {
    m_journal << QStringLiteral("tray.remove");
    // Menu, tip and click handler are kept, so after removal a test can still check whether the
    // menu itself has been destroyed.
    visible = false;
}

bool FakeNetProbe::connectedState() {
    m_journal << QStringLiteral("net.state");
    return connected;
}

bool FakeNetProbe::checkConnection(const QString& address) {
    m_journal << QStringLiteral("net.check ") + address;
    return reachable;
}

HttpResult FakeNetProbe::get(const QString& address) {
    m_journal << QStringLiteral("net.get ") + address;
    return page;
}

LocalAddresses FakeNetProbe::localAddresses() {
    m_journal << QStringLiteral("net.local");
    return local;
}

FakeOsServices::FakeOsServices() {
    net.page = HttpResult{true, lookupPage(QStringLiteral("203.0.113.7")), QString()};
    net.local.resolved = {QStringLiteral("127.0.1.1"), QStringLiteral("192.168.1.20")};
    // Only the path is composed here; no Desktop folder is made on disk. The slash is added
    // because filePath() returns the path without one and link paths are built by plain joining.
    desktop.desktopFolder = QDir(folder.path()).filePath(QStringLiteral("Desktop")) + '/';
}

OsServices FakeOsServices::services() {
    return OsServices{settings,
                      lock,
                      processes,
                      dialogs,
                      desktop,
                      tray,
                      net,
                      clock,
                      ProgramLocation{folder.path(), programFile(QStringLiteral("Brasswick")),
                                      QStringLiteral("Zembrola")}};
}

QString FakeOsServices::programFile(const QString& name) const {
    return QDir(folder.path()).filePath(name);
}

QByteArray FakeOsServices::readProgramFile(const QString& name) const {
    QFile file(programFile(name));
    // A missing file and an empty one both read as an empty array; a test that must tell them
    // apart has to check for existence itself.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void FakeOsServices::writeProgramFile(const QString& name, const QByteArray& bytes) const {
    QFile file(programFile(name));
    // Truncation makes the bytes the whole new content. The file is closed, and so flushed, when
    // it goes out of scope, before the caller continues.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QByteArray FakeOsServices::lookupPage(const QString& address) {
    return TextLines::toGbk(QStringLiteral("<html><body><table><tr><td>您的IP地址是：[") + address +
                            QStringLiteral("]</td></tr></table></body></html>"));
}
