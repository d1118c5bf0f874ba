/*
 * Keeps at most one Library open, for the user id last passed to follow(), plus an optional
 * companion built from it. Switching users closes the old library first: the companion goes, then
 * the closing signal fires. It then opens the new library, emits opened, builds the companion and
 * emits currentChanged.
 */
#include "store/library_hub.h"

#include "core/exception.h"
#include "store/store_log.h"

namespace nolv::store {

LibraryHub::LibraryHub(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

LibraryHub::~LibraryHub()
{
    // Closing here lets closing handlers see the library before it is destroyed.
    close();
}

Library *LibraryHub::libraryOf(const QString &uid) const
{
    return m_library && m_library->uid() == uid ? m_library.get() : nullptr;
}

void LibraryHub::follow(const std::optional<QString> &uid)
{
    if (uid == m_uid)
        return;
    const bool hadLibrary = m_library != nullptr;
    close();
    // Stored before opening, so a user whose library failed to open is not tried again until
    // follow() gets a different id.
    m_uid = uid;
    m_openError.clear();
    if (!uid) {
        if (hadLibrary)
            Q_EMIT currentChanged();
        return;
    }
    Library::Options options;
    options.dataDirectory = m_options.dataDirectory;
    options.uid = *uid;
    options.mode = m_options.mode;
    options.clock = m_options.clock;
    try {
        m_library = Library::open(options);
    } catch (...) {
        m_openError = describeException(std::current_exception());
        qCCritical(lcStore).noquote() << "[store] the library of" << *uid << "cannot be opened:" << m_openError;
        if (hadLibrary)
            Q_EMIT currentChanged();
        return;
    }
    Library *library = m_library.get();
    Q_EMIT opened(library);
    // An opened handler may have called follow() again, so the companion is built only if this
    // library is still the open one.
    if (m_companion && m_library.get() == library)
        m_companionObject = m_companion(*library);
    Q_EMIT currentChanged();
}

void LibraryHub::close()
{
    // The companion (sync) goes first: nothing may use the library once it starts closing.
    m_companionObject.reset();
    if (!m_library)
        return;
    Q_EMIT closing(m_library.get());
    m_library.reset();
}

} // namespace nolv::store
