/*
 * Asks whether an address can be reached, fetches a page and lists IPv4 addresses, all through
 * Qt's network classes. The first two do not wait for their answer: each ties a time limit and its
 * handlers to a Qt object and reports through the callback. Those objects hang below m_questions,
 * directly or through the manager, so they end with the probe. The address list is gathered within
 * the call itself, which blocks while the name is looked up.
 */
#include "linux_services.h"

#include "core/panel_limits.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

// The manager is built with m_questions as its parent, so m_questions has to stay declared before
// it. The parent deletes the manager, which is why a raw pointer is enough.
LinuxNetProbe::LinuxNetProbe(int requestLimitMs, int connectLimitMs, QString hostName)
    : m_requestLimitMs(requestLimitMs), m_connectLimitMs(connectLimitMs),
      m_hostName(std::move(hostName)), m_questions(std::make_unique<QObject>()),
      m_manager(new QNetworkAccessManager(m_questions.get()))
{
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

// The questions in flight go with their parent, and with them their callbacks.
LinuxNetProbe::~LinuxNetProbe() = default;

bool LinuxNetProbe::connectedState()
{
    // Linux keeps no dependable system-wide "offline" flag; the connectivity check decides.
    return true;
}

void LinuxNetProbe::checkConnection(const std::string& address, std::function<void(bool)> done)
{
    const QUrl url(QString::fromStdString(address));
    auto* socket = new QTcpSocket(m_questions.get());
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    // Whichever comes first answers; the socket then goes, and the rest with it.
    auto answer = [socket, done = std::move(done)](bool reached) mutable {
        // The callback is moved out and cleared before the abort. A signal raised by the abort, or
        // a timer firing before the socket is deleted, then finds it empty and returns, so the
        // caller gets one answer.
        if (!done)
            return;
        const auto once = std::move(done);
        done = nullptr;
        socket->abort();
        // Deferred, because this runs inside a signal of the socket or of its timer.
        socket->deleteLater();
        once(reached);
    };
    // The three handlers share one answer object; with a copy each, clearing the callback in one
    // would leave the other two armed.
    auto shared = std::make_shared<decltype(answer)>(std::move(answer));
    QObject::connect(socket, &QTcpSocket::connected, socket, [shared] { (*shared)(true); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [shared] { (*shared)(false); });
    QObject::connect(limit, &QTimer::timeout, socket, [shared] { (*shared)(false); });
    if (!url.isValid() || url.host().isEmpty()) {
        // Not from inside this call: the caller may not be ready for the answer yet.
        limit->start(0);
        return;
    }
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    socket->setProxy(QNetworkProxy::NoProxy);
    // Started before connecting, so the limit covers the name look-up too.
    limit->start(m_connectLimitMs);
    socket->connectToHost(url.host(), static_cast<quint16>(url.port(defaultPort)));
}

void LinuxNetProbe::get(const std::string& address, std::function<void(HttpResult)> done)
{
    QNetworkRequest request{QUrl(QString::fromStdString(address))};
    request.setRawHeader("Accept", "text/html, */*");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/html"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    request.setRawHeader("Connection", "close");

    // The reply belongs to the manager and goes with it.
    QNetworkReply* reply = m_manager->get(request);
    // One limit for the whole request. Arriving data does not restart it, so a page that trickles
    // in is ended as well.
    auto* limit = new QTimer(reply);
    limit->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(limit, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // The page is taken as it comes and cut at the budget, not held whole: what is there is
    // read for the address as it stands.
    constexpr auto pageBudget = static_cast<qint64>(PanelLimits::LookupPage);
    reply->setReadBufferSize(pageBudget);
    auto page = std::make_shared<QByteArray>();
    auto cut = std::make_shared<bool>(false);
    const auto take = [reply, page, cut] {
        if (*cut)
            return;
        // Reads no more than the budget has left: with 100 bytes of room and 300 waiting, 100 are
        // taken and the page counts as cut. The flag is set before the abort because the finished
        // handler needs it to tell this deliberate end from a failure.
        page->append(reply->read(pageBudget - page->size()));
        if (page->size() < pageBudget)
            return;
        *cut = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, timedOut, page, cut, take, done = std::move(done)] {
                         HttpResult result;
                         // Picks up what arrived after the last readyRead; a reply that failed or
                         // was aborted is not read again.
                         if (!*cut && !*timedOut && reply->error() == QNetworkReply::NoError)
                             take();
                         const int status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         // The order matters: both aborts leave an error on the reply, so the
                         // flags are asked before Qt's own error. A cut page hides Qt's error for
                         // a status such as 404, hence the separate test of the number; a cut page
                         // below 400 is a success.
                         if (*timedOut) {
                             result.error = "Read timed out.";
                         } else if (*cut && status >= 400) {
                             result.error = "HTTP/1.1 " + std::to_string(status);
                         } else if (!*cut && reply->error() != QNetworkReply::NoError) {
                             result.error = reply->errorString().toStdString();
                         } else {
                             result.ok = true;
                             result.body = page->toStdString();
                         }
                         reply->deleteLater();
                         done(std::move(result));
                     });
    limit->start(m_requestLimitMs);
}

LocalAddresses LinuxNetProbe::localAddresses()
{
    LocalAddresses addresses;
    const QHostInfo info =
        QHostInfo::fromName(m_hostName.isEmpty() ? QHostInfo::localHostName() : m_hostName);
    // A failed look-up leaves resolved empty, but the interfaces are still listed.
    if (info.error() != QHostInfo::NoError)
        addresses.error = info.errorString().toStdString();
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.resolved.push_back(address.toString().toStdString());
    }
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                addresses.upInterfaces.push_back(entry.ip().toString().toStdString());
        }
    }
    return addresses;
}
