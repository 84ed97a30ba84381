#pragma once

// The export page: the working transcript in one of the export formats, previewed live and
// written to a file the user picks; every export is recorded in the project's history.

#include <functional>

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace clipwise::ui {

class PageHost;

class ExportPage : public QWidget {
public:
    // How many characters of an export the preview shows.
    static constexpr int kPreviewCharacters = 8000;

    explicit ExportPage(PageHost& host, QWidget* parent = nullptr);

    void retranslate();

    void _refresh_export_preview();
    void _do_export();

    // Asks where to save; tests answer without a dialog. Empty: the user cancelled.
    std::function<QString(const QString& title, const QString& default_path, const QString& filter)>
        ask_save_path;

    QLabel* lbl_export_head = nullptr;
    QLabel* lbl_format = nullptr;
    QComboBox* cb_format = nullptr;
    QPushButton* btn_export = nullptr;
    QLabel* lbl_preview = nullptr;
    QPlainTextEdit* txt_export_preview = nullptr;

private:
    PageHost& host_;
};

}  // namespace clipwise::ui
