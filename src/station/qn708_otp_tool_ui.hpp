#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/job/base_action.hpp"
#include "station/batch_controller.hpp"
#include "station/count_check.hpp"
#include "station/engineer_lock.hpp"
#include "station/released_order_dialog.hpp"
#include "station/station_acts.hpp"
#include "station/station_model.hpp"
#include "station/station_services.hpp"
#include "station/station_settings.hpp"
#include "station/status/status_line.hpp"
#include "station/ui_queue.hpp"

class QCheckBox;
class QComboBox;
class QEvent;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QTimer;

namespace qn708 {

class QtStatusLine;

// The production station's window: fills the tool's main window with the port rows (check box
// and status line per serial port), the options and the start/stop button, keeps the port list
// current while idle, and shows the batch its controller (BatchController) runs: one
// programming job per checked port, including mass production.
//
// Everything here belongs to the UI thread, except action_finish(), which jobs call from
// their own threads.
class QN708OtpToolUI final : public QWidget {
  public:
    // Builds the station inside `root`, loads "config.json" from the working directory and
    // scans the ports at once; further scans follow every 500 ms while idle.
    QN708OtpToolUI(QWidget* root, StationServices services);
    ~QN708OtpToolUI() override;

    // Port rows.
    void create_one_uart_frm(const std::string& port);
    void remove_one_uart_frm(const std::string& port);

    // Handlers of the controls.
    void select_all_cb();
    void baudrate_selected(int index);
    void check_cb(QCheckBox* other);
    void download_bin_select();
    // The operator picked `path` in the image chooser.
    void bin_path_chosen(const QString& path);

    // Operator mode. open_order() loads the order at `path` (its number, product and count
    // above the port list, its settings in the options, which it locks); false when it cannot
    // be used (the reason is shown). close_order() leaves operator mode; with an engineer's
    // password set only for that password (false, and the order stays, otherwise).
    bool open_order(const std::string& path);
    // On a line: the released order `fetch` brought into the station's cache (`cached`),
    // counted by the line and followed there; false when it cannot be used (said as above).
    bool open_released_order(std::shared_ptr<line::ReleasedOrderFetch> fetch,
                             const line::CachedOrder& cached);
    // While "打开工单" shows the line's released orders; null otherwise.
    ReleasedOrderDialog* order_dialog() const { return _order_dialog; }
    bool close_order(const std::string& password = {});
    // Each later order's count check runs `hold` before its finding is handed to the window
    // (tests hold a finding back with it).
    void hold_count_checks(CountCheck::Hold hold) { _count_check_hold = std::move(hold); }
    // Lifts the lock with the engineer's password; false for a wrong one or none set.
    bool unlock_options(const std::string& password);
    // Sets the engineer's password by the lock's rules (EngineerLock::set_password).
    PasswordChange set_engineer_password(const std::string& current, const std::string& next);
    bool options_locked() const;
    const std::shared_ptr<OrderMode>& order() const { return _batch->order(); }

    // Port discovery.
    void find_all_devices();
    void start_find_devices();
    void find_all_serial_devices();

    // Batch control, run by the controller.
    void start_otp() { _batch->start_or_stop(); }
    std::shared_ptr<BaseAction> get_action(const std::string& port_name,
                                           std::shared_ptr<StatusLine> info_label) {
        return _batch->make_job(port_name, std::move(info_label));
    }
    // A job has finished; may be called on any thread.
    void action_finish(const std::shared_ptr<BaseAction>& job) { _batch->job_finished(job); }
    void restart_otp(const std::shared_ptr<BaseAction>& job) { _batch->restart(job); }

    // State, for the station's own parts and for tests.
    bool batch_running() const { return _batch->running(); }
    const StationModel& model() const { return _batch->model(); }
    bool find_devices_pending() const;
    int list_row_count() const { return _list_row_count; }
    const std::vector<std::string>& serial_listbox() const { return _serial_listbox; }
    const std::vector<std::string>& temp_serial() const { return _temp_serial; }
    std::map<std::string, int> uart_select() const;
    QCheckBox* uart_check_frm(const std::string& port) const;
    std::shared_ptr<QtStatusLine> uart_info_frm(const std::string& port) const;
    const std::vector<std::shared_ptr<BaseAction>>& process_list() const {
        return _batch->model().jobs();
    }
    const StationSettings& config_json() const { return _config_json; }
    const std::string& bin_path() const { return _bin_path; }
    LineRate selected_baudrate() const { return _selected_baudrate; }
    int need_erase() const;
    int need_reboot() const;
    int auto_restart() const;
    int select_all() const;

    // Widgets.
    QPushButton* start_btn() const { return _start_btn; }
    QCheckBox* select_all_box() const { return _select_all_box; }
    QCheckBox* need_erase_box() const { return _need_erase_box; }
    QCheckBox* need_reboot_box() const { return _need_reboot_box; }
    QCheckBox* auto_restart_box() const { return _auto_restart_box; }
    QComboBox* baudrate_box() const { return _baudrate_box; }
    QLineEdit* bin_path_entry() const { return _bin_path_entry; }
    QScrollArea* frm_uart_list_canvas() const { return _frm_uart_list_canvas; }
    QWidget* frm_uart_list() const { return _frm_uart_list; }
    // How the port area shows its ports: the list while every row fits, else tiles side by
    // side, all at once.
    enum class PortLayout { List, Tiles };
    PortLayout port_layout() const { return _port_layout; }
    // The port's tile, the frame its widgets stand in while the ports show as tiles.
    QFrame* port_tile(const std::string& port) const;
    // The port's slot and its board's per-board values ("sn=00000005"), on its row.
    QLabel* uart_slot_frm(const std::string& port) const;
    QLabel* uart_units_frm(const std::string& port) const;
    // Shown on a port out of service: returns it (BatchController::return_to_service).
    QPushButton* return_port_btn(const std::string& port) const;
    // Grows the window, never shrinking it, until every port shows (within the screen); not
    // a window of fixed size, a maximised or a full-screen one.
    void fit_window_to_ports();
    // A port row's boards programmed and failed, and the station's totals with the yield.
    QLabel* uart_count_frm(const std::string& port) const;
    QLabel* totals_label() const { return _totals_label; }
    // Shown once a production record row or a port's log could not be written.
    QLabel* record_alarm_label() const { return _record_alarm_label; }
    // Shown once the production record went on in another file than today's own.
    QLabel* record_notice_label() const { return _record_notice_label; }
    // Beside the totals on a line: connected or not and why, and the rows not yet receipted.
    QLabel* line_state_label() const { return _line_state_label; }
    // Why the last start started no batch (no port, none checked, no image); hidden otherwise.
    QLabel* batch_notice_label() const { return _batch_notice_label; }
    UiQueue& ui_queue() const { return *_ui_queue; }
    QLabel* order_label() const { return _order_label; }
    QLabel* order_alarm_label() const { return _order_alarm_label; }
    QPushButton* order_btn() const { return _order_btn; }
    QPushButton* unlock_btn() const { return _unlock_btn; }
    QPushButton* password_btn() const { return _password_btn; }
    QCheckBox* failure_alert_box() const { return _failure_alert_box; }

  protected:
    // The port area's viewport changed size: its ports are laid out anew.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // What a port shows beyond its check box, status line and counts.
    struct PortExtras {
        QFrame* tile = nullptr;
        QLabel* slot = nullptr;
        QLabel* units = nullptr;
        QPushButton* back_in_service = nullptr;  // shown while the port is out of service
        int row = 0;                             // its row in the list, which only ever grows
    };

    void return_unused_units(const OrderMode& mode);
    // An order's count file found reset as it opened, said above the ports (what was found in
    // its tooltip) until the next batch; the line above the ports hidden when none was.
    void say_count_reset(const std::optional<std::string>& finding);
    // The open order's count checked against the record files on a worker; its finding said
    // and kept as an act when it comes, if that order is still the one open.
    void check_count(const OrderMode& mode);
    void count_checked(std::uint64_t check, const std::string& number,
                       const std::optional<std::string>& finding);
    QGroupBox* build_port_area();
    void add_port_extras(const std::string& port, int row);
    void remove_port_extras(const std::string& port);
    // Lays the ports out as a list or as tiles, whichever the port area's size calls for.
    void arrange_ports();
    void arrange_as_list();
    void arrange_as_tiles(int columns);
    // Takes every port widget off the port-rows grid.
    void take_ports_off_grid();
    // The ports in the order of their rows.
    std::vector<std::string> ports_in_row_order() const;
    void say_batch_not_started(NotStarted why);
    void show_line_state();
    QGroupBox* build_config_area();
    QGroupBox* build_button_area();
    QWidget* build_order_banner();
    void add_order_controls(QGridLayout* grid, int row);
    void order_btn_clicked();
    // On a line: the line's released orders beside the file chooser.
    void show_order_dialog();
    TrustedOrderKeys order_keys() const;
    void say_order_not_opened(const std::string& what, const std::string& why);
    // Operator mode with `order`: its settings shown and locked, its banner.
    void take_order(const std::shared_ptr<OrderMode>& order);
    // Leaves operator mode: the order's unused places back to the line, the station's own
    // settings again, config.json keeping no order.
    void end_order();
    // On a line, at start: the released order `number` the station ran, from its cache as
    // choosing it in "打开工单" opens it; when it cannot be, why is said and none opens.
    void reopen_line_order(const std::string& number);
    // The order reopened at start, once the line named it revoked or closed: closed, and why
    // said (true); false while the line has not named it or once it said it is released.
    bool refuse_reopened_line_order();
    void show_line_order(const OrderMode& mode);
    void unlock_btn_clicked();
    void password_btn_clicked();
    // The new password the engineer types twice; nothing when cancelled or refused (said).
    std::optional<QString> ask_new_password();
    // A password asked in a dialog; nothing when cancelled.
    std::optional<QString> ask_password(const char* prompt);
    void say_password_change(PasswordChange change);
    // The option widgets editable or not, as operator mode says.
    void lock_options(bool locked);
    // The order's number, product, target and what remains; the alarm when boards are held.
    void show_order();
    void boards_held(const std::optional<ImageCheck>& problem);
    void board_failed(const std::string& port);
    // The board on `port` got its order's per-board values: its status line's tooltip names
    // them, the banner shows the next.
    void units_claimed(const std::string& port, const std::string& unit_data);
    void say(const std::string& line) const;
    // Production record and port log troubles, beside the totals.
    void show_record_notices();
    // The line of "config.json", when it names one: the publisher and what it hears.
    void join_line();
    void show_line_notices();
    void tell_line_port(const std::string& port, bool present);
    // The rate at `index` of the rate box, which lists LineRate::all().
    static LineRate rate_in_box(int index);

    void cancel_find_devices();
    // What the controller sees of this window.
    BatchView batch_view();
    ProgrammingSettings settings_on_screen() const;
    // `settings` in the options (operator mode: the order's, or the station's own again).
    void show_settings(const ProgrammingSettings& settings);
    // Where `port`'s adapter sits, as discovery tells it; also shown as the row's tooltip.
    std::string slot_of(const std::string& port);
    // The button text, the row counters and the totals, from the model.
    void show_model();

    StationServices _services;
    StationSettings _config_json;
    EngineerLock _lock;
    StationActs _acts;
    CountCheck::Hold _count_check_hold;
    // The open order's check, and which one it is: a finding of an earlier one is dropped.
    std::unique_ptr<CountCheck> _count_check;
    std::uint64_t _count_check_serial = 0;
    // Status changes and finish notifications from job threads, in the order they came.
    UiQueue* _ui_queue = nullptr;

    int _list_row_count = 0;
    std::vector<std::string> _serial_listbox;
    std::vector<std::string> _temp_serial;
    std::map<std::string, QCheckBox*> _uart_check_frm_dict;
    std::map<std::string, std::shared_ptr<QtStatusLine>> _uart_info_frm_dict;
    std::map<std::string, QLabel*> _uart_count_frm_dict;
    std::map<std::string, PortExtras> _port_extras;
    PortLayout _port_layout = PortLayout::List;
    int _tile_columns = 0;
    std::unique_ptr<BatchController> _batch;
    std::string _bin_path;
    LineRate _selected_baudrate;

    QTimer* _find_devices_timer = nullptr;
    QGroupBox* _frm_canvas = nullptr;
    QScrollArea* _frm_uart_list_canvas = nullptr;
    QScrollBar* _vbar = nullptr;
    QWidget* _frm_uart_list = nullptr;
    QGridLayout* _uart_grid = nullptr;
    QCheckBox* _select_all_box = nullptr;
    QLabel* _totals_label = nullptr;
    QLabel* _record_alarm_label = nullptr;
    QLabel* _record_notice_label = nullptr;
    QLabel* _line_state_label = nullptr;
    QLabel* _batch_notice_label = nullptr;
    QGroupBox* _frm_config = nullptr;
    QComboBox* _baudrate_box = nullptr;
    QCheckBox* _need_erase_box = nullptr;
    QCheckBox* _need_reboot_box = nullptr;
    QCheckBox* _auto_restart_box = nullptr;
    QLineEdit* _bin_path_entry = nullptr;
    QPushButton* _bin_select_btn = nullptr;
    QGroupBox* _frm_start_btn = nullptr;
    QWidget* _order_banner = nullptr;
    QLabel* _order_label = nullptr;
    QLabel* _order_alarm_label = nullptr;
    QPushButton* _order_btn = nullptr;
    QPushButton* _unlock_btn = nullptr;
    QPushButton* _password_btn = nullptr;
    QCheckBox* _failure_alert_box = nullptr;
    bool _options_unlocked = false;
    std::shared_ptr<line::LinePublisher> _line;
    QPointer<ReleasedOrderDialog> _order_dialog;
    // The released order reopened at start until the line's catalogue names its state.
    std::weak_ptr<OrderMode> _reopened_line_order;
    QPushButton* _start_btn = nullptr;
};

}  // namespace qn708
