// Controls bound to one field of a data source: the text box (optionally forcing upper case,
// or read-only), the masked date box, the combo box with free text, and the spin box.
//
// Every control follows the current row: it shows its field whenever the row moves, is
// refetched, changes state or the field changes. A change the user makes puts a browsing row in
// edit state first (the data source's autoEdit) and is written into the field when the row is
// posted or left, or, for the text and date boxes, when the box loses the focus. An error of
// the dataset on the way (a row locked by another workstation, a text that is not a date) goes
// to the default error box.
//
// Usage:
//
//   auto* nom = new DBEdit(window);
//   nom->setGeometry(312, 110, 106, 21);
//   nom->setCharCase(DBEdit::ccUpperCase);
//   nom->bind(&dataSource1, "NOM");
//
//   auto* freq = new DBSpinEdit(window);   // 30..500, step 1
//   freq->setRange(30, 500);
//   freq->bind(&dataSource1, "FREQUENCE");
//   freq->setValueAsChange(60);            // counts as a change: written at the next post
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>
#include <string>

#include "platform/data/data_source.h"

class QToolButton;

namespace brelvane {

class DBEdit : public QLineEdit {
  Q_OBJECT
 public:
  enum CharCase { ccNormal, ccUpperCase };

  explicit DBEdit(QWidget* parent = nullptr);
  void bind(DataSource* source, const std::string& fieldName);
  FieldDataLink& dataLink() { return link_; }
  void setCharCase(CharCase charCase) { charCase_ = charCase; }
  CharCase charCase() const { return charCase_; }
  // Sets the text as if the user had typed it: written at the next post or exit.
  void setTextAsChange(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // The text shown for the field's value, and the field's text for what the box holds.
  virtual QString fieldToText(const Field& field) const;
  virtual std::string textToField() const;
  // Whether the box shows `shown` already.
  virtual bool shows(const QString& shown) const { return text() == shown; }
  // Puts the row in edit state when the box may change it; false when it may not.
  bool beginEdit();
  void showField();

 private:
  void onTextEdited(const QString& text);

  FieldDataLink link_;
  CharCase charCase_ = ccNormal;
};

// A date box with the mask "!99/99/0000;1;_": two digits of day, two of month, four of year,
// "_" in empty places, the separators shown as "/". An emptied box empties the field; a box
// that holds no real date refuses the write with the date conversion error.
class DBMaskEdit : public DBEdit {
  Q_OBJECT
 public:
  explicit DBMaskEdit(QWidget* parent = nullptr);
  // No digit typed.
  bool isBlank() const;

 protected:
  QString fieldToText(const Field& field) const override;
  std::string textToField() const override;
  bool shows(const QString& shown) const override;
};

// An editable combo box: a chosen item or any typed text goes to the field. No completion.
class DBComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DBComboBox(QWidget* parent = nullptr);
  void bind(DataSource* source, const std::string& fieldName);
  FieldDataLink& dataLink() { return link_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool beginEdit();
  void showField();

  FieldDataLink link_;
};

// A spin box whose text cannot be typed into: the value moves by its two arrows, side by side,
// or the Up and Down keys, one step at a time within its range. It is not in the tab sequence.
// A value outside the range, the empty field's 0 included, shows clamped. A step on a browsing
// row first puts the row in edit state (as typing into a box does); a value chosen while the
// row is being edited or inserted goes into the row at once, so that the values computed from
// it follow, and reaches the file when the row is posted. A row whose value was never changed
// keeps its field as it was (an empty field stays empty).
class DBSpinEdit : public QWidget {
  Q_OBJECT
 public:
  explicit DBSpinEdit(QWidget* parent = nullptr);
  void bind(DataSource* source, const std::string& fieldName);
  FieldDataLink& dataLink() { return link_; }
  void setRange(int minimum, int maximum);
  void setSingleStep(int step) { step_ = step; }
  int minimum() const { return min_; }
  int maximum() const { return max_; }
  int value() const { return value_; }
  // Sets the value as if chosen with the arrows.
  void setValueAsChange(int value);
  void stepBy(int steps);
  // Changed since the row was shown (and not yet written).
  bool changed() const { return link_.isModified(); }
  QToolButton* upButton() const { return up_; }
  QToolButton* downButton() const { return down_; }
  QString text() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setShownValue(int value);
  void showField();
  void writeWhileEditing();

  FieldDataLink link_;
  QLineEdit* edit_;
  QToolButton* down_;
  QToolButton* up_;
  int min_ = 0;
  int max_ = 100;
  int step_ = 1;
  int value_ = 0;
};

}  // namespace brelvane
