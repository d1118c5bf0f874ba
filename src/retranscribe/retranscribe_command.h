#pragma once

#include "player/inline_player.h"
#include "transcript/transcript_view.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nolv::retranscribe {

class BackgroundRetranscriber;

// What the "Re-transcribe" button of the playback row does and shows. It finds the recording
// of the opened transcription (the converted ".mp3" when it exists, else the source
// recording) and hands a job to the re-transcriber; the document's "reTx" status, followed by
// the transcript view, keeps `busy` up to date from then on.
//
// The screen hands in, all through properties:
//  - `retranscriber`: the application's BackgroundRetranscriber (who is signed in, the recordings);
//  - `view`: the TranscriptView showing the opened transcription (its id, fields, reTxBusy);
//  - `player`: the InlinePlayer whose bar the button sits beside (it is shown with the bar);
//  - `apiKey`: the configured service key, read when the screen is set up.
// and shows `notice` texts as transient notices for `durationMs`.
class RetranscribeCommand : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("retranscribe/background_retranscriber.h")
    Q_PROPERTY(nolv::retranscribe::BackgroundRetranscriber *retranscriber READ retranscriber WRITE setRetranscriber NOTIFY stateChanged)
    Q_PROPERTY(nolv::transcript::TranscriptView *view READ view WRITE setView NOTIFY stateChanged)
    Q_PROPERTY(nolv::player::InlinePlayer *player READ player WRITE setPlayer NOTIFY stateChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY stateChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY stateChanged)
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY stateChanged)
    // The question asked before lines corrected by hand are replaced (see trigger()).
    Q_PROPERTY(bool confirmationShown READ confirmationShown NOTIFY stateChanged)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle CONSTANT)
    Q_PROPERTY(QString confirmationText READ confirmationText CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)

public:
    static constexpr int kNoticeMs = 4000;

    explicit RetranscribeCommand(QObject *parent = nullptr);
    ~RetranscribeCommand() override;

    BackgroundRetranscriber *retranscriber() const { return m_retranscriber; }
    void setRetranscriber(BackgroundRetranscriber *retranscriber);
    transcript::TranscriptView *view() const { return m_view; }
    void setView(transcript::TranscriptView *view);
    player::InlinePlayer *player() const { return m_player; }
    void setPlayer(player::InlinePlayer *player);
    const QString &apiKey() const { return m_apiKey; }
    void setApiKey(const QString &apiKey);

    // Exactly while the player bar is shown (review mode with a loaded recording).
    bool shown() const;
    // A press is being handled, or a re-transcription of the opened transcription is queued or
    // running: the spinner replaces the icon and the button cannot be pressed.
    bool busy() const;
    bool enabled() const;
    static QString text();
    QString accessibleName() const;

    // Runs the command from a click; failures end as a notice. When the opened transcription
    // has lines corrected by hand (store::Library::hasEditedRows), which the re-transcription
    // would replace, the user is asked first: confirmationShown turns on and nothing is looked
    // up or queued until confirm(); cancelConfirmation() leaves everything as it was.
    Q_INVOKABLE void trigger();
    bool confirmationShown() const { return m_confirming; }
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancelConfirmation();
    static QString confirmationTitle();
    static QString confirmationText();
    static QString cancelText();

    // The command itself:
    //  1. nobody signed in, or no opened transcription: nothing happens;
    //  2. no key: notice "Missing API key";
    //  3. the recording: the converted "rec_<stamp>.mp3" when its metadata can be read, else
    //     the document's "recordingSrcPath", else the ".wav" made from the stamp; a document
    //     with a source path and no stamp takes that path without any lookup; with neither,
    //     notice "No audio file found for this item";
    //  4. the job with the document's "languageCode" (trimmed; "auto" when absent).
    // Busy from the press itself, through the lookup, until the "queued" status comes back
    // through the view; a press while another is being handled does nothing.
    // When queueing fails the user is told, and busy goes back to the document's own status.
    QCoro::Task<> run();

Q_SIGNALS:
    void stateChanged();
    // A transient message for the user.
    void notice(const QString &text, int durationMs);

private:
    QPointer<BackgroundRetranscriber> m_retranscriber;
    QPointer<transcript::TranscriptView> m_view;
    QPointer<player::InlinePlayer> m_player;
    QString m_apiKey;
    bool m_pressUnderWay = false;
    bool m_confirming = false;

    // Holds m_pressUnderWay for the length of one run().
    class PressUnderWay;
    void setPressUnderWay(bool underWay);
    // A press would replace lines corrected by hand (and is not bound to end in a notice first).
    bool replacesEditedLines() const;
    void setConfirming(bool confirming);
    void start();
};

} // namespace nolv::retranscribe
