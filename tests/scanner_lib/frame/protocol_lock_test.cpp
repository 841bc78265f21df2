#include "scanner_lib/frame/protocol_lock.h"

#include <gtest/gtest.h>

#include "common/platform/machine_lock.h"
#include "include/kx72/kx72lib.h"
#include "scanner_lib/frame/trace.h"
#include "scanner_lib/frame/trace_log.h"
#include "tests/scanner_lib/frame/test_files.h"

namespace {

TEST(ProtocolLock, HeldBetweenLockAndUnlockAndTraced) {
    kx72::test::TempDir dir;
    const std::string log = dir.File("lock.log");
    kxTraceSet(3, 1 << 8, 2, log.c_str());  // mask: level 9 only

    kx72::platform::MachineLock other(kx72::kProtocolLockName);
    ASSERT_EQ(kx72::USBLockProt(), 1);
    EXPECT_FALSE(other.lock(50));  // another holder (process or thread) must wait
    EXPECT_EQ(kx72::USBUnlockProt(), 1);
    ASSERT_TRUE(other.lock(5000));
    other.unlock();
    EXPECT_EQ(kx72::USBUnlockProt(), 1);  // not held: nothing to give back
    ASSERT_EQ(kx72::USBLockProt(), 1);    // the handle is kept: no second OpenSema
    EXPECT_EQ(kx72::USBUnlockProt(), 1);
    kx72::LogClose();

    auto messages = kx72::test::ReadTraceMessages(log);
    // The lock folder chosen (and any passed over) is traced before the lock is opened.
    std::erase_if(messages, [](const std::string& m) { return m.starts_with("Lock folder"); });
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], "USBLockProt ...");
    EXPECT_EQ(messages[1], "OpenSema ...");
    EXPECT_EQ(messages.back(), "USBLockProt ...");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "OpenSema ..."), 1);
}

}  // namespace
