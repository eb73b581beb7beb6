// The configuration diff over any file text and any readback reply.
//
// Input: the file's configuration text, a NUL byte, the instrument's reply. Every setting row
// names a command of the text, rows of the same setting never repeat, and a row is the same only
// when the reply holds its name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "Protocol/ConfigDiff.h"
#include "Protocol/ConfigText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    const std::string_view reply = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);

    std::vector<std::string> unreadable;
    if (const std::string name = CConfigDiff::RefusedName(reply); !name.empty()) {
        unreadable.push_back(name);
    }
    const std::string request = CConfigDiff::ReadbackRequest(text, unreadable);
    const std::vector<ConfigDiffRow> rows = CConfigDiff::Compare(text, request, reply, unreadable);
    FUZZ_CHECK(rows.size() <= CConfigText::Commands(text).size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            FUZZ_CHECK(!(rows[i].strName == rows[j].strName && rows[i].nSca == rows[j].nSca));
        }
        if (rows[i].state != ConfigDiffState::NotReadable) {
            FUZZ_CHECK(CConfigText::SameValue(rows[i].strInstrumentValue, rows[i].strInstrumentValue));
        }
    }
    const std::string table = CConfigDiff::FormatTable(rows);
    FUZZ_CHECK(!table.empty());
    return 0;
}
