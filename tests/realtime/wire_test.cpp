// The frames the client writes, byte for byte.
#include "qt_printers.h"
#include "realtime/wire_messages.h"

#include <gtest/gtest.h>

using namespace nolv::realtime;

// Each length gets a fixed byte pattern, and the expected frame is built separately with Json; its
// dump must equal appendFrame's output byte for byte, so member order and escaping must match too.
TEST(Wire, AppendFrameIsStandardBase64InTheListedMemberOrder)
{
    // Lengths 0 to 5 give every remainder of a division by 3, so every base64 padding case is
    // covered, plus two longer neighbouring lengths.
    for (const qsizetype length : {0, 1, 2, 3, 4, 5, 7680, 7681}) {
        QByteArray pcm(length, Qt::Uninitialized);
        for (qsizetype i = 0; i < length; ++i)
            pcm[i] = char((i * 151 + 7) & 0xff);
        Json expected = Json::object();
        expected["type"] = "input_audio_buffer.append";
        expected["audio"] = pcm.toBase64().toStdString();
        EXPECT_EQ(appendFrame(pcm).toStdString(), expected.dump()) << length;
    }
    EXPECT_EQ(commitFrame(), QByteArray(R"({"type":"input_audio_buffer.commit"})"));
}

TEST(Wire, EndpointUnderTheBaseUrl)
{
    EXPECT_EQ(realtimeEndpoint(QUrl(QStringLiteral("wss://api.example.com"))).toString(),
              QStringLiteral("wss://api.example.com/v1/realtime?intent=transcription"));
    // An https base becomes wss, and its trailing slash adds no second slash before the path.
    EXPECT_EQ(realtimeEndpoint(QUrl(QStringLiteral("https://api.example.com/"))).toString(),
              QStringLiteral("wss://api.example.com/v1/realtime?intent=transcription"));
}
