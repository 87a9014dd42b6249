// The port area: one row per port while every row fits, else one tile per port, side by side,
// so that an operator at a fixture of 32 or 64 boards sees every board at once.

#include <fmt/format.h>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "station/adaptive.hpp"
#include "station/board_count_texts.hpp"
#include "station/qn708_otp_tool_ui.hpp"
#include "station/qt_status_line.hpp"
#include "station/station_texts.hpp"

namespace qn708 {

namespace {

constexpr int kAreaSpacing = 5;
constexpr int kPortAreaHeight = 300;
constexpr int kSelectAllPadding = 20;
// A tile as the window first gives it, and the least it shrinks to before the area scrolls.
// Wide and low: the name and counts on one line, the state's words on two below, so that 64
// of them fit a full-HD screen.
constexpr int kTileWidth = 230;
constexpr int kTileHeight = 84;
constexpr int kTileMinWidth = 200;
constexpr int kTileMinHeight = 72;
// Room kept around the window on the screen when it grows (frame and task bar).
constexpr int kScreenMargin = 48;

QFont tile_font(QFont font, int point_size, bool bold) {
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

// The tile columns that give `count` tiles the most room in `area`, no tile narrower than
// the least; the rows follow.
int tile_columns(int count, QSize area) {
    // Each tile has the grid's spacing beside it.
    area -= QSize(2 * kAreaSpacing, kAreaSpacing);
    const int widest =
        std::max(1, std::min(count, area.width() / (kTileMinWidth + 2 * kAreaSpacing)));
    int best = 1;
    double best_scale = -1;
    for (int columns = 1; columns <= widest; ++columns) {
        const int rows = (count + columns - 1) / columns;
        const double scale = std::min(static_cast<double>(area.width()) / columns / kTileWidth,
                                      static_cast<double>(area.height()) / rows / kTileHeight);
        if (scale > best_scale) {
            best_scale = scale;
            best = columns;
        }
    }
    return best;
}

}  // namespace

QGroupBox* QN708OtpToolUI::build_port_area() {
    _frm_canvas = new QGroupBox(QString::fromUtf8(texts::kPortArea), this);
    // 300 px at the least, and whatever the window gives it beyond: it is what grows.
    _frm_canvas->setMinimumHeight(kPortAreaHeight);
    // The port area takes the width the other two areas give the column, whatever its rows.
    _frm_canvas->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    auto* grid = new QGridLayout(_frm_canvas);
    grid->setContentsMargins(kAreaSpacing, kAreaSpacing, kAreaSpacing, kAreaSpacing);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    _frm_uart_list_canvas = new QScrollArea(_frm_canvas);
    _frm_uart_list_canvas->setWidgetResizable(true);
    _frm_uart_list_canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _frm_uart_list_canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Its rows never ask the window for room: the window's size is the operator's.
    _frm_uart_list_canvas->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    _frm_uart_list_canvas->viewport()->installEventFilter(this);
    _vbar = _frm_uart_list_canvas->verticalScrollBar();
    _frm_uart_list = new QWidget;
    _uart_grid = new QGridLayout(_frm_uart_list);
    _uart_grid->setAlignment(Qt::AlignTop);
    _uart_grid->setContentsMargins(0, 0, 0, 0);
    _uart_grid->setHorizontalSpacing(2 * kAreaSpacing);
    _frm_uart_list_canvas->setWidget(_frm_uart_list);
    grid->addWidget(_frm_uart_list_canvas, 0, 0);
    arrange_as_list();

    _select_all_box = new QCheckBox(QString::fromUtf8(texts::kSelectAll), _frm_canvas);
    _select_all_box->setFont(text_font());
    _select_all_box->setChecked(true);
    _select_all_box->setMinimumHeight(_select_all_box->sizeHint().height() + 2 * kSelectAllPadding);
    connect(_select_all_box, &QCheckBox::clicked, this, [this] { select_all_cb(); });
    grid->addWidget(_select_all_box, 1, 0, Qt::AlignLeft);
    // The station's totals share the row of "select all", at its other end, with what the
    // operator must know of the records and the line.
    const auto notice = [this](const char* text) {
        auto* label = new QLabel(QString::fromUtf8(text), _frm_canvas);
        label->setFont(text_font());
        label->hide();
        return label;
    };
    _totals_label = notice("");
    _totals_label->show();
    _record_alarm_label = notice(texts::kRecordNotWritten);
    _record_alarm_label->setStyleSheet(QStringLiteral("background-color: red;"));
    _record_notice_label = notice("");
    _line_state_label = notice("");
    auto* totals = new QHBoxLayout;
    totals->addStretch(1);
    totals->addWidget(_line_state_label);
    totals->addWidget(_record_notice_label);
    totals->addWidget(_record_alarm_label);
    totals->addWidget(_totals_label);
    grid->addLayout(totals, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    return _frm_canvas;
}

void QN708OtpToolUI::create_one_uart_frm(const std::string& port) {
    say(fmt::format("add one uart frm  {} {}", port, _list_row_count));
    auto* check = new QCheckBox(QString::fromStdString(port), _frm_uart_list);
    check->setFont(port_font());
    // A new port is meant to be programmed, whatever "select all" says.
    check->setChecked(true);
    auto* label = new QLabel(_frm_uart_list);
    label->setFont(text_font());
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* count = new QLabel(QString::fromStdString(row_counts_text(_batch->model().counts(port))),
                             _frm_uart_list);
    count->setFont(text_font());
    _uart_check_frm_dict[port] = check;
    _uart_info_frm_dict[port] = QtStatusLine::create(label, _ui_queue->sender());
    _uart_info_frm_dict[port]->set_blink_failures(order() != nullptr);
    _uart_count_frm_dict[port] = count;
    add_port_extras(port, _list_row_count);
    slot_of(port);
    ++_list_row_count;
    arrange_ports();
    tell_line_port(port, true);
}

void QN708OtpToolUI::add_port_extras(const std::string& port, int row) {
    PortExtras extras;
    extras.row = row;
    extras.tile = new QFrame(_frm_uart_list);
    extras.tile->setFrameShape(QFrame::StyledPanel);
    extras.tile->hide();
    extras.slot = new QLabel(_frm_uart_list);
    extras.slot->setFont(text_font());
    extras.slot->hide();
    extras.units = new QLabel(_frm_uart_list);
    extras.units->setFont(port_font());
    extras.back_in_service =
        new QPushButton(QString::fromUtf8(texts::kReturnToService), _frm_uart_list);
    extras.back_in_service->setFont(text_font());
    extras.back_in_service->hide();
    connect(extras.back_in_service, &QPushButton::clicked, this,
            [this, port] { _batch->return_to_service(port); });
    _port_extras[port] = extras;
}

void QN708OtpToolUI::remove_one_uart_frm(const std::string& port) {
    const auto drop = [this](QWidget* widget) {
        if (!widget)
            return;
        _uart_grid->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
    };
    if (auto check = _uart_check_frm_dict.find(port); check != _uart_check_frm_dict.end()) {
        drop(check->second);
        _uart_check_frm_dict.erase(check);
    }
    if (auto line = _uart_info_frm_dict.find(port); line != _uart_info_frm_dict.end()) {
        drop(line->second->label());
        _uart_info_frm_dict.erase(line);
    }
    if (auto count = _uart_count_frm_dict.find(port); count != _uart_count_frm_dict.end()) {
        drop(count->second);
        _uart_count_frm_dict.erase(count);
    }
    if (auto extras = _port_extras.find(port); extras != _port_extras.end()) {
        for (QWidget* widget : {static_cast<QWidget*>(extras->second.slot),
                                static_cast<QWidget*>(extras->second.units),
                                static_cast<QWidget*>(extras->second.back_in_service),
                                static_cast<QWidget*>(extras->second.tile)})
            drop(widget);
        _port_extras.erase(extras);
    }
    arrange_ports();
    tell_line_port(port, false);
}

std::vector<std::string> QN708OtpToolUI::ports_in_row_order() const {
    std::vector<std::pair<int, std::string>> rows;
    for (const auto& [port, extras] : _port_extras)
        rows.emplace_back(extras.row, port);
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> ports;
    for (auto& [row, port] : rows)
        ports.push_back(std::move(port));
    return ports;
}

void QN708OtpToolUI::arrange_ports() {
    const int count = static_cast<int>(_port_extras.size());
    QWidget* viewport = _frm_uart_list_canvas->viewport();
    // Until the window is laid out the viewport's size means nothing: the list stands.
    const QSize area = viewport->isVisible() ? viewport->size() : QSize();
    int row_height = 0;
    for (const auto& [port, check] : _uart_check_frm_dict)
        row_height = std::max(row_height, check->sizeHint().height());
    const int list_height = count * row_height;
    if (!area.isValid() || count == 0 || list_height <= area.height()) {
        arrange_as_list();
        return;
    }
    arrange_as_tiles(tile_columns(count, area));
}

void QN708OtpToolUI::take_ports_off_grid() {
    for (const auto& [port, extras] : _port_extras) {
        QWidget* widgets[] = {uart_check_frm(port), uart_info_frm(port)->label(),
                              uart_count_frm(port), extras.slot,
                              extras.units,         extras.tile};
        for (QWidget* widget : widgets) {
            if (widget)
                _uart_grid->removeWidget(widget);
        }
        if (QLayout* inside = extras.tile->layout()) {
            for (QWidget* widget : widgets) {
                if (widget)
                    inside->removeWidget(widget);
            }
        }
    }
    for (int column = 0; column < _uart_grid->columnCount(); ++column)
        _uart_grid->setColumnStretch(column, 0);
}

void QN708OtpToolUI::arrange_as_list() {
    take_ports_off_grid();
    _port_layout = PortLayout::List;
    _tile_columns = 0;
    // The rows have no spacing above or below.
    _uart_grid->setVerticalSpacing(0);
    _uart_grid->setColumnStretch(0, 1);
    _uart_grid->setColumnStretch(1, 5);
    // Column 2: the board's per-board values; column 3: the port's boards since the station
    // started, as wide as its text.
    for (const auto& [port, extras] : _port_extras) {
        QLabel* status = uart_info_frm(port)->label();
        status->setFont(text_font());
        status->setWordWrap(false);
        status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // A long state is cut at the row's end rather than pushing the counts out of view.
        status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        uart_check_frm(port)->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        uart_count_frm(port)->setFont(text_font());
        _uart_grid->addWidget(uart_check_frm(port), extras.row, 0, Qt::AlignLeft);
        _uart_grid->addWidget(status, extras.row, 1);
        _uart_grid->addWidget(extras.units, extras.row, 2);
        _uart_grid->addWidget(uart_count_frm(port), extras.row, 3);
        _uart_grid->addWidget(extras.back_in_service, extras.row, 4);
        extras.back_in_service->setVisible(_batch->model().out_of_service(port));
        extras.tile->hide();
        extras.slot->hide();
        for (QWidget* widget :
             {static_cast<QWidget*>(uart_check_frm(port)), static_cast<QWidget*>(status),
              static_cast<QWidget*>(extras.units), static_cast<QWidget*>(uart_count_frm(port))})
            widget->show();
    }
}

void QN708OtpToolUI::arrange_as_tiles(int columns) {
    take_ports_off_grid();
    _port_layout = PortLayout::Tiles;
    _tile_columns = columns;
    _uart_grid->setVerticalSpacing(kAreaSpacing);
    const int count = static_cast<int>(_port_extras.size());
    const int rows = (count + columns - 1) / columns;
    const QSize area = _frm_uart_list_canvas->viewport()->size();
    // Tiles share the area's height, down to the least; below it the area scrolls.
    const int tile_height = std::max(
        kTileMinHeight, (area.height() - (rows - 1) * _uart_grid->verticalSpacing()) / rows);
    const bool with_units = order() && order()->units();
    int index = 0;
    for (const std::string& port : ports_in_row_order()) {
        const PortExtras& extras = _port_extras.at(port);
        if (!extras.tile->layout()) {
            auto* inside = new QGridLayout(extras.tile);
            inside->setContentsMargins(kAreaSpacing, kAreaSpacing, kAreaSpacing, kAreaSpacing);
            inside->setSpacing(2);
            inside->setColumnStretch(0, 1);
            inside->setRowStretch(1, 1);
        }
        auto* inside = static_cast<QGridLayout*>(extras.tile->layout());
        QLabel* status = uart_info_frm(port)->label();
        // Read at arm's length: the state's words large, on their colour, over the tile's width.
        status->setFont(tile_font(text_font(), 11, true));
        status->setWordWrap(true);
        status->setAlignment(Qt::AlignCenter);
        // The tile's height is the area's share, whatever the words would ask.
        status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        uart_count_frm(port)->setFont(tile_font(text_font(), 11, true));
        // Its name and counts on top, its state below over the tile's width, then its board's
        // values and where it sits, when it has them.
        // The port's name is never cut short.
        uart_check_frm(port)->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        inside->addWidget(uart_check_frm(port), 0, 0, Qt::AlignLeft);
        inside->addWidget(uart_count_frm(port), 0, 1, Qt::AlignRight);
        inside->addWidget(status, 1, 0, 1, 2);
        inside->addWidget(extras.units, 2, 0, Qt::AlignLeft);
        inside->addWidget(extras.slot, 2, 1, Qt::AlignRight);
        inside->addWidget(extras.back_in_service, 3, 0, 1, 2);
        extras.back_in_service->setVisible(_batch->model().out_of_service(port));
        extras.slot->setVisible(!extras.slot->text().isEmpty());
        for (QWidget* widget :
             {static_cast<QWidget*>(uart_check_frm(port)), static_cast<QWidget*>(status),
              static_cast<QWidget*>(uart_count_frm(port))})
            widget->show();
        // The board's values take a line of the tile only for an order that gives them.
        extras.units->setVisible(with_units || !extras.units->text().isEmpty());
        _uart_grid->addWidget(extras.tile, index / columns, index % columns);
        // Exactly its share: the wrapped words of its state never ask for more.
        extras.tile->setMinimumWidth(kTileMinWidth);
        extras.tile->setFixedHeight(tile_height);
        extras.tile->show();
        ++index;
    }
    for (int column = 0; column < columns; ++column)
        _uart_grid->setColumnStretch(column, 1);
}

bool QN708OtpToolUI::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _frm_uart_list_canvas->viewport() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        arrange_ports();
    return QWidget::eventFilter(watched, event);
}

void QN708OtpToolUI::fit_window_to_ports() {
    QWidget* top = window();
    if (top == this || !top->isVisible() || top->minimumSize() == top->maximumSize() ||
        (top->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QScreen* screen = top->screen();
    if (!screen)
        return;
    const QSize most = screen->availableGeometry().size() - QSize(kScreenMargin, kScreenMargin);
    const QSize viewport = _frm_uart_list_canvas->viewport()->size();
    // The window beyond its port rows: options, button, the rows' frame.
    const QSize around = top->size() - viewport;
    const int count = static_cast<int>(_port_extras.size());
    int row_height = 0;
    for (const auto& [port, check] : _uart_check_frm_dict)
        row_height = std::max(row_height, check->sizeHint().height());
    // A list of a few ports needs its rows' height; more ports, as many rows of tiles as the
    // screen's height takes, and the columns they need.
    constexpr int kListedAtMost = 8;
    QSize wanted(viewport.width(), count * row_height);
    if (count > kListedAtMost) {
        const int tall = kTileHeight + kAreaSpacing;
        const int rows_fit = std::max(1, (most.height() - around.height()) / tall);
        const int columns = std::max(static_cast<int>(std::ceil(std::sqrt(count))),
                                     (count + rows_fit - 1) / rows_fit);
        const int rows = (count + columns - 1) / columns;
        wanted = QSize(columns * (kTileWidth + 2 * kAreaSpacing), rows * tall);
    }
    const QSize size = (around + wanted).boundedTo(most).expandedTo(top->size());
    if (size != top->size())
        top->resize(size);
}

QFrame* QN708OtpToolUI::port_tile(const std::string& port) const {
    const auto found = _port_extras.find(port);
    return found == _port_extras.end() ? nullptr : found->second.tile;
}

QLabel* QN708OtpToolUI::uart_slot_frm(const std::string& port) const {
    const auto found = _port_extras.find(port);
    return found == _port_extras.end() ? nullptr : found->second.slot;
}

QPushButton* QN708OtpToolUI::return_port_btn(const std::string& port) const {
    const auto found = _port_extras.find(port);
    return found == _port_extras.end() ? nullptr : found->second.back_in_service;
}

QLabel* QN708OtpToolUI::uart_units_frm(const std::string& port) const {
    const auto found = _port_extras.find(port);
    return found == _port_extras.end() ? nullptr : found->second.units;
}

}  // namespace qn708
