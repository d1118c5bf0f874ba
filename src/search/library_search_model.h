#pragma once

#include "search/search_result.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QThread>
#include <QtQml/qqmlregistration.h>

namespace nolv::store {
class Library;
struct TranscriptChanges;
}

namespace nolv::search {

class SearchWorker;

// The library search behind the sidebar's search field: the transcripts that match `query`
// (read as store::parseSearchQuery reads it), newest first, each with its best line marked.
// Searches run on a thread of their own and only the newest query's results are shown. While a
// query is set, the results follow the library: every committed change searches again and the
// rows shown become the new results through insertions, removals and data changes (never a
// reset), so the view keeps its place.
class LibrarySearchModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("store/library.h")
    Q_PROPERTY(nolv::store::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    // What the user typed. Blank: no search (the sidebar shows the whole library).
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool active READ active NOTIFY queryChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The results of the current query are shown (false while its search runs).
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    // A query is set, its results are shown, and there are none.
    Q_PROPERTY(bool empty READ empty NOTIFY stateChanged)
    // What the field announces: "No transcripts match", "1 transcript matches", "12 transcripts
    // match", or that the library could not be searched; empty with no query or while searching.
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)

public:
    enum Role {
        TranscriptIdRole = Qt::UserRole + 1,
        TitleRole,         // the title as the list shows it
        TitleRangesRole,   // [start, length, ...] of the matches in the title
        DateTextRole,      // "2024-03-07 09:05": the creation time, else the time first seen
        SnippetRole,       // the best line around its first match ("…" where cut); empty: only the title matched
        SnippetRangesRole, // [start, length, ...] of the matches in the snippet
        RowPositionRole,   // the best line's position in the transcript; -1: only the title matched
        RowStartMsRole,    // its start in the recording (-1: unknown)
        TimeTextRole,      // its start as "HH:MM:SS"; empty when unknown or no line matched
    };
    Q_ENUM(Role)

    explicit LibrarySearchModel(QObject *parent = nullptr);
    ~LibrarySearchModel() override;

    store::Library *library() const;
    void setLibrary(store::Library *library);
    const QString &query() const { return m_query; }
    void setQuery(const QString &query);
    bool active() const { return !m_query.trimmed().isEmpty(); }
    int count() const { return int(m_results.size()); }
    bool ready() const { return m_shownGeneration == m_generation; }
    bool empty() const { return active() && ready() && m_results.isEmpty() && !m_failed; }
    QString statusText() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const SearchResults &results() const { return m_results; }

    // Makes the rows equal to `results` (in list order) through incremental changes.
    void apply(const SearchResults &results);

Q_SIGNALS:
    void libraryChanged();
    void queryChanged();
    void countChanged();
    void stateChanged();
    // The results of the current query are shown (after each search, also after a change).
    void resultsReady();

private:
    void search();
    void onFinished(quint64 generation, const SearchResults &results, bool failed);
    void onLibraryChanged(const store::TranscriptChanges &changes);

    QPointer<store::Library> m_library;
    QList<QMetaObject::Connection> m_libraryConnections;
    QString m_query;
    SearchResults m_results;
    quint64 m_generation = 0;      // the newest request
    quint64 m_shownGeneration = 0; // the request whose results are shown
    bool m_failed = false;
    QThread m_thread;
    SearchWorker *m_worker; // lives on m_thread
};

} // namespace nolv::search
