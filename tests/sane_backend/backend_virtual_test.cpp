// The backend's SANE entry points in this process, on the builtin virtual scanner with
// a feed written by the test: device list, frames of a duplex scan, the codeline, the
// statuses of an empty feeder, a jam and an unreadable codeline, cancel, the pockets the
// documents go to, and a close or exit while another thread scans.
#include <gtest/gtest.h>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/virtual_device/daemon_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDpi = 100;

class SaneBackendOnVirtualScanner : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = temp_.path();
        std::ofstream(folder_ / "kx72.conf") << "wait 200\n";
        setenv("SANE_CONFIG_DIR", folder_.c_str(), 1);
        setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
    }
    void TearDown() override {
        if (handle_) sane_close(handle_);
        sane_exit();
    }

    // Writes the feed (sections after [FEED] LOOP=0) and opens the device.
    void Open(const std::string& documents, const char* model = nullptr) {
        std::ofstream(folder_ / "feed.ini") << "[FEED]\nLOOP=0\n" << documents;
        setenv("KX72_VIRTUAL_FEED", (folder_ / "feed.ini").c_str(), 1);
        if (model) setenv("KX72_VIRTUAL_MODEL", model, 1);
        ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
        ASSERT_EQ(sane_open("kx72", &handle_), SANE_STATUS_GOOD);
        SetInt(SANE_NAME_SCAN_RESOLUTION, kDpi);
    }

    SANE_Int Find(const char* name, SANE_Handle h = nullptr) {
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(h ? h : handle_, i);
            if (d == nullptr) return -1;
            if (d->name && std::strcmp(d->name, name) == 0) return i;
        }
    }
    void SetString(const char* name, const char* value) {
        std::vector<char> buffer(256, '\0');
        std::strncpy(buffer.data(), value, buffer.size() - 1);
        ASSERT_EQ(sane_control_option(handle_, Find(name), SANE_ACTION_SET_VALUE, buffer.data(),
                                      nullptr),
                  SANE_STATUS_GOOD)
            << name;
    }
    void SetInt(const char* name, SANE_Word value) {
        ASSERT_EQ(sane_control_option(handle_, Find(name), SANE_ACTION_SET_VALUE, &value, nullptr),
                  SANE_STATUS_GOOD)
            << name;
    }

    // The image-checks option's text.
    std::string ImageChecks() {
        const SANE_Int option = Find("image-checks");
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, option);
        if (d == nullptr) return "(no image-checks option)";
        std::vector<char> text(static_cast<std::size_t>(d->size) + 1, '\0');
        EXPECT_EQ(sane_control_option(handle_, option, SANE_ACTION_GET_VALUE, text.data(), nullptr),
                  SANE_STATUS_GOOD);
        return text.data();
    }

    // Reads the frame sane_start began; its bytes.
    std::vector<uint8_t> ReadFrame() {
        std::vector<uint8_t> got;
        SANE_Byte buffer[32768];
        SANE_Int n = 0;
        SANE_Status s;
        while ((s = sane_read(handle_, buffer, sizeof buffer, &n)) == SANE_STATUS_GOOD)
            got.insert(got.end(), buffer, buffer + n);
        EXPECT_EQ(s, SANE_STATUS_EOF);
        return got;
    }

    // One feed section; each gets a name of its own.
    std::string Document(const char* sample, int width_mm, int height_mm, const char* extra = "") {
        return "[doc" + std::to_string(++documents_) + "]\nSAMPLE=" + sample +
               "\nWIDTH_MM=" + std::to_string(width_mm) +
               "\nHEIGHT_MM=" + std::to_string(height_mm) + "\n" + extra;
    }

    kx72::test::TempFolder temp_{"kx72-sane"};
    fs::path folder_;
    SANE_Handle handle_ = nullptr;
    int documents_ = 0;
};

// Pixels for `mm` millimetres at the test's resolution, and the tolerance of the cut.
int Pixels(int mm) { return mm * kDpi * 10 / 254; }
constexpr int kCutTolerance = 3 * kDpi * 10 / 254;

// The builtin device takes its model once per process: one process per case.
struct ModelCase {
    const char* model_env;  // also the case's name
    const char* model;
};
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.model; }
class SaneBackendModel : public SaneBackendOnVirtualScanner,
                         public ::testing::WithParamInterface<ModelCase> {};

TEST_P(SaneBackendModel, ListsTheScannerWithItsModel) {
    setenv("KX72_VIRTUAL_MODEL", GetParam().model_env, 1);
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    const SANE_Device** list = nullptr;
    ASSERT_EQ(sane_get_devices(&list, SANE_TRUE), SANE_STATUS_GOOD);
    ASSERT_NE(list[0], nullptr);
    EXPECT_STREQ(list[0]->name, "kx72");
    EXPECT_STREQ(list[0]->vendor, "KX72");
    EXPECT_STREQ(list[0]->model, GetParam().model);
    EXPECT_STREQ(list[0]->type, "check scanner");
    EXPECT_EQ(list[1], nullptr);
}
INSTANTIATE_TEST_SUITE_P(Models, SaneBackendModel,
                         ::testing::Values(ModelCase{"base", "KX72"},
                                           ModelCase{"plus", "KX72 Plus"}),
                         [](const auto& info) { return std::string(info.param.model_env); });

TEST_F(SaneBackendOnVirtualScanner, DuplexColourGivesFrontAndBackAtTheDocumentsSizeAndTheCodeline) {
    Open(Document("0", 175, 80, "CODELINE=<021000021< 123456789: 0042\nMICRFONT=E13B\n") +
         Document("1", 150, 70, "CODELINE=<11< 22: 33\nMICRFONT=E13B\n"));
    SetString(SANE_NAME_SCAN_SOURCE, "ADF Duplex");
    SetString(SANE_NAME_SCAN_MODE, "Color");
    SetString("micr-font", "E13B");
    const int sizes_mm[][2] = {{175, 80}, {175, 80}, {150, 70}, {150, 70}};
    for (const auto& size : sizes_mm) {
        ASSERT_EQ(sane_start(handle_), SANE_STATUS_GOOD);
        SANE_Parameters p{};
        ASSERT_EQ(sane_get_parameters(handle_, &p), SANE_STATUS_GOOD);
        EXPECT_EQ(p.format, SANE_FRAME_RGB);
        EXPECT_EQ(p.depth, 8);
        EXPECT_EQ(p.bytes_per_line, 3 * p.pixels_per_line);
        EXPECT_NEAR(p.pixels_per_line, Pixels(size[0]), kCutTolerance);
        EXPECT_NEAR(p.lines, Pixels(size[1]), kCutTolerance);
        EXPECT_EQ(ReadFrame().size(), static_cast<std::size_t>(p.bytes_per_line) * p.lines);
        char codeline[256] = {};
        sane_control_option(handle_, Find("codeline"), SANE_ACTION_GET_VALUE, codeline, nullptr);
        // The library drops the spaces by default.
        EXPECT_STREQ(codeline, size[0] == 175 ? "<021000021<123456789:0042" : "<11<22:33");
    }
    EXPECT_EQ(sane_start(handle_), SANE_STATUS_NO_DOCS);
}

// After each document the read-only image-checks option says whether its images are
// usable: the built-in sample passes, the same sample placed at an angle fails on skew.
TEST_F(SaneBackendOnVirtualScanner, ImageChecksOptionJudgesEachDocument) {
    Open(Document("0", 175, 80) + Document("0", 175, 80, "SKEW=2\n"));
    SetInt(SANE_NAME_SCAN_RESOLUTION, 200);
    SetString(SANE_NAME_SCAN_SOURCE, "ADF Duplex");
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, Find("image-checks"));
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(SANE_OPTION_IS_SETTABLE(d->cap));
    const std::string expected[] = {"pass", "pass", "fail: skew ", "fail: skew "};
    for (const std::string& want : expected) {
        ASSERT_EQ(sane_start(handle_), SANE_STATUS_GOOD);
        ReadFrame();
        const std::string got = ImageChecks();
        EXPECT_EQ(got.rfind(want, 0), 0u) << got;
        if (want != "pass" && got.size() > want.size()) {
            EXPECT_NEAR(std::stod(got.substr(want.size())), 2.0, 0.2) << got;
        }
    }
}

// The builtin device reads its feed once per process: one process per case.
struct FaultCase {
    const char* name;
    const char* extra;
    const char* font;
    SANE_Status status;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
class SaneBackendFault : public SaneBackendOnVirtualScanner,
                         public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SaneBackendFault, GivesItsStatusAndTheNextDocumentStillScans) {
    Open(Document("0", 175, 80, GetParam().extra) + Document("1", 120, 60));
    SetString("micr-font", GetParam().font);
    EXPECT_EQ(sane_start(handle_), GetParam().status);
    SetString("micr-font", "None");
    if (GetParam().status == SANE_STATUS_NO_DOCS) {
        // Nothing came in, so nothing was ejected unscanned: the input is still empty.
        EXPECT_EQ(sane_start(handle_), SANE_STATUS_NO_DOCS);
        return;
    }
    ASSERT_EQ(sane_start(handle_), SANE_STATUS_GOOD);
    SANE_Parameters p{};
    sane_get_parameters(handle_, &p);
    EXPECT_NEAR(p.pixels_per_line, Pixels(120), kCutTolerance);
    ReadFrame();
}
INSTANTIATE_TEST_SUITE_P(Faults, SaneBackendFault,
                         ::testing::Values(
                             FaultCase{"jam", "FAULT=jam\n", "None", SANE_STATUS_JAMMED},
                             FaultCase{"micrerror", "FAULT=micrerror\nCODELINE=<1<\n", "CMC7",
                                       SANE_STATUS_IO_ERROR},
                             FaultCase{"nodoc", "FAULT=nodoc\n", "None", SANE_STATUS_NO_DOCS}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaneBackendOnVirtualScanner, ReadAfterCancelIsCancelledAndTheNextStartScansAgain) {
    Open(Document("0", 175, 80) + Document("1", 120, 60));
    SetString(SANE_NAME_SCAN_SOURCE, "ADF Duplex");
    ASSERT_EQ(sane_start(handle_), SANE_STATUS_GOOD);
    SANE_Byte buffer[100];
    SANE_Int n = 0;
    ASSERT_EQ(sane_read(handle_, buffer, sizeof buffer, &n), SANE_STATUS_GOOD);
    sane_cancel(handle_);
    EXPECT_EQ(sane_read(handle_, buffer, sizeof buffer, &n), SANE_STATUS_CANCELLED);
    EXPECT_EQ(n, 0);
    // The back of the cancelled document is not handed out: the next one is scanned.
    ASSERT_EQ(sane_start(handle_), SANE_STATUS_GOOD);
    SANE_Parameters p{};
    sane_get_parameters(handle_, &p);
    EXPECT_NEAR(p.pixels_per_line, Pixels(120), kCutTolerance);
    EXPECT_EQ(p.format, SANE_FRAME_GRAY);
}

// SANE_DEBUG_KX72 tells a user why the list is empty: the library's answer and where to
// look next; without it the backend says nothing.
TEST_F(SaneBackendOnVirtualScanner, WithoutAnyScannerTheListIsEmptyAndOpenFailsAndDebugSaysWhy) {
    unsetenv("KX72_VIRTUAL_DEVICE");
    for (const char* level : {"", "1", "7"}) {
        setenv("SANE_DEBUG_KX72", level, 1);
        testing::internal::CaptureStderr();
        ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
        const SANE_Device** list = nullptr;
        ASSERT_EQ(sane_get_devices(&list, SANE_TRUE), SANE_STATUS_GOOD);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list[0], nullptr);
        EXPECT_NE(sane_open("kx72", &handle_), SANE_STATUS_GOOD);
        EXPECT_EQ(handle_, nullptr);
        sane_exit();
        const std::string said = testing::internal::GetCapturedStderr();
        const bool errors = *level != '\0';
        EXPECT_EQ(said.find("[kx72] no scanner: kxInit(its own kx72lib.ini) returned -1 "
                            "\"Device Not Found\"; KX72_VIRTUAL_DEVICE=(unset: real hardware)") !=
                      std::string::npos,
                  errors)
            << level << ": " << said;
        EXPECT_EQ(said.find("for saned, its user in group kx72") != std::string::npos, errors);
        EXPECT_EQ(said.find("[kx72] sane_get_devices") != std::string::npos,
                  std::string(level) == "7")
            << level << ": " << said;
        if (!errors) {
            EXPECT_EQ(said, "");
        }
    }
    unsetenv("SANE_DEBUG_KX72");
}

TEST_F(SaneBackendOnVirtualScanner, OneHandleAtATimeAndUnknownNamesAreRefused) {
    Open(Document("0", 175, 80));
    SANE_Handle second = nullptr;
    EXPECT_EQ(sane_open("kx72", &second), SANE_STATUS_DEVICE_BUSY);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(sane_open("kx73", &second), SANE_STATUS_INVAL);
}

// A document that fails (a jam, an unreadable codeline) goes to pocket 0, apart from
// the good ones in the configured pocket 1; the device's own count shows where each went.
TEST_F(SaneBackendOnVirtualScanner, FailedDocumentsGoToPocketZero) {
    const fs::path feed = folder_ / "pockets.ini";
    std::ofstream(feed) << "[FEED]\nLOOP=0\n"
                        << Document("0", 175, 80, "FAULT=jam\n")
                        << Document("1", 175, 80, "FAULT=micrerror\nCODELINE=<1<\n")
                        << Document("1", 175, 80);
    kx72::test::VirtualDaemon daemon(KX72_VIRTUAL_BIN, {"--feed", feed.string()});
    ASSERT_TRUE(daemon.ready());
    setenv("KX72_VIRTUAL_DEVICE", daemon.dir().c_str(), 1);
    std::ofstream(folder_ / "kx72.conf") << "wait 2000\npocket 1\n";
    ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_open("kx72", &handle_), SANE_STATUS_GOOD);
    SetInt(SANE_NAME_SCAN_RESOLUTION, kDpi);
    EXPECT_EQ(sane_start(handle_), SANE_STATUS_JAMMED);
    SetString("micr-font", "CMC7");
    EXPECT_EQ(sane_start(handle_), SANE_STATUS_IO_ERROR);
    SetString("micr-font", "None");
    ASSERT_EQ(sane_start(handle_), SANE_STATUS_GOOD);
    ReadFrame();
    const std::string status = daemon.AwaitStatus(" pockets=2,1 ");
    EXPECT_NE(status.find(" pockets=2,1 "), std::string::npos) << status;
}

// The limits come from the file kx72.conf names on its "checks" line: with a skew limit
// of 3 degrees, the document at 2 passes.
TEST_F(SaneBackendOnVirtualScanner, ImageCheckLimitsComeFromTheFileTheConfigurationNames) {
    std::ofstream(folder_ / "limits.ini") << "[CHECKS]\nSKEW_DEG=3\n";
    std::ofstream(folder_ / "kx72.conf")
        << "wait 200\nchecks " << (folder_ / "limits.ini").string() << "\n";
    Open(Document("0", 175, 80, "SKEW=2\n"));
    SetInt(SANE_NAME_SCAN_RESOLUTION, 200);
    ASSERT_EQ(sane_start(handle_), SANE_STATUS_GOOD);
    ReadFrame();
    EXPECT_EQ(ImageChecks(), "pass");
}

// sane_close and sane_exit while another thread is inside sane_start or sane_read: the
// call in progress is cancelled and waited for, the other thread's later calls are
// refused, and nothing is used after it was freed (run under AddressSanitizer).
TEST_F(SaneBackendOnVirtualScanner, CloseOrExitWhileAnotherThreadScansWaitsForIt) {
    std::string cheques;
    for (int i = 0; i < 4; ++i) cheques += Document(i % 2 ? "1" : "0", 175, 80);
    std::ofstream(folder_ / "feed.ini") << "[FEED]\nLOOP=1\n" << cheques;
    setenv("KX72_VIRTUAL_FEED", (folder_ / "feed.ini").c_str(), 1);
    for (const bool exit_instead : {false, true}) {
        ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
        SANE_Handle h = nullptr;
        ASSERT_EQ(sane_open("kx72", &h), SANE_STATUS_GOOD);
        SANE_Word dpi = kDpi;
        sane_control_option(h, Find(SANE_NAME_SCAN_RESOLUTION, h), SANE_ACTION_SET_VALUE, &dpi,
                            nullptr);
        std::atomic<int> documents{0};
        SANE_Status last = SANE_STATUS_GOOD;
        std::thread scanning([&] {
            std::vector<SANE_Byte> buffer(4096);
            for (;;) {
                SANE_Status s = sane_start(h);
                SANE_Int n = 0;
                while (s == SANE_STATUS_GOOD)
                    s = sane_read(h, buffer.data(), static_cast<SANE_Int>(buffer.size()), &n);
                if (s != SANE_STATUS_EOF) {
                    last = s;
                    if (documents == 0) {  // failed before the first document: wake the test
                        documents = -1;
                        documents.notify_all();
                    }
                    return;
                }
                ++documents;
                documents.notify_all();
            }
        });
        // Once one document went through, the thread is inside a start or a read.
        documents.wait(0);
        if (documents < 0) {
            scanning.join();
            FAIL() << "no document went through: " << sane_strstatus(last);
        }
        if (exit_instead) {
            sane_exit();
        } else {
            sane_close(h);
        }
        scanning.join();
        EXPECT_TRUE(last == SANE_STATUS_CANCELLED || last == SANE_STATUS_INVAL)
            << sane_strstatus(last);
        // The handle is gone: every call on it is refused.
        SANE_Int n = 7;
        SANE_Byte byte;
        EXPECT_EQ(sane_read(h, &byte, 1, &n), SANE_STATUS_INVAL);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(sane_start(h), SANE_STATUS_INVAL);
        sane_cancel(h);
        if (!exit_instead) sane_exit();
    }
}

}  // namespace
