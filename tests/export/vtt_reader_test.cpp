// Exported WebVTT read back by GStreamer's subtitle parser, a reader that is not ours.
#include "export/transcript_render.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

using namespace nolv;

namespace {

// One cue as GStreamer delivers it, in milliseconds, with the speaker split out of the voice tag.
struct Cue
{
    qint64 startMs, endMs;
    QString speaker, text;
    // The defaulted equality and the PrintTo below let EXPECT_EQ compare cue lists and print
    // readable differences.
    friend bool operator==(const Cue &, const Cue &) = default;
};

void PrintTo(const Cue &cue, std::ostream *os)
{
    *os << cue.startMs << "-" << cue.endMs << " <" << cue.speaker.toStdString() << "> " << cue.text.toStdString();
}

// GStreamer hands cue text on as Pango markup: its own "&", "<" and ">" escaped once more.
QString unescaped(QString text)
{
    // "&amp;" is replaced last, so "&amp;lt;" becomes "&lt;" and not "<". Replacing it first would
    // undo two levels of escaping in one call.
    return text.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">")).replace(QLatin1String("&amp;"), QLatin1String("&"));
}

// The cues of a WebVTT file as GStreamer's subparse reads them; fails the test on a parse error.
QList<Cue> readWithGStreamer(const QString &path)
{
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    // The file passes through subparse into an appsink. sync=false hands samples over as soon as
    // they are parsed, without waiting on the pipeline clock.
    const QByteArray description = "filesrc location=\"" + path.toUtf8() + "\" ! subparse ! appsink name=sink sync=false";
    GstElement *pipeline = gst_parse_launch(description.constData(), &error);
    if (!pipeline) {
        ADD_FAILURE() << "no pipeline: " << (error ? error->message : "?");
        return {};
    }
    // gst_bin_get_by_name returns a new reference, which is released at the end next to the
    // pipeline.
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const QRegularExpression voice(QStringLiteral("^<v ([^>]*)>(.*)</v>$"), QRegularExpression::DotMatchesEverythingOption);
    QList<Cue> cues;
    // The loop ends when no sample arrives within ten seconds, which includes the end of the
    // stream.
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        QString text = unescaped(QString::fromUtf8(reinterpret_cast<const char *>(map.data), qsizetype(map.size)));
        gst_buffer_unmap(buffer, &map);
        // Timestamps are nanoseconds; dividing by GST_MSECOND gives milliseconds, so a cue at 1.5
        // s gives a start of 1500.
        Cue cue{qint64(GST_BUFFER_PTS(buffer) / GST_MSECOND), qint64((GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer)) / GST_MSECOND), {}, {}};
        // A cue that starts with a voice tag has its speaker captured, and only the inner text is
        // kept.
        if (const auto match = voice.match(text); match.hasMatch()) {
            cue.speaker = unescaped(match.captured(1));
            text = match.captured(2);
        }
        cue.text = unescaped(text); // the file's own character references
        cues.append(cue);
        gst_sample_unref(sample);
    }
    GstBus *bus = gst_element_get_bus(pipeline);
    // Any error posted on the bus during parsing fails the test, even if some cues were read.
    if (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError *parseError = nullptr;
        gst_message_parse_error(message, &parseError, nullptr);
        ADD_FAILURE() << "GStreamer: " << parseError->message;
        g_error_free(parseError);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    // The pipeline is taken to the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return cues;
}

} // namespace

TEST(VttReader, GStreamerReadsTheRowsBackAsCues)
{
    // The rows cover markup characters and an arrow in the text, non-ASCII text and speakers, a
    // text with two lines, and 360000000 ms (100 hours), which needs more than two hour digits.
    const QList<TranscriptRow> rows{
        {0, 1200, QStringLiteral("Hello there."), QStringLiteral("Speaker 1")},
        {1500, 2750, QStringLiteral("Less <than> & more --> arrows"), std::nullopt},
        {3723004, 3724000, QStringLiteral("Ça va ? Très bien."), QStringLiteral("Ada Lovelace")},
        {3724500, 3726000, QStringLiteral("two\nlines"), std::nullopt},
        {360000000, 360000500, QStringLiteral("A hundred hours in"), std::nullopt},
    };
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("export.vtt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(exporting::renderVtt(rows));
    file.close();

    QList<Cue> expected;
    for (const TranscriptRow &row : rows)
        expected.append({row.startMs, row.endMs, row.speaker.value_or(QString()), row.text});
    EXPECT_EQ(readWithGStreamer(file.fileName()), expected);
}
