/*
 * Turns a frameless top-level widget into a working window by filtering events on both the widget
 * and its native QWindow. On the native window it sets edge cursors and starts a system resize
 * when an edge is pressed. On the widget it does four things. It re-attaches to the native window
 * when that appears or changes, and keeps the button group placed and the view model's full-screen
 * flag current. It raises the buttons above new children. It turns a background press into a
 * system move once the pointer has dragged far enough.
 */
#include "app/ui/chrome/window_accessor.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/state/conversion_view_model.h"
#include "app/ui/chrome/window_buttons.h"

namespace calvoro {

WindowAccessor::WindowAccessor(QWidget* window, ConversionViewModel* viewModel)
    : QObject(window), window_(window), viewModel_(viewModel), windowButtons_(new WindowButtonGroup(window)) {
    window_->setWindowFlag(Qt::FramelessWindowHint);
    window_->installEventFilter(this);
    connect(windowButtons_, &WindowButtonGroup::closeRequested, window_, &QWidget::close);
    connect(windowButtons_, &WindowButtonGroup::minimizeRequested, window_, &QWidget::showMinimized);
    connect(windowButtons_, &WindowButtonGroup::zoomRequested, this, &WindowAccessor::toggleFullScreen);
    attachToWindowHandle();
    position();
}

void WindowAccessor::attachToWindowHandle() {
    QWindow* handle = window_->windowHandle();
    // The native window may not exist yet at construction, so Show and WinIdChange call this
    // again; the same handle is not filtered twice.
    if (!handle || handle == handle_) return;
    handle_ = handle;
    // Seen before any widget, so that the edges resize even where content lies under them.
    handle_->installEventFilter(this);
}

void WindowAccessor::position() {
    const bool fullScreen = window_->isFullScreen();
    // Written only when it differs, so repeated calls cause no extra change notifications.
    if (viewModel_ && viewModel_->isFullScreen() != fullScreen) viewModel_->setIsFullScreen(fullScreen);
    // In full screen the sidebar shows its own look-alike buttons instead.
    windowButtons_->setVisible(!fullScreen);
    if (!fullScreen) windowButtons_->position();
}

void WindowAccessor::toggleFullScreen() {
    if (window_->isFullScreen()) {
        window_->showNormal();
    } else {
        window_->showFullScreen();
    }
}

Qt::Edges WindowAccessor::edgesAt(const QPoint& point) const {
    Qt::Edges edges;
    if (window_->isFullScreen() || window_->isMaximized()) return edges;
    const QRect area = window_->rect();
    // With a 980-wide window, right() is 979: x 975…979 gives the right edge and x 0…4 the left, a
    // 5-pixel band each.
    if (point.x() < area.left() + resizeBorder) edges |= Qt::LeftEdge;
    if (point.x() > area.right() - resizeBorder) edges |= Qt::RightEdge;
    if (point.y() < area.top() + resizeBorder) edges |= Qt::TopEdge;
    if (point.y() > area.bottom() - resizeBorder) edges |= Qt::BottomEdge;
    return edges;
}

void WindowAccessor::setEdgeCursor(Qt::Edges edges) {
    // At most one override cursor from here is pushed at a time: the old one is restored before a
    // new shape goes on, and none is pushed for no edges.
    if (edges == cursorEdges_) return;
    if (cursorEdges_) QGuiApplication::restoreOverrideCursor();
    cursorEdges_ = edges;
    if (!edges) return;
    Qt::CursorShape shape = Qt::SizeAllCursor;
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) {
        shape = Qt::SizeFDiagCursor;
    } else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) {
        shape = Qt::SizeBDiagCursor;
    } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
        shape = Qt::SizeHorCursor;
    } else {
        shape = Qt::SizeVerCursor;
    }
    QGuiApplication::setOverrideCursor(shape);
}

bool WindowAccessor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == handle_) {
        switch (event->type()) {
            case QEvent::MouseMove: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // Only with no button held, so the cursor keeps its shape during a resize or drag.
                if (mouse->buttons() == Qt::NoButton) setEdgeCursor(edgesAt(mouse->position().toPoint()));
                break;
            }
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                const Qt::Edges edges = edgesAt(mouse->position().toPoint());
                // The press is consumed only when the system resize really started; otherwise it
                // goes on to the widgets.
                if (mouse->button() == Qt::LeftButton && edges && handle_->startSystemResize(edges)) return true;
                break;
            }
            case QEvent::Leave: setEdgeCursor({}); break;
            default: break;
        }
        // All other events on the native window pass through untouched.
        return false;
    }
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::WinIdChange:
        case QEvent::Show:
            attachToWindowHandle();
            position();
            break;
        case QEvent::Resize:
        case QEvent::WindowStateChange:
        case QEvent::WindowActivate: position(); break;
        case QEvent::ChildAdded:
            // Content added later must not cover the buttons.
            QTimer::singleShot(0, windowButtons_, [this] { windowButtons_->raise(); });
            break;
        case QEvent::MouseButtonPress: {
            // Presses that no control took reach the window itself: its background moves it, once
            // the pointer really drags. A move begun at the press outlives a tap's release, which
            // the desktop may not see, and the window would follow the pointer until the next click.
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !handle_) break;
            movePressAt_ = mouse->globalPosition().toPoint();
            // The press is swallowed and only remembered; nothing moves until the pointer drags.
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!movePressAt_ || !(mouse->buttons() & Qt::LeftButton)) break;
            if ((mouse->globalPosition().toPoint() - *movePressAt_).manhattanLength() < QApplication::startDragDistance())
                return true;
            // Cleared before the move begins, so later moves in the same drag do not start it
            // again.
            movePressAt_.reset();
            if (handle_) handle_->startSystemMove();
            return true;
        }
        // The release is not consumed.
        case QEvent::MouseButtonRelease: movePressAt_.reset(); break;
        default: break;
    }
    return false;
}

}  // namespace calvoro
