/*
 * Writes new order files, adds approvals to existing ones, and takes an order into a run's
 * options. Each of the three entry points returns nothing on success or the problem as text,
 * turning the errors its helpers throw into that text. Paths inside an order are written relative
 * to the order's directory, so the helpers that read or write them need the order file's path too.
 */
#include "flash/order_options.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/order/image_check.hpp"
#include "device/order/order_approval.hpp"
#include "device/order/order_signature.hpp"
#include "device/platform/utf8_path.hpp"
#include "flash/input_checks.hpp"
#include "line/client/owner_only_file.hpp"

namespace qn708::flash {

namespace {

// The image as the order file names it: relative to the order's directory when it can be
// (the pair moves together), with forward slashes on every system.
std::string image_path_for(const std::filesystem::path& image,
                           const std::filesystem::path& order_file) {
    // Each call resets `error`, so the test below sees only the last one. An image
    // /jobs/fw/app.bin with an order in /jobs/orders becomes ../fw/app.bin; where no relative path
    // exists, as between two Windows drives, the absolute one is used.
    std::error_code error;
    const auto absolute_image = std::filesystem::absolute(image, error);
    const auto order_dir = std::filesystem::absolute(order_file, error).parent_path();
    auto relative = std::filesystem::relative(absolute_image, order_dir, error);
    const auto chosen = (error || relative.empty()) ? absolute_image : relative;
    // Taken as UTF-8 and copied byte by byte, so the text does not depend on the system's narrow
    // encoding.
    const std::u8string text = chosen.generic_u8string();
    return std::string(text.begin(), text.end());
}

// Compares the files themselves, not their spelling, so a link or another route to the same file
// matches. When the comparison fails, as for a missing file, the answer is false and the caller
// reports a contradiction.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(utf8_path(a), utf8_path(b), error);
}

// What `given` asks that the order does not say, where the order's image is `image`.
std::optional<std::string> contradiction(const GivenSettings& given, const ProductionOrder& order,
                                         const std::string& image) {
    const ProgrammingSettings& asked = given.settings;
    const ProgrammingSettings& ordered = order.settings;
    const std::string says = "order " + order.number + " says ";
    if (!asked.image.empty() && !same_file(asked.image, image))
        return "--image " + asked.image + ": " + says + "image " + image;
    // The rate counts only when it was given, as its value alone does not show that. The switches
    // below are checked one way: --erase against an order without erase is refused, while leaving
    // it out of a run whose order erases is no contradiction.
    if (given.rate_given && asked.rate != ordered.rate)
        return "--baud " + asked.rate.text() + ": " + says + "rate " + ordered.rate.text();
    if (asked.erase && !ordered.erase)
        return "--erase: " + says + "no erase";
    if (asked.reboot && !ordered.reboot)
        return "--reboot: " + says + "no reboot";
    if (asked.mass_production && !ordered.mass_production)
        return "--loop: " + says + "no mass production";
    return std::nullopt;
}

// The fields of --unit-field and --unit-list, each list pinned by the SHA-256 of its file as
// it is now and named from the order's directory. Throws UnitFieldError.
std::vector<UnitField> unit_fields_of(const OrderRequest& request,
                                      const std::filesystem::path& order_file) {
    std::vector<UnitField> fields;
    for (const auto& text : request.unit_fields)
        fields.push_back(parse_unit_field_option(text));
    for (const auto& text : request.unit_lists) {
        UnitField field = parse_unit_list_option(text);
        const auto list = utf8_path(field.list_path);
        // The list is read through the path as typed, before the field's path is rewritten; the
        // new one is meant from the order's directory and could miss the file from the working
        // directory.
        field.list_sha256 = read_unit_list(list, field.length).sha256;
        field.list_path = image_path_for(list, order_file);
        fields.push_back(std::move(field));
    }
    return fields;
}

std::string units_summary(const ProductionOrder& order, const std::filesystem::path& file) {
    if (order.units.empty())
        return "";
    std::string names;
    for (const auto& field : order.units)
        names += (names.empty() ? "" : ", ") + field.name;
    return "; per-board data " + names + ", values for " +
           std::to_string(order_unit_values(order, file).capacity()) + " board(s)";
}

// The PEM private key in `key_file`, which must be owner-only like every secret. Throws
// std::runtime_error naming --sign and the file.
std::string signing_key(const std::string& key_file) {
    const auto path = utf8_path(key_file);
    // Checked before the key is read, so a key file open to others is refused without its content
    // being loaded.
    if (const auto problem = line::readable_by_others(path))
        throw std::runtime_error("--sign " + key_file + ": " + *problem);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream pem;
    if (in)
        pem << in.rdbuf();
    if (!in || in.bad())
        throw std::runtime_error("--sign " + key_file + ": cannot be read");
    return pem.str();
}

// The order signed with the key in `key_file`. Throws std::runtime_error naming --sign and
// the file.
ProductionOrder signed_with(const ProductionOrder& order, const std::string& key_file) {
    try {
        return signed_order(order, signing_key(key_file));
    } catch (const SignatureError& e) {
        // Only signing errors get the prefix here; those of signing_key() already carry it and
        // pass through unchanged.
        throw std::runtime_error("--sign " + key_file + ": " + e.what());
    }
}

// The keys of --order-key. Throws OrderError naming the file at fault.
TrustedOrderKeys trusted_keys(const std::vector<std::string>& files) {
    TrustedOrderKeys keys;
    for (const auto& file : files)
        keys.push_back(read_order_key(utf8_path(file)));
    return keys;
}

}  // namespace

std::optional<std::string> make_order(const OrderRequest& request, std::ostream& out) {
    const auto order_file = utf8_path(request.file);
    std::error_code error;
    // symlink_status() does not follow links, so even a link that points nowhere counts as
    // existing and is left alone.
    if (std::filesystem::exists(std::filesystem::symlink_status(order_file, error)))
        return "order " + request.file + " exists; it is not overwritten";
    try {
        // Called only for its exception: a number that cannot be part of a file name is refused
        // here, where the message can still name --number.
        order_file_part(request.number);
    } catch (const OrderError& e) {
        return std::string("--number: ") + e.what();
    }
    const std::string& image = request.settings.image;
    if (auto problem = image_problem(image))
        return problem;
    ProductionOrder order;
    order.number = request.number;
    order.product = request.product;
    order.settings = request.settings;
    order.count = request.count;
    order.note = request.note;
    try {
        // `image` refers to the request, so it stays as typed when the order's own image path is
        // rewritten below. The digest must be read through the typed path, which is meant from the
        // working directory.
        const FileDigest digest = digest_file(utf8_path(image));
        order.settings.image = image_path_for(utf8_path(image), order_file);
        order.pin = {digest.sha256, digest.size};
        order.units = unit_fields_of(request, order_file);
        // Refuses what the order's readers would refuse (a number that names no file, text
        // that is not UTF-8), before anything is written.
        parse_order(order_text(order));
        // Signed last, once the units and the pin are in place and the text has parsed, so the
        // signature is made over the finished order.
        if (!request.sign_key.empty())
            order = signed_with(order, request.sign_key);
        write_order(order_file, order);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    out << "order " << order.number << " written to " << request.file << ": " << order.count
        << " board(s) of " << order.product << ", image " << order.settings.image << " ("
        << order.pin.size << " bytes, SHA-256 " << order.pin.sha256 << ")"
        << units_summary(order, order_file)
        << (order.signature ? "; signed with key " + order.signature->key : "") << "\n";
    return std::nullopt;
}

std::optional<std::string> approve_order(const ApprovalRequest& request, std::ostream& out) {
    ProductionOrder order;
    try {
        const std::string pem = signing_key(request.sign_key);
        const TrustedOrderKeys keys = trusted_keys(request.order_keys);
        // The inner catch adds --sign to signature errors from the approval alone; errors from
        // loading the keys reach the outer catch with their own wording.
        try {
            order = approve_order_file(utf8_path(request.file), keys, pem);
        } catch (const SignatureError& e) {
            throw std::runtime_error("--sign " + request.sign_key + ": " + e.what());
        }
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    out << "order " << order.number << " (" << request.file << ") approved with key "
        << order.approvals.back().key << "; signed by key " << order.signature->key << "\n";
    return std::nullopt;
}

// Works on local copies and touches `options` only once nothing can be refused any more, so a
// returned problem leaves them as they were.
std::optional<std::string> take_order(const std::string& file, const GivenSettings& given,
                                      FlashOptions& options,
                                      const std::optional<std::string>& kept_image) {
    ProductionOrder order;
    try {
        order = read_trusted_order(utf8_path(file), trusted_keys(given.order_keys));
    } catch (const OrderError& e) {
        return std::string(e.what());
    }
    ProgrammingSettings settings = run_settings(order, utf8_path(file));
    // Replaced before the checks, so that --image is compared with, and the order's pin checked
    // against, the file the run will really use.
    if (kept_image)
        settings.image = *kept_image;
    if (auto problem = contradiction(given, order, settings.image))
        return problem;
    if (auto problem = image_problem(settings.image))
        return problem;
    const ImageCheck check = check_image(order, utf8_path(settings.image));
    // Any result other than a match stops the run, with the reason put into words by describe().
    if (!std::holds_alternative<ImageMatches>(check))
        return describe(check, settings.image);
    if (!order.units.empty()) {
        try {
            // If building the values throws, the pointer is not assigned. An order without units
            // leaves it untouched.
            options.unit_values =
                std::make_shared<const UnitValues>(order_unit_values(order, utf8_path(file)));
        } catch (const OrderError& e) {
            return std::string(e.what());
        }
    }
    options.settings = std::move(settings);
    options.order_file = file;
    // Moved last, as the steps above still read the order.
    options.order = std::move(order);
    return std::nullopt;
}

}  // namespace qn708::flash
