// Every configuration readback reply updates the switch states; the status page asks for one each
// time a switch is toggled or a report is written. Writing a configuration reads and normalises a
// file, and a capture turns a frame into hexadecimal text. Measures all three, and the section
// lookup of files with many sections (the reader's time must grow with the file, not its square).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CIni/INI.h"
#include "Files/ConfigFile.h"
#include "Files/PacketCapture.h"
#include "Protocol/ConfigText.h"
#include "Protocol/Packet.h"

namespace {

const std::string kSupplyReply =
    "RESC=1;BOOT=ON;FANE=ON;ENDL=OFF;PAVE=ON;HVSE=OFF;TECE=ON;HVS1=-500;HVS2=-500;"
    "HVS3=-500;TEC1=220;TEC2=220;TEC3=220;TEC4=220;TEC5=220;TEC6=220;TEC7=220;";

void BM_ApplySwitchStates(benchmark::State& state) {
    CSwitchStates states;
    for (auto _ : state) {
        CConfigText::ApplySwitchStates(kSupplyReply, states);
        // A 6-byte array cannot be an asm operand under clang; the clobber keeps the writes.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ApplySwitchStates);

void BM_ReadConfigurationFile(benchmark::State& state) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "qmd416-config-bench.cfg";
    {
        std::ofstream out(file, std::ios::binary);
        out << "; bench\r\n[QMD416 Configuration]\r\n";
        const char* names[] = {"HVSE", "TECE", "BOOT", "FANE", "PAVE", "ENDL", "HVS1", "HVS2",
                               "HVS3", "TEC1", "TEC2", "TEC3", "TEC4", "TEC5", "TEC6", "TEC7"};
        for (const char* name : names) {
            out << name << "=220        ; comment about " << name << "\r\n";
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CConfigFile::ReadConfigurationFile(file.string()));
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_ReadConfigurationFile);

// `range(0)` sections of one entry each, the configuration section last: every header is looked up
// while the file is read, and the configuration section once more at the end.
void BM_ManySections(benchmark::State& state) {
    const auto nSections = static_cast<std::size_t>(state.range(0));
    std::string text;
    for (std::size_t i = 0; i < nSections; ++i) {
        text += "[S" + std::to_string(i) + "]\r\nK=1\r\n";
    }
    text += "[QMD416 Configuration]\r\nHVSE=ON\r\n";
    CINI ini;
    ini.SetText(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ini.GetSectionLines("QMD416 Configuration"));
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<std::int64_t>(nSections));
}
BENCHMARK(BM_ManySections)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 18)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_FormatLargestFrame(benchmark::State& state) {
    std::vector<std::uint8_t> frame(kRxBufferSize);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(i);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CPacketCapture::FormatPacketText(frame, state.range(0) != 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_FormatLargestFrame)->Arg(0)->Arg(1);

} // namespace
