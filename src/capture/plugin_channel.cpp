/*
 * Keeps process-wide registries that connect channel objects by name. Method handlers sit in one
 * hash. Event channels sit in another, as shared entries each holding the plug-in's handler and
 * one stream controller. The controller's listen and cancel hooks call the handler's onListen and
 * onCancel, and the sink given to onListen feeds values and errors back into the controller.
 * Entries are never removed, so a name keeps its controller for the life of the process.
 */
#include "capture/plugin_channel.h"

#include "core/exception.h"

#include <QHash>

#include <memory>

namespace nolv::capture {

namespace {

struct EventChannelEntry
{
    QString name;
    EventChannel::StreamHandler handler;
    // One controller per channel name, shared by every client of that channel.
    StreamController<QVariant> controller;
};

QHash<QString, MethodChannel::Handler> &methodHandlers()
{
    static QHash<QString, MethodChannel::Handler> handlers;
    return handlers;
}

void startHandler(const std::shared_ptr<EventChannelEntry> &entry)
{
    // With no onListen, the listener gets a single error saying that nobody serves the channel.
    if (!entry->handler.onListen) {
        entry->controller.addError(QStringLiteral("No stream handler on channel %1").arg(entry->name));
        return;
    }
    std::weak_ptr<EventChannelEntry> weak = entry;
    entry->handler.onListen(EventChannel::EventSink{
        [weak](const QVariant &value) {
            if (auto e = weak.lock())
                e->controller.add(value);
        },
        [weak](const QString &message) {
            if (auto e = weak.lock())
                e->controller.addError(message);
        },
    });
}

std::shared_ptr<EventChannelEntry> eventChannel(const QString &name)
{
    static QHash<QString, std::shared_ptr<EventChannelEntry>> channels;
    auto it = channels.find(name);
    if (it != channels.end())
        return it.value();
    auto entry = std::make_shared<EventChannelEntry>();
    entry->name = name;
    std::weak_ptr<EventChannelEntry> weak = entry;
    // The hooks capture weak pointers because the entry owns the controller that stores them;
    // strong ones would form a cycle.
    entry->controller.setOnListen([weak] {
        if (auto e = weak.lock())
            startHandler(e);
    });
    entry->controller.setOnCancel([weak] {
        if (auto e = weak.lock(); e && e->handler.onCancel)
            e->handler.onCancel();
    });
    channels.insert(name, entry);
    return entry;
}

} // namespace

MethodChannel::MethodChannel(QString name)
    : m_name(std::move(name))
{
}

void MethodChannel::setMethodCallHandler(Handler handler) const
{
    if (handler)
        methodHandlers().insert(m_name, std::move(handler));
    else
        methodHandlers().remove(m_name);
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant argument) const
{
    // The handler is copied out of the hash, so it stays alive through the await even if the
    // channel is registered again or removed.
    const auto handler = methodHandlers().value(m_name);
    if (!handler)
        throw Exception(QStringLiteral("No implementation found for method %1 on channel %2").arg(method, m_name));
    co_return co_await handler(method, argument);
}

EventChannel::EventChannel(QString name)
    : m_name(std::move(name))
{
}

void EventChannel::setStreamHandler(StreamHandler handler) const
{
    auto entry = eventChannel(m_name);
    // A client that is already listening is cancelled on the old handler before the swap, then
    // started again on the new one.
    const bool listening = entry->controller.hasListener();
    if (listening && entry->handler.onCancel)
        entry->handler.onCancel();
    entry->handler = std::move(handler);
    // Clients already listening stay subscribed and are served by the new handler.
    if (listening)
        startHandler(entry);
}

Stream<QVariant> EventChannel::receiveBroadcastStream() const
{
    return eventChannel(m_name)->controller.stream();
}

} // namespace nolv::capture
