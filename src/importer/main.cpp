// nolv-import: brings what local mode kept in the Firebase emulators into the library on this
// computer and its recordings folder (EmulatorDataImport), for every account the emulators
// hold. It runs against emulators started from the saved data, as the emulators' owner:
// scripts/local-mode.sh import starts them, runs it and stops them.
//
//   nolv-import [--snapshot NAME] [--data-dir DIR] [--recordings-dir DIR]
//
// When the import is complete it writes "<data folder>/emulator-data-imported" (the snapshot's
// NAME and the counts, as key=value lines), which tells the script that this snapshot is done.
// Exit status: 0 everything brought over; 1 the import stopped (what was brought over stays, and
// a new run carries on from there); 2 a wrong call.
#include "cloud/auth/user.h"
#include "cloud/firestore/firestore.h"
#include "cloud/storage/storage.h"
#include "cloud/token_source.h"
#include "converter/emulator_users.h"
#include "core/atomic_file.h"
#include "core/guarded_task.h"
#include "env/settings.h"
#include "importer/emulator_data_import.h"
#include "importer/importer_log.h"
#include "importer/saved_accounts.h"
#include "recorder/pcm_wav_recorder.h"
#include "store/library.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QStandardPaths>

#include <cstdio>
#include <memory>

using namespace nolv;

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "nolv-import: %s\n", qPrintable(message));
    return 2;
}

QCoro::Task<importer::ImportReport> importAll(QNetworkAccessManager &network, const env::Settings &settings, cloud::Firestore &firestore,
                                              importer::EmulatorDataImport &import)
{
    QStringList uids = co_await importer::savedAccounts(network, settings, firestore);
    co_return co_await import.run(std::move(uids));
}

QString summary(const importer::ImportReport &report, const QString &libraryFile, const QString &recordings)
{
    QString text = QStringLiteral("[import] done: %1 transcripts and %2 recordings (%3 files) of %4 local accounts brought over into %5 and %6")
                       .arg(report.transcripts)
                       .arg(report.recordings)
                       .arg(report.files)
                       .arg(report.accounts)
                       .arg(libraryFile, recordings);
    if (report.transcriptsRenamed > 0 || report.recordingsRestamped > 0)
        text += QStringLiteral("; %1 transcripts under a new id and %2 recordings under a new stamp, as theirs were taken")
                    .arg(report.transcriptsRenamed)
                    .arg(report.recordingsRestamped);
    if (report.skipped > 0)
        text += QStringLiteral("; %1 documents that name no recording left behind").arg(report.skipped);
    return text;
}

QByteArray marker(const QString &snapshot, const importer::ImportReport &report)
{
    return QStringLiteral("snapshot=%1\nfinishedAt=%2\naccounts=%3\ntranscripts=%4\nrecordings=%5\nfiles=%6\n")
        .arg(snapshot, QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
        .arg(report.accounts)
        .arg(report.transcripts)
        .arg(report.recordings)
        .arg(report.files)
        .toUtf8();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // nolv's own names, so that the folders are nolv's.
    QCoreApplication::setApplicationName(QStringLiteral("nolv"));
    QCoreApplication::setOrganizationName(QStringLiteral("nolv"));
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("%{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Brings local mode's saved emulator data into the library on this computer."));
    parser.addHelpOption();
    const QCommandLineOption snapshotOption(QStringLiteral("snapshot"), QStringLiteral("The name of the saved data, for the marker file."), QStringLiteral("NAME"));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"), QStringLiteral("nolv's data folder (default: the user's)."), QStringLiteral("DIR"));
    const QCommandLineOption recordingsOption(QStringLiteral("recordings-dir"), QStringLiteral("The local recordings folder (default: the user's)."),
                                              QStringLiteral("DIR"));
    parser.addOptions({snapshotOption, dataOption, recordingsOption});
    parser.process(app);

    const env::Settings settings = env::Settings::fromEnvironment();
    if (const QString problem = converter::emulatorOwnerProblem(settings); !problem.isEmpty())
        return fail(problem);
    const QString dataDirectory = parser.isSet(dataOption) ? parser.value(dataOption)
                                                           : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString recordings = parser.isSet(recordingsOption) ? parser.value(recordingsOption) : recorder::PcmWavRecorder::recordingsDirectory();

    std::unique_ptr<store::Library> library;
    try {
        library = store::Library::open({dataDirectory, QString::fromLatin1(cloud::kLocalProfileUid), store::Library::Mode::Local, {}});
    } catch (const Exception &error) {
        std::fprintf(stderr, "nolv-import: cannot open the library: %s\n", qPrintable(error.message()));
        return 1;
    }
    // The emulators take "owner" as the administrator's token.
    cloud::StaticTokenSource tokens(QStringLiteral("owner"));
    cloud::Firestore firestore(settings, tokens);
    cloud::Storage storage(settings, tokens);
    QNetworkAccessManager network;
    importer::EmulatorDataImport import(firestore, storage, *library, {recordings});

    qCInfo(importer::lcImporter).noquote() << "[import] bringing local mode's saved data into" << library->filePath();
    startGuarded(
        &app, importAll(network, settings, firestore, import),
        [&](const importer::ImportReport &report) {
            qCInfo(importer::lcImporter).noquote() << summary(report, library->filePath(), recordings);
            try {
                writeFileAtomically(dataDirectory + QStringLiteral("/emulator-data-imported"), marker(parser.value(snapshotOption), report));
            } catch (const Exception &error) {
                qCWarning(importer::lcImporter).noquote() << "[import] could not note the import as done:" << error.message();
            }
            app.exit(0);
        },
        [&](const std::exception_ptr &error) {
            qCCritical(importer::lcImporter).noquote()
                << "[import] the import stopped:" << describeException(error)
                << "— what was brought over is kept; run the import again to carry on";
            app.exit(1);
        });
    return app.exec();
}
