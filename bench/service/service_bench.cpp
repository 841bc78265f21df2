// Images served by kx72-service against reading the same bytes from a file: one front
// side (a 300 dpi grey cheque as JPEG) fetched over a kept-alive loopback connection,
// and the same bytes read from a file in /tmp.
//
// BM_ServeOverRead is the figure: reads and fetches timed in interleaved pairs in this
// one process (each pair in the other order than the last), reported as the median and
// range of the pairs' ratios. The other rows time each path on its own;
// BM_ServeImageParsingClient shows what a client that parses every answer into a fresh
// string adds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "common/fileio/safe_file.h"
#include "service/api.h"
#include "service/device.h"
#include "service/http_server.h"
#include "service/image_encode.h"
#include "service/image_store.h"

namespace {

using namespace kx72::service;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr const char* kTarget = "/v1/scans/1/documents/1/front.jpg";

// A cheque-like side: 175 x 80 mm at 300 dpi, paper with noise and some ink.
std::string Side() {
    // 175 mm x 300 / 25.4 gives 2067 columns and 80 mm gives 945 rows: 1,953,315 bytes at one byte
    // per pixel.
    RawImage image{2067, 945, 8, std::string(2067u * 945u, '\0')};
    // The fixed seed gives the same noise in each run, and so an image of the same bytes.
    std::mt19937 random(7);
    // i / 2067 is the row: rows 0, 40, 80 and so on are dark lines of value 40, the others are
    // paper between 200 and 239.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<char>((i / 2067) % 40 == 0 ? 40 : 200 + random() % 40);
    return EncodeImage(image, ImageFormat::kJpeg, 80);
}

struct Fixture {
    Fixture() : bytes(Side()) {
        settings.port = 0;
        settings.requests_per_second = 1000000;
        settings.request_burst = 1000000;
        char folder[] = "/tmp/kx72-service-bench-XXXXXX";
        root = ::mkdtemp(folder);
        settings.token_file = root + "/token";
        std::string error;
        token = LoadOrCreateToken(settings.token_file, &error);
        store.Put(1, 1, ImageFormat::kJpeg, bytes, "");
        file = root + "/front.jpg";
        std::ofstream(file, std::ios::binary) << bytes;
        server = std::make_unique<Server>(settings, token, api, devices, nullptr);
        server->Listen(&error);
        server->Start();
    }
    ~Fixture() {
        server.reset();
        ::unlink(file.c_str());
        ::unlink(settings.token_file.c_str());
        ::rmdir(root.c_str());
    }
    http::request<http::empty_body> ImageRequest() const {
        http::request<http::empty_body> request{http::verb::get, kTarget, 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(server->port()));
        request.set(http::field::authorization, "Bearer " + token);
        return request;
    }
    std::string bytes, root, file, token;
    Settings settings;
    ImageStore store{10, 1u << 30, std::chrono::minutes(30)};
    Devices devices{settings, store};
    Api api{devices, store};
    std::unique_ptr<Server> server;
};

// Built on first use and shared by both benchmarks, so they handle the same bytes.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The file's own size as the limit, as a server that knows its files would read it: a
// larger limit would only measure clearing the spare room.
bool ReadImageFile(const Fixture& f, std::string* text) {
    return kx72::fileio::ReadRegularFile(f.file, f.bytes.size(), text) ==
               kx72::fileio::ReadStatus::kRead &&
           text->size() == f.bytes.size();
}

// A client that reads as a browser's network stack does: a kept-alive connection
// without Nagle, the header parsed from a small buffer and the body read straight into
// one buffer whose room is kept from one answer to the next (as the file read keeps
// its string's).
class ImageClient {
  public:
    explicit ImageClient(const Fixture& f) : socket_(ioc_), request_(f.ImageRequest()) {
        socket_.connect({net::ip::make_address("127.0.0.1"), f.server->port()});
        socket_.set_option(tcp::no_delay(true));
    }

    bool Get(std::string* body) {
        beast::error_code ec;
        http::write(socket_, request_, ec);
        http::response_parser<http::empty_body> parser;
        if (!ec) http::read_header(socket_, header_, parser, ec);
        if (ec || parser.get().result_int() != 200 || !parser.content_length()) return false;
        const std::size_t size = static_cast<std::size_t>(*parser.content_length());
        body->resize(size);
        const std::size_t early = std::min(size, header_.size());
        std::memcpy(body->data(), header_.data().data(), early);
        header_.consume(early);
        net::read(socket_, net::buffer(body->data() + early, size - early), ec);
        return !ec;
    }

  private:
    net::io_context ioc_;
    tcp::socket socket_;
    http::request<http::empty_body> request_;
    beast::flat_buffer header_{4096};  // the header and at most the body's first bytes
};

void BM_ReadImageFile(benchmark::State& state) {
    Fixture& f = Shared();
    std::string text;
    for (auto _ : state) {
        if (!ReadImageFile(f, &text)) state.SkipWithError("file not read");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_ReadImageFile);

void BM_ServeImage(benchmark::State& state) {
    Fixture& f = Shared();
    ImageClient client(f);
    std::string body;
    if (!client.Get(&body) || body != f.bytes) state.SkipWithError("wrong image");
    for (auto _ : state) {
        if (!client.Get(&body) || body.size() != f.bytes.size()) state.SkipWithError("wrong image");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_ServeImage);

// Beast's own reading of the answer into a fresh string: its flat_buffer is emptied
// into the body after every read and so never grows, leaving 512-byte reads (about a
// thousand system calls per image).
void BM_ServeImageParsingClient(benchmark::State& state) {
    Fixture& f = Shared();
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), f.server->port()});
    const auto request = f.ImageRequest();
    beast::flat_buffer buffer;
    for (auto _ : state) {
        http::write(socket, request);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64u << 20);
        http::read(socket, buffer, parser);
        if (parser.get().body().size() != f.bytes.size()) state.SkipWithError("wrong image");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_ServeImageParsingClient);

// Microseconds per call of `step`, over `count` calls.
template <class Step>
double MicrosEach(int count, Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) step();
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count() / count;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The ratio the service is judged by: fetching the image over its HTTP API against
// reading the file, in interleaved pairs, so that both meet the same load of the machine.
void BM_ServeOverRead(benchmark::State& state) {
    constexpr int kPairs = 9, kCallsEach = 20;
    Fixture& f = Shared();
    ImageClient client(f);
    std::string text, body;
    bool good = ReadImageFile(f, &text) && client.Get(&body) && body == f.bytes;
    auto read = [&] { good &= ReadImageFile(f, &text); };
    auto serve = [&] { good &= client.Get(&body) && body.size() == f.bytes.size(); };
    for (auto _ : state) {
        std::vector<double> reads, serves, ratios;
        for (int pair = 0; pair < kPairs; ++pair) {
            double read_us = 0, serve_us = 0;
            if (pair % 2 == 0) {
                read_us = MicrosEach(kCallsEach, read);
                serve_us = MicrosEach(kCallsEach, serve);
            } else {
                serve_us = MicrosEach(kCallsEach, serve);
                read_us = MicrosEach(kCallsEach, read);
            }
            reads.push_back(read_us);
            serves.push_back(serve_us);
            ratios.push_back(serve_us / read_us);
        }
        state.counters["read_us"] = Median(reads);
        state.counters["serve_us"] = Median(serves);
        state.counters["ratio"] = Median(ratios);
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    }
    if (!good) state.SkipWithError("an image or the file was not read whole");
}
BENCHMARK(BM_ServeOverRead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
