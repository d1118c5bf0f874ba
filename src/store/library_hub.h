#pragma once

#include "store/library.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace nolv::store {

// The library of the signed-in user: opened when a user signs in, closed when they sign out or
// another user signs in (the file and its pending writes stay for their next sign-in). One
// library is open at a time; the composition root tells the hub who is signed in (follow()),
// before any screen hears of it, so a screen made for a user always finds that user's library.
//
// Beside each open library the hub keeps one companion (in cloud mode the user's CloudSync):
// made right after the library has opened and its `opened` handlers have run, destroyed
// before the library closes.
class LibraryHub : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString dataDirectory; // the application's data folder (see Library::Options)
        Library::Mode mode = Library::Mode::Cloud;
        std::function<QDateTime()> clock; // the libraries' clock; the current time when not set
    };
    // What lives beside an open library and ends before it closes; may return none.
    using Companion = std::function<std::unique_ptr<QObject>(Library &library)>;

    explicit LibraryHub(Options options, QObject *parent = nullptr);
    ~LibraryHub() override;

    // Before the first opening only (the data folder may be chosen late).
    void setDataDirectory(const QString &directory) { m_options.dataDirectory = directory; }
    const Options &options() const { return m_options; }
    void setCompanion(Companion companion) { m_companion = std::move(companion); }

    // Makes `uid`'s library the open one (none: closes it). The same user again changes
    // nothing. A library that cannot be opened is logged; current() is none until the next
    // change of user, and openError() says why.
    void follow(const std::optional<QString> &uid);

    // The open library; none while nobody is signed in.
    Library *current() const { return m_library.get(); }
    // The open library when it is `uid`'s; none otherwise (that user is not signed in).
    Library *libraryOf(const QString &uid) const;
    const QString &openError() const { return m_openError; }
    // What lives beside the open library (see setCompanion); none when nothing does.
    QObject *companion() const { return m_companionObject.get(); }

Q_SIGNALS:
    // A library has opened (before its companion is made and before currentChanged).
    void opened(nolv::store::Library *library);
    // The open library is about to close (its companion is already gone).
    void closing(nolv::store::Library *library);
    void currentChanged();

private:
    void close();

    Options m_options;
    Companion m_companion;
    std::optional<QString> m_uid;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<QObject> m_companionObject;
    QString m_openError;
};

// A way to reach the library of a user while they are signed in (LibraryHub::libraryOf); none
// when they are not. Background queues, which outlive screens, write through it.
using LibraryLookup = std::function<Library *(const QString &uid)>;

} // namespace nolv::store
