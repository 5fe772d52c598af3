#pragma once
// The error-report dialog of the "-report" mode: lists the crash reports ("kvddump*.dmp") and
// log files in the program's log folder, shows the chosen one, and opens the folder.

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPlainTextEdit;

class CReportDialog : public QDialog {
    Q_OBJECT
public:
    explicit CReportDialog(const QString& folder, QWidget* parent = nullptr);

    // The files offered, newest first (file names only).
    QStringList Files() const { return files_; }
    QString Folder() const { return folder_; }

    // Crash reports and log files of `folder`, newest first.
    static QStringList FindReportFiles(const QString& folder);

private slots:
    void ShowSelected();
    void OpenFolder();

private:
    QString folder_;
    QStringList files_;
    QListWidget* list_ = nullptr;
    QPlainTextEdit* view_ = nullptr;
};
