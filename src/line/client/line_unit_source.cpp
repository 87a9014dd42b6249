/*
 * Gives each board of an order its index from blocks the line server issues, and keeps that state
 * in a book file so a restart can go on from it. A board's thread claims an index and settles it,
 * while the publisher's thread collects the waiting requests and returns and delivers the answers
 * through the channel. Both sides meet in one book under one mutex, with a condition variable to
 * wake whoever waits for an answer. Except when a claim is settled, a change is made on a copy of
 * the book, saved, and only then taken over in memory, so a failed write leaves the memory's book
 * as it was.
 */
#include "line/client/line_unit_source.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "device/order/production_order.hpp"
#include "device/platform/atomic_file.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/record_id.hpp"
#include "line/client/cfx_message.hpp"
#include "line/client/unit_fingerprint.hpp"

namespace qn708::line {

namespace {

// Both failures throw before open() reaches its own write, so a file that cannot be read or
// understood is not replaced by a fresh book.
UnitBlockBook read_book(const std::filesystem::path& file) {
    const std::string name = utf8_text(file);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || in.bad())
        throw OrderError("line claims file " + name + " cannot be read");
    auto book = read_unit_block_book(text.str());
    if (!book)
        throw OrderError("line claims file " + name +
                         " is not an order's blocks of board indices; it is left as it is");
    return std::move(*book);
}

std::string message(std::string_view name, const std::string& station, nlohmann::json body) {
    return message_text(cfx_envelope(name, station, std::move(body)));
}

}  // namespace

// The publisher's thread calls the source through this, never once the source is gone.
class LineUnitSource::Channel final : public UnitChannel {
  public:
    explicit Channel(LineUnitSource* source) : _source(source) {}
    // The lock is held for the whole call into the source, which is what makes forget() wait for
    // it. The order of locks is this mutex first, then the source's, so forget() must not be
    // called with the source's mutex held.
    std::vector<Message> outstanding() override {
        std::lock_guard lock(_mutex);
        return _source ? _source->outstanding() : std::vector<Message>{};
    }
    void answered(const UnitBlockAnswer& answer) override {
        std::lock_guard lock(_mutex);
        if (_source)
            _source->answered(answer);
    }
    void forget() {
        std::lock_guard lock(_mutex);
        _source = nullptr;
    }

  private:
    std::mutex _mutex;
    LineUnitSource* _source;
};

std::unique_ptr<LineUnitSource> LineUnitSource::open(std::shared_ptr<LinePublisher> line,
                                                     const std::string& number,
                                                     const UnitValues& values,
                                                     const std::filesystem::path& logs_dir,
                                                     Options options) {
    // The capacity is capped while still unsigned and converted to a signed count afterwards.
    // These places carry values, so an index whose board failed is voided, not given again.
    const OrderPlaces places{
        unit_fingerprint(values),
        static_cast<std::int64_t>(std::min<std::uint64_t>(values.capacity(), kMaxUnitCapacity)),
        true};
    return open(std::move(line), number, places, logs_dir, std::move(options));
}

std::unique_ptr<LineUnitSource> LineUnitSource::open(std::shared_ptr<LinePublisher> line,
                                                     const std::string& number,
                                                     const OrderPlaces& places,
                                                     const std::filesystem::path& logs_dir,
                                                     Options options) {
    const auto file = unit_block_book_file(number, logs_dir);
    const std::string name = utf8_text(file);
    UnitBlockBook book;
    book.number = number;
    book.fingerprint = places.fingerprint;
    book.capacity = places.capacity;
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        UnitBlockBook stored = read_book(file);
        // All three must match: an index means a place in one particular set of per-board values,
        // and the same number in another set would name different data.
        if (stored.number != book.number || stored.fingerprint != book.fingerprint ||
            stored.capacity != book.capacity)
            throw OrderError("line claims file " + name + " belongs to order \"" + stored.number +
                             "\" with other per-board fields or another target, not \"" + number +
                             "\"; it is left as it is");
        // Claimed when the program ended: whether its board got the value is unknown; a
        // place without one is simply given again.
        auto& unknown = places.with_values ? stored.voided : stored.again;
        // With values, a claim left over is voided. Without them, claimed 5 and again {7} become
        // {5, 7} after the sort, which take_place() needs to give the lowest first and settle()
        // needs for its sorted insert.
        unknown.insert(unknown.end(), stored.claimed.begin(), stored.claimed.end());
        std::sort(stored.again.begin(), stored.again.end());
        stored.claimed.clear();
        // An order closed and opened again goes on from a fresh block; what it returned
        // stays outstanding until the server confirms it.
        stored.closing = false;
        // Other stations may have returned places since, which the server issues again.
        if (options.returns_issued_again)
            stored.used_up = false;
        book = std::move(stored);
    }
    // The error is not looked at here: without the directory the write below fails and reports it.
    std::filesystem::create_directories(logs_dir, error);
    // The book is written even when nothing in it changed, so a file that cannot be written stops
    // the order here and not at its first board.
    if (const auto problem = write_file_atomically(file, unit_block_book_text(book)))
        throw OrderError("line claims file " + name + " cannot be written: " + *problem);
    std::unique_ptr<LineUnitSource> source(
        new LineUnitSource(line, file, std::move(book), places.with_values, std::move(options)));
    // The first block is asked for before the first board needs it.
    std::lock_guard lock(source->_mutex);
    source->ask_ahead();
    return source;
}

LineUnitSource::LineUnitSource(std::shared_ptr<LinePublisher> line, std::filesystem::path file,
                               UnitBlockBook book, bool with_values, Options options)
    : _station(line->station()),
      _file(std::move(file)),
      _options(std::move(options)),
      _with_values(with_values),
      _book(std::move(book)),
      _line(std::move(line)),
      _channel(std::make_shared<Channel>(this)) {
    // Comes last, when every member is set: the publisher's thread may call through the channel as
    // soon as it has it.
    _line->carry_units(_channel);
}

LineUnitSource::~LineUnitSource() {
    // Must run without _mutex: forget() below waits for a call in progress, and that call may
    // itself be waiting for _mutex. A call that comes later finds no source and does nothing.
    _line->carry_units(nullptr);
    // A call the publisher's thread is making now ends before this object does.
    _channel->forget();
}

// Writes the book it is given and leaves _book alone; the caller decides what a failure means.
// Callers hold _mutex, so two writes of the file cannot overlap.
std::optional<std::string> LineUnitSource::save(const UnitBlockBook& book) {
    return write_file_atomically(_file, unit_block_book_text(book));
}

UnitClaim LineUnitSource::claim(std::stop_token stop) {
    std::unique_lock lock(_mutex);
    // Set once, outside the loop, so being woken without getting a place does not lengthen the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + _options.wait;
    while (true) {
        if (_book.closing)
            return UnitsUnavailable{"order " + _book.number + " is closed on the line"};
        UnitBlockBook after = _book;
        // Tried before the checks for a used-up order or a refusal, so places already held still
        // go to boards after either.
        if (const auto place = take_place(after)) {
            after.claimed.push_back(*place);
            drop_spent_blocks(after);
            // The claim is on disk before the caller learns the index. If the program ends right
            // after, the next open finds the claim and does not take the place for an untouched
            // one.
            if (const auto problem = save(after))
                return UnitsUnavailable{"line claims file " + utf8_text(_file) +
                                        " cannot be written: " + *problem};
            _book = std::move(after);
            ask_ahead();
            return UnitClaimed{static_cast<std::uint64_t>(*place)};
        }
        if (_book.used_up)
            return UnitsUsedUp{};
        if (!_refusal.empty())
            return UnitsUnavailable{"the line server refused order " + _book.number + ": " +
                                    _refusal};
        // Asks again in case an earlier request could not be saved; with one already pending it
        // does nothing.
        ask_ahead();
        // The mutex is released during the wait, which lets answered() and settle() bring the
        // news. A stop and a passed deadline both end it without news and give UnitsAwaited.
        const bool news = _changed.wait_until(lock, stop, deadline, [this] {
            return _book.left() > 0 || _book.used_up || !_refusal.empty() || _book.closing;
        });
        if (!news)
            return UnitsAwaited{awaited_reason()};
    }
}

std::string LineUnitSource::awaited_reason() const {
    const LineStatus line = _line->status();
    // The last error counts only while the connection is down; on a live one it would name a
    // trouble that is over.
    const std::string trouble = line.connected ? "" : line.last_error;
    return "no board index from the line for order " + _book.number + " (" +
           (trouble.empty() ? "the line server has not answered" : trouble) +
           "); the board waits for one";
}

std::optional<std::int64_t> LineUnitSource::take_place(UnitBlockBook& book) const {
    // Places to be given again go first, lowest first, before any block is used further.
    if (!book.again.empty()) {
        const std::int64_t place = book.again.front();
        book.again.erase(book.again.begin());
        return place;
    }
    const auto held = std::find_if(book.blocks.begin(), book.blocks.end(),
                                   [](const HeldBlock& b) { return b.next < b.end; });
    if (held == book.blocks.end())
        return std::nullopt;
    // A block's end is exclusive: with next 5 and end 8 it gives 5, 6 and 7, and is then spent
    // with next equal to end.
    return held->next++;
}

void LineUnitSource::drop_spent_blocks(UnitBlockBook& book) const {
    const auto in = [](const std::vector<std::int64_t>& indices, const HeldBlock& block) {
        return std::any_of(indices.begin(), indices.end(), [&](std::int64_t index) {
            return block.first <= index && index < block.end;
        });
    };
    // Without values, a block of places 0 to 3 with all four taken stays while 3 is still claimed.
    // If that board fails, 3 can go back under this block's request id; if it is programmed, the
    // block is dropped.
    std::erase_if(book.blocks, [&](const HeldBlock& block) {
        return block.next == block.end &&
               (_with_values || (!in(book.claimed, block) && !in(book.again, block)));
    });
}

void LineUnitSource::ask_ahead() {
    // One request is pending at a time. With blocks of 32, 17 places left ask for nothing (34 >
    // 32) and 16 left ask for the next block.
    if (_book.closing || _book.used_up || !_book.pending.empty() || !_refusal.empty() ||
        _book.left() * 2 > _options.block)
        return;
    UnitBlockBook after = _book;
    // Kept before it is sent: a request asked again after a restart gets the same block.
    after.pending = new_record_id();
    // A request that could not be saved is not sent; the next claim or accepted answer tries
    // again.
    if (save(after))
        return;
    _book = std::move(after);
    // _mutex is held here, so this call must not run outstanding() on the same thread, which would
    // lock it a second time.
    _line->units_due();
}

// Built from the book at each call, so a request or return is in the list until an accepted answer
// takes it out of the book. Repeats carry the same request id.
std::vector<UnitChannel::Message> LineUnitSource::outstanding() const {
    std::lock_guard lock(_mutex);
    std::vector<UnitChannel::Message> messages;
    const std::string topic = units_topic(_station);
    if (!_book.pending.empty()) {
        const UnitBlockRequest request{
            _station,       _book.pending,  _book.number,         _book.fingerprint,
            _book.capacity, _options.block, _options.image_sha256};
        messages.emplace_back(
            topic, message(message_name::kUnitBlockRequest, _station, unit_request_body(request)));
    }
    // A return goes under the id of the request that brought its block, and gives back the places
    // from `from` to the block's end.
    for (const PendingReturn& rest : _book.returns) {
        const UnitBlockReturn unit_return{_station, rest.request_id, _book.number,
                                          _book.fingerprint, rest.from};
        messages.emplace_back(topic, message(message_name::kUnitBlockReturn, _station,
                                             unit_return_body(unit_return)));
    }
    return messages;
}

void LineUnitSource::answered(const UnitBlockAnswer& answer) {
    using Outcome = UnitBlockAnswer::Outcome;
    std::lock_guard lock(_mutex);
    if (answer.order != _book.number || answer.fingerprint != _book.fingerprint)
        return;
    UnitBlockBook after = _book;
    // With no request pending, an answer can only match a return.
    const bool to_request = !after.pending.empty() && answer.request_id == after.pending;
    const auto returned =
        std::find_if(after.returns.begin(), after.returns.end(),
                     [&](const PendingReturn& r) { return r.request_id == answer.request_id; });
    if (to_request && answer.outcome == Outcome::Issued) {
        after.pending.clear();
        // A block that comes after the order closed goes back whole.
        if (after.closing)
            after.returns.push_back({answer.request_id, answer.first});
        else
            after.blocks.push_back({answer.request_id, answer.first, answer.end, answer.first});
    } else if (to_request && answer.outcome == Outcome::UsedUp) {
        after.pending.clear();
        after.used_up = true;
    } else if ((to_request || returned != after.returns.end()) &&
               answer.outcome == Outcome::Refused) {
        // Kept in the server's refused messages; said to whoever claims next.
        _refusal = answer.reason;
        after.pending.clear();
        if (returned != after.returns.end())
            after.returns.erase(returned);
    } else if (returned != after.returns.end() && answer.outcome == Outcome::Returned) {
        after.returns.erase(returned);
    } else {
        return;  // an answer heard before (a request or return sent again)
    }
    // Not kept on disk: the request or return stays outstanding and its answer comes again.
    if (save(after))
        return;
    _book = std::move(after);
    // A short block may still leave too little: 10 places issued for a request of 32 lead to
    // another request at once.
    ask_ahead();
    // All are woken, as claim() and return_unused() wait on the same condition for different
    // things.
    _changed.notify_all();
}

// Ends a claim, once: settling the same index again finds no claim and gives the reason back. The
// change is made in the book itself, as the board's outcome stands whether or not the file can be
// written.
std::optional<std::string> LineUnitSource::settle(std::uint64_t index, UnitOutcome outcome) {
    std::lock_guard lock(_mutex);
    const auto at =
        std::find(_book.claimed.begin(), _book.claimed.end(), static_cast<std::int64_t>(index));
    if (at == _book.claimed.end())
        return "index " + std::to_string(index) + " is not claimed";
    _book.claimed.erase(at);
    if (outcome == UnitOutcome::Programmed) {
        ++_book.programmed;
        drop_spent_blocks(_book);
    } else if (_with_values) {
        _book.voided.push_back(static_cast<std::int64_t>(index));
    } else {
        // No value went with the place: the next board takes it, so the order's target
        // counts programmed boards.
        _book.again.insert(std::upper_bound(_book.again.begin(), _book.again.end(),
                                            static_cast<std::int64_t>(index)),
                           static_cast<std::int64_t>(index));
        _changed.notify_all();
    }
    // Kept in memory even when the file cannot take it; a restart reads a claim as void.
    return save(_book);
}

// Looks for the next index in the order take_place() uses, without taking it. The count left is
// given only once the order is used up, since until then the server may issue more.
UnitStanding LineUnitSource::standing() const {
    std::lock_guard lock(_mutex);
    UnitStanding standing;
    if (!_book.again.empty())
        standing.next = static_cast<std::uint64_t>(_book.again.front());
    for (const HeldBlock& block : _book.blocks) {
        if (!standing.next && block.next < block.end)
            standing.next = static_cast<std::uint64_t>(block.next);
    }
    if (_book.used_up)
        standing.left = static_cast<std::uint64_t>(_book.left());
    return standing;
}

std::optional<std::string> LineUnitSource::return_unused(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    UnitBlockBook after = _book;
    after.closing = true;
    for (const HeldBlock& block : after.blocks) {
        // The places just below the rest, to be given again, are this station's unused too:
        // the server takes back a block from an index to its end.
        std::int64_t from = block.next;
        // With next 20 and again {17, 19}, 19 joins the rest and 18 ends the walk, so the return
        // starts at 19 and 17 stays in the book. A place still claimed or already programmed ends
        // it the same way. The search is repeated each time because erasing invalidates the
        // iterator.
        for (auto below = std::find(after.again.begin(), after.again.end(), from - 1);
             from > block.first && below != after.again.end();
             below = std::find(after.again.begin(), after.again.end(), from - 1)) {
            after.again.erase(below);
            --from;
        }
        if (from < block.end)
            after.returns.push_back({block.request_id, from});
    }
    after.blocks.clear();
    // If this fails, the book in memory is not closing and still has its blocks, so the caller can
    // try again.
    if (const auto problem = save(after))
        return "line claims file " + utf8_text(_file) + " cannot be written: " + *problem;
    _book = std::move(after);
    _line->units_due();
    // A request still pending is waited for too, because its block, if one comes, has to go back
    // as well.
    if (_changed.wait_for(lock, timeout,
                          [this] { return _book.returns.empty() && _book.pending.empty(); }))
        return std::nullopt;
    return std::to_string(_book.returns.size() + (_book.pending.empty() ? 0 : 1)) +
           " unused blocks of order " + _book.number +
           " are not confirmed returned by the line server yet; they are sent again at the "
           "next open";
}

// Gives a copy, which the caller can read without the lock while claims and answers go on.
UnitBlockBook LineUnitSource::book() const {
    std::lock_guard lock(_mutex);
    return _book;
}

}  // namespace qn708::line
