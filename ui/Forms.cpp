/*
 * Keeps controls at set margins as their parent resizes, and keeps buttons in step with shared
 * action state. TAnchors measures the right and bottom margins once, then an event filter on the
 * parent works out each control's place again from them at every resize. A TAction's Changed
 * signal makes its bound buttons copy its state, and their clicks come back through Execute.
 * TActionList runs the update handlers before the event loop blocks, so that state is refreshed
 * without explicit calls.
 */
#include "ui/Forms.h"

#include "ui/Application.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QFontDatabase>

QFont FormFont(const QStringList& pFamilies, int pPointSize) {
  const QStringList wInstalled = QFontDatabase::families();
  for (const QString& wFamily : pFamilies)
    if (wInstalled.contains(wFamily, Qt::CaseInsensitive))
      return QFont(wFamily, pPointSize);
  QFont wFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  wFont.setPointSize(pPointSize);
  return wFont;
}

void TAnchors::Anchor(QWidget* pControl, int pAnchors) {
  QWidget* wParent = pControl->parentWidget();
  const QRect wPlace = pControl->geometry();
  // QRect::right() is left + width - 1, hence the extra 1: a control at 202, 75 wide, in a 285
  // wide parent has right() 276 and a margin of 8.
  FEntries.push_back(
      {pControl, pAnchors, wParent->width() - wPlace.right() - 1, wParent->height() - wPlace.bottom() - 1});
  // Qt keeps one installation per filter object, so several controls on one parent do not multiply
  // the calls.
  wParent->installEventFilter(this);
}

void TAnchors::Refresh(QWidget* pControl) {
  for (TEntry& wEntry : FEntries) {
    if (wEntry.Control != pControl)
      continue;
    const QWidget* wParent = pControl->parentWidget();
    wEntry.Right = wParent->width() - pControl->geometry().right() - 1;
    wEntry.Bottom = wParent->height() - pControl->geometry().bottom() - 1;
  }
}

void TAnchors::Apply(const TEntry& pEntry) {
  const QWidget* wParent = pEntry.Control->parentWidget();
  QRect wPlace = pEntry.Control->geometry();
  const int wRight = wParent->width() - pEntry.Right;     // one past the right edge
  const int wBottom = wParent->height() - pEntry.Bottom;  // one past the bottom edge
  // Both edges anchored stretch the control, the right one alone moves it: with margin 8 and width
  // 75, a parent grown to 300 gives left 292 - 75 = 217.
  if (pEntry.Anchors & akRight) {
    if (pEntry.Anchors & akLeft)
      wPlace.setWidth(wRight - wPlace.left());
    else
      wPlace.moveLeft(wRight - wPlace.width());
  }
  if (pEntry.Anchors & akBottom) {
    if (pEntry.Anchors & akTop)
      wPlace.setHeight(wBottom - wPlace.top());
    else
      wPlace.moveTop(wBottom - wPlace.height());
  }
  pEntry.Control->setGeometry(wPlace);
}

bool TAnchors::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pEvent->type() == QEvent::Resize)
    for (const TEntry& wEntry : FEntries)
      if (wEntry.Control->parentWidget() == pWatched)
        Apply(wEntry);
  return QObject::eventFilter(pWatched, pEvent);
}

TAction::TAction(const QString& pCaption, QObject* pParent) : QObject(pParent), FCaption(pCaption) {}

void TAction::SetCaption(const QString& pCaption) {
  // Update handlers may set the same value at every idle; only a real change goes on to the
  // buttons.
  if (FCaption == pCaption)
    return;
  FCaption = pCaption;
  Q_EMIT Changed();
}

void TAction::SetEnabled(bool pEnabled) {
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
    // The state may have changed since the last idle, so it is refreshed before the enabled test;
    // a handler that disables the action here stops the click.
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
    if (!FIcon.isNull())
      pButton->setIcon(FIcon);
  };
  wShow();
  // The button is the connection's context, so the lambda is not called after the button is
  // destroyed.
  connect(this, &TAction::Changed, pButton, wShow);
  connect(pButton, &QAbstractButton::clicked, this, &TAction::Execute);
}

TActionList::TActionList(QObject* pParent) : QObject(pParent) {
  // The dispatcher belongs to the current thread and exists only once the application object does,
  // so the list is created after that.
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, &TActionList::UpdateAll);
}

void TActionList::UpdateAll() {
  for (TAction* wAction : FActions)
    wAction->Update();
}
