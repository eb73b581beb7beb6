/*
 * Runs the simulator as a child process and turns its standard output into endpoints for a test.
 * The constructor blocks while it reads lines, until one is exactly "ready", the child ends or a
 * deadline passes, so a test has to check IsReady() before relying on the endpoint lists. The pump
 * functions are independent of the child: they drive Qt's event loop while a test waits.
 */
#include "SimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <sstream>

#include "Protocol/Ipv4Address.h"

namespace {

bool ParseEndpoint(const std::string& text, SimEndpoint& endpoint) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    endpoint.nPort = static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)));
    return ParseIpv4(text.substr(0, colon), endpoint.dwAddress);
}

} // namespace

CSimProcess::CSimProcess(const std::vector<std::string>& args) {
    QStringList list = {"--port", "0", "--netfinder-port", "0", "--no-serial"};
    for (const std::string& a : args) {
        list << QString::fromStdString(a);
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QMD416_SIM_PATH), list);
    if (!m_process.waitForStarted(5000)) {
        return;
    }
    QElapsedTimer timer;
    timer.start();
    while (!m_bReady && timer.elapsed() < 10000) {
        // Waiting in slices of 200 ms lets the loop notice a child that has ended, or the
        // deadline, without a line arriving.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(200)) {
            if (m_process.state() != QProcess::Running) {
                return;
            }
            continue;
        }
        // Drains every complete line, so endpoints that arrive in the same batch after "ready" are
        // still collected.
        while (m_process.canReadLine()) {
            const std::string line = m_process.readLine().trimmed().toStdString();
            m_strOutput += line + "\n";
            if (line == "ready") {
                m_bReady = true;
            }
            std::istringstream words(line);
            std::string word;
            while (words >> word) {
                SimEndpoint endpoint;
                if (word.rfind("udp=", 0) == 0 && ParseEndpoint(word.substr(4), endpoint)) {
                    m_udp.push_back(endpoint);
                } else if (word.rfind("netfinder=", 0) == 0 && ParseEndpoint(word.substr(10), endpoint)) {
                    m_netFinder.push_back(endpoint);
                }
            }
        }
    }
}

CSimProcess::~CSimProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool PumpUntil(const std::function<bool()>& done, int milliseconds) {
    QTimer tick; // keeps the wait below from blocking past the deadline
    tick.start(10);
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // Asked once more, so a condition met by the last batch of events counts even when the time is
    // up.
    return done();
}

void PumpFor(int milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
}
