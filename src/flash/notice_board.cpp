/*
 * Hands job events, a stop request and order news from other threads to the one that waits for
 * them, all under one mutex. Each post changes its state and then wakes the waiters; taking the
 * notices or the order news clears them. A stop is never cleared, so once it is requested every
 * later wait returns at once.
 */
#include "flash/notice_board.hpp"

#include <utility>

namespace qn708::flash {

void NoticeBoard::post(StatusNotice notice) {
    std::lock_guard lock(_mutex);
    _notices.push_back(std::move(notice));
    _changed.notify_all();
}

void NoticeBoard::request_stop() {
    std::lock_guard lock(_mutex);
    _stop = true;
    _changed.notify_all();
}

void NoticeBoard::post_order_news() {
    std::lock_guard lock(_mutex);
    _order_news = true;
    _changed.notify_all();
}

bool NoticeBoard::news() const {
    return _stop || !_notices.empty() || _order_news;
}

void NoticeBoard::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    _changed.wait_for(lock, timeout, [this] { return news(); });
}

void NoticeBoard::wait() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return news(); });
}

bool NoticeBoard::take_order_news() {
    std::lock_guard lock(_mutex);
    return std::exchange(_order_news, false);
}

std::vector<StatusNotice> NoticeBoard::take() {
    std::lock_guard lock(_mutex);
    // Moved out in posting order; without the clear() below, the next call would hand out the
    // emptied elements again.
    std::vector<StatusNotice> taken(std::make_move_iterator(_notices.begin()),
                                    std::make_move_iterator(_notices.end()));
    _notices.clear();
    return taken;
}

bool NoticeBoard::stop_requested() const {
    std::lock_guard lock(_mutex);
    return _stop;
}

JobListener notice_listener(std::shared_ptr<NoticeBoard> board, std::size_t lane,
                            std::uint64_t job_id) {
    // The listener shares ownership, so the board lives as long as any job can still post.
    return [board = std::move(board), lane, job_id](const JobEvent& event) {
        board->post({lane, job_id, event});
    };
}

}  // namespace qn708::flash
