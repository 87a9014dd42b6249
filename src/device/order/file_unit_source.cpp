/*
 * Hands out an order's board indices one by one and keeps what became of them in a JSON file, so a
 * restart carries on where the last run ended. open() reads the stored claims or starts new ones,
 * and writes them before any index is handed out. claim() puts the next index on the claimed list,
 * and settle() takes it off again, into the programmed count or the void list. Both change the
 * claims and write the file under one mutex.
 */
#include "device/order/file_unit_source.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "device/order/production_order.hpp"
#include "device/platform/atomic_file.hpp"
#include "device/platform/utf8_path.hpp"

namespace qn708 {

namespace {

using Json = nlohmann::ordered_json;

std::string claims_text(const UnitClaims& claims) {
    // The ordered JSON type writes the keys in the order given here.
    const Json json = {
        {"number", claims.number}, {"capacity", claims.capacity},     {"first", claims.first},
        {"next", claims.next},     {"programmed", claims.programmed}, {"claimed", claims.claimed},
        {"void", claims.voided}};
    return with_line_ends(json.dump(4) + "\n");
}

// True when `key` holds an array of unsigned numbers all less than `below`; an empty array passes.
// With next at 12, [3, 10] passes and [12] does not, since index 12 has not been handed out.
bool is_index_list(const Json& json, const char* key, std::uint64_t below) {
    if (!json.contains(key) || !json.at(key).is_array())
        return false;
    return std::all_of(json.at(key).begin(), json.at(key).end(), [below](const Json& each) {
        return each.is_number_unsigned() && each.get<std::uint64_t>() < below;
    });
}

// The claims a file holds; OrderError naming the file when it holds none.
UnitClaims read_claims_file(const std::filesystem::path& file) {
    const std::string name = utf8_text(file);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file gets past this test, but it does not parse and is refused further down.
    if (!in || in.bad())
        throw OrderError("claims file " + name + " cannot be read");
    // Parsing without exceptions gives a discarded value for bad text. It is not an object, so it
    // fails the shape test like any other wrong content.
    const Json json = Json::parse(text.str(), nullptr, false);
    const auto whole = [&](const char* key) {
        return json.contains(key) && json.at(key).is_number_unsigned();
    };
    const auto text_at = [&](const char* key) {
        return json.contains(key) && json.at(key).is_string();
    };
    // The order of the tests matters: at() throws on a missing key, so the numbers are compared
    // only after their keys and types have been checked.
    const bool shaped =
        json.is_object() && text_at("number") && text_at("first") && whole("capacity") &&
        whole("next") && whole("programmed") &&
        json.at("next").get<std::uint64_t>() <= json.at("capacity").get<std::uint64_t>();
    // The 0 is only a placeholder for a misshapen file, which the next test refuses before the
    // value is used.
    const std::uint64_t next = shaped ? json.at("next").get<std::uint64_t>() : 0;
    if (!shaped || !is_index_list(json, "claimed", next) || !is_index_list(json, "void", next) ||
        json.at("programmed").get<std::uint64_t>() > next)
        throw OrderError("claims file " + name +
                         " is not an order's claims (number, capacity, first, next, programmed, "
                         "claimed, void); it is left as it is");
    UnitClaims claims;
    claims.number = json.at("number").get<std::string>();
    claims.capacity = json.at("capacity").get<std::uint64_t>();
    claims.first = json.at("first").get<std::string>();
    claims.next = next;
    claims.programmed = json.at("programmed").get<std::uint64_t>();
    claims.claimed = json.at("claimed").get<std::vector<std::uint64_t>>();
    claims.voided = json.at("void").get<std::vector<std::uint64_t>>();
    return claims;
}

}  // namespace

std::filesystem::path FileUnitSource::file_for(const std::string& number,
                                               const std::filesystem::path& logs_dir) {
    return logs_dir / ("order_" + order_file_part(number) + ".units");
}

std::unique_ptr<FileUnitSource> FileUnitSource::open(const std::string& number,
                                                     const UnitValues& values,
                                                     const std::filesystem::path& logs_dir) {
    const auto file = file_for(number, logs_dir);
    const std::string name = utf8_text(file);
    // The claims of a fresh order, also used below to recognise a stored file as this order's.
    // Index 0 is read here, so `values` must hold at least one entry.
    UnitClaims claims{number, values.capacity(), unit_data_text(values.values_of(0)), 0, 0, {}, {}};
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_regular_file(status))
            throw OrderError("claims file " + name + " is not a file");
        UnitClaims stored = read_claims_file(file);
        // The number alone does not identify an order: the same number with another capacity or
        // another first value is refused, as its indices would stand for other data.
        if (stored.number != claims.number || stored.capacity != claims.capacity ||
            stored.first != claims.first)
            throw OrderError("claims file " + name + " belongs to order \"" + stored.number +
                             "\" of " + std::to_string(stored.capacity) + " values from " +
                             stored.first + ", not \"" + number + "\" of " +
                             std::to_string(claims.capacity) + " from " + claims.first +
                             "; it is left as it is");
        // Claimed when the program ended: whether its board got the value is unknown.
        stored.voided.insert(stored.voided.end(), stored.claimed.begin(), stored.claimed.end());
        // From claimed [11] and void [3, 10] this leaves claimed empty and void [3, 10, 11].
        // `next` stays at 12, so 11 is not handed out again.
        stored.claimed.clear();
        claims = std::move(stored);
    }
    // The error is not looked at here: without the directory the save below fails, and that is
    // what gets reported.
    std::filesystem::create_directories(logs_dir, error);
    // Plain `new`, because the constructor is private and std::make_unique cannot reach it.
    std::unique_ptr<FileUnitSource> source(new FileUnitSource(file, claims));
    if (const auto problem = source->save(claims))
        throw OrderError("claims file " + name + " cannot be written: " + *problem);
    return source;
}

FileUnitSource::FileUnitSource(std::filesystem::path file, UnitClaims claims)
    : _file(std::move(file)), _claims(std::move(claims)) {}

UnitClaim FileUnitSource::claim(std::stop_token) {
    std::lock_guard lock(_mutex);
    if (_claims.next >= _claims.capacity)
        return UnitsUsedUp{};
    // The change is made on a copy and saved first. If the save fails, memory still has the old
    // claims, no index is given out, and the next call tries the same one again. With next at 12,
    // a good save leaves next at 13 and 12 on the claimed list.
    UnitClaims after = _claims;
    const std::uint64_t index = after.next++;
    after.claimed.push_back(index);
    if (const auto problem = save(after))
        return UnitsUnavailable{"claims file " + utf8_text(_file) +
                                " cannot be written: " + *problem};
    _claims = std::move(after);
    return UnitClaimed{index};
}

std::optional<std::string> FileUnitSource::settle(std::uint64_t index, UnitOutcome outcome) {
    std::lock_guard lock(_mutex);
    // Only a claimed index can be settled. Settling one twice finds nothing the second time and
    // returns a message, so a board is not counted twice.
    const auto at = std::find(_claims.claimed.begin(), _claims.claimed.end(), index);
    if (at == _claims.claimed.end())
        return "index " + std::to_string(index) + " is not claimed";
    _claims.claimed.erase(at);
    if (outcome == UnitOutcome::Programmed)
        ++_claims.programmed;
    else
        _claims.voided.push_back(index);
    // Kept in memory even when the file cannot take it: the next change writes it, and a
    // restart before that finds the index claimed, which it reads as void.
    return save(_claims);
}

UnitStanding FileUnitSource::standing() const {
    std::lock_guard lock(_mutex);
    UnitStanding standing;
    if (_claims.next < _claims.capacity)
        standing.next = _claims.next;
    // Cannot wrap below zero: read_claims_file() refuses a `next` above the capacity, and claim()
    // stops when they are equal. Then `next` in the answer stays empty and `left` is 0.
    standing.left = _claims.capacity - _claims.next;
    return standing;
}

UnitClaims FileUnitSource::claims() const {
    std::lock_guard lock(_mutex);
    return _claims;
}

// Takes no lock itself: claim() and settle() call it with the mutex held, and locking a std::mutex
// again on the same thread is not allowed.
std::optional<std::string> FileUnitSource::save(const UnitClaims& claims) {
    return write_file_atomically(_file, claims_text(claims));
}

}  // namespace qn708
