// Images served by kx72-service against reading the same bytes from a file: one front
// side (a 300 dpi grey cheque as JPEG) fetched over a kept-alive loopback connection,
// and the same bytes read from a file in /tmp. The ratio of the two rows is the
// service's price for an image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <fstream>
#include <random>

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

// A cheque-like side: 175 x 80 mm at 300 dpi, paper with noise and some ink.
std::string Side() {
    RawImage image{2067, 945, 8, std::string(2067u * 945u, '\0')};
    std::mt19937 random(7);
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
    std::string bytes, root, file, token;
    Settings settings;
    ImageStore store{10, 1u << 30, std::chrono::minutes(30)};
    Devices devices{settings, store};
    Api api{devices, store};
    std::unique_ptr<Server> server;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_ReadImageFile(benchmark::State& state) {
    Fixture& f = Shared();
    std::string text;
    for (auto _ : state) {
        // The file's own size as the limit, as a server that knows its files would read
        // it: a larger limit would only measure clearing the spare room.
        if (kx72::fileio::ReadRegularFile(f.file, f.bytes.size(), &text) !=
                kx72::fileio::ReadStatus::kRead ||
            text.size() != f.bytes.size())
            state.SkipWithError("file not read");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_ReadImageFile);

void BM_ServeImage(benchmark::State& state) {
    Fixture& f = Shared();
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), f.server->port()});
    http::request<http::empty_body> request{http::verb::get, "/v1/scans/1/documents/1/front.jpg",
                                            11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(f.server->port()));
    request.set(http::field::authorization, "Bearer " + f.token);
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
BENCHMARK(BM_ServeImage);

}  // namespace

BENCHMARK_MAIN();
