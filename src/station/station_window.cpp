#include <fmt/format.h>
#include <fmt/ranges.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <vector>

#include "device/platform/console_window.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/protocol/line_rate.hpp"
#include "device/record/port_log.hpp"
#include "device/record/process_log.hpp"
#include "station/adaptive.hpp"
#include "station/board_count_texts.hpp"
#include "station/qn708_otp_tool_ui.hpp"
#include "station/qt_status_line.hpp"
#include "station/station_texts.hpp"

namespace qn708 {

namespace {

constexpr int kAreaSpacing = 5;
constexpr auto kPollInterval = std::chrono::milliseconds(500);
constexpr const char* kSettingsFile = "config.json";

QString qt_text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The parent owns the returned box, so callers keep a plain pointer and do not delete it.
QCheckBox* text_check_box(const char* text, QWidget* parent) {
    auto* box = new QCheckBox(qt_text(text), parent);
    box->setFont(text_font());
    return box;
}

QLabel* text_label(const char* text, QWidget* parent) {
    auto* label = new QLabel(qt_text(text), parent);
    label->setFont(text_font());
    return label;
}

// Width of `chars` average characters of `font`, as a character-sized field is measured.
int chars_wide(const QFont& font, int chars) {
    return QFontMetrics(font).horizontalAdvance(QString(chars, QLatin1Char('0')));
}

}  // namespace

QN708OtpToolUI::QN708OtpToolUI(QWidget* root, StationServices services)
    : QWidget(root),
      _services(std::move(services)),
      _config_json(StationSettings::load(kSettingsFile)),
      _lock(_config_json, _services.password_strength),
      _acts(_services.records ? _services.records->directory()
                              : std::filesystem::current_path() / "Logs") {
    if (!_services.console)
        _services.console = stdout_console();
    if (_config_json.hide_console())
        hide_console_window();
    _bin_path = _config_json.bin_path();
    _ui_queue = new UiQueue(this);
    _batch = std::make_unique<BatchController>(_services, _ui_queue->sender(), batch_view());
    _batch->model().set_quarantine_after(_config_json.quarantine_after());

    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->addWidget(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kAreaSpacing, kAreaSpacing, kAreaSpacing, kAreaSpacing);
    column->setSpacing(2 * kAreaSpacing);
    column->addWidget(build_order_banner());
    // The port area takes whatever height the window has beyond the other areas' own.
    column->addWidget(build_port_area(), 1);
    column->addWidget(build_config_area());
    column->addWidget(build_button_area());
    _batch->model().set_listener([this] { show_model(); });
    show_model();
    show_record_notices();
    join_line();
    _acts.send_on(_line);
    _lock.set_password_listener([this](bool changed) { _acts.password_set(changed); });

    _find_devices_timer = new QTimer(this);
    _find_devices_timer->setSingleShot(true);
    _find_devices_timer->setInterval(kPollInterval);
    connect(_find_devices_timer, &QTimer::timeout, this, [this] { find_all_devices(); });

    // Operator mode goes on after a restart with the order (and its count) it had.
    if (const auto order_file = _config_json.order_file())
        open_order(*order_file);
    else if (const auto line_order = _config_json.line_order())
        reopen_line_order(*line_order);

    find_all_devices();
    // Once the window is shown, it grows to show the ports the first scan found.
    QTimer::singleShot(0, this, [this] { fit_window_to_ports(); });
}

QN708OtpToolUI::~QN708OtpToolUI() = default;

BatchView QN708OtpToolUI::batch_view() {
    BatchView view;
    view.ports = [this] {
        std::vector<std::pair<std::string, bool>> ports;
        for (const auto& port : _serial_listbox) {
            const QCheckBox* check = uart_check_frm(port);
            ports.emplace_back(port, check && check->isChecked());
        }
        return ports;
    };
    view.settings = [this] { return settings_on_screen(); };
    view.status_line = [this](const std::string& port) { return uart_info_frm(port); };
    view.slot_of = [this](const std::string& port) { return slot_of(port); };
    view.batch_started = [this] {
        // An order's settings are its own: the station's stay as they were.
        if (!order()) {
            _config_json.set_flags(need_erase(), need_reboot(), auto_restart());
            // A settings file that cannot be written is reported by save(); the boards still
            // get programmed with the options on screen.
            _config_json.save();
        }
        _order_alarm_label->hide();
        _batch_notice_label->hide();
        cancel_find_devices();
    };
    view.batch_not_started = [this](NotStarted why) { say_batch_not_started(why); };
    view.batch_over = [this] { start_find_devices(); };
    view.boards_held = [this](const std::optional<ImageCheck>& problem) { boards_held(problem); };
    view.board_failed = [this](const std::string& port) { board_failed(port); };
    view.units_claimed = [this](const std::string& port, const std::string& unit_data) {
        units_claimed(port, unit_data);
    };
    return view;
}

// The check boxes are read directly, but the rate and the image come from members that
// baudrate_selected() and bin_path_chosen() maintain. Code that changes the rate box or the path
// field by itself would therefore not change what gets programmed.
ProgrammingSettings QN708OtpToolUI::settings_on_screen() const {
    ProgrammingSettings settings;
    settings.rate = _selected_baudrate;
    settings.erase = need_erase() != 0;
    settings.reboot = need_reboot() != 0;
    settings.mass_production = auto_restart() != 0;
    settings.image = _bin_path;
    return settings;
}

QGroupBox* QN708OtpToolUI::build_config_area() {
    _frm_config = new QGroupBox(qt_text(texts::kConfigArea), this);
    auto* grid = new QGridLayout(_frm_config);
    grid->setHorizontalSpacing(2 * kAreaSpacing);
    // A wide window widens the image path; the other options keep together.
    grid->setColumnStretch(3, 1);

    grid->addWidget(text_label(texts::kRateLabel, _frm_config), 0, 0, Qt::AlignLeft);
    _baudrate_box = new QComboBox(_frm_config);
    for (const LineRate rate : LineRate::all()) {
        _baudrate_box->addItem(QString::fromStdString(rate.text()));
    }
    _baudrate_box->setCurrentIndex(_config_json.baudrate());
    _selected_baudrate = rate_in_box(_baudrate_box->currentIndex());
    connect(_baudrate_box, &QComboBox::activated, this,
            [this](int index) { baudrate_selected(index); });
    grid->addWidget(_baudrate_box, 0, 1, Qt::AlignLeft);

    _need_erase_box = text_check_box(texts::kNeedErase, _frm_config);
    _need_erase_box->setChecked(_config_json.need_erase() != 0);
    grid->addWidget(_need_erase_box, 1, 0, Qt::AlignLeft);
    _need_reboot_box = text_check_box(texts::kNeedReboot, _frm_config);
    _need_reboot_box->setChecked(_config_json.need_reboot() != 0);
    grid->addWidget(_need_reboot_box, 1, 2, Qt::AlignLeft);
    _auto_restart_box = text_check_box(texts::kAutoRestart, _frm_config);
    _auto_restart_box->setChecked(_config_json.auto_restart() != 0);
    grid->addWidget(_auto_restart_box, 1, 3, Qt::AlignLeft);
    // Reboot after programming and mass production exclude each other when clicked.
    connect(_auto_restart_box, &QCheckBox::clicked, this, [this] { check_cb(_need_reboot_box); });
    connect(_need_reboot_box, &QCheckBox::clicked, this, [this] { check_cb(_auto_restart_box); });

    grid->addWidget(text_label(texts::kImageLabel, _frm_config), 2, 0, Qt::AlignLeft);
    _bin_path_entry = new QLineEdit(QString::fromStdString(_bin_path), _frm_config);
    _bin_path_entry->setReadOnly(true);
    _bin_path_entry->setFont(port_font());
    _bin_path_entry->setMinimumWidth(chars_wide(port_font(), 45));
    grid->addWidget(_bin_path_entry, 2, 1, 1, 3);
    _bin_select_btn = new QPushButton(qt_text(texts::kImageChooser), _frm_config);
    _bin_select_btn->setFont(port_font());
    _bin_select_btn->setFixedWidth(chars_wide(port_font(), 2) + 4 * kAreaSpacing);
    connect(_bin_select_btn, &QPushButton::clicked, this, [this] { download_bin_select(); });
    grid->addWidget(_bin_select_btn, 2, 4, Qt::AlignRight);
    add_order_controls(grid, 3);
    return _frm_config;
}

QGroupBox* QN708OtpToolUI::build_button_area() {
    _frm_start_btn = new QGroupBox(this);
    _frm_start_btn->setFlat(true);
    _frm_start_btn->setStyleSheet(QStringLiteral("QGroupBox { border: none; }"));
    auto* column = new QVBoxLayout(_frm_start_btn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _start_btn = new QPushButton(qt_text(texts::kStart), _frm_start_btn);
    _start_btn->setFont(text_font());
    connect(_start_btn, &QPushButton::clicked, this, [this] { start_otp(); });
    column->addWidget(_start_btn);
    _batch_notice_label = text_label("", _frm_start_btn);
    _batch_notice_label->setStyleSheet(QStringLiteral("color: #c00000;"));
    _batch_notice_label->setAlignment(Qt::AlignCenter);
    _batch_notice_label->hide();
    column->addWidget(_batch_notice_label);
    return _frm_start_btn;
}

void QN708OtpToolUI::say_batch_not_started(NotStarted why) {
    std::string text;
    switch (why) {
        case NotStarted::NoPort:
            text = texts::kNoPortFound;
            break;
        case NotStarted::NoPortChecked:
            text = texts::kNoPortChecked;
            break;
        case NotStarted::ImageNotFound:
            text = texts::kImageNotThere + _bin_path;
            break;
        case NotStarted::NoJob:
            text = texts::kNoJobStarted;
            break;
        case NotStarted::AllOutOfService:
            text = texts::kAllOutOfService;
            break;
    }
    _batch_notice_label->setText(QString::fromStdString(text));
    _batch_notice_label->show();
}

void QN708OtpToolUI::say(const std::string& line) const {
    _services.console->line(line);
}

std::string QN708OtpToolUI::slot_of(const std::string& port) {
    std::optional<std::string> slot;
    if (_services.find_slot) {
        try {
            slot = _services.find_slot(port);
        } catch (const std::exception& e) {
            root_logger()->error("the slot of {} is unknown: {}", port, e.what());
        }
    }
    const QString tip = slot ? qt_text(texts::kSlotTip) + QString::fromStdString(*slot) : QString();
    if (QCheckBox* check = uart_check_frm(port))
        check->setToolTip(tip);
    if (const auto line = uart_info_frm(port); line && line->label())
        line->label()->setToolTip(tip);
    if (QLabel* count = uart_count_frm(port))
        count->setToolTip(tip);
    if (QLabel* shown = uart_slot_frm(port))
        shown->setText(QString::fromStdString(slot.value_or("")));
    return slot.value_or("");
}

void QN708OtpToolUI::show_model() {
    const StationModel& model = _batch->model();
    _start_btn->setText(qt_text(model.running() ? texts::kStop : texts::kStart));
    for (const auto& [port, count] : _uart_count_frm_dict)
        count->setText(QString::fromStdString(row_counts_text(model.counts(port))));
    for (const auto& [port, extras] : _port_extras)
        extras.back_in_service->setVisible(model.out_of_service(port));
    _totals_label->setText(QString::fromStdString(totals_text(model.totals())));
}

void QN708OtpToolUI::select_all_cb() {
    const bool checked = _select_all_box->isChecked();
    for (auto& [port, check] : _uart_check_frm_dict)
        check->setChecked(checked);
}

LineRate QN708OtpToolUI::rate_in_box(int index) {
    // A combo box reports -1 when nothing is selected. Raising that to 0 picks the first rate,
    // whereas converting -1 to an unsigned index would give a huge number. An index past the end
    // falls back to the default rate.
    return LineRate::at_index(static_cast<std::size_t>(std::max(index, 0))).value_or(LineRate());
}

// Does not save the file itself; the batch_started callback does so when no order is loaded.
void QN708OtpToolUI::baudrate_selected(int index) {
    _config_json.set_baudrate(index);
    _selected_baudrate = rate_in_box(index);
}

void QN708OtpToolUI::check_cb(QCheckBox* other) {
    other->setChecked(false);
}

void QN708OtpToolUI::download_bin_select() {
    const QString path = QFileDialog::getOpenFileName(
        this, qt_text(texts::kImageDialogTitle), QDir::currentPath(), qt_text(texts::kImageFilter));
    // The path is empty when the dialog is cancelled, and the previous image then stays selected.
    if (!path.isEmpty())
        bin_path_chosen(path);
}

// Keeps the three copies of the path together: the member used for programming, the stored setting
// and the field on screen.
void QN708OtpToolUI::bin_path_chosen(const QString& path) {
    _bin_path = path.toStdString();
    say(_bin_path);
    _config_json.set_bin_path(_bin_path);
    _bin_path_entry->setText(path);
}

// True from the moment the timer is started until it fires or is stopped.
bool QN708OtpToolUI::find_devices_pending() const {
    return _find_devices_timer->isActive();
}

std::map<std::string, int> QN708OtpToolUI::uart_select() const {
    std::map<std::string, int> states;
    for (const auto& [port, check] : _uart_check_frm_dict)
        states[port] = check->isChecked();
    return states;
}

// Returns null for a port without a row, so callers have to check.
QCheckBox* QN708OtpToolUI::uart_check_frm(const std::string& port) const {
    auto found = _uart_check_frm_dict.find(port);
    return found == _uart_check_frm_dict.end() ? nullptr : found->second;
}

QLabel* QN708OtpToolUI::uart_count_frm(const std::string& port) const {
    auto found = _uart_count_frm_dict.find(port);
    return found == _uart_count_frm_dict.end() ? nullptr : found->second;
}

std::shared_ptr<QtStatusLine> QN708OtpToolUI::uart_info_frm(const std::string& port) const {
    auto found = _uart_info_frm_dict.find(port);
    return found == _uart_info_frm_dict.end() ? nullptr : found->second;
}

// Returned as 1 or 0 because the settings hold these flags as integers.
int QN708OtpToolUI::need_erase() const {
    return _need_erase_box->isChecked() ? 1 : 0;
}
int QN708OtpToolUI::need_reboot() const {
    return _need_reboot_box->isChecked() ? 1 : 0;
}
int QN708OtpToolUI::auto_restart() const {
    return _auto_restart_box->isChecked() ? 1 : 0;
}
// Tells the state of the box itself. Unticking a single row does not change it, so 1 does not mean
// that each row is ticked.
int QN708OtpToolUI::select_all() const {
    return _select_all_box->isChecked() ? 1 : 0;
}

}  // namespace qn708
