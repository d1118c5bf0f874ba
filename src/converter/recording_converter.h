#pragma once

#include "cloud/firestore/field_value.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace nolv::cloud {
class Firestore;
class ListenerRegistration;
class Storage;
} // namespace nolv::cloud

namespace nolv::converter {

// Makes the converted recording of every uploaded one: it follows the recording status
// documents "users/<uid>/recordings/<stamp>" of the users it is given, and for each whose
// "status" is "uploaded" and that has no "mp3Path" yet it downloads the source recording,
// encodes it as mono speech-quality MP3 (LAME), uploads "users/<uid>/recordings/rec_<stamp>.mp3"
// as "audio/mpeg" and merges "mp3Path" and "mp3Url" into the status document.
//
// Recordings are converted one at a time, in the order they are seen. A source recording that
// is missing or not a WAV file this code reads leaves the document as it is, with one log
// line; it is not tried again while the program runs. Other failures (the network, the
// service) are logged and tried again at the next change of the document.
//
// The clients must outlive the converter; they speak for whoever may read and write these
// users' recordings (the user themselves, or the emulators' owner).
class RecordingConverter : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString temporaryDirectory; // empty: the system's
        int bitrateKbps = 48;
    };

    RecordingConverter(cloud::Firestore &firestore, cloud::Storage &storage, Options options, QObject *parent = nullptr);
    RecordingConverter(cloud::Firestore &firestore, cloud::Storage &storage, QObject *parent = nullptr);
    ~RecordingConverter() override;

    // Starts following this user's recordings (once per user).
    void follow(const QString &uid);
    QStringList followed() const { return m_listeners.keys(); }

    // Converts one recording now, whatever its status (the waiting line is bypassed). Returns
    // the converted recording's path; throws when it could not be made.
    QCoro::Task<QString> convert(QString uid, QString stamp, cloud::FieldMap statusFields);

Q_SIGNALS:
    void converted(const QString &uid, const QString &stamp, const QString &mp3Path);
    // The source recording is missing or damaged; the document was left as it is.
    void skipped(const QString &uid, const QString &stamp, const QString &reason);
    // Something else failed; the recording is tried again when its document changes.
    void failed(const QString &uid, const QString &stamp, const QString &reason);

private:
    struct Pending
    {
        QString uid;
        QString stamp;
        cloud::FieldMap fields;
    };
    void consider(const QString &uid, const QString &stamp, const cloud::FieldMap &fields);
    QCoro::Task<> drain();

    cloud::Firestore &m_firestore;
    cloud::Storage &m_storage;
    Options m_options;
    QHash<QString, std::shared_ptr<cloud::ListenerRegistration>> m_listeners;
    QList<Pending> m_pending;
    QSet<QString> m_queuedOrDone; // "<uid>/<stamp>" waiting, being converted, or given up on
    bool m_draining = false;
};

} // namespace nolv::converter
