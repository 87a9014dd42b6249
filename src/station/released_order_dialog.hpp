#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "line/client/line_publisher.hpp"
#include "line/client/released_order_fetch.hpp"
#include "line/client/released_order_list.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace qn708 {

// What "打开工单" opens on a line: the line's released orders, following its catalogue live,
// beside the file chooser. Choosing a released one fetches its image (from the station's cache
// or the line, its progress shown) and closes the dialog once the order is in the cache; a
// revoked or closed one is listed but cannot be chosen. Until a catalogue comes (the broker
// away) the orders in the station's cache are listed, marked so, and open from there.
class ReleasedOrderDialog final : public QDialog {
  public:
    struct FileChosen {
        QString path;
    };
    struct ReleasedChosen {
        std::shared_ptr<line::ReleasedOrderFetch> fetch;  // follows the order's state on
        line::CachedOrder cached;
    };
    using Choice = std::variant<std::monostate, FileChosen, ReleasedChosen>;

    ReleasedOrderDialog(QWidget* parent, std::shared_ptr<line::LinePublisher> line,
                        std::filesystem::path cache_dir);
    ~ReleasedOrderDialog() override;

    // Once accepted: what the operator chose.
    const Choice& choice() const { return _choice; }
    // The orders listed, as the latest catalogue says, or the cache's before one came.
    const std::vector<line::ReleasedOrderItem>& orders() const { return _orders; }
    bool listing_cache() const { return _listing_cache; }
    // The order being fetched; empty while none is.
    const std::string& fetching() const { return _fetching; }
    // Fetches the listed order `number` (as choosing it and pressing "打开" does); false for
    // one not listed or not released.
    bool open_released(const std::string& number);

    QTableWidget* orders_table() const { return _table; }
    QPushButton* open_button() const { return _open_btn; }
    QPushButton* file_button() const { return _file_btn; }
    QProgressBar* progress_bar() const { return _progress; }
    QLabel* notice_label() const { return _notice; }

  private:
    void show_orders(std::vector<line::ReleasedOrderItem> orders, bool from_cache = false);
    void show_cached_orders();
    void selection_changed();
    void choose_file();
    // On the UI thread: the fetch moved on.
    void follow_fetch();
    void fetch_failed(const std::string& reason);

    const std::shared_ptr<line::LinePublisher> _line;
    const std::filesystem::path _cache_dir;
    std::vector<line::ReleasedOrderItem> _orders;
    bool _listing_cache = false;
    std::string _fetching;
    std::shared_ptr<line::ReleasedOrderFetch> _fetch;
    Choice _choice;
    QTableWidget* _table = nullptr;
    QPushButton* _open_btn = nullptr;
    QPushButton* _file_btn = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _notice = nullptr;
    // Last: its listener posts to this dialog, so it goes first.
    std::unique_ptr<line::ReleasedOrderList> _list;
};

}  // namespace qn708
