// The image checks on generated cheques: each check passes on clean documents of every
// design and fails on its own defect, with the measured value near the defect's size.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "tests/document_checks/accuracy.h"
#include "tests/document_checks/checks_harness.h"

namespace kx72::test {
namespace {

struct LimitsDeleter {
    void operator()(kxcChecks* c) const { kxcChecksFree(c); }
};
using Limits = std::unique_ptr<kxcChecks, LimitsDeleter>;

Limits Defaults() {
    return Limits(kxcChecksNew());
}

// Each check fails on its own defect, measuring it, and the other checks mostly stay
// quiet: a table of one defect per check, on different designs and resolutions.
TEST(DocumentChecks, EachCheckFailsOnItsDefect) {
    struct Case {
        const char* check;
        double truth;      // the defect's true size in the finding's unit (-1: not scored)
        double tolerance;  // allowed measurement error
        void (*make)(ChequeRecipe*);
    };
    const Case cases[] = {
        {"skew", 1.4, 0.2, [](ChequeRecipe* s) { s->defects.skew_deg = -1.4; }},
        {"folded_corner", 14, 1.5,
         [](ChequeRecipe* s) {
             s->defects.fold_corner = 2;
             s->defects.fold_along_mm = 14;
             s->defects.fold_across_mm = 9;
         }},
        {"torn_edge", 9, 1.5,
         [](ChequeRecipe* s) {
             s->defects.tear_edge = 1;
             s->defects.tear_depth_mm = 9;
         }},
        {"piggyback", 7, 1.0,
         [](ChequeRecipe* s) {
             s->defects.piggyback = true;
             s->defects.piggyback_dx_mm = 30;
             s->defects.piggyback_dy_mm = 7;
         }},
        {"undersize", 120, 1.0, [](ChequeRecipe* s) { s->width_mm = 120; }},
        {"oversize", 240, 1.0, [](ChequeRecipe* s) { s->width_mm = 240; }},
        {"too_dark", -1, 0, [](ChequeRecipe* s) { s->defects.dark = 0.35; }},
        {"too_light", -1, 0, [](ChequeRecipe* s) { s->defects.light = 0.2; }},
        {"blank", -1, 0, [](ChequeRecipe* s) { s->defects.ink = 0; }},
        {"streak", 1, 0,
         [](ChequeRecipe* s) {
             s->defects.streak_column = 500;
             s->defects.streak_level = 90;
         }},
        {"out_of_focus", -1, 0, [](ChequeRecipe* s) { s->defects.blur = 6; }},
    };
    const Limits limits = Defaults();
    int k = 0;
    for (const Case& c : cases) {
        ChequeRecipe recipe;
        recipe.design = k % kDesigns;
        recipe.dpi = k % 2 ? 300 : 200;
        recipe.colour = k % 3 == 0;
        recipe.seed = static_cast<unsigned>(100 + k++);
        c.make(&recipe);
        const auto findings = RunChecks(limits.get(), MakeCheque(recipe));
        const kxcFinding f = FindingOf(findings, c.check);
        EXPECT_EQ(f.pass, 0) << c.check << ": " << Describe(findings);
        if (c.truth >= 0) {
            EXPECT_NEAR(f.value, c.truth, c.tolerance) << c.check;
        }
    }
}

// The rear: its own size against the front's, streaks and tones judged on it too, and
// blank only when asked for.
TEST(DocumentChecks, RearIsJudgedForMismatchStreaksAndOptionallyBlank) {
    const Limits limits = Defaults();
    ChequeRecipe recipe;
    const ChequeImage front = MakeCheque(recipe);
    recipe.seed = 2;
    recipe.width_mm = 168;
    recipe.defects.ink = 0;
    recipe.defects.streak_column = 400;
    recipe.defects.streak_level = 200;
    recipe.defects.streak_width = 2;
    const ChequeImage rear = MakeCheque(recipe);
    auto findings = RunChecks(limits.get(), front, &rear);
    const kxcFinding mismatch = FindingOf(findings, "front_rear_mismatch");
    EXPECT_EQ(mismatch.pass, 0) << Describe(findings);
    EXPECT_NEAR(mismatch.value, 7, 0.5);
    EXPECT_EQ(FindingOf(findings, "streak", KXC_SIDE_REAR).pass, 0) << Describe(findings);
    EXPECT_STREQ(FindingOf(findings, "blank", KXC_SIDE_REAR).name, "missing");
    ASSERT_EQ(kxcChecksSet(limits.get(), "blank_rear", "1"), KXC_OK);
    findings = RunChecks(limits.get(), front, &rear);
    EXPECT_EQ(FindingOf(findings, "blank", KXC_SIDE_REAR).pass, 0) << Describe(findings);
}

// compressed_size: bytes per square inch of the document against the bounds of its
// compression; sides written otherwise are not judged.
TEST(DocumentChecks, CompressedSizeKeepsWithinTheBoundsOfItsCompression) {
    const Limits limits = Defaults();
    const ChequeImage image = MakeCheque(ChequeRecipe{});  // 175 x 80 mm: 21.7 square inches
    struct Case {
        int compression;
        long long bytes;
        bool judged, pass;
        double limit;
    };
    const Case cases[] = {
        {KXC_COMPRESSION_G4, 20000, true, true, 8000},
        {KXC_COMPRESSION_G4, 1500, true, false, 150},
        {KXC_COMPRESSION_G4, 400000, true, false, 8000},
        {KXC_COMPRESSION_JPEG, 60000, true, true, 60000},
        {KXC_COMPRESSION_JPEG, 9000, true, false, 600},
        {KXC_COMPRESSION_NONE, 9000, false, true, 0},
        {KXC_COMPRESSION_JPEG, 0, false, true, 0},
    };
    for (const Case& c : cases) {
        kxcSide side = image.Side();
        side.compression = c.compression;
        side.file_bytes = c.bytes;
        kxcFinding findings[KXC_MAX_FINDINGS];
        const int n = kxcCheckDocument(limits.get(), &side, nullptr, findings, KXC_MAX_FINDINGS);
        ASSERT_GT(n, 0);
        const kxcFinding f = FindingOf({findings, findings + n}, "compressed_size");
        EXPECT_EQ(std::string(f.name) != "missing", c.judged) << c.bytes;
        if (!c.judged) continue;
        EXPECT_EQ(f.pass != 0, c.pass) << c.bytes;
        EXPECT_EQ(f.limit, c.limit) << c.bytes;
        EXPECT_NEAR(f.value, c.bytes / (175.0 * 80 / 645.16), c.bytes * 0.01);
    }
}

// Limits: set by key without regard to case, read from a [CHECKS] section, refused with
// the key named when they are not numbers; OFF drops findings.
TEST(DocumentChecks, LimitsComeFromKeysAndSettingsFiles) {
    const Limits limits = Defaults();
    double value = 0;
    ASSERT_EQ(kxcChecksGet(limits.get(), "SKEW_DEG", &value), KXC_OK);
    EXPECT_EQ(value, 0.8);
    EXPECT_EQ(kxcChecksSet(limits.get(), "skew_deg", "1.5"), KXC_OK);
    EXPECT_EQ(kxcChecksGet(limits.get(), "Skew_Deg", &value), KXC_OK);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(kxcChecksSet(limits.get(), "SKEW_DEG", "steep"), KXC_ERR_ARGUMENT);
    EXPECT_EQ(kxcChecksSet(limits.get(), "SKEW_DEG", "-1"), KXC_ERR_ARGUMENT);
    EXPECT_EQ(kxcChecksSet(limits.get(), "SKEW", "1"), KXC_ERR_UNKNOWN_KEY);
    EXPECT_EQ(kxcChecksSet(limits.get(), "OFF", "skew, frobnicate"), KXC_ERR_ARGUMENT);
    EXPECT_EQ(kxcChecksGet(limits.get(), "SKEW_DEG", &value), KXC_OK);
    EXPECT_EQ(value, 1.5) << "a refused value changes nothing";
    EXPECT_STREQ(kxcChecksKey(0), "UNDERSIZE_WIDTH_MM");
    int keys = 0;
    while (kxcChecksKey(keys) != nullptr) ++keys;
    EXPECT_STREQ(kxcChecksKey(keys - 1), "OFF");

    const std::string path = ::testing::TempDir() + "/checks_limits.ini";
    {
        std::ofstream ini(path);
        ini << "[IMAGE]\nSKEW_DEG=9\n[checks]\nskew_deg = 0.5\nOFF=streak blank\n";
    }
    char error[128] = "";
    ASSERT_EQ(kxcChecksLoad(limits.get(), path.c_str(), nullptr, error, sizeof error), KXC_OK)
        << error;
    EXPECT_EQ(kxcChecksGet(limits.get(), "SKEW_DEG", &value), KXC_OK);
    EXPECT_EQ(value, 0.5);
    ChequeRecipe recipe;
    recipe.defects.ink = 0;
    const auto findings = RunChecks(limits.get(), MakeCheque(recipe));
    EXPECT_STREQ(FindingOf(findings, "blank").name, "missing");
    EXPECT_STREQ(FindingOf(findings, "streak").name, "missing");
    EXPECT_STREQ(FindingOf(findings, "skew").name, "skew");
    {
        std::ofstream ini(path);
        ini << "[CHECKS]\nTORN_EDGE_MM=6mm\n";
    }
    EXPECT_EQ(kxcChecksLoad(limits.get(), path.c_str(), nullptr, error, sizeof error),
              KXC_ERR_ARGUMENT);
    EXPECT_NE(std::string(error).find("TORN_EDGE_MM=6mm"), std::string::npos) << error;
    EXPECT_EQ(
        kxcChecksLoad(limits.get(), (path + ".missing").c_str(), nullptr, error, sizeof error),
        KXC_ERR_FILE);
    std::remove(path.c_str());
}

// Malformed images are refused, and a bottom-up buffer (negative stride) reads as the
// same document as its top-down copy.
TEST(DocumentChecks, ImagesAreValidatedAndMayBeStoredBottomUp) {
    const Limits limits = Defaults();
    ChequeRecipe recipe;
    recipe.defects.fold_corner = 0;
    recipe.defects.fold_along_mm = recipe.defects.fold_across_mm = 15;
    const ChequeImage image = MakeCheque(recipe);
    kxcFinding findings[KXC_MAX_FINDINGS];
    kxcSide side = image.Side();
    side.channels = 2;
    EXPECT_EQ(kxcCheckDocument(limits.get(), &side, nullptr, findings, KXC_MAX_FINDINGS),
              KXC_ERR_ARGUMENT);
    side = image.Side();
    side.stride = side.width - 1;
    EXPECT_EQ(kxcCheckDocument(limits.get(), &side, nullptr, findings, KXC_MAX_FINDINGS),
              KXC_ERR_ARGUMENT);
    EXPECT_EQ(kxcCheckDocument(limits.get(), nullptr, nullptr, findings, KXC_MAX_FINDINGS),
              KXC_ERR_ARGUMENT);
    std::vector<uint8_t> flipped(image.pixels.size());
    for (int y = 0; y < image.height; ++y)
        std::copy_n(image.pixels.begin() + static_cast<long>(y) * image.width, image.width,
                    flipped.begin() + static_cast<long>(image.height - 1 - y) * image.width);
    side = image.Side();
    side.pixels = flipped.data() + static_cast<std::size_t>(image.height - 1) * image.width;
    side.stride = -image.width;
    const int n = kxcCheckDocument(limits.get(), &side, nullptr, findings, KXC_MAX_FINDINGS);
    ASSERT_GT(n, 0);
    const kxcFinding f = FindingOf({findings, findings + n}, "folded_corner");
    EXPECT_EQ(f.pass, 0);
    EXPECT_NE(std::string(f.detail).find("top-left"), std::string::npos) << f.detail;
    // Fewer slots than findings: the count says how many there are.
    EXPECT_EQ(kxcCheckDocument(limits.get(), &side, nullptr, findings, 2), n);
}

// The generated set's scores meet the targets: at least 95% of the defects past a limit
// found, every check passing on the clean documents (every design at 200 and 300 dpi,
// grey and colour), skew within 0.2 deg and corner legs
// within 1.5 mm. (The full table: kx72_checks_accuracy, docs/image-checks.md.)
TEST(DocumentChecks, AccuracyOnTheGeneratedSetMeetsTheTargets) {
    AccuracyPlan plan;
    plan.clean_per_kind = 1;
    plan.variants = 1;
    const std::vector<CheckScore> scores = ScoreChecks(plan);
    const std::string table = MarkdownTable(scores);
    for (const CheckScore& s : scores) {
        EXPECT_GE(s.DetectionPercent(), 95) << s.check << "\n" << table;
        EXPECT_EQ(s.clean_alarms, 0) << s.check << "\n" << table;
        if (s.check == "skew") {
            EXPECT_LE(s.error_max, 0.2) << table;
        }
        if (s.check == "folded_corner") {
            EXPECT_LE(s.error_max, 1.5) << table;
        }
    }
}

}  // namespace
}  // namespace kx72::test
