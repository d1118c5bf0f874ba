#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace nolv::cloud {

// Custom metadata of a stored object: free-form text pairs kept with it.
using CustomMetadata = QMap<QString, QString>;

// What the storage service knows about one object.
struct StorageMetadata
{
    QString name;   // the object's full path in its bucket, e.g. "users/<uid>/profile/photo.jpg"
    QString bucket;
    qint64 size = 0;
    QString contentType;
    CustomMetadata customMetadata;
    QStringList downloadTokens; // each one opens a download address; may be empty
    QDateTime timeCreated;      // UTC
    QDateTime updated;          // UTC
    QString md5Hash;            // base64, as the service reports it
    QString generation;

    // Reads the service's JSON form of an object resource.
    static StorageMetadata fromJson(const QJsonObject &json);
};

} // namespace nolv::cloud
