// The same writes committed to the Firestore emulator and applied by the store give the same
// documents and the same refusals: the store's local application of set, merge, update,
// create, delete, the must-exist precondition and server time stamps follows the service.
#include "cloud/model/retx_status.h"
#include "cloud/model/segments.h"
#include "cloud/model/transcript_doc.h"
#include "store/apply_write.h"

#include "firestore_fixture.h"
#include "store_fixture.h"

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::cloud::model;
using namespace nolv::store;
using namespace nolv::test;

namespace {

using Kind = DocumentWrite::Kind;

// The store's clock in local mode; the service's own commit times are replaced by it before
// comparing (given time stamps in the table are from 2020, far from any commit time).
const Timestamp kStoreTime{1'000'000'000, 0};

// Replaces every time stamp at or after `commitsAfter` seconds with kStoreTime, going into maps
// and arrays. With commitsAfter an hour before the run, the service's commit stamp from this run
// becomes kStoreTime, while the given stamp at 1'600'000'000 seconds passes unchanged.
FieldValue normalised(const FieldValue &value, qint64 commitsAfter)
{
    if (value.isTimestamp() && value.toTimestamp()->seconds >= commitsAfter)
        return FieldValue(kStoreTime);
    if (value.isMap()) {
        // Maps and arrays are rebuilt element by element, so stamps nested at any depth are
        // reached.
        FieldMap map;
        for (const auto &[key, nested] : value.toMap())
            map.emplace(key, normalised(nested, commitsAfter));
        return FieldValue(std::move(map));
    }
    if (value.isArray()) {
        FieldArray array;
        for (const FieldValue &element : value.toArray())
            array.push_back(normalised(element, commitsAfter));
        return FieldValue(std::move(array));
    }
    return value;
}

// The path is left empty; the test loop fills in each case's own path before any write is sent.
DocumentWrite w(Kind kind, FieldMap fields = {})
{
    return DocumentWrite{kind, QString(), std::move(fields)};
}

// The sentinel that the service fills with its commit time and the store fills with its clock.
FieldValue st()
{
    return FieldValue::serverTimestamp();
}

// Row i spans i*10 to i*10+9 with text word+i; odd rows carry "B" in the last field. For example,
// rows("live", 3) gives live0 at 0–9, live1 at 10–19 with "B", and live2 at 20–29.
QList<TranscriptRow> rows(const QString &word, int count)
{
    QList<TranscriptRow> list;
    for (int i = 0; i < count; ++i)
        list.append({i * 10, i * 10 + 9, word + QString::number(i), i % 2 ? std::optional<QString>(QStringLiteral("B")) : std::nullopt});
    return list;
}

// One scenario: its writes go in order to one fresh document, and every refusal and the end state
// are compared across service, store and applyWrite.
struct Case
{
    const char *name;
    bool transcript; // a transcript (rows kept apart) or a recording status document
    QList<DocumentWrite> writes;
};

QList<Case> cases(const QString &uid, const QString &transcriptId)
{
    // A fixed stamp with a nonzero fraction, far below commitsAfter, so normalised() leaves it as
    // given and it must come back exactly.
    const Timestamp given{1'600'000'000, 123'456'000};
    const NewTranscript session{QStringLiteral("fr"), std::nullopt, rows(QStringLiteral("live"), 3), RecordingStamp::parse(u"1700000000999")};
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so the case shows whether large
    // integers pass through without rounding.
    return {
        {"set replaces the whole document",
         false,
         {w(Kind::Set, {{"a", 1}, {"m", FieldMap{{"x", 1}, {"y", 2}}}, {"arr", FieldArray{1, "two", FieldMap{{"k", nullptr}}}}, {"t", given},
                        {"d", 1.5}, {"b", true}, {"n", nullptr}, {"s", "str"}, {"big", qint64(9007199254740993LL)}}),
          w(Kind::Set, {{"m", FieldMap{{"z", 3}}}})}},
        {"merge creates, merges maps leaf by leaf and stores given nulls",
         false,
         {w(Kind::Merge, {{"m", FieldMap{{"a", 1}, {"b", FieldMap{{"c", 2}}}}}, {"top", "x"}}),
          w(Kind::Merge, {{"m", FieldMap{{"b", FieldMap{{"d", nullptr}}}, {"e", FieldMap{}}}}, {"top", nullptr}, {"new", 5}})}},
        {"merge puts a map where a value was and an empty map over a map",
         false,
         {w(Kind::Set, {{"s", "text"}, {"m", FieldMap{{"a", 1}}}}), w(Kind::Merge, {{"s", FieldMap{{"inner", 1}}}, {"m", FieldMap{}}})}},
        {"update replaces a given map whole and keeps other fields",
         false,
         {w(Kind::Set, {{"m", FieldMap{{"a", 1}, {"b", 2}}}, {"keep", true}}), w(Kind::Update, {{"m", FieldMap{{"c", 3}}}, {"n", nullptr}})}},
        {"update of a missing document fails", false, {w(Kind::Update, {{"a", 1}})}},
        {"create fails on an existing document; delete, then update fails",
         false,
         {w(Kind::Create, {{"a", 1}}), w(Kind::Create, {{"a", 2}}), w(Kind::Delete), w(Kind::Delete), w(Kind::Update, {{"a", 3}})}},
        {"server time stamps at the top and inside maps",
         false,
         {w(Kind::Set, {{"created", st()}, {"m", FieldMap{{"when", st()}, {"x", 1}}}}), w(Kind::Merge, {{"m", FieldMap{{"later", st()}}}}),
          w(Kind::Update, {{"top", st()}, {"m2", FieldMap{{"w", st()}}}})}},
        {"a map of only a server time stamp, merged into a missing document and over text",
         false,
         {w(Kind::Merge, {{"reTx", FieldMap{{"updatedAt", st()}}}}), w(Kind::Set, {{"s", "x"}}), w(Kind::Merge, {{"s", FieldMap{{"t", st()}}}})}},
        {"a merge into an existing document leaves a missing one missing",
         false,
         {w(Kind::MergeExisting, {{"a", 1}}), w(Kind::Set, {{"b", 1}}), w(Kind::MergeExisting, {{"m", FieldMap{{"a", 1}, {"t", st()}}}})}},
        {"a transcript's life with the model's own writes",
         true,
         {newTranscriptCreate(uid, transcriptId, session), reTxQueuedWrite(uid, transcriptId), reTxRunningWrite(uid, transcriptId),
          reTxSucceededWrite(uid, transcriptId, rows(QStringLiteral("speaker"), 4)), transcriptTitleWrite(uid, transcriptId, QStringLiteral(" Weekly ")),
          reTxQueuedWrite(uid, transcriptId), reTxFailedWrite(uid, transcriptId, QStringLiteral("Exception: boom"))}},
        {"a transcript's segments merged, then the document set without them",
         true,
         {newTranscriptCreate(uid, transcriptId, session), w(Kind::Merge, {{"segments", writeSegments(rows(QStringLiteral("m"), 2))}}),
          w(Kind::Set, {{"title", "only"}})}},
        {"a deleted transcript is not brought back by a status write, but is by a plain merge",
         true,
         {newTranscriptCreate(uid, transcriptId, session), w(Kind::Delete), reTxRunningWrite(uid, transcriptId),
          w(Kind::Merge, {{"reTx", FieldMap{{"status", "late"}}}})}},
    };
}

// Turns the in-memory applier's outcome into the same codes StoreError carries, with Applied as an
// empty string, so all three results compare as strings.
QString codeOf(WriteOutcome outcome)
{
    switch (outcome) {
    case WriteOutcome::Applied:
        return {};
    case WriteOutcome::NotFound:
        return QStringLiteral("not-found");
    case WriteOutcome::AlreadyExists:
        return QStringLiteral("already-exists");
    case WriteOutcome::InvalidArgument:
        return QStringLiteral("invalid-argument");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

} // namespace

// The emulator fixture plus a temporary folder of its own for the store's file.
class WriteSemantics : public FirestoreTest
{
protected:
    QTemporaryDir dir;
};

TEST_F(WriteSemantics, TheStoreAppliesWritesAsTheServiceDoes)
{
    const QString uid = QStringLiteral("alice");
    store::Library::Options options;
    options.dataDirectory = dir.path();
    options.uid = uid;
    // Local mode with a fixed clock: the store stamps server time stamps with kStoreTime, the same
    // value normalised() puts in place of the service's commit times.
    options.mode = store::Library::Mode::Local;
    options.clock = [] { return kStoreTime.toDateTime(); };
    auto library = store::Library::open(options);

    // Stamps at or after this bound count as commit times of this run; the hour's margin leaves
    // room for a clock difference with the emulator.
    const qint64 commitsAfter = QDateTime::currentSecsSinceEpoch() - 3600;
    int n = 0;
    // The model's writes name a transcript id; each case writes its own document instead.
    for (const Case &c : cases(uid, QStringLiteral("ignored"))) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh id (case1, case2, …), so no case starts from another's document.
        const QString id = QStringLiteral("case%1").arg(++n);
        // Transcript cases use the transcript path, where the store keeps rows apart; the other
        // cases go under recordings.
        const QString path = c.transcript ? transcriptDocPath(uid, id) : QStringLiteral("users/alice/recordings/") + id;
        // An in-memory document driven by applyWrite with the same writes, so outcomes are checked
        // without SQLite.
        FieldMap pure;
        bool pureExists = false;
        int step = 0;
        // The write is copied, so setting its path leaves the case table unchanged.
        for (DocumentWrite write : c.writes) {
            SCOPED_TRACE(step++);
            write.path = path;
            // The service's code ("" on success) is the reference, and the store and the in-memory
            // applier must match it at every step.
            const QString service = failureCode(commit(*firestore, write));
            const QString local = storeErrorCode([&] { library->write({write}); });
            const QString applied = codeOf(applyWrite(&pure, &pureExists, write, kStoreTime));
            EXPECT_EQ(local, service);
            EXPECT_EQ(applied, service);
        }
        const Document remote = await(firestore->get(path));
        // Transcripts are read back with their segments included so they can be compared with the
        // service's whole document.
        const std::optional<FieldMap> stored = c.transcript ? library->fieldsWithSegments(id) : library->recordingStatus(id);
        // All three must agree on existence first; a missing document ends the case with nothing
        // more to compare.
        ASSERT_EQ(stored.has_value(), remote.exists);
        ASSERT_EQ(pureExists, remote.exists);
        if (!remote.exists)
            continue;
        // The service's commit times become kStoreTime, so the result equals what the store and
        // the applier stamped.
        const FieldMap expected = normalised(FieldValue(remote.fields), commitsAfter).toMap();
        EXPECT_EQ(*stored, expected);
        EXPECT_EQ(pure, expected);
    }
}
