// Draws the program's two pictures into the folder given as the argument:
// "qvp3.jpg", the splash window's picture, and "hintergrund.bmp", the main
// window's background. Both are made of plain shapes (gradients, staff lines,
// note heads and stems) and the program's name in the DejaVu face that the
// setup installs, in the blues of the step pages, so every build draws the
// same pictures from this source and nothing else ships.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <vector>

namespace {

// The step pages' colours.
const QColor kPale{229, 251, 255};
const QColor kLight{134, 177, 216};
const QColor kMid{56, 98, 135};
const QColor kDeep{36, 78, 115};

QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

// A note of a staff: its place in half spaces above the bottom line, and
// how long it is (4 a quarter, 2 an eighth, 8 a half).
struct Note {
    int place;
    int length;
};

// One staff with its notes, evenly spaced between left and right.
struct Staff {
    double left;
    double right;
    double bottom;  // y of the bottom line
    double space;   // distance of two lines
};

double placeY(const Staff& s, int place) { return s.bottom - place * s.space / 2; }

// A note head: an ellipse tilted up to the right; a half note's is hollow.
void drawHead(QPainter& p, QPointF centre, double space, bool hollow, const QColor& colour) {
    const double rx = space * 0.66;
    const double ry = space * 0.5;
    QTransform tilt;
    tilt.translate(centre.x(), centre.y());
    tilt.rotate(-20);
    QPainterPath outer;
    outer.addEllipse(QPointF(0, 0), rx, ry);
    QPainterPath head = tilt.map(outer);
    if (hollow) {
        QTransform inner;
        inner.translate(centre.x(), centre.y());
        inner.rotate(-35);
        QPainterPath hole;
        hole.addEllipse(QPointF(0, 0), rx * 0.78, ry * 0.48);
        head = head.subtracted(inner.map(hole));
    }
    p.fillPath(head, colour);
}

// The staff's lines, its bar lines and the notes; eighths are beamed in pairs.
void drawStaff(QPainter& p, const Staff& s, const std::vector<std::vector<Note>>& bars, const QColor& lines,
               const QColor& notes) {
    p.setPen(QPen(lines, std::max(1.0, s.space / 9)));
    for (int i = 0; i < 5; ++i) p.drawLine(QPointF(s.left, s.bottom - i * s.space), QPointF(s.right, s.bottom - i * s.space));
    const double barWidth = (s.right - s.left) / static_cast<double>(bars.size());
    const double stemLength = s.space * 3.4;
    const double stemWidth = std::max(1.2, s.space / 8);
    for (std::size_t b = 0; b < bars.size(); ++b) {
        const double barLeft = s.left + barWidth * static_cast<double>(b);
        p.setPen(QPen(lines, std::max(1.0, s.space / 7)));
        p.drawLine(QPointF(barLeft + barWidth, s.bottom), QPointF(barLeft + barWidth, s.bottom - 4 * s.space));
        // Notes spaced by their length, as an engraver spaces them, roughly.
        int total = 0;
        for (const Note& n : bars[b]) total += n.length;
        double x = barLeft + s.space * 1.6;
        const double unit = (barWidth - s.space * 2.6) / total;
        std::vector<QPointF> stemEnds;
        for (std::size_t i = 0; i < bars[b].size(); ++i) {
            const Note& n = bars[b][i];
            const QPointF centre(x + s.space * 0.5, placeY(s, n.place));
            drawHead(p, centre, s.space, n.length >= 8, notes);
            // Ledger line below the staff.
            if (n.place <= -2) {
                p.setPen(QPen(lines, std::max(1.0, s.space / 9)));
                p.drawLine(QPointF(centre.x() - s.space, placeY(s, -2)), QPointF(centre.x() + s.space, placeY(s, -2)));
            }
            // An eighth takes the direction of its pair; others go by their own place.
            int directionPlace = n.place;
            if (n.length == 2) {
                const std::size_t mate = (i % 2 == 0 || i == 0) ? i + 1 : i - 1;
                if (mate < bars[b].size()) directionPlace = std::max(n.place, bars[b][mate].place);
            }
            const bool down = directionPlace >= 4;
            const double stemX = down ? centre.x() - s.space * 0.6 : centre.x() + s.space * 0.6;
            const double stemY = down ? centre.y() + stemLength : centre.y() - stemLength;
            p.setPen(QPen(notes, stemWidth, Qt::SolidLine, Qt::FlatCap));
            p.drawLine(QPointF(stemX, centre.y() + (down ? 1 : -1)), QPointF(stemX, stemY));
            stemEnds.emplace_back(stemX, stemY);
            x += unit * n.length;
        }
        // Beams join each pair of eighths.
        for (std::size_t i = 0; i + 1 < bars[b].size(); ++i) {
            if (bars[b][i].length != 2 || bars[b][i + 1].length != 2) continue;
            const bool down = stemEnds[i].y() > placeY(s, bars[b][i].place);
            const double thick = s.space * 0.45 * (down ? -1 : 1);
            QPainterPath beam;
            beam.moveTo(stemEnds[i]);
            beam.lineTo(stemEnds[i + 1]);
            beam.lineTo(stemEnds[i + 1] + QPointF(0, thick));
            beam.lineTo(stemEnds[i] + QPointF(0, thick));
            beam.closeSubpath();
            p.fillPath(beam, notes);
            ++i;
        }
    }
    // The first bar line.
    p.setPen(QPen(lines, std::max(1.0, s.space / 7)));
    p.drawLine(QPointF(s.left, s.bottom), QPointF(s.left, s.bottom - 4 * s.space));
}

// The splash: the name on dark blue above, a pale band across the middle
// where the window writes the start-up step (dark blue, from the left), a
// staff with a short tune below.
QImage drawSplash() {
    const int width = 480;
    const int height = 280;
    const int bandTop = 114;
    const int bandBottom = 166;  // the band's middle is the picture's
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient top(0, 0, 0, bandTop);
    top.setColorAt(0, kDeep);
    top.setColorAt(1, kMid);
    p.fillRect(QRect(0, 0, width, bandTop), top);
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(70);
    name.setBold(true);
    p.setFont(name);
    p.setPen(kPale);
    p.drawText(QPointF(30, 88), QStringLiteral("qvp3"));
    // Two beamed eighths beside the name, as a mark.
    const double markSpace = 14;
    const QColor markColour = withAlpha(kLight, 220);
    const QPointF a(344, 86);
    const QPointF b(400, 74);
    drawHead(p, a, markSpace, false, markColour);
    drawHead(p, b, markSpace, false, markColour);
    p.setPen(QPen(markColour, 3.2, Qt::SolidLine, Qt::FlatCap));
    const double stemX = markSpace * 0.6;
    p.drawLine(QPointF(a.x() + stemX, a.y() - 1), QPointF(a.x() + stemX, 30));
    p.drawLine(QPointF(b.x() + stemX, b.y() - 1), QPointF(b.x() + stemX, 24));
    QPainterPath beam;
    beam.moveTo(a.x() + stemX - 1.6, 30);
    beam.lineTo(b.x() + stemX + 1.6, 24);
    beam.lineTo(b.x() + stemX + 1.6, 32);
    beam.lineTo(a.x() + stemX - 1.6, 38);
    beam.closeSubpath();
    p.fillPath(beam, markColour);

    p.fillRect(QRect(0, bandTop, width, bandBottom - bandTop), kPale);
    p.fillRect(QRect(0, bandTop, width, 2), kLight);
    p.fillRect(QRect(0, bandBottom - 2, width, 2), kLight);

    QLinearGradient low(0, bandBottom, 0, height);
    low.setColorAt(0, kLight.lighter(112));
    low.setColorAt(1, kLight);
    p.fillRect(QRect(0, bandBottom, width, height - bandBottom), low);
    const Staff staff{24, 456, 250, 11};
    drawStaff(p, staff,
              {{{0, 4}, {2, 4}, {3, 2}, {4, 2}, {5, 4}}, {{6, 2}, {5, 2}, {4, 4}, {2, 8}}},
              withAlpha(kDeep, 170), kDeep);
    p.end();
    return image;
}

// The background: a quiet light gradient, so the window's captions stay
// readable on it, with a staff swinging across its lower half and a few
// large, faint notes on it.
QImage drawBackground() {
    const int width = 1280;
    const int height = 800;
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, width * 0.35, height);
    sky.setColorAt(0, QColor(240, 250, 254));
    sky.setColorAt(0.55, QColor(214, 232, 246));
    sky.setColorAt(1, QColor(186, 212, 236));
    p.fillRect(image.rect(), sky);

    // Five lines along one gentle wave.
    const double space = 22;
    auto waveY = [&](double x) { return height * 0.70 + 46 * std::sin(x / width * 2 * std::numbers::pi * 0.9 + 0.6); };
    for (int line = 0; line < 5; ++line) {
        QPainterPath path;
        for (int x = -10; x <= width + 10; x += 8) {
            const QPointF point(x, waveY(x) - line * space);
            if (x == -10) path.moveTo(point); else path.lineTo(point);
        }
        p.strokePath(path, QPen(withAlpha(kLight, 100), 2.0));
    }
    // Notes sitting on the wave, rising and falling with it.
    const int places[] = {1, 3, 5, 4, 6, 8, 7, 5, 3, 4, 2};
    const QColor noteColour = withAlpha(kMid, 40);
    for (int i = 0; i < static_cast<int>(std::size(places)); ++i) {
        const double x = 120 + i * 100.0;
        const QPointF centre(x, waveY(x) - places[i] * space / 2);
        drawHead(p, centre, space, i % 4 == 3, noteColour);
        const bool down = places[i] >= 4;
        const double stemX = down ? centre.x() - space * 0.6 : centre.x() + space * 0.6;
        p.setPen(QPen(noteColour, 3.0, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(stemX, centre.y() + (down ? 2 : -2)),
                   QPointF(stemX, centre.y() + (down ? 1 : -1) * space * 3.4));
    }
    p.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Text needs the font database of a GUI application; no screen is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = drawSplash().save(folder + QStringLiteral("/qvp3.jpg"), "JPG", 92);
    ok = drawBackground().save(folder + QStringLiteral("/hintergrund.bmp"), "BMP") && ok;
    if (!ok) std::fprintf(stderr, "%s: the pictures could not be written to %s\n", argv[0], argv[1]);
    return ok ? 0 : 1;
}
