/*
 * Draws the step pages' header images in code and caches them by id, gives the fonts of title,
 * description and note, and measures where each header part falls inside a page's client
 * rectangle. stpPageImage turns an id into the link image, the banner, or a numbered tile for the
 * step whose headerImage equals that id. stpMeasureHeader takes its positions from those image
 * sizes. It picks the description by the current entry's kind and wraps the description and any
 * note to find where the page's content starts. Step icons are drawn once per index and then
 * reused.
 */
#include "qvp3_steps/page_look.h"

#include <QFontMetrics>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "qvp3_steps/step_table.h"
#include "qvp3_ui/message_box.h"

namespace qvp3 {

namespace {

constexpr int kHeaderSize = 112;
constexpr int kLinkWidth = 92;
constexpr int kLinkHeight = 26;
constexpr int kBannerWidth = 900;
constexpr int kBannerHeight = 64;

const QColor kTileTop{0x4F, 0x7E, 0xAE};
const QColor kTileBottom{0x2C, 0x4E, 0x73};

// The step whose header image this is, -1 for none.
int stepOfImage(int id) {
    // A linear search over all steps that dereferences each row without a check, so every step
    // below kStepCount needs a table row. If two steps shared an image id, the lower step would
    // win.
    for (int step = 0; step < kStepCount; ++step) {
        if (stpStepInfo(step)->headerImage == id) return step;
    }
    return -1;
}

// A tile with the step's number: the user sees where in the sequence of
// 18 steps the page stands.
QPixmap drawHeaderImage(int step) {
    QPixmap pixmap(kHeaderSize, kHeaderSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, kHeaderSize);
    fill.setColorAt(0, kTileTop);
    fill.setColorAt(1, kTileBottom);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(1, 1, kHeaderSize - 2, kHeaderSize - 2), 14, 14);
    painter.fillPath(tile, fill);
    painter.setPen(QPen(kPageLabelText, 2));
    painter.drawPath(tile);
    QFont number = stpTitleFont();
    number.setPixelSize(56);
    painter.setFont(number);
    // The tile shows the step's position counted from one, so step 0 reads "1".
    painter.drawText(QRect(0, 0, kHeaderSize, kHeaderSize), Qt::AlignCenter, QString::number(step + 1));
    return pixmap;
}

QPixmap drawLink() {
    QPixmap pixmap(kLinkWidth, kLinkHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTileBottom);
    // The rounded shape is 4 pixels shorter than the pixmap, which leaves a transparent strip at
    // the bottom. The text is centred in the shape, not in the pixmap.
    painter.drawRoundedRect(QRectF(0, 0, kLinkWidth, kLinkHeight - 4), 9, 9);
    painter.setPen(kPageLabelText);
    QFont font = stpDescriptionFont();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, kLinkWidth, kLinkHeight - 4), Qt::AlignCenter, QStringLiteral("tavrena.com"));
    return pixmap;
}

QPixmap drawBanner() {
    QPixmap pixmap(kBannerWidth, kBannerHeight);
    // There is no transparent fill here because the gradient below covers the whole pixmap.
    QPainter painter(&pixmap);
    QLinearGradient fill(0, 0, kBannerWidth, 0);
    fill.setColorAt(0, kTileBottom);
    fill.setColorAt(0.7, kTileTop);
    fill.setColorAt(1, kPageBackground);
    painter.fillRect(pixmap.rect(), fill);
    return pixmap;
}

QPixmap drawImage(int id) {
    if (id == kImageLink) return drawLink();
    if (id == kImageBanner) return drawBanner();
    const int step = stepOfImage(id);
    // An id that is not the link, the banner or any step's header image gives a null pixmap.
    // stpPageImage caches it like any other.
    return step < 0 ? QPixmap() : drawHeaderImage(step);
}

// Only the tempo, tempo-curve and WAV conversion pages have a note. 0 means none, and
// stpMeasureHeader then reserves no note area.
int noteString(int category) {
    switch (category) {
    case kStepTmp: return kStrTmpNote;
    case kStepTpp: return kStrTppNote;
    case kStepWvc: return kStrWvcNote;
    default: return 0;
    }
}

constexpr int kTextFlags = Qt::TextWordWrap;

}  // namespace

// A round badge with a sign: "i" for a note, an arrow for a link.
QPixmap stpStepIcon(int index) {
    // Shared by all calls for the program's run, so each badge is painted only once.
    static QHash<int, QPixmap> cache;
    auto it = cache.find(index);
    if (it != cache.end()) return *it;
    QPixmap pixmap(kStepIconSize, kStepIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The link badge takes the tile's dark colour and every other index takes the note colour. An
    // unknown index therefore draws the note sign.
    painter.setBrush(index == kStepIconLink ? kTileBottom : kPageNoteText);
    painter.drawEllipse(QRectF(1, 1, kStepIconSize - 2, kStepIconSize - 2));
    painter.setPen(QPen(kPageLabelText, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (index == kStepIconLink) {
        painter.drawLine(QPointF(9, 16), QPointF(23, 16));
        painter.drawPolyline(QPolygonF({QPointF(17, 10), QPointF(23, 16), QPointF(17, 22)}));
    } else {
        painter.drawLine(QPointF(16, 14), QPointF(16, 23));
        painter.drawPoint(QPointF(16, 9));
    }
    painter.end();
    // The returned pixmap is the one now held in the cache.
    return *cache.insert(index, pixmap);
}

QFont stpTitleFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(20);
    font.setBold(true);
    return font;
}

QFont stpDescriptionFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    return font;
}

QFont stpNoteFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    font.setWeight(QFont::Light);
    return font;
}

QPixmap stpPageImage(int id) {
    static QHash<int, QPixmap> cache;
    auto it = cache.find(id);
    // Null results are cached too, so an unknown id is never redrawn.
    if (it == cache.end()) it = cache.insert(id, drawImage(id));
    return *it;
}

// The alternative text is used only when there is a current entry, it is MIDI, and the page has a
// non-empty alternative. The result refers into the page, so it lives as long as the page does.
const std::string& stpShownDescription(const StepPage& page, const ProjectEntry* current) {
    const bool midi = current != nullptr && current->kind == EntryKind::Midi;
    return midi && !page.altDescription.empty() ? page.altDescription : page.description;
}

PageHeader stpMeasureHeader(const StepPage& page, const QRect& client, const ProjectEntry* current) {
    PageHeader header;
    const QPixmap image = stpPageImage(page.headerImage);
    const QPixmap link = stpPageImage(kImageLink);
    const QPixmap banner = stpPageImage(kImageBanner);
    const int headerWidth = image.width();
    header.image = QRect(10, 10, headerWidth, image.height());
    // Centres the link under the image column and rests it on the client's bottom edge. Example: a
    // 112-wide image and a 92-wide link give x = 56 - 46 + 10 = 20.
    header.link = QRect(headerWidth / 2 - link.width() / 2 + 10, client.bottom() + 1 - link.height(), link.width(),
                        link.height());
    header.separatorX = headerWidth + 20;
    // The banner area is three quarters of the pixmap's height, for example 64 becomes 48.
    const int bannerHeight = banner.height() * 3 / 4;
    // A MIDI file's percussion and interpretation pages show the step's
    // small icon right of the banner: a narrow page shortens the banner to
    // leave it room, with a gap on either side.
    const int category = static_cast<int>(page.category);
    const bool stepIcon =
        current != nullptr && current->kind == EntryKind::Midi && (category == kStepPrc || category == kStepDyn);
    const int iconRoom = stepIcon ? kStepIconSize + 2 * 10 : 0;
    // Example: with client.right() at 799, a 112-wide image and no icon, 799 - 112 - 50 = 637, so
    // the banner is 637 wide instead of 900. A very narrow page clamps it to 0.
    const int bannerWidth = std::max(0, std::min(banner.width(), client.right() - headerWidth - 50 - iconRoom));
    header.banner = QRect(headerWidth + 20, 10, bannerWidth, bannerHeight);
    // The title starts 10 pixels inside the banner and ends at the banner's right edge.
    header.title = QRect(headerWidth + 30, 10, std::max(0, bannerWidth - 10), bannerHeight);
    if (stepIcon) {
        const int spaceLeft = header.banner.right() + 1;
        // The icon is centred horizontally in the gap between the banner's end and the client's
        // right edge.
        header.stepIcon =
            QRect((spaceLeft + client.right() - kStepIconSize) / 2, 10, kStepIconSize, kStepIconSize);
    }

    const int left = headerWidth + 30;
    const int right = client.right() - 10;
    // Keeps the width at least 1 so the wrap measurement always gets a usable rectangle.
    const int width = std::max(1, right - left);
    header.description = QString::fromStdString(stpShownDescription(page, current));
    const QFontMetrics descriptionMetrics(stpDescriptionFont());
    // The huge height leaves only word wrapping to decide the measured height.
    const QRect measured = descriptionMetrics.boundingRect(QRect(left, bannerHeight + 20, width, 100000), kTextFlags,
                                                           header.description);
    // An empty description takes no height, so the content follows straight after the banner gap.
    header.descriptionRect = QRect(left, bannerHeight + 20, width, header.description.isEmpty() ? 0 : measured.height());
    int contentTop = header.descriptionRect.bottom() + 1;
    if (const int note = noteString(static_cast<int>(page.category)); note != 0) {
        header.noteText = QString::fromStdString(qvp3ui::uiString(note));
        const int noteLeft = left + 32 + 10;  // beside a step icon
        const QFontMetrics noteMetrics(stpNoteFont());
        const int noteWidth = std::max(1, right - noteLeft);
        // The note also expands tabs, which the description does not.
        const QRect noteMeasured = noteMetrics.boundingRect(QRect(noteLeft, contentTop + 20, noteWidth, 100000),
                                                            kTextFlags | Qt::TextExpandTabs, header.noteText);
        header.note = QRect(noteLeft, contentTop + 20, noteWidth, noteMeasured.height());
        contentTop = header.note.bottom() + 1;
    }
    // The content fills what is left, from below the description or note down to the client
    // bottom.
    header.content = QRect(QPoint(left, contentTop), QPoint(right, client.bottom()));
    return header;
}

}  // namespace qvp3
