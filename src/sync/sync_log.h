#pragma once

#include <QLoggingCategory>

namespace nolv::sync {
// "nolv.sync": "[sync] ..." lines of the cloud sync: one per failure streak (not per retry),
// one per write the cloud refused for good, and the outbox migration's.
Q_DECLARE_LOGGING_CATEGORY(lcSync)
}
