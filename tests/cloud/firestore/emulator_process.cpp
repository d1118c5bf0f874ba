/*
 * Runs the Firestore emulator as a child java process for tests and can restart it with its data.
 * start finds the emulator jar, picks a port, launches java with its output appended to a per-PID
 * work directory and polls until the emulator answers HTTP. stopKeepingData exports the database
 * into that directory, keeps the export's metadata file in m_seed and stops the process, so the
 * next start loads that data; warmUp then waits until the seeded emulator accepts a write. stop
 * ends the child and drops its QProcess.
 */
#include "emulator_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <stdexcept>

#include <sys/prctl.h>

namespace nolv::test {
namespace {

// The same project id is used on the command line, in the export body and in every URL, so they
// match.
constexpr auto kProject = "demo-nolv";

// HTTP status of one request to the emulator (0 when it does not answer within `timeoutMs`).
int request(const QByteArray &verb, const QString &url, const QByteArray &body = {}, int timeoutMs = 5000)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The transfer timeout aborts the reply, which emits finished and ends the loop.
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Authorization", "Bearer owner"); // the emulator's rules-free administrator
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

quint16 freePort()
{
    // Listening on port 0 lets the system choose a free port; it is released when server goes out
    // of scope, before the emulator binds it.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free loopback port");
    return server.serverPort();
}

} // namespace

// Uses the first file that dpkg lists for the emulator package ending in emulator.jar, falls back
// to the first jar in the SDK directory, and returns an empty string when neither exists.
QString firestoreEmulatorJar()
{
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg"), {QStringLiteral("-L"), QStringLiteral("google-cloud-cli-firestore-emulator")});
    if (dpkg.waitForFinished(10000)) {
        for (const QByteArray &line : dpkg.readAllStandardOutput().split('\n')) {
            if (line.endsWith("emulator.jar"))
                return QString::fromLocal8Bit(line);
        }
    }
    QDirIterator it(QStringLiteral("/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator"), {QStringLiteral("*.jar")});
    return it.hasNext() ? it.next() : QString();
}

FirestoreEmulatorProcess::FirestoreEmulatorProcess()
{
    // The process id keeps test processes running at the same time apart; removing first clears
    // anything left under the same path.
    m_workDir = QDir::tempPath() + QStringLiteral("/nolv-firestore-emulator-") + QString::number(QCoreApplication::applicationPid());
    QDir(m_workDir).removeRecursively();
    QDir().mkpath(m_workDir);
}

FirestoreEmulatorProcess::~FirestoreEmulatorProcess()
{
    stop();
    // Setting NOLV_KEEP_EMULATOR_LOG to any non-empty value keeps the work directory and its log.
    if (qEnvironmentVariableIsEmpty("NOLV_KEEP_EMULATOR_LOG"))
        QDir(m_workDir).removeRecursively();
}

QString FirestoreEmulatorProcess::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void FirestoreEmulatorProcess::start(quint16 port)
{
    const QString jar = firestoreEmulatorJar();
    if (jar.isEmpty())
        throw std::runtime_error("the Firestore emulator jar is not installed");
    // Port 0 reuses the previous port, so a restart keeps the host clients already use; on the
    // first start, for example, freePort might give 41234, and start(0) after stopKeepingData
    // listens on 41234 again.
    if (port == 0)
        port = m_port ? m_port : freePort();
    m_port = port;
    QStringList arguments{QStringLiteral("-cp"), jar, QStringLiteral("com.google.cloud.datastore.emulator.firestore.CloudFirestore"),
                          QStringLiteral("start"), QStringLiteral("--host=127.0.0.1"), QStringLiteral("--port=%1").arg(port),
                          QStringLiteral("--project_id=%1").arg(QLatin1String(kProject)), QStringLiteral("--single_project_mode=true"),
                          QStringLiteral("--rules=%1").arg(QStringLiteral(NOLV_FIRESTORE_RULES))};
    // m_seed is set only by stopKeepingData, so a first start begins empty.
    if (!m_seed.isEmpty())
        arguments << QStringLiteral("--seed_from_export=%1").arg(m_seed);
    m_process = std::make_unique<QProcess>();
    // Ends with the test even when the test is killed (a timeout), rather than outliving it.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Append keeps the log of earlier runs when the emulator is restarted; stderr goes to the
    // test's own output.
    m_process->setStandardOutputFile(m_workDir + QStringLiteral("/emulator.log"), QIODevice::Append);
    m_process->start(QStringLiteral("java"), arguments);
    if (!m_process->waitForStarted(10000))
        throw std::runtime_error("could not start java for the Firestore emulator");
    waitUntilAnswering();
}

void FirestoreEmulatorProcess::waitUntilAnswering()
{
    // 600 tries with 100 ms sleeps give about the 60 s in the message; any HTTP status, even an
    // error, counts as answering.
    for (int i = 0; i < 600; ++i) {
        if (m_process->state() != QProcess::Running)
            throw std::runtime_error("the Firestore emulator exited during start-up");
        if (request("GET", QStringLiteral("http://%1/").arg(host())) != 0)
            return;
        QThread::msleep(100);
    }
    throw std::runtime_error("the Firestore emulator did not answer within 60 s");
}

void FirestoreEmulatorProcess::stopKeepingData()
{
    // The timestamp gives each export its own directory.
    const QString exportDir = m_workDir + QStringLiteral("/export-%1").arg(QDateTime::currentMSecsSinceEpoch());
    QDir().mkpath(exportDir);
    const QByteArray body = QString::fromLatin1("{\"database\":\"projects/%1/databases/(default)\",\"export_directory\":\"%2\"}")
                                .arg(QLatin1String(kProject), exportDir)
                                .toUtf8();
    const int status = request("POST", QStringLiteral("http://%1/emulator/v1/projects/%2:export").arg(host(), QLatin1String(kProject)), body);
    if (status != 200)
        throw std::runtime_error("the Firestore emulator refused to export its data");
    // The metadata file may sit in a subdirectory of the export; it is the path --seed_from_export
    // takes.
    QDirIterator it(exportDir, {QStringLiteral("*.overall_export_metadata")}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext())
        throw std::runtime_error("the Firestore emulator's export has no metadata file");
    m_seed = it.next();
    // m_seed outlives the process, so the next start loads the exported data.
    stop();
}

void FirestoreEmulatorProcess::warmUp()
{
    const QString url = QStringLiteral("http://%1/v1/projects/%2/databases/(default)/documents/warmup/w").arg(host(), QLatin1String(kProject));
    // An emulator started from a seed answers its first write only once the seed is loaded:
    // seconds on a busy machine (measured: 5.2 s at a load of 9 on 2 cores).
    constexpr int kFirstWriteMs = 60000;
    // The PATCH creates warmup/w and the DELETE removes it again, so tests never see the document.
    if (request("PATCH", url, "{}", kFirstWriteMs) != 200 || request("DELETE", url) != 200)
        throw std::runtime_error("the Firestore emulator refused the warm-up write");
}

void FirestoreEmulatorProcess::stop()
{
    // m_process is reset at the end, so a second call or the destructor's call does nothing.
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate(); // SIGTERM to our own child; the emulator ignores SIGINT
        if (!m_process->waitForFinished(15000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

} // namespace nolv::test
