#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QAbstractButton;

// An action with an execute handler, an update handler that runs whenever
// the event loop falls idle, and a checked state that only the program
// changes.
class TAction : public QObject {
  Q_OBJECT

public:
  explicit TAction(const QString& pCaption, QObject* pParent);

  std::function<void()> OnExecute;
  std::function<void()> OnUpdate;

  QString Caption() const { return FCaption; }
  void SetCaption(const QString& pCaption);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool pEnabled);
  bool Checked() const { return FChecked; }
  void SetChecked(bool pChecked);
  QString Hint() const { return FHint; }
  void SetHint(const QString& pHint);
  QIcon Icon() const { return FIcon; }
  void SetIcon(const QIcon& pIcon);

  // Runs the execute handler when the action is enabled.
  void Execute();
  void Update();

  // Makes the button show the action and run it when clicked.
  void Bind(QAbstractButton* pButton);

Q_SIGNALS:
  void Changed();

private:
  QString FCaption;
  QString FHint;
  QIcon FIcon;
  bool FEnabled = true;
  bool FChecked = false;
};

// The actions of one window; their update handlers run each time the
// application's event loop is about to wait for new events.
class TActionList : public QObject {
public:
  explicit TActionList(QObject* pParent);
  void Add(TAction* pAction) { FActions.push_back(pAction); }
  void UpdateAll();

private:
  std::vector<TAction*> FActions;
};
