#pragma once

#include "store/database.h"
#include "store/library.h"
#include "store/store_error.h"

#include "print_qt.h"

#include <QTimeZone>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace nolv::cloud {
// Readable failure output for documents.
inline void PrintTo(const FieldValue &value, std::ostream *out)
{
    *out << value.debugString().toStdString();
}
inline void PrintTo(const FieldMap &fields, std::ostream *out)
{
    *out << FieldValue(fields).debugString().toStdString();
}
} // namespace nolv::cloud


namespace nolv::test {

// The first column of the first row `sql` gives.
inline QVariant scalar(store::Database &db, const char *sql)
{
    store::Statement query = db.prepare(sql);
    query.exec();
    return query.next() ? query.value(0) : QVariant();
}

// The code of the StoreError `action` throws ("" when it throws none).
template<typename Action>
QString storeErrorCode(Action &&action)
{
    try {
        action();
    } catch (const store::StoreError &error) {
        return error.code();
    }
    return {};
}

// A library in a temporary folder with a clock the test sets.
class LibraryTest : public ::testing::Test
{
protected:
    static constexpr const char *kUid = "alice";

    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::unique_ptr<store::Library> open(store::Library::Mode mode = store::Library::Mode::Cloud, const QString &uid = QString::fromLatin1(kUid))
    {
        store::Library::Options options;
        options.dataDirectory = dir.path();
        options.uid = uid;
        options.mode = mode;
        options.clock = [this] { return now; };
        return store::Library::open(options);
    }

    QString docPath(const QString &id) const { return QStringLiteral("users/alice/transcriptions/") + id; }

    template<typename Action>
    static QString failureCode(Action &&action)
    {
        return storeErrorCode(std::forward<Action>(action));
    }

    QTemporaryDir dir;
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
};

// The transcriptsChanged signals of a library, as they came.
struct ChangeLog
{
    explicit ChangeLog(store::Library &library)
    {
        QObject::connect(&library, &store::Library::transcriptsChanged, &library,
                         [this](const store::TranscriptChanges &changes) { emitted.append(changes); });
        QObject::connect(&library, &store::Library::pendingWritesChanged, &library, [this] { ++pendingSignals; });
    }

    // The one signal emitted since the last take(); fails the test when there were more or none.
    store::TranscriptChanges takeOne()
    {
        EXPECT_EQ(emitted.size(), 1);
        const store::TranscriptChanges first = emitted.value(0);
        emitted.clear();
        return first;
    }

    QList<store::TranscriptChanges> emitted;
    int pendingSignals = 0;
};

} // namespace nolv::test
