/*
 * Asks for a login name and password and has TdtmData check them, keeping the dialog open for
 * further attempts until LoginCount reaches MaxLoginCount. The caller reads the outcome from the
 * result code: 1 for accepted, 2 for attempts used up, 3 for cancelled. The constructor places the
 * controls at design coordinates and anchors them; FormShow then fits them to the actual width and
 * renews the anchors. Edits pass through EditChange, which decides whether OK can be pressed, and
 * key presses in the edit boxes pass through eventFilter first.
 */
#include "ui/Login.h"

#include "data/dmData.h"
#include "ui/Application.h"
#include "ui/Anchors.h"
#include "ui/FormFont.h"
#include "ui/MessageBoxes.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>

namespace {

// Password characters show as '*'.
class TStarPasswordStyle : public QProxyStyle {
public:
  int styleHint(StyleHint pHint, const QStyleOption* pOption, const QWidget* pWidget,
                QStyleHintReturn* pReturn) const override {
    if (pHint == SH_LineEdit_PasswordCharacter)
      return '*';
    return QProxyStyle::styleHint(pHint, pOption, pWidget, pReturn);
  }
};

// Blanks and control characters (code points 0 to 32) at both ends removed.
QString TrimControls(const QString& pText) {
  // wEnd is one past the last kept character: for a blank, "ab" and a tab, the range ends as 1 to
  // 3 and gives "ab". Text of blanks alone lets wStart reach wEnd and gives an empty string.
  qsizetype wStart = 0, wEnd = pText.size();
  while (wStart < wEnd && pText[wStart].unicode() <= 32)
    ++wStart;
  while (wEnd > wStart && pText[wEnd - 1].unicode() <= 32)
    --wEnd;
  return pText.mid(wStart, wEnd - wStart);
}

}  // namespace

QPixmap TfrmLogin::KeyPicture() {
  QPixmap wPicture(32, 32);
  wPicture.fill(Qt::transparent);
  QPainter wPainter(&wPicture);
  wPainter.setRenderHint(QPainter::Antialiasing);
  const QColor wGold(214, 168, 46), wEdge(120, 88, 16);
  wPainter.setPen(QPen(wEdge, 1.2));
  wPainter.setBrush(wGold);
  // the bow: a ring with a hole
  QPainterPath wBow;
  // A painter path fills by the odd-even rule by default, so the smaller ellipse inside the larger
  // one stays unfilled.
  wBow.addEllipse(QPointF(9.5, 10.5), 7.5, 7.5);
  wBow.addEllipse(QPointF(7.5, 8.5), 2.4, 2.4);
  wPainter.drawPath(wBow);
  // the shaft, turned down to the right, with two teeth
  wPainter.translate(9.5, 10.5);
  // The origin is now the ring's centre and y grows downwards, so a positive angle turns the shaft
  // clockwise. It starts at 6.5, inside the ring's radius of 7.5, which leaves no gap between
  // them.
  wPainter.rotate(45);
  QPainterPath wBlade;
  wBlade.addRect(QRectF(6.5, -2.2, 18.5, 4.4));
  wBlade.addRect(QRectF(18.0, 2.0, 3.0, 4.5));
  wBlade.addRect(QRectF(22.0, 2.0, 3.0, 3.0));
  // The teeth start at y 2.0 while the shaft reaches 2.2. Merging the outlines keeps the odd-even
  // rule from leaving that overlap unfilled, and drops the inner edges.
  wPainter.drawPath(wBlade.simplified());
  return wPicture;
}

TfrmLogin::TfrmLogin(TdtmData& pData, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FAnchors(new TAnchors(this)),
      FData(pData) {
  setObjectName(QStringLiteral("frmLogin"));
  setWindowTitle(QStringLiteral("Bejelentkezés"));
  setFont(FormFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("DejaVu Sans")},
                   8));
  setWindowIcon(KeyPicture());
  resize(285, 136);
  // 275 x 174 outside a classic sizeable frame
  setMinimumSize(259, 136);
  setSizeGripEnabled(false);

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 0, 285, 100);
  FAnchors->Anchor(Panel1, akLeft | akTop | akRight | akBottom);

  Bevel1 = new QFrame(Panel1);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::Box);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(6, 6, 272, 85);
  FAnchors->Anchor(Bevel1, akLeft | akTop | akRight | akBottom);

  imgKey = new QLabel(Panel1);
  imgKey->setObjectName(QStringLiteral("imgKey"));
  imgKey->setGeometry(15, 16, 32, 32);
  imgKey->setPixmap(KeyPicture());
  imgKey->setAttribute(Qt::WA_TranslucentBackground);

  Label1 = new QLabel(QStringLiteral("Login név:"), Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(58, 19, 75, 13);
  Label2 = new QLabel(QStringLiteral("Jelszó:"), Panel1);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setGeometry(58, 48, 75, 13);

  edtLoginName = new QLineEdit(Panel1);
  edtLoginName->setObjectName(QStringLiteral("edtLoginName"));
  edtLoginName->setGeometry(135, 16, 132, 21);
  FAnchors->Anchor(edtLoginName, akLeft | akTop | akRight);

  edtPassword = new QLineEdit(Panel1);
  edtPassword->setObjectName(QStringLiteral("edtPassword"));
  edtPassword->setGeometry(135, 44, 132, 21);
  edtPassword->setMaxLength(20);
  edtPassword->setEchoMode(QLineEdit::Password);
  auto* wStarStyle = new TStarPasswordStyle;
  // setStyle() does not take ownership; the parent makes the style go with the edit box.
  wStarStyle->setParent(edtPassword);
  edtPassword->setStyle(wStarStyle);
  FAnchors->Anchor(edtPassword, akLeft | akTop | akRight);

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
  // Continues where Panel1 ends: 100 + 36 fills the design height of 136. Without a top anchor
  // this strip keeps its height, and Panel1 takes up any extra.
  pnlBottom->setGeometry(0, 100, 285, 36);
  FAnchors->Anchor(pnlBottom, akLeft | akRight | akBottom);

  btnOk = new QPushButton(QStringLiteral("&OK"), pnlBottom);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setGeometry(109, 1, 75, 26);
  // textChanged does not fire for boxes that start empty, so the initial state is set here.
  btnOk->setEnabled(false);
  FAnchors->Anchor(btnOk, akTop | akRight);

  btnCancel = new QPushButton(QStringLiteral("Még&se"), pnlBottom);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(202, 1, 75, 26);
  FAnchors->Anchor(btnCancel, akTop | akRight);

  // no button is the default one: Enter in an edit box moves on instead
  btnOk->setAutoDefault(true);
  btnCancel->setAutoDefault(true);
  btnOk->setDefault(false);
  btnCancel->setDefault(false);

  setTabOrder(edtLoginName, edtPassword);
  setTabOrder(edtPassword, btnOk);
  setTabOrder(btnOk, btnCancel);

  for (QLineEdit* wEdit : {edtLoginName, edtPassword}) {
    connect(wEdit, &QLineEdit::textChanged, this, &TfrmLogin::EditChange);
    wEdit->installEventFilter(this);
  }
  connect(btnOk, &QPushButton::clicked, this, &TfrmLogin::btnOkClick);
  // Calls done() directly because reject() is overridden to click this very button.
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(3); });

  FormCreate();
}

QString TfrmLogin::GetLoginName() const {
  return edtLoginName->text();
}

QString TfrmLogin::GetPassword() const {
  return edtPassword->text();
}

void TfrmLogin::FormCreate() {
  LoginCount = 0;
}

void TfrmLogin::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  FormShow();
}

// Lays the controls out from the dialog's width and the bevel's left margin. At the design width
// of 285 and a margin of 6, the edit boxes get 285 - 135 - 18 = 132, Cancel moves to 285 - 18 - 75
// = 192 and OK to 192 - 75 - 15 = 102.
void TfrmLogin::FormShow() {
  const int W = width();
  const int m = Bevel1->x();
  edtLoginName->resize(W - edtLoginName->x() - 3 * m, edtLoginName->height());
  edtPassword->resize(edtLoginName->width(), edtPassword->height());
  Bevel1->resize(W - 2 * m, Bevel1->height());
  btnCancel->move(W - 3 * m - btnCancel->width(), btnCancel->y());
  btnOk->move(btnCancel->x() - btnOk->width() - 15, btnOk->y());
  // The anchors still hold the constructor's distances; without the refresh the next resize would
  // undo this layout. Cancel's right margin, for one, goes from 8 to 18.
  for (QWidget* wControl :
       {static_cast<QWidget*>(edtLoginName), static_cast<QWidget*>(edtPassword), static_cast<QWidget*>(Bevel1),
        static_cast<QWidget*>(btnCancel), static_cast<QWidget*>(btnOk)})
    FAnchors->Refresh(wControl);
  edtLoginName->setFocus();
}

void TfrmLogin::EditChange() {
  // Trimming serves this test only; the getters return the text as typed.
  btnOk->setEnabled(!TrimControls(GetLoginName()).isEmpty() && !TrimControls(GetPassword()).isEmpty());
}

// Enter in an edit box acts as Tab (Shift+Enter as Shift+Tab).
bool TfrmLogin::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pEvent->type() == QEvent::KeyPress && (pWatched == edtLoginName || pWatched == edtPassword)) {
    const auto* wKey = static_cast<QKeyEvent*>(pEvent);
    if (wKey->key() == Qt::Key_Return || wKey->key() == Qt::Key_Enter) {
      // Focus moves forward unless Shift is held.
      focusNextPrevChild(!(wKey->modifiers() & Qt::ShiftModifier));
      // Reporting the key as handled keeps it from the edit box and from the dialog's own Enter
      // handling.
      return true;
    }
  }
  return QDialog::eventFilter(pWatched, pEvent);
}

// Escape presses the cancel button.
void TfrmLogin::reject() {
  // Going through the button ends the dialog with 3 instead of QDialog's usual Rejected, which is
  // 0.
  btnCancel->click();
}

void TfrmLogin::btnOkClick() {
  // Counted before the check, so an attempt that raises uses up a try as well.
  ++LoginCount;
  bool PasswordCorrect = false;
  try {
    PasswordCorrect = FData.DoLogin(LoginName(), Password());
  } catch (const std::exception& wError) {
    // the attempt counts all the same; the error goes to the general error report
    if (LoginCount == MaxLoginCount)
      done(2);
    // On the last attempt the dialog is already closed when the error is shown; before that it
    // stays open with both fields unchanged.
    TApplication::ShowException(wError);
    return;
  }
  if (PasswordCorrect) {
    done(1);
    return;
  }
  // This only stores the code: the dialog stays open behind the error box, and done(2) closes it
  // once the box is dismissed.
  if (LoginCount == MaxLoginCount)
    setResult(2);
  QMessageBox wBox(QMessageBox::Critical, QStringLiteral("Hiba"), QStringLiteral("Hibás bejelentkezés"),
                   QMessageBox::Ok, this);
  wBox.setObjectName(QStringLiteral("LoginErrorBox"));
  TMessageBoxes::Exec(wBox);
  // Clearing a filled box fires textChanged, so EditChange disables OK until a new password is
  // typed.
  edtPassword->clear();
  edtPassword->setFocus();
  if (LoginCount == MaxLoginCount)
    done(2);
}
