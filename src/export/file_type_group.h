#pragma once

#include <QString>
#include <QStringList>

namespace nolv::exporting {

// One entry of a save dialog's type list: a label, the extensions it allows (without the dot)
// and, for platforms that type files by identifier, its uniform type identifiers.
struct FileTypeGroup
{
    QString label;
    QStringList extensions;
    QStringList uniformTypeIdentifiers;

    // The group offered for a suggested file name: "SubRip Subtitle" for ".srt", "WebVTT
    // Subtitle" for ".vtt", else "Text",
    // allowing just that name's extension (lower case).
    static FileTypeGroup forSuggestedName(const QString &suggestedName);

    // The dialog's name filter, e.g. "SubRip Subtitle (*.srt)".
    QString nameFilter() const;

    friend bool operator==(const FileTypeGroup &, const FileTypeGroup &) = default;
};

} // namespace nolv::exporting
