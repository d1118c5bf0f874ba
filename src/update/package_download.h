#pragma once

#include "core/exception.h"
#include "update/appcast.h"
#include "update/ed25519.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <optional>

class QNetworkAccessManager;

namespace nolv::update {

class BoundedGet;

// The downloaded file is not the one the feed announced (its signature does not verify), or
// it cannot be verified at all. Nothing was kept.
class SignatureRefused : public Exception
{
public:
    using Exception::Exception;
};

// Downloads a release's package into a folder and keeps it only when its length and its
// Ed25519 signature match the feed: the bytes land in a hidden temporary file beside the
// target and get their final name ("name.deb", else "name (2).deb", …) only once verified.
class PackageDownload : public QObject
{
    Q_OBJECT

public:
    PackageDownload(QNetworkAccessManager *network, AppcastItem item, QString directory,
                    std::optional<Ed25519PublicKey> key, QObject *parent = nullptr);

    // The final path of the verified package. Throws SignatureRefused when the signature does
    // not verify or no key is configured (then nothing is downloaded), nolv::Exception for
    // any other failure, including cancel().
    QCoro::Task<QString> run();
    void cancel();
    bool canceled() const { return m_canceled; }

    // The file name the package is saved under: the last segment of its address, reduced to
    // safe characters, else "nolv-<version>".
    static QString fileNameFor(const AppcastItem &item);

Q_SIGNALS:
    void progress(qint64 received, qint64 total);

private:
    QNetworkAccessManager *m_network;
    AppcastItem m_item;
    QString m_directory;
    std::optional<Ed25519PublicKey> m_key;
    QPointer<BoundedGet> m_get;
    bool m_canceled = false;
};

} // namespace nolv::update
