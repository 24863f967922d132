#pragma once

#include <QObject>
#include <QWidget>

#include <vector>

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
