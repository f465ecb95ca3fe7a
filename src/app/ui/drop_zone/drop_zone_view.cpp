/*
 * Paints the empty-state card: a centred row of six category tiles, a title, a help line and a
 * list of kinds, stacked as one band that contentBand centres vertically. setDropTargeted animates
 * a SpringValue between 0 and 1, and paintEvent uses it to cross-fade the two titles and fade in
 * an accent tint and an inset frame. A left-button release inside the widget, or the accessibility
 * press action, calls press. press clears the view model's file-picker category and asks it to
 * show the picker. An accessibility factory, installed once per process, exposes DropZoneView as a
 * button.
 */
#include "app/ui/drop_zone/drop_zone_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "app/state/conversion_view_model.h"
#include "app/ui/console/console_card.h"
#include "app/ui/theme/symbols.h"
#include "app/ui/theme/theme.h"
#include "core/supported_format.h"

namespace calvoro {
namespace {

// tileSide is each tile's square side, tileSpacing the gap between tiles, stackSpacing the gap
// from the tile row down to the title.
constexpr double tileSide = 46, tileSpacing = 9, stackSpacing = 26;
const QString idleTitle = QStringLiteral("Drop files to convert");
const QString targetedTitle = QStringLiteral("Release to add your files");

QFont titleFont() {
    QFont font = Theme::font(28, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    return font;
}

// One category's tile: a soft square with the category's symbol.
void paintCategoryTile(QPainter& painter, const QRectF& frame, FileCategory category, ColorScheme scheme) {
    const bool dark = scheme == ColorScheme::dark;
    const QPainterPath shape = Theme::continuousRoundedRect(frame, 12);
    painter.fillPath(shape, dark ? rgbColor(0xFFFFFF, 0.035) : rgbColor(0x000000, 0.05));
    painter.strokePath(shape, QPen(Theme::separator(scheme), 1));
    Symbols::paint(painter, frame, category.icon(), 19, QFont::Medium, Theme::textTertiary(scheme));
}

// What screen readers see: a button whose press does what a click does.
class DropZoneAccessible : public QAccessibleWidget {
public:
    explicit DropZoneAccessible(DropZoneView* zone) : QAccessibleWidget(zone, QAccessible::Button) {}
    // The single exposed action is press; doAction ignores any other name.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) static_cast<DropZoneView*>(widget())->press();
    }
};

// Qt calls this for objects needing an accessible interface; it returns null for any object whose
// class name is not exactly DropZoneView, leaving those to other factories.
QAccessibleInterface* dropZoneAccessible(const QString& className, QObject* object) {
    auto* zone = qobject_cast<DropZoneView*>(object);
    if (!zone || className != QLatin1String(DropZoneView::staticMetaObject.className())) return nullptr;
    return new DropZoneAccessible(zone);
}

}  // namespace

DropZoneView::DropZoneView(ConversionViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    // Qt keeps its factories for the life of the program; one is enough.
    static const bool accessibleInstalled = (QAccessible::installFactory(&dropZoneAccessible), true);
    (void)accessibleInstalled;
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Drop files here or click to browse"));
    // Each spring step repaints, so the fade plays out.
    connect(&progress_, &SpringValue::valueChanged, this, [this] { update(); });
}

void DropZoneView::press() {
    // No category: the open panel offers every file.
    viewModel_.setFilePickerCategory(std::nullopt);
    viewModel_.setShowFilePicker(true);
}

void DropZoneView::setDropTargeted(bool targeted) {
    // Repeated calls with the same state return early and do not restart the animation.
    if (dropTargeted_ == targeted) return;
    dropTargeted_ = targeted;
    progress_.animateTo(targeted ? 1.0 : 0.0, Theme::smooth);
}

QString DropZoneView::title() const { return dropTargeted_ ? targetedTitle : idleTitle; }

void DropZoneView::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged out of the zone before release does not open the picker.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    press();
}

QRectF DropZoneView::contentBand() const {
    // Title, 8, help line, 8 + 1, kinds line: the same fonts and gaps paintEvent uses to step y,
    // so the two must change together.
    const double textHeight = QFontMetricsF(titleFont()).height() + 8 + QFontMetricsF(Theme::font(13.5)).height() + 8 + 1 +
                              QFontMetricsF(Theme::font(12)).height();
    const double height = tileSide + stackSpacing + textHeight;
    // Full width and vertically centred, e.g. a 400-high zone with a 150-high band gives top 125;
    // the top goes negative if the zone is shorter than the band.
    return QRectF(0, (this->height() - height) / 2, width(), height);
}

void DropZoneView::changeEvent(QEvent* event) {
    // Colours are looked up from the scheme at paint time, so a palette change only needs a
    // repaint.
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

void DropZoneView::paintEvent(QPaintEvent*) {
    const ColorScheme scheme = Theme::scheme(this);
    const bool dark = scheme == ColorScheme::dark;
    const double progress = progress_.value();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The zone fills the console card: its corners are the card's.
    painter.setClipPath(Theme::continuousRoundedRect(QRectF(rect()), ConsoleCard::cornerRadius));
    painter.fillRect(rect(), dark ? QColor(30, 30, 30) : QColor(Qt::white));

    const QFont title = titleFont(), help = Theme::font(13.5), kinds = Theme::font(12);
    const double titleHeight = QFontMetricsF(title).height(), helpHeight = QFontMetricsF(help).height(),
                 kindsHeight = QFontMetricsF(kinds).height();
    double y = contentBand().top();

    const std::array<FileCategory, 6> categories{FileCategory::image, FileCategory::video, FileCategory::audio,
                                                 FileCategory::document, FileCategory::archive, FileCategory::font};
    // Six tiles and five gaps: 6 × 46 + 5 × 9 = 321, and x starts so the row is centred.
    const double rowWidth = categories.size() * tileSide + (categories.size() - 1) * tileSpacing;
    double x = (width() - rowWidth) / 2;
    for (FileCategory category : categories) {
        // Each tile is inset half a pixel so its 1-pixel stroke lands on pixel centres.
        paintCategoryTile(painter, QRectF(x, y, tileSide, tileSide).adjusted(0.5, 0.5, -0.5, -0.5), category, scheme);
        x += tileSide + tileSpacing;
    }
    y += tileSide + stackSpacing;

    // The two titles cross-fade as the drag comes and goes.
    const QColor primary = Theme::textPrimary(scheme);
    painter.setFont(title);
    const QRectF titleRect(0, y, width(), titleHeight);
    for (const auto& [text, opacity] : {std::pair{idleTitle, 1.0 - progress}, std::pair{targetedTitle, progress}}) {
        // A title too faint to see is skipped, so at rest only one title is drawn.
        if (opacity <= 0.001) continue;
        QColor colour = primary;
        // The theme colour's own alpha is kept and scaled by the layer's opacity.
        colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
        painter.setPen(colour);
        painter.drawText(titleRect, Qt::AlignCenter, text);
    }
    y += titleHeight + 8;
    painter.setFont(help);
    painter.setPen(Theme::textTertiary(scheme));
    painter.drawText(QRectF(0, y, width(), helpHeight), Qt::AlignCenter,
                     QString::fromUtf8("Click anywhere to add files \u2014 or just drag them in."));
    // Same 8 + 1 gap as contentBand adds before the kinds line.
    y += helpHeight + 8 + 1;
    painter.setFont(kinds);
    painter.setPen(Theme::textQuaternary(scheme));
    painter.drawText(QRectF(0, y, width(), kindsHeight), Qt::AlignCenter,
                     QStringLiteral("Images, video, audio, documents, archives, fonts."));

    if (progress > 0.001) {
        const QColor accent = Theme::accentFill(this);
        QColor tint = accent;
        // The tint reaches alpha 0.10 in dark mode and 0.07 in light mode at full progress.
        tint.setAlphaF(static_cast<float>((dark ? 0.10 : 0.07) * progress));
        painter.fillRect(rect(), tint);
        QColor frame = accent;
        frame.setAlphaF(static_cast<float>(0.55 * progress));
        // Stroked inside the inset rectangle's edge.
        const QRectF inset = QRectF(rect()).adjusted(6 + 0.75, 6 + 0.75, -6 - 0.75, -6 - 0.75);
        // The corner radius shrinks by the same 0.75 as the inset.
        painter.strokePath(Theme::continuousRoundedRect(inset, 13 - 0.75), QPen(frame, 1.5));
    }
}

}  // namespace calvoro
