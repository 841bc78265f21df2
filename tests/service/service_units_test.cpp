// The service's rules one by one, without a network: the guard's decisions (Host,
// Origin, CORS and private-network preflights, bearer tokens, rate), the settings and
// the token file, the path rules, the bounded event queue, the image store's limits and
// the encoded images (checked by djpeg and ImageMagick's identify).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "service/api.h"
#include "service/device.h"
#include "service/event_queue.h"
#include "service/guard.h"
#include "service/image_encode.h"
#include "service/image_store.h"
#include "service/settings.h"
#include "tests/support/temp_folder.h"

namespace kx72::service {
namespace {

namespace fs = std::filesystem;

// The whole Host value has to match, port included. The name's case doesn't matter, but a missing
// port, a trailing dot or a trailing space is refused. "localhost:172720" begins with the right
// text, so a prefix comparison would wrongly let it in.
TEST(ServiceGuard, HostMustNameTheServiceOnLoopback) {
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:17272", true},     {"localhost:17272", true},   {"LOCALHOST:17272", true},
        {"[::1]:17272", true},         {"127.0.0.1", false},        {"127.0.0.1:80", false},
        {"evil.example:17272", false}, {"127.0.0.2:17272", false},  {"", false},
        {"localhost.:17272", false},   {"127.0.0.1:17272 ", false}, {"localhost:172720", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HostAllowed(c.host, 17272), c.allowed) << c.host;
}

// Scheme, host and port all count towards an origin, and only letter case is ignored. The port
// given to the policy makes the two loopback origins pass without being listed, which is why 17272
// is accepted and 17273 is not.
TEST(ServiceGuard, OnlyListedOriginsAndTheServiceItselfAreAllowed) {
    const OriginPolicy policy({"https://teller.bank.example"}, 17272);
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"https://teller.bank.example", true},
        {"HTTPS://Teller.Bank.Example", true},
        {"http://127.0.0.1:17272", true},
        {"http://localhost:17272", true},
        {"http://teller.bank.example", false},  // another scheme is another origin
        {"https://teller.bank.example:444", false},
        {"https://teller.bank.example.evil.example", false},
        {"null", false},
        {"", false},
        {"http://127.0.0.1:17273", false},
    };
    for (const auto& c : cases) EXPECT_EQ(policy.Allowed(c.origin), c.allowed) << c.origin;
}

TEST(ServiceGuard, BearerTokensMustMatchExactly) {
    const std::string token(64, 'a');
    EXPECT_TRUE(BearerMatches("Bearer " + token, token));
    EXPECT_TRUE(BearerMatches("bearer " + token, token));
    // Near misses around a 64-character token: no scheme, another scheme, one character too many,
    // one too few, and the right length with a different last character.
    for (const std::string& bad : std::vector<std::string>{
             "", "Bearer", "Bearer ", "Basic " + token, "Bearer " + token + "a",
             "Bearer " + token.substr(1), "Bearer " + std::string(63, 'a') + "b", token})
        EXPECT_FALSE(BearerMatches(bad, token)) << bad;
    EXPECT_FALSE(BearerMatches("Bearer ", ""));  // a service without a token lets no one in
    // The token may also arrive as an entry "bearer.<token>" in a comma-separated list. A list
    // without that entry fails, and so does an entry with one extra character.
    EXPECT_TRUE(ProtocolTokenMatches("kx72-events, bearer." + token, token));
    EXPECT_FALSE(ProtocolTokenMatches("kx72-events", token));
    EXPECT_FALSE(ProtocolTokenMatches("kx72-events, bearer." + token + "0", token));
}

// Each row goes through Judge, and the status, the preflight flag and the presence of two response
// headers are compared. Status 0 means the request is not refused; any other value is the HTTP
// status of the refusal.
TEST(ServiceGuard, VerdictsForEveryKindOfRequest) {
    const std::string token(64, 'b');
    const std::string bearer = "Bearer " + token;
    const OriginPolicy origins({"https://teller.bank.example"}, 17272);
    struct Case {
        const char* what;
        RequestFacts facts;
        int status;
        bool cors, private_network, preflight;
    };
    // has_origin follows from the text, so an empty origin here stands for a request without that
    // header. The arguments are views, and the strings built at run time are locals that outlive
    // the table, so the rows hold whether RequestFacts copies the text or only refers to it.
    auto facts = [](std::string_view method, std::string_view path, std::string_view host,
                    std::string_view origin, std::string_view authorization,
                    bool private_network = false) {
        RequestFacts f;
        f.method = method;
        f.path = path;
        f.host = host;
        f.origin = origin;
        f.has_origin = !origin.empty();
        f.authorization = authorization;
        f.preflight_private_network = private_network;
        return f;
    };
    const std::string good = "https://teller.bank.example", bad = "https://evil.example";
    // The rows also fix which rule wins. A foreign Host gives 421 and a foreign origin gives 403
    // even with the right token. A preflight passes without a token, since browsers send none with
    // it. The page at "/" needs no token either, but its Host is still checked.
    const Case cases[] = {
        {"API call with token", facts("GET", "/v1/devices", "127.0.0.1:17272", "", bearer), 0,
         false, false, false},
        {"no token", facts("GET", "/v1/devices", "127.0.0.1:17272", "", ""), 401, false, false,
         false},
        {"rebinding Host", facts("GET", "/v1/devices", "evil.example:17272", "", bearer), 421,
         false, false, false},
        {"allowed origin", facts("POST", "/v1/scans", "localhost:17272", good, bearer), 0, true,
         false, false},
        {"other origin, token and all", facts("POST", "/v1/scans", "localhost:17272", bad, bearer),
         403, false, false, false},
        {"preflight, allowed origin, private network",
         facts("OPTIONS", "/v1/scans", "127.0.0.1:17272", good, "", true), 0, true, true, true},
        {"preflight, other origin, private network",
         facts("OPTIONS", "/v1/scans", "127.0.0.1:17272", bad, "", true), 403, false, false, false},
        {"teller page without token", facts("GET", "/", "127.0.0.1:17272", "", ""), 0, false, false,
         false},
        {"teller page from a rebinding name", facts("GET", "/", "evil.example:17272", "", ""), 421,
         false, false, false},
    };
    for (const Case& c : cases) {
        const Verdict v = Judge(c.facts, origins, 17272, token);
        EXPECT_EQ(v.status, c.status) << c.what;
        EXPECT_EQ(v.preflight, c.preflight) << c.what;
        // Looks for the exact header name, case included, and ignores the value, so these rows
        // prove only that a header is present or absent.
        auto has = [&](const std::string& name) {
            for (const auto& [n, value] : v.headers)
                if (n == name) return true;
            return false;
        };
        EXPECT_EQ(has("Access-Control-Allow-Origin"), c.cors) << c.what;
        EXPECT_EQ(has("Access-Control-Allow-Private-Network"), c.private_network) << c.what;
        // The reason text must not repeat the token, whatever the verdict.
        EXPECT_EQ(v.reason.find(token), std::string::npos) << c.what;
    }
}

TEST(ServiceGuard, RateLimiterAllowsTheBurstThenTheRate) {
    // Ten tokens a second with a burst of five. Time is passed in as an argument, so the test
    // moves the clock by adding to t0 and never sleeps.
    RateLimiter limiter(10, 5);
    const auto t0 = RateLimiter::Clock::now();
    int taken = 0;
    // Take's result counts as 0 or 1. All twenty calls share one instant, so nothing refills
    // between them and only the burst of five succeeds.
    for (int i = 0; i < 20; ++i) taken += limiter.Take(t0);
    EXPECT_EQ(taken, 5);
    // 50 ms at ten a second is half a token, too little for one request. The refused call must
    // cost nothing: at 150 ms there are 1.5 tokens, taking one leaves 0.5, and at 160 ms there are
    // only 0.6.
    EXPECT_FALSE(limiter.Take(t0 + std::chrono::milliseconds(50)));
    EXPECT_TRUE(limiter.Take(t0 + std::chrono::milliseconds(150)));  // 1.5 tokens came back
    EXPECT_FALSE(limiter.Take(t0 + std::chrono::milliseconds(160)));
}

TEST(ServicePaths, NoSegmentCanClimbOrHide) {
    // A path must start with a slash, and no segment may be empty, "." or "..". A trailing slash
    // counts as an empty last segment, so "/v1/" is refused as well.
    for (const char* bad : {"", "v1", "/v1//scans", "/v1/../etc", "/v1/./scans", "/v1/"})
        EXPECT_FALSE(Segments(bad)) << bad;
    EXPECT_EQ(*Segments("/v1/scans/3/events"),
              (std::vector<std::string>{"v1", "scans", "3", "events"}));
    // Zero is the answer for whatever is not a plain positive decimal number, so it can't be an id
    // itself. Leading zeros are refused, which leaves each id one spelling, and 9999999999 is
    // refused because it doesn't fit a 32-bit int.
    const struct {
        const char* text;
        int id;
    } ids[] = {{"1", 1},   {"42", 42},        {"0", 0},  {"01", 0},  {"-1", 0},
               {"1e3", 0}, {"9999999999", 0}, {"..", 0}, {"%2e", 0}, {"", 0}};
    for (const auto& c : ids) EXPECT_EQ(ParseId(c.text), c.id) << c.text;
}

TEST(ServiceSettings, OriginsAndLimitsAreReadAndBadValuesReported) {
    kx72::test::TempFolder folder{"kx72-service"};
    const fs::path ini = folder.path() / "service.ini";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before LoadSettings reads it. Origins may be separated by commas or by spaces.
    std::ofstream(ini) << "[SERVICE]\nPORT=18000\nORIGINS=https://a.example, http://b.example:8080 "
                          "* https://c.example/path null\nMAX_DOCUMENTS=0\nRATE=7\n";
    std::vector<std::string> problems;
    const Settings s = LoadSettings(ini, &problems);
    EXPECT_EQ(s.port, 18000);
    // A refused entry doesn't spoil its neighbours: the two good origins are kept in their order.
    EXPECT_EQ(s.origins, (std::vector<std::string>{"https://a.example", "http://b.example:8080"}));
    // Zero is refused, so the field keeps its default, which is read from a fresh Settings and not
    // repeated here as a number.
    EXPECT_EQ(s.max_documents, Settings{}.max_documents);
    EXPECT_EQ(s.requests_per_second, 7);
    EXPECT_EQ(problems.size(), 4u);  // *, the path, null, MAX_DOCUMENTS=0
}

TEST(ServiceSettings, ImageCheckLimitsComeFromTheChecksSection) {
    kx72::test::TempFolder folder{"kx72-service"};
    const fs::path ini = folder.path() / "service.ini";
    double skew = 0, defaults = 0;
    // The default is read first for the comparison at the end. The temporary Settings lives until
    // the call has returned, so the raw pointer stays valid for it.
    ASSERT_EQ(kxcChecksGet(Settings{}.check_limits.get(), "SKEW_DEG", &defaults), KXC_OK);

    std::ofstream(ini) << "[CHECKS]\nSKEW_DEG=1.5\n";
    std::vector<std::string> problems;
    Settings s = LoadSettings(ini, &problems);
    ASSERT_EQ(kxcChecksGet(s.check_limits.get(), "SKEW_DEG", &skew), KXC_OK);
    EXPECT_EQ(skew, 1.5);
    EXPECT_TRUE(problems.empty());

    // A bad value is named, and every limit stays at its default.
    std::ofstream(ini) << "[CHECKS]\nSKEW_DEG=1.5\nSTREAKS=many\n";
    s = LoadSettings(ini, &problems);
    // The same vector is passed to both loads and was empty after the first, so the one entry
    // comes from the second.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("STREAKS=many"), std::string::npos) << problems[0];
    ASSERT_EQ(kxcChecksGet(s.check_limits.get(), "SKEW_DEG", &skew), KXC_OK);
    // SKEW_DEG=1.5 is valid by itself, yet it is dropped along with the bad STREAKS value: the
    // section counts as a whole or not at all.
    EXPECT_EQ(skew, defaults);
}

TEST(ServiceToken, StoredReadableByTheUserOnlyAndReplacedWhenExposed) {
    kx72::test::TempFolder folder{"kx72-service"};
    // The test doesn't create config/kx72, so LoadOrCreateToken has to make the folders as well as
    // the file.
    const fs::path file = folder.path() / "config" / "kx72" / "service-token";
    std::string error;
    const std::string token = LoadOrCreateToken(file, &error);
    ASSERT_EQ(token.size(), 64u) << error;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask removes the file type bits from st_mode and leaves only the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(LoadOrCreateToken(file, &error), token);  // kept across starts
    // A token others could read is no secret any more: a new one replaces it.
    ::chmod(file.c_str(), 0644);
    const std::string replaced = LoadOrCreateToken(file, &error);
    EXPECT_EQ(replaced.size(), 64u);
    EXPECT_NE(replaced, token);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A link at the token's name is not followed.
    const fs::path target = folder.path() / "elsewhere";
    // The target holds a token of the right length and gets mode 0600, so the link itself is the
    // only thing left to object to.
    std::ofstream(target) << std::string(64, 'c') << "\n";
    ::chmod(target.c_str(), 0600);
    // The name must be free first, because create_symlink throws if something is already there.
    fs::remove(file);
    fs::create_symlink(target, file);
    EXPECT_NE(LoadOrCreateToken(file, &error), std::string(64, 'c'));
    // The link has been replaced by a file of the service's own.
    EXPECT_FALSE(fs::is_symlink(file));
}

TEST(ServiceEventQueue, AFullQueueHoldsTheProducerUntilTheClientReads) {
    EventQueue queue(2);
    ASSERT_TRUE(queue.Push("1"));
    ASSERT_TRUE(queue.Push("2"));
    EXPECT_FALSE(queue.HasRoom());
    auto third = std::async(std::launch::async, [&] { return queue.Push("3"); });
    // Still pending after 50 ms means Push is blocked. Had it returned false for a full queue, the
    // future would already be ready.
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(queue.TryPop(), "1");
    // get() waits for the producer to finish, so the size checked next doesn't depend on thread
    // timing.
    EXPECT_TRUE(third.get());
    EXPECT_EQ(queue.size(), 2u);
    // The summary passes a full queue; the queue then drains.
    EXPECT_TRUE(queue.Push("summary", true));
    // The summary went in past the limit of two but at the end, so the order stays first in, first
    // out.
    EXPECT_EQ(queue.TryPop(), "2");
    EXPECT_EQ(queue.TryPop(), "3");
    EXPECT_FALSE(queue.Drained());
    EXPECT_EQ(queue.TryPop(), "summary");
    EXPECT_TRUE(queue.Drained());
}

TEST(ServiceEventQueue, AClientThatLeavesReleasesAWaitingProducer) {
    EventQueue queue(1);
    ASSERT_TRUE(queue.Push("1"));
    // Close may run before or after these threads start to wait, and false is expected in both
    // cases. The futures are declared after the queue, so their destructors join the threads
    // before the queue is destroyed.
    auto waiting = std::async(std::launch::async, [&] { return queue.Push("2"); });
    auto room =
        std::async(std::launch::async, [&] { return queue.WaitForRoom([] { return false; }); });
    queue.Close();
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(room.get());
    EXPECT_FALSE(queue.Push("3"));
}

TEST(ServiceImageStore, KeepsWithinItsLimitsUntilReleased) {
    using namespace std::chrono;
    // At most two documents, 1 MiB (1 << 20 bytes) and thirty minutes of age.
    ImageStore store(2, 1 << 20, minutes(30));
    const auto t0 = ImageStore::Clock::now();
    ASSERT_TRUE(store.HasRoom(t0));
    store.Put(1, 1, ImageFormat::kJpeg, "front-1", "rear-1", t0);
    store.Put(1, 2, ImageFormat::kJpeg, "front-2", "", t0);
    EXPECT_FALSE(store.HasRoom(t0));  // two documents: full
    EXPECT_EQ(*store.Get(1, 1, "rear", ImageFormat::kJpeg), "rear-1");
    EXPECT_EQ(store.Get(1, 2, "rear", ImageFormat::kJpeg), nullptr);  // no rear kept
    EXPECT_EQ(store.Get(1, 1, "front", ImageFormat::kPng), nullptr);  // kept as JPEG
    EXPECT_EQ(store.Get(1, 1, "../front", ImageFormat::kJpeg), nullptr);
    // With a document number only that document goes; without one, every document of the scan
    // goes. The result is the number released, so Release(1) below also gives 1, as only document
    // 1 is left by then.
    EXPECT_EQ(store.Release(1, 2), 1u);
    EXPECT_TRUE(store.HasRoom(t0));
    store.Put(2, 1, ImageFormat::kPng, "f", "r", t0);
    EXPECT_EQ(store.Release(1), 1u);
    EXPECT_EQ(store.documents(), 1u);
    // Past the age limit a document goes by itself.
    EXPECT_TRUE(store.HasRoom(t0 + minutes(31)));
    // HasRoom itself drops expired documents, since no other call came between, and their bytes
    // are given back too.
    EXPECT_EQ(store.documents(), 0u);
    EXPECT_EQ(store.bytes(), 0u);
    ImageStore small(10, 8, minutes(30));
    // Front and rear count together: 5 + 4 = 9 bytes against a limit of 8. Put still takes the
    // document; it is HasRoom that then says no, so callers have to ask before they add more.
    small.Put(1, 1, ImageFormat::kJpeg, "12345", "6789", t0);
    EXPECT_FALSE(small.HasRoom(t0));  // the byte limit counts too
}

// An image's answer carries the store's own bytes, not a copy made per request, and
// they stay whole when the document is released before the answer has gone out.
TEST(ServiceImageStore, AnswersShareTheStoredBytes) {
    // The order of declaration matters: each object is built from those above it, and destruction
    // runs in reverse.
    Settings settings;
    ImageStore store(10, 1 << 20, std::chrono::minutes(30));
    Devices devices(settings, store);
    Api api(devices, store);
    store.Put(3, 1, ImageFormat::kJpeg, std::string(70000, 'f'), "rear");
    Response answer;
    // The callback writes to answer by reference, and the checks follow directly, so this request
    // has to be answered before Handle returns.
    api.Handle({"GET", "/v1/scans/3/documents/1/front.jpg", "", ""},
               [&answer](Response r) { answer = std::move(r); });
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "image/jpeg");
    ASSERT_TRUE(answer.shared_body);
    // This compares pointers, not contents: a copy with equal bytes would fail.
    EXPECT_EQ(answer.shared_body, store.Get(3, 1, "front", ImageFormat::kJpeg));
    EXPECT_EQ(store.Release(3), 1u);
    // The store has let go of the image by now, and the answer's share alone keeps the bytes
    // alive.
    EXPECT_EQ(*answer.shared_body, std::string(70000, 'f'));
}

TEST(ServiceImages, EncodedSidesAreValidJpegAndPng) {
    kx72::test::TempFolder folder{"kx72-service"};
    // Width, height, bits per pixel, then the pixels without padding: 40 * 30 = 1200 bytes here
    // and 20 * 10 * 3 = 600 for the colour image.
    RawImage grey{40, 30, 8, std::string(40 * 30, '\0')};
    // The value wraps after 255, so pixel 256 is 0 again and the picture is a repeating ramp.
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = static_cast<char>(i);
    RawImage rgb{20, 10, 24, std::string(20 * 10 * 3, '\x80')};
    struct Case {
        RawImage* image;
        ImageFormat format;
        const char* expect;  // identify's words
    } cases[] = {{&grey, ImageFormat::kJpeg, "JPEG 40x30"},
                 {&grey, ImageFormat::kPng, "PNG 40x30"},
                 {&rgb, ImageFormat::kJpeg, "JPEG 20x10"},
                 {&rgb, ImageFormat::kPng, "PNG 20x10"}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string bytes = EncodeImage(*c.image, c.format, 80);
        ASSERT_FALSE(bytes.empty());
        const fs::path file =
            folder.path() / ("side" + std::to_string(n++) + "." + Extension(c.format));
        std::ofstream(file, std::ios::binary) << bytes;
        const std::string command = "identify " + file.string() + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        // Zeroed so that the messages below can print it even when identify wrote nothing.
        char line[512] = {};
        const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        // The pipe is closed before the read is judged, so it doesn't stay open on failure. Zero
        // means the command ran and exited without error.
        EXPECT_EQ(::pclose(pipe), 0) << line;
        EXPECT_TRUE(read);
        EXPECT_NE(std::string(line).find(c.expect), std::string::npos) << line;
    }
    // Ten bytes where 1200 are needed: the encoder has to compare the size with the dimensions
    // before it reads pixels, and it reports the mismatch as an empty string.
    RawImage wrong{40, 30, 8, std::string(10, '\0')};
    EXPECT_TRUE(EncodeImage(wrong, ImageFormat::kJpeg, 80).empty());
    EXPECT_TRUE(EncodeImage(wrong, ImageFormat::kPng, 80).empty());
}

// The library hands its pixels over bottom row first; the served picture is upright.
TEST(ServiceImages, TheBufferBottomRowComesOutAtTheBottom) {
    kx72::test::TempFolder folder{"kx72-service"};
    RawImage marked{40, 30, 8, std::string(40 * 30, '\xff')};
    std::fill_n(marked.pixels.begin(), 40, '\0');  // the first row held: the picture's bottom
    const fs::path file = folder.path() / "marked.png";
    std::ofstream(file, std::ios::binary) << EncodeImage(marked, ImageFormat::kPng, 80);
    // Samples column 5 in the top row (0) and in the last of the 30 rows (29); fx gives 1 for
    // white and 0 for black. PNG is lossless, so the values come out exact, where JPEG could blur
    // the edge next to the single black row.
    const std::string command =
        "convert " + file.string() + " -format '%[fx:p{5,0}] %[fx:p{5,29}]' info: 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(::pclose(pipe), 0) << line;
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "1 0") << "top row white, bottom row black";
}

}  // namespace
}  // namespace kx72::service
