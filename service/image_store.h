// The encoded images of scanned documents, kept in memory until the client releases
// them or a limit (documents, bytes, age) is reached. Nothing is written to disk, and
// documents are named by numbers only: no client value ever becomes a file name.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "service/image_encode.h"

namespace kx72::service {

class ImageStore {
  public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::shared_ptr<const std::string>;

    ImageStore(std::size_t max_documents, std::size_t max_bytes, std::chrono::minutes keep)
        : max_documents_(max_documents), max_bytes_(max_bytes), keep_(keep) {}

    // Whether one more document may be kept now (aged documents are dropped first).
    // The scan asks before it feeds a document, so nothing is fed that cannot be kept.
    bool HasRoom(Clock::time_point now = Clock::now());

    void Put(int scan, int document, ImageFormat format, std::string front, std::string rear,
             Clock::time_point now = Clock::now());

    // The side's bytes ("front"/"rear") when kept in `format`; null otherwise.
    Bytes Get(int scan, int document, const std::string& side, ImageFormat format);

    // Releases one document (document > 0) or every document of a scan; how many went.
    std::size_t Release(int scan, int document = 0);

    std::size_t documents();
    std::size_t bytes();

  private:
    struct Entry {
        ImageFormat format;
        Bytes front, rear;
        Clock::time_point stored;
        std::size_t size() const { return (front ? front->size() : 0) + (rear ? rear->size() : 0); }
    };
    void DropAged(Clock::time_point now);
    void Erase(std::map<std::pair<int, int>, Entry>::iterator it);

    std::mutex mutex_;
    std::map<std::pair<int, int>, Entry> entries_;
    std::size_t bytes_ = 0;
    const std::size_t max_documents_, max_bytes_;
    const std::chrono::minutes keep_;
};

}  // namespace kx72::service
