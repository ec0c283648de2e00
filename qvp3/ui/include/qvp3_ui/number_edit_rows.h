// The number edits of a page's per-voice panel: when one takes the focus,
// the page's list selects the edit's row (its "LFNummer"), alone unless
// Shift or Ctrl is held. Only while `active` says so (the project has files).
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractItemView;
class QWidget;

namespace qvp3ui {

// The row property of a number edit in a page's per-voice panel.
inline constexpr const char* kNumberRowProperty = "LFNummer";

class NumberEditRows : public QObject {
public:
    NumberEditRows(QAbstractItemView& list, std::function<bool()> active, QObject* parent = nullptr);
    void attach(QWidget& edit, int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QAbstractItemView> list_;
    std::function<bool()> active_;
};

}  // namespace qvp3ui
