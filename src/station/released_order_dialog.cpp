#include "station/released_order_dialog.hpp"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "device/platform/utf8_path.hpp"
#include "device/record/process_log.hpp"
#include "station/adaptive.hpp"
#include "station/station_texts.hpp"

namespace qn708 {

namespace {

QString qt_text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

const char* state_text(line::ReleasedState state) {
    switch (state) {
        case line::ReleasedState::Revoked:
            return texts::kStateRevoked;
        case line::ReleasedState::Closed:
            return texts::kStateClosed;
        case line::ReleasedState::Released:
            break;
    }
    return texts::kStateReleased;
}

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

ReleasedOrderDialog::ReleasedOrderDialog(QWidget* parent, std::shared_ptr<line::LinePublisher> line,
                                         std::filesystem::path cache_dir)
    : QDialog(parent), _line(std::move(line)), _cache_dir(std::move(cache_dir)) {
    setWindowTitle(qt_text(texts::kOpenOrder));
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(qt_text(texts::kLineOrders), this);
    title->setFont(text_font());
    column->addWidget(title);
    _table = new QTableWidget(0, 4, this);
    _table->setHorizontalHeaderLabels(
        {qt_text(texts::kColumnNumber), qt_text(texts::kColumnProduct),
         qt_text(texts::kColumnTarget), qt_text(texts::kColumnState)});
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->verticalHeader()->hide();
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    _table->setMinimumSize(460, 200);
    column->addWidget(_table);
    _notice = new QLabel(qt_text(texts::kNoLineOrders), this);
    _notice->setFont(text_font());
    _notice->setWordWrap(true);
    column->addWidget(_notice);
    _progress = new QProgressBar(this);
    _progress->setFormat(qt_text(texts::kFetchingImage) + QStringLiteral(" %p%"));
    _progress->hide();
    column->addWidget(_progress);
    auto* buttons = new QHBoxLayout();
    _file_btn = new QPushButton(qt_text(texts::kOrderFromFile), this);
    _open_btn = new QPushButton(qt_text(texts::kOpenLineOrder), this);
    _open_btn->setEnabled(false);
    auto* cancel = new QPushButton(qt_text(texts::kCancel), this);
    for (QPushButton* button : {_file_btn, _open_btn, cancel}) {
        button->setFont(text_font());
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    connect(_file_btn, &QPushButton::clicked, this, [this] { choose_file(); });
    connect(_open_btn, &QPushButton::clicked, this, [this] {
        if (const auto row = _table->currentRow(); row >= 0 && row < int(_orders.size()))
            open_released(_orders[static_cast<std::size_t>(row)].number);
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_table, &QTableWidget::itemSelectionChanged, this, [this] { selection_changed(); });
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && row < int(_orders.size()))
            open_released(_orders[static_cast<std::size_t>(row)].number);
    });
    _list = std::make_unique<line::ReleasedOrderList>(
        _line, [dialog = QPointer<ReleasedOrderDialog>(this)](const auto& orders) {
            QMetaObject::invokeMethod(
                dialog, [dialog, orders] { dialog->show_orders(orders); }, Qt::QueuedConnection);
        });
    if (!_list->orders())
        show_cached_orders();
}

ReleasedOrderDialog::~ReleasedOrderDialog() {
    // The list and the fetch stop calling back before the widgets go.
    _list.reset();
    if (_fetch)
        _fetch->set_change_listener(nullptr);
}

void ReleasedOrderDialog::show_cached_orders() {
    std::vector<line::ReleasedOrderItem> cached;
    try {
        cached = line::cached_order_items(_cache_dir);
    } catch (const std::exception& e) {
        root_logger()->error("the station's order cache {} not read: {}", utf8_text(_cache_dir),
                             e.what());
    }
    show_orders(std::move(cached), true);
}

void ReleasedOrderDialog::show_orders(std::vector<line::ReleasedOrderItem> orders,
                                      bool from_cache) {
    const QString selected =
        _table->currentRow() >= 0 && _table->currentRow() < int(_orders.size())
            ? QString::fromStdString(_orders[static_cast<std::size_t>(_table->currentRow())].number)
            : QString();
    _orders = std::move(orders);
    _listing_cache = from_cache;
    _table->setRowCount(static_cast<int>(_orders.size()));
    for (std::size_t i = 0; i < _orders.size(); ++i) {
        const auto& order = _orders[i];
        const int row = static_cast<int>(i);
        _table->setItem(row, 0, cell(QString::fromStdString(order.number)));
        _table->setItem(row, 1, cell(QString::fromStdString(order.product)));
        _table->setItem(row, 2, cell(QString::number(order.target)));
        _table->setItem(row, 3,
                        cell(qt_text(from_cache ? texts::kStateCached : state_text(order.state))));
        if (order.state != line::ReleasedState::Released) {
            // Shown, greyed, not to be chosen.
            for (int column = 0; column < 4; ++column)
                _table->item(row, column)->setFlags(Qt::NoItemFlags);
        }
        if (QString::fromStdString(order.number) == selected)
            _table->selectRow(row);
    }
    if (_fetching.empty()) {
        _notice->setText(qt_text(_orders.empty() ? texts::kNoLineOrders : texts::kCachedOrders));
        _notice->setVisible(_orders.empty() || from_cache);
    }
    selection_changed();
}

void ReleasedOrderDialog::selection_changed() {
    const int row = _table->currentRow();
    const bool released =
        row >= 0 && row < int(_orders.size()) &&
        _orders[static_cast<std::size_t>(row)].state == line::ReleasedState::Released &&
        !_table->selectedItems().isEmpty();
    _open_btn->setEnabled(released && _fetching.empty());
}

bool ReleasedOrderDialog::open_released(const std::string& number) {
    const auto listed = std::find_if(_orders.begin(), _orders.end(),
                                     [&](const auto& order) { return order.number == number; });
    if (listed == _orders.end() || listed->state != line::ReleasedState::Released ||
        !_fetching.empty())
        return false;
    try {
        _fetch = std::make_shared<line::ReleasedOrderFetch>(_line, number, _cache_dir);
    } catch (const std::exception& e) {
        fetch_failed(e.what());
        return false;
    }
    _fetching = number;
    _open_btn->setEnabled(false);
    _notice->hide();
    _progress->setValue(0);
    _progress->show();
    root_logger()->info("order {}: fetching it from the line", number);
    _fetch->set_change_listener([dialog = QPointer<ReleasedOrderDialog>(this)] {
        QMetaObject::invokeMethod(
            dialog, [dialog] { dialog->follow_fetch(); }, Qt::QueuedConnection);
    });
    follow_fetch();
    return true;
}

void ReleasedOrderDialog::follow_fetch() {
    if (!_fetch)
        return;
    const auto progress = _fetch->progress();
    _progress->setValue(
        progress.size > 0 ? static_cast<int>(progress.received * 100 / progress.size) : 0);
    const auto waited = _fetch->wait(std::chrono::steady_clock::now());
    if (const auto* cached = std::get_if<line::CachedOrder>(&waited)) {
        _fetch->set_change_listener(nullptr);
        _choice = ReleasedChosen{std::exchange(_fetch, nullptr), *cached};
        accept();
        return;
    }
    const auto state = _fetch->state();
    if (const std::string problem = _fetch->problem();
        !problem.empty() || (state && *state != line::ReleasedState::Released))
        fetch_failed(std::get<std::string>(waited));
}

void ReleasedOrderDialog::fetch_failed(const std::string& reason) {
    root_logger()->error("order {} not fetched: {}", _fetching, reason);
    if (_fetch)
        _fetch->set_change_listener(nullptr);
    _fetch.reset();
    _fetching.clear();
    _progress->hide();
    _notice->setText(qt_text(texts::kOrderNotOpened) + QStringLiteral(": ") +
                     QString::fromStdString(reason));
    _notice->show();
    selection_changed();
}

void ReleasedOrderDialog::choose_file() {
    const QString path = QFileDialog::getOpenFileName(
        this, qt_text(texts::kOrderDialogTitle), QDir::currentPath(), qt_text(texts::kOrderFilter));
    if (path.isEmpty())
        return;
    _choice = FileChosen{path};
    accept();
}

}  // namespace qn708
