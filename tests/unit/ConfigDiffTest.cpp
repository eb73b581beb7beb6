// The configuration diff: each setting a text makes beside the instrument's readback, with the
// readback request built for it, SCA selections, resets, repeated names and refused names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/ConfigDiff.h"

namespace {

using S = ConfigDiffState;

// Takes the SCA number last, unlike ConfigDiffRow, so that rows without one can leave it out and
// get 0.
ConfigDiffRow Row(const char* name, const char* file, const char* instrument, S state, int sca = 0) {
    return {name, sca, file, instrument, state};
}

struct DiffCase {
    const char* what;
    const char* text;
    // Names the instrument refused to read. They are left out of the request and still get a row,
    // with no instrument value.
    std::vector<std::string> unreadable;
    // Used twice: as the expected result of ReadbackRequest and as the request handed to Compare
    // with the reply.
    const char* request;
    const char* reply;
    std::vector<ConfigDiffRow> expected;
};

TEST(ConfigDiff, PutsEachSettingBesideTheInstrumentsValue) {
    // Values are compared as numbers, so -0500 equals -500, yet the row keeps the text as sent;
    // off is shown as OFF. SCAI gets no row of its own and only sets the SCA number of the names
    // after it. Settings before RESC=YES drop out of the rows, although the request still asks for
    // them, as does an earlier value of a repeated name.
    const std::vector<DiffCase> cases = {
        {"same, changed, numbers by value, case as sent",
         "HVSE=off;HVS1=-0500;TEC1=+220;FANE=ON;",
         {},
         "HVSE=?;HVS1=?;TEC1=?;FANE=?;",
         "HVSE=OFF;HVS1=-500;TEC1=225;FANE=OFF;",
         {Row("HVSE", "OFF", "OFF", S::Same), Row("HVS1", "-0500", "-500", S::Same),
          Row("TEC1", "+220", "225", S::Changed), Row("FANE", "ON", "OFF", S::Changed)}},
        {"a name the instrument refused to read",
         "HVS1=-500;XYZW=1;TEC1=220;",
         {"XYZW"},
         "HVS1=?;TEC1=?;",
         "HVS1=-500;TEC1=220;",
         {Row("HVS1", "-500", "-500", S::Same), Row("XYZW", "1", "", S::NotReadable),
          Row("TEC1", "220", "220", S::Same)}},
        {"a name left out of a reply in another order is looked up by name",
         "HVS1=-500;TEC1=220;",
         {},
         "HVS1=?;TEC1=?;",
         "TEC1=221;",
         {Row("HVS1", "-500", "", S::NotReadable), Row("TEC1", "220", "221", S::Changed)}},
        {"only the last value of a name counts, in its place",
         "TEC1=200;HVS1=-100;TEC1=220;",
         {},
         "TEC1=?;HVS1=?;TEC1=?;",
         "TEC1=220;HVS1=-130;TEC1=220;",
         {Row("HVS1", "-100", "-130", S::Changed), Row("TEC1", "220", "220", S::Same)}},
        {"per-SCA names belong to the SCA selected before them",
         "SCAI=2;SCAL=100;SCAI=3;SCAL=200;",
         {},
         "SCAI=2;SCAL=?;SCAI=3;SCAL=?;",
         "SCAI=2;SCAL=100;SCAI=3;SCAL=0;",
         {Row("SCAL", "100", "100", S::Same, 2), Row("SCAL", "200", "0", S::Changed, 3)}},
        {"a reset puts back what came before it",
         "HVS1=-100;RESC=YES;HVS2=-200;",
         {},
         "HVS1=?;RESC=?;HVS2=?;",
         "HVS1=-130;RESC=NO;HVS2=-200;",
         {Row("RESC", "YES", "NO", S::Changed), Row("HVS2", "-200", "-200", S::Same)}},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is built from the text alone, before any reply exists, so a repeated name is
        // asked for each time it appears.
        EXPECT_EQ(CConfigDiff::ReadbackRequest(c.text, c.unreadable), c.request);
        EXPECT_EQ(CConfigDiff::Compare(c.text, c.request, c.reply, c.unreadable), c.expected);
    }
}

TEST(ConfigDiff, SummaryAndTable) {
    const std::vector<ConfigDiffRow> rows = {Row("HVSE", "OFF", "OFF", S::Same),
                                             Row("SCAL", "8191", "0", S::Changed, 3),
                                             Row("XYZW", "1", "", S::NotReadable)};
    EXPECT_FALSE(CConfigDiff::AllSame(rows));
    EXPECT_TRUE(CConfigDiff::AllSame({rows[0]}));
    EXPECT_EQ(CConfigDiff::Count(rows, S::Changed), 1u);
    // Column widths follow the longest entry, here SCAL (SCA 3). The SCA is shown only where it is
    // not 0, and an empty instrument value prints as a dash.
    EXPECT_EQ(CConfigDiff::FormatTable(rows), "Name          File  Instrument  State\r\n"
                                              "HVSE          OFF   OFF         same\r\n"
                                              "SCAL (SCA 3)  8191  0           changed\r\n"
                                              "XYZW          1     -           not readable\r\n");
    // The refused name is taken from the part before =? and put in upper case; text without that
    // form gives an empty name.
    EXPECT_EQ(CConfigDiff::RefusedName("xyzw=?;"), "XYZW");
    EXPECT_EQ(CConfigDiff::RefusedName("garbage"), "");
}

} // namespace
