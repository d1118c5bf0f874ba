#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace nolv::capture {

// One capturable source as the capture plug-in reports it. `id` goes back unchanged to start a
// capture; `label` is what the user sees. Two sources are the same when id and label match.
struct AudioSourceInfo
{
    QString id;
    QString label;

    // Reads "id" and "label"; each value in its text form, a missing or null one as "null".
    static AudioSourceInfo fromMap(const QVariantMap &map);

    friend bool operator==(const AudioSourceInfo &, const AudioSourceInfo &) = default;
};

using AudioSourceList = QList<AudioSourceInfo>;

} // namespace nolv::capture

Q_DECLARE_METATYPE(nolv::capture::AudioSourceInfo)
