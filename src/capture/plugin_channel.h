#pragma once

#include "capture/stream.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>

namespace nolv::capture {

// A small in-process messenger between the application and native plug-ins. A plug-in
// registers a handler under a channel name; clients reach it through a channel object of the
// same name. Everything runs on the thread that owns the application object.

// Request/response channel: one method name and one argument value per call.
class MethodChannel
{
public:
    using Handler = std::function<QCoro::Task<QVariant>(const QString &method, const QVariant &argument)>;

    explicit MethodChannel(QString name);

    const QString &name() const { return m_name; }

    // Plug-in side. An empty handler unregisters the channel. A handler reports failure by
    // throwing; the exception reaches the caller of invokeMethod unchanged.
    void setMethodCallHandler(Handler handler) const;

    // Client side. Throws nolv::Exception when nobody handles the channel.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {}) const;

private:
    QString m_name;
};

// Event channel: a stream of values from the plug-in. The plug-in's handler learns when the
// first client listens and when the last one leaves.
class EventChannel
{
public:
    struct EventSink
    {
        std::function<void(const QVariant &)> success;
        std::function<void(const QString &)> error;
    };
    struct StreamHandler
    {
        std::function<void(const EventSink &sink)> onListen;
        std::function<void()> onCancel;
    };

    explicit EventChannel(QString name);

    const QString &name() const { return m_name; }

    // Plug-in side; a handler with no callbacks unregisters the channel.
    void setStreamHandler(StreamHandler handler) const;

    // Client side. Listening to a channel nobody serves delivers one error to the listener.
    Stream<QVariant> receiveBroadcastStream() const;

private:
    QString m_name;
};

} // namespace nolv::capture
