/*
 * Gives the Chinese words for an order that was revoked or closed, and an empty string otherwise,
 * never null.
 */
#include "line/report/order_end_words.hpp"

namespace qn708 {

const char* order_end_words(line::ReleasedState state) {
    switch (state) {
        case line::ReleasedState::Revoked:
            return "工单已被撤销";
        case line::ReleasedState::Closed:
            return "工单已关闭";
        case line::ReleasedState::Released:
            break;
    }
    return "";
}

}  // namespace qn708
