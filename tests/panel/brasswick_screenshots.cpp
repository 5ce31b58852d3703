// Renders the panel's three pages, as after a first start with a remembered public mode, to
// PNG files: brasswick_screenshots <folder>. Uses the fakes, so it touches nothing outside
// its own temporary folder.
#include "fake_os_services.h"
#include "panel_qt_window.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: brasswick_screenshots <folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    FakeOsServices os;
    os.writeProgramFile("zembrola.ini", "");
    os.settings.values["IpType"] = "OutIp";
    PanelQtWindow form(os.services());
    form.core().FormCreate();
    os.settle();
    form.core().TimerNowTimer();
    form.core().ButtonStartServerClick();
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;

    auto* pages = form.findChild<QTabWidget*>("PageControl1");
    const char* names[] = {"panel-settings.png", "panel-log.png", "panel-help.png"};
    for (int i = 0; i < 3; ++i) {
        pages->setCurrentIndex(i);
        QApplication::processEvents();
        const QString path = out.filePath(QString::fromLatin1(names[i]));
        if (!form.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
