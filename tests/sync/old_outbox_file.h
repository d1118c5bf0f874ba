#pragma once

// The session outbox file of earlier versions ("nolv_transcript_outbox.json"), written here in
// the form that outbox wrote, entry for entry, so the migration is tested against the files
// users still have.
#include "cloud/model/fields.h"
#include "cloud/model/paths.h"
#include "cloud/model/transcript_doc.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nolv::test {

// One entry: a transcript document Stop had decided to write, with the id it was to take.
struct OldOutboxEntry
{
    QString uid;
    QString docId;
    QString title;
    cloud::model::NewTranscript session;

    QString documentPath() const { return cloud::model::transcriptDocPath(uid, docId); }
    // The document as the old outbox created it: the new transcript's fields under this title.
    cloud::FieldMap documentFields() const
    {
        cloud::model::NewTranscript titled = session;
        titled.title = title;
        return cloud::model::newTranscriptCreate(uid, docId, titled).fields;
    }
};

inline std::string oldOutboxText(const QString &text)
{
    return text.toStdString();
}
inline std::string oldOutboxText(QLatin1StringView key)
{
    return std::string(key.data(), size_t(key.size()));
}

inline void writeOldOutbox(const QString &path, const QList<OldOutboxEntry> &entries)
{
    using Json = nlohmann::ordered_json;
    namespace seg = cloud::model::segment;
    const auto utf8 = [](const auto &text) { return oldOutboxText(text); };
    Json json = Json::array();
    for (const OldOutboxEntry &entry : entries) {
        Json rows = Json::array();
        for (const TranscriptRow &row : entry.session.rows) {
            Json item{{utf8(seg::startMs), row.startMs}, {utf8(seg::endMs), row.endMs}, {utf8(seg::text), utf8(row.text)}};
            if (row.speaker)
                item[utf8(seg::speaker)] = utf8(*row.speaker);
            rows.push_back(std::move(item));
        }
        Json item{
            {"uid", utf8(entry.uid)},
            {"docId", utf8(entry.docId)},
            {"title", utf8(entry.title)},
            {"languageCode", utf8(entry.session.languageCode)},
            {"sourceId", entry.session.sourceId ? Json(utf8(*entry.session.sourceId)) : Json(nullptr)},
            {"segments", std::move(rows)},
        };
        if (entry.session.recordingStamp)
            item["recordingStamp"] = utf8(entry.session.recordingStamp->toString());
        json.push_back(std::move(item));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(json.dump()));
}

} // namespace nolv::test
