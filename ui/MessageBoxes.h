#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// The one way the program's message boxes open. A test answers the boxes it
// expects in advance (AnswerNext): such a box is never shown, so no test
// has to find a modal window and press its button.
class TMessageBoxes {
public:
  // Gives the button that closes the box (a QMessageBox::StandardButton);
  // it sees the box whole: title, text, icon, buttons.
  using TAnswer = std::function<int(const QMessageBox& pBox)>;

  // Runs pBox modally and gives the button pressed; the next queued answer
  // stands in for the user when there is one.
  static int Exec(QMessageBox& pBox);

  // Queues the answer to the next box not answered yet: one answer, one box.
  static void AnswerNext(TAnswer pAnswer);
  // The answers no box has taken yet.
  static int Unanswered();
  // Drops the answers no box has taken.
  static void ClearAnswers();
};
