#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qn708::testing {

// Answers the station's modal dialogs while it lives, as a person at the station would: each
// text prompt (QInputDialog) takes the next answer, or is cancelled for a nothing or when no
// answer is left; each message box is read and closed.
class DialogAnswers final : public QObject {
  public:
    explicit DialogAnswers(std::vector<std::optional<QString>> answers = {});
    ~DialogAnswers() override;
    DialogAnswers(const DialogAnswers&) = delete;
    DialogAnswers& operator=(const DialogAnswers&) = delete;

    // The prompts' labels and the message boxes' texts, in the order they were shown.
    const std::vector<std::string>& prompts() const { return _prompts; }
    const std::vector<std::string>& messages() const { return _messages; }
    std::size_t answers_left() const { return _answers.size(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::deque<std::optional<QString>> _answers;
    std::vector<std::string> _prompts;
    std::vector<std::string> _messages;
};

}  // namespace qn708::testing
