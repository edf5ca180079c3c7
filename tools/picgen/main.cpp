// Draws the main window's small pictures into the directory given. The
// pictures are committed; run this only to change them.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// Shared by all outlined pictures, so their edges match.
const QColor Outline(40, 40, 40);

// A telephone handset lying across the picture, ear piece top left.
void Handset(QPainter& p, const QColor& colour, qreal scale = 1.0) {
    // save and restore keep the scale from reaching later drawing; icon.png paints its background
    // first and then calls this with scale 2.
    p.save();
    p.scale(scale, scale);
    // Coordinates are in 16-unit picture space; at scale 2 the same path fills the 32 by 32 icon.
    // The last cubic ends at the start point (2, 6), so the outline is closed.
    QPainterPath path;
    path.moveTo(2, 6);
    path.cubicTo(2, 2, 4, 1, 6, 2);
    path.lineTo(7, 5);
    path.lineTo(5, 6);
    path.cubicTo(5, 8, 8, 11, 10, 11);
    path.lineTo(11, 9);
    path.lineTo(14, 10);
    path.cubicTo(15, 12, 14, 14, 10, 14);
    path.cubicTo(6, 14, 2, 10, 2, 6);
    // The pen is scaled too, so the icon's outline is 2 pixels wide.
    p.setPen(QPen(Outline, 1));
    p.setBrush(colour);
    p.drawPath(path);
    p.restore();
}

QImage Blank(int w, int h) {
    // ARGB32 filled with transparent, so every pixel a picture leaves unpainted stays transparent
    // in the PNG.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

QImage Draw(int w, int h, const std::function<void(QPainter&)>& paint) {
    QImage image = Blank(w, h);
    QPainter p(&image);
    // On for every picture; the .5 coordinates used below put 1-pixel lines on pixel centres, so
    // they stay sharp despite antialiasing.
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    // Created before any picture is drawn, since Qt's painting needs the application object.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: picgen <output directory>\n");
        return 2;
    }
    // The directory is not checked here; a missing or read-only directory shows up as a failed
    // save below.
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // Every picture is drawn while the array is built, before any file is written.
    const struct {
        const char* name;
        QImage image;
    } pictures[] = {
        {"talk.png", Draw(16, 16, [](QPainter& p) { Handset(p, QColor(0, 160, 0)); })},
        {"hangup.png", Draw(16, 16, [](QPainter& p) { Handset(p, QColor(200, 0, 0)); })},
        {"answer.png", Draw(16, 16,
                            [](QPainter& p) {
                                Handset(p, QColor(0, 160, 0));
                                p.setPen(QPen(QColor(0, 90, 0), 1.5));
                                // A shaft from (9, 2) to the head at (14, 7), plus two short
                                // strokes from that point, one up and one left, giving an arrow
                                // that points down and to the right.
                                p.drawLine(QPointF(9, 2), QPointF(14, 7));
                                p.drawLine(QPointF(14, 3), QPointF(14, 7));
                                p.drawLine(QPointF(10, 7), QPointF(14, 7));
                            })},
        {"dial.png", Draw(16, 16,
                          [](QPainter& p) {
                              p.setPen(Qt::NoPen);
                              p.setBrush(QColor(30, 30, 30));
                              // A keypad of 3 columns by 4 rows, keys 5 pixels apart across and 4
                              // down; the bottom row keeps only its middle key, so row 3, col 1
                              // lands at (7, 13).
                              for (int row = 0; row < 4; ++row) {
                                  for (int col = 0; col < 3; ++col) {
                                      if (row == 3 && col != 1) {
                                          continue;
                                      }
                                      p.drawRect(2 + 5 * col, 1 + 4 * row, 3, 2);
                                  }
                              }
                          })},
        {"phonebook.png", Draw(16, 15,
                               [](QPainter& p) {
                                   p.setPen(QPen(Outline, 1));
                                   p.setBrush(QColor(30, 70, 170));
                                   // The cover spans 2.5 to 13.5; the light strip at 12.5 to 14.5
                                   // overlaps its right edge as the pages.
                                   p.drawRect(QRectF(2.5, 0.5, 11, 14));
                                   p.setBrush(QColor(240, 240, 230));
                                   p.drawRect(QRectF(12.5, 1.5, 2, 12));
                                   p.setPen(QPen(QColor(240, 240, 230), 1));
                                   // Three light text lines, the last one shorter.
                                   p.drawLine(QPointF(5, 4.5), QPointF(11, 4.5));
                                   p.drawLine(QPointF(5, 7.5), QPointF(11, 7.5));
                                   p.drawLine(QPointF(5, 10.5), QPointF(9, 10.5));
                               })},
        {"speaker.png",
         Draw(16, 16,
              [](QPainter& p) {
                  p.setPen(QPen(Outline, 1));
                  p.setBrush(QColor(90, 90, 90));
                  p.drawPolygon(QPolygonF(
                      {{1.5, 5.5}, {4.5, 5.5}, {8.5, 1.5}, {8.5, 14.5}, {4.5, 10.5}, {1.5, 10.5}}));
                  p.setBrush(Qt::NoBrush);
                  // Angles are in sixteenths of a degree, so each arc starts at -50 degrees and
                  // spans 100, centred on three o'clock to the right of the cone.
                  p.drawArc(QRectF(6, 4, 6, 8), -50 * 16, 100 * 16);
                  p.drawArc(QRectF(5, 1, 10, 14), -50 * 16, 100 * 16);
              })},
        {"mic.png", Draw(16, 16,
                         [](QPainter& p) {
                             p.setPen(QPen(Outline, 1));
                             p.setBrush(QColor(90, 90, 90));
                             p.drawRoundedRect(QRectF(5.5, 0.5, 5, 9), 2.5, 2.5);
                             p.setBrush(Qt::NoBrush);
                             // Starting at 180 degrees and sweeping 180 more counter-clockwise
                             // draws the lower half, the cradle under the capsule.
                             p.drawArc(QRectF(3.5, 3.5, 9, 9), 180 * 16, 180 * 16);
                             p.drawLine(QPointF(8, 12.5), QPointF(8, 14.5));
                             p.drawLine(QPointF(5, 14.5), QPointF(11, 14.5));
                         })},
        {"ring.png", Draw(16, 16,
                          [](QPainter& p) {
                              QPainterPath bell;
                              bell.moveTo(2, 12);
                              bell.cubicTo(4, 10, 4, 8, 4, 6);
                              bell.cubicTo(4, 0.5, 12, 0.5, 12, 6);
                              bell.cubicTo(12, 8, 12, 10, 14, 12);
                              // Joins (14, 12) back to (2, 12), forming the bell's rim; the
                              // ellipse below it is the clapper.
                              bell.closeSubpath();
                              p.setPen(QPen(Outline, 1));
                              p.setBrush(QColor(230, 180, 0));
                              p.drawPath(bell);
                              p.drawEllipse(QRectF(6.5, 12, 3, 3));
                          })},
        {"icon.png", Draw(32, 32,
                          [](QPainter& p) {
                              p.setPen(QPen(Outline, 1));
                              p.setBrush(QColor(204, 204, 204));
                              // A rounded grey background, with the handset drawn over it at
                              // double size.
                              p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 5, 5);
                              Handset(p, QColor(0, 160, 0), 2.0);
                          })},
    };
    // Stops at the first file that cannot be written and exits with 1; files already saved are
    // kept.
    for (const auto& picture : pictures) {
        const QString file = dir.filePath(QString::fromLatin1(picture.name));
        if (!picture.image.save(file, "PNG")) {
            std::fprintf(stderr, "picgen: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
