/*
 * Runs the order part of the station window: opening, reopening and closing an order, locking the
 * options to it, the engineer's password prompts, and the banner. Each way in, from a file or from
 * the line, ends in take_order(), and each way out in end_order(), which undoes it. order() is the
 * shared state, null without an order, and a running batch blocks both ways. The order's listeners
 * post to _ui_queue instead of touching widgets, and show_order() then draws the banner afresh
 * from the order's present state.
 */
#include <fmt/format.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "device/platform/password_hash.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/process_log.hpp"
#include "line/client/line_unit_source.hpp"
#include "line/client/released_order_cache.hpp"
#include "line/report/order_end_words.hpp"
#include "station/adaptive.hpp"
#include "station/qn708_otp_tool_ui.hpp"
#include "station/released_order_dialog.hpp"
#include "station/station_texts.hpp"

namespace qn708 {

namespace {

QString qt_text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QPushButton* text_button(const char* text, QWidget* parent) {
    auto* button = new QPushButton(qt_text(text), parent);
    button->setFont(text_font());
    return button;
}

// What remains of the order, in one phrase: "剩余 37", with the per-board values left when
// they are fewer ("剩余 5（编号余 3）"), "工单编号已用完" or "工单完成" when nothing does; with
// per-board data and boards to come, the next board's values ("  下一编号 sn=00000038").
std::string remaining_phrase(const OrderMode& mode, const CountdownState& state) {
    // Completion comes first: an order whose last board also took the last value is complete, not
    // short of values.
    if (state.remaining() == 0)
        return texts::kOrderComplete;
    if (mode.units() && mode.units_used_up())
        return texts::kUnitsUsedUp;
    std::string text = fmt::format("{}{}", texts::kRemaining, state.remaining());
    if (mode.units()) {
        // Said only when the values run short of the boards: 3 left for 5 boards shows it, 5 for 5
        // does not, nor does an unknown figure.
        if (const auto left = mode.units()->standing().left; left && *left < state.remaining())
            text += fmt::format("{}{}{}", texts::kUnitsLeft, *left, texts::kUnitsLeftEnd);
        if (const std::string next = mode.next_units(); !next.empty())
            text += fmt::format("  {}{}", texts::kNextUnits, next);
    }
    return text;
}

}  // namespace

QWidget* QN708OtpToolUI::build_order_banner() {
    _order_banner = new QWidget(this);
    auto* row = new QHBoxLayout(_order_banner);
    row->setContentsMargins(0, 0, 0, 0);
    _order_label = new QLabel(_order_banner);
    _order_label->setFont(text_font());
    _order_alarm_label = new QLabel(_order_banner);
    _order_alarm_label->setFont(text_font());
    _order_alarm_label->setStyleSheet(QStringLiteral("background-color: red;"));
    _order_alarm_label->setWordWrap(true);
    _order_alarm_label->hide();
    row->addWidget(_order_label);
    // The stretch of 1 gives the alarm the rest of the row, where a long reason wraps.
    row->addWidget(_order_alarm_label, 1);
    _order_banner->hide();
    return _order_banner;
}

void QN708OtpToolUI::add_order_controls(QGridLayout* grid, int row) {
    _order_btn = text_button(texts::kOpenOrder, _frm_config);
    connect(_order_btn, &QPushButton::clicked, this, [this] { order_btn_clicked(); });
    grid->addWidget(_order_btn, row, 0, Qt::AlignLeft);
    _unlock_btn = text_button(texts::kUnlock, _frm_config);
    connect(_unlock_btn, &QPushButton::clicked, this, [this] { unlock_btn_clicked(); });
    _unlock_btn->hide();
    grid->addWidget(_unlock_btn, row, 1, Qt::AlignLeft);
    _password_btn = text_button(texts::kSetPassword, _frm_config);
    connect(_password_btn, &QPushButton::clicked, this, [this] { password_btn_clicked(); });
    grid->addWidget(_password_btn, row, 2, Qt::AlignLeft);
    _failure_alert_box = new QCheckBox(qt_text(texts::kFailureAlert), _frm_config);
    _failure_alert_box->setFont(text_font());
    // Only shown and hidden later, so the operator's choice carries over from one order to the
    // next.
    _failure_alert_box->setChecked(true);
    _failure_alert_box->hide();
    grid->addWidget(_failure_alert_box, row, 3, Qt::AlignLeft);
}

TrustedOrderKeys QN708OtpToolUI::order_keys() const {
    TrustedOrderKeys keys;
    // Read anew at each opening, within the callers' try: a key that throws stops the order from
    // opening instead of being left out of the list.
    for (const auto& key_file : _config_json.order_keys())
        keys.push_back(read_order_key(key_file));
    return keys;
}

void QN708OtpToolUI::say_order_not_opened(const std::string& what, const std::string& why) {
    root_logger()->error("order {} not opened: {}", what, why);
    // The banner is shown even with no order open; the reason goes on it, while `what` goes only
    // to the log.
    _order_banner->show();
    _order_label->setText(qt_text(texts::kOrderNotOpened));
    _order_alarm_label->setText(QString::fromStdString(why));
    _order_alarm_label->show();
}

bool QN708OtpToolUI::open_order(const std::string& path) {
    if (batch_running())
        return false;
    std::shared_ptr<OrderMode> order;
    try {
        order = OrderMode::open(utf8_path(path), "Logs", _line, order_keys());
    } catch (const std::exception& e) {
        say_order_not_opened(path, e.what());
        return false;
    }
    say(fmt::format("order {} opened: {}", order->order().number, path));
    take_order(order);
    // Remembered only now that the opening has worked, so a failed attempt leaves the earlier
    // entry in the settings.
    _config_json.set_order_file(path);
    _config_json.save();
    return true;
}

bool QN708OtpToolUI::open_released_order(std::shared_ptr<line::ReleasedOrderFetch> fetch,
                                         const line::CachedOrder& cached) {
    if (batch_running() || !_line)
        return false;
    std::shared_ptr<OrderMode> order;
    try {
        const auto checked = uart_select();
        // Ports whose value is not 0 are counted, and the result is raised to at least 1: values
        // 1, 0, 1 give 2, and none checked gives 1.
        const auto ports = std::count_if(checked.begin(), checked.end(),
                                         [](const auto& port) { return port.second != 0; });
        order = OrderMode::open_released(std::move(fetch), cached, "Logs", _line, order_keys(),
                                         static_cast<unsigned>(std::max<long>(ports, 1)));
    } catch (const std::exception& e) {
        say_order_not_opened(utf8_text(cached.order_file), e.what());
        return false;
    }
    say(fmt::format("order {} opened from the line", order->order().number));
    // The line tells its state: revoked or closed, no further board starts.
    order->set_line_state_listener([this, ui = _ui_queue->sender()] {
        // The change is heard on the publisher's thread. In the UI the refusal goes first, because
        // it may close the order and leave nothing to tell the batch or to draw.
        ui.post([this] {
            if (refuse_reopened_line_order())
                return;
            _batch->order_state_changed();
            show_order();
        });
    });
    order->set_line_count_listener(
        [this, ui = _ui_queue->sender()] { ui.post([this] { show_order(); }); });
    take_order(order);
    _config_json.set_line_order(order->order().number);
    _config_json.save();
    return true;
}

void QN708OtpToolUI::reopen_line_order(const std::string& number) {
    if (!_line) {
        say_order_not_opened(number, "order " + number + ": the station is not on a line");
        return;
    }
    const auto cache_dir = line::released_orders_dir("Logs", _line->station());
    std::shared_ptr<line::ReleasedOrderFetch> fetch;
    std::optional<line::CachedOrder> cached;
    try {
        cached = line::find_released_order(cache_dir, number);
        if (cached)
            fetch = std::make_shared<line::ReleasedOrderFetch>(_line, number, cache_dir);
    } catch (const std::exception& e) {
        say_order_not_opened(number, e.what());
        return;
    }
    if (!cached) {
        say_order_not_opened(number, "order " + number +
                                         " is not in the station's cache of the line's orders (" +
                                         utf8_text(cache_dir) + ")");
        return;
    }
    if (!open_released_order(std::move(fetch), *cached))
        return;
    // Held weakly, so this watch does not keep a closed order alive, and lock() later tells that
    // it is gone.
    _reopened_line_order = order();
    // The line may have named it before the order listened.
    _ui_queue->sender().post([this] { refuse_reopened_line_order(); });
}

// Reopened from the cache at start, so it goes on while the line is away; the line's first
// word on it decides: revoked or closed there, it is not taken up again but closed, and why
// is said as for an order that cannot be opened.
bool QN708OtpToolUI::refuse_reopened_line_order() {
    const auto reopened = _reopened_line_order.lock();
    // The watch ends without action when its order has gone or another one is open.
    if (!reopened || reopened != order()) {
        _reopened_line_order.reset();
        return false;
    }
    const auto state = reopened->line_state();
    // No word from the line yet: the watch stays for the next state change.
    if (!state)
        return false;
    // The first known state ends the watch, whatever it says. A revocation that follows a Released
    // goes to the batch instead and leaves the order open.
    _reopened_line_order.reset();
    if (*state == line::ReleasedState::Released || batch_running())
        return false;
    // end_order() hides the banner and say_order_not_opened() shows it again, so the message must
    // come last. The number is copied before the order is closed.
    const std::string number = reopened->order().number;
    end_order();
    say_order_not_opened(number, fmt::format("order {} is {} on the line", number,
                                             line::released_state_name(*state)));
    return true;
}

void QN708OtpToolUI::take_order(const std::shared_ptr<OrderMode>& order) {
    _acts.order_opened(*order);
    // The order's settings stand in the options, shown but locked.
    show_settings(order->settings());
    const auto ui = _ui_queue->sender();
    // Each count change redraws from the present state; the state passed in is ignored, since a
    // newer one may hold by the time the post runs.
    order->countdown().set_listener(
        [this, ui](const CountdownState&) { ui.post([this] { show_order(); }); });
    // Comes before lock_options() and show_order(), which look at order().
    _batch->set_order(order);
    _options_unlocked = false;
    lock_options(true);
    // Hides an alarm left by a failed opening before the new check starts; the check's finding
    // arrives later through the queue and so is not wiped.
    say_count_reset(std::nullopt);
    check_count(*order);
    _order_banner->show();
    _failure_alert_box->show();
    for (const auto& [port, line] : _uart_info_frm_dict)
        line->set_blink_failures(true);
    show_order();
    arrange_ports();
}

// On a line, the indices of the order's blocks no board got go back to the line server (never
// to be given again); a server away for the moment gets them when the order is next opened.
void QN708OtpToolUI::return_unused_units(const OrderMode& mode) {
    // For a released order units() is the gate, so the source behind it is taken from
    // line_places(). An order file on a line can have its source directly in units(); when the
    // cast gives null, the indices are not the line's and nothing is returned.
    line::LineUnitSource* line_units = mode.line_places().get();
    if (line_units == nullptr)
        line_units = dynamic_cast<line::LineUnitSource*>(mode.units().get());
    if (line_units == nullptr)
        return;
    // The call gets two seconds. A problem is logged and the closing goes on.
    if (const auto problem = line_units->return_unused(std::chrono::seconds(2)))
        root_logger()->warn("order {}: {}", mode.order().number, *problem);
    else
        root_logger()->info("order {}: unused board indices returned to the line",
                            mode.order().number);
}

bool QN708OtpToolUI::close_order(const std::string& password) {
    if (batch_running() || !order())
        return false;
    // With no engineer's password set the order closes whatever is passed in; unlock_options()
    // refuses in that case.
    if (_lock.password_set() && !_lock.admits(password)) {
        root_logger()->warn("order {} stays open: wrong engineer's password",
                            order()->order().number);
        return false;
    }
    end_order();
    return true;
}

// Needs an open order and no running batch, which the callers check. order() is used up to
// _batch->set_order(nullptr), so the steps that read it stand before that call.
void QN708OtpToolUI::end_order() {
    // Detached first, so returning the units and closing bring no new redraws. A redraw already
    // queued may still run; it finds order() null and show_order() returns at once.
    order()->countdown().set_listener(nullptr);
    order()->set_line_state_listener(nullptr);
    order()->set_line_count_listener(nullptr);
    return_unused_units(*order());
    say(fmt::format("order {} closed", order()->order().number));
    // A finding may already be queued; the raised serial makes count_checked() drop it, even if
    // another order is open by then.
    _count_check.reset();
    ++_count_check_serial;
    _acts.order_closed(*order());
    _batch->set_order(nullptr);
    _config_json.set_order_file(std::nullopt);
    _config_json.save();
    // Back to the station's own settings.
    show_settings(_config_json.programming());
    _options_unlocked = false;
    lock_options(false);
    _order_banner->hide();
    _failure_alert_box->hide();
    for (const auto& [port, line] : _uart_info_frm_dict)
        line->set_blink_failures(false);
    _order_btn->setText(qt_text(texts::kOpenOrder));
    arrange_ports();
}

void QN708OtpToolUI::show_settings(const ProgrammingSettings& settings) {
    // The rate's index is used as the row, so the box must list the rates in index order.
    _baudrate_box->setCurrentIndex(static_cast<int>(settings.rate.index()));
    _selected_baudrate = settings.rate;
    _need_erase_box->setChecked(settings.erase);
    _need_reboot_box->setChecked(settings.reboot);
    _auto_restart_box->setChecked(settings.mass_production);
    _bin_path = settings.image;
    _bin_path_entry->setText(QString::fromStdString(_bin_path));
}

bool QN708OtpToolUI::options_locked() const {
    // Unlocked options stay so until the order ends or another is taken; without an order nothing
    // is locked.
    return order() && !_options_unlocked;
}

// Changes the widgets only; the callers keep _options_unlocked in step with it.
void QN708OtpToolUI::lock_options(bool locked) {
    for (QWidget* widget : std::initializer_list<QWidget*>{
             _baudrate_box, _need_erase_box, _need_reboot_box, _auto_restart_box, _bin_select_btn})
        widget->setEnabled(!locked);
    _unlock_btn->setVisible(locked);
    // The button's text follows order(), not `locked`, since unlocking the options leaves the
    // order open.
    _order_btn->setText(qt_text(order() ? texts::kCloseOrder : texts::kOpenOrder));
}

bool QN708OtpToolUI::unlock_options(const std::string& password) {
    // admits() is false with no password set, so the options cannot be unlocked until one exists,
    // and a first one cannot be set during an order.
    if (!_lock.admits(password)) {
        root_logger()->warn("options stay locked: {}", _lock.password_set()
                                                           ? "wrong password"
                                                           : "no engineer's password is set");
        return false;
    }
    _options_unlocked = true;
    lock_options(false);
    _acts.options_unlocked(order().get());
    return true;
}

PasswordChange QN708OtpToolUI::set_engineer_password(const std::string& current,
                                                     const std::string& next) {
    const PasswordChange change = _lock.set_password(current, next, order() != nullptr);
    if (change == PasswordChange::Set)
        say("the engineer's password was set");
    else
        root_logger()->warn("the engineer's password was not set: {}", reason_of(change));
    return change;
}

std::optional<QString> QN708OtpToolUI::ask_password(const char* prompt) {
    bool given = false;
    const QString password =
        QInputDialog::getText(this, qt_text(texts::kPasswordTitle), qt_text(prompt),
                              QLineEdit::Password, QString(), &given);
    // Nothing means the operator cancelled; an empty text confirmed with OK is returned as an
    // empty string.
    if (!given)
        return std::nullopt;
    return password;
}

void QN708OtpToolUI::order_btn_clicked() {
    if (batch_running())
        return;
    if (order()) {
        std::string password;
        if (_lock.password_set()) {
            const auto given = ask_password(texts::kPasswordPrompt);
            if (!given)
                return;
            password = given->toStdString();
        }
        if (!close_order(password))
            QMessageBox::warning(this, qt_text(texts::kPasswordTitle),
                                 qt_text(texts::kWrongPassword));
        return;
    }
    // On a line the dialog can return either a released order or a file; without one, only a file
    // can be chosen.
    if (_line) {
        show_order_dialog();
        return;
    }
    const QString path = QFileDialog::getOpenFileName(
        this, qt_text(texts::kOrderDialogTitle), QDir::currentPath(), qt_text(texts::kOrderFilter));
    if (!path.isEmpty())
        open_order(path.toStdString());
}

void QN708OtpToolUI::show_order_dialog() {
    if (_order_dialog)
        return;
    _order_dialog =
        new ReleasedOrderDialog(this, _line, line::released_orders_dir("Logs", _line->station()));
    _order_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Forgotten as soon as it is done (it is deleted later), so "打开工单" opens a fresh one.
    connect(_order_dialog, &QDialog::finished, this,
            [this, dialog = _order_dialog.data()](int result) {
                // Cleared before the choice is acted on; `dialog` still points at the window,
                // which is deleted only once control is back in the event loop.
                _order_dialog = nullptr;
                if (result != QDialog::Accepted)
                    return;
                const auto choice = dialog->choice();
                if (const auto* file = std::get_if<ReleasedOrderDialog::FileChosen>(&choice))
                    open_order(file->path.toStdString());
                else if (const auto* released =
                             std::get_if<ReleasedOrderDialog::ReleasedChosen>(&choice))
                    open_released_order(released->fetch, released->cached);
            });
    // open() returns at once, so the result is handled in the slot above.
    _order_dialog->open();
}

void QN708OtpToolUI::unlock_btn_clicked() {
    if (!_lock.password_set()) {
        QMessageBox::information(this, qt_text(texts::kPasswordTitle),
                                 qt_text(texts::kNoPasswordSet));
        return;
    }
    const auto password = ask_password(texts::kPasswordPrompt);
    if (password && !unlock_options(password->toStdString()))
        QMessageBox::warning(this, qt_text(texts::kPasswordTitle), qt_text(texts::kWrongPassword));
}

void QN708OtpToolUI::password_btn_clicked() {
    // set_password() would refuse this too; asking first saves the operator typing a password in
    // vain.
    if (!_lock.password_set() && order()) {
        say_password_change(PasswordChange::OrderOpen);
        return;
    }
    std::string current;
    if (_lock.password_set()) {
        const auto given = ask_password(texts::kPasswordPrompt);
        if (!given)
            return;
        // Refused before a new one is typed; set_engineer_password() checks it again.
        current = given->toStdString();
        // May replace the stored hash by a stronger one; set_password() reads it afresh, so
        // `current` still matches.
        if (!_lock.admits(current)) {
            say_password_change(PasswordChange::WrongPassword);
            return;
        }
    }
    // Nothing here means that the operator cancelled or that ask_new_password() has already told
    // what was wrong.
    if (const auto next = ask_new_password())
        say_password_change(set_engineer_password(current, next->toStdString()));
}

std::optional<QString> QN708OtpToolUI::ask_new_password() {
    const auto next = ask_password(texts::kNewPasswordPrompt);
    if (!next)
        return std::nullopt;
    // Measured in characters, as set_password() does, and before the repeat is asked for: seven
    // Chinese characters of three bytes each are 21 bytes but still too short.
    if (password_length(next->toStdString()) < kEngineerPasswordMinLength) {
        say_password_change(PasswordChange::TooShort);
        return std::nullopt;
    }
    const auto again = ask_password(texts::kRepeatPasswordPrompt);
    if (!again)
        return std::nullopt;
    if (*again != *next) {
        QMessageBox::warning(this, qt_text(texts::kPasswordTitle),
                             qt_text(texts::kPasswordsDiffer));
        return std::nullopt;
    }
    return next;
}

void QN708OtpToolUI::say_password_change(PasswordChange change) {
    const QString title = qt_text(texts::kPasswordTitle);
    switch (change) {
        case PasswordChange::Set:
            QMessageBox::information(this, title, qt_text(texts::kPasswordSet));
            return;
        case PasswordChange::WrongPassword:
            QMessageBox::warning(this, title, qt_text(texts::kWrongPassword));
            return;
        case PasswordChange::TooShort:
            QMessageBox::warning(this, title,
                                 QString::fromStdString(fmt::format(
                                     "{}{}{}", texts::kPasswordMinLength,
                                     kEngineerPasswordMinLength, texts::kPasswordCharacters)));
            return;
        case PasswordChange::OrderOpen:
            QMessageBox::warning(this, title, qt_text(texts::kFirstPasswordOrderOpen));
            return;
        case PasswordChange::NotSaved:
            QMessageBox::warning(this, title, qt_text(texts::kPasswordNotSaved));
            return;
    }
}

// A released order counted by the line: what this station programmed of it and the places
// it holds, "工单完成" once the line has issued every place and these are used; revoked or
// closed on the line, the banner says so in red.
void QN708OtpToolUI::show_line_order(const OrderMode& mode) {
    const ProductionOrder& o = mode.order();
    // Read once, so the phrase and the colour come from the same figures.
    const line::UnitBlockBook book = mode.line_places()->book();
    // All places issued is not yet done: used_up with 3 left shows 3, used_up with 0 left is
    // complete, and 0 left without used_up means that more may still be issued.
    const bool complete = book.used_up && book.left() == 0;
    std::string text = fmt::format("{}{}  {}{}  {}{}  {}{}", texts::kLineOrderNumber, o.number,
                                   texts::kOrderProduct, o.product, texts::kOrderTarget, o.count,
                                   texts::kStationProgrammed, book.programmed);
    text += complete ? fmt::format("  {}", texts::kOrderComplete)
                     : fmt::format("  {}{}", texts::kStationPlacesLeft, book.left());
    _order_label->setText(QString::fromStdString(text));
    _order_label->setStyleSheet(complete ? QStringLiteral("background-color: #00ff00;")
                                         : QString());
    // Checked at each redraw, so the end of the order is put back if something else wrote to the
    // label.
    if (const auto state = mode.line_state(); state && mode.ended_on_line()) {
        _order_alarm_label->setText(qt_text(order_end_words(*state)));
        _order_alarm_label->show();
    }
}

void QN708OtpToolUI::show_order() {
    const auto& mode = order();
    if (!mode)
        return;
    // The file count of a released order is only a tally, so the banner shows the line's figures
    // instead.
    if (mode->line_counted()) {
        show_line_order(*mode);
        return;
    }
    const auto state = mode->countdown().state();
    const ProductionOrder& o = mode->order();
    const std::string text =
        fmt::format("{}{}  {}{}  {}{}  {}", texts::kOrderNumber, o.number, texts::kOrderProduct,
                    o.product, texts::kOrderTarget, o.count, remaining_phrase(*mode, state));
    _order_label->setText(QString::fromStdString(text));
    // Green for a finished count only; an order that ran out of values first keeps the plain
    // background.
    _order_label->setStyleSheet(
        state.remaining() == 0 ? QStringLiteral("background-color: #00ff00;") : QString());
}

void QN708OtpToolUI::units_claimed(const std::string& port, const std::string& unit_data) {
    // The port's row or its label may be missing; the values are then left out there, and the
    // banner is still redrawn.
    if (const auto line = uart_info_frm(port); line && line->label())
        line->label()->setToolTip(QString::fromUtf8(texts::kUnitsTip) +
                                  QString::fromStdString(unit_data));
    // On the port's row too, where the operator reads the board's serial number off.
    if (QLabel* units = uart_units_frm(port))
        units->setText(QString::fromStdString(unit_data));
    // The banner names the next board's values, which a claim changes.
    show_order();
}

void QN708OtpToolUI::boards_held(const std::optional<ImageCheck>& problem) {
    show_order();
    // Ended on the line: show_order() has already put that in the alarm, and the order must not be
    // reported complete.
    if (!problem && order() && order()->ended_on_line())
        return;
    if (!problem) {
        say(fmt::format("order {} complete", order() ? order()->order().number : ""));
        return;
    }
    std::string text;
    if (const auto* mismatch = std::get_if<ImageMismatch>(&*problem)) {
        text = fmt::format("{}{}{}{}", texts::kImageMismatch, mismatch->expected,
                           texts::kImageFound, mismatch->found);
    } else if (const auto* unreadable = std::get_if<ImageUnreadable>(&*problem)) {
        text = texts::kImageUnreadable + unreadable->reason;
    }
    // Written after show_order(), so an image problem replaces the text of an ended order.
    _order_alarm_label->setText(QString::fromStdString(text));
    _order_alarm_label->show();
}

void QN708OtpToolUI::board_failed(const std::string&) {
    // The box keeps its tick while hidden, so the tick alone must not cause a beep without an
    // order.
    if (order() && _failure_alert_box->isChecked())
        QApplication::beep();
}

}  // namespace qn708
