/*
 * Turns a captured exception into text for the user. An Exception of this code base gives only its
 * message, and any other exception is described by describeException.
 */
#include "session/error_text.h"

#include "core/exception.h"

namespace nolv::session {

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (...) {
        return describeException(error);
    }
}

} // namespace nolv::session
