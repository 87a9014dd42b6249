#pragma once

// Reading a checked message's fields, for the protocol's readers.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace qn708::line {

// The field `key` of `body` when it is text of at most `max_bytes`; null otherwise.
inline const std::string* text_at(const nlohmann::json& body, const char* key,
                                  std::size_t max_bytes) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string() ||
        found->get_ref<const std::string&>().size() > max_bytes)
        return nullptr;
    return &found->get_ref<const std::string&>();
}

}  // namespace qn708::line
