/*
 * Answers queries for version strings from values compiled into the program, arranged like a
 * version resource: translations, a string block named after one, and name/value pairs. The
 * constructor takes the module name from the running executable and loads the built-in record
 * under it. GetValue finds something only after a Load that set a translation matching the
 * record's block.
 */
#include "Controls/VersionInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "BuildInfo.h"

namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts keep tolower from getting a negative value.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

CVersionInfo::CVersionInfo() {
    const std::string name = GetModuleName();
    m_strFileName = name + ".exe";
    // The different case does no harm, as Load compares without regard to it. With no module name
    // Load fails and each GetValue returns an empty string.
    Load(name + ".EXE");
}

VersionRecord CVersionInfo::BuiltInRecord() {
    VersionRecord record;
    record.Translations.emplace_back(QMD416_VERSION_LANGUAGE, QMD416_VERSION_CODEPAGE);
    char block[16];
    // A language of 0x0409 with a code page of 0x04B0 would give "040904b0".
    std::snprintf(block, sizeof block, "%04x%04x", unsigned{QMD416_VERSION_LANGUAGE},
                  unsigned{QMD416_VERSION_CODEPAGE});
    record.StringBlock = block;
    record.Strings = {
        {"ProductName", QMD416_PRODUCT_NAME},         {"ProductVersion", QMD416_PRODUCT_VERSION},
        {"FileVersion", QMD416_FILE_VERSION},         {"CompanyName", QMD416_COMPANY_NAME},
        {"LegalCopyright", QMD416_LEGAL_COPYRIGHT},   {"FileDescription", QMD416_FILE_DESCRIPTION},
        {"InternalName", QMD416_INTERNAL_NAME},       {"Comments", QMD416_COMMENTS},
        {"LegalTrademarks", QMD416_LEGAL_TRADEMARKS}, {"PrivateBuild", QMD416_PRIVATE_BUILD},
        {"SpecialBuild", QMD416_SPECIAL_BUILD},
    };
    return record;
}

bool CVersionInfo::Load(const std::string& fileName) {
    // The old record goes before the name is checked, so a refused file leaves no stale values
    // behind.
    m_pVersionData.reset();
    m_strTranslation.clear();
    const std::string module = GetModuleName();
    if (module.empty() || !EqualsNoCase(fileName, module + ".exe")) {
        return false;
    }
    return Load(BuiltInRecord());
}

bool CVersionInfo::Load(const VersionRecord& record) {
    m_pVersionData = std::make_unique<VersionRecord>(record);
    m_strTranslation.clear();
    // The record is kept, but without a translation GetValue finds nothing in it.
    if (record.Translations.empty()) {
        return false;
    }
    char text[16];
    // The format must stay the same as in BuiltInRecord, lower-case digits included, since
    // GetValue compares the two strings exactly.
    std::snprintf(text, sizeof text, "%04x%04x", unsigned{record.Translations.front().first},
                  unsigned{record.Translations.front().second});
    m_strTranslation = text;
    return true;
}

std::string CVersionInfo::GetValue(const std::string& key) const {
    // The string table is found by the translation's block name, as a resource query would.
    if (!m_pVersionData || m_strTranslation.empty() || m_pVersionData->StringBlock != m_strTranslation) {
        return {};
    }
    for (const auto& [name, value] : m_pVersionData->Strings) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

std::string CVersionInfo::GetBuildDate() {
    return __DATE__;
}

std::string CVersionInfo::GetBuildTime() {
    return __TIME__;
}

std::string CVersionInfo::GetModulePath() {
    std::error_code error;
    // On Linux this link names the running executable. The error_code form turns a failure into an
    // empty path instead of an exception.
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string CVersionInfo::GetModuleName() {
    const std::string path = GetModulePath();
    if (path.empty()) {
        return {};
    }
    // Drops the folder and the last extension: "/opt/app/tool.bin" gives "tool".
    return std::filesystem::path(path).stem().string();
}
