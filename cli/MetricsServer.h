#pragma once
// A small HTTP/1.1 responder for the metrics: GET (or HEAD) /metrics answers with the text
// `produce` gives at that moment, "/" with a line that points there, anything else 404 or 405.
// One request per connection; a request is read up to its blank line within 8 KB and 5 s, and at
// most 32 connections are served at once (more are closed at once). Runs on the thread that
// created it.

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

class QTcpServer;
class QTcpSocket;

class CMetricsServer : public QObject {
public:
    using Producer = std::function<std::string()>;
    explicit CMetricsServer(Producer produce, QObject* pParent = nullptr);
    ~CMetricsServer() override;

    // Listens on `dwAddress` (as in Protocol/Ipv4Address.h):`nPort` (0: a free port). False with the reason.
    bool Listen(std::uint32_t dwAddress, std::uint16_t nPort, std::string& strError);
    std::uint16_t Port() const;

    static constexpr int kMaxConnections = 32;
    static constexpr qsizetype kMaxRequestBytes = 8192;
    static constexpr int kRequestTimeoutMs = 5000;

private:
    void OnConnection();
    void OnReadable(QTcpSocket* pSocket);

    Producer m_produce;
    QTcpServer* m_pServer;
    int m_nOpen = 0;
};
