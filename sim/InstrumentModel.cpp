#include "InstrumentModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "Protocol/CommandCatalogue.h"
#include "Protocol/PacketBuilder.h"
#include "Status/ArrayStatus.h"
#include "Status/DppStatus.h"

namespace {

constexpr double kAmbientK = 295.0;
constexpr double kSettledK = 0.5; // a channel is settled within this of its set point
constexpr double kHvRampVoltsPerS = 40.0;
constexpr double kInitSeconds = 2.0; // power-up self test: every channel reports INIT
constexpr int kScaCount = 8;
constexpr std::size_t kSpectrumChannels = 256;
constexpr std::size_t kScopeBytes = 2048;
constexpr std::size_t kDiagnosticBytes = 192;
// Instrument clock at power-up: 2024-11-21 20:12:40, as seconds since 1970-01-01.
constexpr std::int64_t kClockStart = 1732219960;

enum class Kind { Switch, Number, Choice, Reset };

struct ConfigDef {
    const char* name;
    Kind kind;
    long nMin;
    long nMax;
    const char* choices; // Choice: values separated by '|'
    const char* value;   // power-up default
};

// Every name the instrument knows, with its factory default. SCAL/SCAH/SCAO are kept per SCA number
// under the name followed by the number; SCAI selects the number.
const ConfigDef kConfig[] = {
    {"RESC", Kind::Reset, 0, 0, "YES|NO", "NO"},         {"BOOT", Kind::Switch, 0, 0, nullptr, "ON"},
    {"FANE", Kind::Switch, 0, 0, nullptr, "ON"},         {"ENDL", Kind::Switch, 0, 0, nullptr, "OFF"},
    {"PAVE", Kind::Switch, 0, 0, nullptr, "ON"},         {"HVSE", Kind::Switch, 0, 0, nullptr, "OFF"},
    {"TECE", Kind::Switch, 0, 0, nullptr, "OFF"},        {"HVS1", Kind::Number, -500, 500, nullptr, "-130"},
    {"HVS2", Kind::Number, -500, 500, nullptr, "-110"},  {"HVS3", Kind::Number, -500, 500, nullptr, "-150"},
    {"TEC1", Kind::Number, 180, 300, nullptr, "225"},    {"TEC2", Kind::Number, 180, 300, nullptr, "225"},
    {"TEC3", Kind::Number, 180, 300, nullptr, "225"},    {"TEC4", Kind::Number, 180, 300, nullptr, "225"},
    {"TEC5", Kind::Number, 180, 300, nullptr, "225"},    {"TEC6", Kind::Number, 180, 300, nullptr, "225"},
    {"TEC7", Kind::Number, 180, 300, nullptr, "225"},    {"HSL1", Kind::Number, 0, 3, nullptr, "1"},
    {"HSL2", Kind::Number, 0, 3, nullptr, "1"},          {"HSL3", Kind::Number, 0, 3, nullptr, "1"},
    {"HSL4", Kind::Number, 0, 3, nullptr, "2"},          {"HSL5", Kind::Number, 0, 3, nullptr, "2"},
    {"HSL6", Kind::Number, 0, 3, nullptr, "3"},          {"HSL7", Kind::Number, 0, 3, nullptr, "3"},
    {"BTMD", Kind::Choice, 0, 0, "AUTO|MANUAL", "AUTO"}, {"BTDL", Kind::Number, 0, 60, nullptr, "0"},
    {"BTEC", Kind::Switch, 0, 0, nullptr, "OFF"},        {"BTFN", Kind::Switch, 0, 0, nullptr, "ON"},
    {"BTHV", Kind::Switch, 0, 0, nullptr, "OFF"},        {"BTPA", Kind::Switch, 0, 0, nullptr, "ON"},
    {"SCAW", Kind::Number, 50, 1000, nullptr, "100"},    {"SCAI", Kind::Number, 1, kScaCount, nullptr, "1"},
    {"SCAL", Kind::Number, 0, 8191, nullptr, "0"},       {"SCAH", Kind::Number, 0, 8191, nullptr, "8191"},
    {"SCAO", Kind::Choice, 0, 0, "OFF|HIGH|LOW", "OFF"},
};

const ConfigDef* FindDef(const std::string& name) {
    for (const ConfigDef& d : kConfig) {
        if (name == d.name) {
            return &d;
        }
    }
    return nullptr;
}

bool IsPerSca(const std::string& name) {
    return name == "SCAL" || name == "SCAH" || name == "SCAO";
}

std::string KeyOf(const std::string& name, int scaIndex) {
    return IsPerSca(name) ? name + std::to_string(scaIndex) : name;
}

std::map<std::string, std::string> FactoryConfig() {
    std::map<std::string, std::string> config;
    for (const ConfigDef& d : kConfig) {
        if (IsPerSca(d.name)) {
            for (int i = 1; i <= kScaCount; ++i) {
                config[KeyOf(d.name, i)] = d.value;
            }
        } else {
            config[d.name] = d.value;
        }
    }
    return config;
}

// Strict integer: optional sign and 1 to 6 digits.
bool ParseNumber(const std::string& text, long& value) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i >= text.size() || text.size() - i > 6) {
        return false;
    }
    long v = 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') {
            return false;
        }
        v = v * 10 + (text[k] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

bool IsChoice(const char* choices, const std::string& value) {
    std::string_view rest = choices;
    while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        if (rest.substr(0, bar) == value) {
            return true;
        }
        rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    }
    return false;
}

// The value as the instrument keeps it, or empty when the value is refused.
std::string Canonical(const ConfigDef& def, const std::string& value) {
    switch (def.kind) {
    case Kind::Switch:
        return value == "ON" || value == "OFF" ? value : std::string{};
    case Kind::Number: {
        long v = 0;
        if (!ParseNumber(value, v) || v < def.nMin || v > def.nMax) {
            return {};
        }
        return std::to_string(v);
    }
    case Kind::Choice:
    case Kind::Reset:
        return IsChoice(def.choices, value) ? value : std::string{};
    }
    return {};
}

struct Command {
    std::string text; // the command as received, without its ";"
    std::string name;
    std::string value;
    bool bWellFormed = false;
};

// Splits "NAME=VALUE;NAME=VALUE;..." into commands; blanks and line ends between commands are
// tolerated, a missing last ";" too.
std::vector<Command> SplitCommands(std::string_view text) {
    std::vector<Command> commands;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(';', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view part = text.substr(pos, end - pos);
        pos = end + 1;
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) {
            part.remove_prefix(1);
        }
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) {
            part.remove_suffix(1);
        }
        if (part.empty() || part.front() == '\0') {
            continue;
        }
        Command c;
        c.text = std::string(part);
        const std::size_t eq = part.find('=');
        if (eq == 4) {
            c.name = std::string(part.substr(0, 4));
            c.value = std::string(part.substr(5));
            c.bWellFormed = true;
        }
        commands.push_back(std::move(c));
    }
    return commands;
}

std::span<const std::uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void PutWord(std::uint8_t* data, std::size_t offset, long value) {
    const auto w = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(value, -32768L, 32767L)));
    data[offset] = static_cast<std::uint8_t>(w >> 8);
    data[offset + 1] = static_cast<std::uint8_t>(w & 0xFF);
}

void PutLe(std::uint8_t* data, std::size_t offset, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        data[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint8_t SignedByte(double value) {
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(std::lround(value), -128L, 127L)));
}

// Days since 1970-01-01 to a civil date.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe) + static_cast<int>(era) * 400 + (month <= 2 ? 1 : 0);
}

void PutSpan(std::uint8_t* rec, std::size_t dayOffset, std::size_t secondOffset,
             std::chrono::milliseconds span) {
    const std::int64_t total = span.count() / 1000;
    const std::int64_t days = std::min<std::int64_t>(total / 86400, 0xFFFF);
    rec[dayOffset] = static_cast<std::uint8_t>(days >> 8);
    rec[dayOffset + 1] = static_cast<std::uint8_t>(days & 0xFF);
    rec[dayOffset + 2] = static_cast<std::uint8_t>((total / 3600) % 24);
    rec[dayOffset + 3] = static_cast<std::uint8_t>((total / 60) % 60);
    rec[secondOffset] = static_cast<std::uint8_t>(total % 60);
}

std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

std::string SimIdentity::NameLine() const {
    return strName.empty() ? "Halvex QMD416 - S/N " + std::to_string(nSerialNumber) : strName;
}

CInstrumentModel::CInstrumentModel(const SimIdentity& identity, std::uint64_t seed)
    : m_identity(identity), m_nSeed(seed), m_nRngState(seed) {
    m_keptConfig = FactoryConfig();
    for (std::size_t i = 0; i < m_miscData.size(); ++i) {
        m_miscData[i] = 0;
    }
    PowerUp();
}

double CInstrumentModel::Noise(double amplitude) {
    const double u = static_cast<double>(SplitMix(m_nRngState) >> 11) / 9007199254740992.0; // [0, 1)
    return (2.0 * u - 1.0) * amplitude;
}

void CInstrumentModel::PowerUp() {
    m_config = m_keptConfig;
    m_nScaIndex = 1;
    // Boot settings switch the supplies on at power-up when the boot mode is automatic.
    if (m_config["BTMD"] == "AUTO") {
        m_config["TECE"] = m_config["BTEC"];
        m_config["FANE"] = m_config["BTFN"];
        m_config["PAVE"] = m_config["BTPA"];
        m_config["HVSE"] = m_config["BTEC"] == "ON" ? m_config["BTHV"] : "OFF";
    }
    for (int i = 0; i < kSimChannels; ++i) {
        SimChannel& c = m_channels[static_cast<std::size_t>(i)];
        const bool bFault = c.bFault;
        const bool bDisabled = c.bDisabled;
        c = SimChannel{};
        c.bFault = bFault;
        c.bDisabled = bDisabled;
        c.dDetectorTempK = kAmbientK + Noise(0.3);
    }
    m_uptime = std::chrono::milliseconds{0};
    m_sinceContact = std::chrono::milliseconds{0};
    m_nClockSeconds = kClockStart + static_cast<std::int64_t>(m_nSeed % 86400);
    m_nClockRemainderMs = 0;
    m_nRequests = 0;
    m_bMcaEnabled = false;
    m_bScopeArmed = false;
    m_bScopeTriggered = false;
    m_acquisition = std::chrono::milliseconds{0};
    m_spectrum.fill(0);
    m_nFastCount = m_nSlowCount = 0;
    m_nGpCount = 0;
    m_dBoardTempC = 31.0 + Noise(0.5);
    m_dHeatSinkTempC = 27.0 + Noise(0.5);
    UpdateChannelStates();
}

void CInstrumentModel::Advance(std::chrono::milliseconds elapsed) {
    std::int64_t ms = elapsed.count();
    while (ms > 0) {
        const std::int64_t step = std::min<std::int64_t>(ms, 100);
        Step(static_cast<double>(step) / 1000.0);
        m_uptime += std::chrono::milliseconds{step};
        m_sinceContact += std::chrono::milliseconds{step};
        m_nClockRemainderMs += step;
        m_nClockSeconds += m_nClockRemainderMs / 1000;
        m_nClockRemainderMs %= 1000;
        ms -= step;
    }
}

void CInstrumentModel::Step(double dt) {
    const bool bTec = m_config["TECE"] == "ON";
    const bool bHv = m_config["HVSE"] == "ON";
    const bool bFan = m_config["FANE"] == "ON";
    const long hvSupply[4] = {0, std::stol(m_config["HVS1"]), std::stol(m_config["HVS2"]),
                              std::stol(m_config["HVS3"])};
    double tecLoad = 0.0;
    for (int i = 0; i < kSimChannels; ++i) {
        SimChannel& c = m_channels[static_cast<std::size_t>(i)];
        c.nHvSelect = static_cast<std::uint8_t>(std::stol(m_config["HSL" + std::to_string(i + 1)]));
        const bool bWorking = !c.bFault && !c.bDisabled;
        const double setPoint = std::stod(m_config["TEC" + std::to_string(i + 1)]);
        // Each channel cools with its own time constant so that they do not settle in lockstep.
        const double tau = bTec && bWorking ? 6.0 + 0.5 * i : 25.0;
        const double target = bTec && bWorking ? setPoint : kAmbientK;
        c.dDetectorTempK += (target - c.dDetectorTempK) * (1.0 - std::exp(-dt / tau));
        c.dDetectorTempK += Noise(0.01);
        const double tecTarget = bTec && bWorking ? 0.3 + 0.04 * (kAmbientK - c.dDetectorTempK) : 0.0;
        c.dTecVolts += (tecTarget - c.dTecVolts) * (1.0 - std::exp(-dt / 1.0));
        tecLoad += c.dTecVolts;
        const double hvTarget = bHv && bWorking ? static_cast<double>(hvSupply[c.nHvSelect & 3]) : 0.0;
        const double maxStep = kHvRampVoltsPerS * dt;
        c.dHvVolts += std::clamp(hvTarget - c.dHvVolts, -maxStep, maxStep);
    }
    // Board and heat sink warm with the cooler load and cool with the fan.
    const double sinkTarget = 27.0 + tecLoad * 1.2 + (bFan ? 0.0 : 12.0);
    m_dHeatSinkTempC += (sinkTarget - m_dHeatSinkTempC) * (1.0 - std::exp(-dt / 30.0));
    const double boardTarget = 31.0 + tecLoad * 0.6;
    m_dBoardTempC += (boardTarget - m_dBoardTempC) * (1.0 - std::exp(-dt / 40.0));

    if (m_bMcaEnabled) {
        m_acquisition += std::chrono::milliseconds{std::lround(dt * 1000.0)};
        const auto events = static_cast<int>(std::lround(2000.0 * dt + Noise(3.0)));
        for (int e = 0; e < events; ++e) {
            // Two lines over a flat background; the sum of uniforms is close enough to a Gaussian.
            const double u = (Noise(1.0) + 1.0) / 2.0;
            double channel = 0.0;
            if (u < 0.7) {
                channel = 120.0 + (Noise(1.0) + Noise(1.0) + Noise(1.0)) * 3.0;
            } else if (u < 0.8) {
                channel = 133.0 + (Noise(1.0) + Noise(1.0) + Noise(1.0)) * 3.0;
            } else {
                channel = (Noise(1.0) + 1.0) * 128.0;
            }
            const long ch = std::clamp(std::lround(channel), 0L, static_cast<long>(kSpectrumChannels - 1));
            ++m_spectrum[static_cast<std::size_t>(ch)];
        }
        m_nSlowCount += static_cast<std::uint64_t>(std::max(events, 0));
        m_nFastCount += static_cast<std::uint64_t>(std::max(events, 0)) * 115 / 100;
    }
    if (m_bScopeArmed && !m_bScopeTriggered && m_bMcaEnabled) {
        m_bScopeTriggered = true;
    }
    UpdateChannelStates();
}

void CInstrumentModel::UpdateChannelStates() {
    const bool bTec = m_config["TECE"] == "ON";
    const bool bHv = m_config["HVSE"] == "ON";
    const double uptime = static_cast<double>(m_uptime.count()) / 1000.0;
    for (int i = 0; i < kSimChannels; ++i) {
        SimChannel& c = m_channels[static_cast<std::size_t>(i)];
        const double setPoint = std::stod(m_config["TEC" + std::to_string(i + 1)]);
        const long hvSetting =
            c.nHvSelect == 0 ? 0 : std::stol(m_config["HVS" + std::to_string(c.nHvSelect)]);
        if (c.bDisabled) {
            c.nState = SIM_DISABLED;
        } else if (c.bFault) {
            c.nState = SIM_FAULT;
        } else if (uptime < kInitSeconds || !bTec) {
            c.nState = SIM_INIT;
        } else if (std::fabs(c.dDetectorTempK - setPoint) > kSettledK) {
            c.nState = SIM_COOLING;
        } else if (bHv && c.nHvSelect != 0 && hvSetting != 0 &&
                   std::fabs(c.dHvVolts - static_cast<double>(hvSetting)) < 1.0) {
            c.nState = SIM_READY;
        } else {
            c.nState = SIM_PREP;
        }
    }
}

void CInstrumentModel::SetChannelFault(int channel, bool bFault) {
    if (channel >= 0 && channel < kSimChannels) {
        m_channels[static_cast<std::size_t>(channel)].bFault = bFault;
        UpdateChannelStates();
    }
}

void CInstrumentModel::SetChannelDisabled(int channel, bool bDisabled) {
    if (channel >= 0 && channel < kSimChannels) {
        m_channels[static_cast<std::size_t>(channel)].bDisabled = bDisabled;
        UpdateChannelStates();
    }
}

const SimChannel& CInstrumentModel::Channel(int channel) const {
    return m_channels[static_cast<std::size_t>(std::clamp(channel, 0, kSimChannels - 1))];
}

void CInstrumentModel::SetProcessorStatusMode(bool bOn, std::uint8_t deviceType) {
    m_identity.bProcessorStatusMode = bOn;
    m_identity.nProcessorDeviceType = deviceType;
}

std::string CInstrumentModel::ConfigValue(const std::string& name) const {
    if (FindDef(name) == nullptr) {
        return {};
    }
    if (name == "SCAI") {
        return std::to_string(m_nScaIndex);
    }
    const auto it = m_config.find(KeyOf(name, m_nScaIndex));
    return it == m_config.end() ? std::string{} : it->second;
}

std::uint8_t CInstrumentModel::ApplyConfigText(const std::string& text) {
    std::string refused;
    return CheckAndApply(text, false, refused);
}

std::vector<std::uint8_t> CInstrumentModel::MakeFrame(std::uint8_t pid1, std::uint8_t pid2,
                                                      std::span<const std::uint8_t> data) {
    const std::size_t n = std::min<std::size_t>(data.size(), kMaxFrameData);
    std::vector<std::uint8_t> frame(n + kFrameOverhead);
    frame[0] = kSync1;
    frame[1] = kSync2;
    frame[2] = pid1;
    frame[3] = pid2;
    frame[4] = static_cast<std::uint8_t>(n >> 8);
    frame[5] = static_cast<std::uint8_t>(n & 0xFF);
    if (n > 0) {
        std::memcpy(frame.data() + 6, data.data(), n);
    }
    const std::uint16_t c = CPacketBuilder::Checksum({frame.data(), n + 6});
    frame[n + 6] = static_cast<std::uint8_t>(c >> 8);
    frame[n + 7] = static_cast<std::uint8_t>(c & 0xFF);
    return frame;
}

void CInstrumentModel::Ack(std::uint8_t code, std::span<const std::uint8_t> data, Replies& replies) const {
    replies.push_back(MakeFrame(0xFF, code, data));
}

void CInstrumentModel::HandleRequest(std::span<const std::uint8_t> request, Replies& replies) {
    if (request.size() < 2 || request[0] != kSync1 || request[1] != kSync2) {
        Ack(SIM_ACK_SYNC, {}, replies);
        return;
    }
    if (request.size() < kFrameOverhead || (request[4] & 0x80) != 0 ||
        FrameTotalLength(request.data()) > request.size()) {
        Ack(SIM_ACK_LENGTH, {}, replies);
        return;
    }
    if (!CPacketBuilder::VerifyFrameChecksum(request)) {
        Ack(SIM_ACK_CHECKSUM, {}, replies);
        return;
    }
    ++m_nRequests;
    m_sinceContact = std::chrono::milliseconds{0};
    const std::size_t n = FrameTotalLength(request.data()) - kFrameOverhead;
    Dispatch(request[2], request[3], request.subspan(6, n), replies);
}

void CInstrumentModel::Dispatch(std::uint8_t pid1, std::uint8_t pid2, std::span<const std::uint8_t> data,
                                Replies& replies) {
    const std::uint16_t pids = static_cast<std::uint16_t>((pid1 << 8) | pid2);
    switch (pids) {
    case 0x0101: // status
        if (m_identity.bProcessorStatusMode) {
            const auto status = ProcessorStatusData();
            replies.push_back(MakeFrame(0x80, 0x01, status));
        } else {
            const auto status = ArrayStatusData();
            replies.push_back(MakeFrame(0x80, 0x03, status));
        }
        return;
    case 0x0203:   // spectrum and status
    case 0x0204: { // the same, then clear
        const auto spectrum = SpectrumData();
        replies.push_back(MakeFrame(0x81, 0x02, spectrum));
        if (pid2 == 0x04) {
            m_spectrum.fill(0);
            m_nFastCount = m_nSlowCount = 0;
            m_acquisition = std::chrono::milliseconds{0};
        }
        return;
    }
    case 0x0301: // scope data
    case 0x0303: // scope data, then arm again
        if (!m_bScopeTriggered) {
            Ack(SIM_ACK_NO_SCOPE_DATA, {}, replies);
            return;
        }
        replies.push_back(MakeFrame(0x82, 0x01, ScopeData()));
        m_bScopeTriggered = false;
        m_bScopeArmed = pid2 == 0x03;
        return;
    case 0x0302: // misc data
        replies.push_back(MakeFrame(0x82, 0x02, m_miscData));
        return;
    case 0x0305: // diagnostic data
        replies.push_back(MakeFrame(0x82, 0x05, DiagnosticData()));
        return;
    case 0x0307: // NetFinder record over the protocol
        replies.push_back(MakeFrame(0x82, 0x08, NetFinderRecord(0, 0)));
        return;
    case 0x030A: // option calibration of another device family
        Ack(SIM_ACK_NO_CALIBRATION, {}, replies);
        return;
    case 0x2002:
        ConfigWrite(data, true, replies);
        return;
    case 0x2004:
        ConfigWrite(data, false, replies);
        return;
    case 0x2003:
        ConfigRead(data, replies);
        return;
    case 0x3001: // erase FPGA image
    case 0x3005: // erase firmware image 1
        if (data.size() == 2 && std::equal(data.begin(), data.end(), kEraseEnableValue.begin())) {
            ++m_nErasures;
            Ack(SIM_ACK_OK, {}, replies);
        } else {
            Ack(SIM_ACK_BAD_PARAMETER, data, replies);
        }
        return;
    case 0x3009: // switch to firmware image 1: answers, then restarts into it
        if (data.size() == 2 && std::equal(data.begin(), data.end(), kImageSwitchEnableValue.begin())) {
            Ack(SIM_ACK_OK, {}, replies);
            m_nActiveImage = 1;
            PowerUp();
        } else {
            Ack(SIM_ACK_BAD_PARAMETER, data, replies);
        }
        return;
    case 0xF002:
        m_bMcaEnabled = true;
        Ack(SIM_ACK_OK, {}, replies);
        return;
    case 0xF003:
        m_bMcaEnabled = false;
        Ack(SIM_ACK_OK, {}, replies);
        return;
    case 0xF004:
        m_bScopeArmed = true;
        m_bScopeTriggered = false;
        Ack(SIM_ACK_OK, {}, replies);
        return;
    case 0xF006: // autoset fast threshold: nothing to tune in the model
        Ack(SIM_ACK_OK, {}, replies);
        return;
    case 0xF009:
        if (data.size() != kSimMiscDataSize) {
            Ack(SIM_ACK_BAD_PARAMETER, {}, replies);
            return;
        }
        std::copy(data.begin(), data.end(), m_miscData.begin());
        Ack(SIM_ACK_OK, {}, replies);
        return;
    case 0xF089:
        if (data.size() == 2 && std::equal(data.begin(), data.end(), kForceScopeTriggerData.begin())) {
            if (m_bScopeArmed) {
                m_bScopeTriggered = true;
            }
            Ack(SIM_ACK_OK, {}, replies);
        } else if (data.size() == 2 && std::equal(data.begin(), data.end(), kKx27RestartData.begin())) {
            Ack(SIM_ACK_OK, {}, replies);
            PowerUp();
        } else {
            Ack(SIM_ACK_BAD_PARAMETER, data, replies);
        }
        return;
    case 0xF100:
        Ack(SIM_ACK_OK, {}, replies);
        return;
    default: {
        const std::uint8_t refused[2] = {pid1, pid2};
        Ack(SIM_ACK_UNRECOGNIZED, refused, replies);
        return;
    }
    }
}

std::uint8_t CInstrumentModel::CheckAndApply(const std::string& text, bool bKeep, std::string& refused) {
    std::map<std::string, std::string> pending = m_config;
    int scaIndex = m_nScaIndex;
    const std::vector<Command> commands = SplitCommands(text);
    if (commands.empty()) {
        return SIM_ACK_BAD_PARAMETER;
    }
    for (const Command& c : commands) {
        refused = c.text + ";";
        const ConfigDef* def = c.bWellFormed ? FindDef(c.name) : nullptr;
        if (def == nullptr) {
            return SIM_ACK_UNRECOGNIZED;
        }
        const std::string value = Canonical(*def, c.value);
        if (value.empty()) {
            return SIM_ACK_BAD_PARAMETER;
        }
        if (def->kind == Kind::Reset) {
            if (value == "YES") {
                pending = FactoryConfig();
                scaIndex = 1;
            }
            continue;
        }
        if (c.name == "SCAI") {
            scaIndex = std::stoi(value);
            continue;
        }
        // High voltage on an uncooled detector would damage it.
        if (c.name == "HVSE" && value == "ON" && pending["TECE"] != "ON") {
            return SIM_ACK_TEC_OFF;
        }
        pending[KeyOf(c.name, scaIndex)] = value;
    }
    if (pending["TECE"] != "ON") {
        pending["HVSE"] = "OFF";
    }
    refused.clear();
    m_config = std::move(pending);
    m_nScaIndex = scaIndex;
    // A write that is not kept, a reset included, leaves the settings a restart restores alone.
    if (bKeep) {
        m_keptConfig = m_config;
    }
    UpdateChannelStates();
    return SIM_ACK_OK;
}

void CInstrumentModel::ConfigWrite(std::span<const std::uint8_t> data, bool bKeep, Replies& replies) {
    std::string refused;
    const std::uint8_t code =
        CheckAndApply(std::string(reinterpret_cast<const char*>(data.data()), data.size()), bKeep, refused);
    Ack(code, AsBytes(refused), replies);
}

void CInstrumentModel::ConfigRead(std::span<const std::uint8_t> data, Replies& replies) {
    const std::vector<Command> commands =
        SplitCommands(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (commands.empty()) {
        Ack(SIM_ACK_BAD_PARAMETER, {}, replies);
        return;
    }
    int scaIndex = m_nScaIndex;
    std::string reply;
    for (const Command& c : commands) {
        const ConfigDef* def = c.bWellFormed ? FindDef(c.name) : nullptr;
        if (def == nullptr) {
            Ack(SIM_ACK_UNRECOGNIZED, AsBytes(c.text + ";"), replies);
            return;
        }
        if (c.name == "SCAI" && c.value != "?") {
            // In a readback the SCA number selects which SCA the following names report.
            const std::string value = Canonical(*def, c.value);
            if (value.empty()) {
                Ack(SIM_ACK_BAD_PARAMETER, AsBytes(c.text + ";"), replies);
                return;
            }
            scaIndex = std::stoi(value);
        }
        const std::string current =
            c.name == "SCAI" ? std::to_string(scaIndex) : m_config[KeyOf(c.name, scaIndex)];
        reply += c.name + "=" + current + ";";
    }
    m_nScaIndex = scaIndex;
    replies.push_back(MakeFrame(0x82, 0x07, AsBytes(reply)));
}

std::array<std::uint8_t, kSimArrayStatusSize> CInstrumentModel::ArrayStatusData() const {
    namespace L = ArrayStatusLayout;
    std::array<std::uint8_t, kSimArrayStatusSize> s{};
    auto cfg = [this](const std::string& name) { return m_config.at(name); };
    s[L::kDeviceType] = m_identity.nDeviceType;
    s[L::kFirmwareVersion] = m_identity.nFirmwareVersion;
    s[L::kFirmwareBuild] =
        static_cast<std::uint8_t>((m_nActiveImage << 4) | (m_identity.nFirmwareBuild & 0x0F));
    PutLe(s.data(), L::kSerialNumber, m_identity.nSerialNumber, 4);

    int year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(m_nClockSeconds / 86400, year, month, day);
    const std::int64_t secOfDay = m_nClockSeconds % 86400;
    s[L::kClock + 0] = static_cast<std::uint8_t>(month);
    s[L::kClock + 1] = static_cast<std::uint8_t>(day);
    s[L::kClock + 2] = static_cast<std::uint8_t>(year % 100);
    s[L::kClock + 3] = static_cast<std::uint8_t>(secOfDay / 3600);
    s[L::kClock + 4] = static_cast<std::uint8_t>((secOfDay / 60) % 60);
    s[L::kClock + 5] = static_cast<std::uint8_t>(secOfDay % 60);

    const bool bHv = cfg("HVSE") == "ON";
    const bool bTec = cfg("TECE") == "ON";
    const bool bFan = cfg("FANE") == "ON";
    bool bAnyFault = false;
    bool bAllReady = true;
    for (const SimChannel& c : m_channels) {
        bAnyFault = bAnyFault || c.nState == SIM_FAULT;
        bAllReady = bAllReady && (c.nState == SIM_READY || c.nState == SIM_DISABLED);
    }
    s[L::kFeatureSet] = m_identity.nFeatureSet;
    // Global status: one bit per supply in the order of the switches, bit 7 any channel in fault.
    s[L::kGlobalStatus] = static_cast<std::uint8_t>(
        (bHv ? 0x01 : 0) | (bTec ? 0x02 : 0) | (cfg("BOOT") == "ON" ? 0x04 : 0) | (bFan ? 0x08 : 0) |
        (cfg("PAVE") == "ON" ? 0x10 : 0) | (cfg("ENDL") == "ON" ? 0x20 : 0) | (bAnyFault ? 0x80 : 0));
    s[L::kUptimeHours] = static_cast<std::uint8_t>((m_uptime.count() / 3600000) % 256);
    // LED: 1 green (all ready), 2 amber (busy), 3 red (fault).
    s[L::kLedState] = static_cast<std::uint8_t>(bAnyFault ? 3 : (bAllReady ? 1 : 2));

    // The supply monitors wander by a few millivolts, the same way for the same seed and time.
    std::uint64_t state = m_nSeed ^ static_cast<std::uint64_t>(m_uptime.count() / 100);
    auto wobble = [&state](long amplitude) {
        return static_cast<long>(SplitMix(state) % static_cast<std::uint64_t>(2 * amplitude + 1)) - amplitude;
    };
    double tecSum = 0.0;
    for (int i = 0; i < kSimChannels; ++i) {
        const SimChannel& c = m_channels[static_cast<std::size_t>(i)];
        const auto k = static_cast<std::size_t>(i);
        s[L::kChannelState + k] = c.nState;
        PutWord(s.data(), L::kHvMonitor + 2 * k, std::lround(c.dHvVolts * 2.0));
        PutWord(s.data(), L::kDetectorTemp + 2 * k, std::lround(c.dDetectorTempK * 10.0));
        PutWord(s.data(), L::kTecVoltage + 2 * k, std::lround(c.dTecVolts * 1000.0));
        tecSum += c.dTecVolts;
    }
    PutWord(s.data(), L::kMinus5VMonitor, -5010 + wobble(6));
    PutWord(s.data(), L::kPlus3V3Monitor, 3298 + wobble(4));
    PutWord(s.data(), L::kPlus5VMonitor, 5004 - std::lround(tecSum * 3.0) + wobble(6));
    PutWord(s.data(), L::kTecVMonitor, std::lround(tecSum / kSimChannels * 1000.0) + (bTec ? 120 : 0));
    s[L::kBoardTemp] = SignedByte(m_dBoardTempC);
    const long current = 310 + (cfg("PAVE") == "ON" ? 85 : 0) + (cfg("BOOT") == "ON" ? 40 : 0) +
                         (cfg("ENDL") == "ON" ? 250 : 0) + (bFan ? 60 : 0) + (bHv ? 15 : 0) +
                         std::lround(tecSum * 95.0) + wobble(3);
    PutWord(s.data(), L::kCurrentMonitor, current);
    PutWord(s.data(), L::kHv1Setting, std::stol(cfg("HVS1")));
    PutWord(s.data(), L::kHv2Setting, std::stol(cfg("HVS2")));
    PutWord(s.data(), L::kHv3Setting, std::stol(cfg("HVS3")));
    PutWord(s.data(), L::kWord90, 0);
    for (int i = 0; i < kSimChannels; ++i) {
        const std::uint8_t sel = m_channels[static_cast<std::size_t>(i)].nHvSelect & 3;
        s[L::kHvSelect + static_cast<std::size_t>(i / 2)] |=
            static_cast<std::uint8_t>(i % 2 == 0 ? sel : sel << 4);
    }
    s[L::kHeatSinkTemp] = SignedByte(m_dHeatSinkTempC);
    s[L::kFanStatus] = bFan ? 1 : 0;
    s[L::kEcoByte] = 0;
    s[L::kByte99] = 0;
    return s;
}

std::array<std::uint8_t, kSimProcessorStatusSize> CInstrumentModel::ProcessorStatusData() const {
    namespace L = ProcessorStatusLayout;
    std::array<std::uint8_t, kSimProcessorStatusSize> s{};
    const SimChannel& c = m_channels[0];
    PutLe(s.data(), L::kFastCount, m_nFastCount & 0xFFFFFFFFu, 4);
    PutLe(s.data(), L::kSlowCount, m_nSlowCount & 0xFFFFFFFFu, 4);
    PutLe(s.data(), L::kGpCount, m_nGpCount, 4);
    const auto acqMs = static_cast<std::uint64_t>(m_acquisition.count());
    s[L::kAccumulationMs] = static_cast<std::uint8_t>(acqMs % 100);
    PutLe(s.data(), L::kAccumulation100, (acqMs / 100) & 0xFFFFFF, 3);
    PutLe(s.data(), L::kLiveTime, (acqMs * 97 / 100) & 0xFFFFFFFFu, 4);
    PutLe(s.data(), L::kRealTime, acqMs & 0xFFFFFFFFu, 4);
    s[L::kFirmwareVersion] = m_identity.nProcessorFirmware;
    s[L::kFpgaVersion] = m_identity.nFpgaVersion;
    PutLe(s.data(), L::kSerialNumber, m_identity.nSerialNumber & 0x7FFFFFFFu, 4);
    PutWord(s.data(), L::kHighVoltage, std::lround(c.dHvVolts * 2.0));
    const long temp = std::clamp(std::lround(c.dDetectorTempK * 10.0), 0L, 4095L);
    s[L::kDetectorTemp] = static_cast<std::uint8_t>(temp >> 8);
    s[L::kDetectorTemp + 1] = static_cast<std::uint8_t>(temp & 0xFF);
    s[L::kBoardTemp] = SignedByte(m_dBoardTempC);
    s[L::kFirmwareBuild] = m_identity.nFirmwareBuild & 0x0F;
    s[L::kDeviceType] = m_identity.nProcessorDeviceType;
    const long tec = std::clamp(std::lround(c.dTecVolts * 758.5), 0L, 4095L);
    s[L::kTecVoltage] = static_cast<std::uint8_t>(tec >> 8);
    s[L::kTecVoltage + 1] = static_cast<std::uint8_t>(tec & 0xFF);
    // HV supply option fitted; the HV is not inhibited while it is switched on.
    const bool bHv = m_config.at("HVSE") == "ON";
    s[L::kOptions] = static_cast<std::uint8_t>(0x01 | (bHv ? 0x20 : 0x00));
    return s;
}

std::vector<std::uint8_t> CInstrumentModel::SpectrumData() {
    std::vector<std::uint8_t> data(kSpectrumChannels * 3 + kSimProcessorStatusSize);
    for (std::size_t i = 0; i < kSpectrumChannels; ++i) {
        PutLe(data.data(), i * 3, std::min<std::uint32_t>(m_spectrum[i], 0xFFFFFF), 3);
    }
    const auto status = ProcessorStatusData();
    std::copy(status.begin(), status.end(), data.begin() + static_cast<long>(kSpectrumChannels * 3));
    return data;
}

std::vector<std::uint8_t> CInstrumentModel::ScopeData() {
    // One shaped pulse on a noisy baseline, 8-bit samples.
    std::vector<std::uint8_t> data(kScopeBytes);
    for (std::size_t i = 0; i < kScopeBytes; ++i) {
        const double t = static_cast<double>(i) - 512.0;
        const double pulse = t < 0 ? 0.0 : 120.0 * (std::exp(-t / 300.0) - std::exp(-t / 20.0));
        data[i] = static_cast<std::uint8_t>(std::clamp(std::lround(64.0 + pulse + Noise(1.5)), 0L, 255L));
    }
    return data;
}

std::vector<std::uint8_t> CInstrumentModel::DiagnosticData() const {
    // Raw converter readings of the monitors, then the channel temperatures, big-endian words.
    std::vector<std::uint8_t> data(kDiagnosticBytes);
    const auto status = ArrayStatusData();
    std::copy(status.begin(), status.end(), data.begin());
    PutLe(data.data(), 100, m_nRequests, 8);
    data[108] = static_cast<std::uint8_t>(m_nActiveImage);
    data[109] = static_cast<std::uint8_t>(std::min(m_nErasures, 255));
    return data;
}

std::vector<std::uint8_t> CInstrumentModel::NetFinderRecord(std::uint8_t marker,
                                                            std::uint16_t requestId) const {
    std::vector<std::uint8_t> rec(32);
    rec[0] = marker;
    rec[1] = m_identity.nInterfaceState;
    rec[2] = static_cast<std::uint8_t>(requestId >> 8);
    rec[3] = static_cast<std::uint8_t>(requestId & 0xFF);
    PutSpan(rec.data(), 4, 12, m_uptime);
    PutSpan(rec.data(), 8, 13, m_sinceContact);
    std::copy(m_identity.mac.begin(), m_identity.mac.end(), rec.begin() + 14);
    std::copy(m_identity.ipv4.begin(), m_identity.ipv4.end(), rec.begin() + 20);
    // Kept bytes: firmware, build, device type and serial number, for tools that want them.
    rec[24] = m_identity.nFirmwareVersion;
    rec[25] = m_identity.nFirmwareBuild;
    rec[26] = m_identity.nDeviceType;
    PutLe(rec.data(), 27, m_identity.nSerialNumber, 4);
    for (const std::string& text :
         {m_identity.NameLine(), m_identity.strInfo, m_identity.strFirstLabel, m_identity.strSecondLabel}) {
        rec.insert(rec.end(), text.begin(), text.end());
        rec.push_back(0);
    }
    return rec;
}

std::vector<std::uint8_t> CInstrumentModel::NetFinderReply(std::span<const std::uint8_t> request) const {
    if (request.size() != 6 || request[0] != 0 || request[1] != 0 || request[4] != 0xF4 ||
        request[5] != 0xFA) {
        return {};
    }
    const auto id = static_cast<std::uint16_t>((request[2] << 8) | request[3]);
    return NetFinderRecord(1, id);
}
