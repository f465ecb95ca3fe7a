/*
 * Draws a toast card: a stripe coloured by kind, a title elided on the right, an optional detail,
 * and a close button at the right. The card's width follows the longer of title and detail, capped
 * at maxWidth. The detail is fitted to the resulting text column by fitDetail, which tries the
 * whole text, then file names cut in their middles, then two wrapped lines, then one middle-elided
 * line. fitted caches the last result by column width, and setToast clears that cache. A
 * left-button release on the card, or a click on the close button, calls onDismiss_ when one is
 * set.
 */
#include "app/ui/overlays/toast_view.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "app/ui/theme/focus_ring.h"
#include "app/ui/controls/hover_button.h"
#include "app/ui/theme/symbols.h"
#include "app/ui/theme/theme.h"

namespace calvoro {
namespace {

// padH and padV are the card's padding; spacing separates stripe from text; minSpacer is the least
// gap between the text and the close button, which is closeSide square.
constexpr double padH = 12, padV = 9, stripeWidth = 3, spacing = 10, minSpacer = 8, closeSide = 22;

QFont titleFont() {
    QFont font = Theme::font(12.5, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.13);
    return font;
}

QFont detailFont() { return Theme::font(11.5); }

// The card's "xmark": brighter with a soft square behind it while hovered.
class CloseButton : public HoverButton {
public:
    explicit CloseButton(QWidget* parent) : HoverButton(parent) {
        setFixedSize(static_cast<int>(closeSide), static_cast<int>(closeSide));
        setAccessibleName(QStringLiteral("Dismiss"));
        FocusRing::setShape(this, 5);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme scheme = Theme::scheme(this);
        const double hover = hoverProgress();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame(rect());
        // The soft square fades in from transparent as the hover progress rises.
        painter.fillPath(Theme::continuousRoundedRect(frame, 5), mixColor(Qt::transparent, Theme::iconHoverFill(scheme), hover));
        Symbols::paint(painter, frame, "xmark", 10, QFont::DemiBold, Theme::hoverText(scheme, hover));
    }
};

// Picks the stripe colour from the toast's kind; the return after the switch covers a value
// outside the three cases.
QColor stripeColour(Toast::Kind kind) {
    switch (kind) {
        case Toast::Kind::success: return Theme::success();
        case Toast::Kind::warning: return Theme::warning();
        case Toast::Kind::error: return Theme::error();
    }
    return Theme::success();
}

// The detail with its file names cut in their middles to fit room, each given an equal share
// of what the words leave (what a short name does not need goes to the others) and none more
// than a line; nothing when the words leave too little.
std::optional<QString> cutInNames(const Toast& toast, const QFontMetricsF& metrics, double room, double line) {
    // Detail must hold a value; fitDetail reaches this only after the whole detail failed to fit,
    // which an empty detail never does since widths are at least 0.
    const std::string& text = *toast.detail;
    struct Piece {
        QString text;
        bool name;
    };
    std::vector<Piece> pieces;
    size_t at = 0;
    // Each name is searched from the end of the previous match, so names are found only in text
    // order; an empty or unfound name is skipped. Text "a.png and b.png" with names a.png, b.png
    // yields "", a.png, " and ", b.png, "".
    for (const std::string& name : toast.names) {
        const size_t found = name.empty() ? std::string::npos : text.find(name, at);
        if (found == std::string::npos) continue;
        pieces.push_back({QString::fromStdString(text.substr(at, found - at)), false});
        pieces.push_back({QString::fromStdString(name), true});
        at = found + name.size();
    }
    pieces.push_back({QString::fromStdString(text.substr(at)), false});
    std::vector<Piece*> names;
    room -= 1;  // the pieces' advances may add up a little short of the whole's
    for (Piece& piece : pieces) {
        if (piece.name) names.push_back(&piece);
        else room -= metrics.horizontalAdvance(piece.text);
    }
    // No names, or less room than a minimal "ab…yz" per name, means cutting names cannot help.
    if (names.empty() || room < metrics.horizontalAdvance(QStringLiteral("ab\u2026yz")) * static_cast<double>(names.size()))
        return std::nullopt;
    // Shortest first, so room a short name leaves unused passes to the longer ones; stable sort
    // keeps text order among equal widths.
    std::stable_sort(names.begin(), names.end(), [&](const Piece* a, const Piece* b) {
        return metrics.horizontalAdvance(a->text) < metrics.horizontalAdvance(b->text);
    });
    for (size_t i = 0; i < names.size(); ++i) {
        // Each name gets an equal share of the room still left, capped just under a line. Room
        // 300, widths 50, 200, 400: the first share is 100, so 50 stays whole and 250 is left. The
        // second share is 125, and the third gets about what remains.
        const double share = std::min(line - 1, room / static_cast<double>(names.size() - i));
        names[i]->text = metrics.elidedText(names[i]->text, Qt::ElideMiddle, share);
        room -= metrics.horizontalAdvance(names[i]->text);
    }
    QString cut;
    for (const Piece& piece : pieces) cut += piece.text;
    return cut;
}

// The detail within a column of width: on one line, its names cut if need be; else on two,
// so that what it says of them stays readable; only a detail that two lines cannot hold
// (one long word) is cut in its own middle on one.
ToastView::FittedDetail fitDetail(const Toast& toast, const QFontMetricsF& metrics, double width) {
    const QString whole = QString::fromStdString(toast.detail.value_or(std::string()));
    // The whole detail fits on one line as it is.
    if (metrics.horizontalAdvance(whole) <= width) return {whole, 1};
    if (auto one = cutInNames(toast, metrics, width, width)) return {*one, 1};
    // A line break takes some of the second line's room: less and less is asked until it fits.
    for (double room = 2 * width; room > width; room -= width / 8) {
        // When names cannot be cut, the whole detail is elided in its middle to the asked room
        // instead.
        const QString two = cutInNames(toast, metrics, room, width).value_or(metrics.elidedText(whole, Qt::ElideMiddle, room));
        const QRectF laidOut = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, two);
        // Accepted when the wrapped layout is no wider than the column and under 2.5 line spacings
        // tall, i.e. two lines; the room tried runs 2w, 1.875w down to 1.125w, eight tries.
        if (laidOut.width() <= width && laidOut.height() < 2.5 * metrics.lineSpacing()) return {two, 2};
    }
    // Last resort: one line, elided in the middle to the column width.
    return {metrics.elidedText(whole, Qt::ElideMiddle, width), 1};
}

}  // namespace

ToastView::ToastView(const Toast& toast, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), toast_(toast), onDismiss_(std::move(onDismiss)), close_(new CloseButton(this)) {
    setToolTip(QStringLiteral("Click to dismiss"));
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (onDismiss_) onDismiss_();
    });
    // Sized at once, so a toast placed without a layout already has its card size.
    resize(sizeHint());
}

void ToastView::setToast(const Toast& toast) {
    toast_ = toast;
    // No column width is negative, so -1 forces the next fitted call to recompute.
    fittedWidth_ = -1;
    updateGeometry();
    resize(sizeHint());
    update();
}

// Width is both paddings, stripe, spacing, widest text, spacer and close button, capped at
// maxWidth: text 200 gives 12 + 3 + 10 + 200 + 8 + 22 + 12 = 267. Height is title plus fitted
// detail lines, never less than the close button, with padV above and below.
QSize ToastView::sizeHint() const {
    const QFontMetricsF title(titleFont()), detail(detailFont());
    double textWidth = title.horizontalAdvance(QString::fromStdString(toast_.title));
    double textHeight = title.height();
    if (toast_.detail) textWidth = std::max(textWidth, detail.horizontalAdvance(QString::fromStdString(*toast_.detail)));
    const double width = std::min(maxWidth, padH + stripeWidth + spacing + textWidth + minSpacer + closeSide + padH);
    // Fitting at this width makes the line count match what paint gets once the widget takes this
    // size.
    if (toast_.detail) textHeight += 1 + fitted(columnWidth(width)).lines * detail.height();
    const double height = padV + std::max(textHeight, closeSide) + padV;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

QString ToastView::shownDetail() const { return toast_.detail ? fitted(textColumn().width()).text : QString(); }

// Recomputes only when asked for a different width; the returned reference changes on the next
// call with another width.
const ToastView::FittedDetail& ToastView::fitted(double width) const {
    if (width != fittedWidth_) {
        fitted_ = fitDetail(toast_, QFontMetricsF(detailFont()), width);
        fittedWidth_ = width;
    }
    return fitted_;
}

// Strips everything but the text, e.g. card 267 minus the right side 12 + 22 + 8 and the left side
// 12 + 3 + 10 gives 200; clamped at 0.
double ToastView::columnWidth(double cardWidth) { return std::max(0.0, cardWidth - padH - closeSide - minSpacer - (padH + stripeWidth + spacing)); }

QRectF ToastView::textColumn() const {
    return QRectF(padH + stripeWidth + spacing, padV, columnWidth(width()), height() - 2 * padV);
}

void ToastView::resizeEvent(QResizeEvent*) {
    // The close button sits padH from the right edge, centred vertically.
    close_->move(static_cast<int>(width() - padH - closeSide), static_cast<int>(std::round((height() - closeSide) / 2)));
}

void ToastView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

void ToastView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onDismiss_) onDismiss_();
}

void ToastView::paintEvent(QPaintEvent*) {
    const ColorScheme scheme = Theme::scheme(this);
    const bool dark = scheme == ColorScheme::dark;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(rect());
    const QPainterPath shape = Theme::continuousRoundedRect(card, cornerRadius);
    painter.fillPath(shape, dark ? QColor(37, 37, 37) : QColor(Qt::white));
    // The outline sits inside the edge.
    painter.strokePath(Theme::continuousRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius - 0.25),
                       QPen(dark ? rgbColor(0xFFFFFF, 0.10) : rgbColor(0x000000, 0.16), 0.5));

    // The stripe runs 2 pixels inside the vertical padding at each end.
    const QRectF stripe(padH, padV + 2, stripeWidth, height() - 2 * padV - 4);
    painter.fillPath(Theme::continuousRoundedRect(stripe, 2), stripeColour(toast_.kind));

    const QRectF column = textColumn();
    const QFont title = titleFont(), detail = detailFont();
    const QFontMetricsF titleMetrics(title), detailMetrics(detail);
    const FittedDetail& detailText = fitted(column.width());
    // The title plus a 1-pixel gap plus the detail lines form one block centred in the column.
    double textHeight = titleMetrics.height() + (toast_.detail ? 1 + detailText.lines * detailMetrics.height() : 0);
    double y = column.top() + (column.height() - textHeight) / 2;
    painter.setFont(title);
    painter.setPen(Theme::textPrimary(scheme));
    painter.drawText(QRectF(column.left(), y, column.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(QString::fromStdString(toast_.title), Qt::ElideRight, column.width()));
    if (toast_.detail) {
        y += titleMetrics.height() + 1;
        painter.setFont(detail);
        painter.setPen(Theme::textSecondary(scheme));
        painter.drawText(QRectF(column.left(), y, column.width(), detailText.lines * detailMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, detailText.text);
    }
}

}  // namespace calvoro
