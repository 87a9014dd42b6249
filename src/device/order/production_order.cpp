/*
 * Turns a production order's JSON text into a ProductionOrder and back. Reading goes from the file
 * through parse_order(), which checks the format first and then each field, and reports the first
 * fault as an OrderError; each layer on the way out puts its context in front, up to the file's
 * name. Writing goes through canonical_order_text(), the one place that fixes field order and
 * layout, then line ends, then an atomic write. The functions at the end resolve what an order
 * refers to against the order file's place.
 */
#include "device/order/production_order.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "device/order/unit_field_json.hpp"
#include "device/platform/append_file.hpp"
#include "device/platform/atomic_file.hpp"
#include "device/platform/password_hash.hpp"
#include "device/platform/utf8_path.hpp"

namespace qn708 {

namespace {

using Json = nlohmann::ordered_json;

// Gives messages such as "count" is too large, with the field's name in quotes. Being noreturn, it
// lets callers end on it without a return value.
[[noreturn]] void refuse(const std::string& field, const std::string& problem) {
    throw OrderError("\"" + field + "\" " + problem);
}

// The reference points into `object`, which must outlive it.
const Json& field(const Json& object, const std::string& name) {
    const auto at = object.find(name);
    if (at == object.end())
        refuse(name, "is missing");
    return *at;
}

std::string text_field(const Json& object, const std::string& name) {
    const Json& value = field(object, name);
    if (!value.is_string())
        refuse(name, "must be text");
    return value.get<std::string>();
}

bool flag_field(const Json& object, const std::string& name) {
    const Json& value = field(object, name);
    if (!value.is_boolean())
        refuse(name, "must be true or false");
    return value.get<bool>();
}

// A whole number, not a fraction or text; `minimum` and up.
std::uint64_t number_field(const Json& object, const std::string& name, std::uint64_t minimum) {
    const Json& value = field(object, name);
    // The parser stores whole numbers from 0 up as unsigned. With minimum 1, 5 is returned here, 0
    // and -5 go on to the "at least" message, and 2.5 or "5" to the last one.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() >= minimum)
        return value.get<std::uint64_t>();
    if (value.is_number_integer() || value.is_number_unsigned())
        refuse(name, "must be at least " + std::to_string(minimum));
    refuse(name, "must be a whole number");
}

// Changes A to F only, for hex digits. Other letters stay as they are, and is_sha256_hex() then
// refuses them.
std::string lower_case(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The file's text as one JSON object.
Json order_object(const std::string& text) {
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& e) {
        // A syntax error, or a number beyond a double's range (out_of_range).
        throw OrderError(std::string("not JSON: ") + e.what());
    }
    if (!json.is_object())
        throw OrderError("not a JSON object");
    return json;
}

// A file of any other format was written by a later version; per-board fields come with
// format 2 and only with it.
void check_format(const Json& json) {
    const Json& format = field(json, "format");
    // Tested as an integer before get(), so a format given as text or as a fraction is refused
    // with its own value in the message rather than converted.
    const bool known =
        format.is_number_integer() && (format.get<std::int64_t>() == ProductionOrder::kFormat ||
                                       format.get<std::int64_t>() == ProductionOrder::kUnitsFormat);
    if (!known)
        refuse("format", "is " + format.dump() + "; this version reads formats " +
                             std::to_string(ProductionOrder::kFormat) + " and " +
                             std::to_string(ProductionOrder::kUnitsFormat));
    const bool with_units = format.get<std::int64_t>() == ProductionOrder::kUnitsFormat;
    // Refuses a mismatch either way. canonical_order_text() picks the format from whether there
    // are units, so a file that broke this pairing would come back with another format than it was
    // read with.
    if (with_units != json.contains("units"))
        refuse("format", with_units ? "is 2 but the order has no \"units\""
                                    : "is 1 but the order has \"units\"; they need format 2");
}

// "units": the per-board fields, checked together and against the pinned image's size.
std::vector<UnitField> units_field(const Json& json, std::uintmax_t image_size) {
    if (!json.contains("units"))
        return {};
    try {
        std::vector<UnitField> units = parse_unit_fields(json.at("units"));
        // An empty list would be the same in memory as no "units" at all, and the order would be
        // written back as format 1.
        if (units.empty())
            refuse("units", "is empty");
        // Needs the image's pinned size, so parse_order() must have read "image" before it.
        check_unit_fields(units, image_size);
        return units;
    } catch (const UnitFieldError& e) {
        throw OrderError(e.what());
    }
}

// "number": not empty, and something left of it for file names.
std::string order_number(const Json& json) {
    std::string number = text_field(json, "number");
    if (number.empty())
        refuse("number", "is empty");
    try {
        // Called only for its exception; the number itself is kept unchanged. "WO/1" stays "WO/1"
        // in the order and becomes "WO_1" only in file names, while ".." is refused here.
        order_file_part(number);
    } catch (const OrderError& e) {
        refuse("number", std::string("is unusable: ") + e.what());
    }
    return number;
}

// "image": {"path", "sha256", "size"}, into the order's settings (the path) and its pin.
void read_image(const Json& json, ProductionOrder& order) {
    const Json& image = field(json, "image");
    if (!image.is_object())
        refuse("image", "must be an object with path, sha256 and size");
    // The names inside are short ones such as "size", so the catch adds where they belong: image:
    // "size" must be at least 1.
    try {
        order.settings.image = text_field(image, "path");
        if (order.settings.image.empty())
            refuse("path", "is empty");
        // Lowered before the check, which takes lower case only, so a digest typed in capitals is
        // accepted and the signed text always holds it in lower case.
        order.pin.sha256 = lower_case(text_field(image, "sha256"));
        if (!is_sha256_hex(order.pin.sha256))
            refuse("sha256", "must be 64 hex digits (a SHA-256)");
        order.pin.size = number_field(image, "size", 1);
    } catch (const OrderError& e) {
        throw OrderError(std::string("image: ") + e.what());
    }
}

// "rate": one of the five rates, in bit/s.
LineRate rate_field(const Json& json) {
    const Json& rate = field(json, "rate");
    // LineRate parses text, so the number is turned into its digits first. Anything but an
    // unsigned number, "921600" in quotes for one, counts as no rate and gets the list of allowed
    // rates.
    const auto parsed_rate = rate.is_number_unsigned()
                                 ? LineRate::parse(std::to_string(rate.get<std::uint64_t>()))
                                 : std::nullopt;
    if (!parsed_rate) {
        std::string rates;
        for (const LineRate each : LineRate::all())
            rates += (rates.empty() ? "" : ", ") + each.text();
        refuse("rate", "is " + rate.dump() + "; use one of " + rates);
    }
    return *parsed_rate;
}

// "erase", "reboot" and "mass_production".
void read_flags(const Json& json, ProgrammingSettings& settings) {
    // None of the three has a default: a missing flag is refused, not taken as false.
    settings.erase = flag_field(json, "erase");
    settings.reboot = flag_field(json, "reboot");
    settings.mass_production = flag_field(json, "mass_production");
    // A board in mass production is watched until it is taken off, never rebooted.
    if (settings.reboot && settings.mass_production)
        refuse("reboot", "cannot be true together with \"mass_production\"");
}

// "count": boards to program, at least 1.
unsigned count_field(const Json& json) {
    const auto count = number_field(json, "count", 1);
    // Checked before the cast, which could otherwise cut a large number down to a small one: with
    // a 32-bit unsigned, 4294967297 would become 1. OrderCountdown reads its file with the same
    // limit, so an accepted count can be stored and read again.
    if (count > 100000000)
        refuse("count", "is too large");
    return static_cast<unsigned>(count);
}

// A signature's object: {"algorithm": "ed25519", "key": <64 hex digits>, "value": <base64,
// 64 bytes>}, as "signature" and each of "approvals" hold it.
OrderSignature signature_object(const Json& signature, const std::string& name) {
    if (!signature.is_object())
        refuse(name, "must be an object with algorithm, key and value");
    // Only the key's hex digits are lowered; base64 is case-sensitive, so the value is kept
    // exactly as given.
    OrderSignature result{text_field(signature, "algorithm"),
                          lower_case(text_field(signature, "key")), text_field(signature, "value")};
    if (result.algorithm != "ed25519")
        refuse("algorithm", "is \"" + result.algorithm + "\"; this version reads \"ed25519\"");
    if (!is_sha256_hex(result.key))
        refuse("key", "must be 64 hex digits (the signing key's SHA-256)");
    // Decoded only to check its form: 64 bytes, which take 88 base64 characters with padding. The
    // text is what the order keeps, and verifying decodes it again.
    const auto value = base64_decode(result.value);
    if (!value || value->size() != 64)
        refuse("value", "must be an Ed25519 signature in base64 (64 bytes)");
    return result;
}

std::optional<OrderSignature> signature_field(const Json& json) {
    // A missing signature is no fault here; signature_problem() decides whether an unsigned order
    // may run. A "signature" that is present but null is refused, as it is not an object.
    if (!json.contains("signature"))
        return std::nullopt;
    try {
        return signature_object(json.at("signature"), "signature");
    } catch (const OrderError& e) {
        throw OrderError(std::string("signature: ") + e.what());
    }
}

// "approvals": a list of signatures in the form of "signature".
std::vector<OrderSignature> approvals_field(const Json& json) {
    if (!json.contains("approvals"))
        return {};
    const Json& approvals = json.at("approvals");
    if (!approvals.is_array())
        refuse("approvals", "must be a list of signatures");
    // The length is checked before any entry is read, so an oversized list is refused whatever it
    // holds.
    if (approvals.size() > ProductionOrder::kMaxApprovals)
        refuse("approvals", "holds more than " + std::to_string(ProductionOrder::kMaxApprovals));
    std::vector<OrderSignature> result;
    for (std::size_t i = 0; i < approvals.size(); ++i) {
        try {
            result.push_back(signature_object(approvals[i], "approvals"));
        } catch (const OrderError& e) {
            // Counted from 1 for people: a bad key in the second entry reads approvals 2: "key"
            // must be 64 hex digits.
            throw OrderError("approvals " + std::to_string(i + 1) + ": " + e.what());
        }
    }
    return result;
}

// Used for the signature and for each approval, so both are written in the form signature_object()
// reads.
Json signature_json(const OrderSignature& signature) {
    return Json{
        {"algorithm", signature.algorithm}, {"key", signature.key}, {"value", signature.value}};
}

}  // namespace

// Expects bare LF. Where the line end is CR LF, text that already has CR LF would come out with CR
// CR LF, so convert once only.
std::string with_line_ends(const std::string& text) {
    const std::string_view end = text_line_end();
    if (end == "\n")
        return text;
    std::string converted;
    for (const char c : text) {
        if (c == '\n')
            converted += end;
        else
            converted += c;
    }
    return converted;
}

// Capitals fail this test, so callers lower the text first.
bool is_sha256_hex(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string order_file_part(const std::string& number) {
    std::string part;
    for (const char c : number) {
        // Works byte by byte, so a UTF-8 letter of two bytes becomes two underscores. The mapping
        // is not reversible and different numbers can give the same part; whoever opens such a
        // file has to compare the number stored in it.
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        part += kept ? c : '_';
    }
    // "." and ".." name directories; an empty part names nothing.
    if (part.find_first_not_of('.') == std::string::npos)
        throw OrderError("order number \"" + number + "\" cannot name a file");
    return part;
}

ProductionOrder parse_order(const std::string& text) {
    const Json json = order_object(text);
    // Comes before the other fields, so an order in an unknown format is refused for its format
    // and not for a field that happens to differ.
    check_format(json);
    ProductionOrder order;
    order.number = order_number(json);
    order.product = text_field(json, "product");
    read_image(json, order);
    order.settings.rate = rate_field(json);
    read_flags(json, order.settings);
    order.count = count_field(json);
    // Left unset when absent, which is not the same as an empty note: canonical_order_text()
    // writes the field whenever it is set, and the signed text has to come out the same after
    // reading.
    if (json.contains("note")) {
        order.note = text_field(json, "note");
    }
    // Must follow read_image(): the pinned size it passes is 0 or unset until then.
    order.units = units_field(json, order.pin.size);
    order.signature = signature_field(json);
    order.approvals = approvals_field(json);
    return order;
}

std::string order_text(const ProductionOrder& order) {
    return with_line_ends(canonical_order_text(order));
}

// Signatures are made over this text, and the JSON type keeps fields in the order they are added.
// Changing a name, the order, the indent or the final LF, or adding a field that is always
// written, would make existing signatures fail to verify.
std::string canonical_order_text(const ProductionOrder& order) {
    Json json = Json::object();
    json["format"] = order.units.empty() ? ProductionOrder::kFormat : ProductionOrder::kUnitsFormat;
    json["number"] = order.number;
    json["product"] = order.product;
    json["image"] = Json{
        {"path", order.settings.image}, {"sha256", order.pin.sha256}, {"size", order.pin.size}};
    json["rate"] = order.settings.rate.bits_per_second();
    json["erase"] = order.settings.erase;
    json["reboot"] = order.settings.reboot;
    json["mass_production"] = order.settings.mass_production;
    json["count"] = order.count;
    // From here on a field is written only when it holds something. An absent one is left out
    // rather than written as null, which the reader would refuse.
    if (order.note)
        json["note"] = *order.note;
    if (!order.units.empty())
        json["units"] = unit_fields_json(order.units);
    if (order.signature)
        json["signature"] = signature_json(*order.signature);
    if (!order.approvals.empty()) {
        json["approvals"] = Json::array();
        for (const auto& approval : order.approvals)
            json["approvals"].push_back(signature_json(approval));
    }
    // Strict UTF-8: text that is not is refused here rather than written garbled.
    return json.dump(4) + "\n";
}

ProductionOrder read_order(const std::filesystem::path& path) {
    const std::string name = utf8_text(path);
    std::error_code error;
    // Asked first because some platforms let a directory be opened as a stream and fail only on
    // reading; this way the message says what is wrong.
    if (std::filesystem::is_directory(path, error))
        throw OrderError("order " + name + " is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw OrderError("order " + name + " cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    // Looks at `in` alone. An empty file sets the fail state on `text`, not here, and goes on to
    // parse_order(), which refuses it as not JSON.
    if (in.bad())
        throw OrderError("order " + name + " cannot be read");
    try {
        return parse_order(text.str());
    } catch (const OrderError& e) {
        throw OrderError("order " + name + ": " + e.what());
    }
}

void write_order(const std::filesystem::path& path, const ProductionOrder& order) {
    std::string text;
    try {
        // The whole text is made before the file is touched, so a field that is not UTF-8 makes
        // dump() throw while the old file is still as it was.
        text = order_text(order);
    } catch (const Json::exception& e) {
        throw OrderError("order " + utf8_text(path) + " not written: " + e.what());
    }
    if (const auto problem = write_file_atomically(path, text))
        throw OrderError("order " + utf8_text(path) + " not written: " + *problem);
}

std::filesystem::path order_image_file(const ProductionOrder& order,
                                       const std::filesystem::path& order_file) {
    const std::filesystem::path image = utf8_path(order.settings.image);
    if (image.is_absolute())
        return image;
    // A relative image path counts from the order file's directory, not from the working
    // directory: "images/a.bin" in orders/wo1.json means orders/images/a.bin. The path is only
    // joined; nothing here checks that the file exists.
    return order_file.parent_path() / image;
}

UnitValues order_unit_values(const ProductionOrder& order,
                             const std::filesystem::path& order_file) {
    // Rethrown as OrderError with the order file's name, in the form read_order() uses.
    try {
        return UnitValues::load(order.units, order_file);
    } catch (const UnitFieldError& e) {
        throw OrderError("order " + utf8_text(order_file) + ": " + e.what());
    }
}

ProgrammingSettings run_settings(const ProductionOrder& order,
                                 const std::filesystem::path& order_file) {
    // Works on a copy: the order keeps the path as written, since that path is part of the signed
    // text and a resolved one would no longer match the signature.
    ProgrammingSettings settings = order.settings;
    settings.image = utf8_text(order_image_file(order, order_file));
    return settings;
}

}  // namespace qn708
