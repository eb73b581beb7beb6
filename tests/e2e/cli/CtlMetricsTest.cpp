// The metrics of a watch over several instruments as Prometheus itself reads them: the packaged
// prometheus scrapes qmd416ctl's endpoint on loopback, and its query API gives back the values,
// the link and the identity of each instrument. Skipped, with the reason, where prometheus cannot
// run (scripts/install-deps.sh test installs it).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// A loopback port no one listens on now.
int FreePort() {
    // The address keeps port 0, which asks the system to choose a free port, and getsockname then
    // tells which one it was. The socket is closed before returning so that the program under test
    // can bind the port itself. A failure gives 0, which callers can check for.
    const int h = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In and out: getsockname needs the size of the buffer here and overwrites it with the size of
    // the address.
    socklen_t nLength = sizeof address;
    int port = 0;
    if (::bind(h, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(h, reinterpret_cast<sockaddr*>(&address), &nLength) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(h);
    return port;
}

// The body of GET `path` on 127.0.0.1:`port`, empty when there is no whole answer within 2 s.
std::string Get(int port, const std::string& path) {
    const int h = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string reply;
    if (::connect(h, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // HTTP/1.0 without keep-alive makes the server close the connection after its answer. The
        // read loop relies on that: it takes the end of the stream as the end of the body and
        // never looks at Content-Length.
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
        // SIGPIPE would end the whole test program.
        if (::send(h, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            const auto deadline = Clock::now() + std::chrono::seconds(2);
            char buffer[65536];
            while (Clock::now() < deadline) {
                // Waits in steps of 100 ms, so the deadline is looked at again even when the
                // server sends nothing.
                pollfd p{h, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) {
                    continue;
                }
                const ssize_t n = ::recv(h, buffer, sizeof buffer, 0);
                // Zero means that the server has closed, a negative value that the connection
                // failed; either way nothing more will come.
                if (n <= 0) {
                    break;
                }
                reply.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(h);
    // The body starts after the first blank line. The status code is not examined, so the text of
    // an error page is returned like any other body.
    const std::size_t body = reply.find("\r\n\r\n");
    return reply.rfind("HTTP/1.", 0) == 0 && body != std::string::npos ? reply.substr(body + 4)
                                                                       : std::string();
}

// The samples of a query's vector result, by the value of `label`.
std::map<std::string, double> Query(int port, const std::string& metric, const std::string& label) {
    // Keys are the instrument's name, or name/label when a label is asked for, such as
    // "north/live". Samples with the same key overwrite each other, so the label has to tell them
    // apart wherever a caller counts entries. The metric goes into the URL unescaped and should be
    // a plain name.
    std::map<std::string, double> samples;
    const std::string body = Get(port, "/api/v1/query?query=" + metric);
    const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    // No answer or a refused query gives an empty map, so a caller waiting for Prometheus to come
    // up can simply ask again.
    if (reply.value("status").toString() != "success") {
        return samples;
    }
    for (const QJsonValue& result : reply.value("data").toObject().value("result").toArray()) {
        const QJsonObject sample = result.toObject();
        const QJsonObject labels = sample.value("metric").toObject();
        // A series without an instrument label gets the empty text as its key, which is how the
        // scrape's own "up" sample is found.
        std::string key = labels.value("instrument").toString().toStdString();
        if (!label.empty()) {
            key += "/" + labels.value(QString::fromStdString(label)).toString().toStdString();
        }
        // Prometheus returns a value as a pair of the time and the number written as a string,
        // hence element 1 and the conversion from text.
        samples[key] = sample.value("value").toArray().at(1).toString().toDouble();
    }
    return samples;
}

// The value of one sample line of the endpoint's text.
double Sample(const std::string& text, const std::string& head) {
    // The newline before and the blank after the head tie the match to a whole name with its
    // labels, so a longer name or a TYPE line cannot match. Those two characters are the 2 added
    // when the number is cut out; stod then stops at the line's end.
    const std::size_t at = text.find("\n" + head + " ");
    // A missing sample gives -1e9, which is none of the values expected here, so comparisons fail
    // instead of throwing.
    return at == std::string::npos ? -1e9 : std::stod(text.substr(at + head.size() + 2));
}

const char* const kPrometheus = "/usr/bin/prometheus";

TEST(CtlMetrics, PrometheusScrapesEveryInstrumentsValues) {
    if (::access(kPrometheus, X_OK) != 0) {
        GTEST_SKIP() << kPrometheus << " is not installed (scripts/install-deps.sh test installs it)";
    }
    // An executable file may still fail to start on this machine, so it is run once before the
    // test depends on it.
    const qmd416test::ProgramRun version = qmd416test::RunProgram(kPrometheus, {"--version"});
    if (version.code != 0) {
        GTEST_SKIP() << kPrometheus << " --version does not run here: " << version.err;
    }

    // Declared before the programs that use the folder: locals are destroyed in reverse order, so
    // the folder goes last.
    CTempFolder scratch{"qmd416ctl-metrics"};
    CSimProcess sim(qmd416test::UdpOnlyArgs({"--instruments", "2", "--by-port", "--no-netfinder"}));
    ASSERT_TRUE(sim.Ready()) << sim.StartupText();
    // These ports are not reserved, only found free, and are handed to the two programs further
    // down.
    const int metricsPort = FreePort();
    const int prometheusPort = FreePort();
    ASSERT_NE(metricsPort, 0);
    ASSERT_NE(prometheusPort, 0);
    // One instrument per line: name, transport and address. The names north and south return as
    // the instrument label in the samples, and each has its own simulator port.
    scratch.Write("fleet.list", "north udp 127.0.0.1:" + std::to_string(sim.UdpPort(1)) +
                                    "\nsouth udp 127.0.0.1:" + std::to_string(sim.UdpPort(2)) + "\n");
    qmd416test::CBackgroundProgram monitor(qmd416test::CtlPath(),
                                           {"status", "--watch", "0.5", "--instruments",
                                            (scratch.Path() / "fleet.list").string(), "--metrics",
                                            "127.0.0.1:" + std::to_string(metricsPort)});
    ASSERT_TRUE(monitor.Started());

    // The endpoint serves both instruments once each has answered.
    std::string text;
    // The loop ends on success or after 10 s without saying which, so the assertion after it
    // decides. Until an instrument has answered, its sample is missing or not 1.
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
        text = Get(metricsPort, "/metrics");
        if (Sample(text, "qmd416_up{instrument=\"north\"}") == 1 &&
            Sample(text, "qmd416_up{instrument=\"south\"}") == 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(Sample(text, "qmd416_up{instrument=\"south\"}"), 1) << text;

    // The short scrape interval is needed because Prometheus defaults to one minute, longer than
    // the 40 s allowed for the first samples below.
    scratch.Write("prometheus.yml", "global:\n"
                                    "  scrape_interval: 1s\n"
                                    "scrape_configs:\n"
                                    "  - job_name: qmd416\n"
                                    "    static_configs:\n"
                                    "      - targets: ['127.0.0.1:" +
                                        std::to_string(metricsPort) + "']\n");
    qmd416test::RunSetup setup;
    setup.cwd = scratch.Path().string();
    // Configuration, database and working directory all lie in the scratch folder, and it listens
    // on loopback alone, so a run leaves the system's own Prometheus data untouched.
    qmd416test::CBackgroundProgram prometheus(
        kPrometheus,
        {"--config.file=" + (scratch.Path() / "prometheus.yml").string(),
         "--storage.tsdb.path=" + (scratch.Path() / "data").string(),
         "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort), "--log.level=warn"},
        setup);
    ASSERT_TRUE(prometheus.Started());

    // Every channel of both instruments, once Prometheus has scraped.
    std::map<std::string, double> hv;
    for (const auto deadline = Clock::now() + std::chrono::seconds(40); Clock::now() < deadline;) {
        hv = Query(prometheusPort, "qmd416_channel_hv_monitor_volts", "channel");
        // Two instruments with seven channels each make 14 different keys. Fewer means that the
        // scrape has not happened yet or that an instrument is missing from it.
        if (hv.size() == 14) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(hv.size(), 14u) << "no scrape of both instruments' seven channels";
    // Prometheus makes the "up" series itself, one per target. Both instruments are behind one
    // endpoint, so there is a single sample, and it has no instrument label.
    EXPECT_EQ(Query(prometheusPort, "up", ""), (std::map<std::string, double>{{"", 1}}))
        << "the scrape itself";
    EXPECT_EQ(Query(prometheusPort, "qmd416_up", ""),
              (std::map<std::string, double>{{"north", 1}, {"south", 1}}));
    // The sample's value is a constant 1 and the identity is in its labels, so the serial number
    // is checked as part of the key.
    EXPECT_EQ(Query(prometheusPort, "qmd416_info", "serial_number"),
              (std::map<std::string, double>{{"north/1234", 1}, {"south/1235", 1}}));
    // Each state has its own sample, 1 for the present one and 0 for another. Using at() makes a
    // missing state fail the test, where operator[] would quietly supply 0.
    const std::map<std::string, double> live = Query(prometheusPort, "qmd416_link_state", "state");
    EXPECT_EQ(live.at("north/live"), 1);
    EXPECT_EQ(live.at("south/connecting"), 0);
    // Values that hold still are the ones the endpoint serves now, in the units the names say.
    text = Get(metricsPort, "/metrics");
    const std::map<std::string, double> settings = Query(prometheusPort, "qmd416_hv_setting_volts", "supply");
    ASSERT_EQ(settings.size(), 6u);
    // A key such as "north/x" is taken apart at the slash to rebuild the sample line's labels.
    // Comparing for exact equality works because these are settings that do not move between the
    // scrape and the direct read.
    for (const auto& [key, value] : settings) {
        const std::string name = key.substr(0, key.find('/'));
        const std::string supply = key.substr(key.find('/') + 1);
        EXPECT_EQ(value, Sample(text, "qmd416_hv_setting_volts{instrument=\"" + name + "\",supply=\"" +
                                          supply + "\"}"))
            << key;
    }
    const std::map<std::string, double> temperature =
        Query(prometheusPort, "qmd416_channel_detector_temperature_kelvin", "channel");
    ASSERT_EQ(temperature.size(), 14u);
    for (const auto& [key, value] : temperature) {
        // A detector at 220 K is about -53 degrees Celsius, so a value left in Celsius would fall
        // below the lower limit.
        EXPECT_GT(value, 150.0) << key << ": kelvin, not degrees Celsius";
        EXPECT_LT(value, 320.0) << key;
    }
    const std::map<std::string, double> age = Query(prometheusPort, "qmd416_last_reply_age_seconds", "");
    ASSERT_EQ(age.size(), 2u);
    for (const auto& [key, value] : age) {
        EXPECT_GE(value, 0.0) << key;
        // With a poll every 0.5 s and a scrape every second, an age near 5 s would mean that
        // replies had stopped arriving.
        EXPECT_LT(value, 5.0) << key;
    }
    // An unknown name is a successful query with no samples, the same empty map as a failed one.
    // The next query, which must return two, shows that the server still answers.
    EXPECT_EQ(Query(prometheusPort, "qmd416_supply_monitor_volts", "").size(), 0u) << "no such name";
    EXPECT_EQ(Query(prometheusPort, "qmd416_plus5v_monitor_volts", "").size(), 2u);
    EXPECT_EQ(prometheus.Stop(SIGTERM), 0);
    EXPECT_EQ(monitor.Stop(SIGTERM), 0) << "no poll missed";
}

// What the endpoint answers besides the metrics, and that no client can hold it.
TEST(CtlMetrics, TheEndpointAnswersEveryRequestAndHoldsNoClient) {
    CSimProcess sim(qmd416test::UdpOnlyArgs({"--no-netfinder"}));
    ASSERT_TRUE(sim.Ready()) << sim.StartupText();
    const int port = FreePort();
    qmd416test::CBackgroundProgram monitor(qmd416test::CtlPath(),
                                           {"status", "--watch", "0.5", "--udp",
                                            "127.0.0.1:" + std::to_string(sim.UdpPort()), "--metrics",
                                            "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(monitor.Started());
    std::string text;
    // Waits only for a first answer of any kind; whether it is the metrics text is checked after
    // the loop.
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         Clock::now() < deadline && text.empty();) {
        text = Get(port, "/metrics");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(text.find("# TYPE qmd416_up gauge\n"), std::string::npos) << text;

    // The raw answer to `request`, read until the endpoint closes (at most 7 s).
    const auto exchange = [port](const std::string& request, bool bClose = true) {
        // Unlike Get, this returns the status line and headers too, since the cases below check
        // them.
        const int h = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        std::string reply;
        if (::connect(h, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::send(h, request.data(), request.size(), MSG_NOSIGNAL);
            // Closes just the sending side: the endpoint sees that no more will come, and its
            // answer can still be read. With bClose false the connection stays open, as with a
            // client that stalls.
            if (bClose) {
                ::shutdown(h, SHUT_WR);
            }
            char buffer[65536];
            // Must stay longer than the 6.5 s limit checked at the end of the test, or giving up
            // here could pass for the endpoint dropping the client.
            const auto deadline = Clock::now() + std::chrono::seconds(7);
            while (Clock::now() < deadline) {
                pollfd p{h, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) {
                    continue;
                }
                const ssize_t n = ::recv(h, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                reply.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(h);
        return reply;
    };
    struct Case {
        std::string request;
        std::string status;
        bool bBody; // the metrics themselves
    };
    // A query string does not change the page, HEAD brings headers without the metrics, and the
    // root is a page of its own. The last request is 9000 letters with no line end, so it has to
    // be refused for its size before it is complete; the expected text there stops at the code
    // 431.
    const std::vector<Case> cases = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", true},
        {"GET /metrics?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", true},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", false},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", false},
        {"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", false},
        {"GET /" + std::string(9000, 'a'), "HTTP/1.1 431", false},
    };
    for (const Case& c : cases) {
        const std::string reply = exchange(c.request);
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.request.substr(0, 40) << "\n" << reply.substr(0, 200);
        // The opening brace matters: it occurs in a sample line but not in the TYPE line, so this
        // detects real values.
        EXPECT_EQ(reply.find("qmd416_up{") != std::string::npos, c.bBody) << c.request.substr(0, 40);
        if (c.status == "HTTP/1.1 200 OK" && c.bBody) {
            EXPECT_NE(reply.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
        }
    }
    // A client that never ends its request is dropped, and the endpoint goes on serving.
    const auto start = Clock::now();
    // The request lacks the blank line that ends its headers, and the sending side stays open, so
    // the endpoint cannot know whether more will follow. An empty reply means that it closed
    // without answering.
    EXPECT_EQ(exchange("GET /metrics HTTP/1.1\r\n", false), "");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(6500));
    // A new connection straight afterwards shows that the stalled one did not take the endpoint
    // down with it.
    EXPECT_NE(Get(port, "/metrics").find("qmd416_up{"), std::string::npos);
    EXPECT_EQ(monitor.Stop(SIGTERM), 0);
}

} // namespace
