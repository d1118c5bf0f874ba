#pragma once

#include "cloud/firestore/firestore.h"
#include "support/emulator_accounts.h"
#include "support/await.h"
#include "support/emulators.h"

#include "print_qt.h"

#include <gtest/gtest.h>

#include <memory>

namespace nolv::test {

// A signed-in user "alice" against the shared emulator, wiped before each test.
class FirestoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulators = Emulators::running();
        emulators.wipe();
        tokens = std::make_unique<cloud::StaticTokenSource>(emulatorIdToken(QStringLiteral("alice")));
        firestore = std::make_unique<cloud::Firestore>(emulators.settings(), *tokens);
        firestore->setReconnectBackoff(std::chrono::milliseconds(50), std::chrono::milliseconds(500));
        // A fresh emulator does not notify listeners that started before its very first write.
        await(firestore->set(QStringLiteral("users/alice/warmup/w"), {}));
        await(firestore->remove(QStringLiteral("users/alice/warmup/w")));
    }

    // The code of the CloudError the task fails with ("" when it succeeds).
    template<typename T>
    QString failureCode(QCoro::Task<T> task)
    {
        try {
            await(std::move(task));
        } catch (const cloud::CloudError &error) {
            return error.code();
        }
        return {};
    }

    Emulators emulators;
    std::unique_ptr<cloud::StaticTokenSource> tokens;
    std::unique_ptr<cloud::Firestore> firestore;
};

} // namespace nolv::test
