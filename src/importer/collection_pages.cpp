/*
 * Cursor paging: each call asks for pageSize documents after the last id returned, then moves the
 * cursor to the new last id.
 */
#include "importer/collection_pages.h"

#include "cloud/firestore/firestore.h"

namespace nolv::importer {

CollectionPages::CollectionPages(cloud::Firestore &firestore, QString collectionPath, int pageSize)
    : m_firestore(firestore)
    , m_collection(std::move(collectionPath))
    , m_pageSize(pageSize)
{
}

QCoro::Task<std::vector<cloud::Document>> CollectionPages::next()
{
    if (m_done)
        co_return {};
    const QString collection = m_collection;
    const QString after = m_after;
    std::vector<cloud::Document> page = co_await m_firestore.listDocuments(collection, m_pageSize, after);
    // A short page marks the end, so later calls return empty without a request; a full last page
    // costs one more, empty, read.
    if (int(page.size()) < m_pageSize)
        m_done = true;
    if (!page.empty())
        m_after = page.back().id;
    co_return page;
}

} // namespace nolv::importer
