#pragma once

#include <QString>

// What the import of local mode's saved emulator data notes in the library's meta values, in
// the transaction that stores each thing: a later run skips what is noted, so an import cut
// short carries on where it stopped and a finished one brings nothing twice.
namespace nolv::importer::notes {

// Set when a run has completed; its value is a JSON object with the run's counts.
inline constexpr auto kDone = "import.emulatorData";

// The transcript `id` of account `uid` was stored; the value is the id it has here.
QString transcriptKey(const QString &uid, const QString &id);
// The recording `stamp` of account `uid` was brought over; the value is the stamp it has here.
QString recordingKey(const QString &uid, const QString &stamp);
// The stamp `localStamp` here belongs to an imported recording; the value is "<uid>/<stamp>".
// Keeps another account's recording off a stamp whose files and documents may not all exist.
QString stampKey(const QString &localStamp);

} // namespace nolv::importer::notes
