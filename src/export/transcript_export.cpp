/*
 * Drives the export menu: select maps an entry's value to a render-and-save coroutine or to a
 * clipboard copy. Each export reads the rows, renders them with the matching renderer and names
 * the file from the clock. It then asks the save dialog for a path, writes the file atomically and
 * reports every outcome through notice. shown depends on both setRunning and setRowCount, so each
 * setter emits only when the combined value flips.
 */
#include "export/transcript_export.h"

#include "core/exception.h"
#include "core/guarded_task.h"
#include "export/save_dialog.h"
#include "export/transcript_render.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QSaveFile>

namespace nolv::exporting {
namespace {

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // A short write counts as a failure, just like a failed commit.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

QString errorText(const std::exception_ptr &error)
{
    // Messages from this program's Exception are shown as they are; anything else is worded by
    // describeException.
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (...) {
        return describeException(error);
    }
}

} // namespace

// The default clock is wall-clock time; setClock can replace it with another source.
TranscriptExport::TranscriptExport(SaveDialog *dialog, RowsSource rows, QObject *parent)
    : QObject(parent)
    , m_dialog(dialog)
    , m_rows(std::move(rows))
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

void TranscriptExport::setRunning(bool running)
{
    // For example, with rows on screen, setRunning(true) flips shown from true to false and emits
    // once; setting the same value again emits nothing.
    const bool wasShown = shown();
    m_running = running;
    if (shown() != wasShown)
        Q_EMIT shownChanged();
}

void TranscriptExport::setRowCount(qsizetype count)
{
    const bool wasShown = shown();
    m_rowCount = count;
    if (shown() != wasShown)
        Q_EMIT shownChanged();
}

QVariantList TranscriptExport::entries()
{
    auto entry = [](const char *text, const char *value) {
        return QVariantMap{{QStringLiteral("text"), QString::fromUtf8(text)}, {QStringLiteral("value"), QString::fromUtf8(value)}};
    };
    return {entry("Export '.srt' file", "srt"), entry("Export '.vtt' file", "vtt"), entry("Export '.txt' file", "txt"),
            entry("Copy transcript", "copy")};
}

QString TranscriptExport::suggestedName(const QString &ext, qint64 nowMs)
{
    return QStringLiteral("nolv_") + QString::number(nowMs) + u'.' + ext;
}

void TranscriptExport::select(const QString &value)
{
    if (value == u"srt")
        startGuarded(this, exportSrt(), [] {});
    else if (value == u"vtt")
        startGuarded(this, exportVtt(), [] {});
    else if (value == u"txt")
        startGuarded(this, exportTxt(), [] {});
    else if (value == u"copy")
        copyTranscript();
}

QCoro::Task<> TranscriptExport::exportTxt()
{
    return exportAs(QStringLiteral("txt"), renderTxt);
}

QCoro::Task<> TranscriptExport::exportSrt()
{
    return exportAs(QStringLiteral("srt"), renderSrt);
}

QCoro::Task<> TranscriptExport::exportVtt()
{
    return exportAs(QStringLiteral("vtt"), renderVtt);
}

QCoro::Task<> TranscriptExport::exportAs(QString ext, Renderer render)
{
    const QList<TranscriptRow> rows = m_rows();
    // With an empty transcript nothing is rendered and no dialog opens.
    if (rows.isEmpty())
        co_return;
    QByteArray bytes = render(rows);
    // For example, ext "srt" with a clock reading 1234 gives "nolv_1234.srt".
    QString name = suggestedName(ext, m_clock());
    auto saving = saveFile(std::move(bytes), std::move(name));
    co_await std::move(saving);
}

void TranscriptExport::copyTranscript()
{
    const QList<TranscriptRow> rows = m_rows();
    if (rows.isEmpty())
        return;
    // The clipboard gets the same text the .txt export would write.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(renderTxt(rows)));
    Q_EMIT notice(QStringLiteral("Transcript copied"));
}

QCoro::Task<> TranscriptExport::saveFile(QByteArray bytes, QString suggestedName)
{
    // The home screen may go while the dialog is open: after each wait, `self` tells whether
    // there is still anyone to tell.
    QPointer<TranscriptExport> self(this);
    // Errors are collected here and reported after the try, so the notice goes out only if the
    // object still exists.
    std::exception_ptr failure;
    try {
        if (!m_dialog)
            throw Exception(QStringLiteral("no save dialog can be shown"));
        // The call is made before the wait (GCC 12 mishandles temporaries inside co_await).
        auto choosing = m_dialog->chooseSaveLocation(suggestedName, FileTypeGroup::forSuggestedName(suggestedName));
        const std::optional<QString> path = co_await std::move(choosing);
        // A canceled dialog is not an error; it is reported only as "Export canceled".
        if (!path) {
            if (self)
                Q_EMIT self->notice(QStringLiteral("Export canceled"));
            co_return;
        }
        // The write still happens if this object is gone, because bytes and path belong to the
        // coroutine itself.
        writeAtomically(*path, bytes);
        if (self)
            Q_EMIT self->notice(QStringLiteral("Saved: ") + *path);
    } catch (...) {
        failure = std::current_exception();
    }
    // Failures include a missing dialog, a dialog that throws (for example, a detached view) and a
    // failed write.
    if (failure && self)
        Q_EMIT self->notice(QStringLiteral("Save failed: ") + errorText(failure));
}

} // namespace nolv::exporting
