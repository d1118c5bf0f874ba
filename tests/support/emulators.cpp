/*
 * Finds the running Firebase emulators from the hosts file their fixture writes, turns their
 * addresses into application settings, and empties them between tests. running() supplies the
 * three host fields that settings() and wipe() read. wipe() calls the emulators' own reset
 * endpoints with the token "owner", one blocking request at a time.
 */
#include "support/emulators.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>

#include <stdexcept>

namespace nolv::test {
namespace {

void send(const QByteArray &verb, const QString &url)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", "Bearer owner");
    QNetworkReply *reply = manager.sendCustomRequest(request, verb);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // The local event loop has run until the reply finished. A request that got no HTTP answer at
    // all reports status 0, so it throws like any non-2xx reply.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    if (status < 200 || status >= 300)
        throw std::runtime_error(QStringLiteral("emulator wipe %1 %2 answered %3").arg(QString::fromLatin1(verb), url).arg(status).toStdString());
}

} // namespace

Emulators Emulators::running()
{
    const QString dir = QProcessEnvironment::systemEnvironment().value(QStringLiteral("NOLV_EMULATOR_STATE"));
    QFile file(dir + QStringLiteral("/hosts.env"));
    if (dir.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("the Firebase emulators are not running (no $NOLV_EMULATOR_STATE/hosts.env)");
    Emulators e;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines with no '=' or with an empty key. Only the first '=' splits the line, so a
        // value may contain more of them. Unknown keys are ignored, and a missing key leaves its
        // host empty.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key == QLatin1String("FIREBASE_AUTH_EMULATOR_HOST"))
            e.authHost = value;
        else if (key == QLatin1String("FIRESTORE_EMULATOR_HOST"))
            e.firestoreHost = value;
        else if (key == QLatin1String("FIREBASE_STORAGE_EMULATOR_HOST"))
            e.storageHost = value;
    }
    return e;
}

env::Settings Emulators::settings() const
{
    // Starts from an empty environment, so none of the test process's own variables reach the
    // settings.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NOLV_FIREBASE_PROJECT_ID"), QString());
    environment.insert(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST"), authHost);
    environment.insert(QStringLiteral("FIRESTORE_EMULATOR_HOST"), firestoreHost);
    environment.insert(QStringLiteral("FIREBASE_STORAGE_EMULATOR_HOST"), storageHost);
    return env::Settings::fromEnvironment(environment);
}

void Emulators::wipe() const
{
    // Each service is wiped only if its host was listed. The first failing request throws, and the
    // requests after it are not sent.
    if (!authHost.isEmpty())
        send("DELETE", QStringLiteral("http://%1/emulator/v1/projects/%2/accounts").arg(authHost, projectId));
    if (!firestoreHost.isEmpty())
        send("DELETE", QStringLiteral("http://%1/emulator/v1/projects/%2/databases/(default)/documents").arg(firestoreHost, projectId));
    if (!storageHost.isEmpty())
        send("POST", QStringLiteral("http://%1/internal/reset").arg(storageHost));
}

} // namespace nolv::test
