#pragma once

#include <QList>
#include <QString>

namespace nolv::home {

// One entry of the language menu: what the user reads, and the code the session uses.
struct Language
{
    QString label;
    QString code;
};

// The language menu in its order; the first entry, "Auto", lets the service detect it.
const QList<Language> &languageTable();
// Position of `code` in the table; 0 ("Auto") for a code it does not hold.
int languageIndex(const QString &code);

} // namespace nolv::home
