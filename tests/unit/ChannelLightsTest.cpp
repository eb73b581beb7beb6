// The state colours read back from the status table text: every state and an unknown code, with
// either line end, and all dark when there is no table or the link is lost.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Status/ChannelLights.h"
#include "Status/QMD416Status.h"

namespace {

using CL = ChannelLight;

// Splits at each newline and leaves the newline out. Text after the last newline is dropped, so
// the caller must end its text with one; a carriage return would stay in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(ChannelLightsTest, EachStateOfTheTableGetsItsLight) {
    struct Case {
        std::uint8_t code;
        CL light;
        const char* name; // as the table shows it; empty for an unknown code
    };
    // One entry per channel, used by index, so there must be at least kChannels of them. Code 9
    // has no name and must give a dark light and no cell.
    const Case cases[] = {
        {CHANNEL_READY, CL::Green, "READY"},
        {CHANNEL_INIT, CL::Amber, "INIT"},
        {CHANNEL_COOLING, CL::Amber, "COOLING"},
        {CHANNEL_PREP, CL::Amber, "PREP"},
        {CHANNEL_FAULT, CL::Red, "FAULT"},
        {CHANNEL_DISABLED, CL::Grey, "DISABLED"},
        {9, CL::Dark, ""},
    };
    ArrayStatus status;
    for (std::size_t i = 0; i < ArrayStatusLayout::kChannels; ++i) {
        status.ChannelState[i] = cases[i].code;
        status.HvMonitor[i] = -130.0f; // numbers must not be taken for states
    }
    // The added line end closes the last line, which Lines needs in order to return it.
    const std::string table = CQMD416Status::FormatStatusTable(status) + "\r\n";
    std::string unixTable;
    for (const char c : table) {
        if (c != '\r') {
            unixTable += c;
        }
    }
    for (const std::string& text : {table, unixTable}) {
        const StateCells cells = ChannelLightMap::FindStateCells(text);
        const ChannelLights lights = ChannelLightMap::FromTable(text, false);
        // Both variants are checked against the lines without carriage returns: those stand at
        // line ends, so line numbers and columns must agree.
        const std::vector<std::string> lines = Lines(unixTable);
        for (std::size_t i = 0; i < ArrayStatusLayout::kChannels; ++i) {
            const Case& c = cases[i];
            EXPECT_EQ(lights[i], c.light) << i;
            EXPECT_EQ(ChannelLightMap::ForState(c.code), c.light) << i;
            // This stops the test on a mismatch, since the checks below use the cell's position.
            ASSERT_EQ(cells[i].bPresent, *c.name != '\0') << i;
            if (cells[i].bPresent) {
                EXPECT_EQ(cells[i].code, c.code);
                EXPECT_EQ(lines.at(cells[i].nLine).substr(cells[i].nColumn, cells[i].nLength), c.name);
                // The name ends just before column 17 whatever its length: READY starts at 12 and
                // DISABLED at 9.
                EXPECT_EQ(cells[i].nColumn + cells[i].nLength, 17u) << "right-aligned in its cell";
            }
        }
        EXPECT_EQ(ChannelLightMap::FromTable(text, true), ChannelLights{}) << "lost: all dark";
    }
}

TEST(ChannelLightsTest, NoTableOrAnotherTextIsAllDark) {
    // The last literal is split after \xB0 because a C directly behind it would be taken as
    // another hex digit.
    for (const char* text : {"", "Receive Error\r\n",
                             "Board Temp: 25 \xB0"
                             "C\r\n"}) {
        EXPECT_EQ(ChannelLightMap::FromTable(text, false), ChannelLights{}) << text;
    }
}

TEST(ChannelLightsTest, TheFiveLightsHaveDistinctColours) {
    const CL all[] = {CL::Dark, CL::Green, CL::Amber, CL::Red, CL::Grey};
    for (const CL a : all) {
        for (const CL b : all) {
            // Comparing both results covers two rules at once: a light equals itself in colour,
            // and two different lights never share one.
            EXPECT_EQ(a == b, ChannelLightMap::Colour(a) == ChannelLightMap::Colour(b));
        }
    }
}

} // namespace
