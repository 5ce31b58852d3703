// Fakes of the panel's OS services. They answer as scripted and write what they were asked,
// in order, to one shared journal, so a test can check both outcomes and their order.
#pragma once

#include "os/os_services.h"

#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>

#include <vector>

// Settings kept in memory. Tests script it through the public fields before the panel runs and
// read the same fields afterwards.
class FakeSettingsStore final : public SettingsStore {
public:
    explicit FakeSettingsStore(QStringList& journal) : m_journal(journal) {}
    QString createKey() override;
    std::optional<QString> value(const QString& name) const override;
    QString setValue(const QString& name, const QString& value) override;

    QMap<QString, QString> values;
    bool keyExists = false;
    // Makes createKey() fail with its message; reads and writes are governed by keyExists alone.
    bool refuseCreate = false;
    QStringList refusedNames; // values that cannot be written even with the key in place

private:
    // A reference, not a copy: the lines of the different fakes interleave in one list, which must
    // outlive this object.
    QStringList& m_journal;
};

class FakeInstanceLock final : public InstanceLock {
public:
    explicit FakeInstanceLock(QStringList& journal) : m_journal(journal) {}
    bool acquire(const QString& name) override;

    // True plays the part of a second running copy: acquire() then answers false.
    bool heldElsewhere = false;

private:
    QStringList& m_journal;
};

class FakeProcessControl final : public ProcessControl {
public:
    explicit FakeProcessControl(QStringList& journal) : m_journal(journal) {}
    void start(const QString& program, const QString& workingFolder, bool hidden) override;
    bool KillProcessByExeName(const QString& name) override;
    bool EnableDebugPrivilege() override;

    // The arguments of one start() call, kept in the order of the calls. Nothing is really
    // launched.
    struct Started {
        QString program;
        QString folder;
        bool hidden;
    };
    std::vector<Started> started;
    QStringList killed;

private:
    QStringList& m_journal;
};

class FakeDialogs final : public Dialogs {
public:
    explicit FakeDialogs(QStringList& journal) : m_journal(journal) {}
    void message(const QString& text, const QString& caption, Icon icon) override;

    struct Shown {
        QString text;
        QString caption;
        Icon icon;
    };
    std::vector<Shown> shown;

private:
    QStringList& m_journal;
};

class FakeDesktop final : public Desktop {
public:
    explicit FakeDesktop(QStringList& journal) : m_journal(journal) {}
    void copyText(const QString& text) override;
    void openUrl(const QByteArray& encodedUrl) override;
    QString GetShellFolder(const QString& name) override;
    bool CreateShortcut(const QString& target, const QString& linkFile,
                        const QString& description) override;
    // The panel's link names end with this, as in "Tornhalle[个人版].desktop".
    QString shortcutExtension() const override { return QStringLiteral(".desktop"); }
    void hideTaskbarButton(QWidget& window) override;

    QString desktopFolder; // with its trailing separator, or empty
    // False makes CreateShortcut() fail although the desktop folder is known.
    bool shortcutObjectAvailable = true;
    QStringList copied;
    std::vector<QByteArray> opened;
    QStringList shortcuts; // "target|link|description"
    // Counts calls rather than holding a state, so a test can see how often the window was taken
    // off the taskbar.
    int taskbarHidden = 0;

private:
    QStringList& m_journal;
};

class FakeTray final : public Tray {
public:
    explicit FakeTray(QStringList& journal) : m_journal(journal) {}
    bool isAvailable() const override { return available; }
    void show(const QString& toolTip, const QIcon& icon, QMenu* menu,
              std::function<void()> onClick) override;
    void showBalloon(const QString& title, const QString& text, int timeoutMs) override;
    void remove() override;

    // Has to be set before the panel starts up, since show() ignores its arguments while this is
    // false.
    bool available = true;
    bool visible = false;
    QString toolTip;
    // The tray does not own the menu. QPointer turns null when the menu is destroyed, which shows
    // whether it went away with its window.
    QPointer<QMenu> menu;
    // Calling this imitates a click on the icon. It is empty until show() has succeeded, and
    // calling an empty std::function throws.
    std::function<void()> click;
    QStringList balloons; // "title|text|timeout"

private:
    QStringList& m_journal;
};

class FakeNetProbe final : public NetProbe {
public:
    explicit FakeNetProbe(QStringList& journal) : m_journal(journal) {}
    bool connectedState() override;
    bool checkConnection(const QString& address) override;
    HttpResult get(const QString& address) override;
    LocalAddresses localAddresses() override;

    bool connected = true;
    // Answers checkConnection() for whatever address is asked; connected answers connectedState().
    // The two are independent, so a test can script a network that is up with an address out of
    // reach.
    bool reachable = true;
    HttpResult page;
    LocalAddresses local;

private:
    QStringList& m_journal;
};

// Time stands still until a test assigns current, so texts and file names built from it can be
// compared exactly. Clock reads are not journalled.
class FakeClock final : public SystemClock {
public:
    QDateTime now() const override { return current; }
    QString shortDateFormat() const override { return dateFormat; }
    QString longTimeFormat() const override { return QStringLiteral("HH:mm:ss"); }

    // Hour, minute and second are single digits, which makes missing zero padding show: HH:mm:ss
    // gives 09:05:07.
    QDateTime current{QDate(2008, 1, 11), QTime(9, 5, 7)};
    // Stands for the user's regional setting; tests change it to check what depends on the order,
    // separators and padding of the date.
    QString dateFormat = QStringLiteral("yyyy-MM-dd");
};

// One set of fakes around a fresh program folder, with a reachable look-up page reporting
// 203.0.113.7 and a LAN address of 192.168.1.20.
struct FakeOsServices {
    FakeOsServices();
    OsServices services();
    QString programFile(const QString& name) const;
    QByteArray readProgramFile(const QString& name) const;
    void writeProgramFile(const QString& name, const QByteArray& bytes) const;
    // The look-up page as a real service would send it, GBK, with the address in brackets.
    static QByteArray lookupPage(const QString& address);

    // Declared before the fakes that refer to it: members are built in this order and destroyed in
    // reverse, so the list outlives its users.
    QStringList journal;
    // Deleted with its contents when the struct is destroyed, so each test starts from an empty
    // folder.
    QTemporaryDir folder;
    FakeSettingsStore settings{journal};
    FakeInstanceLock lock{journal};
    FakeProcessControl processes{journal};
    FakeDialogs dialogs{journal};
    FakeDesktop desktop{journal};
    FakeTray tray{journal};
    FakeNetProbe net{journal};
    FakeClock clock;
};
