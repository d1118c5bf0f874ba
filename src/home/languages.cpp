/*
 * Keeps the language menu as one static table, built on first use and returned by reference, and
 * maps a session's language code back to its menu row.
 */
#include "home/languages.h"

namespace nolv::home {

const QList<Language> &languageTable()
{
    static const QList<Language> table{
        {QStringLiteral("Auto"), QStringLiteral("auto")},     {QStringLiteral("Arabic"), QStringLiteral("ar")},
        {QStringLiteral("Chinese"), QStringLiteral("zh")},    {QStringLiteral("English"), QStringLiteral("en")},
        {QStringLiteral("French"), QStringLiteral("fr")},     {QStringLiteral("German"), QStringLiteral("de")},
        {QStringLiteral("Japanese"), QStringLiteral("ja")},   {QStringLiteral("Korean"), QStringLiteral("ko")},
        {QStringLiteral("Russian"), QStringLiteral("ru")},    {QStringLiteral("Spanish"), QStringLiteral("es")},
    };
    return table;
}

int languageIndex(const QString &code)
{
    const QList<Language> &table = languageTable();
    for (int i = 0; i < table.size(); ++i) {
        if (table[i].code == code)
            return i;
    }
    // A code the table lacks, e.g. "pt", gives 0, the "Auto" row, so the menu always has a valid
    // choice.
    return 0;
}

} // namespace nolv::home
