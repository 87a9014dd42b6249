// qn708-station-demo: the production station driving emulated boards instead of USB serial
// adapters, to try the station (mass production included) without hardware.
//
//   qn708-station-demo [--boards N] [--start] [--order]
//
// Runs in the working directory like the tool (config.json, Logs/). Without a usable image in
// config.json it programs a generated 200 KB image, qn708_demo.fls. Beside it lies a demo
// production order for 8 of those boards, each given its serial number (sn, 8 digits at
// 0x100 of its image), qn708_demo.qn708order, to open with "打开工单";
// --order opens it at once. --start presses the start button at once.

#include <QApplication>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "app/main_window.hpp"
#include "app/qt_translations.hpp"
#include "app/resource_dir.hpp"
#include "demo/demo_line.hpp"
#include "device/job/download.hpp"
#include "device/order/image_check.hpp"
#include "device/order/production_order.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/console.hpp"
#include "device/record/process_log.hpp"
#include "station/qn708_otp_tool_ui.hpp"

namespace {

constexpr const char* kDemoImage = "qn708_demo.fls";
constexpr std::size_t kDemoImageSize = 200 * 1024;
constexpr const char* kDemoOrder = "qn708_demo.qn708order";

struct Options {
    int boards = 4;
    bool start = false;
    bool order = false;
    bool ok = true;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--start") {
            options.start = true;
        } else if (arg == "--order") {
            options.order = true;
        } else if (arg == "--boards" && i + 1 < argc) {
            options.boards = std::atoi(argv[++i]);
            if (options.boards < 1 || options.boards > 64)
                options.ok = false;
        } else {
            options.ok = false;
        }
    }
    return options;
}

// A firmware-sized file of fixed pseudo-random bytes.
bool write_demo_image(const std::filesystem::path& path) {
    std::mt19937 random(708);
    std::string bytes(kDemoImageSize, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    std::ofstream out(path, std::ios::binary);
    return static_cast<bool>(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

// The demo order: 8 boards of the demo image in mass production, for operator mode, each
// board with its own serial number written into its image.
void write_demo_order() {
    qn708::ProductionOrder order;
    order.number = "DEMO-0001";
    order.product = "QN708-EVB";
    const auto digest = qn708::digest_file(kDemoImage);
    order.settings.image = kDemoImage;
    order.settings.mass_production = true;
    order.pin = {digest.sha256, digest.size};
    order.count = 8;
    order.note = "demo order: 8 boards of the demo image, each with its serial number";
    order.units = {qn708::parse_unit_field_option("sn=dec@0x100,1..99999999")};
    qn708::write_order(kDemoOrder, order);
}

}  // namespace

int main(int argc, char** argv) {
    qn708::install_process_log();
    const Options options = parse(argc, argv);
    if (!options.ok) {
        std::fprintf(stderr, "usage: %s [--boards N (1-64)] [--start] [--order]\n", argv[0]);
        return 2;
    }

    QApplication app(argc, argv);
    qn708::load_qt_chinese();
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
        QApplication::setStyle(style);
    }
    qn708::demo::DemoLine line(options.boards, {});

    QWidget window;
    qn708::dress_main_window(window, qn708::shipped_resource_dir(QApplication::applicationDirPath())
                                         .value_or(QStringLiteral(QN708_SOURCE_DIR)));
    window.setWindowTitle(window.windowTitle() + QStringLiteral(" (demo)"));
    qn708::StationServices services;
    services.find_ports = [&line]() -> std::optional<std::vector<std::string>> {
        return line.port_names();
    };
    services.make_job = [](qn708::JobOptions job) -> std::shared_ptr<qn708::BaseAction> {
        return qn708::Download::create(std::move(job));
    };
    services.records = std::make_shared<qn708::RecordBook>();
    auto* station = new qn708::QN708OtpToolUI(&window, services);

    std::error_code ec;
    if (!std::filesystem::is_regular_file(qn708::utf8_path(station->bin_path()), ec)) {
        if (std::filesystem::exists(kDemoImage, ec) || write_demo_image(kDemoImage)) {
            station->bin_path_chosen(QString::fromUtf8(kDemoImage));
        } else {
            qn708::root_logger()->error("could not write the demo image {}", kDemoImage);
        }
    }
    try {
        // A demo order of an earlier version (without serial numbers) is replaced.
        const bool current =
            std::filesystem::exists(kDemoOrder, ec) && !qn708::read_order(kDemoOrder).units.empty();
        if (!current && std::filesystem::exists(kDemoImage, ec)) {
            std::filesystem::remove(kDemoOrder, ec);
            write_demo_order();
        }
    } catch (const std::exception& e) {
        qn708::root_logger()->error("could not write the demo order: {}", e.what());
    }
    if (options.order)
        station->open_order(kDemoOrder);
    // The window opens at its layout's size and may be made larger: the port area grows with
    // it, and the station grows it to show every port the first scan finds.
    window.show();
    if (options.start) {
        QTimer::singleShot(0, station, [station] { station->start_btn()->click(); });
    }
    const int status = QApplication::exec();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
