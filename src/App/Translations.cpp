/*
 * Finds which translations are built in, reduces language names to a lower-case base code and
 * swaps the application's translators. Install first drops the translators of the previous call,
 * then settles on a code and loads the program's texts, followed by Qt's. The loaded translators
 * stay in one static list, because the application does not own what is installed in it.
 */
#include "App/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <algorithm>
#include <memory>

namespace Translations {

namespace {

const char* const kResourceFolder = ":/i18n";

// "de_DE.UTF-8" and "de-DE" give "de".
std::string BaseLanguage(const std::string& name) {
    // With no separator the search gives npos and substr keeps the whole name, so "DE" becomes
    // "de".
    const std::size_t end = name.find_first_of("_-.@");
    std::string base = name.substr(0, end);
    for (char& c : base) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return base;
}

std::vector<std::unique_ptr<QTranslator>>& Installed() {
    static std::vector<std::unique_ptr<QTranslator>> s_installed;
    return s_installed;
}

} // namespace

std::vector<std::string> Languages() {
    std::vector<std::string> languages = {"en"};
    const QStringList files =
        QDir(QString::fromLatin1(kResourceFolder)).entryList({QStringLiteral("qmd416_*.qm")});
    for (const QString& file : files) {
        // Drops the 7 characters of "qmd416_" and the 3 of ".qm": "qmd416_de.qm" has 12, so mid(7,
        // 2) leaves "de".
        languages.push_back(file.mid(7, file.size() - 10).toStdString());
    }
    return languages;
}

bool IsKnown(const std::string& language) {
    if (language.empty()) {
        return true;
    }
    const std::vector<std::string> languages = Languages();
    return std::find(languages.begin(), languages.end(), BaseLanguage(language)) != languages.end();
}

std::string Install(const std::string& language) {
    return Install(language, QLocale::system().uiLanguages());
}

std::string Install(const std::string& language, const QStringList& uiLanguages) {
    for (const std::unique_ptr<QTranslator>& translator : Installed()) {
        QCoreApplication::removeTranslator(translator.get());
    }
    Installed().clear();

    std::string chosen = BaseLanguage(language);
    if (language.empty()) {
        chosen = "en";
        const std::vector<std::string> languages = Languages();
        // The first match in the user's order wins, and "en" counts as one: with only "de" built
        // in, "fr-FR", "en-US", "de-DE" gives "en".
        for (const QString& wanted : uiLanguages) {
            const std::string base = BaseLanguage(wanted.toStdString());
            if (std::find(languages.begin(), languages.end(), base) != languages.end()) {
                chosen = base;
                break;
            }
        }
    }
    // English is the source text, so it needs no translator, not even Qt's.
    if (chosen == "en") {
        return chosen;
    }
    auto own = std::make_unique<QTranslator>();
    if (!own->load(QStringLiteral("qmd416_") + QString::fromStdString(chosen),
                   QString::fromLatin1(kResourceFolder))) {
        // The earlier translators are already gone here, so the interface really is in English.
        return "en";
    }
    QCoreApplication::installTranslator(own.get());
    Installed().push_back(std::move(own));
    // The toolkit's own words (the boxes' buttons, the file chooser), where the system has them.
    auto qt = std::make_unique<QTranslator>();
    // Optional: if Qt's file is not found, the program's own translation stays in use and its code
    // is still returned.
    if (qt->load(QStringLiteral("qtbase_") + QString::fromStdString(chosen),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        Installed().push_back(std::move(qt));
    }
    return chosen;
}

} // namespace Translations
