// A backend that plays a script: it lists the interfaces it is given, answers
// reply reads from a queue and image reads from a byte source, and records every
// write and read size, so tests can drive the transport to any edge.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/stub_backend.h"

namespace kx72::test {

class ScriptedBackend : public StubBackend {
  public:
    struct Log {
        std::vector<std::vector<uint8_t>> writes;
        std::vector<std::size_t> reads[4];  // requested sizes per pipe
        int device_opens = 0, pipe_opens = 0, closes = 0, enumerations = 0;
    };

    std::deque<std::vector<uint8_t>> replies;  // PIPE01 answers, one per read
    // What the image pipes deliver, from the start.
    void SetImage(std::vector<uint8_t> bytes) {
        image = std::move(bytes);
        image_pos_ = 0;
    }
    std::vector<uint8_t> image;
    std::size_t image_short_by = 0;  // each image read delivers this much less
    int image_reads_left = -1;       // image reads that complete before the rest fail (-1: all)
    link::TransferResult write_result = link::TransferResult::kDone;
    std::size_t write_short_by = 0;
    int fail_error = 0;  // error reported with a failed transfer
    std::string device_node;  // what DeviceNode() names (none by default)
    Log* log;            // outlives the backend (the transport owns it)

    explicit ScriptedBackend(Log* l) : StubBackend("scripted"), log(l) {}
    std::string DeviceNode(const std::string&) override { return device_node; }
    std::vector<std::string> Interfaces() override {
        ++log->enumerations;
        return StubBackend::Interfaces();
    }
    int OpenDevice(const std::string& path, int* error) override {
        ++log->device_opens;
        return StubBackend::OpenDevice(path, error);
    }
    int OpenPipe(const std::string& pipe_path, int pipe, int* error) override {
        ++log->pipe_opens;
        return StubBackend::OpenPipe(pipe_path, pipe, error);
    }
    void Close(int handle) override {
        ++log->closes;
        StubBackend::Close(handle);
    }
    link::TransferResult Write(int, const uint8_t* bytes, std::size_t length, int,
                               std::size_t* count, int* error) override {
        log->writes.emplace_back(bytes, bytes + length);
        *count = length - std::min(length, write_short_by);
        *error = fail_error;
        return write_result;
    }
    link::TransferResult Read(int handle, uint8_t* buffer, std::size_t length, int,
                              std::size_t* count, int* error) override {
        const int pipe = PipeOf(handle);
        *count = 0;
        if (pipe < 1) return link::TransferResult::kFailed;
        log->reads[pipe].push_back(length);
        if (pipe == 1) {
            if (replies.empty()) {
                *error = fail_error;
                return link::TransferResult::kTimedOut;
            }
            const std::vector<uint8_t> reply = replies.front();
            replies.pop_front();
            *count = std::min(length, reply.size());
            std::copy(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(*count), buffer);
            return link::TransferResult::kDone;
        }
        if (image_reads_left == 0) {
            *error = fail_error;
            return link::TransferResult::kFailed;
        }
        if (image_reads_left > 0) --image_reads_left;
        const std::size_t n =
            std::min(length - std::min(length, image_short_by), image.size() - image_pos_);
        std::copy(image.begin() + static_cast<std::ptrdiff_t>(image_pos_),
                  image.begin() + static_cast<std::ptrdiff_t>(image_pos_ + n), buffer);
        image_pos_ += n;
        *count = n;
        return link::TransferResult::kDone;
    }

  private:
    std::size_t image_pos_ = 0;
};

// A 16-byte status reply.
inline std::vector<uint8_t> StatusReply(uint8_t state, uint32_t front = 0, uint32_t rear = 0,
                                        uint8_t flags = 0) {
    std::vector<uint8_t> r(16, 0);
    r[1] = state;
    r[7] = flags;
    for (int i = 0; i < 4; ++i) {
        r[8 + i] = static_cast<uint8_t>(front >> (8 * i));
        r[12 + i] = static_cast<uint8_t>(rear >> (8 * i));
    }
    return r;
}

}  // namespace kx72::test
