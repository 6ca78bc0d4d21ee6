// A window that offers one file for dragging, as a file manager's icon does: press on it, move,
// and the file goes out as a URI list over the X drag-and-drop protocol. Prints "ready" and its X
// window id once the window shows, then "dropped" or "not dropped" after each drag. Ends with its
// standard input.
//
//   acceptance_drag_source FILE TITLE
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QUrl>

#include <cstdio>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

class FileWindow final : public QRasterWindow {
public:
    explicit FileWindow(QUrl file) : m_file(std::move(file)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), Qt::white);
        painter.drawText(QRect(QPoint(), size()), Qt::AlignCenter, m_file.fileName());
    }

    void exposeEvent(QExposeEvent* event) override
    {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && !m_announced) {
            m_announced = true;
            std::cout << "ready " << winId() << std::endl;
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressedAt = event->position().toPoint();
        m_pressed = true;
    }

    void mouseReleaseEvent(QMouseEvent*) override { m_pressed = false; }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_pressed
            || (event->position().toPoint() - m_pressedAt).manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) {
            return;
        }
        m_pressed = false;
        auto data = std::make_unique<QMimeData>();
        data->setUrls({m_file});
        auto* drag = new QDrag(this);  // Qt deletes it once the drag is over
        drag->setMimeData(data.release());
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::cout << (done == Qt::IgnoreAction ? "not dropped" : "dropped") << std::endl;
    }

private:
    QUrl m_file;
    QPoint m_pressedAt;
    bool m_pressed = false;
    bool m_announced = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " FILE TITLE\n";
        return 2;
    }
    QGuiApplication application(argc, argv);
    // Elsewhere its window shows to nobody, and no drag can start from it.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::cerr << "needs an X display (QT_QPA_PLATFORM=xcb), not " << qPrintable(QGuiApplication::platformName()) << '\n';
        return 2;
    }
    FileWindow window(QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath()));
    window.setTitle(QString::fromLocal8Bit(argv[2]));
    window.resize(240, 120);
    window.show();
    // Ends when the case closes the pipe.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&application] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            application.quit();
        }
    });
    return application.exec();
}
