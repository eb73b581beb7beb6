#pragma once
// The language of the user interface: English (the texts as written) or one of the translations
// built into the program, chosen by --language or else by the system's locale. Only what the
// operator reads on screen is translated; files and reports stay English.

#include <QStringList>
#include <string>
#include <vector>

namespace Translations {

// The languages the program speaks: "en" and each translation built in.
std::vector<std::string> Languages();

// Whether `language` ("de", "de_DE", "en"...) names one of those; empty is the system's choice.
bool IsKnown(const std::string& language);

// Installs the translation for `language` (empty: the first of the locale's languages that the
// program speaks, else English) with Qt's own texts for it; returns the language in use ("en" for
// none). Call after the QApplication exists; a second call replaces the first one's translators.
std::string Install(const std::string& language);
std::string Install(const std::string& language, const QStringList& uiLanguages);

} // namespace Translations
