#include "capture/pulse/pulse_connection.h"

#include "capture/pulse/pulse_operation.h"
#include "core/exception.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QHash>
#include <QPointer>

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>

namespace nolv::capture::pulse {

namespace {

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

} // namespace

PulseConnection::PulseConnection(QObject *parent)
    : QObject(parent)
{
}

PulseConnection::~PulseConnection()
{
    dropContext();
}

bool PulseConnection::isReady() const
{
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

void PulseConnection::dropContext()
{
    if (!m_context)
        return;
    auto context = std::exchange(m_context, nullptr);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

void PulseConnection::onState(pa_context *context, void *userdata)
{
    auto self = static_cast<PulseConnection *>(userdata);
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER
                                                 | PA_SUBSCRIPTION_MASK_SINK);
        if (auto op = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(op);
    }
    // Never drop the context from inside its own callback: the loss is handled from the loop.
    QMetaObject::invokeMethod(self, &PulseConnection::stateChanged, Qt::QueuedConnection);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        QPointer<PulseConnection> guard(self);
        QMetaObject::invokeMethod(
            self,
            [guard, context] {
                if (guard && guard->m_context == context) {
                    guard->dropContext();
                    Q_EMIT guard->connectionLost();
                }
            },
            Qt::QueuedConnection);
    }
}

void PulseConnection::onEvent(pa_context *, pa_subscription_event_type_t type, std::uint32_t index, void *userdata)
{
    auto self = static_cast<PulseConnection *>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
        Q_EMIT self->sinkInputsChanged(index, kind == PA_SUBSCRIPTION_EVENT_REMOVE);
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK)
        Q_EMIT self->serverChanged();
}

QCoro::Task<> PulseConnection::ensureConnected()
{
    QPointer<PulseConnection> self(this);
    while (true) {
        if (!self)
            throw Exception(QStringLiteral("The audio connection was closed"));
        if (isReady())
            co_return;
        if (!m_context) {
            m_context = pa_context_new_with_proplist(m_mainloop.api(), "nolv", nullptr);
            if (!m_context)
                throw Exception(QStringLiteral("Cannot create an audio server connection"));
            pa_context_set_state_callback(m_context, &PulseConnection::onState, this);
            pa_context_set_subscribe_callback(m_context, &PulseConnection::onEvent, this);
            if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                const QString reason = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
                dropContext();
                throw Exception(QStringLiteral("Cannot connect to the audio server: %1").arg(reason));
            }
        }
        const auto state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            const QString reason = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
            dropContext();
            throw Exception(QStringLiteral("Cannot connect to the audio server: %1").arg(reason));
        }
        // Connecting: wait for the next state change (libpulse bounds the connect itself).
        const auto changed = co_await qCoro(this, &PulseConnection::stateChanged, std::chrono::seconds(10));
        if (!changed && self && !isReady()) {
            dropContext();
            throw Exception(QStringLiteral("Cannot connect to the audio server: no answer"));
        }
    }
}

QCoro::Task<QString> PulseConnection::defaultSinkName()
{
    co_await ensureConnected();
    auto holder = new OperationRef<QString>(std::make_shared<OperationState<QString>>());
    auto op = pa_context_get_server_info(
        m_context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto &s = *static_cast<OperationRef<QString> *>(userdata);
            if (info && info->default_sink_name)
                s->result = QString::fromUtf8(info->default_sink_name);
            s->finish();
        },
        holder);
    co_return co_await awaitOperation(m_context, op, holder);
}

QCoro::Task<QList<SinkInfo>> PulseConnection::sinks()
{
    co_await ensureConnected();
    auto holder = new OperationRef<QList<SinkInfo>>(std::make_shared<OperationState<QList<SinkInfo>>>());
    auto op = pa_context_get_sink_info_list(
        m_context,
        [](pa_context *c, const pa_sink_info *info, int eol, void *userdata) {
            auto &s = *static_cast<OperationRef<QList<SinkInfo>> *>(userdata);
            if (eol < 0) {
                s->finish(QString::fromUtf8(pa_strerror(pa_context_errno(c))));
                return;
            }
            if (eol > 0) {
                s->finish();
                return;
            }
            s->result.append(SinkInfo{info->index, QString::fromUtf8(info->name),
                                      QString::fromUtf8(info->monitor_source_name ? info->monitor_source_name : "")});
        },
        holder);
    co_return co_await awaitOperation(m_context, op, holder);
}

QCoro::Task<QList<SinkInputInfo>> PulseConnection::sinkInputs()
{
    co_await ensureConnected();
    QPointer<PulseConnection> self(this);

    auto clientsHolder = new OperationRef<QHash<std::uint32_t, ClientIdentity>>(
        std::make_shared<OperationState<QHash<std::uint32_t, ClientIdentity>>>());
    auto clientsOp = pa_context_get_client_info_list(
        m_context,
        [](pa_context *c, const pa_client_info *info, int eol, void *userdata) {
            auto &s = *static_cast<OperationRef<QHash<std::uint32_t, ClientIdentity>> *>(userdata);
            if (eol < 0)
                return s->finish(QString::fromUtf8(pa_strerror(pa_context_errno(c))));
            if (eol > 0)
                return s->finish();
            auto identity = identityOf(info->proplist);
            if (identity.applicationName.isEmpty() && info->name)
                identity.applicationName = QString::fromUtf8(info->name);
            s->result.insert(info->index, identity);
        },
        clientsHolder);
    const auto clients = co_await awaitOperation(m_context, clientsOp, clientsHolder);
    if (!self || !m_context)
        throw Exception(QStringLiteral("the connection to the audio server was lost"));

    auto holder = new OperationRef<QList<SinkInputInfo>>(std::make_shared<OperationState<QList<SinkInputInfo>>>());
    auto op = pa_context_get_sink_input_info_list(
        m_context,
        [](pa_context *c, const pa_sink_input_info *info, int eol, void *userdata) {
            auto &s = *static_cast<OperationRef<QList<SinkInputInfo>> *>(userdata);
            if (eol < 0)
                return s->finish(QString::fromUtf8(pa_strerror(pa_context_errno(c))));
            if (eol > 0)
                return s->finish();
            const auto identity = identityOf(info->proplist);
            SinkInputInfo input;
            input.index = info->index;
            input.sink = info->sink;
            input.client = info->client;
            input.corked = info->corked;
            input.applicationName = identity.applicationName;
            input.processBinary = identity.processBinary;
            input.processId = identity.processId;
            s->result.append(input);
        },
        holder);
    auto inputs = co_await awaitOperation(m_context, op, holder);
    for (auto &input : inputs) {
        const auto client = clients.value(input.client);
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
