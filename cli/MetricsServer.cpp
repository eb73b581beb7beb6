/*
 * Serves the text of a producer callback over HTTP from Qt's event loop, without threads. Each
 * accepted socket is counted, then its input is peeked at until the blank line that ends the
 * headers has come, answered once and disconnected. The "answered" property on the socket marks
 * that one reply, and the socket's destruction gives its place back.
 */
#include "MetricsServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "Protocol/Ipv4Address.h"
#include "Status/StatusMetrics.h"

namespace {

// For HEAD the length still tells the size of the body that GET would bring, but the body is left
// out.
QByteArray Response(const char* status, std::string_view contentType, const std::string& body, bool bHead) {
    QByteArray out = QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: " +
                     QByteArray(contentType.data(), static_cast<qsizetype>(contentType.size())) +
                     "\r\nContent-Length: " + QByteArray::number(static_cast<qulonglong>(body.size())) +
                     "\r\nConnection: close\r\n\r\n";
    if (!bHead) {
        out.append(body.data(), static_cast<qsizetype>(body.size()));
    }
    return out;
}

} // namespace

CMetricsServer::CMetricsServer(Producer produce, QObject* pParent)
    : QObject(pParent), m_produce(std::move(produce)), m_pServer(new QTcpServer(this)) {
    connect(m_pServer, &QTcpServer::newConnection, this, &CMetricsServer::OnConnection);
}

CMetricsServer::~CMetricsServer() = default;

bool CMetricsServer::Listen(std::uint32_t dwAddress, std::uint16_t nPort, std::string& strError) {
    // The address's bytes lowest first are its dotted order; QHostAddress takes the host's order.
    const std::array<std::uint8_t, 4> b = Ipv4Bytes(dwAddress);
    const quint32 host = (quint32{b[0]} << 24) | (quint32{b[1]} << 16) | (quint32{b[2]} << 8) | quint32{b[3]};
    if (!m_pServer->listen(QHostAddress(host), nPort)) {
        strError = m_pServer->errorString().toStdString();
        return false;
    }
    return true;
}

// After Listen with port 0 this is the port the system chose.
std::uint16_t CMetricsServer::Port() const {
    return m_pServer->serverPort();
}

void CMetricsServer::OnConnection() {
    while (QTcpSocket* pSocket = m_pServer->nextPendingConnection()) {
        // A refused socket is not counted and has no handlers yet, so it must be deleted here.
        if (m_nOpen >= kMaxConnections) {
            pSocket->abort();
            pSocket->deleteLater();
            continue;
        }
        ++m_nOpen;
        connect(pSocket, &QTcpSocket::readyRead, this, [this, pSocket] { OnReadable(pSocket); });
        connect(pSocket, &QTcpSocket::disconnected, pSocket, &QObject::deleteLater);
        // The count falls on destruction, not on disconnection, so a socket waiting for its
        // deferred deletion still holds a place.
        connect(pSocket, &QObject::destroyed, this, [this] { --m_nOpen; });
        // A client that never finishes its request is dropped.
        QTimer::singleShot(kRequestTimeoutMs, pSocket, [pSocket] { pSocket->abort(); });
    }
}

void CMetricsServer::OnReadable(QTcpSocket* pSocket) {
    // Input after the reply is thrown away, so a second request on the connection gets no answer.
    if (pSocket->property("answered").toBool()) {
        pSocket->readAll();
        return;
    }
    // Peeking leaves the bytes buffered: a request that arrives in pieces is searched from its
    // start each time.
    const QByteArray seen = pSocket->peek(kMaxRequestBytes);
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) {
        if (seen.size() >= kMaxRequestBytes) {
            pSocket->write(
                Response("431 Request Header Fields Too Large", "text/plain", "request too large\n", false));
            pSocket->setProperty("answered", true);
            pSocket->disconnectFromHost();
        }
        return;
    }
    pSocket->read(end + 4);
    // "GET /metrics?x=1 HTTP/1.1" gives the method GET and the path /metrics. value() yields an
    // empty array for a missing word, so a malformed line ends in 405 or 404.
    const QList<QByteArray> words = seen.left(seen.indexOf("\r\n")).split(' ');
    const QByteArray method = words.value(0);
    QByteArray path = words.value(1);
    path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
    const bool bHead = method == "HEAD";
    QByteArray response;
    if (method != "GET" && !bHead) {
        response = Response("405 Method Not Allowed", "text/plain", "only GET and HEAD\n", false);
    } else if (path == "/metrics") {
        response = Response("200 OK", CStatusMetrics::kContentType, m_produce(), bHead);
    } else if (path == "/") {
        response = Response("200 OK", "text/plain", "qmd416ctl: the metrics are at /metrics\n", bHead);
    } else {
        response = Response("404 Not Found", "text/plain", "not found; the metrics are at /metrics\n", bHead);
    }
    pSocket->setProperty("answered", true);
    pSocket->write(response);
    // Closes only after the pending reply is written; the timer from OnConnection still limits how
    // long that may take.
    pSocket->disconnectFromHost();
}
