/*
 * Decides which audio sources the chooser lists, in what order, which one is chosen by default and
 * what text each shows. Sources are classed by id (microphone, or system audio mixed with the
 * microphone) and by label (system output). Application sources whose trimmed label matches a deny
 * pattern are dropped; the patterns are shared by all platforms or belong to the host.
 * filterSources removes repeats, classes, filters and stable-sorts the list. defaultSystemIn and
 * displayLabel then use isSystem on its result. Each pattern list is compiled once, on its first
 * use, into a function-local static.
 */
#include "sources/source_rules.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace nolv::sources {

namespace {

// Every pattern is compiled case-insensitive and with Unicode properties, so `\s` and letter
// matching also hold for non-ASCII labels such as the Korean ones below.
std::vector<QRegularExpression> compile(std::initializer_list<const char16_t *> patterns)
{
    std::vector<QRegularExpression> compiled;
    for (const auto *pattern : patterns)
        compiled.emplace_back(QString::fromUtf16(pattern),
                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return compiled;
}

// Desktop processes of every platform.
const std::vector<QRegularExpression> &everywhereList()
{
    // Built on the first call and shared afterwards. The last pattern has no start anchor, so any
    // label ending in "service" or "daemon" is denied: "CloudService" and "Sync Daemon" both
    // match.
    static const auto list = compile({
        u"^(windowserver|loginwindow)$",
        u"^(dock|spotlight|siri|finder|sharingd)$",
        u"^(notification\\s*center|control\\s*center|제어\\s*센터)$",
        u"^(universal\\s*control|유니버셜\\s*컨트롤)$",
        u"^(coreaudio|core\\s*audio|voiceover|tts|speech\\s*synthesis)$",
        u"^(menubar|menu\\s*bar|status\\s*bar)$",
        u"(service|daemon)$",
    });
    return list;
}

const std::vector<QRegularExpression> &macOsList()
{
    // The optional group makes both "cursoruiservice" and "cursoruiviewservice" match.
    static const auto list = compile({
        u"^(cursorui(view)?service)$",
        u"^(airplay( receiver)?|bluetoothd)$",
    });
    return list;
}

const std::vector<QRegularExpression> &windowsList()
{
    // Each ` ?` allows one optional space, so "ShellExperienceHost" and "shell experience host"
    // both match.
    static const auto list = compile({
        u"^(system idle process|system)$",
        u"^(svchost|runtimebroker|ctfmon|audiodg|spoolsv)$",
        u"^(dwm|winlogon|lockapp|shell ?experience ?host)$",
        u"^(search(app|ui)|start ?menu ?experience ?host)$",
    });
    return list;
}

// Linux desktop plumbing that only ever plays event sounds or speaks the screen: the audio
// servers themselves, desktop shells, settings/portal helpers, event-sound players, the
// screen reader's speech, and notification daemons.
const std::vector<QRegularExpression> &linuxList()
{
    // Wider than exact names: "gsd-" followed by any run of letters, digits and hyphens matches,
    // e.g. "gsd-media-keys". "pipewire" and "pipewire-pulse" share one pattern.
    static const auto list = compile({
        u"^(pulseaudio|pipewire(-pulse)?|wireplumber)$",
        u"^(gnome-shell|gnome\\s*shell|plasmashell|kwin(_x11|_wayland)?|mutter|xfce4-panel)$",
        u"^(gsd-[a-z0-9-]+|xdg-desktop-portal(-[a-z0-9]+)?|canberra-gtk-play)$",
        u"^(speech-dispatcher(-[a-z0-9-]+)?|orca)$",
        u"^(dunst|mako|notify-osd|xfce4-notifyd)$",
    });
    return list;
}

bool matchesAny(const std::vector<QRegularExpression> &list, const QString &text)
{
    // Stops at the first matching pattern; an empty list gives false. Only anchored patterns must
    // match the whole label.
    return std::any_of(list.begin(), list.end(), [&](const QRegularExpression &re) { return re.match(text).hasMatch(); });
}

} // namespace

// Chosen at compile time; every platform other than macOS and Windows is treated as Linux.
HostOs currentHostOs()
{
#if defined(Q_OS_MACOS)
    return HostOs::MacOS;
#elif defined(Q_OS_WIN)
    return HostOs::Windows;
#else
    return HostOs::Linux;
#endif
}

bool isInputSource(const AudioSourceInfo &source)
{
    // Decided by id alone, through the capture id helpers, so a label never makes a source an
    // input.
    return capture::source_ids::isMicrophone(source.id) || capture::source_ids::isSystemAndMicrophone(source.id);
}

bool preserveSystem(const AudioSourceInfo &source)
{
    // "System audio + microphone" names the system audio, but is an input.
    if (isInputSource(source))
        return false;
    // Both checks are case-insensitive. Example: label "Loopback (Speakers)" contains "loopback",
    // so it is preserved. "System Sounds" is not: it is neither "system" exactly nor contains
    // "system audio", which is why isSystem adds it.
    const auto label = source.label.toLower();
    return source.id.toLower().startsWith(QLatin1String("system:")) || label.contains(QLatin1String("system audio"))
        || label.contains(QLatin1String("loopback")) || label == QLatin1String("system");
}

bool isSystem(const AudioSourceInfo &source)
{
    // The input test is repeated because a false from preserveSystem does not say whether the
    // source was an input.
    return preserveSystem(source) || (!isInputSource(source) && source.label.toLower() == QLatin1String("system sounds"));
}

bool denyLabel(const QString &label, HostOs host)
{
    // Trimmed first, so " Dock " matches "^(dock|...)$"; an empty or all-blank label counts as
    // denied.
    const auto text = label.trimmed();
    if (text.isEmpty())
        return true;
    // The shared list is checked before the host's own list; a match in either denies.
    if (matchesAny(everywhereList(), text))
        return true;
    switch (host) {
    case HostOs::MacOS:
        return matchesAny(macOsList(), text);
    case HostOs::Windows:
        return matchesAny(windowsList(), text);
    case HostOs::Linux:
        return matchesAny(linuxList(), text);
    }
    // Reached only for a host value outside the three enumerators.
    return false;
}

AudioSourceList filterSources(const AudioSourceList &sources, HostOs host)
{
    // The chooser's groups, in order.
    enum class Group { System, Application, Microphone, SystemAndMicrophone };
    struct Entry
    {
        AudioSourceInfo source;
        Group group;
        QString key;
    };
    // Kept sources with their group and sort key; sorted, then copied out.
    std::vector<Entry> kept;
    QSet<QString> seen;
    for (const auto &source : sources) {
        // Duplicates are exact (id, label) pairs; the first occurrence is kept and later ones
        // skipped.
        const auto identity = source.id + QLatin1Char('|') + source.label;
        if (seen.contains(identity))
            continue;
        seen.insert(identity);
        // Classification order matters: the id tests come first, so an input is never put in the
        // System group. Only Application entries are then tested against the deny lists.
        Group group = Group::Application;
        if (capture::source_ids::isMicrophone(source.id))
            group = Group::Microphone;
        else if (capture::source_ids::isSystemAndMicrophone(source.id))
            group = Group::SystemAndMicrophone;
        else if (preserveSystem(source))
            group = Group::System;
        // The deny lists name processes; a microphone is a device, whatever its name.
        if (group == Group::Application && denyLabel(source.label, host))
            continue;
        // The key is the lower-cased label, so "zoom" and "Zoom" sort together.
        kept.push_back({source, group, source.label.toLower()});
    }
    // QString's operator< compares UTF-16 code units, as the order by character code asks.
    std::stable_sort(kept.begin(), kept.end(), [](const Entry &a, const Entry &b) {
        if (a.group != b.group)
            return a.group < b.group;
        return a.key < b.key;
    });
    AudioSourceList result;
    result.reserve(qsizetype(kept.size()));
    for (auto &entry : kept)
        result.append(std::move(entry.source));
    return result;
}

// Example: [App, "System Sounds", Loopback] gives 1, the first isSystem entry. A list with no
// system source gives 0, and an empty list gives no index.
std::optional<qsizetype> defaultSystemIn(const AudioSourceList &sources)
{
    if (sources.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (isSystem(sources[i]))
            return i;
    }
    return 0;
}

QString displayLabel(const AudioSourceInfo &source, bool selected)
{
    // A blank label is shown as "System Audio".
    auto text = source.label.trimmed();
    if (text.isEmpty())
        text = QStringLiteral("System Audio");
    // A selected system source gets " (Default)" appended to its own label, so "system" shows as
    // "system (Default)". An unselected one labelled "system" in any case shows as "System Audio".
    // isSystem looks at the untrimmed label.
    if (isSystem(source) && selected)
        return text + QStringLiteral(" (Default)");
    if (isSystem(source) && text.toLower() == QLatin1String("system"))
        return QStringLiteral("System Audio");
    return text;
}

// Only ids and labels are compared; other fields of the source info play no part. The same object
// short-circuits to true.
bool sameSourceList(const AudioSourceList &a, const AudioSourceList &b)
{
    if (&a == &b)
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].label != b[i].label)
            return false;
    }
    return true;
}

} // namespace nolv::sources
