#include "linux_services.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

LinuxNetProbe::LinuxNetProbe(int requestLimitMs, int connectLimitMs, QString hostName)
    : m_requestLimitMs(requestLimitMs), m_connectLimitMs(connectLimitMs),
      m_hostName(std::move(hostName))
{}

bool LinuxNetProbe::connectedState()
{
    // Linux keeps no dependable system-wide "offline" flag; the connectivity check decides.
    return true;
}

bool LinuxNetProbe::checkConnection(const QString& address)
{
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(url.host(), static_cast<quint16>(url.port(defaultPort)));
    const bool reached = socket.waitForConnected(m_connectLimitMs);
    socket.abort();
    return reached;
}

HttpResult LinuxNetProbe::get(const QString& address)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(address)};
    request.setRawHeader("Accept", "text/html, */*");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/html"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    request.setRawHeader("Connection", "close");

    // The reply belongs to the manager and goes with it.
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    limit.start(m_requestLimitMs);
    // The operator waits for the answer as for any other click; keyboard and mouse stay
    // shut out so that no second action starts in the middle of this one.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    limit.stop();

    HttpResult result;
    if (timedOut) {
        result.error = QStringLiteral("Read timed out.");
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error = reply->errorString();
    } else {
        result.ok = true;
        result.body = reply->readAll();
    }
    return result;
}

LocalAddresses LinuxNetProbe::localAddresses()
{
    LocalAddresses addresses;
    const QHostInfo info =
        QHostInfo::fromName(m_hostName.isEmpty() ? QHostInfo::localHostName() : m_hostName);
    if (info.error() != QHostInfo::NoError)
        addresses.error = info.errorString();
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.resolved.append(address.toString());
    }
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                addresses.upInterfaces.append(entry.ip().toString());
        }
    }
    return addresses;
}
