#pragma once

#include "export/file_type_group.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace nolv::exporting {

// Asks the user where to save a file.
class SaveDialog
{
public:
    virtual ~SaveDialog() = default;

    // The chosen local path, or nothing when the user cancels. Throws when the dialog cannot
    // be shown or the choice is not a local file.
    virtual QCoro::Task<std::optional<QString>> chooseSaveLocation(QString suggestedName, FileTypeGroup group) = 0;
};

} // namespace nolv::exporting
