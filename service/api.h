// The /v1 API and the teller page's files, free of any network code: the server hands
// each request here after the guard let it through, and sends what comes back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/device.h"
#include "service/image_store.h"

namespace kx72::service {

struct Request {
    std::string method;
    std::string path;  // without the query
    std::string content_type;
    std::string body;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    // When set, sent instead of `body`: bytes the image store keeps, shared rather than
    // copied for every request.
    std::shared_ptr<const std::string> shared_body;
    std::vector<std::pair<std::string, std::string>> headers;
};

Response JsonResponse(int status, const nlohmann::ordered_json& body);

// Splits a path into its segments; nothing when a segment is empty or is "." or "..".
std::optional<std::vector<std::string>> Segments(const std::string& path);
// A positive decimal id of at most 9 digits; 0 when the text is anything else.
int ParseId(const std::string& text);

class Api {
  public:
    Api(Devices& devices, ImageStore& store) : devices_(devices), store_(store) {}
    void Handle(const Request& request, std::function<void(Response)> respond);

  private:
    Devices& devices_;
    ImageStore& store_;
};

}  // namespace kx72::service
