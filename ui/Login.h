#pragma once

#include <QDialog>

class QFrame;
class TdtmData;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TAnchors;

// The login dialog: login name and password, at most MaxLoginCount
// attempts, each handed to the data module's DoLogin.
class TfrmLogin : public QDialog {
  Q_OBJECT

public:
  static constexpr int MaxLoginCount = 3;

  explicit TfrmLogin(TdtmData& pData, QWidget* pParent = nullptr);

  QString LoginName() const { return GetLoginName(); }
  QString Password() const { return GetPassword(); }

  QWidget* Panel1;
  QFrame* Bevel1;
  QLabel* imgKey;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* edtLoginName;
  QLineEdit* edtPassword;
  QWidget* pnlBottom;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  // The key picture, also used for the window icon.
  static QPixmap KeyPicture();

protected:
  void showEvent(QShowEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
  void reject() override;

private:
  QString GetLoginName() const;
  QString GetPassword() const;
  void FormCreate();
  void FormShow();
  void EditChange();
  void btnOkClick();

  int LoginCount = 0;
  TAnchors* FAnchors;
  TdtmData& FData;
};
