#pragma once

#include <QString>

#include <exception>

namespace nolv::session {

// A failure as the user reads it in a notice or a note: our own failures by their message
// alone, anything else as it describes itself.
QString errorText(const std::exception_ptr &error);

} // namespace nolv::session
