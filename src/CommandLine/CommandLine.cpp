#include "CommandLine/CommandLine.h"
#include "CommandLine/CliTable.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace CommandLine {

namespace {

std::vector<std::string> Names(const std::string& names) {
    std::vector<std::string> list;
    std::size_t start = 0;
    while (start <= names.size()) {
        const std::size_t comma = names.find(',', start);
        list.push_back(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return list;
}

bool IsShort(const std::string& name) {
    return name.size() >= 2 && name[0] == '-' && name[1] != '-';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

} // namespace

std::string CCliTable::MessageName(const Option& option) {
    const std::vector<std::string> list = Names(option.names);
    const auto it = std::find_if(list.begin(), list.end(), [](const std::string& n) { return !IsShort(n); });
    return it != list.end() ? *it : list.front();
}

const Option* CCliTable::Find(const std::string& arg) const {
    for (const Option* o : m_options) {
        for (const std::string& name : Names(o->names)) {
            if (name == arg) {
                return o;
            }
        }
    }
    return nullptr;
}

CLI::Option* CCliTable::Add(CLI::App& app, const Option& option) {
    m_options.push_back(&option);
    CLI::Option* added = app.add_option(option.names, [this, &option](const CLI::results_t& results) {
        std::string value = results.empty() ? std::string{} : results.front();
        if (option.takes != Takes::Value && value == "true") {
            value.clear(); // what the parser gives for a switch without a value
        }
        // The environment stands in only for an option the line does not name.
        const bool bEnvironment = std::find(m_onLine.begin(), m_onLine.end(), &option) == m_onLine.end();
        if (option.takes == Takes::Nothing && !value.empty() && !bEnvironment) {
            m_refusals.push_back({&option, m_messages.takesNoValue(MessageName(option)), false});
            return true;
        }
        std::string why;
        if (option.apply && !option.apply(value, why)) {
            const std::string source = bEnvironment ? option.env : MessageName(option);
            m_refusals.push_back(
                {&option, why.empty() ? m_messages.badValue(source, value, option.hint) : why, bEnvironment});
        }
        return true;
    });
    // In the order given, each time given.
    added->expected(option.takes == Takes::Value ? 1 : 0)
        ->trigger_on_parse()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    if (!option.env.empty()) {
        added->envname(option.env);
    }
    return added;
}

bool CCliTable::Prepare(std::vector<std::string>& args, std::string& error) {
    const auto note = [this](const Option* o) {
        if (o != nullptr && std::find(m_onLine.begin(), m_onLine.end(), o) == m_onLine.end()) {
            m_onLine.push_back(o);
        }
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            break;
        }
        if (const std::size_t eq = args[i].find('=');
            eq != std::string::npos && args[i].rfind("--", 0) == 0) {
            const std::string name = args[i].substr(0, eq);
            const std::string value = args[i].substr(eq + 1);
            const Option* named = Find(name);
            note(named);
            if (named != nullptr && named->takes == Takes::Nothing) {
                error = m_messages.takesNoValue(name);
                return false;
            }
            if (named != nullptr && named->takes == Takes::OptionalNumber && !IsNumber(value)) {
                error = m_messages.badValue(name, value, named->hint);
                return false;
            }
            if (named != nullptr && named->takes == Takes::Value && value.empty()) {
                args[i].pop_back();
                args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string{});
            }
        }
        const Option* o = Find(args[i]);
        if (o == nullptr) {
            continue;
        }
        note(o);
        if (o->takes == Takes::Value) {
            ++i; // its value, whatever it looks like
        } else if (o->takes == Takes::OptionalNumber && i + 1 < args.size() && IsNumber(args[i + 1])) {
            args[i] += "=" + args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    return true;
}

void CCliTable::Run(CLI::App& app, std::vector<std::string> args) {
    std::reverse(args.begin(), args.end()); // the parser takes them from the back
    app.parse(args);
}

bool Parse(const std::vector<Option>& options, const std::vector<std::string>& args, const Messages& messages,
           std::string& error, std::vector<std::string>* words) {
    CLI::App app;
    app.set_help_flag(); // each program has its own help
    app.allow_extras();  // unknown options are told below, in the program's words
    CCliTable table(messages);
    for (const Option& o : options) {
        table.Add(app, o);
    }
    std::vector<std::string> list = args;
    if (!table.Prepare(list, error)) {
        return false;
    }
    // A value can only be missing at the end: a value is taken whatever it looks like.
    const std::string last = list.empty() ? std::string{} : list.back();
    std::string parserError;
    bool bMissingValue = false;
    try {
        CCliTable::Run(app, list);
    } catch (const CLI::ArgumentMismatch&) {
        bMissingValue = true;
    } catch (const CLI::ParseError& e) {
        parserError = e.what();
    }
    const auto firstRefusal = [&table](bool bFromEnvironment) -> const std::string* {
        for (const CCliTable::Refusal& r : table.Refusals()) {
            if (r.bFromEnvironment == bFromEnvironment) {
                return &r.text;
            }
        }
        return nullptr;
    };
    if (const std::string* refusal = firstRefusal(false)) {
        error = *refusal;
        return false;
    }
    // What the parser did not take, in order: unknown options and the words (taken here rather
    // than by the parser, which would split a word like "[a,b]" in two).
    bool bAfterMark = false;
    for (const std::string& arg : app.remaining()) {
        if (words != nullptr && arg == "--" && !bAfterMark) {
            bAfterMark = true;
            continue;
        }
        // As the parser sees it, "-5" is a word, not an option.
        const bool bOption = !bAfterMark && arg.size() > 1 && arg[0] == '-' && !IsDigit(arg[1]);
        if (words == nullptr || bOption) {
            error = messages.unknown(arg);
            return false;
        }
        words->push_back(arg);
    }
    if (bMissingValue) {
        error = messages.missingValue(last.substr(0, last.find('=')));
        return false;
    }
    if (!parserError.empty()) {
        error = parserError;
        return false;
    }
    if (const std::string* refusal = firstRefusal(true)) {
        error = *refusal;
        return false;
    }
    return true;
}

std::string Help(const std::vector<Option>& options, std::size_t column) {
    const bool bAnyShort = std::any_of(options.begin(), options.end(), [](const Option& o) {
        const std::vector<std::string> names = Names(o.names);
        return !o.help.empty() && std::any_of(names.begin(), names.end(), IsShort);
    });
    std::string text;
    std::string group;
    for (const Option& o : options) {
        if (o.help.empty()) {
            continue;
        }
        if (o.group != group) {
            group = o.group;
            if (!group.empty()) {
                text += text.empty() ? "" : "\n";
                text += group + ":\n";
            }
        }
        std::string head = "  ";
        std::string shortNames;
        std::string longNames;
        for (const std::string& name : Names(o.names)) {
            std::string& to = IsShort(name) ? shortNames : longNames;
            to += name + ", ";
        }
        if (shortNames.empty() && bAnyShort) {
            head += "    ";
        }
        head += shortNames + longNames.substr(0, longNames.size() - 2);
        if (o.takes == Takes::Value) {
            head += " " + o.valueName;
        } else if (o.takes == Takes::OptionalNumber) {
            head += " [" + o.valueName + "]";
        }
        head += head.size() < column ? std::string(column - head.size(), ' ') : std::string(2, ' ');
        text += head;
        for (const char c : o.help) {
            text += c;
            if (c == '\n') {
                text += std::string(column, ' ');
            }
        }
        text += '\n';
    }
    return text;
}

Handler Set(bool& target, bool value) {
    return [&target, value](const std::string&, std::string&) {
        target = value;
        return true;
    };
}

Handler Text(std::string& target) {
    return [&target](const std::string& value, std::string&) {
        target = value;
        return true;
    };
}

Handler NonEmptyText(std::string& target, std::string refusal) {
    return [&target, refusal = std::move(refusal)](const std::string& value, std::string& error) {
        if (value.empty()) {
            error = refusal;
            return false;
        }
        target = value;
        return true;
    };
}

Handler NonEmptyText(std::string& target) {
    return [&target](const std::string& value, std::string&) {
        if (value.empty()) {
            return false;
        }
        target = value;
        return true;
    };
}

} // namespace CommandLine
