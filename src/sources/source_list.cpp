/*
 * loadSources calls the lister, filters the result for the host and passes it to apply, or to
 * applyFailure on an exception. The refresh timer's tick starts a load only while no session runs
 * and no load is out, as counted by m_loadsInFlight. apply keeps the user's choice when an entry
 * with the same id and label is still present, and otherwise falls back to the default system
 * input. dispose stops the timer and blocks every later update or note.
 */
#include "sources/source_list.h"

#include "core/exception.h"

#include <QPointer>

namespace nolv::sources {

SourceList::SourceList(Lister listSources, HostOs host, QObject *parent)
    : QObject(parent)
    , m_listSources(std::move(listSources))
    , m_host(host)
{
    // Two seconds by default; setRefreshInterval can change it.
    m_refreshTimer.setInterval(std::chrono::seconds(2));
    connect(&m_refreshTimer, &QTimer::timeout, this, &SourceList::refreshTick);
}

SourceList::~SourceList() = default;

std::optional<AudioSourceInfo> SourceList::selectedSource() const
{
    // Both -1 and a stale index give no source.
    if (m_selected < 0 || m_selected >= m_sources.size())
        return std::nullopt;
    return m_sources[m_selected];
}

void SourceList::select(int index)
{
    // An index out of range clears the choice: select(7) with three sources sets -1.
    const int next = index >= 0 && index < m_sources.size() ? index : -1;
    if (next == m_selected)
        return;
    m_selected = next;
    Q_EMIT changed();
}

QString SourceList::displayLabel(int index) const
{
    if (index < 0 || index >= m_sources.size())
        return {};
    // Whether the entry is the chosen one is passed along, so its label can show the choice.
    return sources::displayLabel(m_sources[index], index == m_selected);
}

QStringList SourceList::displayLabels() const
{
    QStringList labels;
    for (int i = 0; i < m_sources.size(); ++i)
        labels.append(displayLabel(i));
    return labels;
}

QCoro::Task<> SourceList::loadSources()
{
    // The object may be destroyed during the co_await, and the QPointer is how that is noticed
    // afterwards.
    QPointer<SourceList> self(this);
    ++m_loadsInFlight;
    std::optional<AudioSourceList> filtered;
    QString failure;
    try {
        // Any exception from the lister or its task is caught, so loadSources never throws; its
        // text becomes the note.
        const auto listed = co_await m_listSources();
        if (self)
            filtered = filterSources(listed, m_host);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // Once the object is gone, no member may be touched, so the in-flight count is left as is.
    if (!self)
        co_return; // the screen is gone
    // The count drops before the disposed check, so it stays right even for a load that ends after
    // dispose.
    --m_loadsInFlight;
    if (m_disposed)
        co_return;
    if (filtered)
        apply(std::move(*filtered));
    else
        applyFailure(failure);
}

void SourceList::apply(AudioSourceList filtered)
{
    // When sameSourceList reports no difference, neither the choice nor the screen changes and no
    // signal is sent.
    if (sameSourceList(filtered, m_sources))
        return;
    // The previous choice is taken before the list is replaced, because it is tracked only by
    // position.
    const auto previous = selectedSource();
    m_sources = std::move(filtered);
    m_selected = -1;
    if (previous) {
        for (int i = 0; i < m_sources.size(); ++i) {
            // Both id and label must match. If the chosen source moves from position 2 to 0, the
            // choice follows it to 0.
            if (m_sources[i].id == previous->id && m_sources[i].label == previous->label) {
                m_selected = i;
                break;
            }
        }
    }
    if (m_selected < 0)
        m_selected = int(defaultSystemIn(m_sources).value_or(-1));
    Q_EMIT changed();
}

void SourceList::applyFailure(const QString &error)
{
    // A failure clears both the list and the choice, then reports the reason as a warning note.
    m_sources.clear();
    m_selected = -1;
    Q_EMIT changed();
    Q_EMIT noteAppended(QStringLiteral("[warn] Audio plugin not available yet: ") + error + QLatin1Char('\n'));
}

void SourceList::startSourceAutoRefresh()
{
    // Starting twice does nothing, and after dispose refreshing never starts again.
    if (m_refreshActive || m_disposed)
        return;
    m_refreshActive = true;
    loadSources(); // not awaited: it reports its own failures
    m_refreshTimer.start();
}

void SourceList::stopSourceAutoRefresh()
{
    m_refreshTimer.stop();
    m_refreshActive = false;
}

void SourceList::refreshTick()
{
    // A tick waits for its load: while one is still out, the next tick is skipped.
    if (m_running || m_loadsInFlight > 0)
        return;
    // The load is not awaited; m_loadsInFlight makes the next tick wait for it.
    loadSources();
}

void SourceList::dispose()
{
    // A load already out still completes, but m_disposed keeps it from applying anything.
    stopSourceAutoRefresh();
    m_disposed = true;
}

} // namespace nolv::sources
