/*
 * Narrows QListWidget's mouse and selection handling. Left-button and keyboard gestures pass
 * through selectionCommand, which decides what they select, and the resulting change is reported
 * as EntrySelected. Right-button events are held back from the base class, and a press is reported
 * as RightButtonDown.
 */
#include "console/ListBox.h"

#include <QMouseEvent>

namespace halvenport {

ListBox::ListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  // The right button is ours: no context menu from the widget or its parents.
  setContextMenuPolicy(Qt::PreventContextMenu);
  // A change that leaves nothing selected is not reported, nor is one that happens while RemoveAt
  // is at work.
  connect(this, &QListWidget::itemSelectionChanged, this, [this] {
    if (!removing_ && SelectedIndex() >= 0) emit EntrySelected();
  });
}

int ListBox::SelectedIndex() const {
  const QList<QListWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? -1 : row(selected.first());
}

QString ListBox::SelectedText() const {
  const QList<QListWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? QString() : selected.first()->text();
}

void ListBox::RemoveAt(int index) {
  QListWidgetItem* entry = item(index);
  if (entry == nullptr) return;
  // Must be read before the entry is deleted below.
  const bool wasSelected = entry->isSelected();
  // Taking out the current row makes Qt move on to a neighbour, which may become selected for a
  // moment. The flag stays up until that is cleared, so listeners never hear of a selection the
  // operator did not make.
  removing_ = true;
  delete takeItem(index);
  if (wasSelected) {
    clearSelection();
    selectionModel()->clearCurrentIndex();
  }
  removing_ = false;
}

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex& index,
                                                              const QEvent* event) const {
  const QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
  // A click on the blank area below the entries has an invalid index; NoUpdate keeps the selection
  // there, where the base class could clear it.
  if (!index.isValid() || command == QItemSelectionModel::NoUpdate) {
    return QItemSelectionModel::NoUpdate;
  }
  // Whatever the modifiers, a selecting gesture selects exactly this entry.
  return QItemSelectionModel::ClearAndSelect;
}

void ListBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    emit RightButtonDown(event->globalPosition().toPoint());
    return;
  }
  QListWidget::mousePressEvent(event);
}

void ListBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QListWidget::mouseReleaseEvent(event);
}

void ListBox::mouseMoveEvent(QMouseEvent* event) {
  // During a move, button() names no button, so the held ones are read from buttons().
  if (event->buttons() & Qt::RightButton) {
    event->accept();
    return;
  }
  QListWidget::mouseMoveEvent(event);
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // The second press of a right double click is one more right press.
    mousePressEvent(event);
    return;
  }
  QListWidget::mouseDoubleClickEvent(event);
}

}  // namespace halvenport
