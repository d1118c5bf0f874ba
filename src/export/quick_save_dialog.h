#pragma once

#include "export/save_dialog.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQmlIntegration>

#include <exception>
#include <memory>

namespace nolv::exporting {

// The save dialog as state for a QML FileDialog (SaveFileDialog.qml): a request opens the
// view with the suggested name and one type filter, and the view answers with accept(url)
// or reject(). One request at a time: a new one cancels the one still open.
class QuickSaveDialog : public QObject, public SaveDialog
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application and handed to the dialog view")
    Q_PROPERTY(bool active READ active NOTIFY requestChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY requestChanged)
    Q_PROPERTY(QString defaultSuffix READ defaultSuffix NOTIFY requestChanged)
    Q_PROPERTY(QUrl folder READ folder NOTIFY requestChanged)
    Q_PROPERTY(QUrl suggestedFile READ suggestedFile NOTIFY requestChanged)
    Q_PROPERTY(bool viewAttached READ viewAttached WRITE setViewAttached NOTIFY viewAttachedChanged)

public:
    // `folder` is where the dialog starts (the user's documents folder when empty).
    explicit QuickSaveDialog(QString folder = {}, QObject *parent = nullptr);
    ~QuickSaveDialog() override;

    QCoro::Task<std::optional<QString>> chooseSaveLocation(QString suggestedName, FileTypeGroup group) override;

    bool active() const { return m_pending != nullptr; }
    static QString title() { return QStringLiteral("Save transcript"); }
    QStringList nameFilters() const { return {m_group.nameFilter()}; }
    QString defaultSuffix() const { return m_group.extensions.value(0); }
    QUrl folder() const { return QUrl::fromLocalFile(m_folder); }
    QUrl suggestedFile() const;
    bool viewAttached() const { return m_viewAttached; }
    void setViewAttached(bool attached);

public Q_SLOTS:
    void accept(const QUrl &file);
    void reject();

Q_SIGNALS:
    void requestChanged();
    void viewAttachedChanged();

private:
    struct Pending;
    void finish(std::optional<QString> path, std::exception_ptr error = {});

    QString m_folder;
    QString m_suggestedName;
    FileTypeGroup m_group;
    bool m_viewAttached = false;
    std::shared_ptr<Pending> m_pending;
};

} // namespace nolv::exporting
