/*
 * Compares a configuration text with what the instrument reads back for it and turns the outcome
 * into rows, a table or a one-line summary. ReadbackRequest builds the question from the text;
 * when the instrument refuses a name, TakeRefusal adds it to the unreadable list and the question
 * has to be built again from that longer list. Compare then pairs the last question with its reply
 * by position, so text, request, reply and list must belong together. The rows it returns own
 * their strings, and the formatting methods need nothing but those rows.
 */
#include "Protocol/ConfigDiff.h"

#include <algorithm>

#include "Protocol/AsciiText.h"
#include "Protocol/ConfigText.h"

namespace {

// Changes only the ASCII letters a to z, whatever the locale; other bytes pass through as they
// are.
std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

bool Is(std::string_view name, std::string_view wanted) {
    return AsciiText::EqualsIgnoringCase(name, wanted);
}

bool IsPerSca(std::string_view name) {
    return Is(name, "SCAL") || Is(name, "SCAH") || Is(name, "SCAO");
}

bool IsSelector(std::string_view name) {
    return Is(name, "SCAI");
}

// Returns 0 for an empty value or one with a character other than a digit. The check on n comes
// before the multiplication, so n cannot overflow: the largest result is 10009, while "10010" has
// reached 1001 when its last digit comes up and gives 0.
int ScaNumber(std::string_view value) {
    int n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9' || n > 1000) {
            return 0;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

bool Listed(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return Is(n, name); });
}

// The commands of a text with the SCA each per-SCA name belongs to (the SCA selected at start is 1).
struct Setting {
    std::string_view name;
    std::string_view value;
    int nSca = 0;
};

// Keeps one entry per command, selectors included, so that an index here is also the index in
// Commands(text); Compare relies on that to pair a request with its reply. The entries are views,
// so `text` must outlive them. For "SCAI=2;SCAL=10;HVS1=5;" the SCA numbers are 0, 2 and 0.
std::vector<Setting> Settings(std::string_view text) {
    std::vector<Setting> settings;
    int sca = 1;
    for (const ConfigCommand& c : CConfigText::Commands(text)) {
        if (IsSelector(c.name)) {
            sca = ScaNumber(c.value);
        }
        settings.push_back({c.name, c.value, IsPerSca(c.name) ? sca : 0});
    }
    return settings;
}

bool SameSetting(const Setting& a, std::string_view name, int nSca) {
    return Is(a.name, name) && a.nSca == nSca;
}

} // namespace

std::string CConfigDiff::ReadbackRequest(std::string_view text, const std::vector<std::string>& unreadable) {
    std::string request;
    for (const ConfigCommand& c : CConfigText::Commands(text)) {
        // A selector stays in the request even when it is listed as unreadable: without it the
        // per-SCA names that follow would be read for the wrong SCA. "SCAI=2;SCAL=10;" becomes
        // "SCAI=2;SCAL=?;".
        if (Listed(unreadable, c.name) && !IsSelector(c.name)) {
            continue;
        }
        request.append(Upper(c.name));
        request += '=';
        request += IsSelector(c.name) ? Upper(c.value) : std::string("?");
        request += ';';
    }
    return request;
}

std::string CConfigDiff::RefusedName(std::string_view refused) {
    const std::size_t eq = refused.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        return {};
    }
    return Upper(AsciiText::Trim(refused.substr(0, eq), " "));
}

// The result is true only when `unreadable` has grown by a name it did not hold, so a caller that
// asks again after each true cannot go round forever on the same name.
bool CConfigDiff::TakeRefusal(std::string_view question, std::string_view refused,
                              std::vector<std::string>& unreadable) {
    const std::string name = RefusedName(refused);
    // The exact comparison is enough here because RefusedName returns upper case and this method
    // adds names in that form. HasConfigCommand minds case too, hence the upper-cased question.
    if (name.empty() || std::find(unreadable.begin(), unreadable.end(), name) != unreadable.end() ||
        !CConfigText::HasConfigCommand(name, Upper(question))) {
        return false;
    }
    unreadable.push_back(name);
    return true;
}

std::vector<ConfigDiffRow> CConfigDiff::Compare(std::string_view text, std::string_view request,
                                                std::string_view reply,
                                                const std::vector<std::string>& unreadable) {
    const std::vector<Setting> written = Settings(text);
    const std::vector<Setting> asked = Settings(request);
    const std::vector<ConfigCommand> answered = CConfigText::Commands(reply);

    // The reply answers the request name by name, in its order; one that does not (another
    // instrument's form) is looked up by name, which per-SCA names cannot be.
    const bool bInOrder = answered.size() == asked.size();
    auto instrumentValue = [&](std::string_view name, int nSca, std::string& value) {
        if (bInOrder) {
            // Searches from the end, so that a name asked for more than once gives the value at
            // its last place. Equal counts alone don't prove the order, so the name at the same
            // index of the reply must agree as well.
            for (std::size_t i = asked.size(); i-- > 0;) {
                if (SameSetting(asked[i], name, nSca) && Is(answered[i].name, name)) {
                    value = answered[i].value;
                    return true;
                }
            }
            return false;
        }
        // Without the order of the request, a reply's SCAL cannot be tied to one SCA number, so
        // such a setting ends up as not readable.
        if (nSca != 0) {
            return false;
        }
        for (const ConfigCommand& c : answered) {
            if (Is(c.name, name)) {
                value = c.value;
                return true;
            }
        }
        return false;
    };

    // Rows start at the last reset itself, not after it, so the reset gets a row too. In
    // "HVS1=-500;RESC=YES;HVS1=-130;" first becomes 1, and the rows are RESC and the HVS1 of -130.
    // An SCA selected before the reset still counts, since Settings has already numbered the whole
    // text.
    std::size_t first = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (Is(written[i].name, "RESC") && Is(written[i].value, "YES")) {
            first = i;
        }
    }
    std::vector<ConfigDiffRow> rows;
    for (std::size_t i = first; i < written.size(); ++i) {
        const Setting& s = written[i];
        if (IsSelector(s.name)) {
            continue;
        }
        // The SCA number is part of the comparison: SCAL for SCA 2 does not replace SCAL for SCA
        // 3, and both keep their rows.
        const bool bLater =
            std::any_of(written.begin() + static_cast<long>(i) + 1, written.end(),
                        [&](const Setting& later) { return SameSetting(later, s.name, s.nSca); });
        if (bLater) {
            continue; // only the last value written is in effect
        }
        ConfigDiffRow row;
        row.strName = Upper(s.name);
        row.nSca = s.nSca;
        row.strFileValue = Upper(s.value);
        std::string value;
        // The list is asked first, so a listed name is not readable even if the reply happens to
        // hold it. The instrument value then stays empty.
        if (Listed(unreadable, s.name) || !instrumentValue(s.name, s.nSca, value)) {
            row.state = ConfigDiffState::NotReadable;
        } else {
            row.strInstrumentValue = value;
            row.state = CConfigText::SameValue(row.strFileValue, value) ? ConfigDiffState::Same
                                                                        : ConfigDiffState::Changed;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// True for no rows at all, as both counts are 0.
bool CConfigDiff::AllSame(const std::vector<ConfigDiffRow>& rows) {
    return Count(rows, ConfigDiffState::Same) == rows.size();
}

std::size_t CConfigDiff::Count(const std::vector<ConfigDiffRow>& rows, ConfigDiffState state) {
    return static_cast<std::size_t>(std::count_if(
        rows.begin(), rows.end(), [state](const ConfigDiffRow& r) { return r.state == state; }));
}

std::string_view CConfigDiff::StateName(ConfigDiffState state) {
    switch (state) {
    case ConfigDiffState::Same:
        return "same";
    case ConfigDiffState::Changed:
        return "changed";
    case ConfigDiffState::NotReadable:
        return "not readable";
    }
    // Reached only by a value outside the enumeration.
    return "not readable";
}

std::string CConfigDiff::FormatTable(const std::vector<ConfigDiffRow>& rows) {
    auto nameOf = [](const ConfigDiffRow& r) {
        return r.nSca != 0 ? r.strName + " (SCA " + std::to_string(r.nSca) + ")" : r.strName;
    };
    // The starting widths are the lengths of the headings "Name", "File" and "Instrument", so the
    // columns line up even with no rows or short values.
    std::size_t wName = 4;
    std::size_t wFile = 4;
    std::size_t wInstrument = 10;
    for (const ConfigDiffRow& r : rows) {
        wName = std::max(wName, nameOf(r).size());
        wFile = std::max(wFile, r.strFileValue.size());
        wInstrument = std::max(wInstrument, r.strInstrumentValue.size());
    }
    // Never shortens: a text longer than `width` keeps its full length.
    auto pad = [](std::string text, std::size_t width) {
        text.resize(std::max(width, text.size()), ' ');
        return text;
    };
    std::string out = pad("Name", wName) + "  " + pad("File", wFile) + "  " + pad("Instrument", wInstrument) +
                      "  State\r\n";
    for (const ConfigDiffRow& r : rows) {
        const std::string instrument = r.state == ConfigDiffState::NotReadable ? "-" : r.strInstrumentValue;
        out += pad(nameOf(r), wName) + "  " + pad(r.strFileValue, wFile) + "  " +
               pad(instrument, wInstrument) + "  " + std::string(StateName(r.state)) + "\r\n";
    }
    return out;
}

std::string CConfigDiff::Summary(const std::vector<ConfigDiffRow>& rows) {
    std::string text = std::to_string(rows.size()) + (rows.size() == 1 ? " setting: " : " settings: ") +
                       std::to_string(Count(rows, ConfigDiffState::Changed)) + " changed, " +
                       std::to_string(Count(rows, ConfigDiffState::Same)) + " the same";
    if (const std::size_t n = Count(rows, ConfigDiffState::NotReadable); n > 0) {
        text += ", " + std::to_string(n) + " not readable";
    }
    return text;
}
