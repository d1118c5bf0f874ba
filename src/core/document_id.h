#pragma once

#include <QString>

namespace nolv {

// A new document id as the cloud document store makes them: 20 characters of A-Z, a-z, 0-9
// from the system's random source (about 119 bits), so ids chosen on different computers do
// not collide.
QString newDocumentId();

} // namespace nolv
