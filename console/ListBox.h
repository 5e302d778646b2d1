// A list box with the toolkit behaviour the console relies on: single
// selection that the operator can move but never clear (Ctrl+click does not
// deselect), a right click that never changes the selection and is reported
// instead, and removal of the selected entry leaving no selection at all.
#pragma once

#include <QListWidget>
#include <QPoint>

namespace halvenport {

class ListBox final : public QListWidget {
  Q_OBJECT

 public:
  explicit ListBox(QWidget* parent = nullptr);

  // Index of the selected entry, -1 when none.
  int SelectedIndex() const;
  // Text of the selected entry; empty when none.
  QString SelectedText() const;
  // Removes the entry at `index`. Removing the selected entry leaves the
  // list without a selection and without a current entry.
  void RemoveAt(int index);

 signals:
  // An entry became selected, by the mouse or the arrow keys.
  void EntrySelected();
  // The right mouse button went down over the list, at `globalPos`.
  void RightButtonDown(const QPoint& globalPos);

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool removing_ = false;
};

}  // namespace halvenport
