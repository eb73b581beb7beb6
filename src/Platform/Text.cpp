/*
 * Maps text between Windows-1252 bytes and UTF-16 through one table: FromAnsi() indexes kHigh and
 * ToAnsi() searches it, so every byte survives a round trip. The line variants add the change of
 * line endings, and Translated() looks up text already converted.
 */
#include "Platform/Text.h"

#include <QCoreApplication>

#include <array>

namespace Platform {

namespace {

// 0x80..0x9F of Windows-1252; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QString FromAnsi(std::string_view text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (const char c : text) {
        // Where char is signed, 0x80 would be negative and miss the table; unsigned it takes index
        // 0, U+20AC.
        const auto b = static_cast<unsigned char>(c);
        out.append(QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b)));
    }
    return out;
}

std::string ToAnsi(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // U+0080 to U+009F go to the search: U+0081 is in the table, U+0080 is not and becomes
        // '?'.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        char mapped = '?';
        for (std::size_t i = 0; i < kHigh.size(); ++i) {
            if (kHigh[i] == u) {
                mapped = static_cast<char>(0x80 + i);
                break;
            }
        }
        out.push_back(mapped);
    }
    return out;
}

QString FromAnsiLines(std::string_view text) {
    QString s = FromAnsi(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

std::string ToAnsiLines(const QString& text) {
    QString s = text;
    // Existing pairs are reduced first; otherwise "\r\n" would come out as "\r\r\n".
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return ToAnsi(s);
}

QString Translated(const char* context, const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    const QByteArray source = text.toUtf8();
    return QCoreApplication::translate(context, source.constData());
}

} // namespace Platform
