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

// The ids the capture plug-in gives its sources. A microphone is known by the audio server's
// name for it, which stays the same when a headset is unplugged and plugged in again (its
// index does not); the mix follows whichever microphone is the system's default.
namespace source_ids {
inline constexpr auto system = "system:default";
inline constexpr auto applicationPrefix = "app:";
inline constexpr auto microphonePrefix = "mic:";
inline constexpr auto systemAndMicrophone = "mix:system+microphone";

inline bool isMicrophone(const QString &id)
{
    return id.startsWith(QLatin1String(microphonePrefix)) && id.size() > int(qstrlen(microphonePrefix));
}
inline bool isSystemAndMicrophone(const QString &id)
{
    return id == QLatin1String(systemAndMicrophone);
}
} // namespace source_ids

} // namespace nolv::capture

Q_DECLARE_METATYPE(nolv::capture::AudioSourceInfo)
