// The command-line layer the three programs share: numbers, the order in which options act, the
// optional number that must not swallow a command word, the environment fallback and the help.

#include <gtest/gtest.h>

#include <cstdlib>

#include "CommandLine/CommandLine.h"

namespace {

using CommandLine::Takes;

// The bounds 0 and 255 are the whole range of the type, so "256" has to be refused rather than
// wrap round to 0. Signs, blanks, hexadecimal and fractions are refused as well.
TEST(CommandLine, NumbersAreDecimalAndInRange) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case bytes[] = {{"0", true},   {"255", true}, {"256", false}, {"-1", false},  {"+1", false},
                          {" 1", false}, {"1 ", false}, {"", false},    {"0x1", false}, {"1.0", false}};
    for (const Case& c : bytes) {
        // 7 is a marker that no refused text may overwrite.
        std::uint8_t value = 7;
        EXPECT_EQ(CommandLine::ParseNumber<std::uint8_t>(c.text, value, 0, 255), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(value, 7) << "a refused text leaves the value alone: " << c.text;
        }
    }
    double share = 0;
    EXPECT_TRUE(CommandLine::ParseNumber(std::string_view("0.25"), share, 0.0, 1.0));
    EXPECT_EQ(share, 0.25);
    // Every comparison with NaN is false, so a check written only as "below the minimum or above
    // the maximum" would let it through.
    EXPECT_FALSE(CommandLine::ParseNumber(std::string_view("nan"), share, 0.0, 1.0));
    EXPECT_FALSE(CommandLine::ParseNumber(std::string_view("1.5"), share, 0.0, 1.0));
}

// What one command line produced. The defaults can be told from anything an option sets: -1 lies
// outside the 0 to 10 of --n, and "absent" differs from the empty string that --opt gives when no
// number follows it.
struct Parsed {
    bool ok = false;
    std::string error;
    bool bFlag = false;
    int n = -1;
    std::string optional = "absent";
    std::vector<std::string> words;
};

constexpr const char* kEnv = "QMD416_COMMANDLINE_TEST_N";

// Runs the parser over a small set of options whose actions write straight into p. They hold
// references to it, which is sound because the option list does not outlive this call.
Parsed ParseLine(const std::vector<std::string>& args) {
    Parsed p;
    const std::vector<CommandLine::Option> options = {
        {"-f,--flag", Takes::Nothing, "", "a switch", CommandLine::Set(p.bFlag), "", "", "Group"},
        {"--n", Takes::Value, "N", "a number\nover two lines", CommandLine::Number(p.n, 0, 10), "(0 to 10)",
         kEnv, "Group"},
        {"--opt", Takes::OptionalNumber, "K", "an optional number",
         [&p](const std::string& value, std::string& error) {
             // The value is stored before it is judged, so an action can have had its effect even
             // when it then refuses.
             p.optional = value;
             error = value == "9" ? "nine is refused" : "";
             return value != "9";
         },
         "", "", ""},
        {"--hidden", Takes::Nothing, "", "", CommandLine::Set(p.bFlag), "", "", ""},
    };
    // The caller supplies the wording. The hint always follows a blank, so an option without a
    // hint gives an error ending in a blank, as in "bad --opt= ".
    const CommandLine::Messages messages = {
        [](const std::string& arg) { return "unknown " + arg; },
        [](const std::string& name) { return "missing " + name; },
        [](const std::string& name) { return "no value for " + name; },
        [](const std::string& name, const std::string& value, const std::string& hint) {
            return "bad " + name + "=" + value + " " + hint;
        },
    };
    p.ok = CommandLine::Parse(options, args, messages, p.error, &p.words);
    return p;
}

// The variable is cleared first, because --n falls back on it and a value from the surrounding
// shell would replace the expected -1.
TEST(CommandLine, OptionsActInOrderAndTheFirstRefusalIsTold) {
    ::unsetenv(kEnv);
    struct Case {
        std::vector<std::string> args;
        std::string error; // empty: accepted
        int n;
        std::string optional;
        std::vector<std::string> words;
    };
    // Options act from left to right: "--n 3 --n=4" leaves 4, and with "--opt 9 --n 11" the
    // refusal of 9 is told and 11 is never reported. The first "--" ends the options and is
    // dropped; a second one is an ordinary word.
    const Case cases[] = {
        {{"--n", "3", "--n=4", "a"}, "", 4, "absent", {"a"}},
        {{"--opt", "status"}, "", -1, "", {"status"}}, // a command word is no optional number
        {{"--opt", "5", "status"}, "", -1, "5", {"status"}},
        {{"--opt=6"}, "", -1, "6", {}},
        {{"--n", "--opt", "3"}, "bad --n=--opt (0 to 10)", -1, "absent", {}}, // a value is taken as it is
        {{"--", "--opt", "-f"}, "", -1, "absent", {"--opt", "-f"}},
        {{"--n", "x", "--n", "y"}, "bad --n=x (0 to 10)", -1, "absent", {}},
        {{"--opt", "9", "--n", "11"}, "nine is refused", -1, "9", {}},
        {{"--n"}, "missing --n", -1, "absent", {}},
        {{"--n=", "5"}, "bad --n= (0 to 10)", -1, "absent", {}}, // empty, not the next word
        {{"--flag=1"}, "no value for --flag", -1, "absent", {}},
        {{"--flag=true"}, "no value for --flag", -1, "absent", {}},
        {{"--opt="}, "bad --opt= ", -1, "absent", {}}, // an empty number is no absent one
        {{"--opt=true"}, "bad --opt=true ", -1, "absent", {}},
        {{"--bogus=2", "a"}, "unknown --bogus=2", -1, "absent", {}},
        {{"-f", "-1"}, "", -1, "absent", {"-1"}}, // a negative number is a word
        {{"[a,b]", "{}", "", "--", "--", "-x"},
         "",
         -1,
         "absent",
         {"[a,b]", "{}", "", "--", "-x"}}, // as given
    };
    for (const Case& c : cases) {
        const Parsed p = ParseLine(c.args);
        const std::string line = testing::PrintToString(c.args);
        EXPECT_EQ(p.ok, c.error.empty()) << line << ": " << p.error;
        EXPECT_EQ(p.error, c.error) << line;
        // After a refusal only the error counts. The other columns of such rows are not compared,
        // since earlier options may already have acted.
        if (p.ok) {
            EXPECT_EQ(p.n, c.n) << line;
            EXPECT_EQ(p.optional, c.optional) << line;
            EXPECT_EQ(p.words, c.words) << line;
        }
    }
}

// The variable goes through the same check as the option, with the same range and hint, but a
// refusal names the variable. It is process-wide, so it is removed again after the last case.
TEST(CommandLine, EnvironmentStandsInForAnOptionNotGiven) {
    struct Case {
        const char* env;
        std::vector<std::string> args;
        std::string error;
        int n;
    };
    const Case cases[] = {
        {"7", {}, "", 7},
        {"7", {"--n", "2"}, "", 2},                                 // the command line wins
        {"x", {"--n", "2"}, "", 2},                                 // ... and the variable is then not read
        {"", {}, "", -1},                                           // empty is unset
        {"x", {}, "bad QMD416_COMMANDLINE_TEST_N=x (0 to 10)", -1}, // named as the variable
    };
    // The variable is overwritten for each row, so no case sees the value of the one before.
    for (const Case& c : cases) {
        ::setenv(kEnv, c.env, 1);
        const Parsed p = ParseLine(c.args);
        EXPECT_EQ(p.error, c.error) << c.env;
        if (p.ok) {
            EXPECT_EQ(p.n, c.n) << c.env;
        }
    }
    ::unsetenv(kEnv);
}

// The second argument of Help is the column where the texts start. "      --n N" is 11 characters
// long and is padded to 20; "      --a-very-long-option NAME" is 31, already past the column, so
// two blanks and the text follow on the same line. Continuation lines are indented to the same
// column.
TEST(CommandLine, HelpLinesUpUnderItsGroups) {
    // The actions may be null because Help does not run them. An option with an empty help text,
    // such as --hidden, gets no line.
    std::vector<CommandLine::Option> options = {
        {"-f,--flag", Takes::Nothing, "", "a switch", nullptr, "", "", "Group"},
        {"--n", Takes::Value, "N", "a number\nover two lines", nullptr, "", "", "Group"},
        {"--opt", Takes::OptionalNumber, "K", "an optional number", nullptr, "", "", "Other"},
        {"--a-very-long-option", Takes::Value, "NAME", "text", nullptr, "", "", "Other"},
        {"--hidden", Takes::Nothing, "", "", nullptr, "", "", "Other"},
    };
    EXPECT_EQ(CommandLine::Help(options, 20), "Group:\n"
                                              "  -f, --flag        a switch\n"
                                              "      --n N         a number\n"
                                              "                    over two lines\n"
                                              "\n"
                                              "Other:\n"
                                              "      --opt [K]     an optional number\n"
                                              "      --a-very-long-option NAME  text\n");
}

} // namespace
