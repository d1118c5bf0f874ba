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
        cloud::Document document;
        document.id = id;
        document.path = docPath(id);
        document.exists = true;
        document.fields = std::move(fields);
        library().applyRemote({document});
    }
    // The transcript deleted in the cloud, as sync stores that.
    void removeRemote(const QString &id)
    {
        cloud::Document document;
        document.id = id;
        document.path = docPath(id);
        library().applyRemote({document});
    }

    // From now on every write the library tries on `table` fails as on a full disk (a trigger
    // made through a connection of its own); stopFailing() ends it.
    void failWritesTo(const QString &table)
    {
        withConnection([&](QSqlDatabase &db) {
            for (const char *event : {"INSERT", "UPDATE", "DELETE"}) {
                QSqlQuery query(db);
                const QString sql = QStringLiteral("CREATE TRIGGER IF NOT EXISTS test_fail_%1_%2 BEFORE %2 ON %1 BEGIN "
                                                   "SELECT RAISE(ABORT, 'database or disk is full'); END")
                                        .arg(table, QLatin1String(event));
                EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
                m_triggers << QStringLiteral("test_fail_%1_%2").arg(table, QLatin1String(event));
            }
        });
    }
    void stopFailing()
    {
        withConnection([&](QSqlDatabase &db) {
            for (const QString &trigger : std::as_const(m_triggers)) {
                QSqlQuery query(db);
                EXPECT_TRUE(query.exec(QStringLiteral("DROP TRIGGER IF EXISTS ") + trigger)) << query.lastError().text().toStdString();
            }
        });
        m_triggers.clear();
    }

    // Runs `sql` on a connection of its own, as another program would (to break the file).
    void runElsewhere(const QString &sql)
    {
        withConnection([&](QSqlDatabase &db) {
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
        });
    }

private:
    template<typename Body>
    void withConnection(Body &&body)
    {
        const QString name = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(library().filePath());
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
            body(db);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    QTemporaryDir m_dir;
    QStringList m_triggers;

public:
    store::LibraryHub hub;
};

} // namespace nolv::test
