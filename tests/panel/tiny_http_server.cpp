/*
 * Listens on a port the system picks, gathers the bytes received into request, and writes the
 * fixed response once a blank line has ended the headers.
 */
#include "tiny_http_server.h"

#include <QTcpSocket>

TinyHttpServer::TinyHttpServer(QByteArray response) : m_response(std::move(response)) {
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                request += socket->readAll();
                // Looks at everything received so far, since the headers may arrive split over
                // several reads.
                if (!request.contains("\r\n\r\n") || m_response.isEmpty()) return;
                socket->write(m_response);
                socket->disconnectFromHost();
            });
        }
    });
}

QString TinyHttpServer::url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1%2")
        .arg(m_server.serverPort())
        .arg(QLatin1String(path));
}

quint16 closedTcpPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    // The port is free again once server is destroyed on return.
    return server.serverPort();
}
