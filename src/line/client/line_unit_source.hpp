#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "device/order/unit_source.hpp"
#include "device/order/unit_values.hpp"
#include "line/client/line_publisher.hpp"
#include "line/client/order_places.hpp"
#include "line/client/unit_block_book.hpp"

namespace qn708::line {

// An order's board indices from the line server, in blocks (docs/line.md, "Board indices").
// The station holds blocks in its book file (unit_block_book.hpp) and gives each board the
// next index of its blocks; it asks for the next block once what it holds runs below half a
// block, so boards go on from the block while the server is briefly away. With nothing held
// and no answer within `wait`, claim() says the board waits (UnitsAwaited), and its caller
// asks again for as long as the board may wait. An index with values is never
// reused; a place without (an order released with no per-board data) that a failed or
// stopped board had goes to the next board. When the order closes, return_unused() gives the
// server back what no board got: each block's rest, from below it too where the places just
// below are ones to be given again.
class LineUnitSource final : public UnitSource {
  public:
    struct Options {
        std::int64_t block = 32;  // indices asked for at a time
        // How long a claim waits for the server before it says the board waits.
        std::chrono::milliseconds wait = std::chrono::seconds(3);
        // The SHA-256 the order pins its image by (before any board's values are written
        // in), said in every request: the line finds the order's boards by it.
        std::string image_sha256;
        // The server issues returned places again (an order released on the line): the
        // line's "used up" holds until the next open, which asks again; otherwise returned
        // indices stay unissued, so used up stays used up.
        bool returns_issued_again = false;
    };

    // The order's places as `places` names them (order_places(): what the server made at
    // the order's release).
    // Throws OrderError when the book cannot be read or written, is not one, or belongs to
    // another order or other places (it is left as it is).
    // Its requests and the answers go over `line`'s connection (one per station login).
    static std::unique_ptr<LineUnitSource> open(std::shared_ptr<LinePublisher> line,
                                                const std::string& number,
                                                const OrderPlaces& places,
                                                const std::filesystem::path& logs_dir,
                                                Options options);
    // An order file's per-board fields on a line: as many places as `values` has.
    static std::unique_ptr<LineUnitSource> open(std::shared_ptr<LinePublisher> line,
                                                const std::string& number, const UnitValues& values,
                                                const std::filesystem::path& logs_dir,
                                                Options options);
    static std::unique_ptr<LineUnitSource> open(std::shared_ptr<LinePublisher> line,
                                                const std::string& number, const UnitValues& values,
                                                const std::filesystem::path& logs_dir) {
        return open(std::move(line), number, values, logs_dir, Options{});
    }
    ~LineUnitSource() override;

    UnitClaim claim(std::stop_token stop) override;
    std::optional<std::string> settle(std::uint64_t index, UnitOutcome outcome) override;
    UnitStanding standing() const override;

    // The order closes: nothing more is claimed and the unused rest of every block is
    // returned; waits at most `timeout` for the server to confirm. The reason when it did not
    // (the book keeps the returns and sends them at the next open).
    std::optional<std::string> return_unused(std::chrono::milliseconds timeout);

    UnitBlockBook book() const;
    const std::filesystem::path& file() const { return _file; }

  private:
    class Channel;
    LineUnitSource(std::shared_ptr<LinePublisher> line, std::filesystem::path file,
                   UnitBlockBook book, bool with_values, Options options);
    // Under _mutex: the place the next board gets, taken out of `book`.
    std::optional<std::int64_t> take_place(UnitBlockBook& book) const;
    // Drops from `book` the blocks whose every place is taken, keeping (for an order whose
    // places carry no values) one while a place of it is claimed or to be given again, so
    // that place can go back with the block's rest.
    void drop_spent_blocks(UnitBlockBook& book) const;
    std::vector<UnitChannel::Message> outstanding() const;
    void answered(const UnitBlockAnswer& answer);
    // Under _mutex: asks for a block when what is held runs low and none is asked for.
    void ask_ahead();
    std::optional<std::string> save(const UnitBlockBook& book);
    // Under _mutex: what a board with no index waits for, and why it has none.
    std::string awaited_reason() const;

    const std::string _station;
    const std::filesystem::path _file;
    const Options _options;
    const bool _with_values;  // OrderPlaces::with_values
    mutable std::mutex _mutex;
    std::condition_variable_any _changed;  // a waiting claim also wakes at its stop
    UnitBlockBook _book;
    std::string _refusal;  // the server's last refusal, under _mutex
    const std::shared_ptr<LinePublisher> _line;
    std::shared_ptr<Channel> _channel;  // what the publisher's thread calls back through
};

}  // namespace qn708::line
