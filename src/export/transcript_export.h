#pragma once

#include "cloud/model/transcript_row.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQmlIntegration>

#include <functional>

namespace nolv::exporting {

class SaveDialog;

// The home screen's export menu and what its entries do: the transcript on screen is saved
// as SubRip, WebVTT or plain text through the save dialog, or copied to the clipboard as the
// plain text file would hold it; the outcome is told through `notice`.
// The home screen keeps setRunning() and setRowCount() equal to its `running` flag and the
// number of rows on screen, and hands the object to ExportMenuButton's `exporter`.
class TranscriptExport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen")
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(QString tooltip READ tooltip CONSTANT)
    Q_PROPERTY(QVariantList entries READ entries CONSTANT)

public:
    using RowsSource = std::function<QList<TranscriptRow>()>;
    using Clock = std::function<qint64()>; // milliseconds since the Unix epoch

    // `rows` gives the rows on screen, in order; `dialog` must outlive this object.
    TranscriptExport(SaveDialog *dialog, RowsSource rows, QObject *parent = nullptr);

    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The menu is shown only while no session runs and there are rows.
    bool shown() const { return !m_running && m_rowCount > 0; }
    void setRunning(bool running);
    void setRowCount(qsizetype count);

    static QString tooltip() { return QStringLiteral("Export"); }
    // The entries in menu order, each {"text", "value"}.
    static QVariantList entries();
    // "nolv_" + milliseconds since the epoch + "." + ext.
    static QString suggestedName(const QString &ext, qint64 nowMs);

    // Each does nothing when there are no rows.
    QCoro::Task<> exportTxt();
    QCoro::Task<> exportSrt();
    QCoro::Task<> exportVtt();
    void copyTranscript();
    // Asks where to save, then writes `bytes` there atomically, replacing any file.
    QCoro::Task<> saveFile(QByteArray bytes, QString suggestedName);

public Q_SLOTS:
    // Runs the entry with that value ("srt", "vtt", "txt" or "copy"); other values do nothing.
    void select(const QString &value);

Q_SIGNALS:
    void shownChanged();
    // A transient message for the user: "Export canceled", "Saved: …", "Save failed: …",
    // "Transcript copied".
    void notice(const QString &text);

private:
    using Renderer = QByteArray (*)(const QList<TranscriptRow> &);
    QCoro::Task<> exportAs(QString ext, Renderer render);

    SaveDialog *m_dialog;
    RowsSource m_rows;
    Clock m_clock;
    bool m_running = false;
    qsizetype m_rowCount = 0;
};

} // namespace nolv::exporting
