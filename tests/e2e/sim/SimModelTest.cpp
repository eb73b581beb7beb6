// The instrument model in-process: physics, configuration, frame checks, encodings (checked with
// the program's own decoders) and the fault injector.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultInjector.h"
#include "InstrumentModel.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"
#include "Status/ProcessorStatus.h"
#include "Status/QMD416Status.h"
#include "support/Frames.h"

using namespace std::chrono_literals;
using Frames = std::vector<std::vector<std::uint8_t>>;

namespace {

std::vector<std::uint8_t> Request(int id) {
    return qmd416test::RequestFrame(id);
}

std::vector<std::uint8_t> TextRequest(int id, std::string_view text) {
    return qmd416test::TextRequestFrame(id, text);
}

// The kind starts as PK_ERROR, so a request that gets no reply fails the caller's check of the
// kind instead of passing by chance.
struct Reply {
    PacketKind kind = PK_ERROR;
    RxPacket rx;
    // The length is passed explicitly because the data has no terminator to rely on and may itself
    // contain zero bytes.
    std::string Text() const { return {reinterpret_cast<const char*>(rx.data), rx.len}; }
};

// The model's single reply to a request, parsed by the program's parser.
Reply Ask(CInstrumentModel& model, const std::vector<std::uint8_t>& request) {
    // HandleRequest appends to the list, so it starts empty and its size is the number of replies.
    // The count check does not stop the test; with no reply the PK_ERROR default is returned.
    Frames replies;
    model.HandleRequest(request, replies);
    EXPECT_EQ(replies.size(), 1u);
    Reply r;
    if (!replies.empty()) {
        r.kind = CPacketParser().IdentifyPacket(replies[0], r.rx);
    }
    return r;
}

// Takes the long way round on purpose: request frame, model, parser, decoder. A test that reads a
// field here therefore also checks its encoding. It expects the 100-byte array record, so it does
// not suit a model in processor status mode.
ArrayStatus Status(CInstrumentModel& model) {
    const Reply r = Ask(model, Request(CMD_SEND_STATUS));
    EXPECT_EQ(r.kind, PK_ARRAY_STATUS);
    EXPECT_EQ(r.rx.len, 100);
    ArrayStatus status;
    CQMD416Status::DecodeStatus(r.rx, status);
    return status;
}

// Returns the second identifier byte, which carries the acknowledge code: 0 means accepted, other
// values give the reason. A refusal can also carry the refused command or identifier pair, which
// is copied to data when the caller passes a string.
std::uint8_t AckOf(CInstrumentModel& model, const std::vector<std::uint8_t>& request,
                   std::string* data = nullptr) {
    const Reply r = Ask(model, request);
    EXPECT_EQ(r.kind, PK_ACK);
    if (data != nullptr) {
        *data = r.Text();
    }
    return r.rx.pid2;
}

} // namespace

// Walks one model through INIT, COOLING, PREP and READY. The stages build on each other: each
// Advance continues from the temperatures and switches left by the previous step.
TEST(SimPhysics, CoolsThenPreparesThenIsReadyWithHv) {
    CInstrumentModel model;
    model.Advance(3s);
    ArrayStatus s = Status(model);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(CQMD416Status::GetChannelStateName(s, i), "INIT") << i;
        EXPECT_NEAR(s.DetectorTemp[i], 295.0, 1.0);
        EXPECT_FLOAT_EQ(s.TecVoltage[i], 0.0f);
    }

    EXPECT_EQ(AckOf(model, TextRequest(CMD_TEXT_CONFIGURATION, "TECE=ON;")), 0);
    model.Advance(2s);
    s = Status(model);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(CQMD416Status::GetChannelStateName(s, i), "COOLING") << i;
        EXPECT_LT(s.DetectorTemp[i], 294.0f);
        EXPECT_GT(s.TecVoltage[i], 0.2f);
    }
    const float tecEarly = s.TecVoltage[0];

    // Long enough for the detectors to settle at the default set point of 225. The high voltage is
    // still off, so cold channels wait in PREP rather than becoming READY.
    model.Advance(120s);
    s = Status(model);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(CQMD416Status::GetChannelStateName(s, i), "PREP") << i;
        EXPECT_NEAR(s.DetectorTemp[i], 225.0, 0.5);
        EXPECT_FLOAT_EQ(s.HvMonitor[i], 0.0f);
    }
    EXPECT_GT(s.TecVoltage[0], tecEarly); // the cooler works harder as the detector gets colder

    EXPECT_EQ(AckOf(model, TextRequest(CMD_TEXT_CONFIGURATION, "HVSE=ON;")), 0);
    model.Advance(10s);
    s = Status(model);
    // HvSelect is used as an index: 0 means no supply, 1 to 3 name a supply. Index 3 selects
    // supply 2 by default, so its monitor is expected near settings[2], the default -110.
    const float settings[4] = {0, float(s.Hv1Setting), float(s.Hv2Setting), float(s.Hv3Setting)};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(CQMD416Status::GetChannelStateName(s, i), "READY") << i;
        EXPECT_NEAR(s.HvMonitor[i], settings[s.HvSelect[i]], 1.0) << i;
    }
    EXPECT_EQ(s.Hv1Setting, -130);
    // Both low bits must be set once the cooler and the high voltage are on; the mask leaves the
    // other status bits out of the comparison.
    EXPECT_EQ((s.GlobalStatus & 0x03), 0x03);
}

// The HSL commands number the channels from 1 while the status arrays start at 0, so HSL1 is
// checked at index 0 and HSL7 at index 6.
TEST(SimPhysics, HvMonitorsFollowTheSupplyThroughTheSelect) {
    CInstrumentModel model;
    // TECE=ON has to come before HVSE=ON, because the model refuses the high voltage while the
    // cooler is off. ApplyConfigText returns the same codes as the acknowledge, with 0 for
    // success.
    ASSERT_EQ(model.ApplyConfigText("TECE=ON;HVSE=ON;HVS2=-90;HSL1=0;HSL7=2;"), 0);
    model.Advance(60s);
    const ArrayStatus s = Status(model);
    EXPECT_EQ(s.HvSelect[0], 0);
    EXPECT_FLOAT_EQ(s.HvMonitor[0], 0.0f);
    EXPECT_EQ(CQMD416Status::GetChannelStateName(s, 0), "PREP"); // no supply: never ready
    // Index 3 is not configured here. It selects supply 2 by default and so follows the new HVS2
    // value of -90, while index 1 stays on supply 1 at -130.
    EXPECT_EQ(s.HvSelect[3], 2);
    EXPECT_NEAR(s.HvMonitor[3], -90.0, 1.0);
    EXPECT_EQ(s.HvSelect[6], 2);
    EXPECT_NEAR(s.HvMonitor[6], -90.0, 1.0);
    EXPECT_NEAR(s.HvMonitor[1], -130.0, 1.0);
}

TEST(SimPhysics, FaultAndDisabledChannelsDropOut) {
    CInstrumentModel model;
    ASSERT_EQ(model.ApplyConfigText("TECE=ON;HVSE=ON;"), 0);
    // The channel argument counts from 0, like the status arrays. Both calls come after the
    // supplies are switched on, so these channels must drop out although the cooler and high
    // voltage are enabled for the instrument.
    model.SetChannelFault(2, true);
    model.SetChannelDisabled(5, true);
    model.SetChannelFault(9, true); // out of range: ignored
    model.Advance(60s);
    ArrayStatus s = Status(model);
    EXPECT_EQ(CQMD416Status::GetChannelStateName(s, 2), "FAULT");
    EXPECT_EQ(CQMD416Status::GetChannelStateName(s, 5), "DISABLED");
    EXPECT_EQ(CQMD416Status::GetChannelStateName(s, 0), "READY");
    for (const int ch : {2, 5}) {
        EXPECT_FLOAT_EQ(s.HvMonitor[ch], 0.0f);
        EXPECT_NEAR(s.DetectorTemp[ch], 295.0, 1.0);
    }
    // Bit 7 is read while one channel is in fault and another is disabled, so this check does not
    // tell which of the two sets it.
    EXPECT_NE(s.GlobalStatus & 0x80, 0);
    model.SetChannelFault(2, false);
    // A channel released from its fault is still warm and has to cool down first; 60 s is enough
    // for it to reach READY.
    model.Advance(60s);
    s = Status(model);
    EXPECT_EQ(CQMD416Status::GetChannelStateName(s, 2), "READY");
}

TEST(SimPhysics, CoolerOffSwitchesTheHvOffAndWarmsUp) {
    CInstrumentModel model;
    ASSERT_EQ(model.ApplyConfigText("TECE=ON;HVSE=ON;"), 0);
    model.Advance(60s);
    ASSERT_EQ(model.ApplyConfigText("TECE=OFF;"), 0);
    // Checked before any time passes: the configuration command itself turns the high voltage off,
    // not the later warming. This keeps the rule that high voltage is never on without the cooler,
    // which a direct HVSE=ON is also held to.
    EXPECT_EQ(model.ConfigValue("HVSE"), "OFF");
    model.Advance(200s);
    const ArrayStatus s = Status(model);
    EXPECT_EQ(CQMD416Status::GetChannelStateName(s, 0), "INIT");
    EXPECT_NEAR(s.DetectorTemp[0], 295.0, 2.0);
    EXPECT_FLOAT_EQ(s.HvMonitor[0], 0.0f);
}

TEST(SimStatus, IdentityAndClockAsTheDecoderReadsThem) {
    SimIdentity id;
    // 70000 does not fit in 16 bits, so a serial number cut to two bytes would read back as 4464
    // and fail.
    id.nSerialNumber = 70000;
    id.nFirmwareVersion = 0x23;
    id.nFirmwareBuild = 9;
    // The second argument seeds the noise, which makes the monitor readings repeatable.
    CInstrumentModel model(id, 5);
    ArrayStatus s = Status(model);
    EXPECT_EQ(s.SerialNumber, 70000u);
    EXPECT_EQ(s.FirmwareVersion, 0x23);
    EXPECT_EQ(s.FirmwareBuild, 9);
    EXPECT_EQ(s.DeviceType, id.nDeviceType);
    ASSERT_EQ(s.DateTime.size(), 17u);
    EXPECT_EQ(s.DateTime.substr(0, 8), "11/21/24");
    // The monitors are in millivolts, 5000 for the 5 V rail, and carry noise, hence the tolerance.
    EXPECT_NEAR(s.Plus5VMonitor, 5000, 30);
    EXPECT_NEAR(s.Minus5VMonitor, -5000, 30);
    EXPECT_NEAR(s.Plus3V3Monitor, 3300, 20);
    EXPECT_EQ(s.FanStatus, 1);
    const std::string before = s.DateTime;
    model.Advance(61s);
    s = Status(model);
    EXPECT_NE(s.DateTime, before);
    // The total is now 3 h 1 min 1 s, which must read as 3 whole hours.
    model.Advance(3h);
    s = Status(model);
    EXPECT_EQ(s.UptimeHours, 3);
}

TEST(SimStatus, ProcessorStatusModeAnswersTheProcessorRecord) {
    SimIdentity id;
    id.nSerialNumber = 4321;
    CInstrumentModel model(id);
    // The mode changes the answer to the ordinary status request: the same command now yields a
    // 64-byte processor record of another packet kind. That is why this test calls Ask and not the
    // Status helper.
    model.SetProcessorStatusMode(true, DPP_VN3);
    ASSERT_EQ(model.ApplyConfigText("TECE=ON;HVSE=ON;"), 0);
    model.Advance(30s);
    const Reply r = Ask(model, Request(CMD_SEND_STATUS));
    ASSERT_EQ(r.kind, PK_PROCESSOR_STATUS);
    EXPECT_EQ(r.rx.len, 64);
    DppStatus d;
    // The raw record has to be stored in d first, because DecodeProcessorStatus takes its input
    // from there and fills in the other fields.
    CProcessorStatus::SetRawStatus(r.rx, d);
    CProcessorStatus::DecodeProcessorStatus(d);
    EXPECT_EQ(d.DeviceType, DPP_VN3);
    EXPECT_EQ(d.SerialNumber, 4321u);
    // The processor record has a single high voltage and a single detector temperature, expected
    // at the default of supply 1 (-130) and the default set point (225).
    EXPECT_NEAR(d.HighVoltage, -130.0, 1.0);
    EXPECT_NEAR(d.DetectorTemp, 225.0, 1.0);
    EXPECT_GT(d.TecVoltage, 1.0);
    EXPECT_EQ(d.OptionsCode, 1);
    EXPECT_TRUE(d.HvNotInhibited);
    EXPECT_NE(CProcessorStatus::FormatProcessorStatus(d).find("Device Type: VN3\r\n"), std::string::npos);
}

// Compares the encoded bytes, so equality covers the noise as well as the physics. The three
// models get the same commands and the same time steps and differ in nothing but the seed.
TEST(SimStatus, SameSeedSameBytesOtherSeedOtherNoise) {
    CInstrumentModel a({}, 42);
    CInstrumentModel b({}, 42);
    CInstrumentModel c({}, 43);
    // Pointers are listed because a list of the models themselves would hold copies, and the
    // originals would stay unchanged.
    for (CInstrumentModel* m : {&a, &b, &c}) {
        m->ApplyConfigText("TECE=ON;");
        m->Advance(1500ms);
        m->Advance(7s);
    }
    EXPECT_EQ(a.ArrayStatusData(), b.ArrayStatusData());
    EXPECT_NE(a.ArrayStatusData(), c.ArrayStatusData());
}

struct ReadbackCase {
    const char* request;
    const char* reply;
};

class SimReadback : public ::testing::TestWithParam<ReadbackCase> {};

// The model is fresh, so the expected replies are the default settings. Comparing the whole text
// checks the order and the separators along with the values.
TEST_P(SimReadback, AnswersEveryNameInOrder) {
    CInstrumentModel model;
    const Reply r = Ask(model, TextRequest(CMD_READ_TEXT_CONFIGURATION, GetParam().request));
    ASSERT_EQ(r.kind, PK_CONFIG_READBACK);
    EXPECT_EQ(r.Text(), GetParam().reply);
}

// In the "hvse=on;" case the name is matched without regard to case and returned in capitals, and
// the value after "=" is not applied: the reply still says OFF.
INSTANTIATE_TEST_SUITE_P(
    Lists, SimReadback,
    ::testing::Values(
        ReadbackCase{
            "RESC=?;BOOT=?;FANE=?;ENDL=?;PAVE=?;HVSE=?;TECE=?;HVS1=?;HVS2=?;HVS3=?;TEC1=?;TEC2=?;TEC3=?;"
            "TEC4=?;TEC5=?;TEC6=?;TEC7=?;",
            "RESC=NO;BOOT=ON;FANE=ON;ENDL=OFF;PAVE=ON;HVSE=OFF;TECE=OFF;HVS1=-130;HVS2=-110;HVS3=-150;"
            "TEC1=225;TEC2=225;TEC3=225;TEC4=225;TEC5=225;TEC6=225;TEC7=225;"},
        ReadbackCase{"BTMD=?;BTDL=?;BTEC=?;BTFN=?;BTHV=?;BTPA=?;",
                     "BTMD=AUTO;BTDL=0;BTEC=OFF;BTFN=ON;BTHV=OFF;BTPA=ON;"},
        // The reverse order is answered in the reverse order; a switch command asks for its state.
        ReadbackCase{"TECE=?;HVSE=?;", "TECE=OFF;HVSE=OFF;"}, ReadbackCase{"hvse=on;", "HVSE=OFF;"},
        // Blanks and a missing last ";" are tolerated.
        ReadbackCase{"FANE=?; ENDL=?", "FANE=ON;ENDL=OFF;"}));

TEST(SimConfig, ScaReadbackSelectsEachSca) {
    CInstrumentModel model;
    // SCAI selects the SCA that the following SCAL, SCAH and SCAO apply to, so it has to come
    // first in the text.
    ASSERT_EQ(model.ApplyConfigText("SCAI=3;SCAL=100;SCAH=200;SCAO=HIGH;"), 0);
    const Reply r = Ask(model, Request(CMD_SCA_READ_CONFIG_PACKET));
    ASSERT_EQ(r.kind, PK_CONFIG_READBACK);
    const std::string text = r.Text();
    // The 30 characters end inside the SCAH value: 9 for SCAW=100; then 7 each for SCAI=1; and
    // SCAL=0; and 7 for SCAH=81.
    EXPECT_EQ(text.substr(0, 30), "SCAW=100;SCAI=1;SCAL=0;SCAH=81");
    EXPECT_NE(text.find("SCAI=3;SCAL=100;SCAH=200;SCAO=HIGH;SCAI=4;SCAL=0;SCAH=8191;SCAO=OFF;"),
              std::string::npos);
    // One semicolon for SCAW plus four settings for each of eight SCAs: 1 + 4 * 8 = 33. It also
    // shows that no SCA is missing from the list.
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 33);
}

// The refused member is the exact text sent back with the acknowledge, including the closing ";".
struct RefusalCase {
    const char* text;
    std::uint8_t code;
    const char* refused;
};

class SimConfigRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SimConfigRefusal, RefusesTheWholeTextAndNamesTheCommand) {
    CInstrumentModel model;
    std::string refused;
    EXPECT_EQ(AckOf(model, TextRequest(CMD_TEXT_CONFIGURATION, GetParam().text), &refused), GetParam().code);
    EXPECT_EQ(refused, GetParam().refused);
    // Nothing of a refused text is applied, not even the commands before the refused one.
    EXPECT_EQ(model.ConfigValue("HVS1"), "-130");
    // Each case puts a valid HVS1=-100 or TECE=ON ahead of the refused command, so a model that
    // applied commands as it read them would no longer show these defaults.
    EXPECT_EQ(model.ConfigValue("TECE"), "OFF");
}

// Code 7 stands for a name the model does not know, 5 for a value it does not accept, and 18 for
// high voltage asked for while the cooler is off. In the HVSE=? case TECE=ON comes earlier in the
// text, so the refusal concerns the value and not the cooler.
INSTANTIATE_TEST_SUITE_P(Codes, SimConfigRefusal,
                         ::testing::Values(RefusalCase{"HVS1=-100;XXXX=1;", 7, "XXXX=1;"},
                                           RefusalCase{"HVS1=-100;HVS2=ABC;", 5, "HVS2=ABC;"},
                                           RefusalCase{"HVS1=-100;HVS2=-9999;", 5, "HVS2=-9999;"},
                                           RefusalCase{"TECE=ON;FANE=MAYBE;", 5, "FANE=MAYBE;"},
                                           RefusalCase{"HVS1=-100;TECE=ON;HVSE=?;", 5, "HVSE=?;"},
                                           RefusalCase{"HVS1=-100;HVSE=ON;", 18, "HVSE=ON;"},
                                           RefusalCase{"HVS1=-100;TOOLONG=1;", 7, "TOOLONG=1;"},
                                           RefusalCase{"HVS1=-100;SCAI=9;", 5, "SCAI=9;"}));

// The first name is valid, yet no partial readback comes: one unknown name turns the whole answer
// into an acknowledge.
TEST(SimConfig, UnknownNameInAReadbackIsRefused) {
    CInstrumentModel model;
    std::string refused;
    EXPECT_EQ(AckOf(model, TextRequest(CMD_READ_TEXT_CONFIGURATION, "HVSE=?;ABCD=?;"), &refused), 7);
    EXPECT_EQ(refused, "ABCD=?;");
}

TEST(SimConfig, KeptSettingsSurviveARestartUnkeptOnesDoNot) {
    CInstrumentModel model;
    EXPECT_EQ(AckOf(model, TextRequest(CMD_TEXT_CONFIGURATION, "HVS1=-120;")), 0);
    // The NOSAVE variant changes the running values but not the kept ones. After the restart HVS2
    // and TEC1 fall back to -110 and 225, while HVS1 stays at the saved -120.
    EXPECT_EQ(AckOf(model, TextRequest(CMD_TEXT_CONFIGURATION_NOSAVE, "HVS2=-100;TEC1=240;")), 0);
    EXPECT_EQ(model.ConfigValue("HVS2"), "-100");
    EXPECT_EQ(model.ConfigValue("TEC1"), "240");
    model.Advance(5s);
    EXPECT_EQ(AckOf(model, Request(CMD_KX27_2_RESTART)), 0);
    EXPECT_EQ(model.Uptime(), 0ms);
    EXPECT_EQ(model.ConfigValue("HVS1"), "-120");
    EXPECT_EQ(model.ConfigValue("HVS2"), "-110");
    EXPECT_EQ(model.ConfigValue("TEC1"), "225");
    // A reset to factory values that is kept survives the restart too.
    EXPECT_EQ(AckOf(model, TextRequest(CMD_TEXT_CONFIGURATION, "RESC=YES;")), 0);
    EXPECT_EQ(AckOf(model, Request(CMD_KX27_2_RESTART)), 0);
    EXPECT_EQ(model.ConfigValue("HVS1"), "-130");
}

TEST(SimConfig, BootSettingsSwitchTheSuppliesAtPowerUp) {
    CInstrumentModel model;
    ASSERT_EQ(AckOf(model, TextRequest(CMD_TEXT_CONFIGURATION, "BTEC=ON;BTHV=ON;BTFN=OFF;")), 0);
    // The boot settings are only stored at this point; they take effect at the restart. BTEC=ON
    // accompanies BTHV=ON so that the cooler is on when the high voltage comes up.
    EXPECT_EQ(model.ConfigValue("TECE"), "OFF");
    EXPECT_EQ(AckOf(model, Request(CMD_KX27_2_RESTART)), 0);
    EXPECT_EQ(model.ConfigValue("TECE"), "ON");
    EXPECT_EQ(model.ConfigValue("HVSE"), "ON");
    EXPECT_EQ(model.ConfigValue("FANE"), "OFF");
}

TEST(SimFrames, FrameFaultsAreAcknowledgedWithTheirCode) {
    const std::vector<std::uint8_t> good = Request(CMD_SEND_STATUS);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
        std::uint8_t code;
    };
    // The fourth frame announces 0x0010, that is 16 data bytes, but only two bytes follow the
    // header. The last one ends before the header is complete.
    std::vector<Case> cases = {
        {"checksum off by one", good, 4},
        {"bad sync", good, 1},
        {"length bit 15", good, 3},
        {"shorter than announced", {0xF5, 0xFA, 0x20, 0x02, 0x00, 0x10, 0x41, 0x42}, 3},
        {"two bytes", {0xF5, 0xFA}, 3},
    };
    // Byte 7 is the low byte of the checksum, so flipping its lowest bit changes the sum by one.
    // The checksum is not recomputed for the other two edits, yet they must be answered with their
    // own codes, 1 and 3, rather than 4.
    cases[0].frame[7] ^= 1;
    cases[1].frame[1] = 0xFB;
    cases[2].frame[4] = 0x80;
    for (const Case& c : cases) {
        CInstrumentModel model;
        EXPECT_EQ(AckOf(model, c.frame), c.code) << c.what;
        // A frame that fails these checks is acknowledged but not counted as a request. The model
        // is new for each case, so the count starts at 0.
        EXPECT_EQ(model.RequestCount(), 0u) << c.what;
    }
}

TEST(SimFrames, UnknownIdentifierPairIsRefusedWithThePair) {
    CInstrumentModel model;
    const std::uint8_t data[] = {1, 2, 3};
    std::string refused;
    EXPECT_EQ(AckOf(model, CInstrumentModel::MakeFrame(0x42, 0x17, data), &refused), 7);
    // The acknowledge returns just the two identifier bytes, not the data that came with them.
    EXPECT_EQ(refused, std::string("\x42\x17"));
}

TEST(SimFrames, EnableValuesGuardEraseAndSwitch) {
    CInstrumentModel model;
    for (const int id : {CMD_ERASE_FPGA_IMAGE, CMD_ERASE_UC_IMAGE_1, CMD_SWITCH_TO_UC_IMAGE_1}) {
        const std::vector<std::uint8_t> request = Request(id);
        EXPECT_EQ(AckOf(model, request), 0) << id;
        // The enable value is the two data bytes after the six-byte header. Inverting the first
        // gives a wrong value, and MakeFrame adds a matching checksum, so the frame is accepted as
        // such and only the value is refused with code 5.
        const std::uint8_t wrong[2] = {static_cast<std::uint8_t>(request[6] ^ 0xFF), request[7]};
        std::string refused;
        EXPECT_EQ(AckOf(model, CInstrumentModel::MakeFrame(request[2], request[3], wrong), &refused), 5)
            << id;
        EXPECT_EQ(refused.size(), 2u);
    }
}

TEST(SimFrames, MiscDataIsStoredAndReadBack) {
    CInstrumentModel model;
    EXPECT_EQ(Ask(model, Request(CMD_SEND_512_BYTE_MISC_DATA)).rx.len, 512);
    std::vector<std::uint8_t> block(512);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The cast keeps the low 8 bits, so index 37 gives 259, stored as 3. Neighbouring bytes
        // differ, which makes a shifted or partly copied block visible.
        block[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> out(kMaxTxFrame);
    ASSERT_TRUE(CPacketBuilder().BuildRequestWithData(out, CMD_WRITE_512_BYTE_MISC_DATA,
                                                      std::span<const std::uint8_t>(block)));
    EXPECT_EQ(AckOf(model, out), 0);
    const Reply r = Ask(model, Request(CMD_SEND_512_BYTE_MISC_DATA));
    ASSERT_EQ(r.kind, PK_TEXT_DATA);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), r.rx.data));
    // A block of another size is refused and changes nothing.
    EXPECT_EQ(AckOf(model, CInstrumentModel::MakeFrame(0xF0, 0x09, std::span(block).first(10))), 5);
    // Byte 1 of the pattern is 1 * 7, so the earlier block is still in place.
    EXPECT_EQ(model.MiscData()[1], 7);
}

// Code 10 answers a scope request when there is nothing to send: before arming, after arming
// without a trigger, and again once the trace has been taken.
TEST(SimFrames, ScopeDataOnlyAfterArmingAndATrigger) {
    CInstrumentModel model;
    EXPECT_EQ(AckOf(model, Request(CMD_SEND_SCOPE_DATA)), 10);
    EXPECT_EQ(AckOf(model, Request(CMD_ARM_DIGITAL_OSCILLOSCOPE)), 0);
    EXPECT_EQ(AckOf(model, Request(CMD_SEND_SCOPE_DATA)), 10);
    EXPECT_EQ(AckOf(model, Request(CMD_FORCE_SCOPE_TRIGGER)), 0);
    const Reply r = Ask(model, Request(CMD_SEND_SCOPE_DATA));
    EXPECT_EQ(r.kind, PK_OTHER);
    EXPECT_EQ(r.rx.len, 2048);
    EXPECT_EQ(AckOf(model, Request(CMD_SEND_SCOPE_DATA)), 10); // taken once
}

TEST(SimFrames, SpectrumCountsWhileTheAnalyserRuns) {
    CInstrumentModel model;
    EXPECT_EQ(AckOf(model, Request(CMD_ENABLE_MCA_MCS)), 0);
    model.Advance(5s);
    Reply r = Ask(model, Request(CMD_SEND_CLEAR_SPECTRUM_STATUS));
    ASSERT_EQ(r.kind, PK_OTHER);
    // 256 channels of three bytes each, followed by the 64-byte status record: 832 bytes.
    ASSERT_EQ(r.rx.len, 256 * 3 + 64);
    std::uint64_t total = 0;
    std::uint32_t peak = 0;
    for (int i = 0; i < 256; ++i) {
        // Each count is stored with its low byte first: the bytes 0x10, 0x27, 0x00 give 0x2710,
        // which is 10000.
        const std::uint32_t v = r.rx.data[3 * i] | (r.rx.data[3 * i + 1] << 8) | (r.rx.data[3 * i + 2] << 16);
        total += v;
        peak = std::max(peak, v);
    }
    // Five simulated seconds give about 10000 counts, or 2000 per second, with some room for the
    // noise.
    EXPECT_NEAR(static_cast<double>(total), 10000.0, 200.0);
    // Spread evenly, 10000 counts would put about 39 in a channel, so a channel above 400 shows
    // that the spectrum has a real peak.
    EXPECT_GT(peak, 400u);
    r = Ask(model, Request(CMD_SEND_SPECTRUM_STATUS));
    // No time passes between the two requests, so no new counts can arrive. The range stops at 768
    // because the status record after the counts is not zero.
    EXPECT_EQ(std::count(r.rx.data, r.rx.data + 768, 0), 768); // cleared by the previous request
}

TEST(SimNetFinder, ReplyRecordLayout) {
    SimIdentity id;
    id.nSerialNumber = 777;
    id.ipv4 = {127, 0, 0, 5};
    id.nInterfaceState = 2;
    CInstrumentModel model(id);
    // One day, one hour, one minute and one second, so that each part of the uptime is 1 in the
    // record. The LL suffix makes the product a 64-bit value.
    model.Advance(std::chrono::milliseconds{(86400 + 3600 + 60 + 1) * 1000LL});
    const std::uint8_t request[] = {0x00, 0x00, 0x12, 0x34, 0xF4, 0xFA};
    const std::vector<std::uint8_t> r = model.NetFinderReply(request);
    ASSERT_GE(r.size(), 32u);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[1], 2);
    EXPECT_EQ(r[2], 0x12);
    EXPECT_EQ(r[3], 0x34);
    // The uptime starts at byte 4 with the days in two bytes, high byte first, then hours and
    // minutes; the seconds stand apart at byte 12.
    EXPECT_EQ((std::vector<int>{r[4], r[5], r[6], r[7], r[12]}), (std::vector<int>{0, 1, 1, 1, 1}));
    EXPECT_EQ((std::vector<int>{r[20], r[21], r[22], r[23]}), (std::vector<int>{127, 0, 0, 5}));
    EXPECT_TRUE(std::equal(id.mac.begin(), id.mac.end(), r.begin() + 14));
    const std::string texts(r.begin() + 32, r.end());
    // The length is given because the four texts are separated by zero bytes, at which a plain
    // literal would end. With their terminators they take 24 + 31 + 7 + 19 = 81 bytes.
    EXPECT_EQ(texts, std::string("Halvex QMD416 - S/N 777\0"
                                 "7-channel X-ray detector array\0Uptime\0"
                                 "Since last contact\0",
                                 81));

    // The same record, marker 0 and no id, over the protocol.
    const Reply p = Ask(model, Request(CMD_SEND_NETFINDER_PACKET));
    ASSERT_EQ(p.kind, PK_NETFINDER);
    EXPECT_EQ(p.rx.data[0], 0);
    // The comparison starts at the hardware address and so leaves out the marker, the request id
    // and the time fields before it.
    EXPECT_TRUE(std::equal(r.begin() + 14, r.end(), p.rx.data + 14));
}

TEST(SimNetFinder, OtherDatagramsGetNoReply) {
    const CInstrumentModel model;
    // The first four are near misses of a valid request: one byte short, one byte long, a wrong
    // first byte and a wrong marker. The last is a frame of the instrument protocol.
    const std::vector<std::vector<std::uint8_t>> others = {
        {0x00, 0x00, 0x12, 0x34, 0xF4},       {0x00, 0x00, 0x12, 0x34, 0xF4, 0xFA, 0x00},
        {0x01, 0x00, 0x12, 0x34, 0xF4, 0xFA}, {0x00, 0x00, 0x12, 0x34, 0xF5, 0xFA},
        {0xF5, 0xFA, 0x03, 0x07, 0x00, 0x00},
    };
    for (const auto& d : others) {
        EXPECT_TRUE(model.NetFinderReply(d).empty());
    }
}

TEST(SimFaults, ShapesRepliesAsAsked) {
    // 100 data bytes plus 8 of header and checksum make 108 bytes, the number behind the piece
    // counts below.
    const std::vector<std::uint8_t> frame =
        CInstrumentModel::MakeFrame(0x80, 0x03, std::vector<std::uint8_t>(100, 7));
    {
        SimFaultOptions o;
        o.dDropShare = 1.0;
        EXPECT_TRUE(CFaultInjector(o).Shape(frame).empty());
    }
    {
        SimFaultOptions o;
        o.dCorruptShare = 1.0;
        const auto pieces = CFaultInjector(o).Shape(frame);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_FALSE(CPacketBuilder::VerifyFrameChecksum(pieces[0]));
    }
    {
        SimFaultOptions o;
        o.nSplitBytes = 10;
        o.nGarbageBytes = 5;
        const auto pieces = CFaultInjector(o).Shape(frame, 64);
        // The garbage travels as a piece of its own ahead of the reply. The 108 bytes in steps of
        // 10 make ten full pieces and one of 8; the limit of 64 has no effect on pieces that
        // small.
        ASSERT_EQ(pieces.size(), 1u + 11u);
        EXPECT_EQ(pieces[0].size(), 5u);
        // The garbage must not begin with the first sync byte, or a receiver could take it for the
        // start of a frame.
        EXPECT_NE(pieces[0][0], 0xF5);
        std::vector<std::uint8_t> joined;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            EXPECT_LE(pieces[i].size(), 10u);
            joined.insert(joined.end(), pieces[i].begin(), pieces[i].end());
        }
        EXPECT_EQ(joined, frame);
    }
    {
        const auto pieces = CFaultInjector().Shape(frame, 50); // the datagram limit alone
        ASSERT_EQ(pieces.size(), 3u);
        EXPECT_EQ(pieces[2].size(), 8u);
    }
    {
        SimFaultOptions o;
        o.dDuplicateShare = 1.0;
        const auto pieces = CFaultInjector(o).Shape(frame, 64);
        ASSERT_EQ(pieces.size(), 4u); // the reply in two datagrams, then the same two again
        EXPECT_EQ(pieces[0], pieces[2]);
        EXPECT_EQ(pieces[1], pieces[3]);
    }
}

// Both limits count accepted requests but trigger differently: with a stop limit of 2 the third
// request is refused, and with a close limit of 1 CloseNow turns true after the second.
TEST(SimFaults, StopAndCloseCountRequests) {
    SimFaultOptions o;
    o.nStopAfter = 2;
    o.nClosePtyAfter = 1;
    CFaultInjector f(o);
    EXPECT_TRUE(f.AcceptRequest());
    EXPECT_FALSE(f.CloseNow());
    EXPECT_TRUE(f.AcceptRequest());
    EXPECT_TRUE(f.CloseNow());
    EXPECT_FALSE(f.AcceptRequest());
    EXPECT_FALSE(f.AcceptRequest());
}

TEST(SimFaults, DropShareIsRepeatableForASeed) {
    SimFaultOptions o;
    o.dDropShare = 0.3;
    const std::vector<std::uint8_t> frame = CInstrumentModel::MakeFrame(0xFF, 0);
    auto pattern = [&](std::uint64_t seed) {
        // One injector serves all 1000 replies, so its random sequence moves on from call to call.
        // A new one for each pattern restarts the sequence from the seed.
        CFaultInjector f(o, seed);
        std::vector<bool> dropped;
        for (int i = 0; i < 1000; ++i) {
            dropped.push_back(f.Shape(frame).empty());
        }
        return dropped;
    };
    const std::vector<bool> a = pattern(9);
    EXPECT_EQ(a, pattern(9));
    EXPECT_NE(a, pattern(10));
    const auto drops = std::count(a.begin(), a.end(), true);
    // 300 drops are expected with a standard deviation of about 14.5, so the bounds of 230 and 370
    // lie almost five deviations away.
    EXPECT_GT(drops, 230);
    EXPECT_LT(drops, 370);
}
