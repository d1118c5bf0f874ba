#pragma once

#include "sidebar/transcription_item.h"
#include "store/library.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nolv::sidebar {

// Keeps the signed-in user's saved transcriptions up to date and publishes them, newest first,
// as immutable lists. It reads them from the user's library on this computer: the whole list
// once when the library is set, then only what each committed change names (a few reads of
// one summary each), so a change costs the same with ten transcriptions or ten thousand. No
// library (nobody signed in): an empty list, and not following.
//
// Publication is deferred: a list reaches `published` on a later turn of the event loop, in
// publication order, and never after dispose(). A reader that attaches late starts from
// lastList(), the list published last.
class SidebarController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the sidebar")
    Q_PROPERTY(bool following READ isFollowing NOTIFY followingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit SidebarController(QObject *parent = nullptr);
    ~SidebarController() override;

    // Follows `library` (none: nobody is signed in); the list of the library followed before
    // is dropped at once. The library must outlive the controller or be destroyed as a QObject
    // (the controller then follows none).
    void setLibrary(store::Library *library);
    store::Library *library() const { return m_library; }
    // Stops following; nothing is published afterwards.
    void dispose();

    bool isFollowing() const { return m_library && !m_disposed; }
    bool isDisposed() const { return m_disposed; }
    const TranscriptionList &lastList() const { return m_lastList; }
    // The current item of a transcription.
    std::optional<TranscriptionItem> item(const QString &id) const;

    // Why the list could not be read from the library; empty while it can.
    QString error() const { return m_error; }

    // Applies one committed change of the library and publishes the new list (the library's
    // signal calls this; benchmarks call it directly).
    void onLibraryChanged(const store::TranscriptChanges &changes);

Q_SIGNALS:
    void published(const nolv::sidebar::TranscriptionList &list);
    void followingChanged();
    void errorChanged();

private:
    void follow(store::Library *library);
    void reloadAll();
    void place(const QString &id, const std::optional<TranscriptionItem> &item);
    void publish();
    void setError(QString error);

    QPointer<store::Library> m_library;
    const store::Library *m_followed = nullptr; // for identity only: may be gone already
    QMetaObject::Connection m_changes;
    QMetaObject::Connection m_closed;
    QHash<QString, TranscriptionItem> m_itemsById;
    TranscriptionList m_sorted; // the values of m_itemsById in list order
    TranscriptionList m_lastList;
    QString m_error;
    bool m_disposed = false;
};

} // namespace nolv::sidebar
