#pragma once

#include <QWidget>

#include <functional>

#include "app/state/toast.h"

namespace calvoro {

class HoverButton;

// The window's one transient notice: a small card with a stripe in the kind's colour, the title,
// the detail when there is one, and a close button. A click anywhere on it dismisses it.
class ToastView : public QWidget {
    Q_OBJECT
public:
    ToastView(const Toast& toast, std::function<void()> onDismiss, QWidget* parent = nullptr);

    static constexpr double maxWidth = 320;
    static constexpr double cornerRadius = 12;

    const Toast& toast() const { return toast_; }
    // A newer toast replaces the text in place.
    void setToast(const Toast& toast);
    QSize sizeHint() const override;
    HoverButton* closeButton() const { return close_; }
    // The detail as the card draws it: too long for its line, it is cut in its file names, or
    // takes a second line, so that the words stay whole.
    QString shownDetail() const;
    struct FittedDetail {
        QString text;
        int lines = 1;
    };

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRectF textColumn() const;
    static double columnWidth(double cardWidth);
    // The detail fitted to a column of width: worked out again only when the text or the width
    // changes, not on every paint.
    const FittedDetail& fitted(double width) const;

    Toast toast_;
    std::function<void()> onDismiss_;
    HoverButton* close_;
    mutable FittedDetail fitted_;
    mutable double fittedWidth_ = -1;  // what fitted_ was fitted to; negative when stale
};

}  // namespace calvoro
