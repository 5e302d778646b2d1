#include "console/AccountDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>
#include <optional>

#include "accounts/AccountStore.h"
#include "console/Colours.h"
#include "console/Dialogs.h"
#include "console/LimitedTextEdit.h"
#include "console/QtText.h"
#include "console/WindowPlacement.h"
#include "text/NameText.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

constexpr int kUserLength = 15;
constexpr int kPasswordLength = 15;
constexpr int kNameLength = 50;
constexpr int kDescriptionLength = 50;
constexpr int kUpdateUrlLength = 255;

QLineEdit* TextBox(QWidget* parent, const char* name, int maxLength) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setMaxLength(maxLength);
  Accept1252Only(*box);
  return box;
}

QLineEdit* PasswordBox(QWidget* parent, const char* name) {
  QLineEdit* box = TextBox(parent, name, kPasswordLength);
  box->setEchoMode(QLineEdit::Password);
  box->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // '*'
  return box;
}

QLabel* FieldLabel(QWidget* parent, const char* name, const char* text, QWidget* buddy) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setBuddy(buddy);
  return label;
}

// The description box shows line breaks as the document's; they are stored
// as CR LF.
QString DescriptionForBox(const std::string& stored) {
  QString text = ToQString(stored);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

std::optional<std::string> DescriptionFromBox(QString text) {
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return To1252(text);
}

// Fills a box from the store and shows the start of its text: setText
// leaves the cursor at the end, which scrolls a long name or URL to its
// tail.
void Fill(QLineEdit* box, const std::string& stored) {
  box->setText(ToQString(stored));
  box->setCursorPosition(0);
}

}  // namespace

AccountDialog::AccountDialog(AccountStore& store, Dialogs& dialogs, const EditorMode& mode,
                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      store_(store),
      dialogs_(dialogs),
      mode_(mode) {
  setObjectName(QStringLiteral("frmAccount"));
  setWindowTitle(QStringLiteral("Add Server Account"));

  txtUser_ = TextBox(this, "txtUser", kUserLength);
  txtPassword1_ = PasswordBox(this, "txtPassword1");
  txtPassword2_ = PasswordBox(this, "txtPassword2");
  txtName_ = TextBox(this, "txtName", kNameLength);
  txtDescription_ = new LimitedTextEdit(this);
  txtDescription_->setObjectName(QStringLiteral("txtDescription"));
  txtDescription_->SetMaxLength(kDescriptionLength);
  txtUpdateURL_ = TextBox(this, "txtUpdateURL", kUpdateUrlLength);
  chkOfficial_ = new QCheckBox(QStringLiteral("Official"), this);
  chkOfficial_->setObjectName(QStringLiteral("chkOfficial"));
  btnCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  btnOk_ = new QPushButton(QStringLiteral("Ok"), this);
  btnOk_->setObjectName(QStringLiteral("btnOk"));
  // No default button: Enter and Esc press nothing.
  for (QPushButton* button : {btnCancel_, btnOk_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }

  // Room for four lines of the description, and for most of a long URL.
  const QFontMetrics metrics = fontMetrics();
  const int boxWidth = metrics.horizontalAdvance(QLatin1Char('x')) * 48;
  txtName_->setMinimumWidth(boxWidth);
  txtDescription_->setFixedHeight(metrics.lineSpacing() * 4 + 2 * txtDescription_->frameWidth() +
                                  8);

  auto* fields = new QGridLayout;
  fields->addWidget(FieldLabel(this, "lblUser", "User:", txtUser_), 0, 0);
  fields->addWidget(txtUser_, 0, 1);
  fields->addWidget(FieldLabel(this, "lblPassword1", "Password:", txtPassword1_), 1, 0);
  fields->addWidget(txtPassword1_, 1, 1);
  fields->addWidget(FieldLabel(this, "lblPassword2", "Password Again:", txtPassword2_), 2, 0);
  fields->addWidget(txtPassword2_, 2, 1);
  fields->addWidget(FieldLabel(this, "lblName", "Name:", txtName_), 3, 0);
  fields->addWidget(txtName_, 3, 1);
  fields->addWidget(FieldLabel(this, "lblDescription", "Description:", txtDescription_), 4, 0,
                    Qt::AlignTop);
  fields->addWidget(txtDescription_, 4, 1);
  fields->addWidget(FieldLabel(this, "lblUpdateURL", "Update URL:", txtUpdateURL_), 5, 0);
  fields->addWidget(txtUpdateURL_, 5, 1);
  fields->addWidget(chkOfficial_, 6, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnCancel_);
  buttons->addWidget(btnOk_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  setTabOrder(txtUser_, txtPassword1_);
  setTabOrder(txtPassword1_, txtPassword2_);
  setTabOrder(txtPassword2_, txtName_);
  setTabOrder(txtName_, txtDescription_);
  setTabOrder(txtDescription_, txtUpdateURL_);
  setTabOrder(txtUpdateURL_, chkOfficial_);
  setTabOrder(chkOfficial_, btnCancel_);
  setTabOrder(btnCancel_, btnOk_);

  connect(btnOk_, &QPushButton::clicked, this, &AccountDialog::Ok);
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

  Load();
}

void AccountDialog::Load() {
  chkOfficial_->setChecked(true);
  if (mode_ != EditorMode::Edit) return;

  // The user name of an existing account cannot be changed.
  txtUser_->setEnabled(false);
  SetBoxBackground(txtUser_, kLightGrey);

  Fill(txtUser_, store_.GetField(TextColumn::User));
  Fill(txtName_, store_.GetField(TextColumn::Name));
  storedDescription_ = store_.GetField(TextColumn::Description);
  txtDescription_->setPlainText(DescriptionForBox(storedDescription_));
  txtDescription_->moveCursor(QTextCursor::Start);
  Fill(txtUpdateURL_, store_.GetField(TextColumn::UpdateURL));
  chkOfficial_->setChecked(store_.GetField(ByteColumn::Official) != 0);
  // Both password boxes stay empty: left so, Ok keeps the stored password.
}

bool AccountDialog::IsValidName(const std::string& text) {
  // The first character is not tested: the network's CreateAccount accepts
  // names that begin with a digit or an underscore, and such an account
  // must stay editable here. The upper limit is the boxes' own.
  return IsUserName(text);
}

void AccountDialog::Ok() {
  // Every box refuses what 1252 cannot hold as it is typed; text that came
  // in otherwise has no 1252 form here, and nothing is written with it.
  const std::optional<std::string> user = To1252(txtUser_->text());
  const std::optional<std::string> password = To1252(txtPassword1_->text());
  const std::optional<std::string> again = To1252(txtPassword2_->text());
  const bool writePassword = mode_ == EditorMode::New || !txtPassword1_->text().isEmpty() ||
                             !txtPassword2_->text().isEmpty();

  // Such a character is no letter, digit or underscore: the name test's
  // message covers it.
  if (!user || !IsValidName(*user) || (writePassword && (!password || !IsValidName(*password)))) {
    dialogs_.Message(this, QString::fromLatin1(kBadNameOrPassword));
    return;
  }
  if (writePassword && (!again || UpperCase1252(*password) != UpperCase1252(*again))) {
    dialogs_.Message(this, QString::fromLatin1(kPasswordsDiffer));
    return;
  }

  Fields fields;
  fields.user = *user;
  if (writePassword) fields.password = *password;
  const std::optional<std::string> name = To1252(txtName_->text());
  const std::optional<std::string> url = To1252(txtUpdateURL_->text());
  // A stored description may be longer than anyone can type into the box;
  // it goes back as it was unless the operator changed it.
  const bool descriptionEdited =
      mode_ == EditorMode::New || txtDescription_->document()->isModified();
  const std::optional<std::string> description =
      descriptionEdited ? DescriptionFromBox(txtDescription_->toPlainText()) : storedDescription_;
  if (!name || !url || !description) {
    dialogs_.Message(this, QString::fromLatin1(kFieldNot1252));
    return;
  }
  fields.name = *name;
  fields.description = *description;
  fields.updateUrl = *url;
  if (Write(fields)) accept();
}

bool AccountDialog::Write(const Fields& fields) {
  const std::string& user = fields.user;
  // The cursor is shared with the request handler, which may have moved it
  // while the dialog was open: position it again, by name, and finish
  // within this one event.
  try {
    store_.SeekUser(user);
    if (mode_ == EditorMode::Edit) {
      if (store_.NoMatch()) {
        // Deleted meanwhile; never write to some other row instead.
        dialogs_.Message(this, QString::fromLatin1(kAccountGone));
        reject();
        return false;
      }
      store_.Edit();
    } else {
      if (!store_.NoMatch()) {
        dialogs_.Message(this, QString::fromLatin1(kAccountExists));
        return false;
      }
      store_.AddNew();
    }

    store_.SetField(TextColumn::User, user);
    if (fields.password) store_.StorePassword(*fields.password);
    store_.SetField(TextColumn::Name, fields.name);
    store_.SetField(TextColumn::Description, fields.description);
    store_.SetField(TextColumn::UpdateURL, fields.updateUrl);
    store_.SetField(ByteColumn::Official, chkOfficial_->isChecked() ? 1 : 0);
    store_.Update();
    return true;
  } catch (const StoreError& error) {
    store_.CancelUpdate();
    dialogs_.Message(this, ToQString(error.what()));
    return false;
  }
}

void AccountDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();  // the dialog has no default and no cancel button
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void AccountDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreOnScreen(*this);
}

}  // namespace halvenport
