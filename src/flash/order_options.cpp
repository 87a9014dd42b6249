#include "flash/order_options.hpp"

#include <filesystem>
#include <fstream>

#include "device/order/image_check.hpp"
#include "device/platform/utf8_path.hpp"
#include "flash/input_checks.hpp"

namespace qn708::flash {

namespace {

// The image as the order file names it: relative to the order's directory when it can be
// (the pair moves together), with forward slashes on every system.
std::string image_path_for(const std::filesystem::path& image,
                           const std::filesystem::path& order_file) {
    std::error_code error;
    const auto absolute_image = std::filesystem::absolute(image, error);
    const auto order_dir = std::filesystem::absolute(order_file, error).parent_path();
    auto relative = std::filesystem::relative(absolute_image, order_dir, error);
    const auto chosen = (error || relative.empty()) ? absolute_image : relative;
    const std::u8string text = chosen.generic_u8string();
    return std::string(text.begin(), text.end());
}

bool same_file(const std::string& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(utf8_path(a), b, error);
}

}  // namespace

std::optional<std::string> make_order(const OrderRequest& request, std::ostream& out) {
    const auto order_file = utf8_path(request.file);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(order_file, error)))
        return "order " + request.file + " exists; it is not overwritten";
    try {
        order_file_part(request.number);
    } catch (const OrderError& e) {
        return std::string("--number: ") + e.what();
    }
    if (auto problem = image_problem(request.image))
        return problem;
    ProductionOrder order;
    order.number = request.number;
    order.product = request.product;
    order.rate = request.rate;
    order.erase = request.erase;
    order.reboot = request.reboot;
    order.mass_production = request.loop;
    order.count = request.count;
    order.note = request.note;
    try {
        const FileDigest digest = digest_file(utf8_path(request.image));
        order.image = {image_path_for(utf8_path(request.image), order_file), digest.sha256,
                       digest.size};
        // Refuses what the order's readers would refuse (a number that names no file, text
        // that is not UTF-8), before anything is written.
        parse_order(order_text(order));
        write_order(order_file, order);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    out << "order " << order.number << " written to " << request.file << ": " << order.count
        << " board(s) of " << order.product << ", image " << order.image.path << " ("
        << order.image.size << " bytes, SHA-256 " << order.image.sha256 << ")\n";
    return std::nullopt;
}

std::optional<std::string> take_order(const std::string& file, const GivenSettings& given,
                                      FlashOptions& options) {
    ProductionOrder order;
    try {
        order = read_order(utf8_path(file));
    } catch (const OrderError& e) {
        return std::string(e.what());
    }
    const auto image = order_image_file(order, utf8_path(file));
    const std::string image_text = utf8_text(image);
    const std::string says = "order " + order.number + " says ";
    if (given.image && !same_file(*given.image, image))
        return "--image " + *given.image + ": " + says + "image " + image_text;
    if (given.baud && *given.baud != order.rate)
        return "--baud " + given.baud->text() + ": " + says + "rate " + order.rate.text();
    if (given.erase && !order.erase)
        return "--erase: " + says + "no erase";
    if (given.reboot && !order.reboot)
        return "--reboot: " + says + "no reboot";
    if (given.loop && !order.mass_production)
        return "--loop: " + says + "no mass production";
    if (auto problem = image_problem(image_text))
        return problem;
    const ImageCheck check = check_image(order, image);
    if (!std::holds_alternative<ImageMatches>(check))
        return describe(check, image_text);
    options.image = image_text;
    options.baud = order.rate;
    options.erase = order.erase;
    options.reboot = order.reboot;
    options.loop = order.mass_production;
    options.order_file = file;
    options.order = std::move(order);
    return std::nullopt;
}

}  // namespace qn708::flash
