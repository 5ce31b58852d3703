// The panel's side of zembrola.ini: the lines a mode action writes, and the six settings read
// back from an existing file so that an operator's values survive a restart of the panel.
// Pure text in, text out; the handlers do the file work.
#pragma once

#include "text_lines.h"

#include <optional>
#include <string>

enum class ServiceMode { Public, Lan };

// The six settings fields as they stand; the panel never checks or converts them.
struct ServerFields {
    std::string name;
    std::string domain;
    std::string port;
    std::string maxUser;
    std::string ping;
    Lines notice;
};

// Keys an operator adds by hand that the panel has no field for: found in the file being
// replaced and carried over as they stand.
struct OperatorLines {
    std::optional<std::string> sessionPorts;
    Lines adminAddresses;                      // every AdminAddress value, in the file's order
    std::optional<std::string> adminPassword;  // a secret: kept byte for byte, never shown
};

Lines composeConfigLines(ServiceMode mode, const std::string& address, const ServerFields& fields,
                         const std::string& publisherSite, const OperatorLines& carried = {});

// What an existing file says about the six fields; a key the file lacks stays empty.
struct StoredFields {
    std::optional<std::string> name;
    std::optional<std::string> domain;
    std::optional<std::string> port;
    std::optional<std::string> maxUser;
    std::optional<std::string> ping;
    std::optional<Lines> notice;
    OperatorLines carried;  // no field of the panel's: only carried over
};

// Reads the lines the way the server does: keys ignore case, the last value wins, every
// MotdLine counts, and the obsolete MinPing stands for MaxPing.
StoredFields readStoredFields(const Lines& lines);
