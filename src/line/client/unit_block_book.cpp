/*
 * Converts a UnitBlockBook to JSON text and back, and counts the places it can still give. Reading
 * is all or nothing: the top-level keys are checked first, then each block and return, and the
 * first thing wrong refuses the whole book. The checks must come before the get calls, which throw
 * on a value of the wrong type. Nothing here touches the disk: callers read and write the file
 * themselves, at the path unit_block_book_file() builds.
 */
#include "line/client/unit_block_book.hpp"

#include <nlohmann/json.hpp>

#include "device/order/production_order.hpp"
#include "line/protocol/message_checks.hpp"

namespace qn708::line {

namespace {

using Json = nlohmann::ordered_json;

// The parser stores a number as unsigned only when it is written without a minus sign, fraction or
// exponent, so 64 passes while -1 and 64.0 do not.
bool whole(const Json& json, const char* key) {
    return json.contains(key) && json.at(key).is_number_unsigned();
}

bool text(const Json& json, const char* key) {
    return json.contains(key) && json.at(key).is_string();
}

bool index_list(const Json& json, const char* key) {
    if (!json.contains(key) || !json.at(key).is_array())
        return false;
    for (const Json& each : json.at(key)) {
        if (!each.is_number_unsigned())
            return false;
    }
    return true;
}

std::optional<HeldBlock> block_of(const Json& json) {
    if (!json.is_object() || !text(json, "request") || !whole(json, "first") ||
        !whole(json, "end") || !whole(json, "next"))
        return std::nullopt;
    HeldBlock block{json.at("request").get<std::string>(), json.at("first").get<std::int64_t>(),
                    json.at("end").get<std::int64_t>(), json.at("next").get<std::int64_t>()};
    // `next` may equal either bound: a block from 64 to 96 is untouched with next 64 and used up,
    // yet still valid, with next 96. A next of 97 refuses the block, and the book with it.
    if (!is_uuid(block.request_id) || block.first > block.next || block.next > block.end)
        return std::nullopt;
    return block;
}

}  // namespace

std::int64_t UnitBlockBook::left() const {
    std::int64_t left = 0;
    // `end` is exclusive, so a block from 64 to 96 with next 70 has 26 places left, and one index
    // in `again` makes it 27. A used-up block adds 0.
    for (const HeldBlock& block : blocks)
        left += block.end - block.next;
    return left + static_cast<std::int64_t>(again.size());
}

std::filesystem::path unit_block_book_file(const std::string& number,
                                           const std::filesystem::path& logs_dir) {
    return logs_dir / ("order_" + order_file_part(number) + ".line-units");
}

std::string unit_block_book_text(const UnitBlockBook& book) {
    Json blocks = Json::array();
    for (const HeldBlock& block : book.blocks)
        blocks.push_back({{"request", block.request_id},
                          {"first", block.first},
                          {"end", block.end},
                          {"next", block.next}});
    Json returns = Json::array();
    for (const PendingReturn& rest : book.returns)
        returns.push_back({{"request", rest.request_id}, {"from", rest.from}});
    // A key added here needs its check and its read in read_unit_block_book() as well. Files
    // already on disk lack it, so it has to be optional there, as "again" is, or those books are
    // refused.
    const Json json = {{"number", book.number},     {"fingerprint", book.fingerprint},
                       {"capacity", book.capacity}, {"blocks", std::move(blocks)},
                       {"pending", book.pending},   {"returns", std::move(returns)},
                       {"claimed", book.claimed},   {"void", book.voided},
                       {"again", book.again},       {"programmed", book.programmed},
                       {"used_up", book.used_up},   {"closing", book.closing}};
    return with_line_ends(json.dump(4) + "\n");
}

std::optional<UnitBlockBook> read_unit_block_book(const std::string& content) {
    const Json json = Json::parse(content, nullptr, false);
    if (!json.is_object() || !text(json, "number") || !text(json, "fingerprint") ||
        !whole(json, "capacity") || !text(json, "pending") || !whole(json, "programmed") ||
        !index_list(json, "claimed") || !index_list(json, "void") || !json.contains("blocks") ||
        !json.at("blocks").is_array() || !json.contains("returns") ||
        !json.at("returns").is_array() || !json.contains("used_up") ||
        !json.at("used_up").is_boolean() || !json.contains("closing") ||
        !json.at("closing").is_boolean())
        return std::nullopt;
    UnitBlockBook book;
    book.number = json.at("number").get<std::string>();
    book.fingerprint = json.at("fingerprint").get<std::string>();
    book.capacity = json.at("capacity").get<std::int64_t>();
    book.pending = json.at("pending").get<std::string>();
    // Empty means no request is waiting for an answer, so only a filled one has to be a UUID.
    if (!book.pending.empty() && !is_uuid(book.pending))
        return std::nullopt;
    for (const Json& each : json.at("blocks")) {
        auto block = block_of(each);
        if (!block)
            return std::nullopt;
        book.blocks.push_back(std::move(*block));
    }
    for (const Json& each : json.at("returns")) {
        if (!each.is_object() || !text(each, "request") || !whole(each, "from") ||
            !is_uuid(each.at("request").get<std::string>()))
            return std::nullopt;
        book.returns.push_back(
            {each.at("request").get<std::string>(), each.at("from").get<std::int64_t>()});
    }
    book.claimed = json.at("claimed").get<std::vector<std::int64_t>>();
    book.voided = json.at("void").get<std::vector<std::int64_t>>();
    // Without this key the list stays empty, but a malformed one still refuses the book.
    if (json.contains("again")) {
        if (!index_list(json, "again"))
            return std::nullopt;
        book.again = json.at("again").get<std::vector<std::int64_t>>();
    }
    book.programmed = json.at("programmed").get<std::int64_t>();
    book.used_up = json.at("used_up").get<bool>();
    book.closing = json.at("closing").get<bool>();
    return book;
}

}  // namespace qn708::line
