/*
 * Checks how stored file filter strings, with title and patterns split by "|" and the list closed
 * by "||", become the dialog form with ";;" between filters. Table rows and hand-written strings
 * go through the same parameterized comparison. The hand-written ones pin the edges: the patterns
 * come from the part after the title, and a title without a usable pattern gives empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "Files/FileFilters.h"

namespace {

struct FilterCase {
    std::string in;
    const char* out;
};

class DialogFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(DialogFilterTest, ConvertsToTheDialogForm) {
    EXPECT_EQ(CFileFilters::ToDialogFilter(GetParam().in), GetParam().out) << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(
    Filters, DialogFilterTest,
    ::testing::Values(
        FilterCase{std::string(CFileFilters::GetFilter(CFileFilters::FILTER_CONFIG)),
                   "Configuration Files (*.cfg);;Text Files (*.txt);;All Files (*)"},
        FilterCase{std::string(CFileFilters::GetFilter(CFileFilters::FILTER_SPECTRUM)),
                   "Spectra Data Files (*.mca);;All Files (*)"},
        FilterCase{std::string(CFileFilters::GetFilter(CFileFilters::FILTER_ALL)), "All Files (*)"},
        FilterCase{"Images|*.bmp;*.png||", "Images (*.bmp *.png)"},          // pattern list, no parentheses
        FilterCase{"Images (*.bmp)|*.bmp; *.png||", "Images (*.bmp *.png)"}, // the patterns decide
        FilterCase{"Logs (*.log)|*.log", "Logs (*.log)"},                    // no closing "||"
        FilterCase{"Logs (*.log)|*.log||Ignored|*.x||", "Logs (*.log)"},     // ends at "||"
        FilterCase{"(*.cfg)|*.cfg||", "(*.cfg) (*.cfg)"},                    // nothing but parentheses
        FilterCase{"Lonely||", ""}, FilterCase{"Empty|;||", ""}, FilterCase{"||", ""}, FilterCase{"", ""}));

// The indexes -1 and 7 lie just outside rows 0 to 6, so they catch an off-by-one in either bound
// check. Row 6 is the fallback.
TEST(FileFilters, RowsOutsideTheTableFallBackToAllFiles) {
    EXPECT_EQ(CFileFilters::GetFilter(-1), CFileFilters::kRows[6]);
    EXPECT_EQ(CFileFilters::GetFilter(7), CFileFilters::kRows[6]);
    EXPECT_EQ(CFileFilters::GetFilter(2), "Programs (*.exe)|*.exe|All Files (*.*)|*.*||");
}

} // namespace
