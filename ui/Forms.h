#pragma once

#include <QFont>
#include <QIcon>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

// Small helpers that give Qt widgets the manners of the station's classic
// forms: fonts by family with a close fallback, and anchored controls.

// The first installed family of the list, else the platform's sans-serif.
QFont FormFont(const QStringList& pFamilies, int pPointSize);

enum TAnchor { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// Keeps controls at fixed distances from the anchored edges of their parent
// whenever the parent is resized. Call Anchor() once the control has its
// design place and the parent its design size.
class TAnchors : public QObject {
public:
  using QObject::QObject;
  void Anchor(QWidget* pControl, int pAnchors);
  // After code moved or sized a control: remember its new distances.
  void Refresh(QWidget* pControl);

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  struct TEntry {
    QWidget* Control;
    int Anchors;
    int Right;   // distance from the parent's right edge
    int Bottom;  // distance from the parent's bottom edge
  };
  void Apply(const TEntry& pEntry);
  std::vector<TEntry> FEntries;
};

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
