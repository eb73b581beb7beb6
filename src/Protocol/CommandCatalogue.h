#pragma once
// The command catalogue of the instrument protocol: the 64 command identifiers with
// their name texts, and the 25 request forms that the two builders of CPacketBuilder accept.
//
// This header is the one place that holds the instrument constants of the request forms (the
// erase-enable and image-switch-enable values); the simulated instrument checks requests against
// the same constants.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// Command identifiers, named after their catalogue texts.
constexpr int CMD_SEND_STATUS = 0;
constexpr int CMD_SEND_SPECTRUM = 1;
constexpr int CMD_SEND_SPECTRUM_STATUS = 2;
constexpr int CMD_SEND_CLEAR_SPECTRUM_STATUS = 3;
constexpr int CMD_BUFFER_SPECTRUM = 4;
constexpr int CMD_SEND_CLEAR_SPECTRUM = 5;
constexpr int CMD_BUFFER_CLEAR_SPECTRUM = 6;
constexpr int CMD_SEND_BUFFER = 7;
constexpr int CMD_SEND_SCOPE_DATA = 8;
constexpr int CMD_SEND_512_BYTE_MISC_DATA = 9;
constexpr int CMD_SEND_SCOPE_DATA_REARM = 10;
constexpr int CMD_SEND_ETHERNET_SETTINGS = 11;
constexpr int CMD_SEND_DIAGNOSTIC_DATA = 12;
constexpr int CMD_SEND_NETFINDER_PACKET = 13;
constexpr int CMD_SEND_HARDWARE_DESCRIPTION = 14;
constexpr int CMD_SEND_SCA = 15;
constexpr int CMD_LATCH_SEND_SCA = 16;
constexpr int CMD_LATCH_CLEAR_SEND_SCA = 17;
constexpr int CMD_SEND_ROI_OR_FIXED_BLOCK = 18;
constexpr int CMD_SCA_READ_CONFIG_PACKET = 19;
constexpr int CMD_TEXT_CONFIGURATION = 20;
constexpr int CMD_TEXT_CONFIGURATION_NOSAVE = 21;
constexpr int CMD_TEXT_CONFIGURATION_FILTERED = 22;
constexpr int CMD_READ_TEXT_CONFIGURATION = 23;
constexpr int CMD_FULL_READ_TEXT_CONFIGURATION = 24;
constexpr int CMD_SHORT_READ_TEXT_CONFIGURATION = 25;
constexpr int CMD_ERASE_FPGA_IMAGE = 26;
constexpr int CMD_UPLOAD_PACKET_FPGA = 27;
constexpr int CMD_REINITIALIZE_FPGA = 28;
constexpr int CMD_ERASE_UC_IMAGE_0 = 29;
constexpr int CMD_ERASE_UC_IMAGE_1 = 30;
constexpr int CMD_ERASE_UC_IMAGE_2 = 31;
constexpr int CMD_UPLOAD_PACKET_UC = 32;
constexpr int CMD_SWITCH_TO_UC_IMAGE_0 = 33;
constexpr int CMD_SWITCH_TO_UC_IMAGE_1 = 34;
constexpr int CMD_SWITCH_TO_UC_IMAGE_2 = 35;
constexpr int CMD_UC_FPGA_CHECKSUMS = 36;
constexpr int CMD_CLEAR_SPECTRUM_BUFFER_A = 37;
constexpr int CMD_ENABLE_MCA_MCS = 38;
constexpr int CMD_DISABLE_MCA_MCS = 39;
constexpr int CMD_ARM_DIGITAL_OSCILLOSCOPE = 40;
constexpr int CMD_AUTOSET_INPUT_OFFSET = 41;
constexpr int CMD_AUTOSET_FAST_THRESHOLD = 42;
constexpr int CMD_READ_IO3_0 = 43;
constexpr int CMD_WRITE_IO3_0 = 44;
constexpr int CMD_WRITE_512_BYTE_MISC_DATA = 45;
constexpr int CMD_SET_DCAL = 46;
constexpr int CMD_SET_PZ_CORRECTION_UC_TEMP_CAL_PZ = 47;
constexpr int CMD_SET_PZ_CORRECTION_UC_TEMP_CAL_UC = 48;
constexpr int CMD_SET_BOOT_FLAGS = 49;
constexpr int CMD_SET_HV_RQ2_EMULATION = 50;
constexpr int CMD_SET_TEC_RQ2_EMULATION = 51;
constexpr int CMD_SET_INPUT_OFFSET_RQ2_EMULATION = 52;
constexpr int CMD_SET_ADC_CAL_GAIN_OFFSET = 53;
constexpr int CMD_SET_SPECTRUM_OFFSET = 54;
constexpr int CMD_REQ_SCOPE_DATA_MISC_DATA_SCA_PACKETS = 55;
constexpr int CMD_SET_SERIAL_NUMBER = 56;
constexpr int CMD_CLEAR_GP_COUNTER = 57;
constexpr int CMD_SWITCH_SUPPLIES = 58;
constexpr int CMD_SEND_TEST_PACKET = 59;
constexpr int CMD_REQ_ACK_PACKET = 60;
constexpr int CMD_FORCE_SCOPE_TRIGGER = 61;
constexpr int CMD_READ_NVC3100E_OPTION_PA_CAL = 62;
constexpr int CMD_KX27_2_RESTART = 63;

constexpr int kCommandCount = 64;

// The two-byte enable values that the instrument requires as the data of the erase requests
// (identifiers 26 and 30) and of the image-switch request (identifier 34), in frame order. The
// protocol leaves them to the instrument; these are ours, shared by the builder and the simulator.
constexpr std::array<std::uint8_t, 2> kEraseEnableValue = {0x12, 0x34};
constexpr std::array<std::uint8_t, 2> kImageSwitchEnableValue = {0xA5, 0xF1};

// Data of identifiers 61 (FORCE SCOPE TRIGGER) and 63 (KX27 2 RESTART).
constexpr std::array<std::uint8_t, 2> kForceScopeTriggerData = {0x77, 0x00};
constexpr std::array<std::uint8_t, 2> kKx27RestartData = {0x73, 0x00};

// Data of identifier 19: "SCAW=?;" then, for each SCA n from 1 to 8, "SCAI=n;SCAL=?;SCAH=?;SCAO=?;".
constexpr std::string_view kScaReadbackText = "SCAW=?;"
                                              "SCAI=1;SCAL=?;SCAH=?;SCAO=?;"
                                              "SCAI=2;SCAL=?;SCAH=?;SCAO=?;"
                                              "SCAI=3;SCAL=?;SCAH=?;SCAO=?;"
                                              "SCAI=4;SCAL=?;SCAH=?;SCAO=?;"
                                              "SCAI=5;SCAL=?;SCAH=?;SCAO=?;"
                                              "SCAI=6;SCAL=?;SCAH=?;SCAO=?;"
                                              "SCAI=7;SCAL=?;SCAH=?;SCAO=?;"
                                              "SCAI=8;SCAL=?;SCAH=?;SCAO=?;";
static_assert(kScaReadbackText.size() == 231);

// Which builder accepts an identifier; each refuses the other's identifiers.
enum class RequestBuilderKind : std::uint8_t {
    None,     // a name only: no request can be built
    Plain,    // CPacketBuilder::BuildRequest
    WithData, // CPacketBuilder::BuildRequestWithData
};

// What goes into the data of a request.
enum class RequestDataKind : std::uint8_t {
    None,        // no data (length 0)
    Fixed2,      // the two bytes of RequestForm::fixed
    ScaReadback, // kScaReadbackText
    Text,        // the caller's text, upper-cased (20, 21, 23)
    MiscBlock,   // exactly 512 caller bytes (45)
    TestFrame,   // the caller's complete frame, copied unchanged (59)
};

struct RequestForm {
    RequestBuilderKind builder = RequestBuilderKind::None;
    std::uint8_t pid1 = 0;
    std::uint8_t pid2 = 0;
    RequestDataKind data = RequestDataKind::None;
    std::array<std::uint8_t, 2> fixed = {};
};

class CCommandCatalogue {
public:
    // The catalogue text of a command ("SEND STATUS"); empty outside 0..63. The view points at a
    // zero-terminated literal, so data() may be used as a C string.
    static std::string_view GetCommandName(int id);

    // The request form of a command; builder None for identifiers without one (and outside 0..63).
    static RequestForm GetRequestForm(int id);

    // The command a received request frame carries, from its identifier pair and data; -1 when no
    // request form has the pair. Two pairs are shared: 20 03 (SCA READ CONFIG PACKET, READ TEXT
    // CONFIGURATION) and F0 89 (FORCE SCOPE TRIGGER, KX27 2 RESTART). For those the form whose fixed
    // data equals `data` wins; otherwise the one that takes the caller's data, else the first. SEND
    // TEST PACKET sends the caller's frame, so it has no pair of its own and is never found.
    static int FindByPids(std::uint8_t pid1, std::uint8_t pid2, std::span<const std::uint8_t> data = {});

    // What the instrument's reply with this identifier pair carries ("array status"); empty for a
    // pair that is no reply of the instrument. Acknowledges (FF nn) are named "acknowledge".
    static std::string_view GetReplyName(std::uint8_t pid1, std::uint8_t pid2);
};
