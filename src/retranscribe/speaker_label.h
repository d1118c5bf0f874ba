#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace nolv::retranscribe {

// The speaker label stored on a re-transcribed row, from the service's label. The first rule
// that gives a result wins:
//  1. the label as text, trimmed; "" stays "" (no speaker);
//  2. one letter A-Z, or "@", stays as it is;
//  3. a label ending in decimal digits n with 0 <= n <= 25 gives the letter at n counted from
//     0 ("0" -> "A", "speaker_1" -> "B");
//  4. "speaker" at a word start (any case), optional white space, then digits n with
//     1 <= n <= 26 gives the letter at n counted from 1 ("Speaker 2 (guest)" -> "B");
//  5. otherwise the trimmed label unchanged.
// A number too large for a 64-bit integer makes rules 3 and 4 not apply.
QString normalizeSpeaker(const QString &label);

// The same for a label as the service sent it: text as is; null or missing as ""; a number,
// true/false or anything else by its JSON text.
QString normalizeSpeaker(const nlohmann::json &value);

} // namespace nolv::retranscribe
