/*
 * Loads the audio server's echo-cancel module between a microphone and an output, and waits until
 * its sink and source appear. It then makes that sink the default, so played audio passes through
 * it, and returns the source name to record. Each set-up keeps its state in a shared State, so a
 * coroutine still running after tearDown or destruction sees `cancelled` and unloads what it
 * loaded. Device names carry a prefix, the process id and a counter. This lets a later run find
 * modules left by an ended process, remove them and restore the default sink.
 */
#include "capture/pulse/echo_canceller.h"

#include "capture/capture_log.h"
#include "core/exception.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace nolv::capture::pulse {

namespace {

// Messages are built outside the coroutine: GCC 12 mishandles some temporaries inside them.
QString unsafeNameMessage(const QString &name)
{
    return QStringLiteral("the device name %1 cannot be handed to the audio server's canceller").arg(name);
}

QString loadFailedMessage(const QString &module, const QString &reason)
{
    return QStringLiteral("the audio server could not load %1: %2").arg(module, reason);
}

QString notListedMessage()
{
    return QStringLiteral("the audio server did not make the canceller's devices");
}

QString stoppedMessage()
{
    return QStringLiteral("the capture was stopped");
}

struct Leftover
{
    QString sink;
    QString master;
};

// A canceller that a nolv which no longer runs set up (another nolv that runs keeps its own).
std::optional<Leftover> leftoverOf(const QString &arguments)
{
    // Matches sink names of the form namePrefix_pid_count_sink. Group 1 is the whole sink name and
    // group 2 the pid of the process that made it.
    static const QRegularExpression ours(QStringLiteral("\\bsink_name=(%1_(\\d+)_\\d+_sink)\\b").arg(QLatin1String(EchoCanceller::namePrefix)));
    static const QRegularExpression master(QStringLiteral("\\bsink_master=(\\S+)"));
    const auto match = ours.match(arguments);
    if (!match.hasMatch())
        return std::nullopt;
    const auto pid = match.captured(2);
    // A module from this process, or from a pid that still has a /proc entry, is not a leftover.
    if (pid.toLongLong() == QCoreApplication::applicationPid() || QFileInfo::exists(QStringLiteral("/proc/") + pid))
        return std::nullopt;
    return Leftover{match.captured(1), master.match(arguments).captured(1)};
}

QString leftoverMessage(const QString &sink)
{
    return QStringLiteral("[capture] removing the echo canceller %1 that an ended nolv left").arg(sink);
}

} // namespace

EchoCanceller::EchoCanceller(PulseConnection *connection, QString module)
    : m_connection(connection)
    , m_module(std::move(module))
{
}

EchoCanceller::~EchoCanceller()
{
    tearDown();
}

QString EchoCanceller::arguments(const QString &microphone, const QString &output, const QString &source, const QString &sink,
                                 bool pipeWire)
{
    // Every name goes into the module arguments unquoted, so setUp checks the microphone and
    // output names with safeName first.
    const auto devices = QStringLiteral("source_master=%1 sink_master=%2 source_name=%3 sink_name=%4").arg(microphone, output, source, sink);
    // PipeWire's canceller keeps the output's own format; PulseAudio's would make its sink mono
    // at 32 kHz, which is what the user would hear, unless told otherwise.
    if (pipeWire)
        return devices + QStringLiteral(" aec_args=\"webrtc.gain_control=false webrtc.noise_suppression=false\"");
    return devices
        + QStringLiteral(" aec_method=webrtc use_master_format=1 rate=48000"
                         " aec_args=\"analog_gain_control=0 digital_gain_control=0 noise_suppression=0\"");
}

bool EchoCanceller::safeName(const QString &name)
{
    // Only letters, digits and _.:@+- are allowed, so a name cannot add spaces, quotes or further
    // arguments.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.:@+-]+$"));
    return allowed.match(name).hasMatch();
}

bool EchoCanceller::isEchoCancelled(const SourceInfo &source)
{
    // A source counts as echo-cancelled when its driver or name says so, or when this code created
    // it.
    return source.driver.contains(QLatin1String("echo-cancel")) || source.name.startsWith(QLatin1String("echo-cancel"))
        || source.name.startsWith(QLatin1String(namePrefix));
}

QCoro::Task<QString> EchoCanceller::setUp(QString microphone, QString output)
{
    tearDown();
    auto state = std::make_shared<State>();
    state->connection = m_connection;
    state->master = output;
    // For process 4321 on its second set-up, the stem is namePrefix_4321_2, giving
    // namePrefix_4321_2_source and namePrefix_4321_2_sink.
    const auto stem = QStringLiteral("%1_%2_%3").arg(QLatin1String(namePrefix)).arg(QCoreApplication::applicationPid()).arg(++m_setUps);
    state->source = stem + QStringLiteral("_source");
    state->sink = stem + QStringLiteral("_sink");
    // The state is stored before the checks, so a failed set-up still leaves one for tearDown. It
    // only becomes ready when run succeeds.
    m_state = state;
    // Nothing of this object is touched after the first wait: it may be gone by then.
    const QString module = m_module;
    if (module.isEmpty())
        throw Exception(QStringLiteral("it is switched off"));
    if (!safeName(microphone))
        throw Exception(unsafeNameMessage(microphone));
    if (!safeName(output))
        throw Exception(unsafeNameMessage(output));
    // From here on only locals and the shared state are used, and the connection is checked again
    // after each wait.
    QPointer<PulseConnection> connection = m_connection;
    if (!connection)
        throw Exception(stoppedMessage());
    co_await removeLeftovers(connection, module);
    if (!connection)
        throw Exception(stoppedMessage());
    const ServerInfo server = co_await connection->serverInfo();
    const QString arguments = EchoCanceller::arguments(microphone, output, state->source, state->sink, server.isPipeWire());
    co_return co_await run(state, module, arguments);
}

QCoro::Task<QString> EchoCanceller::run(std::shared_ptr<State> state, QString module, QString arguments)
{
    QPointer<PulseConnection> connection = state->connection;
    if (!connection || state->cancelled)
        throw Exception(stoppedMessage());
    try {
        std::uint32_t index = 0;
        try {
            // A load error is wrapped in a message that names the module.
            index = co_await connection->loadModule(module, arguments);
        } catch (const Exception &e) {
            throw Exception(loadFailedMessage(module, e.message()));
        }
        // The index is recorded at once, so release can unload the module if a later step fails or
        // the set-up is cancelled.
        state->module = index;
        // PipeWire makes the module's devices a moment after it has answered.
        const QDeadlineTimer deadline(std::chrono::seconds(3));
        const std::chrono::milliseconds poll(50);
        while (true) {
            if (!connection || state->cancelled)
                throw Exception(stoppedMessage());
            const auto sinks = co_await connection->sinks();
            const auto sources = co_await connection->sources();
            const bool listed = std::any_of(sinks.begin(), sinks.end(), [&](const SinkInfo &s) { return s.name == state->sink; })
                && std::any_of(sources.begin(), sources.end(), [&](const SourceInfo &s) { return s.name == state->source; });
            if (listed)
                break;
            if (deadline.hasExpired())
                throw Exception(notListedMessage());
            co_await QCoro::sleepFor(poll);
        }
        if (!connection || state->cancelled)
            throw Exception(stoppedMessage());
        co_await connection->setDefaultSink(state->sink);
        // From here, release gives the default back to the master output.
        state->ownsDefault = true;
        if (state->cancelled)
            throw Exception(stoppedMessage());
    } catch (...) {
        // Any failure, cancellation included, undoes what was loaded before the error is rethrown.
        release(*state);
        throw;
    }
    state->ready = true;
    // The microphone shown in the log is the value of the first argument, source_master.
    qCInfo(lcCapture).noquote() << QStringLiteral("[capture] echo cancellation: %1 records %2 without what %3 plays")
                                       .arg(state->source, arguments.section(u' ', 0, 0).section(u'=', 1), state->master);
    co_return QString(state->source);
}

QCoro::Task<> EchoCanceller::removeLeftovers(QPointer<PulseConnection> connection, QString module)
{
    const auto modules = co_await connection->modules();
    if (!connection)
        co_return;
    const ServerInfo server = co_await connection->serverInfo();
    if (!connection)
        co_return;
    for (const auto &loaded : modules) {
        if (loaded.name != module)
            continue;
        const auto leftover = leftoverOf(loaded.arguments);
        if (!leftover)
            continue;
        qCInfo(lcCapture).noquote() << leftoverMessage(leftover->sink);
        // The default goes back to the leftover's output only when the leftover sink is the
        // current default and its master is known. Neither request is awaited.
        if (server.defaultSink == leftover->sink && !leftover->master.isEmpty())
            connection->setDefaultSinkUnawaited(leftover->master);
        connection->unloadModuleUnawaited(loaded.index);
    }
}

void EchoCanceller::release(State &state)
{
    state.ready = false;
    // Nothing was loaded, so there is nothing to undo.
    if (!state.module)
        return;
    // Once the connection is gone, the module index is only forgotten.
    if (state.connection) {
        if (state.ownsDefault && !state.master.isEmpty())
            state.connection->setDefaultSinkUnawaited(state.master);
        state.connection->unloadModuleUnawaited(*state.module);
    }
    state.module.reset();
    state.ownsDefault = false;
}

void EchoCanceller::tearDown()
{
    // exchange makes a second tearDown do nothing. Marking the state cancelled makes a run still
    // in progress stop at its next check.
    if (auto state = std::exchange(m_state, nullptr)) {
        state->cancelled = true;
        release(*state);
    }
}

bool EchoCanceller::active() const
{
    return m_state && m_state->ready;
}

QString EchoCanceller::sinkName() const
{
    return active() ? m_state->sink : QString();
}

QString EchoCanceller::outputBehind(const QString &defaultSink) const
{
    // While this canceller's sink is the default, the real output is its master; otherwise the
    // default is returned unchanged.
    return active() && defaultSink == m_state->sink ? m_state->master : defaultSink;
}

void EchoCanceller::followDefault(const QString &defaultSink, bool ourSinkListed)
{
    // When another default is chosen while this canceller's sink still exists, ownership is given
    // up, so release does not override that choice.
    if (active() && m_state->ownsDefault && ourSinkListed && defaultSink != m_state->sink)
        m_state->ownsDefault = false;
}

} // namespace nolv::capture::pulse
