/*
 * Bundles the Linux services with the program's folder and file, which Qt can tell only once the
 * application object exists.
 */
#include "linux_services.h"

#include <QCoreApplication>

LinuxOsServices::LinuxOsServices()
    : m_settings(IniSettingsStore::defaultPath())
{
}

OsServices LinuxOsServices::services()
{
    return OsServices{
        m_settings, m_lock, m_processes, m_dialogs, m_desktop, m_tray, m_net, m_clock,
        ProgramLocation{QCoreApplication::applicationDirPath(),
                        QCoreApplication::applicationFilePath(), QStringLiteral("Zembrola")},
    };
}
