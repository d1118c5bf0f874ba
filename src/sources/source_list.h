#pragma once

#include "sources/source_rules.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace nolv::sources {

// The home screen's list of capturable sources: loaded from the capture plug-in, kept
// current by a 2-second refresh while no capture runs, filtered and ordered for the chooser,
// with the user's choice carried over refreshes.
class SourceList : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList displayLabels READ displayLabels NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE select NOTIFY changed)
public:
    using Lister = std::function<QCoro::Task<AudioSourceList>()>;

    explicit SourceList(Lister listSources, HostOs host = currentHostOs(), QObject *parent = nullptr);
    ~SourceList() override;

    const AudioSourceList &sources() const { return m_sources; }
    // The chosen source; a member of sources(), tracked by position.
    std::optional<AudioSourceInfo> selectedSource() const;
    int selectedIndex() const { return m_selected; }
    // The user's pick (an index into sources(); -1 clears the choice).
    void select(int index);

    QString displayLabel(int index) const;
    QStringList displayLabels() const;

    // Fetches, filters and applies the plug-in's list. Never throws: a failure empties the
    // list and appends a note.
    QCoro::Task<> loadSources();
    void startSourceAutoRefresh();
    void stopSourceAutoRefresh();
    bool sourceRefreshActive() const { return m_refreshActive; }

    // While a live session runs, refresh ticks do nothing.
    void setRunning(bool running) { m_running = running; }
    // The screen is going away: no further update or note is made.
    void dispose();

    void setRefreshInterval(std::chrono::milliseconds interval) { m_refreshTimer.setInterval(interval); }

Q_SIGNALS:
    // One screen update: the list and the choice changed together.
    void changed();
    // A line for the session notes.
    void noteAppended(const QString &text);

private:
    void apply(AudioSourceList filtered);
    void applyFailure(const QString &error);
    void refreshTick();

    Lister m_listSources;
    HostOs m_host;
    AudioSourceList m_sources;
    int m_selected = -1;
    QTimer m_refreshTimer;
    bool m_refreshActive = false;
    bool m_running = false;
    bool m_disposed = false;
    int m_loadsInFlight = 0;
};

} // namespace nolv::sources
