// The program's start-up and shutdown around a main window that ends on its
// own once shown, as KORVATH_TEST_WINDOW says:
//   quit:N    clears quitOnDestroy, destroys itself and posts quit code N
//   destroy   is destroyed without a quit code of its own
//   missing   cannot be created (a button picture is missing)
//   texts     prints the stock dialogs' texts, one "name=text" line each,
//             then ends with quit code 101

#include "downloader_app.h"
#include "main_preview.h"
#include "message_loop.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t WM_END_TEST = KWM_USER + 100;

class CEndingWindow : public CMainPreview {
public:
    explicit CEndingWindow(std::string mode) : mode(std::move(mode)) {
        if (this->mode == "missing") {
            buttonSpecs.push_back({0, 0, 4242, 0});
        }
    }

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        if (message != WM_END_TEST) {
            return CMainPreview::ProcessWindowMessage(message, wParam, lParam);
        }
        if (mode == "texts") {
            PrintStockTexts();
            EndRun(101);
        } else if (mode.rfind("quit:", 0) == 0) {
            EndRun(std::stoi(mode.substr(5)));
        } else if (mode == "destroy") {
            DestroyWindow();
        }
        return 0;
    }

protected:
    void OnInitWindow() override {
        CMainPreview::OnInitWindow();
        PostWindowMessage(Window(), WM_END_TEST);
    }

private:
    // The texts of the message box the program shows and of Qt's own folder browser.
    static void PrintStockTexts() {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Korvath"), QString(),
                        QMessageBox::Ok);
        QFileDialog browser;
        browser.setOption(QFileDialog::DontUseNativeDialog);
        browser.setFileMode(QFileDialog::Directory);
        browser.setOption(QFileDialog::ShowDirsOnly);
        const std::pair<const char*, QString> texts[] = {
            {"ok", box.button(QMessageBox::Ok)->text()},
            {"look-in", browser.labelText(QFileDialog::LookIn)},
            {"file-name", browser.labelText(QFileDialog::FileName)},
            {"accept", browser.labelText(QFileDialog::Accept)},
            {"reject", browser.labelText(QFileDialog::Reject)},
        };
        for (const auto& [name, text] : texts) {
            std::printf("%s=%s\n", name, text.toUtf8().constData());
        }
        std::fflush(stdout);
    }

    std::string mode;
};

int RunEndingWindow() {
    const char* mode = std::getenv("KORVATH_TEST_WINDOW");
    CEndingWindow window(mode ? mode : "");
    return window.RunModal(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    return RunDownloader(argc, argv, RunEndingWindow);
}
