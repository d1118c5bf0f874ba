#include "store/database.h"

#include "store/schema.h"
#include "store/store_error.h"
#include "store/store_log.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>

namespace nolv::store {
namespace {

QString firstLine(const char *sql)
{
    const QString text = QString::fromUtf8(sql).simplified();
    // simplified() folds newlines and runs of spaces into single spaces. Text over 80 characters
    // is cut to 80 and "..." is appended.
    return text.size() > 80 ? text.left(80) + QStringLiteral("...") : text;
}

[[noreturn]] void fail(const QString &what, const QSqlError &error)
{
    const QString message = what + QStringLiteral(": ") + error.text();
    qCWarning(lcStore).noquote() << "[store] " + message;
    throw StoreError(QStringLiteral("io"), message);
}

QString newConnectionName()
{
    // Shared by all threads and updated atomically, so every Database gets a distinct connection
    // name ("nolv.store.0", "nolv.store.1", ...). Qt requires a distinct name per connection.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("nolv.store.%1").arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

// --- Statement -----------------------------------------------------------------------------

Statement::Statement(QSqlQuery *query, bool *busy, const char *sql)
    : m_query(query)
    , m_busy(busy)
    , m_sql(sql)
{
}

// The source loses its query and busy pointers, so only the new object finishes the query and
// clears the busy flag.
Statement::Statement(Statement &&other) noexcept
    : m_query(other.m_query)
    , m_owned(std::move(other.m_owned))
    , m_busy(std::exchange(other.m_busy, nullptr))
    , m_sql(other.m_sql)
    , m_nextBind(other.m_nextBind)
{
    other.m_query = nullptr;
}

Statement::~Statement()
{
    // finish() releases the result set (and with it SQLite's read lock) while keeping the query
    // prepared for reuse.
    if (m_query)
        m_query->finish();
    // Clearing the flag lets the next prepare of the same SQL reuse the cached query.
    if (m_busy)
        *m_busy = false;
}

Statement &Statement::bind(const QVariant &value)
{
    // Placeholders are bound by position, counting from 0.
    m_query->bindValue(m_nextBind++, value);
    return *this;
}

Statement &Statement::exec()
{
    if (!m_query->exec())
        fail(QStringLiteral("query failed (") + firstLine(m_sql) + u')', m_query->lastError());
    // Reset so a reused statement binds from its first placeholder again.
    m_nextBind = 0;
    return *this;
}

// --- Database ------------------------------------------------------------------------------

Database::Database(QString filePath, QString connectionName)
    : m_filePath(std::move(filePath))
    , m_connectionName(std::move(connectionName))
{
}

Database::~Database()
{
    // Cached queries go first, then the connection is closed and this handle dropped. No
    // QSqlDatabase copy of the name may remain when removeDatabase runs.
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<Database> Database::open(const QString &filePath, int schemaVersion)
{
    // A negative value means the latest version; a larger one is clamped to it. Example: 99 with
    // latest 3 gives 3.
    const int target = schemaVersion < 0 ? schema::latestVersion() : std::min(schemaVersion, schema::latestVersion());
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        const QString message = QStringLiteral("could not make the folder ") + folder;
        qCWarning(lcStore).noquote() << "[store] " + message;
        throw StoreError(QStringLiteral("io"), message);
    }
    // Built with new because the constructor is private.
    std::unique_ptr<Database> db(new Database(filePath, newConnectionName()));
    db->m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), db->m_connectionName);
    db->m_db.setDatabaseName(filePath);
    if (!db->m_db.open())
        fail(QStringLiteral("could not open ") + filePath, db->m_db.lastError());
    db->configure(target);
    return db;
}

void Database::configure(int targetVersion)
{
    // Set first, so every later statement waits up to 5000 ms for a lock held by another
    // connection instead of failing at once.
    run("PRAGMA busy_timeout = 5000");
    // Read before anything writes to the file: a newer file is left exactly as it is.
    const int version = readUserVersion();
    if (version > schema::latestVersion()) {
        const QString message = QStringLiteral("the library file %1 was written by a newer version of nolv (schema %2; this version "
                                               "knows up to %3); it is left untouched")
                                    .arg(m_filePath)
                                    .arg(version)
                                    .arg(schema::latestVersion());
        qCWarning(lcStore).noquote() << "[store] " + message;
        throw StoreError(QStringLiteral("newer-schema"), message);
    }
    {
        Statement wal = prepare("PRAGMA journal_mode = WAL");
        wal.exec();
        if (!wal.next() || wal.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
            const QString message = QStringLiteral("could not switch ") + m_filePath + QStringLiteral(" to write-ahead logging");
            qCWarning(lcStore).noquote() << "[store] " + message;
            throw StoreError(QStringLiteral("io"), message);
        }
    }
    run("PRAGMA synchronous = NORMAL");
    run("PRAGMA foreign_keys = ON");
    // Only an older file is migrated; an equal one is left as it is.
    if (version < targetVersion)
        schema::migrate(*this, version, targetVersion);
    // A file already above the target, but within what this code knows, keeps its own version.
    // Example: file 3, target 2 gives 3.
    m_schemaVersion = std::max(version, targetVersion);
}

int Database::readUserVersion()
{
    Statement query = prepare("PRAGMA user_version");
    query.exec();
    // No row reads as version 0.
    return query.next() ? query.value(0).toInt() : 0;
}

Statement Database::prepare(const char *sql)
{
    // Keyed by the pointer, not the text: equal SQL at two addresses gets two entries. The first
    // use creates an empty entry.
    Cached &cached = m_statements[sql];
    if (cached.busy) {
        // The same statement is still being read by a caller: use a fresh one for this call.
        Statement statement(nullptr, nullptr, sql);
        statement.m_owned = std::make_unique<QSqlQuery>(m_db);
        statement.m_query = statement.m_owned.get();
        statement.m_query->setForwardOnly(true);
        if (!statement.m_query->prepare(QString::fromUtf8(sql)))
            fail(QStringLiteral("could not prepare (") + firstLine(sql) + u')', statement.m_query->lastError());
        return statement;
    }
    // Prepared lazily, on the first use of this SQL.
    if (!cached.query) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        query->setForwardOnly(true);
        if (!query->prepare(QString::fromUtf8(sql)))
            fail(QStringLiteral("could not prepare (") + firstLine(sql) + u')', query->lastError());
        cached.query = std::move(query);
    }
    // Marked busy until the returned Statement is destroyed.
    cached.busy = true;
    return Statement(cached.query.get(), &cached.busy, sql);
}

void Database::run(const char *sql)
{
    // A fresh query for each call, destroyed when the call returns.
    QSqlQuery query(m_db);
    if (!query.exec(QString::fromUtf8(sql)))
        fail(QStringLiteral("statement failed (") + firstLine(sql) + u')', query.lastError());
}

void Database::commit()
{
    run("COMMIT");
}

void Database::rollback()
{
    // Logs a failure instead of throwing. It runs inside the transaction template's catch block
    // while another exception is already being passed on.
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("ROLLBACK")))
        qCWarning(lcStore).noquote() << "[store] rollback failed: " + query.lastError().text();
}

} // namespace nolv::store
