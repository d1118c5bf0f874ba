/*
 * Tests the audio source rules and the SourceList built on them. denyLabel hides process labels
 * per host, and filterSources drops denied and duplicate entries, then orders system sources,
 * applications and inputs. defaultSystemIn picks the starting choice, displayLabel formats names,
 * and sameSourceList compares lists. SourceList loads through a lister function, here FakePlugin,
 * and keeps the chosen source across reloads. It reports failures as notes, reloads on a timer
 * that pauses while running, and stays silent after dispose.
 */
#include "support/await.h"

#include "core/exception.h"
#include "sources/source_list.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nolv::sources::AudioSourceInfo;
using nolv::sources::AudioSourceList;
using nolv::sources::HostOs;
using nolv::test::await;
using nolv::test::waitUntil;

// Defined in Qt's namespace so GoogleTest finds it by argument-dependent lookup and prints
// QStrings readably in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

AudioSourceInfo src(const char *id, const QString &label)
{
    return {QString::fromUtf8(id), label};
}

// Labels are kept in list order, so comparisons also check the sorting.
QStringList labelsOf(const AudioSourceList &list)
{
    QStringList labels;
    for (const auto &s : list)
        labels.append(s.label);
    return labels;
}

TEST(SourceRules, DenyLabelsByHost)
{
    struct Case
    {
        QString label;
        HostOs host;
        bool denied;
    };
    // Expectations: labels match after trimming and ignoring case, only as a whole, so "Finder
    // Helper" passes. Empty and blank labels are denied on every host.
    const Case cases[] = {
        // Everywhere.
        {QStringLiteral("Finder"), HostOs::MacOS, true},
        {QStringLiteral("  finder  "), HostOs::MacOS, true},
        {QStringLiteral("Control Center"), HostOs::MacOS, true},
        {QStringLiteral("ControlCenter"), HostOs::MacOS, true},
        {QStringLiteral("제어 센터"), HostOs::MacOS, true},
        {QStringLiteral("Photo Booth Service"), HostOs::Linux, true},
        {QStringLiteral("some daemon"), HostOs::Windows, true},
        {QString(), HostOs::MacOS, true},
        {QStringLiteral("   "), HostOs::Linux, true},
        {QStringLiteral("Music"), HostOs::MacOS, false},
        {QStringLiteral("Safari"), HostOs::MacOS, false},
        {QStringLiteral("coreaudiod"), HostOs::MacOS, false},
        {QStringLiteral("Finder Helper"), HostOs::MacOS, false}, // anchored: only the whole label
        // macOS only.
        {QStringLiteral("CursorUIViewService"), HostOs::MacOS, true},
        {QStringLiteral("AirPlay Receiver"), HostOs::MacOS, true},
        {QStringLiteral("bluetoothd"), HostOs::MacOS, true},
        {QStringLiteral("AirPlay Receiver"), HostOs::Linux, false},
        {QStringLiteral("bluetoothd"), HostOs::Windows, false},
        // Windows only.
        {QStringLiteral("svchost"), HostOs::Windows, true},
        {QStringLiteral("Shell Experience Host"), HostOs::Windows, true},
        {QStringLiteral("SearchApp"), HostOs::Windows, true},
        {QStringLiteral("svchost"), HostOs::MacOS, false},
        {QStringLiteral("svchost"), HostOs::Linux, false},
        // Linux only.
        {QStringLiteral("gnome-shell"), HostOs::Linux, true},
        {QStringLiteral("PipeWire"), HostOs::Linux, true},
        {QStringLiteral("speech-dispatcher-espeak-ng"), HostOs::Linux, true},
        {QStringLiteral("gsd-media-keys"), HostOs::Linux, true},
        {QStringLiteral("canberra-gtk-play"), HostOs::Linux, true},
        {QStringLiteral("gnome-shell"), HostOs::MacOS, false},
        {QStringLiteral("Firefox"), HostOs::Linux, false},
        {QStringLiteral("Chromium"), HostOs::Linux, false},
        {QStringLiteral("VLC media player"), HostOs::Linux, false},
        {QStringLiteral("mpv"), HostOs::Linux, false},
        {QStringLiteral("Spotify"), HostOs::Linux, false},
        {QStringLiteral("paplay"), HostOs::Linux, false},
        {QStringLiteral("Zoom"), HostOs::Linux, false},
    };
    for (const auto &c : cases) {
        // The host shows as its enum's integer value in the trace.
        SCOPED_TRACE(c.label.toStdString() + " on host " + std::to_string(int(c.host)));
        EXPECT_EQ(nolv::sources::denyLabel(c.label, c.host), c.denied);
    }
}

TEST(SourceRules, FilterDeduplicatesPreservesSystemAndSorts)
{
    // An exact id and label duplicate collapses to one, a new label under the same id stays, and a
    // denied label survives only under a system: id.
    const AudioSourceList listed{
        src("app:b", QStringLiteral("banana")),
        src("app:music", QStringLiteral("Music")),
        src("app:music", QStringLiteral("Music")),       // same id and label: once
        src("app:music", QStringLiteral("Music 2")),     // same id, other label: kept
        src("system:display", QStringLiteral("Finder")), // denied label, but a system id
        src("app:finder", QStringLiteral("Finder")),
        src("app:sounds", QStringLiteral("System Sounds")),
        src("app:a", QStringLiteral("apple")),
        src("app:z", QStringLiteral("Zed")),
        src("loop", QStringLiteral("BlackHole Loopback")),
    };
    // The "loop" source is expected among the system sources: "blackhole loopback" sorts before
    // "finder" there, and the applications follow ignoring case.
    const auto filtered = nolv::sources::filterSources(listed, HostOs::MacOS);
    // System sources first, then by lower-case label; System Sounds is not moved forward.
    EXPECT_EQ(labelsOf(filtered), (QStringList{QStringLiteral("BlackHole Loopback"), QStringLiteral("Finder"), QStringLiteral("apple"),
                                               QStringLiteral("banana"), QStringLiteral("Music"), QStringLiteral("Music 2"),
                                               QStringLiteral("System Sounds"), QStringLiteral("Zed")}));
    // The Finder that survives is the system one, not app:finder.
    EXPECT_EQ(filtered[1].id, QStringLiteral("system:display"));
}

// Microphones and the mix come after the output and the applications, whatever their labels
// say: "System audio + microphone" names the system audio but is no system source, and a
// microphone is never taken for a process to hide.
TEST(SourceRules, InputsFollowTheOutputAndTheApplications)
{
    // Inputs come after the output and applications: the microphones sorted by label, then the
    // mix. The Loopback microphone is not hidden despite its label.
    const AudioSourceList listed{
        src("mix:system+microphone", QStringLiteral("System audio + microphone")),
        src("mic:usb_headset", QStringLiteral("Microphone: USB Headset")),
        src("app:zed", QStringLiteral("Zed")),
        src("mic:alsa_input.pci", QStringLiteral("Microphone: Built-in Audio")),
        src("mic:loop", QStringLiteral("Microphone: Loopback Service")), // a system name and a denied ending
        src("system:default", QStringLiteral("System Audio")),
        src("app:a", QStringLiteral("apple")),
    };
    const auto filtered = nolv::sources::filterSources(listed, HostOs::Linux);
    EXPECT_EQ(labelsOf(filtered), (QStringList{QStringLiteral("System Audio"), QStringLiteral("apple"), QStringLiteral("Zed"),
                                               QStringLiteral("Microphone: Built-in Audio"), QStringLiteral("Microphone: Loopback Service"),
                                               QStringLiteral("Microphone: USB Headset"), QStringLiteral("System audio + microphone")}));

    // The output stays the default choice and the only one marked as such.
    EXPECT_EQ(nolv::sources::defaultSystemIn(filtered), 0);
    // From index 3 on there is no system source, so the first entry is the default.
    EXPECT_EQ(nolv::sources::defaultSystemIn(AudioSourceList(filtered.begin() + 3, filtered.end())), 0); // no system source: the first
    for (const auto &source : filtered.mid(3)) {
        SCOPED_TRACE(source.label.toStdString());
        EXPECT_TRUE(nolv::sources::isInputSource(source));
        EXPECT_FALSE(nolv::sources::isSystem(source));
        EXPECT_EQ(nolv::sources::displayLabel(source, true), source.label);
    }
    // An id only counts as an input when it starts with "mic:" and names something after it.
    EXPECT_FALSE(nolv::sources::isInputSource(src("app:mic:x", QStringLiteral("mic"))));
    EXPECT_FALSE(nolv::sources::isInputSource(src("mic:", QStringLiteral("Microphone: "))));
}

TEST(SourceRules, DefaultChoice)
{
    using nolv::sources::defaultSystemIn;
    // An empty list has no default.
    EXPECT_EQ(defaultSystemIn({}), std::nullopt);
    // With no system: id, a "System Sounds" label is chosen, here index 1; with neither, as on the
    // next line, the first entry is.
    EXPECT_EQ(defaultSystemIn({src("a", QStringLiteral("Music")), src("b", QStringLiteral("System Sounds"))}), 1);
    EXPECT_EQ(defaultSystemIn({src("a", QStringLiteral("Music")), src("b", QStringLiteral("Safari"))}), 0);
    // A system: id is preferred over a "System Sounds" label.
    EXPECT_EQ(defaultSystemIn({src("a", QStringLiteral("Music")), src("system:x", QStringLiteral("Out")), src("b", QStringLiteral("System Sounds"))}), 1);
}

TEST(SourceRules, DisplayLabels)
{
    struct Case
    {
        AudioSourceInfo source;
        bool selected;
        QString shown;
    };
    // Expectations: a selected system source gains " (Default)", a blank or empty label shows as
    // "System Audio", and other labels are trimmed with no suffix.
    const Case cases[] = {
        {src("system:default", QStringLiteral("System Audio")), true, QStringLiteral("System Audio (Default)")},
        {src("system:default", QStringLiteral("System Audio")), false, QStringLiteral("System Audio")},
        {src("x", QStringLiteral("system")), false, QStringLiteral("System Audio")},
        {src("x", QStringLiteral("system")), true, QStringLiteral("system (Default)")},
        {src("x", QStringLiteral("  Music  ")), true, QStringLiteral("Music")},
        {src("system:default", QStringLiteral("   ")), false, QStringLiteral("System Audio")},
        {src("app:x", QString()), false, QStringLiteral("System Audio")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source.label.toStdString());
        EXPECT_EQ(nolv::sources::displayLabel(c.source, c.selected), c.shown);
    }
}

TEST(SourceRules, SameSourceList)
{
    using nolv::sources::sameSourceList;
    const AudioSourceList a{src("1", QStringLiteral("A")), src("2", QStringLiteral("B"))};
    EXPECT_TRUE(sameSourceList(a, a));
    EXPECT_TRUE(sameSourceList(a, AudioSourceList{src("1", QStringLiteral("A")), src("2", QStringLiteral("B"))}));
    EXPECT_FALSE(sameSourceList(a, AudioSourceList{src("1", QStringLiteral("A"))}));
    EXPECT_FALSE(sameSourceList(a, AudioSourceList{src("1", QStringLiteral("A")), src("2", QStringLiteral("C"))}));
    // The same entries in another order do not count as the same list.
    EXPECT_FALSE(sameSourceList(a, AudioSourceList{src("2", QStringLiteral("B")), src("1", QStringLiteral("A"))}));
}

// A plug-in stand-in: answers with `listed`, or fails with `failure`.
struct FakePlugin
{
    AudioSourceList listed;
    QString failure;
    // Counts lister calls, so the timer tests can see each load.
    int calls = 0;

    nolv::sources::SourceList::Lister lister()
    {
        // The lambda holds this, so the plugin must outlive the list using it.
        return [this]() -> QCoro::Task<AudioSourceList> {
            ++calls;
            // Throwing inside the coroutine makes the failure surface where loadSources awaits it.
            if (!failure.isEmpty())
                throw nolv::Exception(failure);
            co_return AudioSourceList(listed); // a copy: QCoro 0.8 moves from a named lvalue
        };
    }
};

TEST(SourceListTest, LoadKeepsTheChoiceAndUpdatesOnlyOnChange)
{
    FakePlugin plugin;
    plugin.listed = {src("app:m", QStringLiteral("Music")), src("system:default", QStringLiteral("System Audio"))};
    nolv::sources::SourceList list(plugin.lister(), HostOs::Linux);
    QSignalSpy updates(&list, &nolv::sources::SourceList::changed);

    // The first load sorts System Audio first and selects it as the default, emitting changed
    // once.
    await(list.loadSources());
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(list.selectedIndex(), 0);
    EXPECT_EQ(list.displayLabels(), (QStringList{QStringLiteral("System Audio (Default)"), QStringLiteral("Music")}));

    list.select(1);
    updates.clear();
    await(list.loadSources()); // unchanged: no update, the choice stays
    EXPECT_EQ(updates.count(), 0);
    EXPECT_EQ(list.selectedSource()->label, QStringLiteral("Music"));

    plugin.listed.prepend(src("app:a", QStringLiteral("Alpha")));
    // The new list is System Audio, Alpha, Music, so the kept choice moves to index 2.
    await(list.loadSources()); // changed, Music still there: still chosen, at its new place
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(list.selectedIndex(), 2);
    EXPECT_EQ(list.selectedSource()->label, QStringLiteral("Music"));

    plugin.listed = {src("app:a", QStringLiteral("Alpha")), src("system:default", QStringLiteral("System Audio"))};
    // When the chosen source disappears, the choice falls back to the default system output.
    await(list.loadSources()); // Music gone: back to the system output
    EXPECT_EQ(list.selectedSource()->id, QStringLiteral("system:default"));
}

TEST(SourceListTest, FailureEmptiesTheListAndAddsANote)
{
    FakePlugin plugin;
    plugin.listed = {src("system:default", QStringLiteral("System Audio"))};
    nolv::sources::SourceList list(plugin.lister(), HostOs::Linux);
    QStringList notes;
    QObject::connect(&list, &nolv::sources::SourceList::noteAppended, [&](const QString &note) { notes.append(note); });
    await(list.loadSources());
    ASSERT_EQ(list.sources().size(), 1);

    plugin.failure = QStringLiteral("no audio server");
    await(list.loadSources());
    EXPECT_TRUE(list.sources().isEmpty());
    EXPECT_EQ(list.selectedSource(), std::nullopt);
    // The note has a fixed format: a warn tag, the message with "Exception: " before it, and a
    // trailing newline.
    EXPECT_EQ(notes, QStringList{QStringLiteral("[warn] Audio plugin not available yet: Exception: no audio server\n")});

    plugin.failure.clear(); // the next load recovers
    await(list.loadSources());
    EXPECT_EQ(list.sources().size(), 1);
}

TEST(SourceListTest, AutoRefreshLoadsAtOnceThenEveryTickUnlessRunning)
{
    FakePlugin plugin;
    plugin.listed = {src("system:default", QStringLiteral("System Audio"))};
    nolv::sources::SourceList list(plugin.lister(), HostOs::Linux);
    // A short interval lets several ticks pass within the waits below.
    list.setRefreshInterval(20ms);

    // Starting loads at once, before the first tick, and calling it again while active starts
    // nothing.
    list.startSourceAutoRefresh();
    EXPECT_EQ(plugin.calls, 1); // at once
    list.startSourceAutoRefresh(); // already on: nothing
    EXPECT_EQ(plugin.calls, 1);
    EXPECT_TRUE(waitUntil([&] { return plugin.calls >= 3; }, 2s));

    list.setRunning(true);
    const int whileRunning = plugin.calls;
    // With a predicate that is never true, waitUntil just runs the event loop for 100 ms.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(plugin.calls, whileRunning);

    list.setRunning(false);
    EXPECT_TRUE(waitUntil([&] { return plugin.calls > whileRunning; }, 2s));
    list.stopSourceAutoRefresh();
    // After stopping, no tick may load again, checked over another 100 ms.
    EXPECT_FALSE(list.sourceRefreshActive());
    const int stopped = plugin.calls;
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(plugin.calls, stopped);
}

TEST(SourceListTest, NoUpdateAfterDispose)
{
    FakePlugin plugin;
    plugin.failure = QStringLiteral("down");
    nolv::sources::SourceList list(plugin.lister(), HostOs::Linux);
    QSignalSpy updates(&list, &nolv::sources::SourceList::changed);
    QSignalSpy notes(&list, &nolv::sources::SourceList::noteAppended);
    // After dispose, a load through a failing lister must emit neither changed nor a note.
    list.dispose();
    await(list.loadSources());
    EXPECT_EQ(updates.count(), 0);
    EXPECT_EQ(notes.count(), 0);
}

} // namespace
