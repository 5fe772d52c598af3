#pragma once
// "Saving result": whether the save completed or was cancelled, the number and size of the
// saved files, the files per recoverability state and those skipped, and the folder they went to as a link; "Open Saved Path" (default) opens the
// folder in the desktop's file manager, "OK" closes.

#include <QDialog>
#include <cstdint>

#include "scan/Recoverability.h"

class QLabel;
class QPushButton;

class CSaveCompleteDlg : public QDialog {
    Q_OBJECT
public:
    // `states` (may be null) counts the files the save went through by recoverability state;
    // `skipped` files named no readable data.
    CSaveCompleteDlg(QWidget* parent, const QString& folder, uint32_t files, uint64_t bytes, bool cancelled,
                     uint32_t failed = 0, const RecoverabilityCounts* states = nullptr, uint32_t skipped = 0);

    // The link text: the folder path, cut to its first 30 characters and "..." when it is
    // longer than 27.
    static QString LinkText(const QString& folder);

    QString TitleText() const;
    QString BodyText() const;
    QLabel* Link() const { return link_; }
    QPushButton* OpenButton() const { return open_; }
    QPushButton* OkButton() const { return ok_; }

private:
    QLabel* title_;
    QLabel* body_;
    QLabel* link_;
    QPushButton* open_;
    QPushButton* ok_;
};
