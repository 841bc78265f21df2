// The SANE standard's rules for options, checked on every option the backend offers
// through its entry points on the builtin virtual scanner: descriptors as the standard
// describes them, values corrected to the constraint and written back with
// SANE_INFO_INEXACT, refusals for what cannot be set, no change while a document is
// being delivered, and sane_set_io_mode / sane_get_select_fd only during a scan.
#include <gtest/gtest.h>
#include <sane/sane.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs the backend in this process and treats it as a black box that describes its own options.
// SetUp opens a fresh handle for each test and reads from option 0 how many options there are, and
// the tests then walk the indexes from 1 to count_ - 1, choosing their checks by the type,
// capabilities and constraint in each descriptor. Get, GetWord and SetWord carry the values, so a
// value set through one call is confirmed by a separate read. A new option is therefore covered
// without a change here, as long as its type and constraint are among those handled.
class SaneOptionRules : public ::testing::Test {
  protected:
    // The files and environment variables come before sane_init and sane_open, so the backend
    // finds them whichever call reads them. Each temporary ofstream is closed at the end of its
    // statement, so the text is on disk by then.
    void SetUp() override {
        folder_ = temp_.path();
        std::ofstream(folder_ / "kx72.conf") << "wait 200\n";
        // One document without looping is enough, because only the last test starts a scan, and it
        // does so once.
        std::ofstream(folder_ / "feed.ini")
            << "[FEED]\nLOOP=0\n[a]\nSAMPLE=0\nWIDTH_MM=175\nHEIGHT_MM=80\n";
        setenv("SANE_CONFIG_DIR", folder_.c_str(), 1);
        setenv("KX72_VIRTUAL_DEVICE", "builtin", 1);
        setenv("KX72_VIRTUAL_FEED", (folder_ / "feed.ini").c_str(), 1);
        ASSERT_EQ(sane_init(nullptr, nullptr), SANE_STATUS_GOOD);
        ASSERT_EQ(sane_open("kx72", &h_), SANE_STATUS_GOOD);
        SANE_Word count = 0;
        // The value of option 0 is the number of options, itself included. With a count of 5 the
        // valid indexes are 0 to 4, which is why the loops stop before count_.
        ASSERT_EQ(sane_control_option(h_, 0, SANE_ACTION_GET_VALUE, &count, nullptr),
                  SANE_STATUS_GOOD);
        count_ = count;
    }
    // gtest calls this even when an ASSERT in SetUp failed, so h_ may still be null here. The
    // handle is closed before sane_exit, and temp_ is destroyed later, with the fixture.
    void TearDown() override {
        if (h_) sane_close(h_);
        sane_exit();
    }

    // Reads option `i` into a buffer of exactly its size followed by guard bytes; the
    // guards must stay untouched.
    std::vector<SANE_Byte> Get(SANE_Int i) {
        // The index must belong to an existing option that has a value. The descriptor is used
        // without a null check, and groups are filtered out by the callers.
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        // For an option of 4 bytes the buffer has 20, and bytes 4 to 19 must still be 0xA5 after
        // the call. The checks are EXPECTs because gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        std::vector<SANE_Byte> value(static_cast<std::size_t>(d->size) + kGuard, 0xA5);
        EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_GET_VALUE, value.data(), nullptr),
                  SANE_STATUS_GOOD)
            << d->name;
        for (std::size_t k = static_cast<std::size_t>(d->size); k < value.size(); ++k)
            EXPECT_EQ(value[k], 0xA5) << d->name << ": written past its size";
        // Without the guards the result can be compared byte for byte with another read, or handed
        // to SANE_ACTION_SET_VALUE as it is.
        value.resize(static_cast<std::size_t>(d->size));
        return value;
    }
    // Only for options of at least one word; of a longer array it gives the first element. The
    // vector from Get lives until the end of the memcpy statement, so its data is still valid
    // while it is copied.
    SANE_Word GetWord(SANE_Int i) {
        SANE_Word w;
        std::memcpy(&w, Get(i).data(), sizeof w);
        return w;
    }

    // Sets a word option to `asked`: the status, the word handed back and the info.
    struct SetResult {
        SANE_Status status;
        // Starts as the asked value and is the very buffer given to the backend, so it differs
        // from it only if the backend wrote a correction.
        SANE_Word back;
        // Starts at 0, so a SANE_INFO_INEXACT bit found here was set by the backend.
        SANE_Int info;
    };
    SetResult SetWord(SANE_Int i, SANE_Word asked) {
        SetResult r{SANE_STATUS_GOOD, asked, 0};
        r.status = sane_control_option(h_, i, SANE_ACTION_SET_VALUE, &r.back, &r.info);
        return r;
    }

    static constexpr std::size_t kGuard = 16;
    kx72::test::TempFolder temp_{"kx72-sane-opt"};
    fs::path folder_;
    SANE_Handle h_ = nullptr;
    SANE_Int count_ = 0;
};

TEST_F(SaneOptionRules, DescriptorsAreWhatTheStandardDescribes) {
    // With only option 0 the loop below would check nothing and still pass.
    ASSERT_GT(count_, 1);
    // Indexes just outside both ends give null, which is how a caller without the count finds the
    // end of the list.
    EXPECT_EQ(sane_get_option_descriptor(h_, count_), nullptr);
    EXPECT_EQ(sane_get_option_descriptor(h_, -1), nullptr);
    const SANE_Option_Descriptor* zero = sane_get_option_descriptor(h_, 0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->type, SANE_TYPE_INT);
    EXPECT_STREQ(zero->name, "");
    for (SANE_Int i = 1; i < count_; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        ASSERT_NE(d, nullptr) << i;
        // Compares the pointers, not the contents: a frontend may keep the descriptor's address
        // between calls.
        EXPECT_EQ(d, sane_get_option_descriptor(h_, i)) << "the same address until close";
        // A group is only a heading, so the checks on name, size and value do not apply to it.
        if (d->type == SANE_TYPE_GROUP) continue;
        // This must stop the test, since building a std::string from a null pointer is undefined.
        ASSERT_NE(d->name, nullptr);
        const std::string name = d->name;
        ASSERT_FALSE(name.empty()) << i;
        // The cast matters because std::islower is undefined for a negative char other than EOF.
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(name[0]))) << name;
        for (char c : name)
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                        std::isdigit(static_cast<unsigned char>(c)) || c == '-')
                << name;
        EXPECT_NE(d->title, nullptr) << name;
        EXPECT_NE(d->desc, nullptr) << name;
        // What software can set it must also be able to read, and it cannot at the same time be a
        // switch set by hand on the device.
        if (d->cap & SANE_CAP_SOFT_SELECT) {
            EXPECT_TRUE(d->cap & SANE_CAP_SOFT_DETECT) << name;
            EXPECT_FALSE(d->cap & SANE_CAP_HARD_SELECT) << name;
        }
        switch (d->type) {
            case SANE_TYPE_BOOL:
                EXPECT_EQ(d->size, static_cast<SANE_Int>(sizeof(SANE_Word))) << name;
                EXPECT_EQ(d->constraint_type, SANE_CONSTRAINT_NONE) << name;
                break;
            case SANE_TYPE_INT:
            case SANE_TYPE_FIXED:
                EXPECT_GT(d->size, 0) << name;
                // The size is in bytes, so an array of three 4-byte words has size 12.
                EXPECT_EQ(d->size % static_cast<SANE_Int>(sizeof(SANE_Word)), 0) << name;
                break;
            case SANE_TYPE_STRING:
                EXPECT_GT(d->size, 0) << name;
                if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
                    // Strictly less, because the size includes the terminating zero: "Color" needs
                    // at least 6 bytes.
                    for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
                        EXPECT_LT(static_cast<SANE_Int>(std::strlen(*s)), d->size) << name;
                }
                break;
            default:
                ADD_FAILURE() << name << ": unexpected type " << d->type;
        }
        if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
            EXPECT_LE(d->constraint.range->min, d->constraint.range->max) << name;
        } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            // Element 0 is the number of values that follow, not a value itself.
            EXPECT_GT(d->constraint.word_list[0], 0) << name;
        }
        // Every active option's value can be read and fits its size.
        Get(i);
    }
}

TEST_F(SaneOptionRules, EverySettableOptionTakesItsLegalValuesAndCorrectsOthers) {
    for (SANE_Int i = 1; i < count_; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        SANE_Int info = -1;
        if (d->type == SANE_TYPE_GROUP) {
            SANE_Word w = 0;
            EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_GET_VALUE, &w, nullptr),
                      SANE_STATUS_INVAL);
            EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_SET_VALUE, &w, &info),
                      SANE_STATUS_INVAL);
            continue;
        }
        const std::string name = d->name;
        if (!(d->cap & SANE_CAP_AUTOMATIC)) {
            EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_SET_AUTO, nullptr, &info),
                      SANE_STATUS_INVAL)
                << name;
        }
        // Serves twice: to show that a read-only option did not change, and to restore a settable
        // one at the end of the pass.
        const std::vector<SANE_Byte> before = Get(i);
        if (!SANE_OPTION_IS_SETTABLE(d->cap)) {
            // A copy, so that anything the backend writes into the buffer cannot alter the value
            // compared against.
            std::vector<SANE_Byte> value = before;
            EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_SET_VALUE, value.data(), &info),
                      SANE_STATUS_INVAL)
                << name;
            EXPECT_EQ(Get(i), before) << name << ": a read-only option changed";
            continue;
        }
        switch (d->constraint_type) {
            case SANE_CONSTRAINT_STRING_LIST: {
                for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) {
                    std::vector<char> value(static_cast<std::size_t>(d->size), '\0');
                    // The buffer is zeroed and its last byte is never copied into, so the string
                    // stays terminated.
                    std::strncpy(value.data(), *s, value.size() - 1);
                    EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_SET_VALUE, value.data(),
                                                  &info),
                              SANE_STATUS_GOOD)
                        << name << " " << *s;
                    const std::vector<SANE_Byte> back = Get(i);
                    EXPECT_STREQ(reinterpret_cast<const char*>(back.data()), *s) << name;
                }
                // A string has no nearest legal value, so an unknown one is refused where a number
                // would be corrected.
                char unknown[] = "no-such-value";
                EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_SET_VALUE, unknown, &info),
                          SANE_STATUS_INVAL)
                    << name;
                break;
            }
            case SANE_CONSTRAINT_RANGE: {
                const SANE_Range& r = *d->constraint.range;
                const struct {
                    // For a range of 0 to 100, asking 101 must give 100 with SANE_INFO_INEXACT,
                    // while asking 100 gives 100 without it. The limits must leave room for r.min
                    // - 1 and r.max + 1 in a SANE_Word.
                    SANE_Word asked, taken;
                } cases[] = {{r.min, r.min}, {r.max, r.max}, {r.min - 1, r.min},
                             {r.max + 1, r.max}, {-2147483647, r.min}, {2147483647, r.max}};
                for (const auto& c : cases) {
                    const SetResult s = SetWord(i, c.asked);
                    EXPECT_EQ(s.status, SANE_STATUS_GOOD) << name << " " << c.asked;
                    EXPECT_EQ(s.back, c.taken) << name << " " << c.asked;
                    EXPECT_EQ((s.info & SANE_INFO_INEXACT) != 0, c.asked != c.taken)
                        << name << " " << c.asked;
                    // Reading again shows that the corrected value was stored and not merely
                    // reported.
                    EXPECT_EQ(GetWord(i), c.taken) << name << " " << c.asked;
                }
                break;
            }
            case SANE_CONSTRAINT_WORD_LIST: {
                const SANE_Word* list = d->constraint.word_list;
                for (SANE_Word k = 1; k <= list[0]; ++k) {
                    const SetResult exact = SetWord(i, list[k]);
                    EXPECT_EQ(exact.status, SANE_STATUS_GOOD) << name << " " << list[k];
                    EXPECT_EQ(exact.info & SANE_INFO_INEXACT, 0) << name << " " << list[k];
                    EXPECT_EQ(GetWord(i), list[k]) << name;
                }
                // Below, above and between the listed values: the nearest one, handed back.
                const SetResult low = SetWord(i, list[1] - 7);
                // This relies on the list being in ascending order. With the values 100, 200 and
                // 300, the three requests are 93, 1300 and 125, and the answers must be 100, 300
                // and 100.
                EXPECT_EQ(low.back, list[1]) << name;
                EXPECT_NE(low.info & SANE_INFO_INEXACT, 0) << name;
                const SetResult high = SetWord(i, list[list[0]] + 1000);
                EXPECT_EQ(high.back, list[list[0]]) << name;
                EXPECT_NE(high.info & SANE_INFO_INEXACT, 0) << name;
                if (list[0] >= 2) {
                    // A quarter of the way up is clearly nearer to the first value. The gap must
                    // be at least 4, or the integer division gives 0 and the request is an exact
                    // value.
                    const SetResult near = SetWord(i, list[1] + (list[2] - list[1]) / 4);
                    EXPECT_EQ(near.status, SANE_STATUS_GOOD) << name;
                    EXPECT_EQ(near.back, list[1]) << name;
                    EXPECT_NE(near.info & SANE_INFO_INEXACT, 0) << name;
                    EXPECT_EQ(GetWord(i), list[1]) << name;
                }
                break;
            }
            case SANE_CONSTRAINT_NONE:
                if (d->type == SANE_TYPE_BOOL) {
                    for (SANE_Word b : {SANE_FALSE, SANE_TRUE}) {
                        const SetResult s = SetWord(i, b);
                        EXPECT_EQ(s.status, SANE_STATUS_GOOD) << name;
                        EXPECT_EQ(s.info & SANE_INFO_INEXACT, 0) << name;
                        EXPECT_EQ(GetWord(i), b) << name;
                    }
                    // The loop ended on SANE_TRUE, so a refused 2 must leave SANE_TRUE in place.
                    EXPECT_EQ(SetWord(i, 2).status, SANE_STATUS_INVAL) << name;
                    EXPECT_EQ(GetWord(i), SANE_TRUE) << name;
                }
                break;
        }
        // Put the option back as it was (the area options interact).
        std::vector<SANE_Byte> value = before;
        sane_control_option(h_, i, SANE_ACTION_SET_VALUE, value.data(), nullptr);
    }
}

TEST_F(SaneOptionRules, NothingChangesWhileADocumentIsDeliveredAndIoCallsNeedAScan) {
    SANE_Int fd = -1;
    // With no scan running both modes are refused alike, so the status depends on the scan state
    // and not on the argument.
    EXPECT_EQ(sane_set_io_mode(h_, SANE_FALSE), SANE_STATUS_INVAL);
    EXPECT_EQ(sane_set_io_mode(h_, SANE_TRUE), SANE_STATUS_INVAL);
    EXPECT_EQ(sane_get_select_fd(h_, &fd), SANE_STATUS_INVAL);

    ASSERT_EQ(sane_start(h_), SANE_STATUS_GOOD);
    // Blocking I/O is always there; a read never waits, so non-blocking is too.
    EXPECT_EQ(sane_set_io_mode(h_, SANE_FALSE), SANE_STATUS_GOOD);
    EXPECT_EQ(sane_set_io_mode(h_, SANE_TRUE), SANE_STATUS_GOOD);
    // UNSUPPORTED during a scan, against INVAL before it, tells a caller that there is no
    // descriptor to wait on, rather than that the call came at the wrong time.
    EXPECT_EQ(sane_get_select_fd(h_, &fd), SANE_STATUS_UNSUPPORTED);
    for (SANE_Int i = 1; i < count_; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        if (d->type == SANE_TYPE_GROUP || !SANE_OPTION_IS_SETTABLE(d->cap)) continue;
        std::vector<SANE_Byte> value = Get(i);  // the value it has: refused all the same
        // Starts at -1 so that the 0 expected below must have been written by the backend, even
        // though it refused the call.
        SANE_Int info = -1;
        EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_SET_VALUE, value.data(), &info),
                  SANE_STATUS_DEVICE_BUSY)
            << d->name;
        EXPECT_EQ(info, 0) << d->name;
    }
    // The frame as sane_start announced it, whatever was asked meanwhile.
    SANE_Parameters announced{};
    // Asked after the refused settings, so the byte count below also shows that none of them
    // altered the frame.
    ASSERT_EQ(sane_get_parameters(h_, &announced), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> buffer(65536);
    SANE_Int n = 0;
    long long bytes = 0;
    SANE_Status s;
    // A read may deliver less than the buffer holds, so n is added up until the status is no
    // longer GOOD. A frame of 800 bytes by 300 lines, 240000 bytes, takes at least four reads.
    while ((s = sane_read(h_, buffer.data(), static_cast<SANE_Int>(buffer.size()), &n)) ==
           SANE_STATUS_GOOD)
        bytes += n;
    EXPECT_EQ(s, SANE_STATUS_EOF);
    // Widened before multiplying, so that a large frame cannot overflow an int.
    EXPECT_EQ(bytes, static_cast<long long>(announced.bytes_per_line) * announced.lines);
    // The last frame is read: the scan is over, options may change again.
    EXPECT_EQ(sane_set_io_mode(h_, SANE_FALSE), SANE_STATUS_INVAL);
    sane_cancel(h_);
    for (SANE_Int i = 1; i < count_; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h_, i);
        if (d->type == SANE_TYPE_GROUP || !SANE_OPTION_IS_SETTABLE(d->cap)) continue;
        std::vector<SANE_Byte> value = Get(i);
        // The same kind of write that was refused as busy during the scan is now accepted. Each
        // option gets back its own current value, so nothing needs restoring.
        EXPECT_EQ(sane_control_option(h_, i, SANE_ACTION_SET_VALUE, value.data(), nullptr),
                  SANE_STATUS_GOOD)
            << d->name;
    }
}

}  // namespace
