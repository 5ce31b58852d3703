// The panel's side of zembrola.ini: the lines a mode action writes, and the six settings read
// back from an existing file so that an operator's values survive a restart of the panel.
// Pure text in, text out; the handlers do the file work.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

enum class ServiceMode { Public, Lan };

// The six settings fields as they stand; the panel never checks or converts them.
struct ServerFields {
    QString name;
    QString domain;
    QString port;
    QString maxUser;
    QString ping;
    QStringList notice;
};

// sessionPorts: the operator's SessionPorts value found in the file being replaced; the
// panel has no field for it and carries it over as it stands.
QStringList composeConfigLines(ServiceMode mode, const QString& address, const ServerFields& fields,
                               const QString& publisherSite,
                               const std::optional<QString>& sessionPorts = std::nullopt);

// What an existing file says about the six fields; a key the file lacks stays empty.
struct StoredFields {
    std::optional<QString> name;
    std::optional<QString> domain;
    std::optional<QString> port;
    std::optional<QString> maxUser;
    std::optional<QString> ping;
    std::optional<QStringList> notice;
    std::optional<QString> sessionPorts;  // no field of the panel's: only carried over
};

// Reads the lines the way the server does: keys ignore case, the last value wins, every
// MotdLine counts, and the obsolete MinPing stands for MaxPing.
StoredFields readStoredFields(const QStringList& lines);
