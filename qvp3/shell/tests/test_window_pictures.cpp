// The main window's background picture as the program starts, in English and
// German: shown wherever no control draws over it; and a program folder
// without its pictures, from which the program still starts, with a plain
// splash and a plain window.
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include "platform/settings_store.h"
#include "qvp3_dialogs/small_dialogs.h"
#include "program_fixture.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

// Starts the program from a chosen folder through appStartUp and keeps the returned window in the
// fixture's window; started_ records that a start has already happened, so each later start
// re-adds the window wiring before calling appStartUp again.
class WindowPictures : public testing::ProgramFixture {
protected:
    // The program from a folder, in a language, with the empty window.
    void startFrom(const fs::path& folder, int language) {
        platform::SettingsStore store;
        store.createKey(platform::Hive::Machine, platform::kProgramSettingsKey)
            .writeDword("Language", static_cast<std::uint32_t>(language));
        // Settings go into the store before the start, so the program reads this language and this
        // start choice while it starts up.
        store.createKey(platform::Hive::User, platform::kProgramSettingsKey).writeDword("HowToStart", 0);
        // The shut-down before forgot the program's own wiring with its window.
        if (started_) appAddWindowExtension(appWireMainWindow);
        started_ = true;
        int code = -1;
        // appStartUp leaves code at -1 unless it sets it, and the assert prints that code when no
        // window comes back.
        window = appStartUp({}, folder, code);
        ASSERT_TRUE(window) << code;
        window->showNormal();
        window->resize(1280, 860);
        // Waits until the layout has taken the new size, so later pixel reads see the 1280 by 860
        // window and not its first size.
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->centralWidget()->width() > 1000; }, 5000));
    }
    void shutDown() { appShutDown(std::move(window)); }

    // Points of the content area where only the window itself paints: the
    // splitter and the plain panels that hold the controls.
    std::vector<QPoint> freePoints() const {
        const QWidget* content = window->centralWidget();
        std::vector<QPoint> points;
        const QRect area = content->geometry();
        // Samples a grid 9 pixels apart, starting 3 pixels in; a 1280-wide content area gives
        // about 142 points per row.
        for (int y = area.top() + 3; y < area.bottom(); y += 9) {
            for (int x = area.left() + 3; x < area.right(); x += 9) {
                // childAt works in window coordinates, and so does the central widget's geometry,
                // so x and y need no mapping.
                const QWidget* at = window->childAt(x, y);
                // A point counts as free only when the widget under it is a bare QWidget that does
                // not fill its own background and is either a direct child of the content area or
                // one of the three named panels.
                const bool plainPanel = at && std::string_view(at->metaObject()->className()) == "QWidget" &&
                                        !at->autoFillBackground() &&
                                        (at->parentWidget() == content || at->objectName() == "listArea" ||
                                         at->objectName() == "transport" || at->objectName() == "profileBar");
                if (at == nullptr || at == content || plainPanel) points.emplace_back(x, y);
            }
        }
        return points;
    }

    bool started_ = false;
};

// Each channel may differ by up to 2, which allows for rounding in scaling and blending; alpha is
// not compared.
bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
}

TEST_F(WindowPictures, TheBackgroundIsShownStretchedOverTheContentAreaBehindTheControls) {
    for (const auto& [language, tag] : {std::pair{6, "en"}, std::pair{1, "de"}}) {
        SCOPED_TRACE(tag);
        startFrom(QVP3_PROGRAM_DIR, language);
        const QImage& picture = app().backgroundImage;
        ASSERT_FALSE(picture.isNull()) << "the build draws " << kBackgroundPictureName << " into the program folder";
        const QImage shown = window->grab().toImage();
        qvp3ui::testing::saveScreenshot(*window, std::string("main_window_background_") + tag);

        const QRect area = window->centralWidget()->geometry();
        // The picture is stretched to the content area without keeping its aspect ratio, so point
        // p reads expected at p minus the area's top left; with the area at (0,30), the point
        // (103,50) reads (103,20).
        const QImage expected = picture.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const std::vector<QPoint> points = freePoints();
        ASSERT_GT(points.size(), 1000u) << "most of the empty window is free";
        std::set<QRgb> colours;
        int wrong = 0;
        for (const QPoint& p : points) {
            const QRgb want = expected.pixel(p - area.topLeft());
            colours.insert(want);
            // Every mismatch is counted, but only the first five are reported.
            if (!near(shown.pixel(p), want) && ++wrong <= 5)
                ADD_FAILURE() << "at " << p.x() << "," << p.y() << ": " << std::hex << shown.pixel(p) << " instead of "
                              << want;
        }
        EXPECT_EQ(wrong, 0);
        // More than 50 distinct expected shades shows that a flat fill could not pass as the
        // picture.
        EXPECT_GT(colours.size(), 50u) << "the picture's shades, not one colour";
        // Shutting down before the next language lets startFrom build a fresh window.
        shutDown();
    }
}

TEST_F(WindowPictures, WithoutItsPicturesTheProgramStartsWithAPlainSplashAndAPlainWindow) {
    // The program folder as built, less the two pictures.
    const fs::path folder = home / "program";
    fs::create_directories(folder);
    // Links every entry of the built folder except the two pictures, so the program starts from
    // that folder with everything else in place.
    for (const fs::directory_entry& e : fs::directory_iterator(QVP3_PROGRAM_DIR)) {
        const std::string name = e.path().filename().string();
        if (name == "qvp3.jpg" || name == kBackgroundPictureName) continue;
        fs::create_symlink(e.path(), folder / name);
    }
    QSize splashSize;
    // The extension runs with the new main window while the splash still exists; if there is no
    // splash, splashSize stays an empty QSize and the check fails.
    appAddWindowExtension([&splashSize](MainWindow&) {
        if (g_appState->splashWindow) splashSize = g_appState->splashWindow->size();
    });
    startFrom(folder, 6);
    EXPECT_EQ(splashSize, QSize(400, 120)) << "the splash without its picture keeps the size of its template";
    EXPECT_TRUE(app().backgroundImage.isNull());

    const QImage shown = window->grab().toImage();
    // Without a picture, the free points must show the palette's window colour.
    const QRgb plain = window->palette().color(QPalette::Window).rgb();
    const std::vector<QPoint> points = freePoints();
    ASSERT_GT(points.size(), 1000u);
    int wrong = 0;
    for (const QPoint& p : points) {
        if (!near(shown.pixel(p), plain) && ++wrong <= 5)
            ADD_FAILURE() << "at " << p.x() << "," << p.y() << ": " << std::hex << shown.pixel(p);
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace qvp3
