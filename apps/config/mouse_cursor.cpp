/*
 * Qt stacks override cursors, so one flag pairs the pushed blank cursor with a single restore, and
 * repeated hide or show calls change nothing.
 */
#include "apps/config/mouse_cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace irvos::config {
namespace {

bool g_hidden = false;  // GUI thread

}  // namespace

void hideMouseCursor() {
    if (!g_hidden) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        g_hidden = true;
    }
}

void unhideMouseCursor() {
    if (g_hidden) {
        QGuiApplication::restoreOverrideCursor();
        g_hidden = false;
    }
}

bool mouseCursorHidden() { return g_hidden; }

}  // namespace irvos::config
