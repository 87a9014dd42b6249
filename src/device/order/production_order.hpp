#pragma once

// A production order: the image pinned by its SHA-256, the programming settings and how many
// boards to program, in a "*.qn708order" file (docs/order.md).
//
// How the station uses it: read_order() the file the engineer picked (its message names the
// field at fault; show it as it is), then check_image() before the batch starts and before each
// next board in mass production (image_check.hpp): a mismatch starts no board. The order's
// settings replace the rate box and the check boxes for as long as the order runs; each job
// gets `order.number` as JobOptions::order so every record row names it, and run_settings()
// as its settings (the image as order_image_file() finds it). The count lives in
// OrderCountdown (order_countdown.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "device/order/unit_field.hpp"
#include "device/order/unit_values.hpp"
#include "device/settings/programming_settings.hpp"

namespace qn708 {

// The image an order pins ("image" in the file, beside its "path"): its SHA-256 decides,
// its size is for people.
struct ImagePin {
    std::string sha256;  // 64 lower-case hex digits
    std::uintmax_t size = 0;
    friend bool operator==(const ImagePin&, const ImagePin&) = default;
};

// An engineer's signature over the order (order_signature.hpp): "signature" in the file.
struct OrderSignature {
    std::string algorithm;  // "ed25519"
    std::string key;        // the signer's key_id(): 64 lower-case hex digits
    std::string value;      // base64 of the 64-byte signature
    friend bool operator==(const OrderSignature&, const OrderSignature&) = default;
};

struct ProductionOrder {
    // An order with per-board data is format 2, so a program that knows only format 1 refuses
    // it rather than giving every board the same bytes.
    static constexpr int kFormat = 1;
    static constexpr int kUnitsFormat = 2;
    // More approvals than a line asks for only grow the text every station is sent.
    static constexpr std::size_t kMaxApprovals = 16;

    std::string number;   // "WO-2026-0042"; also part of file names (order_file_part)
    std::string product;  // what is made, for people
    // The image ("image.path" in the file), "rate", "erase", "reboot", "mass_production". The
    // image is as written in the file: a relative path is taken from the order file's
    // directory (run_settings()).
    ProgrammingSettings settings;
    ImagePin pin;
    unsigned count = 1;  // boards to program, at least 1
    std::optional<std::string> note;
    // Per-board data ("units"): written into each board's copy of the image; none by default.
    std::vector<UnitField> units;
    // Who signed it; none for an unsigned order (run where no order keys are configured).
    std::optional<OrderSignature> signature;
    // Other engineers' signatures over the same content ("approvals", order_approval.hpp),
    // which a line may require before it releases the order; not part of what is signed.
    std::vector<OrderSignature> approvals;
    friend bool operator==(const ProductionOrder&, const ProductionOrder&) = default;
};

// An order file that cannot be used; what() names the file or the field at fault.
class OrderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The order in `text` (UTF-8 JSON). Throws OrderError naming the field: missing, of the wrong
// type, a hash that is not 64 hex digits, a count below 1, a rate not one of the five, reboot
// together with mass production, a number that leaves nothing for a file name, an unknown
// format, per-board fields that break a rule (unit_field.hpp) or need another format.
// Upper-case hex is taken and kept lower-case.
ProductionOrder parse_order(const std::string& text);
// The file's text: 4-space indented JSON, keys in the order above, a final line end (the
// platform's).
std::string order_text(const ProductionOrder& order);
// The same text with LF line ends on every platform: what a signature covers
// (signed_order_content()).
std::string canonical_order_text(const ProductionOrder& order);

// parse_order() of the file at `path`; OrderError (with the file's name) when it cannot be
// read or used.
ProductionOrder read_order(const std::filesystem::path& path);
// Writes the order's text to `path` atomically. Throws OrderError with the reason.
void write_order(const std::filesystem::path& path, const ProductionOrder& order);

// The order's number as part of a file name: every character outside [A-Za-z0-9._-] becomes
// '_'. Throws OrderError for a number that leaves nothing usable (empty, only dots).
std::string order_file_part(const std::string& number);

// Where the order's image lies for an order read from `order_file`.
std::filesystem::path order_image_file(const ProductionOrder& order,
                                       const std::filesystem::path& order_file);
// The values of the order's per-board fields, their lists read beside `order_file` and
// checked against the order's pins. Throws OrderError (naming the order file) for a list
// that is missing, malformed or changed.
UnitValues order_unit_values(const ProductionOrder& order, const std::filesystem::path& order_file);

// The settings a run of the order programs with: the order's own, the image as
// order_image_file() finds it (UTF-8).
ProgrammingSettings run_settings(const ProductionOrder& order,
                                 const std::filesystem::path& order_file);

// `text` with the platform's text line ends (CR LF on Windows), as the files the tools write.
std::string with_line_ends(const std::string& text);

// Whether `text` is a SHA-256 in lower-case hex.
bool is_sha256_hex(const std::string& text);

}  // namespace qn708
