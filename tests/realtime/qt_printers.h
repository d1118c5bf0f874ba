#pragma once

#include <QString>

#include <ostream>

// Readable QStrings in GoogleTest's failure messages. Every test file of the program includes
// it first: a file without it would print QStrings as raw bytes, for all of them.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
