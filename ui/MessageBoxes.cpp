#include "ui/MessageBoxes.h"

#include <deque>
#include <mutex>

namespace {
// The answers queued and not taken yet; a test may queue them from a
// thread other than the one that opens the boxes.
struct TAnswers {
  std::mutex Lock;
  std::deque<TMessageBoxes::TAnswer> Queue;
};

TAnswers& Answers() {
  static TAnswers wAnswers;
  return wAnswers;
}
}  // namespace

int TMessageBoxes::Exec(QMessageBox& pBox) {
  TAnswer wAnswer;
  {
    TAnswers& wAnswers = Answers();
    const std::lock_guard wLock(wAnswers.Lock);
    if (!wAnswers.Queue.empty()) {
      wAnswer = std::move(wAnswers.Queue.front());
      wAnswers.Queue.pop_front();
    }
  }
  return wAnswer ? wAnswer(pBox) : pBox.exec();
}

void TMessageBoxes::AnswerNext(TAnswer pAnswer) {
  TAnswers& wAnswers = Answers();
  const std::lock_guard wLock(wAnswers.Lock);
  wAnswers.Queue.push_back(std::move(pAnswer));
}

int TMessageBoxes::Unanswered() {
  TAnswers& wAnswers = Answers();
  const std::lock_guard wLock(wAnswers.Lock);
  return int(wAnswers.Queue.size());
}

void TMessageBoxes::ClearAnswers() {
  TAnswers& wAnswers = Answers();
  const std::lock_guard wLock(wAnswers.Lock);
  wAnswers.Queue.clear();
}
