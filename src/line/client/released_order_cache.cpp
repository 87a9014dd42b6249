/*
 * Keeps released orders on disk, each as its signed text and the image it pins, and finds them
 * again. Storing checks the catalogue entry, the text and the image against each other before it
 * touches the disk. Finding starts from the order file, which leads to the image, and returns the
 * pair only when the image's digest and size match the pin. Listing puts each folder through that
 * same lookup. Storing and finding both take their paths from order_folder() and image_place(), so
 * these must give the same answer for the same order.
 */
#include "line/client/released_order_cache.hpp"

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>
#include <system_error>

#include "device/order/image_check.hpp"
#include "device/order/production_order.hpp"
#include "device/platform/atomic_file.hpp"
#include "device/platform/sha256.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/process_log.hpp"

namespace qn708::line {

namespace {
constexpr const char* kOrderFileName = "order.qn708order";

std::filesystem::path order_folder(const std::filesystem::path& dir, const std::string& number) {
    return dir / utf8_path(order_file_part(number));
}

// Where the image lies: where the order names it when that is inside its folder (so the
// order file reads as any other), else under its own file name there.
std::filesystem::path image_place(const ProductionOrder& order,
                                  const std::filesystem::path& order_file) {
    const std::filesystem::path folder = order_file.parent_path();
    // The paths are compared as text after normalising, without a look at the disk, so this works
    // before the image is written.
    const std::filesystem::path named = order_image_file(order, order_file).lexically_normal();
    const std::filesystem::path inside = named.lexically_relative(folder.lexically_normal());
    // A relative path that begins with ".." leads out of the folder, so an image named
    // "../shared/app.bin" is kept as "app.bin" in the folder itself. An absolute name is treated
    // the same way, even if it happens to point inside.
    if (!inside.empty() && *inside.begin() != ".." &&
        !utf8_path(order.settings.image).is_absolute())
        return named;
    // A name that ends in a slash has no file name part, hence the fixed one.
    const std::filesystem::path name = utf8_path(order.settings.image).filename();
    return folder / (name.empty() ? std::filesystem::path("image.bin") : name);
}

// The folder made owner-only (the station's cache is its own), with its parents.
void make_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // A folder that exists already is no error here, and its permissions are then set anew.
    std::filesystem::create_directories(folder, error);
    if (!error)
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    if (error)
        throw OrderError("order cache " + utf8_text(folder) + " not made: " + error.message());
}

void write_private(const std::filesystem::path& file, const std::string& bytes) {
    // Failures leave as OrderError, the type that the fetch catches to report why an order could
    // not be kept.
    if (const auto problem = write_file_atomically(file, bytes))
        throw OrderError("order cache " + utf8_text(file) + " not written: " + *problem);
    std::error_code error;
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, error);
    if (error)
        throw OrderError("order cache " + utf8_text(file) + ": " + error.message());
}
}  // namespace

std::filesystem::path released_orders_dir(const std::filesystem::path& logs_dir,
                                          const std::string& station) {
    return logs_dir / "line" / utf8_path(order_file_part(station)) / "orders";
}

CachedOrder store_released_order(const std::filesystem::path& dir, const CatalogueEntry& order,
                                 const std::string& image) {
    const ProductionOrder parsed = parse_order(order.order_text);
    // The entry's number picks the folder, while find_released_order() compares the number in the
    // text: if the two differed, the order would be stored but not found again.
    if (parsed.number != order.number || parsed.pin.sha256 != order.image_sha256)
        throw OrderError("order " + order.number +
                         ": the line's catalogue names another order or image than its text");
    if (sha256_hex(image) != parsed.pin.sha256 || image.size() != parsed.pin.size)
        throw OrderError("order " + order.number + ": its image is not the one it pins");
    CachedOrder cached;
    cached.order_file = order_folder(dir, order.number) / kOrderFileName;
    cached.image_file = image_place(parsed, cached.order_file);
    // The image may lie in a subfolder of the order's folder, so both folders are made.
    make_private_folder(cached.image_file.parent_path());
    make_private_folder(cached.order_file.parent_path());
    // The image first: an order file in the cache always has its image beside it.
    write_private(cached.image_file, image);
    write_private(cached.order_file, order.order_text);
    return cached;
}

std::optional<CachedOrder> find_released_order(const std::filesystem::path& dir,
                                               const std::string& number) {
    CachedOrder cached;
    cached.order_file = order_folder(dir, number) / kOrderFileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(cached.order_file, error))
        return std::nullopt;
    const ProductionOrder order = read_order(cached.order_file);
    // The folder name is only derived from the number, so the number in the text has the last
    // word.
    if (order.number != number)
        return std::nullopt;
    cached.image_file = image_place(order, cached.order_file);
    if (!std::filesystem::is_regular_file(cached.image_file, error))
        return std::nullopt;
    FileDigest digest;
    try {
        // The whole image is hashed at each lookup. One that was cut short or changed since it was
        // stored counts as not cached, while one that cannot be read throws.
        digest = digest_file(cached.image_file);
    } catch (const std::runtime_error& e) {
        throw OrderError("order cache " + utf8_text(cached.image_file) + ": " + e.what());
    }
    if (digest.sha256 != order.pin.sha256 || digest.size != order.pin.size)
        return std::nullopt;
    return cached;
}

std::vector<CachedOrder> cached_released_orders(const std::filesystem::path& dir) {
    std::vector<CachedOrder> found;
    std::error_code error;
    std::filesystem::directory_iterator folder(dir, error);
    for (; !error && folder != std::filesystem::directory_iterator(); folder.increment(error)) {
        const std::filesystem::path order_file = folder->path() / kOrderFileName;
        if (!std::filesystem::is_regular_file(order_file, error))
            continue;
        // Caught per folder, so one bad order file does not end the listing.
        try {
            const std::string number = read_order(order_file).number;
            // A folder copied or renamed by hand is not where a lookup of its number would go;
            // without this check a copy would list the same order twice.
            if (folder->path() != order_folder(dir, number))
                continue;
            if (auto cached = find_released_order(dir, number))
                found.push_back(std::move(*cached));
        } catch (const OrderError& e) {
            root_logger()->warn("order cache {}: {}", utf8_text(order_file), e.what());
        }
    }
    // Directory iteration gives no defined order.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.order_file < b.order_file; });
    return found;
}

}  // namespace qn708::line
