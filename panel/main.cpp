#ifdef _WIN32
#include "os/windows_services.h"
#else
#include "os/linux_services.h"
#endif
#include "panel_texts.h"
#include "tform1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(PanelTexts::Title);
    // The window hides to the tray; only closing it ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

#ifdef _WIN32
    WindowsOsServices os;
#else
    LinuxOsServices os;
#endif
    TForm1 form(os.services());
    if (!form.FormCreate())
        return 0;
    QObject::connect(&form, &TForm1::closed, &app, &QCoreApplication::quit);
    form.show();
    return QApplication::exec();
}
