#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace nolv::sidebar {

// One row of the sidebar list: hover, the in-place title editor, and what a click does.
// A row is idle or editing. "Change title" starts editing with the title shown; submitting
// (Enter) or leaving the editor ends it, and either way saves once: there is no cancel.
class TranscriptionTileState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY hoveringChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)
    Q_PROPERTY(QString editText READ editText WRITE setEditText NOTIFY editTextChanged)
    // The "More" button: shown and clickable only while the pointer is over an idle row.
    Q_PROPERTY(bool moreShown READ moreShown NOTIFY moreShownChanged)
    // A click on the row opens the transcription, except while its title is edited.
    Q_PROPERTY(bool opensOnClick READ opensOnClick NOTIFY editingChanged)

public:
    explicit TranscriptionTileState(QObject *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    bool hovering() const { return m_hovering; }
    void setHovering(bool hovering);
    bool editing() const { return m_editing; }
    QString editText() const { return m_editText; }
    void setEditText(const QString &text);
    bool moreShown() const { return m_hovering && !m_editing; }
    bool opensOnClick() const { return !m_editing; }

public Q_SLOTS:
    // "Change title": the editor appears holding the title as shown, and takes the focus.
    void startRename();
    // Enter in the editor.
    void submit();
    // The editor lost the keyboard focus.
    void editorFocusLost();

Q_SIGNALS:
    void titleChanged();
    void hoveringChanged();
    void editingChanged();
    void editTextChanged();
    void moreShownChanged();
    // The view moves the keyboard focus into the editor once it is shown.
    void focusEditorRequested();
    // The edited title, trimmed (the pane turns an empty one into "New Transcription").
    void renameRequested(const QString &title);

private:
    void commitEdit();
    void setEditing(bool editing);

    QString m_title;
    QString m_editText;
    bool m_hovering = false;
    bool m_editing = false;
};

} // namespace nolv::sidebar
