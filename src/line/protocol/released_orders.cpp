/*
 * Writes and reads the three messages that bring released orders and their images to stations: the
 * catalogue, a station's request for part of an image, and the chunk that answers it. Each reader
 * limits the payload size, parses without exceptions, lets body_of check the name and shape, and
 * then takes the fields through text_at and count_at. Those return pointers into the parsed
 * message or empty optionals, so values are copied into the result before the message goes. One
 * bad field refuses the whole message.
 */
#include "line/protocol/released_orders.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/message_checks.hpp"
#include "line/protocol/message_fields.hpp"
#include "line/protocol/receipt.hpp"
#include "line/protocol/unit_blocks.hpp"

namespace qn708::line {

namespace {

using nlohmann::json;

// In the order of ReleasedState, because entry_of turns a position here into the enum and
// released_state_name turns it back. Change both together.
constexpr std::array<std::string_view, 3> kStates = {"released", "revoked", "closed"};
constexpr std::size_t kMaxOrderText = 16 * 1024;
// 2^31 - 1, small enough that an offset plus a chunk's length cannot overflow 64 bits in
// read_image_chunk.
constexpr std::int64_t kMaxImageBytes = (std::int64_t{1} << 31) - 1;
constexpr std::string_view kImageRequestsLevel = "/image-requests";

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as a 24-bit word and writes it as four 6-bit characters. The single
// byte "M" (77) gives the word 0x4D0000, indexes 19 and 16, and so "TQ==". Empty input gives empty
// text.
std::string base64(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t word = 0;
        // Missing bytes count as zero. The cast to unsigned char keeps a negative char from
        // spreading its sign over the word.
        for (std::size_t k = 0; k < 3; ++k)
            word = (word << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n bytes fill n + 1 characters; the rest of the four are padding.
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? kBase64[(word >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// The reverse of base64, without tolerance for line breaks or other foreign characters. "TQ==" has
// two pads, so of the word 0x4D0000 only the first byte, "M", is kept.
std::optional<std::string> from_base64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t word = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Searches 64 characters, leaving out the array's terminator, so a zero byte in the
            // text is not found.
            const char* at = std::find(kBase64, kBase64 + 64, c);
            // Padding counts only in the last group and only in its third or fourth place; it
            // still shifts the word so the data bits end up where the byte loop expects them.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                word <<= 6;
                continue;
            }
            // Also refuses a data character after padding, as in "TQ=A".
            if (at == kBase64 + 64 || pad > 0)
                return std::nullopt;
            word = (word << 6) | static_cast<std::uint32_t>(at - kBase64);
        }
        for (int k = 0; k < 3 - pad; ++k)
            bytes += static_cast<char>((word >> (16 - 8 * k)) & 0xff);
    }
    return bytes;
}

// The message's body when it is an object named `name`; with `station`, sent by it.
const json* body_of(const json& message, std::string_view name,
                    std::optional<std::string_view> station = std::nullopt) {
    if (!message.is_object())
        return nullptr;
    const auto found_name = message.find("MessageName");
    const auto body = message.find("MessageBody");
    if (found_name == message.end() || *found_name != name || body == message.end() ||
        !body->is_object())
        return nullptr;
    // For station "a1" the Source must be exactly "qn708/a1".
    if (station) {
        const auto source = message.find("Source");
        if (source == message.end() || *source != "qn708/" + std::string(*station))
            return nullptr;
    }
    // Points into `message`, which must outlive the result.
    return &*body;
}

// `max` is one of the message's own bounds, never negative.
std::optional<std::int64_t> count_at(const json& body, const char* key, std::int64_t max) {
    // The parser stores a number as unsigned only when it is a whole number without a minus sign,
    // so -1 and 5.0 are refused. The bound is compared before the cast to signed, so a huge value
    // cannot turn negative.
    const auto found = body.find(key);
    if (found == body.end() || !found->is_number_unsigned() ||
        found->get<std::uint64_t>() > static_cast<std::uint64_t>(max))
        return std::nullopt;
    return static_cast<std::int64_t>(found->get<std::uint64_t>());
}

// Takes text_at's result, where null means missing, not text or too long.
bool order_number(const std::string* number) {
    return number && !number->empty() && number->size() <= kMaxOrderBytes;
}

std::optional<CatalogueEntry> entry_of(const json& item) {
    if (!item.is_object())
        return std::nullopt;
    const auto* number = text_at(item, "Number", kMaxOrderBytes);
    const auto* state = text_at(item, "State", 16);
    const auto* order = text_at(item, "Order", kMaxOrderText);
    const auto* sha = text_at(item, "ImageSha256", 64);
    const auto size = count_at(item, "ImageSize", kMaxImageBytes);
    // count_at lets 0 through, so an empty image is refused here.
    if (!order_number(number) || !state || !order || !sha || !is_fingerprint(*sha) || !size ||
        *size == 0)
        return std::nullopt;
    const auto at = std::find(kStates.begin(), kStates.end(), *state);
    if (at == kStates.end())
        return std::nullopt;
    return CatalogueEntry{*number, static_cast<ReleasedState>(at - kStates.begin()), *order, *sha,
                          *size};
}

}  // namespace

std::string image_requests_topic(std::string_view station) {
    return std::string(kTopicRoot) + std::string(station) + std::string(kImageRequestsLevel);
}

std::string image_chunks_topic(std::string_view station) {
    return std::string(kTopicRoot) + std::string(station) + "/image-chunks";
}

std::optional<std::string> image_requests_station(std::string_view topic) {
    if (!topic.starts_with(kTopicRoot) || !topic.ends_with(kImageRequestsLevel))
        return std::nullopt;
    topic.remove_prefix(kTopicRoot.size());
    topic.remove_suffix(kImageRequestsLevel.size());
    if (!valid_station_name(topic))
        return std::nullopt;
    return std::string(topic);
}

// The view refers to a string literal and stays valid; a value outside the enum makes at() throw.
std::string_view released_state_name(ReleasedState state) {
    return kStates.at(static_cast<std::size_t>(state));
}

// Callers must keep within kMaxCatalogueOrders and kMaxCatalogueBytes, since read_catalogue
// refuses a larger catalogue whole.
std::string catalogue_message(std::string_view server, const std::vector<CatalogueEntry>& orders) {
    json list = json::array();
    for (const auto& entry : orders)
        list.push_back({{"Number", entry.number},
                        {"State", released_state_name(entry.state)},
                        {"Order", entry.order_text},
                        {"ImageSha256", entry.image_sha256},
                        {"ImageSize", entry.image_size}});
    return server_message(message_name::kOrderCatalogue, server, {{"Orders", list}});
}

std::optional<std::vector<CatalogueEntry>> read_catalogue(std::string_view payload) {
    if (payload.size() > kMaxCatalogueBytes)
        return std::nullopt;
    const json message = json::parse(payload, nullptr, false);
    const json* body = body_of(message, message_name::kOrderCatalogue);
    if (!body)
        return std::nullopt;
    const auto orders = body->find("Orders");
    if (orders == body->end() || !orders->is_array() || orders->size() > kMaxCatalogueOrders)
        return std::nullopt;
    // An empty Orders list gives an empty vector, which is different from nothing. Order and
    // repeated numbers are kept as sent.
    std::vector<CatalogueEntry> entries;
    for (const auto& item : *orders) {
        auto entry = entry_of(item);
        if (!entry)
            return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// The station is left out because read_image_request takes it from the topic.
json image_request_body(const ImageRequest& request) {
    return {{"Order", request.order}, {"Sha256", request.sha256}, {"Offset", request.offset}};
}

std::optional<ImageRequest> read_image_request(std::string_view topic, std::string_view payload) {
    const auto station = image_requests_station(topic);
    if (!station || payload.size() > kMaxPayloadBytes)
        return std::nullopt;
    const json message = json::parse(payload, nullptr, false);
    // The topic's station must also be the envelope's Source, so a request under another station's
    // topic is refused.
    const json* body = body_of(message, message_name::kImageRequest, *station);
    if (!body)
        return std::nullopt;
    const auto* order = text_at(*body, "Order", kMaxOrderBytes);
    const auto* sha = text_at(*body, "Sha256", 64);
    const auto offset = count_at(*body, "Offset", kMaxImageBytes);
    if (!order_number(order) || !sha || !is_fingerprint(*sha) || !offset)
        return std::nullopt;
    return ImageRequest{*station, *order, *sha, *offset};
}

// Base64 turns a full chunk of 32768 bytes into 43692 characters, which leaves room for the
// envelope within the 65536 that read_image_chunk accepts.
std::string image_chunk_message(std::string_view server, const ImageChunk& chunk) {
    json body = {{"Order", chunk.order},
                 {"Sha256", chunk.sha256},
                 {"Offset", chunk.offset},
                 {"Size", chunk.size},
                 {"Data", base64(chunk.bytes)}};
    if (!chunk.problem.empty())
        body["Problem"] = chunk.problem.substr(0, 1024);
    return server_message(message_name::kImageChunk, server, std::move(body));
}

std::optional<ImageChunk> read_image_chunk(std::string_view payload) {
    if (payload.size() > kMaxPayloadBytes)
        return std::nullopt;
    const json message = json::parse(payload, nullptr, false);
    const json* body = body_of(message, message_name::kImageChunk);
    if (!body)
        return std::nullopt;
    const auto* order = text_at(*body, "Order", kMaxOrderBytes);
    const auto* sha = text_at(*body, "Sha256", 64);
    const auto offset = count_at(*body, "Offset", kMaxImageBytes);
    const auto size = count_at(*body, "Size", kMaxImageBytes);
    const auto* data = text_at(*body, "Data", kMaxPayloadBytes);
    // Data is required even beside a Problem; image_chunk_message writes it as empty text when
    // there are no bytes.
    if (!order_number(order) || !sha || !is_fingerprint(*sha) || !offset || !size || !data)
        return std::nullopt;
    ImageChunk chunk{*order, *sha, *offset, *size, {}, {}};
    // With a problem the data is not decoded and bytes stays empty.
    if (const auto* problem = text_at(*body, "Problem", 1024)) {
        chunk.problem = *problem;
        return chunk;
    }
    auto bytes = from_base64(*data);
    // The chunk must end within the image: with a size of 40000 and an offset of 32768, at most
    // 7232 bytes are accepted.
    if (!bytes || static_cast<std::int64_t>(bytes->size()) > kImageChunkBytes ||
        *offset + static_cast<std::int64_t>(bytes->size()) > *size)
        return std::nullopt;
    chunk.bytes = std::move(*bytes);
    return chunk;
}

}  // namespace qn708::line
