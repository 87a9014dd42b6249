#include "device/order/unit_field_json.hpp"

#include <fmt/format.h>

#include <cctype>

namespace qn708 {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse(std::size_t position, const std::string& key, const std::string& problem) {
    throw UnitFieldError(fmt::format("units[{}]: \"{}\" {}", position, key, problem));
}

const Json& member(const Json& object, std::size_t position, const std::string& key) {
    const auto at = object.find(key);
    if (at == object.end())
        refuse(position, key, "is missing");
    return *at;
}

std::string text_member(const Json& object, std::size_t position, const std::string& key) {
    const Json& value = member(object, position, key);
    if (!value.is_string())
        refuse(position, key, "must be text");
    return value.get<std::string>();
}

std::uint64_t number_member(const Json& object, std::size_t position, const std::string& key) {
    const Json& value = member(object, position, key);
    if (!value.is_number_unsigned())
        refuse(position, key, "must be a whole number, 0 or more");
    return value.get<std::uint64_t>();
}

UnitField parse_one(const Json& object, std::size_t position) {
    if (!object.is_object())
        throw UnitFieldError(fmt::format("units[{}] must be an object", position));
    UnitField field;
    field.name = text_member(object, position, "name");
    const std::string format = text_member(object, position, "format");
    const auto parsed = parse_unit_format(format);
    if (!parsed)
        refuse(position, "format",
               "is \"" + format + "\"; use u32le u32be u64le u64be dec hex mac list");
    field.format = *parsed;
    field.offset = number_member(object, position, "offset");
    field.length = number_member(object, position, "length");
    if (field.format == UnitFormat::List) {
        field.list_path = text_member(object, position, "path");
        field.list_sha256 = text_member(object, position, "sha256");
        for (char& c : field.list_sha256)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return field;
    }
    field.first = parse_counter_value(field, text_member(object, position, "first"));
    field.last = parse_counter_value(field, text_member(object, position, "last"));
    field.step = number_member(object, position, "step");
    return field;
}

}  // namespace

Json unit_fields_json(const std::vector<UnitField>& fields) {
    Json units = Json::array();
    for (const UnitField& field : fields) {
        Json json = {{"name", field.name},
                     {"format", std::string(unit_format_name(field.format))},
                     {"offset", field.offset},
                     {"length", field.length}};
        if (field.format == UnitFormat::List) {
            json["path"] = field.list_path;
            json["sha256"] = field.list_sha256;
        } else {
            json["first"] = counter_text(field, field.first);
            json["last"] = counter_text(field, field.last);
            json["step"] = field.step;
        }
        units.push_back(std::move(json));
    }
    return units;
}

std::vector<UnitField> parse_unit_fields(const Json& units) {
    if (!units.is_array())
        throw UnitFieldError("\"units\" must be a list of fields");
    std::vector<UnitField> fields;
    for (std::size_t i = 0; i < units.size(); ++i)
        fields.push_back(parse_one(units[i], i));
    return fields;
}

}  // namespace qn708
