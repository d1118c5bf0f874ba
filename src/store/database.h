#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>
#include <unordered_map>

namespace nolv::store {

class Database;

// One prepared statement in use: bind, run, read. Finished (its read lock released) when it
// goes out of scope. SQL texts are constants of this folder; every value is bound.
class Statement
{
public:
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    ~Statement();

    // Binds the next `?` (in order) to `value`; a null QVariant binds NULL.
    Statement &bind(const QVariant &value);
    // Runs the statement; throws StoreError "io" on failure (and logs one "[store]" line).
    Statement &exec();
    // Steps to the next result row of a query that was run.
    bool next() { return m_query->next(); }
    QVariant value(int column) const { return m_query->value(column); }
    qint64 lastInsertId() const { return m_query->lastInsertId().toLongLong(); }
    int rowsAffected() const { return m_query->numRowsAffected(); }

private:
    friend class Database;
    Statement(QSqlQuery *query, bool *busy, const char *sql);

    QSqlQuery *m_query;
    std::unique_ptr<QSqlQuery> m_owned; // a second use of a statement already in use
    bool *m_busy;
    const char *m_sql;
    int m_nextBind = 0;
};

// One SQLite file on one named connection of the thread that opened it. Opening sets the
// pragmas (WAL, synchronous=NORMAL, foreign keys, busy timeout) and brings the schema up to
// date; a file from a newer schema is refused and left as it is.
class Database
{
public:
    // Opens, creating it (and its folder) when missing, the file at `filePath` and migrates it
    // to `schemaVersion` (the latest by default; tests make older files with a lower value).
    // Throws StoreError: "newer-schema" when the file's schema is newer than `schemaVersion`
    // (the newest this code knows), "io" when the file cannot be opened, is no database, or a
    // migration fails (rolled back: the file keeps its former version).
    static std::unique_ptr<Database> open(const QString &filePath, int schemaVersion = -1);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const QString &filePath() const { return m_filePath; }
    int schemaVersion() const { return m_schemaVersion; }

    // The statement for `sql`, prepared once per connection and reused. `sql` must be a
    // constant (never text built from values).
    Statement prepare(const char *sql);
    // Runs one statement without values (pragmas, schema steps), prepared afresh (not cached).
    void run(const char *sql);

    // Runs `body` inside one transaction (BEGIN IMMEDIATE ... COMMIT) and returns its result;
    // any exception rolls everything back and is passed on. A call inside a running body
    // joins the outer transaction.
    template<typename Body>
    decltype(auto) transaction(Body &&body)
    {
        return within("BEGIN IMMEDIATE", std::forward<Body>(body));
    }
    // The same for reads that must see one state (BEGIN DEFERRED: takes no write lock).
    template<typename Body>
    decltype(auto) reading(Body &&body)
    {
        return within("BEGIN DEFERRED", std::forward<Body>(body));
    }

private:
    struct DepthGuard
    {
        explicit DepthGuard(int &depth) : m_depth(&depth) { ++depth; }
        ~DepthGuard() { release(); }
        void release()
        {
            if (m_depth)
                --*m_depth;
            m_depth = nullptr;
        }
        int *m_depth;
    };
    struct Cached
    {
        std::unique_ptr<QSqlQuery> query;
        bool busy = false;
    };

    template<typename Body>
    decltype(auto) within(const char *beginStatement, Body &&body)
    {
        if (m_depth > 0) {
            const DepthGuard guard(m_depth);
            return body();
        }
        run(beginStatement);
        try {
            DepthGuard guard(m_depth);
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                guard.release();
                commit();
            } else {
                auto result = body();
                guard.release();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    Database(QString filePath, QString connectionName);
    void configure(int targetVersion);
    int readUserVersion();
    void commit();
    void rollback();

    QString m_filePath;
    QString m_connectionName;
    QSqlDatabase m_db;
    std::unordered_map<const char *, Cached> m_statements;
    int m_depth = 0;
    int m_schemaVersion = 0;
};

} // namespace nolv::store
