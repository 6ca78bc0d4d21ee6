import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI

// Adding or editing an S3-compatible bucket; a test runs on the settings as typed.
DestinationFormFrame {
    id: root
    objectName: "s3Form"
    minimumWidth: 480
    minimumHeight: 420

    DestinationFormField { form: root.form; field: "name"; label: "Name"; placeholder: root.form.fields.namePlaceholder }
    DestinationFormField { form: root.form; field: "endpoint"; label: "Endpoint" }
    DestinationFormField { form: root.form; field: "region"; label: "Region" }
    DestinationFormField { form: root.form; field: "bucket"; label: "Bucket" }
    DestinationFormField { form: root.form; field: "prefix"; label: "Path prefix (optional)" }
    DestinationFormField { form: root.form; field: "accessKeyID"; label: "Access key ID" }
    DestinationFormField { form: root.form; field: "secret"; label: root.form.fields.secretLabel; secure: true }
    StatusLine {
        objectName: "destinationFormStatus"
        visible: root.form.statusText !== ""
        tone: root.form.statusReady ? StatusTone.Ready : StatusTone.Attention
        text: root.form.statusText
        Layout.fillWidth: true
    }
}
