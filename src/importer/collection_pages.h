#pragma once

#include "cloud/firestore/document.h"

#include <QCoroTask>
#include <QString>

#include <vector>

namespace nolv::cloud {
class Firestore;
}

namespace nolv::importer {

// Every document of one collection, a page at a time in id order (Firestore::listDocuments),
// so a large collection is never held whole. The client must outlive it.
class CollectionPages
{
public:
    CollectionPages(cloud::Firestore &firestore, QString collectionPath, int pageSize);

    // The next page; empty once every document has been read.
    QCoro::Task<std::vector<cloud::Document>> next();

private:
    cloud::Firestore &m_firestore;
    QString m_collection;
    int m_pageSize;
    QString m_after;
    bool m_done = false;
};

} // namespace nolv::importer
