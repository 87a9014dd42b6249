#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "line/protocol/released_orders.hpp"

namespace qn708::line {

// A station's cache of the orders released on the line (docs/line.md, "Orders released on the
// line"): each in a folder of its own, "orders/<number>/" under the station's
// "Logs/line/<station>/", holding the order as signed and its image, owner-only. An order is
// stored only with an image that has the SHA-256 it pins, so a station that has it programs
// on while the line's servers are away.
struct CachedOrder {
    std::filesystem::path order_file;
    std::filesystem::path image_file;
};

// "<logs_dir>/line/<station>/orders", the names as file names (order_file_part()).
std::filesystem::path released_orders_dir(const std::filesystem::path& logs_dir,
                                          const std::string& station);

// Writes `order`'s text and `image` (checked against the order's SHA-256 and size) into its
// folder under `dir`, each atomically. Throws OrderError with the reason; what was there
// before is then left as it was.
CachedOrder store_released_order(const std::filesystem::path& dir, const CatalogueEntry& order,
                                 const std::string& image);

// The order `number` from its folder under `dir` when both its files are there and the image
// is the one the order pins; nothing otherwise (it is fetched again). Throws OrderError for
// an order file that is not one.
std::optional<CachedOrder> find_released_order(const std::filesystem::path& dir,
                                               const std::string& number);

// Every order the cache under `dir` holds whole (as find_released_order() finds it), by
// folder name; a folder whose order file is not one is passed over with a warning (choosing
// that order fetches it again). Nothing for a missing folder.
std::vector<CachedOrder> cached_released_orders(const std::filesystem::path& dir);

}  // namespace qn708::line
