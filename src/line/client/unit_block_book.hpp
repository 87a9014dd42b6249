#pragma once

// A station's share of an order's board indices on a line, kept in
// Logs/order_<number>.line-units beside the order's count and replaced atomically at every
// change:
//
//   {"number": "WO-7", "fingerprint": "3f...", "capacity": 65536,
//    "blocks": [{"request": "<uuid>", "first": 64, "end": 96, "next": 70}],
//    "pending": "<uuid>", "returns": [{"request": "<uuid>", "from": 30}],
//    "claimed": [69], "void": [66], "again": [], "programmed": 3, "used_up": false,
//    "closing": false}
//
// `blocks` the server issued to this station (stored in its database first); `next` is the
// index the next board gets from that block. One whose places are all taken is kept while
// one of them is claimed or in `again`, so that place can go back with the block.
// `pending`: a request sent and not yet answered, asked again with the same id (the server
// then answers with the block it issued for it).
// `returns`: unused rests not yet confirmed by the server. Opening the file turns every
// index still claimed into void, so an index handed out is never handed out again.
// `again`: places of an order whose places carry no values (its target counts programmed
// boards): a failed or stopped board's place, and one still claimed at the open, is given to
// the next board instead of being void (a book written before it has none).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qn708::line {

struct HeldBlock {
    std::string request_id;
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::int64_t next = 0;
    friend bool operator==(const HeldBlock&, const HeldBlock&) = default;
};

struct PendingReturn {
    std::string request_id;
    std::int64_t from = 0;
    friend bool operator==(const PendingReturn&, const PendingReturn&) = default;
};

struct UnitBlockBook {
    std::string number;
    std::string fingerprint;
    std::int64_t capacity = 0;
    std::vector<HeldBlock> blocks;
    std::string pending;
    std::vector<PendingReturn> returns;
    std::vector<std::int64_t> claimed;
    std::vector<std::int64_t> voided;  // "void" in the file
    std::vector<std::int64_t> again;   // given before the blocks' next, smallest first
    std::int64_t programmed = 0;
    bool used_up = false;  // the server said every index is issued
    bool closing = false;  // the order closes: nothing more is claimed, every rest returned
    friend bool operator==(const UnitBlockBook&, const UnitBlockBook&) = default;

    // Places left to give: the rest of the held blocks and those given again.
    std::int64_t left() const;
};

std::filesystem::path unit_block_book_file(const std::string& number,
                                           const std::filesystem::path& logs_dir);
std::string unit_block_book_text(const UnitBlockBook& book);
// The book the text holds; nothing when it is not one.
std::optional<UnitBlockBook> read_unit_block_book(const std::string& text);

}  // namespace qn708::line
