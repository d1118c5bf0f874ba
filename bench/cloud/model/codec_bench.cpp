// How long a transcript document takes to decode (every snapshot of an opened transcription)
// and to encode (Stop, a re-transcription result), by number of rows. A live session makes a
// row per pause, at most every 1.8 s: about 2000 rows an hour.
#include "cloud/model/retx_status.h"
#include "cloud/model/segments.h"
#include "cloud/model/transcript_doc.h"

#include <benchmark/benchmark.h>

using namespace nolv;
using namespace nolv::cloud;
using namespace nolv::cloud::model;

namespace {

QList<TranscriptRow> rows(int count)
{
    QList<TranscriptRow> list;
    for (int i = 0; i < count; ++i)
        list.append(TranscriptRow{i * 1800LL, i * 1800LL + 1700, QStringLiteral("A sentence of about sixty characters spoken in one segment %1").arg(i),
                                  i % 2 ? std::optional<QString>(QStringLiteral("A")) : std::nullopt});
    return list;
}

void decodeTranscript(benchmark::State &state)
{
    const NewTranscript session{QStringLiteral("en"), QStringLiteral("app:1"), rows(int(state.range(0))), RecordingStamp::fromEpochMs(1700000000000)};
    const FieldMap fields = newTranscriptWrite(QStringLiteral("u1"), session).fields;
    for (auto _ : state)
        benchmark::DoNotOptimize(TranscriptDoc::decode(fields));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(decodeTranscript)->Arg(100)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void encodeReTxResult(benchmark::State &state)
{
    const QList<TranscriptRow> list = rows(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(reTxSucceededWrite(QStringLiteral("u1"), QStringLiteral("d1"), list));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(encodeReTxResult)->Arg(100)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

} // namespace
