// A one-page HTTP server on 127.0.0.1 for the panel's tests: answers every request with one
// fixed response, or never when the response is empty, and keeps what it was sent. Runs on
// the test's thread, so the code under test must keep the event loop turning while it waits.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

class TinyHttpServer : public QObject {
public:
    explicit TinyHttpServer(QByteArray response);
    QString url(const char* path = "/") const;
    QByteArray request;

private:
    QTcpServer m_server;
    QByteArray m_response;
};

// A port on 127.0.0.1 that nothing listens on (for a moment at least).
quint16 closedTcpPort();
