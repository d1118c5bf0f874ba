#pragma once

#include "capture/pulse/pulse_connection.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace nolv::capture::pulse {

// The audio server's echo cancellation (module-echo-cancel, on PulseAudio and on PipeWire's
// Pulse server) for a capture of the system audio mixed with a microphone: without it, what
// the microphone picks up from the speakers would be transcribed a second time.
//
// The canceller needs to know what the speakers play: the module makes a sink that plays to
// the real output and a source that is the microphone minus what that sink played. So while
// it runs, its sink is the default output: the streams that follow the default move to it,
// and they move back when the default is restored. A stream the user has pinned to a device
// stays there and is not cancelled. The default is restored only while it is still the one
// set here: a choice the user made meanwhile stands.
//
// The module is asked for echo cancellation only (no noise suppression, no gain control: on
// PulseAudio the gain control would change the microphone's own volume for good).
class EchoCanceller
{
public:
    // Never the part of any name a user sees as a microphone.
    static constexpr auto namePrefix = "nolv_echo_cancel";

    // `module` empty: never set up (setUp throws).
    EchoCanceller(PulseConnection *connection, QString module);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller &) = delete;
    EchoCanceller &operator=(const EchoCanceller &) = delete;

    // Cancels from `microphone` what `output` plays; returns the name of the source to record
    // instead of the microphone. Throws with the reason when the server cannot. A tearDown()
    // while it runs undoes whatever it did. First removes what a nolv that ended without
    // cleaning up (killed, crashed) left on the server.
    QCoro::Task<QString> setUp(QString microphone, QString output);
    // Restores the default output (when still set here) and unloads the module; sent without
    // waiting. Safe to call at any time.
    void tearDown();

    bool active() const;
    // The output the user hears when `defaultSink` is the default: behind our sink, its master.
    QString outputBehind(const QString &defaultSink) const;
    // The server's default output as last seen, and whether our sink was still listed: a
    // different default beside our listed sink is the user's choice, not to be undone.
    void followDefault(const QString &defaultSink, bool ourSinkListed);
    QString sinkName() const;

    // The module's arguments (names are checked by safeName first).
    static QString arguments(const QString &microphone, const QString &output, const QString &source, const QString &sink,
                             bool pipeWire);
    // Names that pass into module arguments as they are: no quotes, spaces or separators.
    static bool safeName(const QString &name);
    // A source that already has echo cancelled (the system's own canceller, or ours).
    static bool isEchoCancelled(const SourceInfo &source);

private:
    struct State
    {
        QPointer<PulseConnection> connection;
        bool cancelled = false;
        std::optional<std::uint32_t> module;
        QString source;
        QString sink;
        QString master;
        bool ready = false;
        bool ownsDefault = false;
    };
    static QCoro::Task<QString> run(std::shared_ptr<State> state, QString module, QString arguments);
    static QCoro::Task<> removeLeftovers(QPointer<PulseConnection> connection, QString module);
    static void release(State &state);

    QPointer<PulseConnection> m_connection;
    QString m_module;
    std::shared_ptr<State> m_state;
    int m_setUps = 0;
};

} // namespace nolv::capture::pulse
