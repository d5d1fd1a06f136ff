// Draws the window's pictures and writes them as PNG files: the banner logo
// (954 x 165, 256 colours), the window's own icon (32 x 32, 16 colours) and
// the program's main icon (32 x 32 and 64 x 64). The PNG files are committed
// and compiled in as Qt resources; run this again after changing a drawing:
//
//   cmake --build build --target draw_pictures
//   QT_QPA_PLATFORM=offscreen build/draw_pictures resources
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Returns the first wanted family that is installed, or else the last one named, which Qt's font
// matching then replaces. The list must not be empty.
QString Family(const QStringList& wanted) {
  const QStringList have = QFontDatabase::families();
  for (const QString& f : wanted)
    if (have.contains(f)) return f;
  return wanted.back();
}

// Sizes are in pixels, so text keeps its size in the picture whatever the screen's resolution. A
// spacing of 0 keeps the font's own; any other value adds that many pixels per character. Turning
// hinting off keeps glyph shapes from snapping to the pixel grid.
QFont Font(const QStringList& wanted, int pixels, int weight, double spacing = 0) {
  QFont f(Family(wanted));
  f.setPixelSize(pixels);
  f.setWeight(static_cast<QFont::Weight>(weight));
  if (spacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// A slim set-top box seen slightly from above: top face, front face with a
// display, a power light and two keys. (x, y) is the front face's top left.
void DrawBox(QPainter& p, QRectF front, const QString& display, bool reflection) {
  // Both scale with the front's height: for the logo's 40 px front, the top face rises 15.2 px and
  // leans 18 px to the right.
  const double depth = front.height() * 0.38;
  const double skew = front.height() * 0.45;
  QPainterPath top;
  top.moveTo(front.topLeft());
  top.lineTo(front.topRight());
  top.lineTo(front.right() + skew, front.top() - depth);
  top.lineTo(front.left() + skew, front.top() - depth);
  top.closeSubpath();
  // The gradient runs from the back edge to the front edge, so the top is lighter at the back.
  QLinearGradient top_grad(0, front.top() - depth, 0, front.top());
  top_grad.setColorAt(0, QColor(92, 100, 112));
  top_grad.setColorAt(1, QColor(58, 64, 74));
  p.setPen(Qt::NoPen);
  p.setBrush(top_grad);
  p.drawPath(top);

  // The right side joins the front's right edge to the top face's back corner.
  QPainterPath side;
  side.moveTo(front.topRight());
  side.lineTo(front.right() + skew, front.top() - depth);
  side.lineTo(front.right() + skew, front.bottom() - depth);
  side.lineTo(front.bottomRight());
  side.closeSubpath();
  p.setBrush(QColor(24, 27, 33));
  p.drawPath(side);

  // The front is drawn after the top and side, so its rounded corners cover their joints.
  QLinearGradient face(0, front.top(), 0, front.bottom());
  face.setColorAt(0, QColor(52, 57, 66));
  face.setColorAt(0.08, QColor(40, 44, 52));
  face.setColorAt(1, QColor(16, 18, 22));
  p.setBrush(face);
  p.drawRoundedRect(front, 3, 3);
  p.setPen(QPen(QColor(255, 255, 255, 70), 1));
  // The half-pixel offset puts the one-pixel highlight on a single row. The 3 px inset keeps it
  // inside the rounded corners of radius 3.
  p.drawLine(QPointF(front.left() + 3, front.top() + 0.5), QPointF(front.right() - 3, front.top() + 0.5));

  // Display window.
  const QRectF disp(front.left() + front.width() * 0.36, front.top() + front.height() * 0.24, front.width() * 0.30,
                    front.height() * 0.52);
  p.setPen(QPen(QColor(0, 0, 0), 1));
  p.setBrush(QColor(4, 12, 16));
  p.drawRoundedRect(disp, 2, 2);
  // The font is 72% of the display's height. With the logo's 40 px front the display is 20.8 px
  // high, and the cast truncates 14.976 to 14 px.
  QFont mono = Font({"DejaVu Sans Mono", "Liberation Mono"}, static_cast<int>(disp.height() * 0.72), QFont::Bold, 1);
  p.setFont(mono);
  QRadialGradient glow(disp.center(), disp.width() * 0.6);
  glow.setColorAt(0, QColor(60, 220, 255, 60));
  glow.setColorAt(1, QColor(60, 220, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  // The glow is inset 1 px so the dark outline stays visible.
  p.drawRect(disp.adjusted(1, 1, -1, -1));
  p.setPen(QColor(110, 235, 255));
  p.drawText(disp, Qt::AlignCenter, display);

  // Power light.
  const QPointF led(front.left() + front.width() * 0.09, front.center().y());
  // The light's radius is 9% of the front's height, 3.6 px on the logo; its halo reaches four
  // times as far.
  const double r = front.height() * 0.09;
  QRadialGradient halo(led, r * 4);
  halo.setColorAt(0, QColor(90, 255, 120, 150));
  halo.setColorAt(1, QColor(90, 255, 120, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(halo);
  p.drawEllipse(led, r * 4, r * 4);
  p.setBrush(QColor(150, 255, 160));
  p.drawEllipse(led, r, r);

  // Keys.
  p.setBrush(QColor(70, 76, 86));
  for (int i = 0; i < 2; ++i) {
    // The keys sit at 76% and 85% of the width, each 6% wide and as tall as the light, with
    // corners of radius r that round their ends.
    const QRectF key(front.left() + front.width() * (0.76 + 0.09 * i), front.center().y() - r, front.width() * 0.06,
                     r * 2);
    p.drawRoundedRect(key, r, r);
  }

  // This adds a fading strip below the front, half its height and inset 4 px at each side.
  if (reflection) {
    QLinearGradient refl(0, front.bottom(), 0, front.bottom() + front.height() * 0.5);
    refl.setColorAt(0, QColor(120, 200, 255, 55));
    refl.setColorAt(1, QColor(120, 200, 255, 0));
    p.setBrush(refl);
    p.drawRect(QRectF(front.left() + 4, front.bottom() + 1, front.width() - 8, front.height() * 0.5));
  }
}

// Concentric arcs, opening upwards from a point: a broadcast signal.
void DrawSignal(QPainter& p, QPointF origin, double first, double step, int count, double width, QColor colour) {
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < count; ++i) {
    const double radius = first + step * i;
    QColor c = colour;
    // Each ring loses a further 22% of the colour's opacity, so with four rings the last keeps
    // 34%.
    c.setAlphaF(colour.alphaF() * (1.0 - 0.22 * i));
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
    const QRectF rect(origin.x() - radius, origin.y() - radius, radius * 2, radius * 2);
    // Qt's angles are sixteenths of a degree, counterclockwise from three o'clock. 50 to 130
    // degrees is an 80-degree arc centred on straight up.
    p.drawArc(rect, 50 * 16, 80 * 16);
  }
}

QImage DrawLogo() {
  QImage img(954, 165, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // The gradient runs diagonally from top left to bottom right.
  QLinearGradient bg(0, 0, 954, 165);
  bg.setColorAt(0, QColor(8, 22, 46));
  bg.setColorAt(0.55, QColor(12, 52, 88));
  bg.setColorAt(1, QColor(18, 86, 120));
  p.fillRect(img.rect(), bg);

  // A soft light behind the box and a faint band across the picture.
  QRadialGradient light(QPointF(185, 92), 190);
  light.setColorAt(0, QColor(70, 170, 255, 80));
  light.setColorAt(1, QColor(70, 170, 255, 0));
  // The radial brush covers the whole picture but fades out 190 px from the point behind the box.
  p.fillRect(img.rect(), light);
  QLinearGradient band(0, 0, 0, 165);
  band.setColorAt(0, QColor(255, 255, 255, 0));
  band.setColorAt(0.5, QColor(255, 255, 255, 14));
  band.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(QRect(0, 40, 954, 60), band);

  // Fine scan lines for a screen-like texture.
  p.setPen(QPen(QColor(255, 255, 255, 7), 1));
  // Lines go on every fourth row from y = 2, giving 41 lines.
  for (int y = 2; y < 165; y += 4) p.drawLine(0, y, 954, y);

  // Rings of radius 16, 30, 44 and 58 rise above the box's top face, which reaches up to y = 66.8.
  DrawSignal(p, QPointF(180, 72), 16, 14, 4, 4.5, QColor(140, 225, 255, 230));
  DrawBox(p, QRectF(52, 82, 250, 40), "UPGR", true);

  // Blocks flowing towards the box, brighter the nearer they are: the image
  // on its way to the target, 1024 bytes at a time.
  const int count = 36;
  for (int i = 0; i < count; ++i) {
    // Blocks run from x = 340 to 900, the last ending at 910, inside the 954 px width. t goes from
    // 0 to 1, so opacity falls from 0.85 at the box's end to 0.10.
    const double x = 340 + i * 16.0;
    const double t = static_cast<double>(i) / (count - 1);
    QColor c = QColor::fromRgbF(0.45 + 0.35 * (1 - t), 0.85, 1.0, 0.85 - 0.75 * t);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(x, 128, 10, 10), 2, 2);
  }
  // Arrow head at the box's end of the stream.
  QPainterPath head;
  // The head points left at x = 318 and is centred on y = 133, the middle of the blocks' row (128
  // + 5).
  head.moveTo(318, 133);
  head.lineTo(332, 124);
  head.lineTo(332, 142);
  head.closeSubpath();
  p.setBrush(QColor(160, 235, 255, 230));
  p.drawPath(head);

  // Wordmark.
  QFont big = Font({"Liberation Sans", "DejaVu Sans"}, 52, QFont::Bold, 1);
  p.setFont(big);
  QPainterPath word;
  // Turning the text into a path lets it be filled twice: once offset by (2, 3) as a shadow, then
  // with the gradient.
  word.addText(QPointF(344, 78), big, "SOFTWARE UPGRADE");
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 90));
  p.drawPath(word.translated(2, 3));
  QLinearGradient metal(0, 36, 0, 80);
  metal.setColorAt(0, QColor(255, 255, 255));
  metal.setColorAt(0.55, QColor(214, 236, 250));
  metal.setColorAt(1, QColor(160, 205, 235));
  p.setBrush(metal);
  p.drawPath(word);

  QFont small = Font({"Liberation Sans", "DejaVu Sans"}, 19, QFont::Normal, 3.2);
  p.setFont(small);
  p.setPen(QColor(150, 215, 250));
  p.drawText(QPointF(347, 110), QString::fromUtf8("SET-TOP BOX  \u00b7  SERIAL LINK  \u00b7  FLASH WRITE"));
  // The painter is ended before the picture is converted.
  p.end();

  // The banner picture is a 256-colour bitmap.
  return img.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
}

// The program's main icon: a set-top box with an arrow pointing into it.
QImage DrawMainIcon(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage's pixels are not initialised, so transparency is filled in first.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Coordinates below are in a 32-unit square; at size 64 every length doubles.
  p.scale(size / 32.0, size / 32.0);

  // Arrow.
  QPainterPath arrow;
  // Half-pixel coordinates put the one-pixel outline on whole pixels at size 32.
  arrow.moveTo(12.5, 1.5);
  arrow.lineTo(19.5, 1.5);
  arrow.lineTo(19.5, 9.5);
  arrow.lineTo(24.5, 9.5);
  // The tip at y = 18 lies below the top face's back edge at 17.5. The box is drawn afterwards and
  // covers it.
  arrow.lineTo(16, 18);
  arrow.lineTo(7.5, 9.5);
  arrow.lineTo(12.5, 9.5);
  arrow.closeSubpath();
  QLinearGradient ag(0, 1, 0, 18);
  ag.setColorAt(0, QColor(120, 220, 255));
  ag.setColorAt(1, QColor(20, 120, 220));
  p.setPen(QPen(QColor(10, 60, 120), 1));
  p.setBrush(ag);
  p.drawPath(arrow);

  // Box.
  const QRectF front(2.5, 20.5, 27, 8);
  QPainterPath top;
  top.moveTo(front.topLeft());
  top.lineTo(front.topRight());
  top.lineTo(front.right() - 2, front.top() - 3);
  top.lineTo(front.left() + 2, front.top() - 3);
  top.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(110, 118, 130));
  p.drawPath(top);
  QLinearGradient fg(0, front.top(), 0, front.bottom());
  fg.setColorAt(0, QColor(70, 76, 86));
  fg.setColorAt(1, QColor(22, 24, 30));
  p.setPen(QPen(QColor(10, 10, 12), 1));
  p.setBrush(fg);
  p.drawRoundedRect(front, 1.5, 1.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(100, 230, 255));
  p.drawRect(QRectF(12, 23, 8, 3));
  p.setBrush(QColor(90, 255, 110));
  p.drawEllipse(QPointF(6, 24.5), 1.4, 1.4);
  p.setBrush(QColor(0, 0, 0, 70));
  // This draws a faint shadow just below the front, which ends at y = 28.5.
  p.drawRect(QRectF(5, 29, 22, 1.5));
  return img;
}

// The window's own icon: a quartz crystal sending a signal, 16 colours.
QImage DrawOwnIcon() {
  QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);

  const QPointF apex(13, 2), left_shoulder(6, 10), right_shoulder(20, 10);
  const QPointF left_foot(6, 27), right_foot(20, 27), mid_foot(13, 30), mid_shoulder(13, 12);
  // Each facet gets the same dark outline, so a shared edge is drawn by both facets.
  auto facet = [&](std::vector<QPointF> pts, QColor c) {
    QPolygonF poly;
    for (const auto& q : pts) poly << q;
    p.setPen(QPen(QColor(40, 20, 90), 1));
    p.setBrush(c);
    p.drawPolygon(poly);
  };
  // Two triangles form the point and two quadrilaterals the sides, all meeting at mid_shoulder.
  facet({apex, left_shoulder, mid_shoulder}, QColor(220, 200, 255));
  facet({apex, mid_shoulder, right_shoulder}, QColor(160, 120, 240));
  facet({left_shoulder, mid_shoulder, mid_foot, left_foot}, QColor(190, 160, 255));
  facet({mid_shoulder, right_shoulder, right_foot, mid_foot}, QColor(110, 70, 200));
  p.setPen(QPen(QColor(255, 255, 255), 1));
  p.drawLine(QPointF(8, 13), QPointF(8, 23));

  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    const double radius = 3.5 + 3.5 * i;
    p.setPen(QPen(i == 0 ? QColor(0, 200, 255) : i == 1 ? QColor(0, 150, 230) : QColor(0, 100, 200), 2));
    // Each arc spans -45 to 45 degrees, opening rightwards around (19, 13). The radii are 3.5, 7
    // and 10.5, and the outer arc reaches x = 29.5.
    p.drawArc(QRectF(19 - radius, 13 - radius, radius * 2, radius * 2), -45 * 16, 90 * 16);
  }
  p.end();

  // 16 colours: transparency and 15 colours taken from the drawing.
  QVector<QRgb> table = {qRgba(0, 0, 0, 0),        qRgb(40, 20, 90),    qRgb(220, 200, 255),
                         qRgb(160, 120, 240),      qRgb(190, 160, 255), qRgb(110, 70, 200),
                         qRgb(255, 255, 255),      qRgb(0, 200, 255),   qRgb(0, 150, 230),
                         qRgb(0, 100, 200),        qRgb(90, 60, 150),   qRgb(140, 110, 200),
                         qRgb(60, 40, 120),        qRgb(120, 200, 240), qRgb(200, 190, 230),
                         qRgb(0, 0, 0)};
  // Pixels are matched to the table by hand so that faint edges become
  // transparent rather than dark.
  QImage out(32, 32, QImage::Format_Indexed8);
  out.setColorTable(table);
  // Converting undoes the premultiplication, so a faint pixel's colour is compared as it is rather
  // than darkened by its alpha.
  const QImage src = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QRgb px = src.pixel(x, y);
      int best = 0;
      // A pixel with alpha below 110 stays at index 0, the transparent entry.
      if (qAlpha(px) >= 110) {
        long best_d = -1;
        // The loop starts at 1, so the transparent entry is never chosen by colour. The smallest
        // squared RGB distance wins, and ties keep the earlier entry. Example: (200, 200, 200) is
        // 1000 from entry 14 and 3425 from entry 2, so it becomes 14.
        for (int i = 1; i < table.size(); ++i) {
          const long dr = qRed(px) - qRed(table[i]), dg = qGreen(px) - qGreen(table[i]),
                     db = qBlue(px) - qBlue(table[i]);
          const long d = dr * dr + dg * dg + db * db;
          if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
          }
        }
      }
      out.setPixel(x, y, static_cast<uint>(best));
    }
  }
  return out;
}

// On failure, the path goes to stderr and false is returned; on success, the path and size are
// printed.
bool Save(const QImage& img, const QDir& dir, const char* name) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  if (!img.save(path, "PNG")) {
    std::fprintf(stderr, "draw_pictures: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s (%d x %d)\n", qPrintable(path), img.width(), img.height());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The application object must exist before fonts are looked up or text is drawn.
  QGuiApplication app(argc, argv);
  // The first argument is the output directory; without one, the current directory is used.
  const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  bool ok = Save(DrawLogo(), dir, "logo.png");
  // Save is called before "&& ok", so each picture is still written after an earlier failure. The
  // exit status is 1 if any save failed.
  ok = Save(DrawOwnIcon(), dir, "window_icon.png") && ok;
  ok = Save(DrawMainIcon(32), dir, "main_icon_32.png") && ok;
  ok = Save(DrawMainIcon(64), dir, "main_icon_64.png") && ok;
  return ok ? 0 : 1;
}
