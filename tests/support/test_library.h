#pragma once

// A user's library on this computer for tests of the screens and queues that read and write
// it: a real SQLite file in a temporary folder, filled as the cloud's sync would fill it, and
// a way to make it fail to write as a full disk would. Link nolv_store.
#include "cloud/firestore/document.h"
#include "cloud/model/paths.h"
#include "cloud/model/segments.h"
#include "store/library_hub.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace nolv::test {

// Runs `sql` on the SQLite file at `filePath` through a connection of its own, as another
// program would.
inline void runOnOwnConnection(const QString &filePath, const QString &sql)
{
    const QString name = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(filePath);
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString() << " in " << sql.toStdString();
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// While on, every write to `table` of the library file at `filePath` fails as on a full disk
// (one trigger per kind of change).
inline void setWritesFailing(const QString &filePath, const QString &table, bool failing)
{
    for (const char *event : {"INSERT", "UPDATE", "DELETE"}) {
        const QString trigger = QStringLiteral("test_fail_%1_%2").arg(table, QLatin1String(event));
        runOnOwnConnection(filePath, failing ? QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 BEFORE %2 ON %3 BEGIN "
                                                              "SELECT RAISE(ABORT, 'database or disk is full'); END")
                                                   .arg(trigger, QLatin1String(event), table)
                                             : QStringLiteral("DROP TRIGGER IF EXISTS ") + trigger);
    }
}

// A transcript as the service holds it now, stored the way sync stores it (applyRemote); none:
// deleted in the cloud.
inline void storeAsRemote(store::Library &library, const QString &id, std::optional<cloud::FieldMap> fields)
{
    cloud::Document document;
    document.id = id;
    document.path = cloud::model::transcriptDocPath(library.uid(), id);
    document.exists = fields.has_value();
    document.fields = std::move(fields).value_or(cloud::FieldMap{});
    library.applyRemote({document});
}

class TestLibrary
{
public:
    explicit TestLibrary(const QString &uid = QStringLiteral("alice"), store::Library::Mode mode = store::Library::Mode::Cloud)
        : hub({m_dir.path(), mode, {}})
    {
        EXPECT_TRUE(m_dir.isValid());
        hub.follow(uid);
        EXPECT_NE(hub.current(), nullptr) << hub.openError().toStdString();
    }

    store::Library &library() { return *hub.current(); }
    store::Library *operator->() { return hub.current(); }
    QString uid() { return library().uid(); }
    QString directory() const { return m_dir.path(); }
    QString docPath(const QString &id) { return cloud::model::transcriptDocPath(uid(), id); }

    // A transcript as the service holds it, stored the way sync stores it (applyRemote):
    // `fields` as they are, "segments" from `rows` when given.
    void putRemote(const QString &id, cloud::FieldMap fields, const std::optional<QList<TranscriptRow>> &rows = std::nullopt)
    {
        if (rows)
            fields.insert_or_assign(QStringLiteral("segments"), cloud::model::writeSegments(*rows));
        storeAsRemote(library(), id, std::move(fields));
    }
    // The transcript deleted in the cloud, as sync stores that.
    void removeRemote(const QString &id) { storeAsRemote(library(), id, std::nullopt); }

    // From now on every write the library tries on `table` fails as on a full disk;
    // stopFailing() ends it.
    void failWritesTo(const QString &table)
    {
        setWritesFailing(library().filePath(), table, true);
        m_failing << table;
    }
    void stopFailing()
    {
        for (const QString &table : std::as_const(m_failing))
            setWritesFailing(library().filePath(), table, false);
        m_failing.clear();
    }
    // Runs `sql` on the file as another program would (to break it).
    void runElsewhere(const QString &sql) { runOnOwnConnection(library().filePath(), sql); }

private:
    QTemporaryDir m_dir;
    QStringList m_failing;

public:
    store::LibraryHub hub;
};

} // namespace nolv::test
