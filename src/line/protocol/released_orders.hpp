#pragma once

// Orders released on the line (docs/line.md, "Orders released on the line"): the servers
// publish the line's catalogue of released orders, retained, and hand a station an order's
// image in chunks it asks for one after the other, each checked like every message.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn708::line {

namespace message_name {
inline constexpr std::string_view kOrderCatalogue = "QN708.Line.OrderCatalogue";
inline constexpr std::string_view kImageRequest = "QN708.Line.ImageRequest";
inline constexpr std::string_view kImageChunk = "QN708.Line.ImageChunk";
}  // namespace message_name

// Retained, from the servers: every released order of the line with its state.
inline constexpr std::string_view kOrderCatalogueTopic = "qn708/orders";
// A station's requests for image chunks (to the servers, shared) and the answers to it.
std::string image_requests_topic(std::string_view station);
std::string image_chunks_topic(std::string_view station);
inline constexpr std::string_view kSharedImageRequestsFilter =
    "$share/qn708-line/qn708/line/+/image-requests";
// The station named by an image-requests topic; nothing for any other topic.
std::optional<std::string> image_requests_station(std::string_view topic);

// Bytes of image per chunk: in base64 with its envelope well inside a message's limit.
inline constexpr std::int64_t kImageChunkBytes = 32 * 1024;
// The catalogue's limit: the most recent orders, each with its signed text.
inline constexpr std::size_t kMaxCatalogueBytes = 512 * 1024;
inline constexpr std::size_t kMaxCatalogueOrders = 200;

enum class ReleasedState { Released, Revoked, Closed };
std::string_view released_state_name(ReleasedState state);  // "released", "revoked", "closed"

struct CatalogueEntry {
    std::string number;
    ReleasedState state = ReleasedState::Released;
    std::string order_text;  // the order as signed (its file's text, the signature included)
    std::string image_sha256;
    std::int64_t image_size = 0;
    friend bool operator==(const CatalogueEntry&, const CatalogueEntry&) = default;
};

std::string catalogue_message(std::string_view server, const std::vector<CatalogueEntry>& orders);
// Read back and checked; nothing for a message that is not one.
std::optional<std::vector<CatalogueEntry>> read_catalogue(std::string_view payload);

struct ImageRequest {
    std::string station;
    std::string order;
    std::string sha256;
    std::int64_t offset = 0;
    friend bool operator==(const ImageRequest&, const ImageRequest&) = default;
};
// The body a station sends (the envelope is the station's).
nlohmann::json image_request_body(const ImageRequest& request);
// A station's request read from `topic` (its station) and checked: the envelope from that
// station, the fields within their limits. Nothing otherwise.
std::optional<ImageRequest> read_image_request(std::string_view topic, std::string_view payload);

struct ImageChunk {
    std::string order;
    std::string sha256;
    std::int64_t offset = 0;
    std::int64_t size = 0;  // the whole image
    std::string bytes;      // at most kImageChunkBytes; empty with a problem
    std::string problem;    // the server has no such image (revoked, unknown)
    friend bool operator==(const ImageChunk&, const ImageChunk&) = default;
};
std::string image_chunk_message(std::string_view server, const ImageChunk& chunk);
// Read back and checked (base64, sizes within the image); nothing for a message that is not
// one.
std::optional<ImageChunk> read_image_chunk(std::string_view payload);

}  // namespace qn708::line
