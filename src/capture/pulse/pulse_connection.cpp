/*
 * Owns one libpulse context on a threaded loop and turns its requests into coroutines that resume
 * on the main thread. ensureConnected creates the loop and context lazily, installs onState and
 * onEvent, and waits for the connect through m_connectWaiters. Each query then goes through
 * request() with a converter such as collectListItem, which fills an OperationState from the audio
 * thread. onState and onEvent run on the audio thread and post signals and context loss back to
 * the main thread with queued calls. Requests sent without waiting stay in m_unawaited until they
 * end, and the destructor gives them a second to settle before it drops the context and joins the
 * loop.
 */
#include "capture/pulse/pulse_connection.h"

#include "capture/pulse/pulse_operation.h"
#include "core/exception.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QPointer>

#include <pulse/error.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <thread>

namespace nolv::capture::pulse {

namespace {

// Returns a null QString when the property list is null or lacks the key, so callers can test
// isEmpty() and fall back on another source.
QString property(const pa_proplist *props, const char *key)
{
    const char *value = props ? pa_proplist_gets(props, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

struct ClientIdentity
{
    QString applicationName;
    QString processBinary;
    qint64 processId = -1;
};

// The process id arrives as text; when it is absent or not a number, toLongLong fails and the id
// stays -1, which sinkInputs treats as unknown.
ClientIdentity identityOf(const pa_proplist *props)
{
    ClientIdentity id;
    id.applicationName = property(props, PA_PROP_APPLICATION_NAME);
    id.processBinary = property(props, PA_PROP_APPLICATION_PROCESS_BINARY);
    bool ok = false;
    const auto pid = property(props, PA_PROP_APPLICATION_PROCESS_ID).toLongLong(&ok);
    id.processId = ok ? pid : -1;
    return id;
}

// Turns the context's last error code into the message text for it.
QString lastError(pa_context *context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

// Maps a null C string to an empty QString instead of handing null to fromUtf8.
QString text(const char *value)
{
    return QString::fromUtf8(value ? value : "");
}

SinkInfo sinkOf(const pa_sink_info &info)
{
    return {info.index, text(info.name), text(info.monitor_source_name)};
}

SourceInfo sourceOf(const pa_source_info &info)
{
    // monitor is true exactly when monitor_of_sink holds a real sink index.
    return {info.index, text(info.name), text(info.description), info.monitor_of_sink != PA_INVALID_INDEX, text(info.driver)};
}

ModuleInfo moduleOf(const pa_module_info &info)
{
    return {info.index, text(info.name), text(info.argument)};
}

// The callback of a pa_context_get_*_info_list request: every item, converted, into one list.
template<typename PaInfo, auto convert>
void collectListItem(pa_context *context, const PaInfo *info, int eol, void *userdata)
{
    using Item = decltype(convert(*info));
    auto &s = stateOf<QList<Item>>(userdata);
    // A negative eol means the listing failed: the error ends the wait, and the awaiting call
    // throws it.
    if (eol < 0)
        return s.finish(lastError(context));
    // A positive eol is the end marker and carries no item; finishing without an error hands over
    // the items gathered so far.
    if (eol > 0)
        return s.finish();
    // Converted before update(), so the conversion runs outside the state's mutex.
    const Item item = convert(*info);
    s.update([&](QList<Item> &result) { result.append(item); });
}

} // namespace

// Only the stream's own properties are read here; sinkInputs fills the gaps from the client
// afterwards.
SinkInputInfo sinkInputOf(const pa_sink_input_info &info)
{
    const auto identity = identityOf(info.proplist);
    SinkInputInfo input;
    input.index = info.index;
    input.sink = info.sink;
    input.client = info.client;
    input.corked = info.corked;
    input.applicationName = identity.applicationName;
    input.processBinary = identity.processBinary;
    input.processId = identity.processId;
    return input;
}

PulseConnection::PulseConnection(QObject *parent)
    : QObject(parent)
{
}

// The order matters: unawaited requests get their chance to reach the server first, then the
// context is disconnected while the loop still exists, and only then is the loop thread joined.
PulseConnection::~PulseConnection()
{
    settleUnawaited();
    dropContext();
    // Joins the audio thread; no callback runs after this.
    m_loop.reset();
}

// Takes the loop's lock because the audio thread changes the context state.
bool PulseConnection::isReady() const
{
    if (!m_loop)
        return false;
    ThreadedLoop::Lock lock(*m_loop);
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

// Does nothing before the first connect or when called a second time, because there is then no
// loop or no context.
void PulseConnection::dropContext()
{
    if (!m_loop)
        return;
    ThreadedLoop::Lock lock(*m_loop);
    if (!m_context)
        return;
    // m_context is cleared first, so the queued lambda in onState, which compares against it, sees
    // that this context is already gone.
    auto context = std::exchange(m_context, nullptr);
    // Connect waiters finish with an error, so a suspended ensureConnected resumes and throws
    // instead of waiting out its ten seconds.
    for (const auto &waiter : std::exchange(m_connectWaiters, {}))
        waiter->finish(QStringLiteral("the connection to the audio server was closed"));
    // Unawaited requests that are still running are cancelled and released.
    for (pa_operation *operation : std::exchange(m_unawaited, {})) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    // Callbacks are detached before the disconnect, so the state change that the disconnect causes
    // never reaches onState for this context.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

// Ids start at 1 and only grow, so a removed id is not handed out again.
int PulseConnection::addSinkInputWatcher(SinkInputWatcher watcher)
{
    const int id = m_nextWatcher++;
    m_sinkInputWatchers.emplace(id, std::move(watcher));
    return id;
}

// Erasing an unknown id does nothing.
void PulseConnection::removeSinkInputWatcher(int id)
{
    m_sinkInputWatchers.erase(id);
}

// Audio thread. The destructor takes the loop's lock before anything else, so `self` is whole
// while a callback runs; what concerns the main thread is posted to it.
void PulseConnection::onState(pa_context *context, void *userdata)
{
    auto self = static_cast<PulseConnection *>(userdata);
    const auto state = pa_context_get_state(context);
    // Once ready, it subscribes to sink-input, server, sink and source events, which then arrive
    // in onEvent; the answer is not awaited, so the operation is released at once.
    if (state == PA_CONTEXT_READY) {
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER
                                                 | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
        if (auto op = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(op);
    }
    // Whoever waits for the connect learns how it ended.
    if (state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        // Every waiter finishes without an error; ensureConnected reads the state itself to tell
        // success from failure.
        for (const auto &waiter : std::exchange(self->m_connectWaiters, {}))
            waiter->finish();
    }
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        QMetaObject::invokeMethod(
            self,
            [self, context] {
                // Skips a context that dropContext or a reconnect has already replaced, so a late
                // failure report cannot tear down a newer connection.
                if (self->m_context == context) {
                    self->dropContext();
                    Q_EMIT self->connectionLost();
                }
            },
            Qt::QueuedConnection);
    }
}

void PulseConnection::onEvent(pa_context *context, pa_subscription_event_type_t type, std::uint32_t index, void *userdata)
{
    auto self = static_cast<PulseConnection *>(userdata);
    // The event type packs the facility (which kind of object) and the kind (new, change or
    // remove) into one value; the two masks split them apart.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool removed = kind == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        // Anything that is neither a removal nor new counts as Changed.
        const auto event = removed ? SinkInputEvent::Removed : kind == PA_SUBSCRIPTION_EVENT_NEW ? SinkInputEvent::Added : SinkInputEvent::Changed;
        // A copy: a watcher may unregister itself.
        const auto watchers = self->m_sinkInputWatchers;
        for (const auto &[id, watcher] : watchers)
            watcher(context, index, event);
        // The signal is emitted later on the main thread, after the watchers have already handled
        // the event here.
        QMetaObject::invokeMethod(
            self, [self, index, removed] { Q_EMIT self->sinkInputsChanged(index, removed); }, Qt::QueuedConnection);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK
               || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        // Server, sink and source events all collapse into one serverChanged, which carries no
        // arguments.
        QMetaObject::invokeMethod(self, &PulseConnection::serverChanged, Qt::QueuedConnection);
    }
}

QCoro::Task<> PulseConnection::ensureConnected()
{
    // self is checked on every pass because the object can be destroyed while the coroutine is
    // suspended.
    QPointer<PulseConnection> self(this);
    // Each pass returns once the context is ready, throws, or waits for the connect to end and
    // then looks again.
    while (true) {
        if (!self)
            throw Exception(QStringLiteral("The audio connection was closed"));
        if (!m_loop)
            m_loop = std::make_unique<ThreadedLoop>();
        QString failure;
        {
            ThreadedLoop::Lock lock(*m_loop);
            if (!m_context) {
                m_context = pa_context_new_with_proplist(m_loop->api(), "nolv", nullptr);
                if (!m_context)
                    throw Exception(QStringLiteral("Cannot create an audio server connection"));
                pa_context_set_state_callback(m_context, &PulseConnection::onState, this);
                pa_context_set_subscribe_callback(m_context, &PulseConnection::onEvent, this);
                // With NOAUTOSPAWN no server is started when none is running; a failure to begin
                // the connect is kept and reported below.
                if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                    failure = lastError(m_context);
            }
            const auto state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY)
                co_return;
            // A context that already existed and has failed is reported with its error.
            if (failure.isEmpty() && (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED))
                failure = lastError(m_context);
        }
        if (!failure.isEmpty()) {
            // The failed context is dropped, so the next call starts afresh with a new one.
            dropContext();
            throw Exception(QStringLiteral("Cannot connect to the audio server: %1").arg(failure));
        }
        // Connecting: wait until it has ended either way (libpulse bounds the connect itself).
        auto connected = std::make_shared<OperationState<bool>>();
        {
            ThreadedLoop::Lock lock(*m_loop);
            // A context dropped in the meantime counts as failed. The state is read again under
            // the lock, so a connect that ended between the two locked sections is not waited for
            // in vain.
            const auto state = m_context ? pa_context_get_state(m_context) : PA_CONTEXT_FAILED;
            if (state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                connected->finish();
            else
                m_connectWaiters.push_back(connected);
        }
        // Ten seconds is the longest wait; a timeout or a closed connection makes the awaiter
        // throw.
        OperationAwaiter<bool> settled(connected, std::chrono::seconds(10));
        try {
            co_await settled;
        } catch (const Exception &) {
            // An error is ignored when the context became ready anyway, and the loop goes round to
            // return; after destruction the next pass throws.
            if (self && !isReady()) {
                dropContext();
                throw Exception(QStringLiteral("Cannot connect to the audio server: no answer"));
            }
        }
    }
}

QCoro::Task<ServerInfo> PulseConnection::serverInfo()
{
    co_await ensureConnected();
    auto pending = request<ServerInfo>(*m_loop, m_context, [](pa_context *context, void *userdata) {
        return pa_context_get_server_info(
            context,
            [](pa_context *, const pa_server_info *info, void *data) {
                auto &s = stateOf<ServerInfo>(data);
                // Without info the result stays default, with all three names empty, and the
                // request still ends without an error.
                if (info) {
                    ServerInfo server{QString::fromUtf8(info->server_name ? info->server_name : ""),
                                      QString::fromUtf8(info->default_sink_name ? info->default_sink_name : ""),
                                      QString::fromUtf8(info->default_source_name ? info->default_source_name : "")};
                    s.update([&](ServerInfo &result) { result = server; });
                }
                s.finish();
            },
            userdata);
    });
    co_return co_await pending;
}

QCoro::Task<QString> PulseConnection::defaultSinkName()
{
    const ServerInfo server = co_await serverInfo();
    co_return QString(server.defaultSink);
}

QCoro::Task<QList<SinkInfo>> PulseConnection::sinks()
{
    co_await ensureConnected();
    auto pending = request<QList<SinkInfo>>(*m_loop, m_context, [](pa_context *context, void *userdata) {
        return pa_context_get_sink_info_list(context, &collectListItem<pa_sink_info, sinkOf>, userdata);
    });
    co_return co_await pending;
}

QCoro::Task<QList<SourceInfo>> PulseConnection::sources()
{
    co_await ensureConnected();
    auto pending = request<QList<SourceInfo>>(*m_loop, m_context, [](pa_context *context, void *userdata) {
        return pa_context_get_source_info_list(context, &collectListItem<pa_source_info, sourceOf>, userdata);
    });
    co_return co_await pending;
}

QCoro::Task<QList<ModuleInfo>> PulseConnection::modules()
{
    co_await ensureConnected();
    auto pending = request<QList<ModuleInfo>>(*m_loop, m_context, [](pa_context *context, void *userdata) {
        return pa_context_get_module_info_list(context, &collectListItem<pa_module_info, moduleOf>, userdata);
    });
    co_return co_await pending;
}

QCoro::Task<std::uint32_t> PulseConnection::loadModule(QString name, QString arguments)
{
    co_await ensureConnected();
    const QByteArray moduleName = name.toUtf8();
    const QByteArray moduleArguments = arguments.toUtf8();
    // request() calls this lambda before it returns, while the byte arrays captured by reference
    // are still alive.
    auto pending = request<std::uint32_t>(*m_loop, m_context, [&](pa_context *context, void *userdata) {
        return pa_context_load_module(
            context, moduleName.constData(), moduleArguments.constData(),
            [](pa_context *c, std::uint32_t index, void *data) {
                auto &s = stateOf<std::uint32_t>(data);
                // The server reports a failed load with PA_INVALID_INDEX in place of an index.
                if (index == PA_INVALID_INDEX)
                    return s.finish(lastError(c));
                s.update([&](std::uint32_t &result) { result = index; });
                s.finish();
            },
            userdata);
    });
    co_return co_await pending;
}

QCoro::Task<> PulseConnection::setDefaultSink(QString name)
{
    co_await ensureConnected();
    const QByteArray sinkName = name.toUtf8();
    auto pending = request<bool>(*m_loop, m_context, [&](pa_context *context, void *userdata) {
        return pa_context_set_default_sink(
            context, sinkName.constData(),
            [](pa_context *c, int success, void *data) {
                auto &s = stateOf<bool>(data);
                // A zero success becomes the context's error message, which the awaiting call
                // throws.
                s.finish(success ? QString() : lastError(c));
            },
            userdata);
    });
    co_await pending;
}

// Without a ready context the request is dropped, and nothing reports it.
void PulseConnection::unloadModuleUnawaited(std::uint32_t index)
{
    if (!m_loop)
        return;
    ThreadedLoop::Lock lock(*m_loop);
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        keepUnawaited(pa_context_unload_module(m_context, index, nullptr, nullptr));
}

void PulseConnection::setDefaultSinkUnawaited(const QString &name)
{
    if (!m_loop)
        return;
    ThreadedLoop::Lock lock(*m_loop);
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        keepUnawaited(pa_context_set_default_sink(m_context, name.toUtf8().constData(), nullptr, nullptr));
}

// Each call also prunes m_unawaited: operations that are done or cancelled are released, and
// running ones stay. A null operation is not kept, so settleUnawaited passes null just to prune.
void PulseConnection::keepUnawaited(pa_operation *operation)
{
    std::erase_if(m_unawaited, [](pa_operation *earlier) {
        if (pa_operation_get_state(earlier) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(earlier);
        return true;
    });
    if (operation)
        m_unawaited.push_back(operation);
}

void PulseConnection::settleUnawaited()
{
    if (!m_loop)
        return;
    // Bounded: a server that does not answer must not hold up the application's exit.
    const QDeadlineTimer deadline(std::chrono::seconds(1));
    // Polls every 5 ms and holds the lock only for the check, so the audio thread can process
    // answers in between; within the 1 s deadline that comes to about 200 checks at most.
    while (!deadline.hasExpired()) {
        {
            ThreadedLoop::Lock lock(*m_loop);
            keepUnawaited(nullptr);
            if (m_unawaited.empty())
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

QCoro::Task<QList<SinkInputInfo>> PulseConnection::sinkInputs()
{
    co_await ensureConnected();
    QPointer<PulseConnection> self(this);

    using Clients = QHash<std::uint32_t, ClientIdentity>;
    // Clients are fetched first and keyed by client index, so each stream can fall back on its
    // client's identity.
    auto pendingClients = request<Clients>(*m_loop, m_context, [](pa_context *context, void *userdata) {
        return pa_context_get_client_info_list(
            context,
            [](pa_context *c, const pa_client_info *info, int eol, void *data) {
                auto &s = stateOf<Clients>(data);
                if (eol < 0)
                    return s.finish(lastError(c));
                if (eol > 0)
                    return s.finish();
                auto identity = identityOf(info->proplist);
                // A client without an application name falls back on the client's own name.
                if (identity.applicationName.isEmpty() && info->name)
                    identity.applicationName = QString::fromUtf8(info->name);
                s.update([&](Clients &result) { result.insert(info->index, identity); });
            },
            userdata);
    });
    const auto clients = co_await pendingClients;
    // The object may be gone after the suspension, and m_loop and m_context are used again below.
    if (!self)
        throw Exception(QStringLiteral("the connection to the audio server was lost"));

    auto pendingInputs = request<QList<SinkInputInfo>>(*m_loop, m_context, [](pa_context *context, void *userdata) {
        return pa_context_get_sink_input_info_list(context, &collectListItem<pa_sink_input_info, sinkInputOf>, userdata);
    });
    auto inputs = co_await pendingInputs;
    for (auto &input : inputs) {
        // For a client index missing from the hash, value() gives a default identity with empty
        // names and id -1, so the checks below change nothing.
        const auto client = clients.value(input.client);
        // The stream's own properties take precedence; the client fills only what they leave empty
        // or at -1.
        if (input.applicationName.isEmpty())
            input.applicationName = client.applicationName;
        if (input.processBinary.isEmpty())
            input.processBinary = client.processBinary;
        if (input.processId < 0)
            input.processId = client.processId;
    }
    co_return inputs;
}

} // namespace nolv::capture::pulse
