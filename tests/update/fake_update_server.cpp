/*
 * Serves a local HTTP update host and provides helpers for test feeds and signatures. Each route
 * adds one to hits for the path it was asked for. Each route reads the server's public fields at
 * request time, so a test can change the feed, files or redirects after construction. SigningKey
 * makes a libsodium Ed25519 key pair and signs messages with it. feedXml writes the RSS feed text
 * that the feed tests and the server serve.
 */
#include "fake_update_server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

#include <stdexcept>

namespace nolv::test {

FakeUpdateServer::FakeUpdateServer()
{
    m_server.route(QStringLiteral("/appcast-linux.xml"), [this] {
        ++hits[QStringLiteral("/appcast-linux.xml")];
        // feedStatus is sent as the HTTP status, so a test can serve the feed with an error code.
        return QHttpServerResponse("application/rss+xml", feed, static_cast<QHttpServerResponder::StatusCode>(feedStatus));
    });
    m_server.route(QStringLiteral("/files/<arg>"), [this](const QString &name) {
        ++hits[QStringLiteral("/files/") + name];
        const auto found = files.constFind(name);
        // A name missing from files gets 404 with a short body.
        if (found == files.constEnd())
            return QHttpServerResponse(QByteArray("not found"), QHttpServerResponder::StatusCode::NotFound);
        return QHttpServerResponse("application/octet-stream", *found);
    });
    m_server.route(QStringLiteral("/redirect/<arg>"), [this](const QString &name) {
        ++hits[QStringLiteral("/redirect/") + name];
        QHttpServerResponse response(QHttpServerResponder::StatusCode::Found);
        // A name with no redirect set gets an empty Location header.
        response.setHeader("Location", redirects.value(name).toEncoded());
        return response;
    });
    // Port 0 lets the system choose a free port. A result of 0 means listening failed, which
    // throws so the test stops at once.
    m_port = m_server.listen(QHostAddress::LocalHost, 0);
    if (!m_port)
        throw std::runtime_error("the fake update server cannot listen");
}

QUrl FakeUpdateServer::base() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QUrl FakeUpdateServer::url(const QString &path) const
{
    // path is appended right after the port, so it must begin with "/".
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

SigningKey::SigningKey()
{
    // libsodium must be initialised before any key is made. A negative result throws.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    crypto_sign_keypair(publicKey, secretKey);
}

QString SigningKey::publicKeyBase64() const
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey).toBase64());
}

QString SigningKey::signBase64(const QByteArray &message) const
{
    unsigned char signature[crypto_sign_BYTES];
    // Makes a detached signature of crypto_sign_BYTES bytes over the whole message. The
    // output-length pointer is null because the size is fixed.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()), secretKey);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64());
}

// Values are inserted as given, without XML escaping, and the description is wrapped in CDATA. An
// empty description, notes link or os leaves its element or attribute out.
QByteArray feedXml(const QList<FeedItem> &items)
{
    QByteArray xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>nolv</title>
)";
    for (const FeedItem &item : items) {
        xml += "<item><title>Version " + item.version.toUtf8() + "</title>\n";
        xml += "<sparkle:version>" + item.version.toUtf8() + "</sparkle:version>\n";
        if (!item.description.isEmpty())
            xml += "<description><![CDATA[" + item.description.toUtf8() + "]]></description>\n";
        if (!item.notesLink.isEmpty())
            xml += "<sparkle:releaseNotesLink>" + item.notesLink.toUtf8() + "</sparkle:releaseNotesLink>\n";
        // The enclosure carries the url, length, package type and signature. The os attribute is
        // added only when set.
        xml += "<enclosure url=\"" + item.url.toEncoded() + "\" length=\"" + QByteArray::number(item.length)
            + "\" type=\"application/vnd.debian.binary-package\" sparkle:edSignature=\"" + item.signature.toUtf8() + "\"";
        if (!item.os.isEmpty())
            xml += " sparkle:os=\"" + item.os.toUtf8() + "\"";
        xml += "/></item>\n";
    }
    xml += "</channel></rss>\n";
    return xml;
}

} // namespace nolv::test
