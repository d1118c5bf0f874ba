/*
 * Talks to the capture plug-in over a method channel to list sources and to start and stop
 * capture. It relays the plug-in's PCM event channel through a broadcast stream. The event channel
 * is listened to only while that stream has a listener: the first listener opens the upstream
 * subscription, and the last cancellation closes it. Every callback holds the bridge weakly, so
 * the callbacks do nothing once the capture object is gone.
 */
#include "capture/system_audio_capture.h"

#include "core/exception.h"

namespace nolv::capture {

namespace {

// Built outside the coroutine: GCC 12 rejects QStringLiteral in a coroutine's initializer list.
QVariantMap startArguments(const QString &sourceId)
{
    // The keys name the plug-in's start arguments. The values come from the shared PCM format
    // constants.
    QVariantMap arguments;
    arguments.insert(QStringLiteral("sourceId"), sourceId);
    arguments.insert(QStringLiteral("sampleRate"), SystemAudioCapture::sampleRate);
    arguments.insert(QStringLiteral("channels"), SystemAudioCapture::channels);
    arguments.insert(QStringLiteral("framesPerChunk"), SystemAudioCapture::framesPerChunk);
    return arguments;
}

} // namespace

struct SystemAudioCapture::PcmBridge
{
    StreamController<QByteArray> controller;
    Subscription upstream;
};

SystemAudioCapture::SystemAudioCapture()
    : m_methods(QString::fromLatin1(methodChannelName))
    , m_events(QString::fromLatin1(pcmChannelName))
    , m_pcm(std::make_shared<PcmBridge>())
{
    // The callbacks live inside the bridge's own controller, so they capture it weakly. That way
    // they hold no owning reference back to it.
    std::weak_ptr<PcmBridge> weak = m_pcm;
    m_pcm->controller.setOnListen([weak, events = m_events] {
        auto bridge = weak.lock();
        if (!bridge)
            return;
        bridge->upstream = events.receiveBroadcastStream().listen(
            [weak](const QVariant &event) {
                auto b = weak.lock();
                if (!b)
                    return;
                // A value of any other type reaches listeners as an error and does not end the
                // stream.
                if (event.typeId() == QMetaType::QByteArray)
                    b->controller.add(event.toByteArray());
                else
                    b->controller.addError(QStringLiteral("PCM event is not a byte array (%1)")
                                               .arg(QString::fromLatin1(event.typeName() ? event.typeName() : "null")));
            },
            [weak](const QString &message) {
                if (auto b = weak.lock())
                    b->controller.addError(message);
            });
    });
    m_pcm->controller.setOnCancel([weak] {
        if (auto bridge = weak.lock())
            bridge->upstream.cancel();
    });
}

QCoro::Task<AudioSourceList> SystemAudioCapture::listSources() const
{
    const QVariant result = co_await m_methods.invokeMethod(QStringLiteral("listSources"));
    AudioSourceList sources;
    // A null result gives an empty list rather than an error.
    if (result.isNull())
        co_return sources;
    if (result.typeId() != QMetaType::QVariantList)
        throw Exception(QStringLiteral("listSources returned %1, not a list").arg(QString::fromLatin1(result.typeName())));
    const auto entries = result.toList();
    sources.reserve(entries.size());
    for (const auto &entry : entries)
        sources.append(AudioSourceInfo::fromMap(entry.toMap()));
    co_return sources;
}

QCoro::Task<> SystemAudioCapture::start(QString sourceId) const
{
    co_await m_methods.invokeMethod(QStringLiteral("start"), startArguments(sourceId));
}

QCoro::Task<> SystemAudioCapture::stop() const
{
    co_await m_methods.invokeMethod(QStringLiteral("stop"));
}

PcmStream SystemAudioCapture::pcmStream() const
{
    return m_pcm->controller.stream();
}

} // namespace nolv::capture
