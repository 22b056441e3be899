// The resources linked through korvath_resources alone: every skin picture at its
// size with alpha, the label font with every glyph the labels can show, the pages.

#include <QByteArray>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QRawFont>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct PictureCase {
    const char* name;
    int width;
    int height;
    bool strip;          // four button cells side by side
    bool roundedCorners; // transparent corners
};

const PictureCase kPictures[] = {
    {"BG_1.PNG", 628, 364, false, true},       {"DLG_1.PNG", 508, 164, false, true},
    {"LOADFAILED.PNG", 328, 25, false, false}, {"LINKFAILED.PNG", 610, 184, false, true},
    {"PROGRESS.PNG", 594, 26, false, false},   {"101.PNG", 71, 17, true, false},
    {"102.PNG", 352, 30, true, false},         {"103.PNG", 576, 58, true, false},
    {"104.PNG", 352, 30, true, false},         {"105.PNG", 352, 30, true, false},
    {"106.PNG", 352, 30, true, false},         {"107.PNG", 576, 58, true, false},
    {"108.PNG", 576, 58, true, false},         {"109.PNG", 576, 58, true, false},
};

std::vector<std::pair<PictureCase, int>> PicturesAtBothScales() {
    std::vector<std::pair<PictureCase, int>> cases;
    for (const int scale : {1, 2}) {
        for (const PictureCase& c : kPictures) {
            cases.emplace_back(c, scale);
        }
    }
    return cases;
}

QImage Cell(const QImage& strip, int state) {
    const int width = strip.width() / 4;
    return strip.copy(state * width, 0, width, strip.height());
}

int OpaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
        }
    }
    return count;
}

// Every picture at 1x and its 2x picture ("101@2x.PNG") at twice the size.
TEST(SkinPictures, EachIsPresentAtItsSizeWithAlpha) {
    for (const auto& [c, scale] : PicturesAtBothScales()) {
        QString name = QLatin1String(c.name);
        if (scale != 1) {
            name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("@2x"));
        }
        SCOPED_TRACE(name.toStdString());
        const QString path = QStringLiteral(":/png/") + name;
        ASSERT_TRUE(QFile::exists(path));
        QImage picture(path);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.width(), c.width * scale);
        EXPECT_EQ(picture.height(), c.height * scale);
        EXPECT_TRUE(picture.hasAlphaChannel());
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        if (c.roundedCorners) {
            const int w = c.width * scale - 1;
            const int h = c.height * scale - 1;
            for (const auto& [x, y] : {std::pair{0, 0}, {w, 0}, {0, h}, {w, h}}) {
                EXPECT_EQ(qAlpha(picture.pixel(x, y)), 0) << x << "," << y;
            }
            // Soft edge: walking the diagonal in from the corner meets a pixel that
            // is neither clear nor solid before the first solid one.
            bool soft = false;
            for (int i = 0; i < 20 && qAlpha(picture.pixel(i, i)) != 255; ++i) {
                soft = soft || qAlpha(picture.pixel(i, i)) != 0;
            }
            EXPECT_TRUE(soft);
            EXPECT_EQ(qAlpha(picture.pixel(c.width * scale / 2, c.height * scale / 2)), 255);
        }
        if (c.strip) {
            // The normal look takes the clicks, so it must have pixels; the four
            // looks must differ from each other.
            EXPECT_GT(OpaquePixels(Cell(picture, 0)), 0);
            for (int a = 0; a < 4; ++a) {
                for (int b = a + 1; b < 4; ++b) {
                    EXPECT_NE(Cell(picture, a), Cell(picture, b)) << "cells " << a << ", " << b;
                }
            }
        }
    }
}

TEST(LabelFont, LoadsAndHoldsEveryLabelCharacter) {
    QFile file(QStringLiteral(":/fonts/KorvathLabel.otf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    const int id = QFontDatabase::addApplicationFontFromData(data);
    ASSERT_GE(id, 0);
    EXPECT_FALSE(QFontDatabase::applicationFontFamilies(id).isEmpty());

    const QRawFont font(data, 11);
    ASSERT_TRUE(font.isValid());
    EXPECT_GE(font.weight(), 600);

    QString texts =
        QStringLiteral("正在加载列表…… 正在检查文件…… 正在下载文件…… 秒 剩余时间："
                       "下载完成。加载列表失败。检查文件失败。准备文件失败。写入文件失败。"
                       "创建线程失败。秒分小时天月年，：…《Korvath》下载器");
    for (char16_t c = 0x20; c < 0x7f; ++c) {
        texts += QChar(c);
    }
    for (const QChar c : texts) {
        EXPECT_TRUE(font.supportsCharacter(c))
            << "U+" << std::hex << static_cast<unsigned>(c.unicode());
    }
    // The sample must be meaningful: a character outside the subset is refused.
    EXPECT_FALSE(font.supportsCharacter(QChar(0x4E2D))); // 中
}

TEST(Pages, EveryFileOfThePagesFolderIsAResource) {
    const QStringList pages =
        QString::fromUtf8(KORVATH_PAGES).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString& page : pages) {
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/pages/") + page)) << page.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
