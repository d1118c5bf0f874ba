#include "export/file_type_group.h"

namespace nolv::exporting {

// Only the text after the last dot decides the group: "a.b.SRT" gives "SubRip Subtitle" with
// extension "srt". A name with no dot uses the whole lowered name as its extension. Only txt and
// srt get a type identifier.
FileTypeGroup FileTypeGroup::forSuggestedName(const QString &suggestedName)
{
    const qsizetype dot = suggestedName.lastIndexOf(u'.');
    const QString ext = dot < 0 ? suggestedName.toLower() : suggestedName.mid(dot + 1).toLower();
    FileTypeGroup group;
    group.label = ext == u"srt" ? QStringLiteral("SubRip Subtitle") : ext == u"vtt" ? QStringLiteral("WebVTT Subtitle") : QStringLiteral("Text");
    group.extensions = {ext};
    if (ext == u"txt" || ext == u"srt")
        group.uniformTypeIdentifiers = {QStringLiteral("public.plain-text")};
    return group;
}

QString FileTypeGroup::nameFilter() const
{
    QStringList patterns;
    for (const QString &ext : extensions)
        patterns.append(QStringLiteral("*.") + ext);
    // For example, label "Text" with extensions txt and md gives "Text (*.txt *.md)".
    return label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

} // namespace nolv::exporting
