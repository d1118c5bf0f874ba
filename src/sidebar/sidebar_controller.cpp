#include "sidebar/sidebar_controller.h"

#include "core/exception.h"
#include "sidebar/sidebar_log.h"
#include "store/library.h"

#include <algorithm>

namespace nolv::sidebar {
namespace {

// Beyond this share of the list, one change is cheaper read as a whole list (a first sync
// that brings thousands of transcripts at once).
constexpr qsizetype kWholeListShare = 16;

} // namespace

SidebarController::SidebarController(QObject *parent)
    : QObject(parent)
{
}

SidebarController::~SidebarController()
{
    dispose();
}

void SidebarController::setLibrary(store::Library *library)
{
    if (m_disposed || (library == m_library && m_followed == library))
        return;
    follow(library);
}

void SidebarController::follow(store::Library *library)
{
    const bool wasFollowing = m_followed != nullptr;
    disconnect(m_changes);
    disconnect(m_closed);
    m_library = library;
    m_followed = library;
    m_itemsById.clear();
    m_sorted.clear();
    setError({});
    if (library) {
        m_changes = connect(library, &store::Library::transcriptsChanged, this, &SidebarController::onLibraryChanged);
        // The library closes at sign-out: from then on nobody is followed.
        m_closed = connect(library, &QObject::destroyed, this, [this] { follow(nullptr); });
        reloadAll();
    }
    publish();
    if (wasFollowing != (library != nullptr))
        Q_EMIT followingChanged();
}

void SidebarController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_changes);
    disconnect(m_closed);
    m_library = nullptr;
    m_followed = nullptr;
    Q_EMIT followingChanged();
}

std::optional<TranscriptionItem> SidebarController::item(const QString &id) const
{
    const auto found = m_itemsById.constFind(id);
    if (found == m_itemsById.cend())
        return std::nullopt;
    return *found;
}

void SidebarController::reloadAll()
{
    m_itemsById.clear();
    m_sorted.clear();
    try {
        m_sorted = m_library->summaries(); // already in list order
        setError({});
    } catch (...) {
        // The list stays empty; the pane says why.
        const QString why = describeException(std::current_exception());
        qCWarning(lcSidebar).noquote() << "[sidebar] the list cannot be read:" << why;
        setError(why);
    }
    m_itemsById.reserve(m_sorted.size());
    for (const TranscriptionItem &item : std::as_const(m_sorted))
        m_itemsById.insert(item.id, item);
}

void SidebarController::onLibraryChanged(const store::TranscriptChanges &changes)
{
    if (m_disposed || !m_library)
        return;
    const qsizetype touched = changes.added.size() + changes.changed.size() + changes.removed.size();
    if (touched * kWholeListShare > m_itemsById.size()) {
        reloadAll();
        publish();
        return;
    }
    try {
        for (const QString &id : changes.removed)
            place(id, std::nullopt);
        for (const QStringList *ids : {&changes.added, &changes.changed}) {
            for (const QString &id : *ids)
                place(id, m_library->summary(id)); // none: no longer listed
        }
    } catch (...) {
        qCWarning(lcSidebar).noquote() << "[sidebar] a change cannot be read:" << describeException(std::current_exception());
        reloadAll();
    }
    publish();
}

void SidebarController::place(const QString &id, const std::optional<TranscriptionItem> &item)
{
    const auto placeOf = [this](const TranscriptionItem &entry) {
        return std::lower_bound(m_sorted.begin(), m_sorted.end(), entry, listsBefore) - m_sorted.begin();
    };
    if (const auto earlier = m_itemsById.constFind(id); earlier != m_itemsById.cend()) {
        m_sorted.remove(placeOf(*earlier));
        m_itemsById.erase(earlier);
    }
    if (!item)
        return;
    m_sorted.insert(placeOf(*item), *item);
    m_itemsById.insert(id, *item);
}

void SidebarController::publish()
{
    // The published list shares the sorted list; the next change copies it first.
    m_lastList = m_sorted;
    if (m_disposed)
        return;
    // Delivered on a later turn, so that a reader never runs inside the library's signal.
    QMetaObject::invokeMethod(
        this,
        [this, list = m_lastList] {
            if (!m_disposed)
                Q_EMIT published(list);
        },
        Qt::QueuedConnection);
}

void SidebarController::setError(QString error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

} // namespace nolv::sidebar
