/*
 * Turns a coroutine request for a save path into properties a QML view binds to.
 * chooseSaveLocation stores the request and suspends on a shared Pending. The view answers through
 * accept or reject, and finish clears the request and hands the answer to Pending, which resumes
 * the coroutine from a zero-delay timer. Detaching the view or destroying the object also answers
 * any open request.
 */
#include "export/quick_save_dialog.h"

#include "core/exception.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include <coroutine>

namespace nolv::exporting {

// One request's answer. The waiting coroutine resumes from the event loop, never from inside
// the view's signal handler that gave the answer.
struct QuickSaveDialog::Pending
{
    std::coroutine_handle<> waiter;
    bool answered = false;
    std::optional<QString> path;
    std::exception_ptr error;

    void answer(std::optional<QString> chosen, std::exception_ptr failure)
    {
        // Only the first answer counts; later ones, such as the destructor's after a reject, are
        // ignored.
        if (answered)
            return;
        answered = true;
        path = std::move(chosen);
        error = failure;
        // If the coroutine has not suspended yet, nothing is resumed here; await_ready then sees
        // answered, so it never suspends.
        if (waiter)
            QTimer::singleShot(0, [handle = waiter] { handle.resume(); });
    }

    struct Wait
    {
        std::shared_ptr<Pending> pending;
        bool await_ready() const noexcept { return pending->answered; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

QuickSaveDialog::QuickSaveDialog(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : std::move(folder))
{
    // Falls back to the home folder when the platform reports no documents folder.
    if (m_folder.isEmpty())
        m_folder = QDir::homePath();
}

QuickSaveDialog::~QuickSaveDialog()
{
    if (m_pending)
        m_pending->answer(std::nullopt, {});
}

QUrl QuickSaveDialog::suggestedFile() const
{
    if (m_suggestedName.isEmpty())
        return {};
    return QUrl::fromLocalFile(QDir(m_folder).filePath(m_suggestedName));
}

void QuickSaveDialog::setViewAttached(bool attached)
{
    if (m_viewAttached == attached)
        return;
    m_viewAttached = attached;
    Q_EMIT viewAttachedChanged();
    if (!attached && m_pending)
        finish(std::nullopt, std::make_exception_ptr(Exception(QStringLiteral("the save dialog was closed"))));
}

QCoro::Task<std::optional<QString>> QuickSaveDialog::chooseSaveLocation(QString suggestedName, FileTypeGroup group)
{
    if (!m_viewAttached)
        throw Exception(QStringLiteral("no save dialog can be shown"));
    if (m_pending)
        finish(std::nullopt); // the earlier request counts as canceled

    auto pending = std::make_shared<Pending>();
    m_pending = pending;
    m_suggestedName = std::move(suggestedName);
    m_group = std::move(group);
    Q_EMIT requestChanged();

    // `this` may be gone once resumed: only the shared answer is read from here on.
    Pending::Wait wait{pending};
    co_await wait;
    // An error, such as the view being detached, is thrown to the awaiting caller; a cancel leaves
    // path empty.
    if (pending->error)
        std::rethrow_exception(pending->error);
    co_return std::optional<QString>(pending->path);
}

void QuickSaveDialog::accept(const QUrl &file)
{
    if (!m_pending)
        return;
    // A URL that is not a local file, such as one with an http scheme, is reported as an error
    // rather than as a cancel.
    if (!file.isLocalFile() || file.toLocalFile().isEmpty()) {
        finish(std::nullopt, std::make_exception_ptr(Exception(QStringLiteral("not a local file: ") + file.toDisplayString())));
        return;
    }
    finish(QDir::cleanPath(file.toLocalFile()));
}

void QuickSaveDialog::reject()
{
    finish(std::nullopt);
}

void QuickSaveDialog::finish(std::optional<QString> path, std::exception_ptr error)
{
    if (!m_pending)
        return;
    // The request is cleared before answering, so requestChanged observers see active() as false,
    // and a repeated finish finds nothing to do.
    auto pending = std::move(m_pending);
    m_pending.reset();
    pending->answer(std::move(path), error);
    Q_EMIT requestChanged();
}

} // namespace nolv::exporting
