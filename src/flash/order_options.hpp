#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "flash/flash_options.hpp"

namespace qn708::flash {

// What --make-order is given.
struct OrderRequest {
    std::string file;
    std::string number;
    std::string product;
    unsigned count = 0;
    // --image (as given), --baud, --erase, --reboot and --loop.
    ProgrammingSettings settings;
    std::optional<std::string> note;
    // --unit-field and --unit-list texts, as given: the order's fields in this order, the
    // counters first.
    std::vector<std::string> unit_fields;
    std::vector<std::string> unit_lists;
    // --sign: the engineer's PEM Ed25519 private key (owner-only); empty: the order is not
    // signed.
    std::string sign_key;
};

// Hashes the image and writes the order file (never over an existing file); one line on `out`
// naming what was written. The problem, if any, with nothing written.
std::optional<std::string> make_order(const OrderRequest& request, std::ostream& out);

// What --approve-order is given.
struct ApprovalRequest {
    std::string file;
    // --sign: the approving engineer's PEM Ed25519 private key (owner-only).
    std::string sign_key;
    // --order-key: the PEM public keys the order's own signature must verify with.
    std::vector<std::string> order_keys;
};

// Adds the approval of --sign's key to the order file (written again atomically), after
// checking that the order is signed by one of --order-key's keys as it is and not by the
// approving key; one line on `out` naming the order and both keys. The problem, if any, with
// the file unchanged.
std::optional<std::string> approve_order(const ApprovalRequest& request, std::ostream& out);

// What was given on the command line besides --order, to be checked against the order: an
// image when `settings.image` is not empty, a rate when `rate_given`, and each flag that is
// set.
struct GivenSettings {
    ProgrammingSettings settings;
    bool rate_given = false;
    // --order-key: the trusted engineers' PEM public keys; with any, the order must be signed
    // by one of them.
    std::vector<std::string> order_keys;
};

// Reads the order at `file` into `options` (its settings, the image as found from the file,
// or `kept_image` when the image is kept elsewhere: a station's cache of the orders released
// on the line keeps it under its bare name) after checking that nothing `given` contradicts
// it, and that the image is the one the order pins. The problem, if any.
std::optional<std::string> take_order(const std::string& file, const GivenSettings& given,
                                      FlashOptions& options,
                                      const std::optional<std::string>& kept_image = std::nullopt);

}  // namespace qn708::flash
