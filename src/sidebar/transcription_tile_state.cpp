/*
 * Keeps one sidebar row's hover and rename state, and each setter returns early on an unchanged
 * value, so every signal marks a real change. startRename fills the editor with the title. Both
 * submit and editorFocusLost end in commitEdit, which clears editing before it emits
 * renameRequested.
 */
#include "sidebar/transcription_tile_state.h"

namespace nolv::sidebar {

TranscriptionTileState::TranscriptionTileState(QObject *parent)
    : QObject(parent)
{
}

void TranscriptionTileState::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void TranscriptionTileState::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    // moreShown is derived from hovering and editing, so the value it had before the change
    // decides whether its own signal fires; a hover change while editing leaves it false.
    const bool wasShown = moreShown();
    m_hovering = hovering;
    Q_EMIT hoveringChanged();
    if (wasShown != moreShown())
        Q_EMIT moreShownChanged();
}

void TranscriptionTileState::setEditText(const QString &text)
{
    if (text == m_editText)
        return;
    m_editText = text;
    Q_EMIT editTextChanged();
}

void TranscriptionTileState::setEditing(bool editing)
{
    if (editing == m_editing)
        return;
    const bool wasShown = moreShown();
    m_editing = editing;
    Q_EMIT editingChanged();
    if (wasShown != moreShown())
        Q_EMIT moreShownChanged();
}

void TranscriptionTileState::startRename()
{
    if (m_editing)
        return;
    setEditText(m_title);
    setEditing(true);
    Q_EMIT focusEditorRequested();
}

void TranscriptionTileState::submit()
{
    commitEdit();
}

void TranscriptionTileState::editorFocusLost()
{
    commitEdit();
}

void TranscriptionTileState::commitEdit()
{
    // Enter followed by the editor's loss of focus reaches here twice: only the first saves.
    if (!m_editing)
        return;
    const QString title = m_editText.trimmed();
    setEditing(false);
    Q_EMIT renameRequested(title);
}

} // namespace nolv::sidebar
