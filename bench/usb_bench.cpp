// The USB exchange on the simulated instrument: a whole Transfer (the 50 ms pause included) and the
// backend's own share of it, which is what the transport adds beyond the pause.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/PacketBuilder.h"

namespace {

std::vector<std::uint8_t> StatusRequest() {
    std::vector<std::uint8_t> tx(kMaxTxFrame);
    CPacketBuilder().BuildRequest(tx, CMD_SEND_STATUS);
    tx.resize(FrameTotalLength(tx.data()));
    return tx;
}

void BM_UsbTransferStatus(benchmark::State& state) {
    CUsbDevice usb(std::make_unique<CSimUsbBackend>(1));
    if (usb.ConnectDevice(0) != CUsbDevice::kConnected) {
        state.SkipWithError("no simulated device");
        return;
    }
    const std::vector<std::uint8_t> tx = StatusRequest();
    std::vector<std::uint8_t> rx(kRxBufferSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(usb.Transfer(tx, usb.m_deviceData, rx));
    }
}
BENCHMARK(BM_UsbTransferStatus)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SimBackendStatusExchange(benchmark::State& state) {
    CSimUsbBackend sim(1);
    std::string path;
    sim.DevicePath(0, path);
    const int handle = sim.Initialize(sim.Open(path));
    const std::vector<std::uint8_t> tx = StatusRequest();
    std::vector<std::uint8_t> rx(kRxBufferSize);
    std::size_t n = 0;
    for (auto _ : state) {
        sim.WritePipe(handle, 0x02, tx, n);
        benchmark::DoNotOptimize(sim.ReadPipe(handle, 0x81, rx, n));
    }
}
BENCHMARK(BM_SimBackendStatusExchange)->Unit(benchmark::kMicrosecond);

} // namespace
