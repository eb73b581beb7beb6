/*
 * Checks what the About box shows and that the program's icon, strings and dialog template can be
 * looked up. RunAbout opens the box modally, copies its texts while the window exists, presses OK
 * and hands back the copy. The dialog tests then compare that copy after the box has closed. The
 * resource test needs no dialog and registers the resources itself.
 */
#include "App/AboutDlg.h"
#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "Controls/VersionInfo.h"
#include "Status/ArrayStatus.h"
#include "Status/QMD416Status.h"
#include "Wizard/DialogTemplate.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <regex>

namespace {

struct AboutTexts {
    std::string product, file, build, legal, extra;
    bool bIcon = false;
    int result = 0;
};

// Null means that SetExtraText is not called at all, which is the state without a received status.
AboutTexts RunAbout(const std::string* extra) {
    CAboutDlg dlg;
    if (extra != nullptr) {
        dlg.SetExtraText(*extra);
    }
    AboutTexts texts;
    // Queued before DoModal, which blocks; the body runs when the modal loop starts.
    QTimer::singleShot(0, [&] {
        texts.product = dlg.GetDlgItemText(1035);
        texts.file = dlg.GetDlgItemText(1036);
        texts.build = dlg.GetDlgItemText(1037);
        texts.legal = dlg.GetDlgItemText(1034);
        texts.extra = dlg.GetDlgItemText(1038);
        for (const QLabel* label : dlg.GetWindow()->findChildren<QLabel*>()) {
            texts.bIcon = texts.bIcon || !label->pixmap().isNull();
        }
        // OK ends the box.
        QTest::mouseClick(dlg.GetDlgItem(1), Qt::LeftButton);
    });
    // If the click does not end the box, this closes it after three seconds with -99, so the test
    // fails on the result instead of hanging. The timer is destroyed before the dialog it refers
    // to.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] { dlg.EndDialog(-99); });
    guard.start(3000);
    texts.result = dlg.DoModal();
    return texts;
}

TEST(AboutDlgTest, WithoutStatusShowsTheVersionAndAnEmptyExtraText) {
    const AboutTexts texts = RunAbout(nullptr);
    EXPECT_EQ(texts.result, 1);
    const CVersionInfo version;
    EXPECT_FALSE(version.GetProductName().empty());
    EXPECT_EQ(texts.product, version.GetProductName());
    EXPECT_EQ(texts.file, "ui_foundation_tests.exe " + version.GetProductVersion());
    // The day may start with a blank, as __DATE__ writes it for days 1 to 9.
    EXPECT_TRUE(std::regex_match(texts.build,
                                 std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << texts.build;
    EXPECT_EQ(texts.legal, version.GetLegalCopyright());
    EXPECT_EQ(texts.extra, "");
    EXPECT_TRUE(texts.bIcon) << "the application icon is drawn";
}

TEST(AboutDlgTest, WithAReceivedStatusShowsItsSummary) {
    ArrayStatus status{};
    status.DeviceType = 1;
    status.SerialNumber = 123456;
    const std::string summary = CQMD416Status::FormatStatusSummary(status);
    // An empty summary would match an empty extra text and prove nothing.
    ASSERT_FALSE(summary.empty());
    const AboutTexts texts = RunAbout(&summary);
    EXPECT_EQ(texts.extra, summary);
    EXPECT_EQ(texts.result, 1);
}

TEST(AppResourcesTest, IconAndAboutEntryAreRegistered) {
    AppResources::Register();
    const QPixmap icon = Resources::LoadImage(IDR_MAINFRAME, QSize(32, 32));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
    // Drawn, not blank: the corner is transparent, the middle is not.
    const QImage image = icon.toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(16, 16)), 255);
    EXPECT_FALSE(AppResources::AppIcon().isNull());
    EXPECT_EQ(Resources::LoadString(IDS_ABOUTBOX), "&About QMD416...");
    ASSERT_NE(Resources::FindTemplate(IDD_QMD416_DIALOG), nullptr);
    EXPECT_EQ(Resources::FindTemplate(IDD_QMD416_DIALOG)->strCaption, "QMD416 Controller");
}

} // namespace
