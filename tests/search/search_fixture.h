/*
 * Feeds transcripts into a temporary library in the form of remote documents. Each Transcript
 * becomes a document at the test user's transcript path, with a title, a creation timestamp,
 * language "en" and segments built from its rows. put applies a whole batch through the library's
 * applyRemote.
 */
#pragma once

#include "cloud/model/paths.h"
#include "cloud/model/segments.h"

#include "store_fixture.h"

#include <vector>

namespace nolv::test {

// A library in a temporary folder holding transcripts written as the service sends them.
class SearchLibraryTest : public LibraryTest
{
protected:
    struct Transcript
    {
        QString id;
        QString title;
        qint64 createdSeconds;
        QStringList rows; // row i starts at i * 5 s
    };

    static cloud::Document remote(const Transcript &t)
    {
        QList<TranscriptRow> rows;
        for (int i = 0; i < t.rows.size(); ++i)
            rows.append({i * 5000LL, i * 5000LL + 4000, t.rows[i], std::nullopt});
        cloud::Document doc;
        doc.id = t.id;
        doc.path = cloud::model::transcriptDocPath(QString::fromLatin1(kUid), t.id);
        doc.exists = true;
        doc.fields = {
            {QStringLiteral("title"), t.title},
            {QStringLiteral("createdAt"), cloud::Timestamp{t.createdSeconds, 0}},
            {QStringLiteral("languageCode"), QStringLiteral("en")},
            {QStringLiteral("segments"), cloud::model::writeSegments(rows)},
        };
        return doc;
    }

    // Sets only the id and the path, leaving exists and fields unset, unlike remote().
    static cloud::Document removal(const QString &id)
    {
        cloud::Document doc;
        doc.id = id;
        doc.path = cloud::model::transcriptDocPath(QString::fromLatin1(kUid), id);
        return doc;
    }

    void put(store::Library &library, const std::vector<Transcript> &transcripts)
    {
        std::vector<cloud::Document> docs;
        for (const Transcript &t : transcripts)
            docs.push_back(remote(t));
        // All the documents go to the library in one call.
        library.applyRemote(docs);
    }
};

} // namespace nolv::test
