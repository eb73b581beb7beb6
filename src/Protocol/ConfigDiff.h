#pragma once
// What sending a configuration text would change: each setting the text makes beside the value the
// instrument reads back for it, as changed, the same, or not readable (the instrument refused to
// read the name back, or left it out of its reply). Std only; the caller does the readback.
//
// Texts are compared as they would be sent (upper-cased). A setting is a name, and for the per-SCA
// names (SCAL, SCAH, SCAO) a name and the SCA number selected before it (SCAI); only its last value
// counts, and a reset (RESC=YES) puts back what came before it, so a setting made before the last
// reset has no row. SCAI itself selects and is not a setting; RESC is one (it reads back "NO").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ConfigDiffState : std::uint8_t { Same, Changed, NotReadable };

struct ConfigDiffRow {
    std::string strName; // "HVS1"
    int nSca = 0;        // the SCA number of a per-SCA name; 0 otherwise
    std::string strFileValue;
    std::string strInstrumentValue; // empty when not readable
    ConfigDiffState state = ConfigDiffState::NotReadable;

    bool operator==(const ConfigDiffRow&) const = default;
};

class CConfigDiff {
public:
    // The readback that asks for every name of `text` ("NAME=?;", SCA selections with their
    // number), without the names in `unreadable`.
    static std::string ReadbackRequest(std::string_view text, const std::vector<std::string>& unreadable);

    // The name of the command an instrument refused, from the data of its refusal ("ABCD=?;");
    // empty when there is none.
    static std::string RefusedName(std::string_view refused);
    // A refusal of the readback `question`: when it names a name the question asked for and that
    // is not in `unreadable` yet, the name goes there (ask again without it) and the result is
    // true; otherwise the refusal is of something else and false.
    static bool TakeRefusal(std::string_view question, std::string_view refused,
                            std::vector<std::string>& unreadable);

    // The rows of `text` in the order of their settings' last values. `request` is what was asked
    // (ReadbackRequest of the same text and `unreadable`) and `reply` the instrument's answer.
    static std::vector<ConfigDiffRow> Compare(std::string_view text, std::string_view request,
                                              std::string_view reply,
                                              const std::vector<std::string>& unreadable);

    static bool AllSame(const std::vector<ConfigDiffRow>& rows);
    static std::size_t Count(const std::vector<ConfigDiffRow>& rows, ConfigDiffState state);
    // "changed", "same", "not readable".
    static std::string_view StateName(ConfigDiffState state);
    // "3 settings: 1 changed, 1 the same, 1 not readable" (the last part only when there are any).
    static std::string Summary(const std::vector<ConfigDiffRow>& rows);

    // A table for the terminal, "\r\n" line ends: a header line ("Name File Instrument") and one
    // line per row, columns padded, the state last; a per-SCA setting is named "SCAL (SCA 3)".
    static std::string FormatTable(const std::vector<ConfigDiffRow>& rows);
};
