#pragma once

#include <string>

namespace qn708 {

// A fresh random UUID (version 4, lower-case): a production record's identity wherever the
// record goes (the CSV row, the line, the line's database).
std::string new_record_id();

}  // namespace qn708
