/*
 * Keeps actions and the buttons bound to them in step. A setter stores a value and emits Changed,
 * on which each bound button copies the action's state; a click goes back to Execute. TActionList
 * refreshes its actions through their OnUpdate handlers before the event loop waits.
 */
#include "ui/Actions.h"

#include "ui/Application.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>

TAction::TAction(const QString& pCaption, QObject* pParent) : QObject(pParent), FCaption(pCaption) {}

void TAction::SetCaption(const QString& pCaption) {
  if (FCaption == pCaption)
    return;
  FCaption = pCaption;
  Q_EMIT Changed();
}

void TAction::SetEnabled(bool pEnabled) {
  // Update handlers run at every idle moment, so an unchanged value must not signal Changed and
  // refresh the buttons each time.
  if (FEnabled == pEnabled)
    return;
  FEnabled = pEnabled;
  Q_EMIT Changed();
}

void TAction::SetChecked(bool pChecked) {
  if (FChecked == pChecked)
    return;
  FChecked = pChecked;
  Q_EMIT Changed();
}

void TAction::SetHint(const QString& pHint) {
  FHint = pHint;
  Q_EMIT Changed();
}

void TAction::SetIcon(const QIcon& pIcon) {
  FIcon = pIcon;
  Q_EMIT Changed();
}

void TAction::Execute() {
  TApplication::Guarded([this] {
    // Brings the enabled state up to date first, so a click cannot act on a stale one.
    Update();
    if (FEnabled && OnExecute)
      OnExecute();
  });
}

void TAction::Update() {
  if (OnUpdate)
    OnUpdate();
}

void TAction::Bind(QAbstractButton* pButton) {
  const auto wShow = [this, pButton] {
    pButton->setText(FCaption);
    pButton->setEnabled(FEnabled);
    pButton->setToolTip(FHint);
    // Without an icon of its own, the action leaves the button's icon alone.
    if (!FIcon.isNull())
      pButton->setIcon(FIcon);
  };
  wShow();
  connect(this, &TAction::Changed, pButton, wShow);
  connect(pButton, &QAbstractButton::clicked, this, &TAction::Execute);
}

TActionList::TActionList(QObject* pParent) : QObject(pParent) {
  // The dispatcher exists only once the application object does, so create lists after it.
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, &TActionList::UpdateAll);
}

void TActionList::UpdateAll() {
  for (TAction* wAction : FActions)
    wAction->Update();
}
