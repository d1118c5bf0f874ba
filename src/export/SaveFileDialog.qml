import QtQuick
import QtQuick.Dialogs
import Nolv.Export

// The view of a QuickSaveDialog: opens when it has a request and hands the answer back.
FileDialog {
    id: dialog
    required property QuickSaveDialog request

    objectName: "saveFileDialog"
    fileMode: FileDialog.SaveFile
    // Qt's own dialog labels its accept button "Open" unless told otherwise.
    acceptLabel: qsTr("Save")
    title: request.title
    nameFilters: request.nameFilters
    defaultSuffix: request.defaultSuffix
    currentFolder: request.folder
    selectedFile: request.suggestedFile

    onAccepted: request.accept(selectedFile)
    onRejected: request.reject()

    Connections {
        target: dialog.request
        function onRequestChanged() {
            if (dialog.request.active)
                dialog.open()
            else
                dialog.close()
        }
    }

    Component.onCompleted: request.viewAttached = true
    Component.onDestruction: request.viewAttached = false
}
