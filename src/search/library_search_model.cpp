/*
 * Lists model of library search results for the interface. Each query is numbered by a generation
 * counter and run by a SearchWorker on its own thread. Results come back through a queued signal
 * and are kept only if they carry the latest generation. apply then merges them into the shown
 * list row by row, using inserts, removals and data changes, so views keep their items instead of
 * being reset.
 */
#include "search/library_search_model.h"

#include "search/search_worker.h"
#include "store/library.h"

namespace nolv::search {
namespace {

bool sameEntry(const store::TranscriptSummary &a, const store::TranscriptSummary &b)
{
    // Two results are the same list entry only when the transcript and its sort key both agree; a
    // transcript whose sort key changed counts as removed and inserted.
    return a.id == b.id && a.sortUs == b.sortUs;
}

QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, u'0');
}

// "HH:MM:SS", hours not wrapped; empty for an unknown time.
QString clockText(qint64 ms)
{
    if (ms < 0)
        return {};
    const qint64 s = ms / 1000;
    // 3725000 ms gives "01:02:05"; 100 hours gives "100:00:00", since the hours are only padded,
    // never wrapped.
    return twoDigits(s / 3600) + u':' + twoDigits((s % 3600) / 60) + u':' + twoDigits(s % 60);
}

QString dateText(const QDateTime &date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

LibrarySearchModel::LibrarySearchModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_worker(new SearchWorker)
{
    // Registered so SearchResults can travel through the queued finished signal.
    qRegisterMetaType<SearchResults>();
    m_thread.setObjectName(QStringLiteral("library search"));
    m_worker->moveToThread(&m_thread);
    // The connection is closed on the thread that opened it, as the thread ends.
    connect(&m_thread, &QThread::finished, m_worker, &SearchWorker::close, Qt::DirectConnection);
    // Queued, so results from the worker thread are applied on the model's own thread.
    connect(m_worker, &SearchWorker::finished, this, &LibrarySearchModel::onFinished, Qt::QueuedConnection);
    m_thread.start();
}

LibrarySearchModel::~LibrarySearchModel()
{
    m_worker->latest().store(0); // nothing queued is run any more
    // quit, then wait, so close has run on the worker thread before the worker is deleted here.
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

store::Library *LibrarySearchModel::library() const
{
    return m_library;
}

void LibrarySearchModel::setLibrary(store::Library *library)
{
    if (library == m_library)
        return;
    for (const auto &connection : std::as_const(m_libraryConnections))
        disconnect(connection);
    m_libraryConnections.clear();
    m_library = library;
    if (library) {
        m_libraryConnections << connect(library, &store::Library::transcriptsChanged, this, &LibrarySearchModel::onLibraryChanged)
                             << connect(library, &QObject::destroyed, this, [this] {
                                 // m_library is already none here: forget the library and its results.
                                 m_libraryConnections.clear();
                                 // Re-searching with no library clears the results at once.
                                 Q_EMIT libraryChanged();
                                 search();
                             });
    }
    Q_EMIT libraryChanged();
    search();
}

void LibrarySearchModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    search();
}

void LibrarySearchModel::onLibraryChanged(const store::TranscriptChanges &)
{
    // Changes to the library trigger a new search only while the model is active.
    if (active())
        search();
}

void LibrarySearchModel::search()
{
    // Every call takes a new generation and publishes it to the worker, so any run still queued or
    // going for an older query can see it is stale.
    ++m_generation;
    m_worker->latest().store(m_generation);
    if (!active() || !m_library) {
        // Nothing to search: no results, at once.
        onFinished(m_generation, {}, false);
        return;
    }
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, generation = m_generation, file = m_library->filePath(), text = m_query] { worker->run(generation, file, text); },
        Qt::QueuedConnection);
    // Announced after queuing, so the state can reflect the pending generation.
    Q_EMIT stateChanged();
}

void LibrarySearchModel::onFinished(quint64 generation, const SearchResults &results, bool failed)
{
    // Results from a superseded generation are dropped without a trace, so a slow old search
    // cannot overwrite a newer one.
    if (generation != m_generation)
        return; // a newer query was asked for meanwhile
    m_shownGeneration = generation;
    m_failed = failed;
    apply(results);
    Q_EMIT stateChanged();
    Q_EMIT resultsReady();
}

QString LibrarySearchModel::statusText() const
{
    // Nothing is shown while inactive or while results for the current query are still pending.
    if (!active() || !ready())
        return {};
    if (m_failed)
        return tr("The library could not be searched");
    switch (m_results.size()) {
    case 0:
        return tr("No transcripts match");
    case 1:
        return tr("1 transcript matches");
    default:
        return tr("%1 transcripts match").arg(m_results.size());
    }
}

int LibrarySearchModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_results.size());
}

QVariant LibrarySearchModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and indexes with a parent, so at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SearchResult &result = m_results.at(index.row());
    const store::SearchMatch &match = result.match;
    switch (role) {
    case TranscriptIdRole:
        return match.transcript.id;
    case Qt::DisplayRole:
    case TitleRole:
        return result.title.text;
    case TitleRangesRole:
        return QVariant::fromValue(result.title.ranges);
    case DateTextRole:
        return dateText(match.transcript.shownDate());
    case SnippetRole:
        return result.snippet.text;
    case SnippetRangesRole:
        return QVariant::fromValue(result.snippet.ranges);
    case RowPositionRole:
        return match.rowPosition;
    case RowStartMsRole:
        return match.rowStartMs;
    case TimeTextRole:
        // The clock text is given only when the match has a row position of 0 or more; otherwise
        // it is empty.
        return match.rowPosition >= 0 ? clockText(match.rowStartMs) : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> LibrarySearchModel::roleNames() const
{
    return {{TranscriptIdRole, "transcriptId"}, {TitleRole, "title"},           {TitleRangesRole, "titleRanges"},
            {DateTextRole, "dateText"},         {SnippetRole, "snippet"},       {SnippetRangesRole, "snippetRanges"},
            {RowPositionRole, "rowPosition"},   {RowStartMsRole, "rowStartMs"}, {TimeTextRole, "timeText"}};
}

void LibrarySearchModel::apply(const SearchResults &next)
{
    const int before = count();
    // Both lists are in list order, which no two transcripts share: one walk down both finds
    // what stays (changed or not), what goes and what comes, without moving any row.
    int row = 0;
    qsizetype at = 0;
    // Walks both lists in step. Old [T1, T3] and new [T1, T2, T3]: T1 stays, T2 lists before T3 so
    // it is inserted at row 1, then T3 stays.
    while (row < m_results.size() || at < next.size()) {
        // Once the new list is used up, every remaining old row is removed in one block.
        if (at == next.size()) {
            beginRemoveRows({}, row, int(m_results.size()) - 1);
            m_results.remove(row, m_results.size() - row);
            endRemoveRows();
            break;
        }
        const store::TranscriptSummary &wanted = next[at].match.transcript;
        if (row < m_results.size() && sameEntry(m_results[row].match.transcript, wanted)) {
            // An entry that stays but differs, in its snippet for example, is replaced in place
            // and only that row is reported changed.
            if (!(m_results[row] == next[at])) {
                m_results[row] = next[at];
                Q_EMIT dataChanged(index(row), index(row));
            }
            ++row;
            ++at;
        } else if (row == m_results.size() || store::listsBefore(wanted, m_results[row].match.transcript)) {
            qsizetype end = at + 1;
            while (end < next.size() && (row == m_results.size() || store::listsBefore(next[end].match.transcript, m_results[row].match.transcript)))
                ++end;
            beginInsertRows({}, row, row + int(end - at) - 1);
            for (qsizetype i = at; i < end; ++i)
                m_results.insert(row + (i - at), next[i]);
            endInsertRows();
            row += int(end - at);
            at = end;
        } else {
            int end = row + 1;
            while (end < m_results.size() && store::listsBefore(m_results[end].match.transcript, wanted))
                ++end;
            beginRemoveRows({}, row, end - 1);
            m_results.remove(row, end - row);
            endRemoveRows();
        }
    }
    // countChanged fires only when the number of rows differs, not on in-place changes.
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace nolv::search
