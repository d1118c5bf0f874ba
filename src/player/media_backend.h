#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>

namespace nolv::player {

// The audio player under the inline player: loads a source from an address, plays, pauses,
// stops and seeks, and reports its state, the duration and the position. A thin seam, so
// that the inline player's rules can be tested without sound.
class MediaBackend : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Sets the source and completes once it is loaded and ready to play. Throws
    // nolv::Exception, with a text for the user, when it cannot be loaded (unreachable,
    // undecodable, no answer in time) or when a later load() or stop() replaced it first.
    virtual QCoro::Task<> load(QUrl url) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(qint64 ms) = 0;

Q_SIGNALS:
    // Whether it plays now, and whether it has just reached the end of the source.
    void stateReported(bool playing, bool endReached);
    void durationReported(qint64 ms);
    void positionReported(qint64 ms);
};

} // namespace nolv::player
