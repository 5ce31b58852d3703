#include "core/panel_texts.h"
#include "os/linux_services.h"
#include "panel_qt_window.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(PanelTexts::Title));
    // The window hides to the tray; only closing it ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    LinuxOsServices os;
    PanelQtWindow window(os.services());
    if (!window.core().FormCreate())
        return 0;
    QObject::connect(&window, &PanelQtWindow::closed, &app, &QCoreApplication::quit);
    window.show();
    return QApplication::exec();
}
