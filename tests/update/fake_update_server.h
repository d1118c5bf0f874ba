#pragma once

#include <QByteArray>
#include <QHash>
#include <QHttpServer>
#include <QString>
#include <QUrl>

#include <sodium.h>

namespace nolv::test {

// The update host on 127.0.0.1: the feed at /appcast-linux.xml, files under /files/<name>,
// and /redirect/<name> answering 302 to the address set for that name.
class FakeUpdateServer
{
public:
    FakeUpdateServer();

    QUrl base() const;
    QUrl url(const QString &path) const;

    QByteArray feed;
    int feedStatus = 200;
    QHash<QString, QByteArray> files;
    QHash<QString, QUrl> redirects;
    QHash<QString, int> hits; // by request path

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};

// An Ed25519 key pair for signing test packages.
struct SigningKey
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    SigningKey();
    QString publicKeyBase64() const;
    QString signBase64(const QByteArray &message) const;
};

// One feed item as the release tooling writes it.
struct FeedItem
{
    QString version;
    QUrl url;
    qint64 length = 0;
    QString signature;
    QString description;
    QString notesLink;
    QString os;
};

QByteArray feedXml(const QList<FeedItem> &items);

} // namespace nolv::test
