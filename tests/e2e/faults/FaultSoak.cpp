// Soak: polls "SEND STATUS" through the link for a bounded time against qmd416-sim misbehaving in
// several ways at once, switching between UDP, the pseudo-terminal and the simulated USB backend,
// and prints the resident memory at the start and at the end with what the replies came to.
//
//   fault_soak [--seconds N] [--interval MS]      (defaults: 600 s, a request every 50 ms)
//
// Exit code 0 when it ran to the end and every transport was served at least once.

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "DeviceIO/DeviceLink.h"
#include "Platform/MessageBox.h"
#include "Protocol/CommandCatalogue.h"
#include "support/EventWait.h"
#include "support/LinkRig.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

class CCountingStatusLine final : public IStatusLine {
public:
    void SetStatusField(StatusField field, const std::string& strText) override {
        if (field == StatusField::Reply && !strText.empty()) {
            ++replies[strText];
            m_strLast = strText;
        }
    }
    int GetActiveIndex() const override { return 1; }
    std::map<std::string, long> replies;
    std::string m_strLast;
};

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    long nSeconds = 600;
    int nIntervalMs = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            nSeconds = std::strtol(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--interval") == 0) {
            nIntervalMs = static_cast<int>(std::strtol(argv[i + 1], nullptr, 10));
        }
    }
    if (nSeconds < 1 || nSeconds > 24 * 3600 || nIntervalMs < 1 || nIntervalMs > 60000) {
        std::fprintf(stderr, "fault_soak: --seconds 1..86400, --interval 1..60000\n");
        return 2;
    }
    const CTempFolder folder("qmd416-soak");
    const auto dir = folder.Path();
    // Both misbehave in every way that still lets some replies through; garbage before a serial
    // reply would make the whole reply ignored, so only UDP gets it.
    const std::vector<std::string> faults = {
        "--no-netfinder", "--seed", "11",      "--drop", "0.1",          "--corrupt", "0.1",
        "--split",        "40",     "--delay", "5",      "--time-scale", "50"};
    std::vector<std::string> udpArgs = {"--port", "0", "--no-serial", "--garbage", "12"};
    std::vector<std::string> serialArgs = {"--no-udp", "--link", (dir / "COM7").string()};
    udpArgs.insert(udpArgs.end(), faults.begin(), faults.end());
    serialArgs.insert(serialArgs.end(), faults.begin(), faults.end());
    CSimProcess sim(udpArgs);
    CSimProcess serialSim(serialArgs);
    if (!sim.Ready() || !serialSim.Ready()) {
        std::fprintf(stderr, "fault_soak: the simulator did not start\n");
        return 1;
    }

    qmd416test::CLinkRig rig;
    // Every box is printed as it comes (the rig's recorder would keep them all for ten minutes).
    long nBoxes = 0;
    Platform::SetMessageBoxHook([&nBoxes](const Platform::MessageBoxRequest& r) {
        std::fprintf(stderr, "fault_soak: box: %s\n", r.text.c_str());
        ++nBoxes;
        return Platform::IDOK;
    });
    CCommSettings& settings = rig.settings;
    CDeviceLink& link = rig.link;
    CCountingStatusLine status;
    link.SetStatusLine(&status);

    rig.UseSimUsb(1);
    bool bOk = rig.usb.ConnectDevice(0) == CUsbDevice::kConnected;
    bOk = bOk && rig.UseUdp(sim.UdpPort());
    bOk = bOk && rig.UseSerial(dir.string(), 7);
    if (!bOk) {
        std::fprintf(stderr, "fault_soak: could not open every transport\n");
        return 1;
    }

    const int interfaces[3] = {INTERFACE_ETHERNET, INTERFACE_RS232, INTERFACE_USB};
    std::map<int, long> served;
    long nRequests = 0;
    long nStartRss = -1;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(nSeconds);
    // The first few seconds fill the caches; memory is measured from there on.
    const auto warm = start + std::chrono::seconds(std::min<long>(10, nSeconds / 10));
    while (std::chrono::steady_clock::now() < end) {
        // Each transport for a second in turn, so faults meet every path.
        const long nSecond =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
                .count();
        settings.m_nCurrentInterface = static_cast<std::uint8_t>(interfaces[nSecond % 3]);
        status.m_strLast.clear();
        link.SendCommand(CMD_SEND_STATUS);
        ++nRequests;
        qmd416test::WaitFor([] { return false; }, nIntervalMs);
        if (status.m_strLast == "Received QMD416 Status") {
            ++served[settings.m_nCurrentInterface];
        }
        if (nStartRss < 0 && std::chrono::steady_clock::now() >= warm) {
            nStartRss = ResidentKiB();
            std::printf("fault_soak: RSS at start %ld KiB\n", nStartRss);
            std::fflush(stdout);
        }
    }
    const long nEndRss = ResidentKiB();
    rig.comm.ClosePort();
    rig.socket.Close();
    sim.Terminate();
    serialSim.Terminate();

    std::printf("fault_soak: %ld s, %ld requests; served over UDP %ld, serial %ld, USB %ld\n", nSeconds,
                nRequests, served[INTERFACE_ETHERNET], served[INTERFACE_RS232], served[INTERFACE_USB]);
    for (const auto& [text, count] : status.replies) {
        std::printf("fault_soak:   \"%s\" %ld\n", text.c_str(), count);
    }
    std::printf("fault_soak: RSS at start %ld KiB, at end %ld KiB (%+ld KiB); message boxes %ld\n", nStartRss,
                nEndRss, nEndRss - nStartRss, nBoxes);
    const bool bServedAll =
        served[INTERFACE_ETHERNET] > 0 && served[INTERFACE_RS232] > 0 && served[INTERFACE_USB] > 0;
    return bServedAll && nBoxes == 0 ? 0 : 1;
}
