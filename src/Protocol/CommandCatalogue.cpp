/*
 * Holds the instrument's commands as constant tables and looks them up both ways. Names and
 * request forms are indexed by the same command id, so GetCommandName and GetRequestForm are
 * range-checked array reads, while FindByPids goes back from a request's two id bytes and data to
 * a command id. Some commands share id bytes, and there the data decides. The forms are built and
 * counted at compile time; replies have a small table of their own, searched by id bytes.
 */
#include "Protocol/CommandCatalogue.h"

#include <algorithm>

namespace {

// The position is the command id, so the order must follow the CMD_ constants: an entry inserted
// or removed midway shifts the later names. The compiler rejects too many entries, but too few
// leave empty names at the end.
constexpr std::array<std::string_view, kCommandCount> kNames = {
    "SEND STATUS",
    "SEND SPECTRUM",
    "SEND SPECTRUM STATUS",
    "SEND CLEAR SPECTRUM STATUS",
    "BUFFER SPECTRUM",
    "SEND CLEAR SPECTRUM",
    "BUFFER CLEAR SPECTRUM",
    "SEND BUFFER",
    "SEND SCOPE DATA",
    "SEND 512 BYTE MISC DATA",
    "SEND SCOPE DATA REARM",
    "SEND ETHERNET SETTINGS",
    "SEND DIAGNOSTIC DATA",
    "SEND NETFINDER PACKET",
    "SEND HARDWARE DESCRIPTION",
    "SEND SCA",
    "LATCH SEND SCA",
    "LATCH CLEAR SEND SCA",
    "SEND ROI OR FIXED BLOCK",
    "SCA READ CONFIG PACKET",
    "TEXT CONFIGURATION",
    "TEXT CONFIGURATION NOSAVE",
    "TEXT CONFIGURATION FILTERED",
    "READ TEXT CONFIGURATION",
    "FULL READ TEXT CONFIGURATION",
    "SHORT READ TEXT CONFIGURATION",
    "ERASE FPGA IMAGE",
    "UPLOAD PACKET FPGA",
    "REINITIALIZE FPGA",
    "ERASE UC IMAGE 0",
    "ERASE UC IMAGE 1",
    "ERASE UC IMAGE 2",
    "UPLOAD PACKET UC",
    "SWITCH TO UC IMAGE 0",
    "SWITCH TO UC IMAGE 1",
    "SWITCH TO UC IMAGE 2",
    "UC FPGA CHECKSUMS",
    "CLEAR SPECTRUM BUFFER A",
    "ENABLE MCA MCS",
    "DISABLE MCA MCS",
    "ARM DIGITAL OSCILLOSCOPE",
    "AUTOSET INPUT OFFSET",
    "AUTOSET FAST THRESHOLD",
    "READ IO3 0",
    "WRITE IO3 0",
    "WRITE 512 BYTE MISC DATA",
    "SET DCAL",
    "SET PZ CORRECTION UC TEMP CAL PZ",
    "SET PZ CORRECTION UC TEMP CAL UC",
    "SET BOOT FLAGS",
    "SET HV RQ2 EMULATION",
    "SET TEC RQ2 EMULATION",
    "SET INPUT OFFSET RQ2 EMULATION",
    "SET ADC CAL GAIN OFFSET",
    "SET SPECTRUM OFFSET",
    "REQ SCOPE DATA MISC DATA SCA PACKETS",
    "SET SERIAL NUMBER",
    "CLEAR GP COUNTER",
    "SWITCH SUPPLIES",
    "SEND TEST PACKET",
    "REQ ACK PACKET",
    "FORCE SCOPE TRIGGER",
    "READ NVC3100E OPTION PA CAL",
    "KX27 2 RESTART",
};

constexpr RequestForm Plain(std::uint8_t pid1, std::uint8_t pid2) {
    return {RequestBuilderKind::Plain, pid1, pid2, RequestDataKind::None, {}};
}

// Still the Plain builder, but with two data bytes that belong to the command itself. FindByPids
// compares them to tell apart commands with equal id bytes.
constexpr RequestForm Plain2(std::uint8_t pid1, std::uint8_t pid2, std::array<std::uint8_t, 2> data) {
    return {RequestBuilderKind::Plain, pid1, pid2, RequestDataKind::Fixed2, data};
}

constexpr RequestForm WithData(std::uint8_t pid1, std::uint8_t pid2, RequestDataKind data) {
    return {RequestBuilderKind::WithData, pid1, pid2, data, {}};
}

constexpr std::array<RequestForm, kCommandCount> MakeForms() {
    // Commands not assigned below keep the default form, whose builder is None: they have no
    // request form.
    std::array<RequestForm, kCommandCount> f{};
    f[CMD_SEND_STATUS] = Plain(0x01, 0x01);
    f[CMD_SEND_SPECTRUM_STATUS] = Plain(0x02, 0x03);
    f[CMD_SEND_CLEAR_SPECTRUM_STATUS] = Plain(0x02, 0x04);
    f[CMD_SEND_SCOPE_DATA] = Plain(0x03, 0x01);
    f[CMD_SEND_512_BYTE_MISC_DATA] = Plain(0x03, 0x02);
    f[CMD_SEND_SCOPE_DATA_REARM] = Plain(0x03, 0x03);
    f[CMD_SEND_DIAGNOSTIC_DATA] = Plain(0x03, 0x05);
    f[CMD_SEND_NETFINDER_PACKET] = Plain(0x03, 0x07);
    f[CMD_SCA_READ_CONFIG_PACKET] = {RequestBuilderKind::Plain, 0x20, 0x03, RequestDataKind::ScaReadback, {}};
    f[CMD_TEXT_CONFIGURATION] = WithData(0x20, 0x02, RequestDataKind::Text);
    f[CMD_TEXT_CONFIGURATION_NOSAVE] = WithData(0x20, 0x04, RequestDataKind::Text);
    f[CMD_READ_TEXT_CONFIGURATION] = WithData(0x20, 0x03, RequestDataKind::Text);
    f[CMD_ERASE_FPGA_IMAGE] = Plain2(0x30, 0x01, kEraseEnableValue);
    f[CMD_ERASE_UC_IMAGE_1] = Plain2(0x30, 0x05, kEraseEnableValue);
    f[CMD_SWITCH_TO_UC_IMAGE_1] = Plain2(0x30, 0x09, kImageSwitchEnableValue);
    f[CMD_ENABLE_MCA_MCS] = Plain(0xF0, 0x02);
    f[CMD_DISABLE_MCA_MCS] = Plain(0xF0, 0x03);
    f[CMD_ARM_DIGITAL_OSCILLOSCOPE] = Plain(0xF0, 0x04);
    f[CMD_AUTOSET_FAST_THRESHOLD] = Plain(0xF0, 0x06);
    f[CMD_WRITE_512_BYTE_MISC_DATA] = WithData(0xF0, 0x09, RequestDataKind::MiscBlock);
    f[CMD_SEND_TEST_PACKET] = WithData(0x00, 0x00, RequestDataKind::TestFrame);
    f[CMD_REQ_ACK_PACKET] = Plain(0xF1, 0x00);
    f[CMD_FORCE_SCOPE_TRIGGER] = Plain2(0xF0, 0x89, kForceScopeTriggerData);
    f[CMD_READ_NVC3100E_OPTION_PA_CAL] = Plain(0x03, 0x0A);
    // Same id bytes as CMD_FORCE_SCOPE_TRIGGER, so the two data constants must differ, or the
    // higher id could never be found.
    f[CMD_KX27_2_RESTART] = Plain2(0xF0, 0x89, kKx27RestartData);
    return f;
}

constexpr std::array<RequestForm, kCommandCount> kForms = MakeForms();

constexpr int CountForms() {
    int n = 0;
    for (const RequestForm& f : kForms) {
        n += f.builder != RequestBuilderKind::None ? 1 : 0;
    }
    return n;
}
// Adding or removing a form means changing this number too; it also catches two assignments to the
// same id, where the second would overwrite the first.
static_assert(CountForms() == 25, "the protocol has 25 request forms");

struct ReplyName {
    std::uint8_t pid1;
    std::uint8_t pid2;
    std::string_view name;
};

// The replies the instrument sends; an FF nn acknowledge carries its code in the second byte.
constexpr std::array<ReplyName, 8> kReplies = {{
    {0x80, 0x01, "processor status"},
    {0x80, 0x03, "array status"},
    {0x81, 0x02, "spectrum and status"},
    {0x82, 0x01, "scope data"},
    {0x82, 0x02, "misc data"},
    {0x82, 0x05, "diagnostic data"},
    {0x82, 0x07, "configuration readback"},
    {0x82, 0x08, "NetFinder record"},
}};

// The data a form fixes, if any: a received request with exactly this data is that form's command.
std::span<const std::uint8_t> FixedData(const RequestForm& form) {
    switch (form.data) {
    case RequestDataKind::Fixed2:
        // The span points into `form`, which must outlive it; FindByPids passes entries of kForms,
        // which last for the whole run.
        return {form.fixed.data(), form.fixed.size()};
    case RequestDataKind::ScaReadback:
        return {reinterpret_cast<const std::uint8_t*>(kScaReadbackText.data()), kScaReadbackText.size()};
    default:
        return {};
    }
}

constexpr bool InRange(int id) {
    return id >= 0 && id < kCommandCount;
}

} // namespace

std::string_view CCommandCatalogue::GetCommandName(int id) {
    // An unknown id such as the -1 of FindByPids gives an empty name, so the two calls can be
    // chained.
    return InRange(id) ? kNames[static_cast<std::size_t>(id)] : std::string_view{""};
}

RequestForm CCommandCatalogue::GetRequestForm(int id) {
    return InRange(id) ? kForms[static_cast<std::size_t>(id)] : RequestForm{};
}

// Returns at once on an exact match of fixed data; otherwise the lowest matching command without
// fixed data wins, then the lowest with these id bytes, else -1. For 20 03, the readback text
// gives CMD_SCA_READ_CONFIG_PACKET and other data CMD_READ_TEXT_CONFIGURATION. For F0 89 with
// unknown data the lower of its two ids comes back, so a result does not prove that the data
// matched.
int CCommandCatalogue::FindByPids(std::uint8_t pid1, std::uint8_t pid2, std::span<const std::uint8_t> data) {
    int first = -1;
    int callerData = -1;
    for (int id = 0; id < kCommandCount; ++id) {
        const RequestForm& form = kForms[static_cast<std::size_t>(id)];
        // The test frame form is skipped, so its 00 00 never matches and that pair gives -1.
        if (form.builder == RequestBuilderKind::None || form.data == RequestDataKind::TestFrame ||
            form.pid1 != pid1 || form.pid2 != pid2) {
            continue;
        }
        const std::span<const std::uint8_t> fixed = FixedData(form);
        if (!fixed.empty()) {
            if (std::ranges::equal(fixed, data)) {
                return id;
            }
        } else if (callerData < 0) {
            callerData = id;
        }
        if (first < 0) {
            first = id;
        }
    }
    return callerData >= 0 ? callerData : first;
}

std::string_view CCommandCatalogue::GetReplyName(std::uint8_t pid1, std::uint8_t pid2) {
    if (pid1 == 0xFF) {
        return "acknowledge";
    }
    for (const ReplyName& reply : kReplies) {
        if (reply.pid1 == pid1 && reply.pid2 == pid2) {
            return reply.name;
        }
    }
    // An unlisted pair gives an empty view with a null data(), so test it with empty().
    return {};
}
